// The patch generator (see shapes.h). Times are chosen in seconds and
// turned into rate bytes by timidity's stage speed: (rate & 63) << 3 *
// (3 - (rate >> 6)) offset units per 8192 samples at 44.1 kHz.
#include "shapes.h"

#include <cmath>

namespace shapes {

namespace {

// Builds one synthetic GUS patch for a requested shape and seed: computed tones become sample data
// with loops, envelopes, vibrato and key ranges drawn within that shape's limits. generate seeds
// one rng, draws a wave plan, lets the shape's case adjust it, renders it with make_wave and
// stores an envelope with apply. The rng goes by reference through the helpers, so an added,
// removed or moved draw changes what later steps receive. Envelope distances and times become rate
// bytes in rate_for, which searches for the inverse of units_per_second. make_wave returns a fresh
// wave, so envelope, vibrato and flag changes have to follow it.
const double pi = 3.14159265358979323846;

// splitmix64: the same numbers everywhere.
struct rng {
    uint64_t state;
    explicit rng(uint64_t seed) : state(seed * 0x9E3779B97F4A7C15ull + 0x1234567ull) {}
    uint64_t next()
    {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // lo to hi, both included
    int range(int lo, int hi)
    {
        // hi must not be below lo: hi = lo - 1 would divide by zero. Equal bounds still use up one
        // draw.
        return lo + static_cast<int>(next() % static_cast<uint64_t>(hi - lo + 1));
    }
    double real(double lo, double hi)
    {
        // The top 53 bits over 2^53 give a fraction in [0, 1) that a double holds exactly, so
        // chance(0) is never true and chance(1) always is.
        return lo + (hi - lo) * static_cast<double>(next() >> 11) / 9007199254740992.0;
    }
    // lo to hi, even spread of the logarithm
    double log_real(double lo, double hi) { return std::exp(real(std::log(lo), std::log(hi))); }
    bool chance(double p) { return real(0, 1) < p; }
};

// The top two bits choose a shift of 9, 6, 3 or 0, so a larger range number is slower: 0xC1 moves
// about 5.38 units a second, 0x3F about 173,644. An increment of 0 gives speed 0, which rate_for
// must not pass through its logarithm.
double units_per_second(uint8_t rate)
{
    uint32_t shift = 3 * (3 - (rate >> 6));
    return static_cast<double>((rate & 63u) << shift) * 44100.0 * 512.0 / 4194304.0;
}

struct wave_plan {
    // A target only: make_wave rounds to whole periods and stores the root that results.
    double root_hz = 261.63;
    uint16_t sample_rate = 44100;
    bool bits16 = true;
    bool is_unsigned = false;
    double seconds = 1.0;
    // 0 to 3; a 4 would put the loop start on the loop end.
    int loop_quarter = 2;  // the loop starts at this quarter of the wave
    bool loop = true;
    bool ping_pong = false;
    bool pure = false;        // a sine alone, else two overtones
    double fall_per_s = 0.0;  // the wave's own decay, in dB a second
};

wave_plan random_plan(rng& r)
{
    wave_plan p;
    const uint16_t rates[] = {8000, 11025, 16000, 22050, 32000, 44100};
    p.sample_rate = rates[r.range(0, 5)];
    p.bits16 = r.chance(0.5);
    p.is_unsigned = r.chance(0.5);
    p.root_hz = r.log_real(110, 880);
    p.seconds = r.real(0.4, 1.6);
    p.loop_quarter = r.range(0, 3);
    return p;
}

gus_wave make_wave(const wave_plan& p)
{
    gus_wave w;
    // Points and periods are both cut to multiples of 4, so each quarter of the wave holds a whole
    // number of periods and a loop from any quarter to the end joins in phase. 44100 points at
    // 261.63 Hz and 44100 Hz round to 262 periods, cut to 260.
    uint32_t points = static_cast<uint32_t>(std::lround(p.sample_rate * p.seconds)) & ~3u;
    uint32_t periods = static_cast<uint32_t>(std::lround(points * p.root_hz / p.sample_rate)) & ~3u;
    if (periods < 4) {
        periods = 4;
    }
    if (points < 4 * periods) {
        points = 4 * periods * 8;  // at least 8 points a period
    }
    w.sample_rate = p.sample_rate;
    // In thousandths of a hertz, from the rounded counts and not from the plan: the 260 periods
    // above give 260000. Storing the planned 261.63 Hz would put the wave out of tune with its own
    // data.
    w.root_frequency = static_cast<uint32_t>(
        std::lround(static_cast<double>(p.sample_rate) * periods / points * 1000));
    byte_writer data;
    for (uint32_t i = 0; i < points; ++i) {
        double phase = 2 * pi * periods * static_cast<double>(i) / points;
        double v = std::sin(phase);
        if (!p.pure) {
            v = 0.75 * v + 0.2 * std::sin(2 * phase) + 0.1 * std::sin(3 * phase);
        }
        // With overtones the sum stays within 1.05, so the peak stays under 0.378 of full scale
        // and neither sample width can overflow.
        v *= 0.36 * std::pow(10.0, -p.fall_per_s * i / p.sample_rate / 20);
        if (p.bits16) {
            int32_t s = static_cast<int32_t>(std::lround(v * 32767));
            data.u16(static_cast<uint32_t>(p.is_unsigned ? s + 32768 : s) & 0xFFFFu);
        } else {
            int32_t s = static_cast<int32_t>(std::lround(v * 127));
            data.u8(static_cast<uint32_t>(p.is_unsigned ? s + 128 : s) & 0xFFu);
        }
    }
    w.data = data.out;
    uint32_t bytes_per_point = p.bits16 ? 2 : 1;
    // Loop points are byte offsets, hence the factor of 2 for 16-bit data; dividing by 4 first is
    // exact because points is a multiple of 4.
    w.loop_start = points / 4 * static_cast<uint32_t>(p.loop_quarter) * bytes_per_point;
    w.loop_end = points * bytes_per_point;
    w.modes = static_cast<uint8_t>((p.bits16 ? 0x01 : 0) | (p.is_unsigned ? 0x02 : 0) |
                                   (p.loop ? 0x04 : 0) | (p.ping_pong ? 0x08 : 0) | 0x20 | 0x40);
    if (!p.loop) {
        w.loop_start = 0;
        w.loop_end = 0;
    }
    return w;
}

// Entry i pairs a target level with the speed toward it. Stages 0 to 2 lead to the hold, 3 to 5
// are the release.
struct envelope_plan {
    std::array<uint8_t, 6> rates;
    std::array<uint8_t, 6> offsets;
};

// Three release stages from the hold s, falling silent in about `seconds`.
void set_release(envelope_plan& e, rng& r, uint8_t s, double seconds)
{
    uint8_t mid = static_cast<uint8_t>(std::max(1, static_cast<int>(s * r.real(0.3, 0.8))));
    uint8_t low = static_cast<uint8_t>(r.range(0, 12));
    // timidity runs the release from 255 toward offset * 255 / s.
    double scale = 255.0 / std::max<int>(s, 1);
    e.offsets[3] = mid;
    e.offsets[4] = low;
    e.offsets[5] = low;
    // With s = 100 and mid = 50 the scale is 2.55, so this stage covers 127.5 units in 0.4 of the
    // time. The rates fit only this s: a changed hold needs a new call.
    e.rates[3] = rate_for((255 - mid * scale), seconds * 0.4);
    e.rates[4] = rate_for((mid - low) * scale, seconds * 0.6);
    // The extra unit keeps the distance above zero when low is 0.
    e.rates[5] = rate_for(low * scale + 1, 0.01);
}

// Attack to a peak, a small dip, then stage 3 to `hold` in `seconds`.
envelope_plan held_envelope(rng& r, double attack, uint8_t hold, double seconds, double release)
{
    envelope_plan e;
    uint8_t peak = static_cast<uint8_t>(r.range(240, 252));
    uint8_t dip = static_cast<uint8_t>(peak - r.range(0, 8));
    // The dip can be as low as 232 while callers ask for holds up to 250; the clamp keeps stage 3
    // from rising and its distance at least 1.
    if (hold > dip) {
        hold = dip;
    }
    e.offsets[0] = peak;
    e.offsets[1] = dip;
    e.offsets[2] = hold;
    e.rates[0] = rate_for(peak, attack);
    e.rates[1] = rate_for(peak - dip + 1, r.real(0.005, 0.05));
    e.rates[2] = rate_for(dip - hold + 1, seconds);
    set_release(e, r, hold, release);
    return e;
}

envelope_plan sustained_envelope(rng& r)
{
    return held_envelope(r, r.real(0.001, 0.02), static_cast<uint8_t>(r.range(170, 250)),
                         r.real(0.01, 0.1), r.log_real(0.05, 2.0));
}

envelope_plan decaying_envelope(rng& r)
{
    double decay = r.log_real(1.5, 12.0);
    // Short releases, long ones, and now and then one slower than the
    // decay it interrupts.
    double release = r.chance(0.5) ? r.log_real(0.05, 0.5) : r.log_real(0.8, 4.0);
    return held_envelope(r, r.real(0.001, 0.02), static_cast<uint8_t>(r.range(5, 60)), decay,
                         release);
}

void apply(gus_wave& w, const envelope_plan& e)
{
    w.envelope_rates = e.rates;
    w.envelope_offsets = e.offsets;
}

void maybe_vibrato(gus_wave& w, rng& r)
{
    if (!r.chance(1.0 / 3)) {
        return;
    }
    w.vibrato_sweep = static_cast<uint8_t>(r.chance(0.5) ? 0 : r.range(10, 120));
    w.vibrato_rate = static_cast<uint8_t>(r.range(40, 250));
    w.vibrato_depth = static_cast<uint8_t>(r.range(3, 15));
}

// Waves side by side across MIDI notes 24 to 108, each at the root in the
// middle of its range.
std::vector<gus_wave> keyboard_waves(rng& r, int count, const wave_plan& base)
{
    std::vector<gus_wave> waves;
    for (int k = 0; k < count; ++k) {
        double low_note = 24 + 84.0 * k / count;
        double high_note = 24 + 84.0 * (k + 1) / count;
        wave_plan p = base;
        p.root_hz = 440 * std::pow(2.0, ((low_note + high_note) / 2 - 69) / 12);
        p.seconds = r.real(0.3, 1.0);
        gus_wave w = make_wave(p);
        w.low_frequency = k == 0 ? 0
                                 : static_cast<uint32_t>(
                                       std::lround(440000 * std::pow(2.0, (low_note - 69) / 12)));
        // One unit below the next wave's low, which comes from the same expression, so ranges
        // neither overlap nor leave a gap. With two waves the split is note 66: the first ends at
        // 369993, the second starts at 369994. The outer waves are widened to take in notes beyond
        // the keyboard.
        w.high_frequency =
            k + 1 == count
                ? 20000000
                : static_cast<uint32_t>(std::lround(440000 * std::pow(2.0, (high_note - 69) / 12)) - 1);
        waves.push_back(w);
    }
    return waves;
}

}  // namespace

// Tries all 252 rates with a nonzero increment and keeps the nearest by ratio, so slow and fast
// speeds are matched equally well. 255 units in 1 s gives 0xEF: increment 47 in range 3, about 253
// units a second.
uint8_t rate_for(double distance, double seconds)
{
    double speed = distance / std::max(seconds, 1e-6);
    // The fastest rate, and also the answer for a zero or negative distance: the error is then
    // infinite or not a number and never beats best_error.
    uint8_t best = 0x3F;
    double best_error = 1e300;
    for (uint32_t range = 0; range < 4; ++range) {
        for (uint32_t increment = 1; increment < 64; ++increment) {
            uint8_t rate = static_cast<uint8_t>((range << 6) | increment);
            double error = std::fabs(std::log(units_per_second(rate) / speed));
            // Strictly less, so when two ranges give the same speed the lower range number wins.
            if (error < best_error) {
                best_error = error;
                best = rate;
            }
        }
    }
    return best;
}

const char* shape_name(shape s)
{
    // Indexed by the enum's value, so the order must follow shape. A missing name would leave a
    // null pointer, which generate would turn into a std::string.
    static const char* names[shape_count] = {
        "sustained", "decaying",  "ping_pong",  "envelope_off",    "many_waves", "one_shot",
        "looped_sine", "slow_attack", "two_stage", "quiet_hold", "fractional_loop", "few_waves"};
    int k = static_cast<int>(s);
    return k >= 0 && k < shape_count ? names[k] : "?";
}

generated_patch generate(shape kind, uint32_t seed)
{
    // The kind is mixed in so that one seed gives different draws for different shapes.
    rng r(seed * 131u + static_cast<uint32_t>(kind));
    generated_patch g;
    g.kind = kind;
    g.seed = seed;
    g.name = std::string(shape_name(kind)) + "-" + std::to_string(seed);
    g.midi_notes = {48, 60, 72};
    wave_plan plan = random_plan(r);
    gus_wave w;
    switch (kind) {
    case shape::sustained:
        w = make_wave(plan);
        apply(w, sustained_envelope(r));
        break;
    case shape::decaying:
        w = make_wave(plan);
        apply(w, decaying_envelope(r));
        break;
    case shape::ping_pong:
        plan.ping_pong = true;
        w = make_wave(plan);
        apply(w, r.chance(0.5) ? sustained_envelope(r) : decaying_envelope(r));
        break;
    case shape::envelope_off: {
        w = make_wave(plan);
        apply(w, r.chance(0.5) ? sustained_envelope(r) : decaying_envelope(r));
        // Clears the envelope flag, sets all six stages to the top speed of range 0, or ends the
        // release at 100 to 250 instead of the 0 to 12 that set_release chose.
        int how = r.range(0, 2);
        if (how == 0) {
            w.modes = static_cast<uint8_t>(w.modes & ~0x40);
        } else if (how == 1) {
            w.envelope_rates = {63, 63, 63, 63, 63, 63};
        } else {
            w.envelope_offsets[5] = static_cast<uint8_t>(r.range(100, 250));
        }
        break;
    }
    case shape::many_waves: {
        envelope_plan e = r.chance(0.5) ? sustained_envelope(r) : decaying_envelope(r);
        g.patch.waves = keyboard_waves(r, r.range(18, 24), plan);
        for (gus_wave& k : g.patch.waves) {
            apply(k, e);
        }
        // Drawn once and copied to the rest, so the whole keyboard shares one vibrato or has none.
        maybe_vibrato(g.patch.waves[0], r);
        for (gus_wave& k : g.patch.waves) {
            k.vibrato_sweep = g.patch.waves[0].vibrato_sweep;
            k.vibrato_rate = g.patch.waves[0].vibrato_rate;
            k.vibrato_depth = g.patch.waves[0].vibrato_depth;
        }
        return g;
    }
    case shape::one_shot:
        plan.loop = false;
        plan.seconds = r.log_real(0.2, 3.0);
        // Only this shape has a falling wave; in a loop the level would jump at each return to the
        // start.
        plan.fall_per_s = r.real(0, 30);
        w = make_wave(plan);
        apply(w, r.chance(0.5) ? sustained_envelope(r) : decaying_envelope(r));
        break;
    case shape::looped_sine:
        plan.pure = true;
        // Counts that are not multiples of 4 are cut in make_wave: 7 periods of 440 Hz at 44100 Hz
        // become 700 points with 4 periods, stored as 252 Hz.
        plan.seconds = r.range(4, 16) / plan.root_hz;
        plan.loop_quarter = 0;
        w = make_wave(plan);
        apply(w, sustained_envelope(r));
        break;
    case shape::slow_attack: {
        w = make_wave(plan);
        bool decays = r.chance(0.5);
        apply(w, held_envelope(r, r.log_real(0.1, 1.5),
                               static_cast<uint8_t>(decays ? r.range(10, 80) : r.range(180, 245)),
                               decays ? r.log_real(1.5, 8) : 0.02, r.log_real(0.05, 2.0)));
        break;
    }
    case shape::two_stage: {
        w = make_wave(plan);
        envelope_plan e = sustained_envelope(r);
        uint8_t first = static_cast<uint8_t>(r.range(150, 220));
        // first is at least 150, so the upper bound is at least 130 and the range is never empty;
        // the hold lies at least 20 below first.
        uint8_t hold = static_cast<uint8_t>(r.range(80, first - 20));
        e.offsets[1] = first;
        e.offsets[2] = hold;
        e.rates[1] = rate_for(e.offsets[0] - first, r.log_real(0.05, 1.0));
        e.rates[2] = rate_for(first - hold, r.log_real(0.3, 3.0));
        // The release made inside sustained_envelope was scaled to the old hold, so it is replaced
        // here.
        set_release(e, r, hold, r.log_real(0.05, 2.0));
        apply(w, e);
        break;
    }
    case shape::quiet_hold: {
        w = make_wave(plan);
        apply(w, held_envelope(r, r.real(0.001, 0.02), static_cast<uint8_t>(r.range(20, 120)),
                               r.log_real(0.05, 1.0), r.log_real(0.05, 2.0)));
        break;
    }
    case shape::fractional_loop:
        plan.seconds = r.range(8, 40) / plan.root_hz;
        plan.loop_quarter = r.range(0, 3);
        w = make_wave(plan);
        // Never 0, so at least one fraction bit is set.
        w.fractions = static_cast<uint8_t>(r.range(1, 255));
        apply(w, sustained_envelope(r));
        break;
    case shape::few_waves: {
        g.patch.waves = keyboard_waves(r, r.range(2, 8), plan);
        for (gus_wave& k : g.patch.waves) {
            apply(k, r.chance(0.5) ? sustained_envelope(r) : decaying_envelope(r));
        }
        return g;
    }
    case shape::count:
        break;
    }
    // Reached by the single-wave shapes only; the two keyboard shapes have already returned.
    if (r.chance(0.25)) {
        w.modes = static_cast<uint8_t>(w.modes & ~0x20);  // timidity holds all the same
    }
    maybe_vibrato(w, r);
    g.patch.waves = {w};
    return g;
}

}  // namespace shapes
