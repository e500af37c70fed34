// XM pitch: where an XM engine plays a sample, the notes of an XI key map,
// and the default reading of a wave's root frequency and sample rate as
// relative note and finetune.
#pragma once

#include <cstdint>

#include "formats/xi/xi_format.h"

// Middle C, C-4 (MIDI 60), in milli-Hertz: 440 Hz * 2^(-9/12). A sample
// with relative note 0 and finetune 0 plays its data at 8363 Hz there.
const double middle_c_millihertz = 261625.565;
const double xm_middle_c_rate = 8363.0;

// 96 note frequencies from C0, in milli-Hertz: the notes of an XI key map.
extern const uint32_t note_frequency_table[xi_key_map_notes];

struct semitone_offset {
    uint32_t relative_note;  // low 8 bits written
    uint32_t finetune;       // 0 to 127
};

// The default tuning: 12 * log2((rate / 8363) / (root / C4)), how far a
// wave's root (milli-Hertz), played at its own sample rate, lies from the
// note an XM engine plays at 8363 Hz; the fraction of a semitone truncated
// into the finetune, the whole semitones into the relative note.
semitone_offset xm_tuning_of(uint32_t root_frequency, uint32_t sample_rate);
