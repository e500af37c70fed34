// XM pitch, for the default and the faithful conversion alike.
#pragma once

#include <cstdint>

#include "formats/gus/patch_wave.h"

// 96 note frequencies from C0, in milli-Hertz: the notes of an XI key map.
extern const uint32_t note_frequency_table[96];

struct semitone_offset {
    uint32_t relative_note;  // low 8 bits written
    uint32_t finetune;       // 0 to 127
};

// The default tuning: 12 * log2((rate / 8363) / (root / C4)), how far the
// wave's root, played at its own rate, lies from the note an XM engine
// plays at 8363 Hz; the fraction of a semitone truncated into the
// finetune, the whole semitones into the relative note.
semitone_offset xm_tuning_of(const patch_wave& wave);
