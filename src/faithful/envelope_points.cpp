// The XI volume envelope that plays the six-stage GUS envelope as timidity
// does (the stages: envelope_stages.cpp), in ticks of the song's tempo
// (BPM / 2.5 a second, 50 at 125 BPM):
//
//   what          the XI envelope
//   x             ticks, at most the envelope width (324, what FastTracker 2
//                 edits); strictly rising; the hold at most 1 s before the
//                 width
//   y             0 to 64, linear in amplitude: each tick's y is the
//                 patch's level in the middle of that tick
//   points        first at every stage end, then one at a time at the tick
//                 that the straight lines miss by most in dB, up to 12
//   sustain       the hold
//   fadeout       a key released before the hold lets the XI envelope run
//                 on through the rest of the decay, so where the hold comes
//                 later than 0.15 s the fadeout ends the note: it runs out
//                 a tenth after timidity's release, begun halfway to the
//                 hold, would lie 40 dB below the peak; otherwise there is
//                 none, and the release points alone end the note. Where
//                 there is one, the release points stand raised by what the
//                 fadeout has taken at each of them, so that a key released
//                 at the hold falls as timidity's release does
//   no envelope   full level, held; after the key-off a wave without loop
//                 plays to its end (4 s at most), a looped one for its tail
#include <cmath>

#include "faithful/envelope_stages.h"
#include "faithful/faithful.h"

namespace {

const uint32_t x_limit = xi_envelope_width;
// Seconds kept for the release when the hold would come later.
const double release_reserve = 1.0;
// A hold within this many seconds leaves the release to the envelope.
const double early_hold = 0.15;
// The fadeout runs out this much later than timidity's release falls 40 dB,
// and two ticks later still.
const double fade_stretch = 1.1;
const double fade_margin_ticks = 2.0;
// A fadeout takes this much of the level a tick; the fastest an XI holds.
const double fadeout_full_level = 32768.0;
const double fadeout_fastest = 4095.0;

// A straight line between two points misses a tick's level by this many
// dB before another point is set there.
const double worst_miss_allowed = 0.25;
// Misses of a line whose y stays below these values are the y scale's
// steps, not the line's: before the hold, and after it.
const double y_steps_before_hold = 2.0;
const double y_steps_after_hold = 6.0;
// After the hold a miss counts half: only the upper levels shape the
// release.
const double release_miss_weight = 0.5;

// y for an amplitude: the nearer of the two whole values in dB; 0 only
// where the level is below half a step.
uint16_t y_of(double amplitude)
{
    double f = amplitude * 64.0;
    if (f >= 64.0) {
        return 64;
    }
    if (f < 0.5) {
        return 0;
    }
    double low = std::floor(f);
    if (low < 1.0) {
        return 1;
    }
    return static_cast<uint16_t>(f * f < low * (low + 1.0) ? low : low + 1.0);
}

// The level the curve must have at each tick of the envelope, and where
// the hold lies.
struct tick_curve {
    double level[x_limit + 1];
    uint32_t last;  // last tick of the curve
    uint32_t hold;  // the sustain tick
    bool knot[x_limit + 1];
};

uint32_t seconds_to_tick(double seconds, double ticks_per_second)
{
    double ticks = seconds * ticks_per_second;
    if (ticks <= 0.0) {
        return 0;
    }
    if (ticks >= x_limit) {
        return x_limit;
    }
    return static_cast<uint32_t>(ticks + 0.5);
}

void mark_knot(tick_curve& curve, uint32_t x)
{
    if (x <= curve.last) {
        curve.knot[x] = true;
    }
}

double interpolated_y(const uint16_t* y_at, uint32_t a, uint32_t b, uint32_t x)
{
    return y_at[a] + (static_cast<double>(y_at[b]) - y_at[a]) * (x - a) / (b - a);
}

// The tick between two knots where the straight line misses most (in dB,
// half weight after the hold); 0 when none misses.
uint32_t worst_tick(const tick_curve& curve, const uint16_t* y_at, uint32_t a, uint32_t b,
                    double* miss)
{
    uint32_t worst = 0;
    *miss = 0.0;
    for (uint32_t x = a + 1; x < b; ++x) {
        double y = interpolated_y(y_at, a, b, x);
        // Beyond the miss of the whole y the tick would get as a point of
        // its own: what one more point can mend.
        double target = level_db(curve.level[x]);
        double error = std::fabs(level_db(y / 64.0) - target) -
                       std::fabs(level_db(y_at[x] / 64.0) - target);
        // Steps of a few units at the bottom are the y scale's, not the
        // line's; after the hold only the upper levels shape the release.
        double loudest = y > y_at[x] ? y : y_at[x];
        if (loudest < (x > curve.hold ? y_steps_after_hold : y_steps_before_hold)) {
            error = 0.0;
        }
        if (x > curve.hold) {
            error *= release_miss_weight;
        }
        if (error > *miss) {
            *miss = error;
            worst = x;
        }
    }
    return worst;
}

uint32_t count_knots(const tick_curve& curve)
{
    uint32_t count = 0;
    for (uint32_t x = 0; x <= curve.last; ++x) {
        count += curve.knot[x] ? 1 : 0;
    }
    return count;
}

// Adds knots where the lines miss by most until 12 are set or no line
// misses by more than a quarter dB.
void refine_knots(tick_curve& curve, const uint16_t* y_at)
{
    while (count_knots(curve) < xi_envelope_points) {
        double worst_miss = worst_miss_allowed;
        uint32_t worst = 0;
        uint32_t a = 0;
        for (uint32_t b = 1; b <= curve.last; ++b) {
            if (!curve.knot[b]) {
                continue;
            }
            double miss = 0.0;
            uint32_t x = worst_tick(curve, y_at, a, b, &miss);
            if (miss > worst_miss) {
                worst_miss = miss;
                worst = x;
            }
            a = b;
        }
        if (worst == 0) {
            return;
        }
        curve.knot[worst] = true;
    }
}

// A key released at the hold has the fadeout running under the release:
// each point after the hold is raised by the share the fadeout has taken
// by then, so that the two together fall as timidity's release does (at
// most to full level; once the fadeout has run out the note is over). The
// points stay where the curve put them.
void lift_release_points(xi_volume_envelope& envelope, const tick_curve& curve, uint16_t fadeout)
{
    for (uint32_t k = 0; k < envelope.point_count && fadeout > 0; ++k) {
        uint32_t x = envelope.x[k];
        if (x <= curve.hold || envelope.y[k] == 0) {
            continue;
        }
        double left = 1.0 - (x - curve.hold - 0.5) * fadeout / fadeout_full_level;
        if (left <= 0.0) {
            return;
        }
        double lifted = curve.level[x] / left;
        envelope.y[k] = y_of(lifted < 1.0 ? lifted : 1.0);
    }
}

xi_volume_envelope envelope_from_curve(const tick_curve& curve, uint16_t fadeout)
{
    uint16_t y_at[x_limit + 1];
    for (uint32_t x = 0; x <= curve.last; ++x) {
        y_at[x] = y_of(curve.level[x]);
    }
    tick_curve refined = curve;
    // Where the release falls silent is where the note ends: a point.
    for (uint32_t x = curve.hold + 1; x <= curve.last; ++x) {
        if (y_at[x] == 0) {
            refined.knot[x] = true;
            // The ends of release stages in the silence after it would
            // be left out of the points: they take none of the 12 from
            // the decay.
            for (uint32_t z = x + 1; z < curve.last && y_at[z] == 0; ++z) {
                refined.knot[z] = false;
            }
            break;
        }
    }
    refine_knots(refined, y_at);

    xi_volume_envelope envelope = {};
    uint32_t n = 0;
    for (uint32_t x = 0; x <= refined.last && n < xi_envelope_points; ++x) {
        if (!refined.knot[x]) {
            continue;
        }
        // Past the hold, silence once reached stays: one point says it
        // (the last point stays, so that there are always two).
        if (x > refined.hold && x < refined.last && envelope.y[n - 1] == 0 && y_at[x] == 0) {
            continue;
        }
        if (x == refined.hold) {
            envelope.sustain_point = static_cast<uint8_t>(n);
        }
        envelope.x[n] = static_cast<uint16_t>(x);
        envelope.y[n] = y_at[x];
        ++n;
    }
    envelope.point_count = static_cast<uint8_t>(n);
    lift_release_points(envelope, curve, fadeout);
    for (uint32_t k = n; k < xi_envelope_points; ++k) {
        envelope.x[k] = envelope.x[n - 1];
        envelope.y[k] = envelope.y[n - 1];
    }
    envelope.type = 0x03;
    envelope.fadeout = fadeout;
    return envelope;
}

uint16_t fadeout_for(double release_seconds, double ticks_per_second)
{
    double ticks = release_seconds * ticks_per_second * fade_stretch + fade_margin_ticks;
    double fade = std::ceil(fadeout_full_level / ticks);
    if (fade > fadeout_fastest) {
        return static_cast<uint16_t>(fadeout_fastest);
    }
    return fade < 1.0 ? 1 : static_cast<uint16_t>(fade);
}

// Ticks a looped wave without envelope sounds on after the key release:
// half a loop and its tail at the root pitch, at least 1, at most 4 s.
uint32_t loop_tail_ticks(const patch_wave& wave, double ticks_per_second)
{
    uint32_t bytes_per_point = (wave.modes & wave_mode_16bit) != 0 ? 2 : 1;
    uint32_t loop_end = wave.loop_end < wave.wave_size ? wave.loop_end : wave.wave_size;
    uint32_t loop_start = wave.loop_start < loop_end ? wave.loop_start : loop_end;
    double points = ((loop_end - loop_start) / 2.0 + (wave.wave_size - loop_end)) / bytes_per_point;
    double seconds = wave.sample_rate > 0 ? points / wave.sample_rate : 0.0;
    if (seconds > release_cap_seconds) {
        seconds = release_cap_seconds;
    }
    uint32_t tail = seconds_to_tick(seconds, ticks_per_second);
    return tail < 1 ? 1 : tail;
}

// Full level, held at the first point. After the key release a wave
// without loop plays on to its end, cut 4 s after the key; a looped one
// ends after its tail.
xi_volume_envelope full_level_envelope(const patch_wave& wave, double ticks_per_second)
{
    uint32_t tail = (wave.modes & wave_mode_looping) != 0 ? loop_tail_ticks(wave, ticks_per_second)
                                                          : seconds_to_tick(release_cap_seconds, ticks_per_second);
    xi_volume_envelope envelope = {};
    envelope.fadeout = 0;
    envelope.point_count = 3;
    envelope.sustain_point = 0;
    envelope.type = 0x03;
    const uint16_t xs[3] = {0, static_cast<uint16_t>(tail), static_cast<uint16_t>(tail + 1)};
    const uint16_t ys[3] = {64, 64, 0};
    for (uint32_t k = 0; k < xi_envelope_points; ++k) {
        envelope.x[k] = xs[k < 3 ? k : 2];
        envelope.y[k] = ys[k < 3 ? k : 2];
    }
    return envelope;
}

// Where the envelope holds, and the tick of the attack's top.
struct hold_choice {
    uint32_t hold;
    double hold_ticks;   // the hold in ticks as the stages give it
    uint32_t top_tick;
    double attack_peak;  // 0: no rise to a top
};

hold_choice choose_hold(const patch_wave& wave, const attack_part& attack,
                        double ticks_per_second)
{
    // The hold comes at the end of stage 3, or earlier where that would
    // leave the release no room below the x limit.
    uint32_t hold = 0;
    const double hold_ticks = attack.hold_seconds * ticks_per_second - 0.5;
    if (hold_ticks > 0.0) {
        hold = hold_ticks >= x_limit ? x_limit : static_cast<uint32_t>(std::ceil(hold_ticks));
    }
    // Past the limit the room kept is what the release needs to fall
    // silent, 1 s at most: at a fast tempo 324 ticks are little time.
    uint32_t hold_limit =
        x_limit - static_cast<uint32_t>(std::lround(release_reserve * ticks_per_second));
    if (hold > hold_limit) {
        int limit_stage = 0;
        double at_limit = attack_value(attack, (hold_limit + 0.5) / ticks_per_second, &limit_stage);
        double needed = std::ceil(make_release_part(wave, at_limit).seconds * ticks_per_second + 0.5) + 1.0;
        uint32_t room = static_cast<uint32_t>(std::lround(release_reserve * ticks_per_second));
        if (needed < room) {
            hold_limit = x_limit - static_cast<uint32_t>(needed);
        }
    }
    if (hold > hold_limit) {
        hold = hold_limit;
    }
    // The attack rises linearly in the offset to its top, and stage 2
    // starts lower, on the scale in dB: timidity plays a peak there of a
    // few milliseconds that the middle of a 20-ms tick misses, and every
    // later level is heard (and measured) against it. The tick that holds
    // the top plays the loudest 10 ms; a hold in that same tick moves to
    // the next.
    const stage_run& rise = attack.runs[0];
    const uint32_t top_tick = static_cast<uint32_t>(rise.seconds * ticks_per_second);
    const double attack_peak = rise.to > rise.from ? loudest_ten_ms(attack) : 0.0;
    if (attack_peak > 0.0 && hold_ticks <= 0.0 && top_tick == hold && hold < hold_limit &&
        y_of(attack_peak) > y_of(held_amplitude(wave.envelope_offsets[2]))) {
        hold = top_tick + 1;
    }
    return {hold, hold_ticks, top_tick, attack_peak};
}


// The level of every tick up to the curve's last: the attack's up to the
// hold, the held value at the hold when the stages hold at once, then the
// release's.
void fill_curve_levels(tick_curve& curve, const attack_part& attack, const release_part& release,
                       double held_value, bool holds_at_once, double ticks_per_second)
{
    const uint32_t hold = curve.hold;
    for (uint32_t x = 0; x <= curve.last; ++x) {
        double t = (x + 0.5) / ticks_per_second;
        if (x < hold) {
            curve.level[x] = attack_level(attack, t);
        } else if (x == hold) {
            curve.level[x] = holds_at_once ? held_amplitude(held_value) : attack_level(attack, t);
        } else {
            curve.level[x] = release_level(release, (x - hold - 0.5) / ticks_per_second);
        }
    }
}

// Knots where the stages end: the start, the attack's stages before the
// hold, the hold, the release's stages and the curve's last tick.
void mark_stage_knots(tick_curve& curve, const attack_part& attack, const release_part& release,
                      double ticks_per_second)
{
    const uint32_t hold = curve.hold;
    mark_knot(curve, 0);
    double t = 0.0;
    for (const stage_run& run : attack.runs) {
        t += run.seconds;
        uint32_t x = seconds_to_tick(t, ticks_per_second);
        if (x < hold) {
            mark_knot(curve, x);
        }
    }
    mark_knot(curve, hold);
    t = 0.0;
    for (const stage_run& run : release.runs) {
        t += run.seconds;
        mark_knot(curve, hold + seconds_to_tick(t, ticks_per_second));
    }
    mark_knot(curve, curve.last);
}

}  // namespace

double faithful_ticks_per_second(uint32_t tempo)
{
    return tempo / 2.5;
}

xi_volume_envelope build_faithful_envelope(const patch_wave& wave, uint32_t tempo)
{
    const double ticks_per_second = faithful_ticks_per_second(tempo);
    if (timidity_drops_envelope(wave)) {
        return full_level_envelope(wave, ticks_per_second);
    }
    attack_part attack = make_attack_part(wave);

    const hold_choice choice = choose_hold(wave, attack, ticks_per_second);
    const uint32_t hold = choice.hold;
    const double hold_ticks = choice.hold_ticks;
    const uint32_t top_tick = choice.top_tick;
    const double attack_peak = choice.attack_peak;
    int stage = 0;
    double held_value = attack_value(attack, (hold + 0.5) / ticks_per_second, &stage);
    if (hold_ticks <= 0.0) {
        held_value = wave.envelope_offsets[2];
    }
    release_part release = make_release_part(wave, held_value);

    tick_curve curve;
    for (bool& k : curve.knot) {
        k = false;
    }
    curve.hold = hold;
    // The first tick whose middle lies past the release's end is silent.
    double release_end = std::ceil(release.seconds * ticks_per_second + 0.5);
    uint32_t release_ticks =
        release_end >= x_limit ? x_limit : static_cast<uint32_t>(release_end < 1.0 ? 1.0 : release_end);
    curve.last = hold + release_ticks > x_limit ? x_limit : hold + release_ticks;

    fill_curve_levels(curve, attack, release, held_value, hold_ticks <= 0.0, ticks_per_second);

    if (attack_peak > 0.0 && top_tick < hold && y_of(attack_peak) > y_of(curve.level[top_tick])) {
        curve.level[top_tick] = attack_peak;
        mark_knot(curve, top_tick);
    }

    mark_stage_knots(curve, attack, release, ticks_per_second);

    // A hold within the first 0.15 s leaves the release to the envelope:
    // a key released before it ends the note at most that much late.
    if (attack.hold_seconds <= early_hold) {
        return envelope_from_curve(curve, 0);
    }
    double peak = 0.0;
    for (uint32_t x = 0; x <= hold; ++x) {
        peak = curve.level[x] > peak ? curve.level[x] : peak;
    }
    // Halfway from the end of the attack to the hold.
    double attack_end = attack.runs[0].seconds;
    double halfway = attack_value(attack, (attack_end + attack.hold_seconds) / 2.0, &stage);
    return envelope_from_curve(
        curve, fadeout_for(release_crossing(wave, halfway, peak), ticks_per_second));
}
