// The limits of the XI format as FastTracker 2 writes and edits it: what
// every writer of XI instruments (an .xi file, or an instrument inside an
// XM module) keeps within.
#pragma once

#include <cstdint>

// Samples of one instrument, and the notes of its key map (C-0 to B-7).
const uint32_t xi_max_samples = 16;
const uint32_t xi_key_map_notes = 96;

// Points of the volume envelope, and its width: the last tick FT2's
// envelope editor shows.
const uint32_t xi_envelope_points = 12;
const uint32_t xi_envelope_width = 324;

// The bytes of one sample header.
const uint32_t xi_sample_header_size = 40;
