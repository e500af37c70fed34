// The faithful conversion: XI instruments built to play like the GUS patch
// as timidity plays it, rather than field for field. convert_patch hands
// over to write_faithful_xi when faithful_on is set; the default writers
// are not touched.
#pragma once

#include <cstdint>
#include <cstdio>

#include "patch/patch_wave.h"

extern int faithful_on;  // set by the driver for "--faithful NAME"

// ------------------------------------------------------------ tempo

// XM envelopes, the fadeout and the autovibrato count ticks, and a tick
// lasts 2.5 / BPM seconds: the faithful XI is made for the tempo of the
// song it will play in, 32 to 255 BPM.
const uint32_t faithful_default_tempo = 125;
const uint32_t faithful_min_tempo = 32;
const uint32_t faithful_max_tempo = 255;

// Ticks a second at the tempo (50 at 125 BPM).
double faithful_ticks_per_second(uint32_t tempo);

// ------------------------------------------------------------ envelope

const uint32_t faithful_envelope_points = 12;

struct faithful_envelope {
    uint16_t x[faithful_envelope_points];  // ticks at the tempo
    uint16_t y[faithful_envelope_points];  // 0 to 64
    uint8_t point_count;
    uint8_t sustain_point;
    uint8_t type;      // bit 0 on, bit 1 sustain
    uint16_t fadeout;  // per tick, of 32768
};

// The XI volume envelope and fadeout that play the wave's six-stage
// envelope (or its absence) as timidity does, in ticks of the tempo (BPM).
faithful_envelope build_faithful_envelope(const patch_wave& wave,
                                          uint32_t tempo = faithful_default_tempo);

// ------------------------------------------------------------ vibrato

struct faithful_vibrato {
    uint8_t sweep;  // ticks to full depth
    uint8_t depth;  // 0 to 15
    uint8_t rate;   // 0 to 63, 1/256 cycle per tick
};

// The autovibrato in ticks of the tempo (BPM).
faithful_vibrato build_faithful_vibrato(const patch_wave& wave,
                                        uint32_t tempo = faithful_default_tempo);

// ------------------------------------------------------------ tuning

struct faithful_tuning {
    int32_t relative_note;  // -96 to 95
    int32_t finetune;       // -128 to 127
};

faithful_tuning build_faithful_tuning(const patch_wave& wave);

// ------------------------------------------------------------ waves

// The waves an XI holds: at most 16, as positions into wave_table in
// ascending low frequency, and for each of the 96 notes the kept wave
// (0 to kept_count - 1) that plays it.
struct faithful_layout {
    uint8_t kept[max_waves];
    uint32_t kept_count;
    uint8_t key_map[96];
    uint32_t envelope_wave;  // index into wave_table of the wave whose
                             // envelope and vibrato the instrument takes
};

faithful_layout build_faithful_layout(const patch_wave* wave_table, uint32_t wave_count,
                                      const uint8_t* sort_order);

// ------------------------------------------------------------ the XI body

// The instrument block, sample headers and sample data behind the XI file
// header; reads the sample data back from the patch.
void write_faithful_xi(FILE* input, FILE* output, const patch_contents& patch);
