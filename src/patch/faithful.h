// The faithful conversion: XI instruments built to play like the GUS patch
// as timidity plays it, rather than field for field. The XI file job hands
// the patch to write_faithful_xi when the run asks for it; the default
// writers are not touched.
#pragma once

#include <cstdint>
#include <cstdio>

#include "patch/patch_options.h"
#include "patch/patch_wave.h"
#include "support/errors.h"
#include "support/log.h"

// ------------------------------------------------------------ envelope

const uint32_t faithful_envelope_points = 12;

struct faithful_envelope {
    uint16_t x[faithful_envelope_points];  // ticks at 50 per second
    uint16_t y[faithful_envelope_points];  // 0 to 64
    uint8_t point_count;
    uint8_t sustain_point;
    uint8_t type;      // bit 0 on, bit 1 sustain
    uint16_t fadeout;  // per tick, of 32768
};

// The XI volume envelope and fadeout that play the wave's six-stage
// envelope (or its absence) as timidity does.
faithful_envelope build_faithful_envelope(const patch_wave& wave);

// ------------------------------------------------------------ vibrato

struct faithful_vibrato {
    uint8_t sweep;  // ticks to full depth
    uint8_t depth;  // 0 to 15
    uint8_t rate;   // 0 to 63, 1/256 cycle per tick
};

faithful_vibrato build_faithful_vibrato(const patch_wave& wave);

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
// header; reads the sample data back from the patch. `entry` holds what a
// timidity configuration says of the patch. The waves it keeps of a patch
// of more than 16 are printed to out's log, listing on or off.
run_error write_faithful_xi(FILE* input, FILE* output, const patch_contents& patch,
                            const patch_options& entry, const listing& out);
