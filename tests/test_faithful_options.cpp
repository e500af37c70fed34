// What a timidity configuration entry says about the sound (amp=, pan=,
// tune=, note=, keep= and strip=, and the drum defaults), in the faithful
// conversion: the XI bytes for small patches built here with the entry's
// record filled directly, and, through libopenmpt and libxmp against
// timidity playing the same entries from a configuration, the levels,
// pitch, panning and length that come out.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "faithful_helpers.h"
#include "fixtures.h"
#include "conversion/faithful_conversion.h"
#include "support/run_options.h"
#include "faithful/faithful.h"
#include "formats/gus/gus_patch.h"
#include "formats/xi/xi_instrument.h"
#include "runs.h"

#if defined(TEMBRIX_HAVE_TRACKERS)
#include "render.h"
#endif

namespace {

// The faithful XI of the patch under the entry's options, as the XI file
// job writes it.
bytes faithful_xi_of(const bytes& patch_bytes, const entry_options& entry)
{
    FILE* input = std::tmpfile();
    FILE* output = std::tmpfile();
    EXPECT_NE(input, nullptr);
    EXPECT_NE(output, nullptr);
    if (input == nullptr || output == nullptr) {
        return {};
    }
    std::fwrite(patch_bytes.data(), 1, patch_bytes.size(), input);
    std::rewind(input);
    auto contents = std::make_unique<patch_contents>();
    // The kept waves of a patch of more than 16 are said whatever the
    // listing: they go to a console of their own here.
    FILE* sink = std::tmpfile();
    console_log log = open_console_log(sink);
    const listing quiet = {&log, false};
    run_error error = read_patch(input, max_layer_waves, quiet, *contents);
    EXPECT_FALSE(failed(error));
    error = write_faithful_instrument(input, {output, container_xi_file, "test"}, *contents, entry,
                                      default_tempo, quiet);
    EXPECT_FALSE(failed(error));
    std::fflush(output);
    std::rewind(output);
    bytes xi = contents_of(output);
    std::fclose(sink);
    std::fclose(input);
    std::fclose(output);
    return xi;
}

bytes faithful_xi(const gus_patch& patch, const entry_options& entry)
{
    return faithful_xi_of(build_patch(patch), entry);
}

struct xi_sample {
    uint32_t length, loop_start, loop_length;
    uint32_t volume;
    int32_t finetune;
    uint32_t type, panning;
    int32_t relative_note;
    std::vector<int32_t> values;  // decoded from the deltas
};

std::vector<xi_sample> samples_of(const bytes& xi)
{
    std::vector<xi_sample> list;
    uint32_t count = u16_at(xi, sample_count_at);
    size_t data_at = first_sample_at + 40 * count;
    for (uint32_t k = 0; k < count; ++k) {
        size_t at = first_sample_at + 40 * k;
        xi_sample s;
        s.length = u32_at(xi, at);
        s.loop_start = u32_at(xi, at + 4);
        s.loop_length = u32_at(xi, at + 8);
        s.volume = xi[at + 12];
        s.finetune = static_cast<int8_t>(xi[at + 13]);
        s.type = xi[at + 14];
        s.panning = xi[at + 15];
        s.relative_note = static_cast<int8_t>(xi[at + 16]);
        bool wide = (s.type & 0x10) != 0;
        int32_t previous = 0;
        for (uint32_t i = 0; i < s.length && data_at < xi.size(); i += wide ? 2 : 1) {
            int32_t delta = wide ? static_cast<int16_t>(u16_at(xi, data_at))
                                 : static_cast<int8_t>(xi[data_at]);
            data_at += wide ? 2 : 1;
            previous = wide ? static_cast<int16_t>(previous + delta)
                            : static_cast<int8_t>(previous + delta);
            s.values.push_back(previous);
        }
        list.push_back(s);
    }
    return list;
}

// A wave of the given values: 8 or 16 bits, stored signed or with the
// unsigned bias; unlooped, 8363 Hz, root middle C.
gus_wave wave_of(const std::vector<int32_t>& values, bool wide, bool is_unsigned)
{
    gus_wave w;
    byte_writer data;
    for (int32_t v : values) {
        if (wide) {
            data.u16(static_cast<uint32_t>(v + (is_unsigned ? 32768 : 0)));
        } else {
            data.u8(static_cast<uint32_t>(v + (is_unsigned ? 128 : 0)));
        }
    }
    w.data = data.out;
    w.sample_rate = 8363;
    w.root_frequency = 261626;
    w.modes = static_cast<uint8_t>((wide ? 0x01 : 0) | (is_unsigned ? 0x02 : 0));
    return w;
}

entry_options with_amp(int32_t amp)
{
    entry_options entry;
    entry.amp = amp;
    return entry;
}

std::string listed(const std::vector<int32_t>& values)
{
    std::string text;
    for (int32_t v : values) {
        text += std::to_string(v) + " ";
    }
    return text;
}

// ------------------------------------------------------------ levels

// timidity plays a wave at amp / 100 of its raw level, or, without amp=,
// at 32768 / its peak; the XI: volume 64 at full scale is timidity's
// 32768, so the volume takes a gain up to 1 and the data what lies above,
// up to full scale, rounded to nearest and never wrapping.
TEST(FaithfulOptions, EachWaveTakesTimiditysGain)
{
    const std::vector<int32_t> wide = {0, 5000, -10000, 7, -7, 3};        // peak 10000
    const std::vector<int32_t> narrow = {0, 40, -64, 1, -1, 3};           // peak 64 (16384)
    const std::vector<int32_t> full_narrow = {-128, 5, 127, 0};           // peak 32768
    const std::vector<int32_t> near_full = {32767, -100, 1};              // peak 32767
    struct level_case {
        const char* what;
        std::vector<int32_t> values;
        bool wide;
        int32_t amp;
        uint32_t volume;
        std::vector<int32_t> expected;
    };
    const std::vector<level_case> cases = {
        {"16-bit, no amp: to full peak", wide, true, -1, 64, {0, 16384, -32768, 23, -23, 10}},
        {"16-bit, amp=30: the volume", wide, true, 30, 19, wide},
        {"16-bit, amp=100: as it is", wide, true, 100, 64, wide},
        {"16-bit, amp=0: silent", wide, true, 0, 0, wide},
        {"16-bit, amp=250: data up, halves away from 0", wide, true, 250, 64,
         {0, 12500, -25000, 18, -18, 8}},
        {"16-bit, amp=800: no further than full scale", wide, true, 800, 64,
         {0, 16384, -32768, 23, -23, 10}},
        {"8-bit, no amp", narrow, false, -1, 64, {0, 80, -128, 2, -2, 6}},
        {"8-bit, amp=150", narrow, false, 150, 64, {0, 60, -96, 2, -2, 5}},
        {"8-bit, amp=47", narrow, false, 47, 30, narrow},
        {"8-bit at full peak, no amp: as it is", full_narrow, false, -1, 64, full_narrow},
        {"16-bit a step below full peak: held at 32767", near_full, true, -1, 64,
         {32767, -100, 1}},
        {"silence, no amp", {0, 0, 0}, true, -1, 64, {0, 0, 0}},
    };
    for (const level_case& c : cases) {
        for (bool is_unsigned : {false, true}) {
            gus_patch patch;
            patch.master_volume = 40;  // timidity reads no master volume
            patch.waves = {wave_of(c.values, c.wide, is_unsigned)};
            std::vector<xi_sample> samples = samples_of(faithful_xi(patch, with_amp(c.amp)));
            ASSERT_EQ(samples.size(), 1u) << c.what;
            std::string what = std::string(c.what) + (is_unsigned ? ", unsigned" : "");
            EXPECT_EQ(samples[0].volume, c.volume) << what;
            EXPECT_EQ(listed(samples[0].values), listed(c.expected)) << what;
        }
    }
}

// Each wave of a patch has its own peak, so its own gain.
TEST(FaithfulOptions, WavesOfOnePatchScaleEachToItsOwnPeak)
{
    gus_patch patch;
    patch.waves = {wave_of({100, -200}, true, false), wave_of({-20, 10}, false, false)};
    patch.waves[1].low_frequency = 300000;
    std::vector<xi_sample> samples = samples_of(faithful_xi(patch, entry_options()));
    ASSERT_EQ(samples.size(), 2u);
    EXPECT_EQ(listed(samples[0].values), "16384 -32768 ");
    EXPECT_EQ(listed(samples[1].values), "-128 64 ");
}

// The peak is read in blocks of the data: a wave's loudest value counts
// wherever it lies, at either end of a block, in the partial block at the
// end, for either sign, width and storage.
TEST(FaithfulOptions, ThePeakCountsWhereverItLiesInALongWave)
{
    const uint32_t value_count = 100003;  // three 32 KiB blocks and a tail
    for (bool wide : {false, true}) {
        const uint32_t block_values = wide ? 16384 : 32768;
        const uint32_t length = wide ? value_count / 2 : value_count;
        const uint32_t places[] = {0, block_values - 1, block_values, 3 * block_values - 1,
                                   3 * block_values, length - 1};
        for (bool is_unsigned : {false, true}) {
            for (int32_t loudest : {-100, 100}) {
                for (uint32_t place : places) {
                    std::vector<int32_t> values(length, 1);
                    values[place] = loudest;
                    gus_patch patch;
                    patch.waves = {wave_of(values, wide, is_unsigned)};
                    std::vector<xi_sample> samples = samples_of(faithful_xi(patch, entry_options()));
                    std::string what = std::string(wide ? "16" : "8") + "-bit " +
                                       (is_unsigned ? "unsigned" : "signed") + ", " +
                                       std::to_string(loudest) + " at " + std::to_string(place);
                    ASSERT_EQ(samples.size(), 1u) << what;
                    ASSERT_EQ(samples[0].values.size(), length) << what;
                    // Full scale at the loudest value (held within the range
                    // going up); 1 scaled by 32768 / 100, or by 128 / 100.
                    int32_t full = wide ? 32768 : 128;
                    EXPECT_EQ(samples[0].values[place], loudest < 0 ? -full : full - 1) << what;
                    EXPECT_EQ(samples[0].values[place == 0 ? 1 : 0], wide ? 328 : 1) << what;
                }
            }
        }
    }
}

// A wave whose data end early fails as it does by default, also when its
// peak is read first: the same console and exit status, no file.
TEST(FaithfulOptions, ShortDataFailAsByDefault)
{
    gus_patch patch;
    patch.waves = {wave_of({1, -2, 3, -4, 5, -6}, true, false)};
    patch.waves[0].wave_size = 4000;
    bytes built = build_patch(patch);
    std::string dir = make_temp_dir();
    write_file(dir + "/p.pat", built);
    run_result plain = run_tembrix(dir, {"p.pat"});
    run_result faithful = run_tembrix(dir, {"--faithful", "p.pat"});
    EXPECT_EQ(plain.exit_status, 1);
    EXPECT_EQ(faithful.exit_status, plain.exit_status);
    EXPECT_EQ(faithful.console, plain.console);
    EXPECT_FALSE(file_exists(dir + "/p.xi"));
}

// ------------------------------------------------------------ panning

TEST(FaithfulOptions, PanningIsTimiditysBalanceBetweenTheChannels)
{
    struct pan_case {
        int32_t pan;      // -1: the balance
        uint8_t balance;
        uint32_t panning;
    };
    const pan_case cases[] = {
        // The balance as timidity pans it: 7 and 8 are centre; 0 is 1,
        // hard left; 15 is 127, hard right; 16 and up wrap in timidity's
        // int8 (16: 136, -120, held at 0; 30: 262, 6).
        {-1, 7, 128}, {-1, 8, 128}, {-1, 0, 0}, {-1, 3, 17}, {-1, 12, 239}, {-1, 15, 255},
        {-1, 16, 0}, {-1, 30, 1}, {-1, 255, 0},
        // pan= as the configuration reader gives it: 0 to 127 (pan=-40 is
        // 38, pan=0 is 63, pan=center 64). 2 is not hard left in timidity.
        {0, 7, 0}, {2, 7, 1}, {38, 7, 37}, {63, 7, 124}, {64, 0, 128}, {95, 7, 230},
        {127, 7, 255},
    };
    for (const pan_case& c : cases) {
        gus_patch patch;
        patch.waves = {wave_of({1, 2}, false, false)};
        patch.waves[0].balance = c.balance;
        entry_options entry;
        entry.pan = c.pan;
        std::vector<xi_sample> samples = samples_of(faithful_xi(patch, entry));
        ASSERT_EQ(samples.size(), 1u);
        EXPECT_EQ(samples[0].panning, c.panning)
            << "pan " << c.pan << ", balance " << static_cast<int>(c.balance);
    }
}

// ------------------------------------------------------------ loops and envelopes

std::string volume_points(const bytes& xi)
{
    std::string text;
    for (uint32_t k = 0; k < xi[volume_count_at]; ++k) {
        text += "(" + std::to_string(u16_at(xi, volume_points_at + 4 * k)) + "," +
                std::to_string(u16_at(xi, volume_points_at + 4 * k + 2)) + ")";
    }
    return text;
}

// A looped 8-bit wave of 1000 bytes at 8000 Hz, loop 200 to 800, with an
// envelope held at once and released toward 0 at rate 0x88.
gus_wave looped_wave()
{
    gus_wave w = wave_of(std::vector<int32_t>(1000, 0), false, false);
    for (size_t i = 0; i < w.data.size(); ++i) {
        w.data[i] = static_cast<uint8_t>(i * 7);
    }
    w.sample_rate = 8000;
    w.loop_start = 200;
    w.loop_end = 800;
    w.modes = 0x64;  // envelope, sustain, looping
    w.envelope_rates = {63, 63, 63, 0x88, 63, 63};
    w.envelope_offsets = {255, 255, 255, 0, 0, 0};
    return w;
}

TEST(FaithfulOptions, DrumsLoseLoopAndEnvelopeUnlessKept)
{
    const std::string played = "(0,63)(6,34)(10,22)(14,14)(20,7)(28,3)(37,1)(38,0)";
    // Without loop: full level, played to its end (4 s at most).
    const std::string one_shot = "(0,64)(200,64)(201,0)";
    // Looped without envelope: full level, then half the loop and the tail
    // after the key-off, (300 + 200) bytes at 8000 Hz, 3 ticks.
    const std::string full_looped = "(0,64)(3,64)(4,0)";
    struct strip_case {
        const char* what;
        bool drum;
        int8_t strip_loop, strip_envelope;
        bool strip_tail;
        uint32_t type, length, loop_start, loop_length;
        std::string points;
    };
    const strip_case cases[] = {
        {"program", false, -1, -1, false, 1, 1000, 200, 600, played},
        {"drum", true, -1, -1, false, 0, 1000, 0, 0, one_shot},
        {"drum keep=loop", true, 0, -1, false, 1, 1000, 200, 600, full_looped},
        // timidity runs a kept envelope on a wave without loop through all
        // six stages; the XI envelope builder plays such a wave at full
        // level (left as it is).
        {"drum keep=env", true, -1, 0, false, 0, 1000, 0, 0, one_shot},
        {"drum keep=loop keep=env", true, 0, 0, false, 1, 1000, 200, 600, played},
        {"drum strip=tail: no loop left to end at", true, -1, -1, true, 0, 1000, 0, 0, one_shot},
        // Half the loop and no tail: 300 bytes, 2 ticks.
        {"drum keep=loop strip=tail", true, 0, -1, true, 1, 800, 200, 600,
         "(0,64)(2,64)(3,0)"},
        {"program strip=loop", false, 1, -1, false, 0, 1000, 0, 0, one_shot},
        {"program strip=env", false, -1, 1, false, 1, 1000, 200, 600, full_looped},
        {"program strip=tail", false, -1, -1, true, 1, 800, 200, 600, played},
    };
    for (const strip_case& c : cases) {
        gus_patch patch;
        patch.waves = {looped_wave()};
        entry_options entry;
        entry.drum = c.drum;
        entry.drum_note = c.drum ? 60 : -1;
        entry.strip_loop = c.strip_loop;
        entry.strip_envelope = c.strip_envelope;
        entry.strip_tail = c.strip_tail;
        bytes xi = faithful_xi(patch, entry);
        std::vector<xi_sample> samples = samples_of(xi);
        ASSERT_EQ(samples.size(), 1u) << c.what;
        EXPECT_EQ(samples[0].type, c.type) << c.what;
        EXPECT_EQ(samples[0].length, c.length) << c.what;
        EXPECT_EQ(samples[0].values.size(), c.length) << c.what;
        EXPECT_EQ(samples[0].loop_start, c.loop_start) << c.what;
        EXPECT_EQ(samples[0].loop_length, c.loop_length) << c.what;
        EXPECT_EQ(volume_points(xi), c.points) << c.what;
    }
}

// ------------------------------------------------------------ pitch

// The wave at 8363 Hz with its root at middle C plays C-4 at relative note
// 0, finetune 0: what tune= and note= move is readable in those two bytes.
struct tuning_case {
    const char* what;
    bool drum;
    int32_t drum_note, note;
    double tune;
    uint16_t scale_frequency, scale_factor;
    int32_t relative_note, finetune;
};

TEST(FaithfulOptions, TuneAndNoteMoveThePitch)
{
    const tuning_case cases[] = {
        {"program", false, -1, 0, 0.0, 60, 1024, 0, 0},
        {"tune=-2", false, -1, 0, -2.0, 60, 1024, -2, 0},
        {"tune=0.5", false, -1, 0, 0.5, 60, 1024, 0, 64},
        // A drum sounds at its note on its own key: without note= at the
        // keyboard's pitch there...
        {"drum 62", true, 62, 0, 0.0, 60, 1024, 0, 0},
        // ...with note=55, seven semitones down on key 62.
        {"drum 62 note=55", true, 62, 55, 0.0, 60, 1024, -7, 0},
        {"drum 62 note=55 tune=1", true, 62, 55, 1.0, 60, 1024, -6, 0},
        // Scale factor 0 fixes the pitch at the scale frequency's note: drum
        // 38 sounds as note 60, 22 semitones above its key...
        {"drum 38, scale factor 0", true, 38, 0, 0.0, 60, 0, 22, 0},
        // ...unless note= is given, which drops the scale tuning.
        {"drum 38 note=40, scale factor 0", true, 38, 40, 0.0, 60, 0, 2, 0},
        // Scale factor 512 halves the semitones from the scale note: drum 48
        // sounds 6 below 60, 6 above its key.
        {"drum 48, scale factor 512", true, 48, 0, 0.0, 60, 512, 6, 0},
        // A melodic note= sounds right on its own key.
        {"program note=55", false, -1, 55, 0.0, 60, 1024, 0, 0},
        // A drum below the XI's keys sounds right on its lowest, C-0 (12).
        {"drum 5", true, 5, 0, 0.0, 60, 1024, -7, 0},
    };
    for (const tuning_case& c : cases) {
        gus_patch patch;
        patch.waves = {wave_of({1, 2, 3}, false, false)};
        patch.waves[0].scale_frequency = c.scale_frequency;
        patch.waves[0].scale_factor = c.scale_factor;
        entry_options entry;
        entry.drum = c.drum;
        entry.drum_note = c.drum_note;
        entry.note = c.note;
        entry.tune = c.tune;
        std::vector<xi_sample> samples = samples_of(faithful_xi(patch, entry));
        ASSERT_EQ(samples.size(), 1u) << c.what;
        EXPECT_EQ(samples[0].relative_note, c.relative_note) << c.what;
        EXPECT_EQ(samples[0].finetune, c.finetune) << c.what;
    }
}

// Three waves side by side, a fifth wide each around C-3, C-4 and C-5 (MIDI
// 48, 60, 72), each at 8363 Hz with its root there.
gus_patch three_waves()
{
    gus_patch patch;
    const char* names[] = {"low", "mid", "high"};
    for (int k = 0; k < 3; ++k) {
        gus_wave w = wave_of({1, 2, 3}, false, false);
        w.name = names[k];
        double root = 261625.565 * std::pow(2.0, k - 1);
        w.root_frequency = static_cast<uint32_t>(std::lround(root));
        w.low_frequency = static_cast<uint32_t>(root * std::pow(2.0, -6.0 / 12));
        w.high_frequency = static_cast<uint32_t>(root * std::pow(2.0, 6.0 / 12)) - 1;
        patch.waves.push_back(w);
    }
    patch.waves[0].low_frequency = 0;
    patch.waves[2].high_frequency = 20000000;
    return patch;
}

// A drum plays the one wave timidity picks at its note, on every key; a
// program with tune= picks its waves by the moved frequencies.
TEST(FaithfulOptions, AFixedNoteKeepsTheWaveTimidityPlaysThere)
{
    struct wave_case {
        const char* what;
        bool drum;
        int32_t drum_note, note;
        double tune;
        std::string names;
        int32_t relative_note;
        uint8_t key_55, key_64;  // the samples of MIDI 55 and 64
    };
    const wave_case cases[] = {
        {"drum 62 note=50: the low wave", true, 62, 50, 0.0, "low ", 0, 0, 0},
        {"drum 62: the middle wave", true, 62, 0, 0.0, "mid ", 0, 0, 0},
        {"drum 62 note=75: the high wave", true, 62, 75, 0.0, "high ", 1, 0, 0},
        {"program: each its own", false, -1, 0, 0.0, "low mid high ", 12, 1, 1},
        // Roots and ranges a fifth down: MIDI 64 is now the top wave's...
        {"program tune=7", false, -1, 0, 7.0, "low mid high ", 19, 1, 2},
        // ...or a fifth up: 55 falls to the low wave.
        {"program tune=-7", false, -1, 0, -7.0, "low mid high ", 5, 0, 1},
    };
    for (const wave_case& c : cases) {
        entry_options entry;
        entry.drum = c.drum;
        entry.drum_note = c.drum_note;
        entry.note = c.note;
        entry.tune = c.tune;
        bytes xi = faithful_xi(three_waves(), entry);
        EXPECT_EQ(sample_names(xi), c.names) << c.what;
        std::vector<xi_sample> samples = samples_of(xi);
        ASSERT_FALSE(samples.empty()) << c.what;
        EXPECT_EQ(samples[0].relative_note, c.relative_note) << c.what;
        EXPECT_EQ(xi[key_map_at + 55 - 12], c.key_55) << c.what;
        EXPECT_EQ(xi[key_map_at + 64 - 12], c.key_64) << c.what;
    }
}

// What a configuration's line says reaches the conversion: each gmp file
// of a --faithful run is the XI of its patch under the record the line
// reads as (a drum with its own note as its key).
TEST(FaithfulOptions, AConfigurationsOptionsReachTheConversion)
{
    std::string dir = make_temp_dir();
    write_file(dir + "/t.pat", build_patch(three_waves()));
    write_text_file(dir + "/set.cfg",
                    "bank 0\n"
                    "0 t amp=30 pan=left\n"
                    "1 t tune=-7\n"
                    "drumset 0\n"
                    "62 t note=75\n"
                    "63 t keep=loop keep=env pan=40\n");
    run_result r = run_tembrix(dir, {"--faithful", "set.cfg"});
    ASSERT_EQ(r.exit_status, 0) << r.console;
    struct expected_entry {
        const char* gmp;
        entry_options entry;
    };
    std::vector<expected_entry> expected(4);
    expected[0].gmp = "gmp_01.xi";
    expected[0].entry.amp = 30;
    expected[0].entry.pan = 0;
    expected[1].gmp = "gmp_02.xi";
    expected[1].entry.tune = -7.0;
    expected[2].gmp = "gmp_bf.xi";
    expected[2].entry.drum = true;
    expected[2].entry.drum_note = 62;
    expected[2].entry.note = 75;
    expected[3].gmp = "gmp_c0.xi";
    expected[3].entry.drum = true;
    expected[3].entry.drum_note = 63;
    expected[3].entry.strip_loop = 0;
    expected[3].entry.strip_envelope = 0;
    expected[3].entry.pan = (40 + 100) * 100 / 157;
    for (const expected_entry& e : expected) {
        bytes made = read_file(dir + "/" + e.gmp);
        bytes wanted = faithful_xi(three_waves(), e.entry);
        ASSERT_GE(made.size(), 66u) << e.gmp;
        ASSERT_GE(wanted.size(), 66u) << e.gmp;
        EXPECT_TRUE(slice(made, 66) == slice(wanted, 66)) << e.gmp;
    }
}

// Any entry on any patch: patches with odd fields (loops past the data,
// no root, scale factors of every kind, balances past 15, unsigned and
// 16-bit data) under entries of every kind (a seeded choice, the same each
// run) make whole XI files: as long as their headers say, volumes within
// 64, the key map within the samples. Under the sanitizers in CI, this is
// also the check that no such input reads or computes out of bounds.
TEST(FaithfulOptions, AnyEntryOnAnyPatchMakesAWholeXi)
{
    uint32_t seed = 19;
    auto next = [&seed](uint32_t below) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % below;
    };
    const double tunes[] = {0.0, -2.0, 0.5, 12.0, -40.0, 97.0, 1e300, -1e300};
    for (int round = 0; round < 300; ++round) {
        gus_patch patch;
        uint32_t waves = 1 + next(20);
        for (uint32_t k = 0; k < waves; ++k) {
            std::vector<int32_t> values(1 + next(40));
            bool wide = next(2) == 1;
            for (int32_t& v : values) {
                v = wide ? static_cast<int32_t>(next(65536)) - 32768
                         : static_cast<int32_t>(next(256)) - 128;
            }
            if (next(8) == 0) {
                values.assign(values.size(), 0);
            }
            gus_wave w = wave_of(values, wide, next(2) == 1);
            w.modes = static_cast<uint8_t>(next(256));
            w.modes = static_cast<uint8_t>((w.modes & ~0x03u) | (wide ? 1 : 0) | (w.modes & 0x02u));
            w.loop_start = next(100);
            w.loop_end = next(100);
            w.fractions = static_cast<uint8_t>(next(256));
            w.sample_rate = static_cast<uint16_t>(next(3) == 0 ? 0 : next(65536));
            w.low_frequency = next(2) == 0 ? next(5000000) : 0xFFFFFFFFu - next(10);
            w.high_frequency = next(5000000);
            w.root_frequency = next(4) == 0 ? 0 : next(2) == 0 ? next(5000000) : 0xFFFFFFFFu;
            w.scale_frequency = static_cast<uint16_t>(next(65536));
            w.scale_factor = static_cast<uint16_t>(next(3) == 0 ? 1024 : next(65536));
            w.balance = static_cast<uint8_t>(next(256));
            for (uint8_t& r : w.envelope_rates) r = static_cast<uint8_t>(next(256));
            for (uint8_t& o : w.envelope_offsets) o = static_cast<uint8_t>(next(256));
            patch.waves.push_back(w);
        }
        entry_options entry;
        entry.drum = next(2) == 1;
        entry.drum_note = static_cast<int32_t>(next(130)) - 1;
        entry.amp = static_cast<int32_t>(next(3) == 0 ? 900 : next(802)) - 1;
        entry.pan = static_cast<int32_t>(next(129)) - 1;
        entry.tune = tunes[next(8)];
        entry.note = static_cast<int32_t>(next(3) == 0 ? 0 : next(128));
        entry.strip_loop = static_cast<int8_t>(static_cast<int32_t>(next(3)) - 1);
        entry.strip_envelope = static_cast<int8_t>(static_cast<int32_t>(next(3)) - 1);
        entry.strip_tail = next(2) == 1;
        bytes xi = faithful_xi(patch, entry);
        std::string what = "round " + std::to_string(round);
        ASSERT_GE(xi.size(), first_sample_at) << what;
        uint32_t count = u16_at(xi, sample_count_at);
        ASSERT_GE(count, 1u) << what;
        ASSERT_LE(count, 16u) << what;
        EXPECT_EQ(xi.size(), xi_stated_size(slice(xi, 0, first_sample_at + 40 * count))) << what;
        for (uint32_t key = 0; key < 96; ++key) {
            EXPECT_LT(xi[key_map_at + key], count) << what;
        }
        for (const xi_sample& sample : samples_of(xi)) {
            EXPECT_LE(sample.volume, 64u) << what;
        }
    }
}

// The freepats configuration, with its drums, its amp= entries and its
// patch of 21 waves, converts whole: every entry its file, exit status 0.
TEST(FaithfulOptions, TheFreepatsConfigurationConvertsWhole)
{
    std::string cfg;
    FILE* listing = popen("dpkg -L freepats 2>/dev/null", "r");
    if (listing != nullptr) {
        char line[4096];
        while (std::fgets(line, sizeof line, listing) != nullptr) {
            std::string path(line);
            while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) {
                path.pop_back();
            }
            bool is_cfg =
                path.size() > 13 && path.compare(path.size() - 13, 13, "/freepats.cfg") == 0;
            if (is_cfg && path.find("/doc/") == std::string::npos) {
                cfg = path;
            }
        }
        pclose(listing);
    }
    if (cfg.empty()) {
        GTEST_SKIP() << "freepats is not installed: apt-get install freepats";
    }
    size_t entries = 0;
    bytes cfg_bytes = read_file(cfg);
    std::string text(cfg_bytes.begin(), cfg_bytes.end());
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end;
        size_t first = text.find_first_not_of(" \t", at);
        if (first < end && text[first] >= '0' && text[first] <= '9') {
            ++entries;
        }
        at = end + 1;
    }
    std::string dir = make_temp_dir();
    run_result r = run_tembrix(dir, {"--faithful", cfg});
    EXPECT_EQ(r.exit_status, 0) << r.console.substr(r.console.size() > 400 ? r.console.size() - 400 : 0);
    EXPECT_EQ(r.console.find("Not converted"), std::string::npos);
    size_t written = 0;
    for (const std::string& name : list_files(dir)) {
        written += name.rfind("gmp_", 0) == 0 ? 1 : 0;
    }
    EXPECT_GT(entries, 100u);
    EXPECT_EQ(written, entries);
}

}  // namespace

#if defined(TEMBRIX_HAVE_TRACKERS)

namespace {

// A 16-bit (or 8-bit) sine of the given peak at about root_hz, 44.1 kHz,
// `periods` periods, looped over all of them, held at once at offset 246
// and released fast.
gus_wave sine(double root_hz, int32_t peak, bool wide = true, uint32_t periods = 200)
{
    gus_wave w = looped_sine(sine_points(root_hz, periods), periods, peak, wide);
    w.envelope_rates = {63, 63, 63, 0x8D, 63, 63};
    w.envelope_offsets = {246, 246, 246, 0, 0, 0};
    return w;
}

gus_patch one_wave(const gus_wave& w)
{
    gus_patch patch;
    patch.waves = {w};
    return patch;
}

// One entry of the configuration: what timidity reads, and the record the
// configuration reader makes of it.
struct set_entry {
    std::string patch;  // file name in the set's folder
    std::string options;
    entry_options record;
};

// A folder of patches with a configuration naming them.
struct played_set {
    std::string dir = make_temp_dir();
    std::string config_text;
    void add_patch(const std::string& name, const gus_patch& patch)
    {
        write_file(dir + "/" + name, build_patch(patch));
    }
    void write_config()
    {
        write_text_file(dir + "/set.cfg", "dir " + dir + "\n" + config_text);
    }
};

double power_db(const render::stereo& s, double from, double to)
{
    double l = std::pow(10.0, render::rms_db(s.left, from, to) / 10);
    double r = std::pow(10.0, render::rms_db(s.right, from, to) / 10);
    return 10 * std::log10(l + r);
}

// Left over right in dB, at most 24: as far off centre as an XI pans
// short of hard left (panning 1, or 255 to the right) in FastTracker 2's
// law.
double balance_db(const render::stereo& s, double from, double to)
{
    double db = render::rms_db(s.left, from, to) - render::rms_db(s.right, from, to);
    return db > 24 ? 24 : (db < -24 ? -24 : db);
}

const render::engine engines[] = {render::engine::openmpt, render::engine::xmp};
const render::note_timing held{1.2, 1.2};

bytes converted(const played_set& set, const std::string& name, const entry_options& entry)
{
    return faithful_xi_of(read_file(set.dir + "/" + name), entry);
}

// Levels of programs against program 0, the reference, held at the given
// notes: timidity's gain of each (amp=, or full peak) against the XI's.
// timidity plays them at velocity 64, where its voice limit holds none of
// them back (render.h); the quietest, two.pat's upper wave, has a gain of
// 6.4.
const int level_velocity = 64;

TEST(FaithfulOptionsPlayback, LevelsMatchTimidityAgainstAReference)
{
    REQUIRE_TIMIDITY();
    played_set set;
    set.add_patch("ref.pat", one_wave(sine(261.63, 12000)));
    set.add_patch("quiet.pat", one_wave(sine(261.63, 4000)));
    set.add_patch("eight.pat", one_wave(sine(261.63, 40, false)));
    set.add_patch("loud.pat", one_wave(sine(261.63, 20000)));
    gus_patch two;
    two.waves = {sine(130.81, 12000), sine(523.25, 20, false)};
    two.waves[0].high_frequency = 300000;
    two.waves[1].low_frequency = 300001;
    set.add_patch("two.pat", two);
    struct program {
        int number;
        std::string patch, options;
        int32_t amp;
        int midi_note;
    };
    const program programs[] = {
        {0, "ref.pat", "", -1, 60},          {1, "quiet.pat", "", -1, 60},
        {2, "eight.pat", "", -1, 60},        {3, "ref.pat", "amp=30", 30, 60},
        {4, "quiet.pat", "amp=250", 250, 60}, {5, "loud.pat", "amp=100", 100, 60},
        {6, "two.pat", "", -1, 48},          {6, "two.pat", "", -1, 72},
        {7, "eight.pat", "amp=180", 180, 60},
    };
    set.config_text = "bank 0\n";
    for (int n = 0; n <= 7; ++n) {
        for (const program& p : programs) {
            if (p.number == n) {
                set.config_text += std::to_string(n) + " " + p.patch + " " + p.options + "\n";
                break;
            }
        }
    }
    set.write_config();
    double timidity_ref = 0, xi_ref[2] = {0, 0};
    for (const program& p : programs) {
        std::string what = std::to_string(p.number) + " " + p.patch + " " + p.options + " @" +
                           std::to_string(p.midi_note);
        double theirs =
            power_db(render::render_config_timidity(set.dir, "set.cfg", false, p.number,
                                                    p.midi_note, held, level_velocity),
                     0.3, 1.0);
        entry_options entry;
        entry.amp = p.amp;
        bytes xi = converted(set, p.patch, entry);
        for (int e = 0; e < 2; ++e) {
            double ours = power_db(render::render_xi_stereo(engines[e], xi, p.midi_note - 11, held),
                                   0.3, 1.0);
            if (p.number == 0) {
                timidity_ref = theirs;
                xi_ref[e] = ours;
                continue;
            }
            EXPECT_NEAR(ours - xi_ref[e], theirs - timidity_ref, 1.0)
                << what << " in " << render::engine_name(engines[e]);
        }
    }
}

// A drum plays at its note= (or its own note) on its own key, and tune=
// moves programs and drums: the pitch of the XI on the drum's key (or the
// played note) against timidity's, in both engines.
TEST(FaithfulOptionsPlayback, NoteAndTunePlayAtTimiditysPitch)
{
    REQUIRE_TIMIDITY();
    played_set set;
    // Looped, so that stripping the drums' loops leaves 1.5 s to play.
    gus_wave long_sine = sine(261.63, 12000, true, 400);
    set.add_patch("sine.pat", one_wave(long_sine));
    gus_wave fixed = long_sine;
    fixed.scale_factor = 0;  // every note at the scale frequency's pitch
    fixed.scale_frequency = 60;
    set.add_patch("fixed.pat", one_wave(fixed));
    struct pitched {
        bool drum;
        int number;  // program, or the drum's note
        std::string patch, options;
        int32_t note;
        double tune;
        int midi_note;     // played
        double expect_hz;  // about
    };
    const pitched cases[] = {
        {true, 62, "sine.pat", "note=55", 55, 0.0, 62, 196.0},
        {true, 64, "sine.pat", "note=52", 52, 0.0, 64, 164.8},
        {true, 60, "sine.pat", "", 0, 0.0, 60, 261.6},
        {true, 40, "sine.pat", "note=70 tune=-1.5", 70, -1.5, 40, 426.6},
        {true, 38, "fixed.pat", "", 0, 0.0, 38, 261.6},
        {false, 0, "sine.pat", "tune=-2", 0, -2.0, 60, 233.1},
        {false, 1, "sine.pat", "tune=0.25", 0, 0.25, 67, 397.7},
    };
    set.config_text = "bank 0\n";
    for (const pitched& c : cases) {
        if (!c.drum) {
            set.config_text += std::to_string(c.number) + " " + c.patch + " " + c.options + "\n";
        }
    }
    set.config_text += "drumset 0\n";
    for (const pitched& c : cases) {
        if (c.drum) {
            set.config_text += std::to_string(c.number) + " " + c.patch + " " + c.options + "\n";
        }
    }
    set.write_config();
    const render::note_timing note{1.2, 1.2};
    for (const pitched& c : cases) {
        std::string what = std::string(c.drum ? "drum " : "program ") + std::to_string(c.number) +
                           " " + c.options;
        render::stereo theirs = render::render_config_timidity(set.dir, "set.cfg", c.drum,
                                                               c.number, c.midi_note, note);
        render::level_curve their_levels = render::measure_levels(theirs.left);
        render::pitch_summary their_pitch = render::summarize_pitch(
            render::track_pitch(theirs.left, their_levels, c.expect_hz, 0.1, 1.0), 0.1, 1.0);
        ASSERT_TRUE(their_pitch.pitched) << what;
        EXPECT_NEAR(their_pitch.mean_cents, 6900 + 1200 * std::log2(c.expect_hz / 440), 10) << what;
        entry_options entry;
        entry.drum = c.drum;
        entry.drum_note = c.drum ? c.number : -1;
        entry.note = c.note;
        entry.tune = c.tune;
        bytes xi = converted(set, c.patch, entry);
        for (render::engine e : engines) {
            render::samples ours = render::render_xi(e, xi, c.midi_note - 11, note);
            render::level_curve levels = render::measure_levels(ours);
            render::pitch_summary pitch = render::summarize_pitch(
                render::track_pitch(ours, levels, c.expect_hz, 0.1, 1.0), 0.1, 1.0);
            ASSERT_TRUE(pitch.pitched) << what << " in " << render::engine_name(e);
            EXPECT_NEAR(pitch.mean_cents, their_pitch.mean_cents, 5.0)
                << what << " in " << render::engine_name(e);
        }
    }
}

// pan= and the patch's own balance: how many dB the left channel lies
// above the right, held. FastTracker 2 and libopenmpt pan an XI sample by
// the square-root law the conversion aims at: within 1 dB of timidity.
// libxmp pans linearly, twice as many dB off centre: there the side is
// right, and centre is centre.
TEST(FaithfulOptionsPlayback, PanningBalancesTheChannelsAsTimidityDoes)
{
    REQUIRE_TIMIDITY();
    played_set set;
    struct panned {
        std::string options;
        int32_t pan;
        uint8_t balance;
    };
    const panned cases[] = {
        {"pan=-40", 38, 7},  {"pan=left", 0, 7}, {"pan=60", 101, 7}, {"pan=-90", 6, 7},
        {"pan=center", 64, 0}, {"", -1, 7},      {"", -1, 3},       {"", -1, 12},
        {"", -1, 0},
    };
    set.config_text = "bank 0\n";
    for (size_t k = 0; k < sizeof cases / sizeof cases[0]; ++k) {
        gus_wave w = sine(261.63, 12000);
        w.balance = cases[k].balance;
        std::string name = "b" + std::to_string(k) + ".pat";
        set.add_patch(name, one_wave(w));
        set.config_text += std::to_string(k) + " " + name + " " + cases[k].options + "\n";
    }
    set.write_config();
    for (size_t k = 0; k < sizeof cases / sizeof cases[0]; ++k) {
        const panned& c = cases[k];
        std::string what = c.options + " balance " + std::to_string(c.balance);
        double theirs = balance_db(render::render_config_timidity(set.dir, "set.cfg", false,
                                                                  static_cast<int>(k), 60, held),
                                   0.3, 1.0);
        entry_options entry;
        entry.pan = c.pan;
        bytes xi = converted(set, "b" + std::to_string(k) + ".pat", entry);
        for (render::engine e : engines) {
            double ours = balance_db(render::render_xi_stereo(e, xi, 49, held), 0.3, 1.0);
            if (e == render::engine::openmpt) {
                EXPECT_NEAR(ours, theirs, 1.0) << what;
            } else if (std::fabs(theirs) < 0.5) {
                EXPECT_NEAR(ours, theirs, 1.0) << what << " in libxmp";
            } else {
                EXPECT_GT(ours * theirs, 0.0) << what << " in libxmp";
            }
        }
    }
}

// Seconds from the start to the end of the last 10 ms frame above -40 dB
// of the peak.
double sounding_seconds(const render::samples& s)
{
    render::level_curve levels = render::measure_levels(s);
    size_t last = levels.db.size();
    while (last > 0 && levels.db[last - 1] < -40) {
        --last;
    }
    return last * render::frame_seconds;
}

// A looped cymbal-like drum of 1.24 s, its loop the last 0.3 s, and 0.1 s
// of silence behind it, held 3 s: timidity strips the drum's loop and it
// stops at its end, as does a program's under strip=loop; a program keeps
// its loop until the key goes up, also under strip=tail. (A drum under
// keep=loop is left to the byte tests: timidity's resample cache, on by
// default, plays the held note of a looped drum once through its data;
// without it, -S 0, the drum loops until its key goes up, as the XI does.)
TEST(FaithfulOptionsPlayback, StrippedLoopsEndWhereTimiditysDo)
{
    REQUIRE_TIMIDITY();
    played_set set;
    gus_wave w = sine(440.0, 12000, true, 545);  // 545 periods, 1.24 s
    w.loop_start = static_cast<uint32_t>(w.data.size() * 3 / 4) & ~1u;
    w.data.resize(w.data.size() + 2 * 4410);  // a tail of 0.1 s
    for (size_t i = w.loop_end; i < w.data.size(); ++i) {
        w.data[i] = 0;
    }
    set.add_patch("cymbal.pat", one_wave(w));
    struct stripped {
        bool drum;
        int number;
        std::string options;
        int8_t strip_loop;
        bool strip_tail;
    };
    const stripped cases[] = {
        // At note 69, the wave's root, as a program plays it at A-4.
        {true, 52, "note=69", -1, false},
        {false, 0, "", -1, false},
        {false, 1, "strip=loop", 1, false},
        {false, 2, "strip=tail", -1, true},
    };
    set.config_text = "bank 0\n";
    for (const stripped& c : cases) {
        if (!c.drum) {
            set.config_text += std::to_string(c.number) + " cymbal.pat " + c.options + "\n";
        }
    }
    set.config_text += "drumset 0\n";
    for (const stripped& c : cases) {
        if (c.drum) {
            set.config_text += std::to_string(c.number) + " cymbal.pat " + c.options + "\n";
        }
    }
    set.write_config();
    const render::note_timing three_seconds{3.0, 4.2};
    for (const stripped& c : cases) {
        std::string what = std::string(c.drum ? "drum " : "program ") + std::to_string(c.number) +
                           " " + c.options;
        int midi_note = c.drum ? c.number : 69;
        double theirs = sounding_seconds(render::render_config_timidity(
                                             set.dir, "set.cfg", c.drum, c.number, midi_note,
                                             three_seconds)
                                             .left);
        entry_options entry;
        entry.drum = c.drum;
        entry.drum_note = c.drum ? c.number : -1;
        entry.note = c.drum ? 69 : 0;
        entry.strip_loop = c.strip_loop;
        entry.strip_tail = c.strip_tail;
        bytes xi = converted(set, "cymbal.pat", entry);
        for (render::engine e : engines) {
            double ours = sounding_seconds(render::render_xi(e, xi, midi_note - 11, three_seconds));
            EXPECT_NEAR(ours, theirs, 0.1) << what << " in " << render::engine_name(e);
        }
    }
}

// Real instruments of a real set, each wave at its own level: freepats
// programs converted one patch at a time (where timidity scales every wave
// to full peak), at notes that take each of their waves, against the piano
// at middle C, in a freepats configuration through timidity at velocity 64.
TEST(FaithfulOptionsPlayback, FreepatsWavesAndInstrumentsKeepTimiditysLevels)
{
    REQUIRE_TIMIDITY();
    REQUIRE_FREEPATS();
    std::vector<std::string> files = freepats_patches();
    const char* names[] = {"000_Acoustic_Grand_Piano", "008_Celesta", "019_Church_Organ",
                           "056_Trumpet", "073_Flute"};
    std::string dir = make_temp_dir();
    std::string config = "bank 0\n";
    std::vector<std::string> paths;
    for (const char* name : names) {
        std::string path = patch_named(files, name);
        ASSERT_FALSE(path.empty()) << name;
        config += std::to_string(paths.size()) + " " + path + "\n";
        paths.push_back(path);
    }
    write_text_file(dir + "/set.cfg", config);
    const render::note_timing short_note{0.36, 0.36};
    double timidity_ref = 0, xi_ref[2] = {0, 0};
    for (size_t k = 0; k < paths.size(); ++k) {
        std::string work = make_temp_dir();
        write_file(work + "/p.pat", read_file(paths[k]));
        ASSERT_EQ(run_tembrix(work, {"--faithful", "p.pat"}).exit_status, 0) << names[k];
        bytes xi = read_file(work + "/p.xi");
        for (int midi_note : {60, 36, 48, 72, 84}) {
            std::string what = std::string(names[k]) + " @" + std::to_string(midi_note);
            double theirs = power_db(render::render_config_timidity(dir, "set.cfg", false,
                                                                    static_cast<int>(k),
                                                                    midi_note, short_note, 64),
                                     0.03, 0.3);
            for (int e = 0; e < 2; ++e) {
                double ours = power_db(
                    render::render_xi_stereo(engines[e], xi, midi_note - 11, short_note), 0.03,
                    0.3);
                if (k == 0 && midi_note == 60) {
                    timidity_ref = theirs;
                    xi_ref[e] = ours;
                    continue;
                }
                EXPECT_NEAR(ours - xi_ref[e], theirs - timidity_ref, 1.0)
                    << what << " in " << render::engine_name(engines[e]);
            }
        }
    }
}

}  // namespace

#endif  // TEMBRIX_HAVE_TRACKERS
