// Patches of every shape timidity plays, made from a seed: the corpus that
// the faithful conversion is checked on besides freepats. Each shape fixes
// what the patch is made of; the seed picks the rest (8 or 16 bits, signed
// or unsigned, 8 to 44.1 kHz, the root, the envelope's times and levels,
// vibrato on about a third). The same shape and seed give the same bytes
// on every system.
//
//   shape            what it is
//   sustained        fast attack to a held level, release 0.05 to 2 s
//   decaying         a decay of 1.5 to 12 s while held, released during
//                    it, fast or slow (also slower than the decay)
//   ping_pong        a bidirectional loop, sustained or decaying
//   envelope_off     a looped wave that timidity plays without envelope:
//                    the envelope bit clear, all rates 0x3F, or a last
//                    offset of 100 or more
//   many_waves       18 to 24 waves across the keyboard, one envelope
//   one_shot         no loop: the wave plays to its end
//   looped_sine      a loop of a few periods of a pure sine, held
//   slow_attack      an attack of 0.1 to 1.5 s, then held or decaying
//   two_stage        two decays (stages 2 and 3) to a hold of -10 to -35 dB
//   quiet_hold       a hold low in the offset scale (offsets 20 to 120)
//   fractional_loop  loop points with sixteenths (the fractions byte)
//   few_waves        2 to 8 waves, each with an envelope of its own
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fixtures.h"

namespace shapes {

enum class shape {
    sustained,
    decaying,
    ping_pong,
    envelope_off,
    many_waves,
    one_shot,
    looped_sine,
    slow_attack,
    two_stage,
    quiet_hold,
    fractional_loop,
    few_waves,
    count
};
const int shape_count = static_cast<int>(shape::count);

const char* shape_name(shape s);

struct generated_patch {
    shape kind = shape::sustained;
    uint32_t seed = 0;
    std::string name;  // shape and seed, such as "decaying-17"
    gus_patch patch;
    std::vector<int> midi_notes;  // the notes to play it at
};

generated_patch generate(shape kind, uint32_t seed);

// The rate byte whose stage covers `distance` offset units in the time
// nearest `seconds` as timidity plays it.
uint8_t rate_for(double distance, double seconds);

}  // namespace shapes
