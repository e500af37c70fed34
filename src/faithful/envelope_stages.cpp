// The six-stage GUS envelope as timidity 2.14 plays it (mix.c, playmidi.c),
// measured on looped sine waves:
//
//   what                 how timidity plays it
//   stage speed          (rate & 63) << 3 * (3 - (rate >> 6)) offset units
//                        per 8192 samples at 44.1 kHz: 5.3833 units per
//                        second for rate 0xC1, 173,000 for 0x3F
//   attack, stage 1      amplitude linear in the offset: e / 255.75
//   stages 2 and 3       amplitude 2^(6 * (4e / 1023 - 1)), linear in dB:
//                        0.1412 dB per offset unit, offset 1 at -36 dB,
//                        offset 0 silent
//   hold                 at the end of stage 3 while the key is down,
//                        whatever the sustain bit says
//   release (4 to 6)     starts from the held level h, runs from 255
//                        toward each offset scaled by 255 / h at the
//                        stage's speed, and the note ends after stage 6:
//                        a release toward 0 falls 36 dB in 255 units of
//                        time, however early the key goes up
//   4 s after the key    every released note ends, whatever it plays
//   no envelope          when the wave does not loop, lacks the envelope
//                        bit, has all six rates 0x3F or a last offset of
//                        100 or more: the wave plays at full level; a key
//                        release lets a wave without loop play to its end
//                        and a looped one finish its pass and its tail
#include "faithful/envelope_stages.h"

#include <cmath>
#include "support/portable_math.h"

namespace {

// The envelope's clock: increments of a stage are counted per 8192 output
// samples at 44.1 kHz, in units of 1/512 of an offset step (4,194,304 is
// 8192 * 512).
const double output_rate = 44100.0;
const double increment_units = 512.0;
const double increments_per_update = 4194304.0;

// The attack's top is looked for over the 10 ms before it, in steps of a
// quarter of a millisecond (each window's RMS over such steps), moved on a
// millisecond at a time.
const double loudest_window = 0.010;
const double loudest_step = 0.00025;
const double loudest_window_move = 4 * loudest_step;

// The release is followed in steps of 5 ms for the time it needs to fall
// 40 dB below the peak (an amplitude ratio of 0.01).
const double release_step = 0.005;
const double release_floor_ratio = 0.01;

// The last offset from which timidity keeps the wave's envelope, and the
// rate byte of a stage that takes no time.
const uint8_t last_offset_without_envelope = 100;
const uint8_t fastest_rate = 63;

}  // namespace

double stage_speed(uint8_t rate)
{
    uint32_t increment = rate & 0x3Fu;
    uint32_t shift = 3 * (3 - (rate >> 6));
    return static_cast<double>(increment << shift) * output_rate * increment_units / increments_per_update;
}

double attack_amplitude(double e)
{
    return e * 4.0 / 1023.0;
}

double held_amplitude(double e)
{
    if (e <= 0.0) {
        return 0.0;
    }
    return portable_exp2(6.0 * (e * 4.0 / 1023.0 - 1.0));
}

double level_db(double amplitude)
{
    if (amplitude <= 0.0) {
        return silence_db;
    }
    double db = 20.0 * portable_log10(amplitude);
    return db < silence_db ? silence_db : db;
}

stage_run make_run(double from, double to, uint8_t rate)
{
    stage_run run = {from, to, 0.0};
    double speed = stage_speed(rate);
    double distance = std::fabs(to - from);
    if (distance > 0.0) {
        // An increment of 0 never arrives; 1e6 s stands for "never".
        run.seconds = speed > 0.0 ? distance / speed : 1.0e6;
    }
    return run;
}

double run_value(const stage_run& run, double t)
{
    if (run.seconds <= 0.0 || t >= run.seconds) {
        return run.to;
    }
    return run.from + (run.to - run.from) * t / run.seconds;
}

attack_part make_attack_part(const patch_wave& wave)
{
    attack_part part;
    double e = 0.0;
    part.hold_seconds = 0.0;
    for (int k = 0; k < 3; ++k) {
        part.runs[k] = make_run(e, wave.envelope_offsets[k], wave.envelope_rates[k]);
        e = wave.envelope_offsets[k];
        part.hold_seconds += part.runs[k].seconds;
    }
    return part;
}

double attack_value(const attack_part& part, double t, int* stage)
{
    for (int k = 0; k < 3; ++k) {
        if (t < part.runs[k].seconds || k == 2) {
            *stage = k;
            return run_value(part.runs[k], t);
        }
        t -= part.runs[k].seconds;
    }
    *stage = 2;
    return part.runs[2].to;
}

double attack_level(const attack_part& part, double t)
{
    int stage = 0;
    double e = attack_value(part, t, &stage);
    return stage == 0 ? attack_amplitude(e) : held_amplitude(e);
}

double loudest_ten_ms(const attack_part& part)
{
    const double window = loudest_window;
    const double step = loudest_step;
    const double top = part.runs[0].seconds;
    double best = 0.0;
    for (double start = top > window ? top - window : 0.0; start <= top + 1e-12; start += loudest_window_move) {
        double sum = 0.0;
        uint32_t count = 0;
        for (double t = start + step / 2; t < start + window; t += step) {
            double a = attack_level(part, t);
            sum += a * a;
            ++count;
        }
        double rms = std::sqrt(sum / count);
        best = rms > best ? rms : best;
    }
    return best;
}

release_part make_release_part(const patch_wave& wave, double h)
{
    release_part part;
    part.held = held_amplitude(h);
    part.seconds = 0.0;
    double u = 255.0;
    for (int k = 0; k < 3; ++k) {
        double target = h > 0.0 ? wave.envelope_offsets[3 + k] * 255.0 / h : 0.0;
        if (target > 255.0) {
            target = 255.0;
        }
        part.runs[k] = make_run(u, target, wave.envelope_rates[3 + k]);
        u = target;
        part.seconds += part.runs[k].seconds;
    }
    if (part.seconds > release_cap_seconds) {
        part.seconds = release_cap_seconds;
    }
    if (part.held <= 0.0) {
        part.seconds = 0.0;
    }
    return part;
}

double release_level(const release_part& part, double t)
{
    if (t >= part.seconds) {
        return 0.0;
    }
    for (const stage_run& run : part.runs) {
        if (t < run.seconds) {
            return part.held * held_amplitude(run_value(run, t)) / held_amplitude(255.0);
        }
        t -= run.seconds;
    }
    return 0.0;
}

double release_crossing(const patch_wave& wave, double h, double peak)
{
    release_part part = make_release_part(wave, h);
    for (double t = 0.0; t < part.seconds; t += release_step) {
        if (release_level(part, t) < peak * release_floor_ratio) {
            return t;
        }
    }
    return part.seconds;
}

bool timidity_drops_envelope(const patch_wave& wave)
{
    if ((wave.modes & wave_mode_looping) == 0 || (wave.modes & wave_mode_envelope) == 0) {
        return true;
    }
    bool all_fastest = true;
    for (uint8_t rate : wave.envelope_rates) {
        all_fastest = all_fastest && rate == fastest_rate;
    }
    return all_fastest || wave.envelope_offsets[5] >= last_offset_without_envelope;
}
