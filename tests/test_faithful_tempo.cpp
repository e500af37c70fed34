// The faithful XI at other tempos: XM envelopes, the fadeout and the
// autovibrato count ticks of 2.5 / BPM seconds, so every tick-counted value
// is made for the tempo the builders are given, and 125 BPM is today's.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "faithful_helpers.h"
#include "fixtures.h"
#include "faithful/faithful.h"

#if defined(TEMBRIX_HAVE_TRACKERS)
#include "playback.h"
#endif

namespace {

// A looped 16-bit sine of 200 periods near 261.6 Hz at 44.1 kHz.
gus_wave sine_wave()
{
    return looped_sine(33712, 200, 12000, true);
}

// The reader's record of a wave, as far as the envelope and vibrato take it.
patch_wave as_read(const gus_wave& g)
{
    patch_wave w = {};
    w.wave_size = static_cast<uint32_t>(g.data.size());
    w.loop_start = g.loop_start;
    w.loop_end = g.loop_end;
    w.sample_rate = g.sample_rate;
    w.root_frequency = g.root_frequency;
    w.modes = g.modes;
    for (int k = 0; k < 6; ++k) {
        w.envelope_rates[k] = g.envelope_rates[k];
        w.envelope_offsets[k] = g.envelope_offsets[k];
    }
    w.vibrato_sweep = g.vibrato_sweep;
    w.vibrato_rate = g.vibrato_rate;
    w.vibrato_depth = g.vibrato_depth;
    return w;
}

struct envelope_kind {
    const char* what;
    std::array<uint8_t, 6> rates;
    std::array<uint8_t, 6> offsets;
    uint8_t modes;
};

// A decay while held (3.8 dB a second) with a release slower than it, a
// hold at once with a fast release, a slow attack, a decay of 13 s that
// the x limit cuts short, and a looped wave without envelope.
const envelope_kind kinds[] = {
    {"decay while held", {63, 63, 0xC5, 0xC2, 63, 63}, {246, 246, 8, 8, 8, 8}, 0x65},
    {"held, fast release", {63, 63, 63, 0x8D, 63, 63}, {246, 246, 246, 0, 0, 0}, 0x65},
    {"slow attack", {0xC0 | 40, 63, 63, 0x88, 63, 63}, {246, 246, 246, 0, 0, 0}, 0x65},
    {"long decay", {63, 63, 0xC3, 0x88, 63, 63}, {250, 250, 10, 0, 0, 0}, 0x65},
    {"no envelope", {63, 63, 63, 63, 63, 63}, {246, 246, 246, 0, 0, 0}, 0x65},
};

// The envelope's y at `seconds`, straight between the points, as the
// engines play it.
double y_at_seconds(const xi_volume_envelope& e, double seconds, double ticks_per_second)
{
    double x = seconds * ticks_per_second;
    for (uint32_t k = 1; k < e.point_count; ++k) {
        if (x <= e.x[k]) {
            double span = e.x[k] - e.x[k - 1];
            double f = span > 0 ? (x - e.x[k - 1]) / span : 1.0;
            return e.y[k - 1] + f * (e.y[k] - e.y[k - 1]);
        }
    }
    return e.y[e.point_count - 1];
}

double db(double y)
{
    return y > 0 ? 20 * std::log10(y / 64) : -100;
}

TEST(FaithfulTempo, AtEveryTempoTheEnvelopeKeepsItsTimeInSeconds)
{
    for (const envelope_kind& kind : kinds) {
        gus_wave g = sine_wave();
        g.envelope_rates = kind.rates;
        g.envelope_offsets = kind.offsets;
        g.modes = kind.modes;
        patch_wave w = as_read(g);
        const xi_volume_envelope at_125 = build_faithful_envelope(w, 125);
        for (uint32_t tempo : {32u, 90u, 160u, 255u}) {
            const std::string what = std::string(kind.what) + " at " + std::to_string(tempo);
            const double tps = faithful_ticks_per_second(tempo);
            const xi_volume_envelope e = build_faithful_envelope(w, tempo);
            ASSERT_GE(e.point_count, 2) << what;
            EXPECT_EQ(e.type, at_125.type) << what;
            for (uint32_t k = 1; k < e.point_count; ++k) {
                EXPECT_LT(e.x[k - 1], e.x[k]) << what;
            }
            EXPECT_LE(e.x[e.point_count - 1], 324) << what;
            // The release points or the fadeout end the note.
            EXPECT_TRUE(e.y[e.point_count - 1] == 0 || e.fadeout != 0) << what;
            // The hold comes at the same time, up to a tick of either
            // tempo, unless the x limit (324 ticks, less at most 1 s for
            // the release) cuts one of them short.
            double hold = at_125.x[at_125.sustain_point] / 50.0;
            double hold_here = e.x[e.sustain_point] / tps;
            double tick = 1 / tps + 1 / 50.0;
            double limit_here = (324 - std::lround(tps)) / tps;
            if (hold < (324 - 50) / 50.0 && hold < limit_here) {
                EXPECT_NEAR(hold_here, hold, tick) << what;
            } else {
                EXPECT_GE(hold_here, std::min(hold, limit_here) - tick) << what;
            }
            // Up to the hold the level is that of the same time, give or
            // take a tick of this tempo and 1 dB (both are a few points on
            // the same curve).
            for (double t = 0.05; t < std::min(hold, hold_here) - 0.05; t += 0.05) {
                double a = db(y_at_seconds(at_125, t, 50.0));
                double early = db(y_at_seconds(at_125, std::max(0.0, t - 1 / tps), 50.0));
                double late = db(y_at_seconds(at_125, t + 1 / tps, 50.0));
                double b = db(y_at_seconds(e, t, tps));
                if (a > -30) {
                    EXPECT_GE(b, std::min({a, early, late}) - 1.0) << what << " at " << t << " s";
                    EXPECT_LE(b, std::max({a, early, late}) + 1.0) << what << " at " << t << " s";
                }
            }
            // A fadeout runs out in the same time, to 10 % and 2 ticks.
            EXPECT_EQ(e.fadeout == 0, at_125.fadeout == 0) << what;
            if (at_125.fadeout != 0) {
                double seconds_125 = 32768.0 / at_125.fadeout / 50.0;
                double seconds = 32768.0 / e.fadeout / tps;
                EXPECT_NEAR(seconds, seconds_125, 0.1 * seconds_125 + 2 / tps + 2 / 50.0) << what;
            }
        }
    }
}

TEST(FaithfulTempo, TheVibratoKeepsItsRateAndSweepInSeconds)
{
    struct vibrato {
        uint8_t sweep, rate, depth;
    };
    const vibrato cases[] = {{30, 255, 10}, {120, 40, 3}, {0, 120, 14}};
    for (const vibrato& v : cases) {
        gus_wave g = sine_wave();
        g.vibrato_sweep = v.sweep;
        g.vibrato_rate = v.rate;
        g.vibrato_depth = v.depth;
        patch_wave w = as_read(g);
        const xi_vibrato at_125 = build_faithful_vibrato(w, 125);
        for (uint32_t tempo : {32u, 90u, 160u, 255u}) {
            const double tps = faithful_ticks_per_second(tempo);
            const xi_vibrato e = build_faithful_vibrato(w, tempo);
            // rate / 256 cycles a tick: v.rate / 38 Hz; sweep ticks: v.sweep / 38 s.
            double rate = std::min(63.0, std::max(1.0, v.rate / 38.0 * 256 / tps));
            EXPECT_NEAR(e.rate, rate, 0.5) << tempo;
            EXPECT_NEAR(e.sweep, std::min(255.0, v.sweep / 38.0 * tps), 0.5) << tempo;
            EXPECT_EQ(e.depth, at_125.depth) << tempo;
        }
    }
}

#if defined(TEMBRIX_HAVE_TRACKERS)

std::string misses(const std::vector<render::note_check>& checks)
{
    std::string out;
    for (const render::note_check& n : checks) {
        for (int k = 0; k < 2; ++k) {
            std::string m = render::misses_of(n, k);
            if (!m.empty() || n.compared[k].empty()) {
                out += " @" + std::to_string(n.midi_note) + " " +
                       render::engine_name(render::both_engines[k]) + ": " +
                       (m.empty() ? "not played" : m);
            }
        }
    }
    return out;
}

// A decay of 3.7 s while held with a fast release and a vibrato with a
// sweep, and a slow attack to a hold with a fast release, in songs at 90
// and 160 BPM: the XI made for the song's tempo passes every playback
// check; the one made for 125 BPM, played at 90 BPM, decays, releases or
// swings too slowly (at 160 BPM its 28 % haste stays inside some limits).
TEST(FaithfulPlayback, AnXiMadeForTheSongsTempoPlaysLikeTimidity)
{
    REQUIRE_TIMIDITY();
    struct patch_kind {
        const char* what;
        std::array<uint8_t, 6> rates;
        std::array<uint8_t, 6> offsets;
        uint8_t sweep, rate, depth;
    };
    const patch_kind patches[] = {
        {"decay while held, vibrato", {63, 63, 0xCC, 0x90, 63, 63}, {246, 246, 8, 8, 8, 8}, 60,
         120, 12},
        {"slow attack", {0xC0 | 40, 63, 63, 0x88, 63, 63}, {246, 246, 246, 0, 0, 0}, 0, 0, 0},
    };
    for (const patch_kind& p : patches) {
        gus_patch patch;
        patch.waves = {sine_wave()};
        gus_wave& w = patch.waves[0];
        w.envelope_rates = p.rates;
        w.envelope_offsets = p.offsets;
        w.vibrato_sweep = p.sweep;
        w.vibrato_rate = p.rate;
        w.vibrato_depth = p.depth;
        std::string dir = make_temp_dir();
        write_file(dir + "/p.pat", build_patch(patch));
        run_result run = run_tembrix(dir, {"--faithful", "p.pat"});
        ASSERT_EQ(run.exit_status, 0) << run.console;
        bytes xi_125 = read_file(dir + "/p.xi");
        for (int tempo : {90, 160}) {
            std::string what = std::string(p.what) + " at " + std::to_string(tempo) + " BPM";
            run_result at_tempo =
                run_tembrix(dir, {"--faithful", "--tempo", std::to_string(tempo), "p.pat"});
            ASSERT_EQ(at_tempo.exit_status, 0) << at_tempo.console;
            bytes xi = read_file(dir + "/p.xi");
            EXPECT_EQ(misses(render::check_patch(dir + "/p.pat", xi, {60}, tempo)), "") << what;
            if (tempo == 90) {
                EXPECT_NE(misses(render::check_patch(dir + "/p.pat", xi_125, {60}, tempo)), "")
                    << what << ", made for 125 BPM";
            }
        }
    }
}

#endif  // TEMBRIX_HAVE_TRACKERS

}  // namespace
