// tembrix --faithful: the command lines that take it, the XI bytes it
// writes for small patches built here, and, played through libopenmpt and
// libxmp against the patch in timidity, how close the result sounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "faithful_helpers.h"
#include "runs.h"

#if defined(TEMBRIX_HAVE_TRACKERS)
#include "render.h"
#endif

namespace {

// A looped 8-bit wave of 1000 bytes at 8000 Hz, loop 0 to 800.
gus_wave looped_wave()
{
    gus_wave w;
    w.data = bytes(1000, 0);
    for (size_t i = 0; i < w.data.size(); ++i) {
        w.data[i] = static_cast<uint8_t>(i * 7);
    }
    w.loop_start = 0;
    w.loop_end = 800;
    w.sample_rate = 8000;
    w.modes = 0x64;  // envelope, sustain, looping
    return w;
}

struct converted {
    run_result run;
    bytes xi;
};

converted convert_faithfully(const gus_patch& patch)
{
    std::string dir = make_temp_dir();
    write_file(dir + "/p.pat", build_patch(patch));
    converted c;
    c.run = run_tembrix(dir, {"--faithful", "p.pat"});
    if (file_exists(dir + "/p.xi")) {
        c.xi = read_file(dir + "/p.xi");
    }
    return c;
}

struct point {
    uint32_t x, y;
    bool operator==(const point& o) const { return x == o.x && y == o.y; }
};

std::vector<point> volume_points(const bytes& xi)
{
    std::vector<point> points;
    for (uint32_t k = 0; k < xi[volume_count_at]; ++k) {
        points.push_back({u16_at(xi, volume_points_at + 4 * k),
                          u16_at(xi, volume_points_at + 4 * k + 2)});
    }
    return points;
}

std::string describe(const std::vector<point>& points)
{
    std::string text;
    for (const point& p : points) {
        text += "(" + std::to_string(p.x) + "," + std::to_string(p.y) + ")";
    }
    return text;
}

// ------------------------------------------------------------ command lines

TEST(FaithfulCommandLine, OtherFormsStillGetTheUsageText)
{
    std::string dir = make_temp_dir();
    gus_patch patch;
    patch.waves = {looped_wave()};
    write_file(dir + "/p.pat", build_patch(patch));
    run_result usage = run_tembrix(dir, {});
    ASSERT_EQ(usage.exit_status, 1);
    const std::vector<std::vector<std::string>> forms = {
        {"--faithful"},
        {"--Faithful", "p.pat"},
        {"-faithful", "p.pat"},
    };
    for (const auto& args : forms) {
        run_result r = run_tembrix(dir, args);
        EXPECT_EQ(r.exit_status, 1) << args[0];
        EXPECT_EQ(r.console, usage.console) << args[0];
    }
    EXPECT_FALSE(file_exists(dir + "/p.xi"));
}

TEST(FaithfulCommandLine, AnFffListingIsTheSame)
{
    std::string dir = make_temp_dir();
    write_file(dir + "/set.fff", realistic_fff());
    run_result plain = run_tembrix(dir, {"set.fff"});
    run_result faithful = run_tembrix(dir, {"--faithful", "set.fff"});
    EXPECT_EQ(faithful.exit_status, plain.exit_status);
    EXPECT_EQ(faithful.console, plain.console);
}

TEST(FaithfulCommandLine, APatchListsAsByDefaultAndGetsTheSameName)
{
    gus_patch patch;
    patch.waves = {looped_wave(), looped_wave()};
    patch.waves[1].low_frequency = 300000;
    std::string dir = make_temp_dir();
    write_file(dir + "/p.pat", build_patch(patch));
    run_result plain = run_tembrix(dir, {"p.pat"});
    bytes plain_xi = read_file(dir + "/p.xi");
    run_result faithful = run_tembrix(dir, {"--faithful", "p.pat"});
    bytes faithful_xi = read_file(dir + "/p.xi");
    EXPECT_EQ(faithful.exit_status, 0);
    EXPECT_EQ(faithful.console, plain.console);
    // Same file header and size; the instrument block differs.
    ASSERT_EQ(faithful_xi.size(), plain_xi.size());
    EXPECT_TRUE(slice(plain_xi, 0, key_map_at) == slice(faithful_xi, 0, key_map_at));
    EXPECT_NE(faithful_xi, plain_xi);
}

// ------------------------------------------------------------ envelope bytes

struct envelope_case {
    const char* what;
    std::array<uint8_t, 6> rates;
    std::array<uint8_t, 6> offsets;
    uint8_t modes;
    std::vector<point> points;
    uint32_t sustain;
    uint32_t type;
    uint32_t fadeout;
};

TEST(FaithfulEnvelope, PointsSustainAndFadeoutForGivenRatesAndOffsets)
{
    const std::array<uint8_t, 6> fastest = {63, 63, 63, 63, 63, 63};
    const std::array<uint8_t, 6> released = {63, 63, 63, 0x88, 63, 63};
    const std::array<uint8_t, 6> held_255 = {255, 255, 255, 0, 0, 0};
    const std::vector<envelope_case> cases = {
        // timidity plays these at full level; without a loop the key
        // release leaves the wave to play to its end, cut after 4 s...
        {"no loop", released, held_255, 0x60, {{0, 64}, {200, 64}, {201, 0}}, 0, 3, 0},
        // ...with one it finishes half its loop and its tail: (400 + 200)
        // bytes at 8000 Hz are 0.075 s, 4 ticks.
        {"all rates 0x3F", fastest, held_255, 0x64, {{0, 64}, {4, 64}, {5, 0}}, 0, 3, 0},
        {"last offset 100", released, {255, 255, 255, 0, 0, 100}, 0x64,
         {{0, 64}, {4, 64}, {5, 0}}, 0, 3, 0},
        {"no envelope bit", released, held_255, 0x24, {{0, 64}, {4, 64}, {5, 0}}, 0, 3, 0},
        // Held at once at offset 255 (y 63, -0.1 dB), then released toward
        // 0 at rate 0x88: 344.5 units a second, 48.6 dB a second, 36 dB
        // down in 0.74 s. Tick j after the hold takes the level at
        // (j - 0.5) / 50 s: tick 6 -5.4 dB (y 34), tick 20 -19 dB (7),
        // tick 37 -35.5 dB (1), tick 38 past the end (0). Held at once, the
        // envelope alone ends the note: no fadeout.
        {"held, then released", released, held_255, 0x64,
         {{0, 63}, {6, 34}, {10, 22}, {14, 14}, {20, 7}, {28, 3}, {37, 1}, {38, 0}},
         0, 3, 0},
        // Up to offset 246 in 1.4 ms and down to 0 within 2 ms: a blip
        // whose loudest 10 ms (-12 dB, y 16) the first tick plays, silent
        // from the hold on, the next tick.
        {"silent at once", {63, 63, 62, 63, 63, 0x88}, {246, 246, 0, 0, 0, 0}, 0x64,
         {{0, 16}, {1, 0}, {2, 0}}, 1, 3, 0},
        // The sustain bit plays no part: a looped wave holds anyway.
        {"held, no sustain bit", released, held_255, 0x44,
         {{0, 63}, {6, 34}, {10, 22}, {14, 14}, {20, 7}, {28, 3}, {37, 1}, {38, 0}},
         0, 3, 0},
    };
    for (const envelope_case& c : cases) {
        gus_patch patch;
        patch.waves = {looped_wave()};
        patch.waves[0].envelope_rates = c.rates;
        patch.waves[0].envelope_offsets = c.offsets;
        patch.waves[0].modes = c.modes;
        converted r = convert_faithfully(patch);
        ASSERT_EQ(r.run.exit_status, 0) << c.what;
        EXPECT_EQ(describe(volume_points(r.xi)), describe(c.points)) << c.what;
        EXPECT_EQ(r.xi[volume_sustain_at], c.sustain) << c.what;
        EXPECT_EQ(r.xi[volume_type_at], c.type) << c.what;
        EXPECT_EQ(u16_at(r.xi, fadeout_at), c.fadeout) << c.what;
    }
}

// A decay while held: stage 3 runs from 246 to 8 at rate 0xC5 (26.9 units
// a second, 3.8 dB a second for 8.8 s). The hold comes where it still
// leaves room below x = 324 for the release, which falls silent in 0.69 s
// from there (36 ticks, of the 1 s kept at most); the points in between
// follow the dB-linear fall, and x rises strictly throughout.
TEST(FaithfulEnvelope, ALongDecayIsFollowedToTheHoldWithinTheXLimit)
{
    gus_patch patch;
    patch.waves = {looped_wave()};
    patch.waves[0].envelope_rates = {63, 63, 0xC5, 0x88, 63, 63};
    patch.waves[0].envelope_offsets = {246, 246, 8, 8, 8, 8};
    converted r = convert_faithfully(patch);
    ASSERT_EQ(r.run.exit_status, 0);
    std::vector<point> points = volume_points(r.xi);
    ASSERT_GE(points.size(), 6u);
    ASSERT_LE(points.size(), 12u);
    uint32_t sustain = r.xi[volume_sustain_at];
    ASSERT_LT(sustain + 1, points.size());
    EXPECT_EQ(points[sustain].x, 288u);
    for (size_t k = 1; k < points.size(); ++k) {
        EXPECT_LT(points[k - 1].x, points[k].x) << describe(points);
    }
    EXPECT_LE(points.back().x, 324u);
    EXPECT_EQ(points.back().y, 0u);
    // A key released halfway down (offset 127, -18.2 dB) falls 40 dB below
    // the peak (-1.3 dB) after 164 units of the release at 344.5 a second,
    // 0.48 s; the fadeout runs out a tenth later: 32768 / (0.48 * 55 + 2).
    EXPECT_NEAR(u16_at(r.xi, fadeout_at), 1160, 40);
    // Every point before the hold lies on the fall: 0.1412 dB per unit
    // at 26.9 units a second, from offset 246 at full y of 64 * 2^(-0.211).
    for (size_t k = 0; k <= sustain; ++k) {
        double t = (points[k].x + 0.5) / 50.0;
        double expected_db = 20 * std::log10(64 * std::pow(2.0, 6 * (4 * 246 / 1023.0 - 1))) -
                             0.1412 * 26.9165 * t;
        EXPECT_NEAR(20 * std::log10(points[k].y), expected_db, 0.8) << describe(points);
    }
}

// ------------------------------------------------------------ vibrato bytes

TEST(FaithfulVibrato, GusBytesScaleIntoXmUnits)
{
    struct vibrato_case {
        uint8_t sweep, rate, depth;     // GUS
        uint8_t xm_sweep, xm_depth, xm_rate;
    };
    const vibrato_case cases[] = {
        {0, 200, 10, 0, 10, 27},     // 5.26 Hz, 30 cents
        {30, 255, 10, 39, 10, 34},   // 6.7 Hz; full depth after 0.79 s
        {0, 200, 40, 0, 15, 27},     // deeper than XM goes
        {250, 255, 1, 255, 1, 34},   // sweep past 255 ticks
        {20, 0, 10, 0, 0, 0},        // no rate: no vibrato
        {20, 200, 0, 0, 0, 0},       // no depth: no vibrato
        {0, 4, 10, 0, 10, 1},        // slower than XM goes: the slowest
    };
    for (const vibrato_case& c : cases) {
        gus_patch patch;
        patch.waves = {looped_wave()};
        patch.waves[0].vibrato_sweep = c.sweep;
        patch.waves[0].vibrato_rate = c.rate;
        patch.waves[0].vibrato_depth = c.depth;
        converted r = convert_faithfully(patch);
        ASSERT_EQ(r.run.exit_status, 0);
        std::string what = std::to_string(c.sweep) + "/" + std::to_string(c.rate) + "/" +
                           std::to_string(c.depth);
        EXPECT_EQ(r.xi[vibrato_at], 0) << what;
        EXPECT_EQ(r.xi[vibrato_at + 1], c.xm_sweep) << what;
        EXPECT_EQ(r.xi[vibrato_at + 2], c.xm_depth) << what;
        EXPECT_EQ(r.xi[vibrato_at + 3], c.xm_rate) << what;
    }
}

// ------------------------------------------------------------ tuning bytes

// The root that puts the wave s semitones above 8363 Hz at 8363 Hz.
uint32_t root_for(double semitones)
{
    return static_cast<uint32_t>(std::lround(261625.565 * std::pow(2.0, -semitones / 12)));
}

TEST(FaithfulTuning, FinetuneServesBothReadings)
{
    struct tuning_case {
        double semitones;
        int8_t relative_note, finetune;
        const char* why;
    };
    const tuning_case cases[] = {
        {0.0, 0, 0, "on the note"},
        {1.0 / 16 + 1.0 / 64, 0, 10, "FT2 reads 1/16 exactly below, libxmp gets it all"},
        {3.0 / 32 + 0.004, 0, 16, "FT2 nearer 2/16: both read 16"},
        {-0.25, -1, 96, "below the note: relative note -1"},
        {-9.0, -9, 0, "A-4"},
        {28.7766, 28, 99, "44.1 kHz at C-4: FT2 12/16, libxmp 99/128"},
        {-0.01, 0, 0, "a hair flat: finetune -1 would read as -1/16 in FT2"},
    };
    for (const tuning_case& c : cases) {
        gus_patch patch;
        patch.waves = {looped_wave()};
        patch.waves[0].sample_rate = 8363;
        patch.waves[0].root_frequency = root_for(c.semitones);
        converted r = convert_faithfully(patch);
        ASSERT_EQ(r.run.exit_status, 0);
        EXPECT_EQ(static_cast<int8_t>(r.xi[first_sample_at + 16]), c.relative_note) << c.why;
        EXPECT_EQ(static_cast<int8_t>(r.xi[first_sample_at + 13]), c.finetune) << c.why;
    }
}

// A loop of 128 points whose end lies 8/16 of a point late plays lower by
// 128 / 128.5, 6.8 cents: the sample is tuned down that much, from on the
// note to -1/16 semitone, which both readings take exactly.
TEST(FaithfulTuning, LoopFractionsLowerTheLoopsPitch)
{
    struct fraction_case {
        uint8_t fractions;
        uint8_t modes;
        int8_t relative_note, finetune;
    };
    const fraction_case cases[] = {
        {0x00, 0x64, 0, 0},
        {0x80, 0x64, -1, 120},
        {0x88, 0x64, 0, 0},   // start and end equally late: the length stays
        {0x80, 0x60, 0, 0},   // no loop, no loop length
        {0x08, 0x64, 0, 9},   // a start 8/16 late shortens it: +6.8 cents, 9/128
    };
    for (const fraction_case& c : cases) {
        gus_patch patch;
        patch.waves = {looped_wave()};
        patch.waves[0].sample_rate = 8363;
        patch.waves[0].root_frequency = root_for(0.0);
        patch.waves[0].loop_start = 200;
        patch.waves[0].loop_end = 328;
        patch.waves[0].fractions = c.fractions;
        patch.waves[0].modes = c.modes;
        converted r = convert_faithfully(patch);
        ASSERT_EQ(r.run.exit_status, 0);
        EXPECT_EQ(static_cast<int8_t>(r.xi[first_sample_at + 16]), c.relative_note)
            << static_cast<int>(c.fractions);
        EXPECT_EQ(static_cast<int8_t>(r.xi[first_sample_at + 13]), c.finetune)
            << static_cast<int>(c.fractions);
    }
}

// ------------------------------------------------------------ more than 16 waves

// Waves k = 0 to n - 1, each a semitone-wide range around root note 40 + k
// (MIDI), ascending; the first reaches down to 0 Hz, the last up to 20 kHz.
gus_patch many_waves(uint32_t n)
{
    gus_patch patch;
    for (uint32_t k = 0; k < n; ++k) {
        gus_wave w = looped_wave();
        w.name = "w" + std::to_string(k);
        double root_note = 40 + k;
        w.root_frequency = static_cast<uint32_t>(440000 * std::pow(2.0, (root_note - 69) / 12));
        w.low_frequency = static_cast<uint32_t>(440000 * std::pow(2.0, (root_note - 69.5) / 12));
        w.high_frequency = static_cast<uint32_t>(440000 * std::pow(2.0, (root_note - 68.5) / 12));
        if (k == 0) {
            w.low_frequency = 0;
        }
        if (k + 1 == n) {
            w.high_frequency = 20000000;
        }
        patch.waves.push_back(w);
    }
    return patch;
}

// A 17th wave inside the range of w3, behind it in the file: timidity never
// plays it, so it leaves and nothing else changes.
TEST(FaithfulWaves, AWaveTimidityNeverPlaysGoesFirst)
{
    gus_patch patch = many_waves(16);
    gus_wave hidden = patch.waves[3];
    hidden.name = "dup";
    patch.waves.push_back(hidden);
    converted r = convert_faithfully(patch);
    ASSERT_EQ(r.run.exit_status, 0) << r.run.console;
    const std::string tail = "\nKept 16 of 17 waves: 0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15\n";
    EXPECT_EQ(r.run.console.substr(r.run.console.size() - tail.size()), tail);
    EXPECT_EQ(u16_at(r.xi, sample_count_at), 16u);
    EXPECT_EQ(sample_names(r.xi), "w0 w1 w2 w3 w4 w5 w6 w7 w8 w9 w10 w11 w12 w13 w14 w15 ");
    converted sixteen = convert_faithfully(many_waves(16));
    EXPECT_EQ(hex_dump(slice(r.xi, key_map_at)), hex_dump(slice(sixteen.xi, key_map_at)));
}

// timidity picks a note's wave by the note's frequency rounded to a whole
// milli-Hertz: C-4 is 261,626 and D-4 293,665, where the key map's table
// holds 261,625 and 293,664. Waves that meet there play C-4 and D-4 from
// the upper wave, and the upper wave at C-4 lends the instrument its
// vibrato.
TEST(FaithfulWaves, NotesPickTheirWaveAtTimiditysFrequencies)
{
    gus_patch patch;
    const uint32_t bounds[][2] = {{0, 261625}, {261626, 293664}, {293665, 20000000}};
    for (uint32_t k = 0; k < 3; ++k) {
        gus_wave w = looped_wave();
        w.name = "w" + std::to_string(k);
        w.low_frequency = bounds[k][0];
        w.high_frequency = bounds[k][1];
        w.root_frequency = k == 0 ? 246942 : (k == 1 ? 261626 : 293665);
        patch.waves.push_back(w);
    }
    patch.waves[1].vibrato_rate = 200;
    patch.waves[1].vibrato_depth = 10;
    converted r = convert_faithfully(patch);
    ASSERT_EQ(r.run.exit_status, 0) << r.run.console;
    EXPECT_EQ(r.xi[key_map_at + 47], 0);  // B-3
    EXPECT_EQ(r.xi[key_map_at + 48], 1);  // C-4
    EXPECT_EQ(r.xi[key_map_at + 49], 1);
    EXPECT_EQ(r.xi[key_map_at + 50], 2);  // D-4
    EXPECT_EQ(r.xi[vibrato_at + 3], 27) << "the vibrato of the wave that plays C-4";
}

// Seventeen waves side by side, each playing one note but the outer two:
// every middle wave costs a semitone to hand its note over, so the last
// of them in the file, w15, leaves; its note (key 43, MIDI 55) goes to w14,
// the first of the two roots a semitone away.
TEST(FaithfulWaves, SeventeenWavesKeepTheSixteenThatCoverTheKeyboardBest)
{
    converted r = convert_faithfully(many_waves(17));
    ASSERT_EQ(r.run.exit_status, 0) << r.run.console;
    EXPECT_EQ(sample_names(r.xi), "w0 w1 w2 w3 w4 w5 w6 w7 w8 w9 w10 w11 w12 w13 w14 w16 ");
    for (uint32_t key = 0; key < 96; ++key) {
        uint32_t expected = 0;  // keys to 28 (MIDI 40) are w0's
        if (key >= 29 && key <= 42) {
            expected = key - 28;
        } else if (key == 43) {
            expected = 14;
        } else if (key > 43) {
            expected = 15;  // w16
        }
        EXPECT_EQ(r.xi[key_map_at + key], expected) << "key " << key;
    }
}

TEST(FaithfulWaves, APatchSetGoesOnPastAPatchOfSeventeenWaves)
{
    std::string dir = make_temp_dir();
    write_file(dir + "/many.pat", build_patch(many_waves(17)));
    gus_patch one;
    one.waves = {looped_wave()};
    write_file(dir + "/one.pat", build_patch(one));
    write_text_file(dir + "/ultrasnd.ini",
                    "[Melodic Bank 0]\n0=many\n1=one\n[Drum Bank 0]\n35=one\n");
    run_result plain = run_tembrix(dir, {"ultrasnd.ini"});
    EXPECT_EQ(plain.exit_status, 1) << "the default still stops at 17 waves";
    for (const std::string& name : list_files(dir)) {
        if (name.rfind("gmp_", 0) == 0) {
            std::remove((dir + "/" + name).c_str());
        }
    }
    run_result faithful = run_tembrix(dir, {"--faithful", "ultrasnd.ini"});
    EXPECT_EQ(faithful.exit_status, 0) << faithful.console;
    // The kept waves, as the single patch lists them, on a line of their
    // own below the patch's.
    const std::string kept = "\nKept 16 of 17 waves: 0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 16";
    run_result single = run_tembrix(dir, {"--faithful", "many.pat"});
    EXPECT_EQ(single.console.substr(single.console.size() - kept.size() - 1), kept + "\n");
    EXPECT_EQ(faithful.console, "\nConverting patch many.pat--> gmp_01.xi" + kept +
                                    "\nConverting patch one.pat--> gmp_02.xi"
                                    "\nConverting patch one.pat--> gmp_a4.xi\n");
    EXPECT_TRUE(file_exists(dir + "/gmp_01.xi"));
    EXPECT_TRUE(file_exists(dir + "/gmp_02.xi"));
    EXPECT_TRUE(file_exists(dir + "/gmp_a4.xi"));
    EXPECT_EQ(u16_at(read_file(dir + "/gmp_01.xi"), sample_count_at), 16u);
}


// ------------------------------------------------------------ playing

#if defined(TEMBRIX_HAVE_TRACKERS)

// A looped 16-bit sine of 200 periods at the given root, at 44.1 kHz.
gus_wave sine_wave(double root_hz)
{
    return looped_sine(sine_points(root_hz, 200), 200, 12000, true);
}

struct played {
    render::level_summary summary;
    double held_level = 0;  // 4.5 to 5.5 s of a note held 6 s
    render::pitch_summary pitch;
};

const render::note_timing released_note{1.2, 4.0};
const render::note_timing long_note{6.0, 6.0};

played summarize(const render::samples& released, const render::samples& held, double hz)
{
    played p;
    render::level_curve levels = render::measure_levels(released);
    p.summary = render::summarize_levels(levels, released_note);
    render::level_curve long_levels = render::measure_levels(held);
    p.held_level = render::mean_level(held, long_levels, 4.5, 5.5);
    p.pitch = render::summarize_pitch(render::track_pitch(held, long_levels, hz, 0.2, 5.8), 0.2,
                                      5.8);
    return p;
}

played play_timidity(const std::string& patch_path, int midi_note)
{
    return summarize(render::render_patch_timidity(patch_path, midi_note, released_note),
                     render::render_patch_timidity(patch_path, midi_note, long_note),
                     render::midi_note_hz(midi_note));
}

played play_xi(render::engine e, const bytes& xi, int midi_note)
{
    return summarize(render::render_xi(e, xi, midi_note - 11, released_note),
                     render::render_xi(e, xi, midi_note - 11, long_note),
                     render::midi_note_hz(midi_note));
}

// The limits a faithful note keeps against timidity's.
void expect_plays_alike(const played& ours, const played& theirs, const std::string& what)
{
    // A level that stays above a threshold while held counts as crossing
    // it at the key-off; a release still sounding at the end, as ending
    // there.
    for (int k = 0; k < 4; ++k) {
        const auto& a = ours.summary.first_below[k];
        const auto& b = theirs.summary.first_below[k];
        if (a || b) {
            double t = b.value_or(released_note.hold);
            EXPECT_NEAR(a.value_or(released_note.hold), t, std::max(0.03, 0.25 * t))
                << what << " below " << render::decay_thresholds[k];
        }
    }
    if (theirs.summary.level_before_key_off > -40) {
        EXPECT_NEAR(ours.summary.level_before_key_off, theirs.summary.level_before_key_off, 3.0)
            << what << " before the key-off";
    }
    double longest = released_note.total - released_note.hold;
    double release = theirs.summary.release.value_or(longest);
    EXPECT_NEAR(ours.summary.release.value_or(longest), release, std::max(0.15, 0.35 * release))
        << what << " release";
    EXPECT_NEAR(std::max(ours.held_level, -60.0), std::max(theirs.held_level, -60.0), 3.0)
        << what << " held 6 s";
    if (theirs.pitch.pitched) {
        EXPECT_TRUE(ours.pitch.pitched) << what;
        EXPECT_NEAR(ours.pitch.mean_cents, theirs.pitch.mean_cents, 3.5) << what << " pitch";
    }
    if (theirs.pitch.depth_cents >= 6) {
        EXPECT_NEAR(ours.pitch.depth_cents, theirs.pitch.depth_cents,
                    std::max(4.0, 0.35 * theirs.pitch.depth_cents))
            << what << " vibrato depth";
        EXPECT_NEAR(ours.pitch.rate_hz, theirs.pitch.rate_hz, 0.25 * theirs.pitch.rate_hz)
            << what << " vibrato rate";
    }
}

const render::engine engines[] = {render::engine::openmpt, render::engine::xmp};

void expect_patch_plays_alike(const gus_patch& patch, int midi_note, const std::string& what)
{
    std::string dir = make_temp_dir();
    write_file(dir + "/p.pat", build_patch(patch));
    converted r = convert_faithfully(patch);
    ASSERT_EQ(r.run.exit_status, 0) << what;
    played theirs = play_timidity(dir + "/p.pat", midi_note);
    for (render::engine e : engines) {
        expect_plays_alike(play_xi(e, r.xi, midi_note), theirs,
                           what + " in " + render::engine_name(e));
    }
}

// Envelopes of each kind on a sine: a decay while held (3.8 dB a second)
// released from wherever it has got to, a hold at once with a fast
// release, an attack over 0.3 s, a two-stage decay to a hold at -20 dB,
// a decay to a hold at 0.6 s released after it in two slow stages (the
// fadeout that ends notes released before the hold runs under this
// release too), and one that timidity drops (all rates 0x3F): full level,
// cut soon after the key.
TEST(FaithfulPlayback, KnownEnvelopesDecayHoldAndReleaseAsInTimidity)
{
    REQUIRE_TIMIDITY();
    struct envelope {
        const char* what;
        std::array<uint8_t, 6> rates;
        std::array<uint8_t, 6> offsets;
    };
    const envelope envelopes[] = {
        {"decay while held", {63, 63, 0xC5, 0x88, 63, 63}, {246, 246, 8, 8, 8, 8}},
        {"held, fast release", {63, 63, 63, 0x8D, 63, 63}, {246, 246, 246, 0, 0, 0}},
        {"slow attack", {0xC0 | 40, 63, 63, 0x88, 63, 63}, {246, 246, 246, 0, 0, 0}},
        {"two decays to a hold", {63, 0x90, 0xD0, 0x8A, 63, 63}, {250, 200, 110, 0, 0, 0}},
        {"a slow release after a hold at 0.6 s",
         {107, 141, 212, 137, 132, 161},
         {244, 194, 153, 68, 8, 8}},
        {"dropped", {63, 63, 63, 63, 63, 63}, {246, 246, 246, 0, 0, 0}},
    };
    for (const envelope& e : envelopes) {
        gus_patch patch;
        patch.waves = {sine_wave(261.63)};
        patch.waves[0].envelope_rates = e.rates;
        patch.waves[0].envelope_offsets = e.offsets;
        expect_patch_plays_alike(patch, 60, e.what);
    }
}

// A one-period loop of 168 points (262.5 Hz) that ends 15/16 of a point
// late: timidity holds the note 9.6 cents low, and so must the XI.
TEST(FaithfulPlayback, AShortLoopWithFractionsHoldsTimiditysPitch)
{
    REQUIRE_TIMIDITY();
    gus_patch patch;
    gus_wave w = sine_wave(262.5);
    const uint32_t period = 168;
    w.data.resize(20 * period * 2);
    w.loop_start = 19 * period * 2;
    w.loop_end = 20 * period * 2;
    w.root_frequency = 262500;
    w.fractions = 0xF0;
    w.envelope_rates = {63, 63, 63, 0x8D, 63, 63};
    w.envelope_offsets = {246, 246, 246, 0, 0, 0};
    patch.waves = {w};
    expect_patch_plays_alike(patch, 60, "fractional loop");
}

// Vibrato at the glockenspiel's and the cello's settings, and one deeper
// and slower, with and without a sweep.
TEST(FaithfulPlayback, KnownVibratoHasTimiditysDepthAndRate)
{
    REQUIRE_TIMIDITY();
    struct vibrato {
        uint8_t sweep, rate, depth;
    };
    const vibrato cases[] = {{30, 255, 10}, {30, 200, 10}, {0, 120, 14}};
    for (const vibrato& v : cases) {
        gus_patch patch;
        patch.waves = {sine_wave(261.63)};
        patch.waves[0].envelope_rates = {63, 63, 63, 0x8D, 63, 63};
        patch.waves[0].envelope_offsets = {246, 246, 246, 0, 0, 0};
        patch.waves[0].vibrato_sweep = v.sweep;
        patch.waves[0].vibrato_rate = v.rate;
        patch.waves[0].vibrato_depth = v.depth;
        expect_patch_plays_alike(patch, 60,
                                 "vibrato " + std::to_string(v.sweep) + "/" +
                                     std::to_string(v.rate) + "/" + std::to_string(v.depth));
    }
}

// The wave that leaves a 17-wave patch hands its note to a neighbour,
// which plays it at timidity's pitch; so do the notes around it.
TEST(FaithfulPlayback, SeventeenWavesPlayEveryNoteAtTimiditysPitch)
{
    REQUIRE_TIMIDITY();
    gus_patch patch = many_waves(17);
    for (gus_wave& w : patch.waves) {
        gus_wave sine = sine_wave(w.root_frequency / 1000.0);
        w.data = sine.data;
        w.sample_rate = sine.sample_rate;
        w.root_frequency = sine.root_frequency;
        w.loop_end = sine.loop_end;
        w.modes = sine.modes;
        w.envelope_rates = {63, 63, 63, 0x8D, 63, 63};
        w.envelope_offsets = {246, 246, 246, 0, 0, 0};
    }
    for (int midi_note : {54, 55, 56}) {
        expect_patch_plays_alike(patch, midi_note, "note " + std::to_string(midi_note));
    }
}

// Real instruments of each kind, at C-3: a piano (hold, fast release), a
// bass (decay while held), a cello (long decay, vibrato), a pad with a long
// release and a deep vibrato, and the 21-wave Charang. (Not the
// glockenspiel: libopenmpt as FT2 and libxmp ramp in its strike, the
// loudest 10 ms that levels are taken against, by 1 to 3 dB, which moves
// its decay times past the limits: the engines' doing, not the
// conversion's.)
TEST(FaithfulPlayback, FreepatsInstrumentsPlayLikeTimidity)
{
    REQUIRE_TIMIDITY();
    REQUIRE_FREEPATS();
    std::vector<std::string> files = freepats_patches();
    const char* names[] = {"000_Acoustic_Grand_Piano", "032_Acoustic_Bass", "042_Cello",
                           "088_New_Age", "084_Charang"};
    for (const char* name : names) {
        std::string path = patch_named(files, name);
        ASSERT_FALSE(path.empty()) << name;
        std::string dir = make_temp_dir();
        write_file(dir + "/p.pat", read_file(path));
        run_result run = run_tembrix(dir, {"--faithful", "p.pat"});
        ASSERT_EQ(run.exit_status, 0) << name;
        bytes xi = read_file(dir + "/p.xi");
        for (int midi_note : {48}) {
            played theirs = play_timidity(path, midi_note);
            for (render::engine e : engines) {
                expect_plays_alike(play_xi(e, xi, midi_note), theirs,
                                   std::string(name) + "@" + std::to_string(midi_note) + " in " +
                                       render::engine_name(e));
            }
        }
    }
}

#endif  // TEMBRIX_HAVE_TRACKERS

}  // namespace
