// One wave of a GUS patch as the reader keeps it, and the record of a whole
// patch that the reader hands to the conversions.
#pragma once

#include <cstdint>

// A layer's wave count is one byte.
const uint32_t max_layer_waves = 255;

struct patch_wave {
    uint64_t data_offset;     // patch position of the wave's sample data
    uint32_t wave_size;       // bytes of sample data
    uint32_t loop_start;      // bytes
    uint32_t loop_end;        // bytes
    uint32_t low_frequency;   // milli-Hertz; the sort key
    uint32_t high_frequency;  // milli-Hertz
    uint32_t root_frequency;  // milli-Hertz
    uint16_t sample_rate;     // Hertz
    uint16_t scale_frequency;
    uint16_t scale_factor;
    int32_t tune;             // the file's 16-bit value, 0 to 65535
    uint8_t modes;            // wave_mode_* bits
    uint8_t envelope_rates[6];
    uint8_t envelope_offsets[6];
    uint8_t vibrato_sweep;
    uint8_t vibrato_depth;
    uint8_t vibrato_rate;
    uint8_t balance;          // 0 to 15
    uint8_t fractions;        // loop start (low 4 bits) and end, 1/16 point
    char name[8];             // at most 7 characters and a NUL
};

// Everything the conversions take from the reader, for one patch: the waves
// in file order, their count (up to the limit the reader was given), the sort order (indices into waves, ascending low frequency)
// and the patch's master volume. headers_read counts the wave headers the
// reader got to, also of a patch it stopped on.
struct patch_contents {
    patch_wave waves[max_layer_waves];
    uint32_t wave_count;
    uint32_t headers_read;
    uint8_t sort_order[max_layer_waves];
    uint16_t master_volume;
};

// Bits of patch_wave::modes.
const uint8_t wave_mode_16bit = 0x01;
const uint8_t wave_mode_unsigned = 0x02;
const uint8_t wave_mode_looping = 0x04;
const uint8_t wave_mode_bidirectional = 0x08;
const uint8_t wave_mode_backward = 0x10;
const uint8_t wave_mode_sustain = 0x20;
const uint8_t wave_mode_envelope = 0x40;
