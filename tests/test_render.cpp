// The measuring itself: the analysis on signals made here with known
// levels and pitch, and the three players on instruments whose pitch and
// level are known, so that a wrong note mapping, a misplaced key-off or a
// render cut short shows up.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "runs.h"
#include "render.h"

namespace {

const double pi = 3.14159265358979323846;

// A sine whose level in dB and pitch in cents follow the given functions
// of time.
template <typename Level, typename Cents>
render::samples synthesize(double seconds, Level level_db, Cents cents)
{
    // At a level of 0 dB the sine peaks at 0.5, and -20 dB gives 0.05. Cents are hundredths of a
    // MIDI note, so 6900 asks for note 69, 440 Hz.
    render::samples s(static_cast<size_t>(seconds * render::sample_rate));
    double phase = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        double t = static_cast<double>(i) / render::sample_rate;
        // The phase is summed step by step instead of computed from t, so the wave stays
        // continuous while a vibrato changes its frequency.
        phase += 2 * pi * render::midi_note_hz(cents(t) / 100) / render::sample_rate;
        s[i] = static_cast<float>(0.5 * std::pow(10.0, level_db(t) / 20) * std::sin(phase));
    }
    return s;
}

TEST(RenderAnalysis, TimesTheDecayWhileHeldAndTheRelease)
{
    // 20 dB per second while held, 200 dB per second after the key-off.
    render::note_timing timing{1.2, 2.0};
    // Both branches give -24 dB at 1.2 s, so the slope changes at the key-off but the level does
    // not jump.
    render::samples s = synthesize(
        timing.total, [](double t) { return t < 1.2 ? -20 * t : -24 - 200 * (t - 1.2); },
        [](double) { return 6900.0; });
    render::level_curve levels = render::measure_levels(s);
    EXPECT_EQ(levels.peak_frame, 0u);
    render::level_summary summary = render::summarize_levels(levels, timing);
    // At 20 dB per second these times stand for falls of 6, 12 and 20 dB. The fourth threshold,
    // -30 dB, would need 1.5 s, which is past the key-off at 1.2 s.
    const double expected[3] = {0.30, 0.60, 1.00};
    for (int k = 0; k < 3; ++k) {
        // The assertion has to come before the dereference on the next line, because an empty
        // optional holds no time to read.
        ASSERT_TRUE(summary.first_below[k].has_value()) << render::decay_thresholds[k];
        EXPECT_NEAR(*summary.first_below[k], expected[k], 0.011) << render::decay_thresholds[k];
    }
    EXPECT_FALSE(summary.first_below[3].has_value()) << "-30 dB is not reached while held";
    EXPECT_NEAR(summary.level_before_key_off, -23.8, 0.3);
    ASSERT_TRUE(summary.release.has_value());
    // The release counts from the key-off to 40 dB below the peak: the level is at -24 dB there,
    // and the remaining 16 dB take 0.08 s at 200 dB per second.
    EXPECT_NEAR(*summary.release, 0.08, 0.011);
    EXPECT_NEAR(render::mean_level(s, levels, 0.45, 0.55), -9.9, 0.3);
}

// Falling 10 dB per second, the signal is only 20 dB down when it ends at 2.0 s. The 40 dB point
// is never reached, and the summary must leave the release empty rather than report the end of the
// signal.
TEST(RenderAnalysis, ReleaseStillSoundingAtTheEndHasNoTime)
{
    render::note_timing timing{1.2, 2.0};
    render::samples s =
        synthesize(timing.total, [](double t) { return -10 * t; }, [](double) { return 6000.0; });
    EXPECT_FALSE(render::summarize_levels(render::measure_levels(s), timing).release.has_value());
}

TEST(RenderAnalysis, PitchAndVibrato)
{
    // The notes lie off the semitone on purpose: 6907 is 7 cents above note 69, and 4850 is
    // halfway, which std::round takes up to note 49. The tracker thus starts from a nominal pitch
    // up to 50 cents away and has to find the real one. The last case has no vibrato.
    struct vibrato_case {
        double note_cents, half_depth, rate_hz;
    } cases[] = {{6907, 15, 6}, {4850, 12, 4.5}, {7200, 0, 0}};
    for (const vibrato_case& c : cases) {
        render::samples s = synthesize(
            6.0, [](double) { return 0.0; },
            [&](double t) { return c.note_cents + c.half_depth * std::sin(2 * pi * c.rate_hz * t); });
        render::level_curve levels = render::measure_levels(s);
        auto track = render::track_pitch(s, levels, render::midi_note_hz(std::round(c.note_cents / 100)),
                                         0.1, 6.0);
        render::pitch_summary p = render::summarize_pitch(track, 0.1, 6.0);
        std::string what = std::to_string(c.note_cents);
        ASSERT_TRUE(p.pitched) << what;
        EXPECT_NEAR(p.mean_cents, c.note_cents, 0.5) << what;
        // 5th to 95th percentile of a sine swing: 2 sin(0.45 pi) of its half depth.
        EXPECT_NEAR(p.depth_cents, 2 * std::sin(0.45 * pi) * c.half_depth, 1.5) << what;
        // A steady tone has no swing to time, so its rate is not compared.
        if (c.rate_hz > 0) {
            EXPECT_NEAR(p.rate_hz, c.rate_hz, 0.2) << what;
        }
    }
}

TEST(RenderAnalysis, NoiseHasNoPitch)
{
    render::samples s(6 * render::sample_rate);
    // A fixed seed makes the noise the same in every run. The unsigned product wraps at 32 bits,
    // and the division by 2 to the 32nd brings the values into -0.5 to 0.5, the range of the
    // synthesized sines.
    uint32_t state = 12345;
    for (float& v : s) {
        state = state * 1664525u + 1013904223u;
        v = static_cast<float>(static_cast<int32_t>(state) / 4294967296.0);
    }
    render::level_curve levels = render::measure_levels(s);
    auto track = render::track_pitch(s, levels, 440, 0.1, 6.0);
    EXPECT_FALSE(render::summarize_pitch(track, 0.1, 6.0).pitched);
}

// ------------------------------------------------------------- players

// A looped 8-bit sine of 32 samples a period: at relative note 0 and
// finetune 0, XM note 49 (C-4) plays it at 8363 Hz, 261.34 Hz.
bytes sine_xi(bool envelope)
{
    xi_sample sample;
    int8_t previous = 0;
    for (int i = 0; i < 3200; ++i) {
        int8_t v = static_cast<int8_t>(std::lround(100 * std::sin(2 * pi * i / 32)));
        // XI sample data holds differences between neighbours, modulo 256. The sine starts 0, 20,
        // 38, stored as 0, 20, 18; the step from 100 down to 98 is stored as 0xFE.
        sample.data.push_back(static_cast<uint8_t>(v - previous));
        previous = v;
    }
    sample.length = 3200;
    sample.loop_start = 0;
    // The loop spans 100 whole periods of 32 samples, so its end runs into its start without a
    // click or a shift in pitch.
    sample.loop_length = 3200;
    sample.type = 1;
    xi_file xi;
    xi.instrument_name = "sine";
    xi.samples.push_back(sample);
    if (envelope) {
        // The envelope is flat at 64, full volume, so a fall after the key-off comes from the
        // fadeout and not from the envelope's shape.
        xi.volume_points = {{{0, 64}, {10, 64}, {20, 64}, {30, 64}}};
        xi.volume_type = 3;
    }
    return build_xi(xi);
}

// Inverse of the note-to-frequency mapping, in cents: 440 Hz gives 6900, and 8363 / 32 Hz gives
// about 5998.1.
double cents_of_hz(double hz)
{
    return 6900 + 1200 * std::log2(hz / 440);
}

TEST(RenderEngines, PlayTheXmNoteAtItsPitchAndCutAtTheKeyOff)
{
    bytes xi = sine_xi(false);
    for (render::engine e : {render::engine::openmpt, render::engine::xmp}) {
        std::string what = render::engine_name(e);
        EXPECT_TRUE(render::engine_loads_xi(e, xi)) << what;
        // Note 61 is an octave above 49, so the pitch hint doubles and the expected value rises by
        // 1200 cents.
        for (int xm_note : {49, 61}) {
            render::note_timing timing{1.2, 3.0};
            render::samples s = render::render_xi(e, xi, xm_note, timing);
            ASSERT_EQ(s.size(), 3u * render::sample_rate) << what;
            render::level_curve levels = render::measure_levels(s);
            render::level_summary summary = render::summarize_levels(levels, timing);
            EXPECT_GT(summary.level_before_key_off, -1) << what;
            ASSERT_TRUE(summary.release.has_value()) << what;
            EXPECT_LT(*summary.release, 0.03) << what << ": no envelope, so the key-off cuts";
            auto p = render::summarize_pitch(
                render::track_pitch(s, levels, 8363.0 / 32 * (xm_note == 61 ? 2 : 1), 0.1, 1.2), 0.1,
                1.2);
            ASSERT_TRUE(p.pitched) << what;
            // The tolerance of 1 cent is tight enough to tell 261.34 Hz from an equal-tempered
            // middle C, which lies about 1.9 cents higher.
            EXPECT_NEAR(p.mean_cents, cents_of_hz(8363.0 / 32) + 100 * (xm_note - 49), 1) << what;
        }
    }
}

TEST(RenderEngines, FadeOutAfterTheKeyOffWithTheEnvelopeOn)
{
    // A fadeout of 128 takes the volume from full to 0 in 256 ticks, 5.12 s;
    // 40 dB down is 99 % of the way.
    bytes xi = sine_xi(true);
    for (render::engine e : {render::engine::openmpt, render::engine::xmp}) {
        // The 6 s after the key-off leave room for the whole fade of 5.12 s.
        render::note_timing timing{1.2, 7.2};
        render::samples s = render::render_xi(e, xi, 49, timing);
        render::level_summary summary =
            render::summarize_levels(render::measure_levels(s), timing);
        ASSERT_TRUE(summary.release.has_value()) << render::engine_name(e);
        EXPECT_NEAR(*summary.release, 5.07, 0.06) << render::engine_name(e);
    }
}

TEST(RenderEngines, HoldWithoutAKeyOffToTheEnd)
{
    bytes xi = sine_xi(false);
    for (render::engine e : {render::engine::openmpt, render::engine::xmp}) {
        // With the key-off time equal to the total, the note is held for the whole render. One
        // pass of the sample lasts about 0.38 s at this note, so the loop must repeat some 15
        // times.
        render::note_timing timing{6.0, 6.0};
        render::samples s = render::render_xi(e, xi, 49, timing);
        render::level_curve levels = render::measure_levels(s);
        EXPECT_NEAR(render::mean_level(s, levels, 4.5, 5.5), 0, 0.5) << render::engine_name(e);
        // The very last level is checked too, so a render that falls silent shortly before its end
        // fails.
        EXPECT_GT(levels.db.back(), -1) << render::engine_name(e);
    }
}


// A looped 16-bit sine of 100 samples a period at 44.1 kHz (441 Hz), with
// its root at 441 Hz and an organ's envelope: full level at once, held,
// and a release to 0.
std::string sine_patch(const std::string& dir)
{
    gus_wave wave;
    for (int i = 0; i < 10000; ++i) {
        int16_t v = static_cast<int16_t>(std::lround(12000 * std::sin(2 * pi * i / 100)));
        // 16-bit samples are stored low byte first.
        wave.data.push_back(static_cast<uint8_t>(v & 0xFF));
        wave.data.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
    }
    wave.loop_start = 0;
    // Loop points count bytes: 10000 samples of two bytes, which is 100 whole periods.
    wave.loop_end = 20000;
    // Frequencies are in thousandths of a hertz, so the range of 8 Hz to 12 kHz covers both notes
    // played below.
    wave.root_frequency = 441000;
    wave.low_frequency = 8000;
    wave.high_frequency = 12000000;
    wave.modes = 0x65;  // 16-bit, looping, sustain, envelope
    wave.envelope_rates = {63, 63, 63, 139, 63, 63};
    // The first three stages share one offset, so the level stays put while the note is held; the
    // fourth takes it to 0.
    wave.envelope_offsets = {246, 246, 246, 0, 0, 0};
    gus_patch patch;
    patch.waves.push_back(wave);
    std::string path = dir + "/sine.pat";
    write_file(path, build_patch(patch));
    return path;
}

TEST(RenderTimidity, PlaysTheMidiNoteAgainstTheRootAndReleasesAtTheNoteOff)
{
    REQUIRE_TIMIDITY();
    std::string patch = sine_patch(make_temp_dir());
    for (int midi_note : {69, 81}) {
        render::note_timing timing{1.2, 3.0};
        render::samples s = render::render_patch_timidity(patch, midi_note, timing);
        ASSERT_EQ(s.size(), 3u * render::sample_rate);
        render::level_curve levels = render::measure_levels(s);
        render::level_summary summary = render::summarize_levels(levels, timing);
        EXPECT_GT(summary.level_before_key_off, -1) << midi_note;
        ASSERT_TRUE(summary.release.has_value()) << midi_note;
        // The lower bound tells a release through the envelope from an abrupt cut, the upper one
        // from a note that rings on.
        EXPECT_GT(*summary.release, 0.05) << midi_note;
        EXPECT_LT(*summary.release, 1.0) << midi_note;
        auto p = render::summarize_pitch(
            render::track_pitch(s, levels, render::midi_note_hz(midi_note), 0.1, 1.2), 0.1, 1.2);
        ASSERT_TRUE(p.pitched) << midi_note;
        // Note 69 has to come out at 440 Hz although the sample was made at 441 Hz. Played back
        // unchanged it would be about 3.9 cents sharp and fail, which shows that the root
        // frequency is used.
        EXPECT_NEAR(p.mean_cents, 100.0 * midi_note, 1) << midi_note;
    }
}

// The sample lasts about 0.23 s, so a level that still matches the peak around 5 s shows that the
// loop and the sustain hold.
TEST(RenderTimidity, HoldsANoteToTheEnd)
{
    REQUIRE_TIMIDITY();
    std::string patch = sine_patch(make_temp_dir());
    render::note_timing timing{6.0, 6.0};
    render::samples s = render::render_patch_timidity(patch, 69, timing);
    render::level_curve levels = render::measure_levels(s);
    EXPECT_NEAR(render::mean_level(s, levels, 4.5, 5.5), 0, 0.5);
}

}  // namespace
