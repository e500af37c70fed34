// An XI instrument: the instrument block that the default and the faithful
// conversion each fill, and its writer, for an .xi file of its own or an
// instrument inside an XM module (the two hold the same block behind
// different heads).
#pragma once

#include <cstdint>
#include <cstdio>

#include "formats/xi/xi_format.h"

// The volume envelope and what follows the key-off.
struct xi_volume_envelope {
    uint16_t x[xi_envelope_points];  // ticks
    uint16_t y[xi_envelope_points];  // 0 to 64
    uint8_t point_count;
    uint8_t sustain_point;
    uint8_t type;      // bit 0 on, bit 1 sustain
    uint16_t fadeout;  // per tick after the key-off, of 32768
};

// The instrument's autovibrato (a sine).
struct xi_vibrato {
    uint8_t sweep;  // ticks to full depth
    uint8_t depth;
    uint8_t rate;
};

// Everything of the instrument block that a conversion chooses; the rest
// (panning envelope, volume loop, vibrato type, reserved) is zero.
struct xi_instrument_block {
    uint8_t key_map[xi_key_map_notes];  // sample number for each note
    xi_volume_envelope envelope;
    xi_vibrato vibrato;
    uint16_t sample_count;
};

// Where an instrument goes: an .xi file of its own (the XI file header,
// then the block), or the next instrument of an XM module (the XM
// instrument header with the same fields). The sample headers and data
// follow alike in both.
enum instrument_container {
    container_xi_file,
    container_xm_module,
};

struct instrument_destination {
    FILE* stream;
    instrument_container container;
    const char* name;  // the instrument's name: its first 22 characters
};

// The instrument's head and block, from the file header (or the XM
// instrument header) to the sample count; its sample headers follow.
void write_xi_instrument_block(const instrument_destination& to, const xi_instrument_block& block);
