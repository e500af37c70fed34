// Relative note and finetune for the pitch the wave plays at: the XM note
// C-4 (MIDI 60) must sound at the wave's root frequency played at its own
// sample rate, so the sample stands s = 12 * log2((rate / 8363) /
// (root / 261.6256 Hz)) semitones above 8363 Hz.
//
// A looped wave's loop points carry sixteenths of a point (the fractions
// byte: start in the low four bits, end in the high four), and timidity
// plays them: a loop of L points runs L + (end - start) / 16 long, so the
// held sound, the loop, plays lower by that ratio (5 cents for the
// bassoon's 128-point loop ending 6/16 late). An XI loop is whole points;
// the sample is tuned down by the same ratio, so that its loop sounds as
// timidity's does.
//
// Engines read the finetune in two ways: in 1/128 semitone (libxmp), or,
// as FastTracker 2 does, in 1/16 semitone, the finetune shifted right by
// three bits (libopenmpt). Of every relative note near s and every
// finetune, the pair whose worse pitch error of the two readings is least
// wins (ties: the smaller sum of both errors, then the first found); the
// worst case is 1/32 semitone, 3.1 cents, in FT2-style engines only.
#include <cmath>

#include "faithful/faithful.h"
#include "formats/xi/xm_tuning.h"
#include "support/portable_math.h"

namespace {

double pitch_error_of(double wanted, int32_t note, int32_t finetune, bool sixteenths)
{
    // An arithmetic shift right by three, written as a floor division.
    int32_t steps = sixteenths ? (finetune >= 0 ? finetune / 8 : -((-finetune + 7) / 8)) * 8
                               : finetune;
    return std::fabs(note + steps / 128.0 - wanted);
}

// Semitones the fractions of the loop points lower the loop's pitch by.
double loop_fraction_semitones(const patch_wave& wave)
{
    if ((wave.modes & wave_mode_looping) == 0 || wave.loop_end <= wave.loop_start) {
        return 0.0;
    }
    double points = (wave.loop_end - wave.loop_start) /
                    ((wave.modes & wave_mode_16bit) != 0 ? 2.0 : 1.0);
    double stretch = ((wave.fractions >> 4) - (wave.fractions & 0x0F)) / 16.0;
    if (points < 1.0 || points + stretch <= 0.0) {
        return 0.0;
    }
    return 12.0 * portable_log2(points / (points + stretch));
}

}  // namespace

faithful_tuning build_faithful_tuning(const patch_wave& wave, double shift)
{
    faithful_tuning tuning = {0, 0};
    if (wave.root_frequency == 0 || wave.sample_rate == 0) {
        return tuning;  // no pitch to aim at: leave the sample at C-4
    }
    double s = 12.0 * portable_log2((wave.sample_rate / xm_middle_c_rate) /
                                (wave.root_frequency / middle_c_millihertz));
    s += loop_fraction_semitones(wave) + shift;
    if (s < -96.0) {
        s = -96.0;
    }
    if (s > 95.0) {
        s = 95.0;
    }
    int32_t base = static_cast<int32_t>(std::floor(s));
    double best_worst = 1.0e9;
    double best_sum = 1.0e9;
    for (int32_t note = base - 1; note <= base + 1; ++note) {
        if (note < -96 || note > 95) {
            continue;
        }
        for (int32_t finetune = -128; finetune <= 127; ++finetune) {
            double a = pitch_error_of(s, note, finetune, false);
            double b = pitch_error_of(s, note, finetune, true);
            double worst = a > b ? a : b;
            double sum = a + b;
            if (worst < best_worst - 1e-12 ||
                (worst < best_worst + 1e-12 && sum < best_sum - 1e-12)) {
                best_worst = worst;
                best_sum = sum;
                tuning.relative_note = note;
                tuning.finetune = finetune;
            }
        }
    }
    return tuning;
}
