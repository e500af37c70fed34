// The XI file header and the XI instrument block: one record that the
// default and the faithful conversion each fill, and the one writer of its
// bytes.
#pragma once

#include <cstdint>
#include <cstdio>

#include "formats/gus/patch_wave.h"

const uint32_t xi_key_map_notes = 96;
const uint32_t xi_envelope_points = 12;

// Everything of the 232-byte instrument block that a conversion chooses;
// the rest (panning envelope, loops, vibrato type, reserved) is zero.
struct xi_instrument_block {
    uint8_t key_map[xi_key_map_notes];  // sample number for each note
    uint16_t envelope_x[xi_envelope_points];
    uint16_t envelope_y[xi_envelope_points];
    uint8_t point_count;
    uint8_t sustain_point;
    uint8_t envelope_type;  // bit 0 on, bit 1 sustain
    uint8_t vibrato_sweep;
    uint8_t vibrato_depth;
    uint8_t vibrato_rate;
    uint16_t fadeout;
    uint16_t sample_count;
};

// The 66-byte XI file header with the given instrument name.
void write_xi_file_header(FILE* output, const char* instrument_name);

// The instrument block, from the key map to the sample count; the output
// stands directly behind the file header.
void write_xi_instrument_block(FILE* output, const xi_instrument_block& block);

// The default conversion's block: the key map by frequency ranges in sort
// order, the first sorted wave's envelope (stages 1 to 3, sustain at point
// 2) and vibrato bytes, fadeout 128.
xi_instrument_block default_instrument_block(const patch_contents& patch);
