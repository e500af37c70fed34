// Single-patch conversion: the listing, "env" and the XI file of whole runs,
// and the XI instrument block and sample headers on their own.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <thread>

#include "runs.h"
#include "formats/gus/patch_wave.h"
#include "formats/xi/xi_instrument.h"
#include "formats/xi/xi_samples.h"
#include "conversion/default_conversion.h"

namespace {

// Console text shared by the runs whose patches keep the default header fields. It stops just
// before " waves:", because the wave count, volume and data size that follow differ from test to
// test.
const std::string patch_head_listing =
    "GF1PATCH110; ID#000002; Test patch"
    "\ninstrs:1 voic:14 chan:0";

// Listing of the instrument and layer headers for a run that reaches the waves. The positions
// follow from the header sizes: 129 bytes of patch header plus 63 of instrument header give 192,
// and 47 more of layer header give 239. The second number of each pair is the position plus the
// size, here equal because the size is 0.
std::string layer_listing(int waves)
{
    return "\ninstr: 0 test lays:1 size:0 (pos:192->192)"
           "\nlayer:0,0 waves:" + std::to_string(waves) + " size:0 (pos:239->239)";
}

// Builds the 12 envelope points of an XI instrument from the leading ones. The list must hold 1 to
// 12 points: the padding copies the point before it, so there has to be a first one.
std::array<std::array<uint16_t, 2>, 12> points_of(
    std::initializer_list<std::array<uint16_t, 2>> first_six)
{
    std::array<std::array<uint16_t, 2>, 12> points = {};
    size_t i = 0;
    for (const auto& p : first_six) points[i++] = p;
    // The last given point fills the rest, so {{0, 0}, {1, 0}} becomes one {0, 0} followed by
    // eleven {1, 0}.
    for (; i < 12; ++i) points[i] = points[i - 1];
    return points;
}

// Two waves whose sorted order differs from their file order: the high
// one first in the file, 8-bit signed with a forward loop; the low one
// second, 16-bit unsigned with a ping-pong loop.
gus_wave high_wave()
{
    gus_wave w;
    w.name = "hi";
    w.loop_start = 1;
    w.loop_end = 3;
    w.sample_rate = 8363;
    // One above the low wave's high frequency of 523250, so the two ranges adjoin without
    // overlapping.
    w.low_frequency = 523251;
    w.high_frequency = 4000000;
    w.root_frequency = 523251;
    w.balance = 15;
    w.envelope_rates = {1, 2, 3, 4, 5, 6};
    w.envelope_offsets = {7, 8, 9, 10, 11, 12};
    // Bit 0x04 turns the loop on. Bits 0x01 (16-bit) and 0x02 (unsigned) are clear, and so is
    // 0x40, which lets the expected envelope type show which wave supplied the envelope.
    w.modes = 0x24;
    w.data = {0x00, 0x01, 0xFF};
    return w;
}

gus_wave low_wave()
{
    gus_wave w;
    w.name = "lo";
    w.loop_start = 0;
    w.loop_end = 4;
    w.sample_rate = 44100;
    w.low_frequency = 0;
    w.high_frequency = 523250;
    w.root_frequency = 261625;
    w.balance = 0;
    w.vibrato_sweep = 5;
    w.vibrato_rate = 6;
    w.vibrato_depth = 7;
    // Bits 0x01 and 0x02 make the data 16-bit unsigned, 0x04 with 0x08 a ping-pong loop, and 0x40
    // switches the volume envelope on.
    w.modes = 0x4F;
    // Little-endian values 0x8000, 0x8001 and 0x0000, which are 0, 1 and -32768 once the unsigned
    // bias of 32768 is taken off.
    w.data = {0x00, 0x80, 0x01, 0x80, 0x00, 0x00};
    return w;
}

// Runs the program on a patch in which file order and sorted order differ, so each output shows
// which order it follows: the listing and "env" go by the file, the XI instrument and its samples
// by the sort.
TEST(PatchConversion, WholeRunListingEnvAndXi)
{
    gus_patch p;
    p.master_volume = 100;
    // Listed as a signed number, -1, and added to the position as such: 129 - 1 gives the 128 in
    // "pos:129->128".
    p.data_size = 0xFFFFFFFF;
    p.waves = {high_wave(), low_wave()};
    std::string dir = make_temp_dir();
    write_file(dir + "/two.pat", build_patch(p));

    run_result r = run_tembrix(dir, {"two.pat"});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.console, patch_head_listing + " waves:2 vol:100 size:-1 (pos:129->128)" +
                             layer_listing(2) +
                             "\nwave:0 hi frac:0 size:3(1->3) rate:8363 freq:523(523->4000)"
                             "\ntune:1 bal:15 mode:24 sfreq:3c sfac:400"
                             "\nwave:1 lo frac:0 size:6(0->4) rate:44100 freq:261(0->523)"
                             "\ntune:1 bal:0 mode:4f sfreq:3c sfac:400"
                             "\nSort: 1 0\n");

    // Envelope rates and offsets of the first wave in the file, then six zero bytes. The low
    // wave's vibrato values 5, 6 and 7 do not appear, although that wave sorts first.
    EXPECT_EQ(read_file(dir + "/env"),
              (bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0, 0, 0, 0, 0, 0}));

    xi_file xi;
    xi.instrument_name = "two.pat";
    // Note 60 is 523251 in the patch's thousandths of a hertz, one above the low wave's upper
    // limit of 523250, so the second sample starts exactly there.
    for (int n = 60; n < 96; ++n) xi.key_map[n] = 1;
    // The envelope comes from the low wave, first in sorted order, which keeps the default rates
    // and offsets. Levels are offsets divided by 4: 245 gives 61 and 10 gives 2. The high wave's
    // offsets of 7 to 12 would have given levels of 1 to 3.
    xi.volume_points = points_of({{0, 0}, {1, 61}, {1, 61}, {1, 61}, {1, 61}, {1, 2}});
    xi.volume_type = 1;
    xi.vibrato_sweep = 5;
    xi.vibrato_depth = 7;
    xi.vibrato_rate = 6;
    // Fields run length, loop start, loop length, volume, finetune, type, panning, relative note,
    // name, data. The data are deltas: the low wave's 0, 1, -32768 become 0, 1 and 0x7FFF, the
    // last one wrapping in 16 bits; the high wave's 0, 1, -1 become 0, 1, 0xFE.
    xi.samples = {
        {6, 0, 4, 50, 100, 0x12, 0, 28, "lo", {0x00, 0x00, 0x01, 0x00, 0xFF, 0x7F}},
        {3, 1, 2, 50, 0, 0x01, 240, 244, "hi", {0x00, 0x01, 0xFE}},
    };
    EXPECT_EQ(hex_dump(read_file(dir + "/two.xi")), hex_dump(build_xi(xi)));
    EXPECT_EQ(list_files(dir), (std::vector<std::string>{"env", "two.pat", "two.xi"}));
}

// A patch without waves still converts: the run succeeds and writes an instrument without samples.
TEST(PatchConversion, LayerWithoutWaves)
{
    gus_patch p;
    std::string dir = make_temp_dir();
    write_file(dir + "/none.pat", build_patch(p));
    // Put there beforehand to show that a run without waves leaves an existing "env" as it is.
    write_file(dir + "/env", {9, 9, 9});

    run_result r = run_tembrix(dir, {"none.pat"});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.console, patch_head_listing + " waves:0 vol:127 size:0 (pos:129->129)" +
                             layer_listing(0) + "\nSort:\n");
    EXPECT_EQ(read_file(dir + "/env"), (bytes{9, 9, 9}));

    xi_file xi;
    xi.instrument_name = "none.pat";
    // With no wave to take an envelope from, the level stays 0 from the first point to the last.
    xi.volume_points = points_of({{0, 0}, {1, 0}});
    EXPECT_EQ(hex_dump(read_file(dir + "/none.xi")), hex_dump(build_xi(xi)));
}

// Converts a patch with one single-byte wave per given low frequency and returns the console from
// the last "\nSort:" to its end, so the comparison also covers anything printed after that line.
// If the line is absent, substr throws and the test fails.
std::string sort_line_of(const std::vector<uint32_t>& low_frequencies)
{
    gus_patch p;
    for (uint32_t low : low_frequencies) {
        gus_wave w;
        w.low_frequency = low;
        w.data = {1};
        p.waves.push_back(w);
    }
    std::string dir = make_temp_dir();
    write_file(dir + "/s.pat", build_patch(p));
    run_result r = run_tembrix(dir, {"s.pat"});
    EXPECT_EQ(r.exit_status, 0);
    return r.console.substr(r.console.rfind("\nSort:"));
}

// Waves are ordered by low frequency, compared as unsigned: taken as signed, 0xFFFFFFFF and
// 0x80000000 would sort before 1. Equal frequencies need not keep file order. In {5, 5, 3} wave 2
// trades places with wave 0, which lands behind wave 1 and gives 2 1 0, where a stable sort would
// give 2 0 1.
TEST(PatchConversion, SortOrderOfTheWaves)
{
    EXPECT_EQ(sort_line_of({7}), "\nSort: 0\n");
    EXPECT_EQ(sort_line_of({4, 4, 4}), "\nSort: 0 1 2\n");
    EXPECT_EQ(sort_line_of({5, 5, 3}), "\nSort: 2 1 0\n");
    EXPECT_EQ(sort_line_of({5, 3, 5, 3}), "\nSort: 1 3 2 0\n");
    EXPECT_EQ(sort_line_of({0xFFFFFFFF, 0x80000000, 1}), "\nSort: 2 1 0\n");
    EXPECT_EQ(sort_line_of({16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}),
              "\nSort: 15 14 13 12 11 10 9 8 7 6 5 4 3 2 1 0\n");
}

TEST(PatchConversion, ListsFrequenciesInWholeHertzAndFullNames)
{
    gus_patch p;
    gus_wave w;
    w.name = "SEVEN77";
    w.root_frequency = 999;
    w.low_frequency = 261625;
    // The largest 32-bit value, so a signed reading would show up as a negative number. Divided by
    // 1000 and cut off it lists as 4294967, just as the root of 999 lists as 0.
    w.high_frequency = 4294967295u;
    w.tune = 65535;
    w.fractions = 0xAB;
    p.waves = {w};
    std::string dir = make_temp_dir();
    write_file(dir + "/f.pat", build_patch(p));
    run_result r = run_tembrix(dir, {"f.pat"});
    EXPECT_NE(r.console.find("\nwave:0 SEVEN77 frac:ab size:0(0->0) rate:44100 freq:0(261->4294967)"
                             "\ntune:65535 bal:7 mode:0 sfreq:3c sfac:400\nSort: 0"),
              std::string::npos)
        << r.console;
    bytes xi = read_file(dir + "/f.xi");
    ASSERT_EQ(xi.size(), 298u + 40);
    // The name is the last 22 bytes of the 40-byte sample header, and this wave has no data behind
    // it, so the slice to the end of the file is the name alone: 7 letters and 15 spaces.
    bytes name = slice(xi, 298 + 18);
    EXPECT_EQ(std::string(name.begin(), name.end()), "SEVEN77" + std::string(15, ' '));
}

// A patch that has to end the run with an error, and the text the console must finish with. The
// tail includes the last listing line printed before the stop, which pins down how far the run
// got.
struct stop_case {
    const char* what;
    bytes patch;
    std::string console_tail;  // what the console ends with
};

// Builds a valid one-wave patch after letting the caller alter its fields. The change comes after
// the wave is added, so it can override counts and leave them at odds with the contents.
bytes patch_with(void (*change)(gus_patch&))
{
    gus_patch p;
    gus_wave w;
    w.data = {1, 2};
    p.waves = {w};
    change(p);
    return build_patch(p);
}

// Shortens a patch to its first bytes. The length must not exceed the current size, since resize
// would then append zeros instead of cutting.
bytes cut(bytes b, size_t length)
{
    b.resize(length);
    return b;
}

// Each row stops the run at a later point of the headers. Fields that the file ends before are
// listed with all bits set, as in "instrs:255" or "sfreq:ffff": the listing line is still printed
// and the error follows it. The cut lengths are offsets of the field in question, such as 129 + 22
// for the layer count in the instrument header.
TEST(PatchConversion, StopsOnLimitsAndShortFiles)
{
    bytes good = patch_with([](gus_patch&) {});
    std::vector<gus_wave> seventeen(17);
    const stop_case cases[] = {
        {"empty file", {}, "Error: Wrong patch\n"},
        {"12 bytes", cut(good, 12), "GF1PATCH110\nError: Wrong patch\n"},
        {"81 bytes", cut(good, 81), "; Test patch" + std::string(0, ' ') + "\nError: Wrong patch\n"},
        {"two instruments", patch_with([](gus_patch& p) { p.instruments = 2; }),
         "; Test patch\ninstrs:2\nError: More than 1 instrument\n"},
        {"ends before the instrument count", cut(good, 82),
         "; Test patch\ninstrs:255\nError: Wrong patch\n"},
        {"two layers", patch_with([](gus_patch& p) { p.layers = 2; }),
         "\ninstr: 0 test lays:2\nError: More than 1 layer\n"},
        {"ends before the layer count", cut(good, 129 + 22),
         "\ninstr: 0 test lays:255\nError: Wrong patch\n"},
        {"17 waves", patch_with([](gus_patch& p) { p.layer_waves = 17; }),
         "\nlayer:0,0 waves:17 size:0 (pos:239->239)\nError: More than 16 waves in layer\n"},
        {"ends before the wave count", cut(good, 192 + 6),
         " waves:255 size:0 (pos:198->198)\nError: Wrong patch\n"},
        {"ends inside the layer's reserved bytes", cut(good, 230),
         "\nlayer:0,0 waves:1 size:0 (pos:230->230)\nError: Wrong patch\n"},
        {"ends inside a wave header", cut(good, 239 + 50),
         "\ntune:1 bal:7 mode:ff sfreq:ffff sfac:ffff\nError: Wrong patch\n"},
    };
    for (const stop_case& c : cases) {
        std::string dir = make_temp_dir();
        write_file(dir + "/p.pat", c.patch);
        run_result r = run_tembrix(dir, {"p.pat"});
        EXPECT_EQ(r.exit_status, 1) << c.what;
        // Guards the subtraction below: with a console shorter than the tail, the unsigned
        // difference would wrap and substr would throw.
        ASSERT_GE(r.console.size(), c.console_tail.size()) << c.what;
        EXPECT_EQ(r.console.substr(r.console.size() - c.console_tail.size()), c.console_tail)
            << c.what << ":\n" << r.console;
        // A failed run leaves no XI file.
        EXPECT_FALSE(file_exists(dir + "/p.xi")) << c.what;
    }
}

// Sixteen waves are the most a layer may hold, as 17 stop the run. The count in the patch header
// is merely listed: it says 3 here, and all 16 waves of the layer are converted.
TEST(PatchConversion, SixteenWavesAndAHeaderWaveCountThatDiffers)
{
    gus_patch p;
    p.header_waves = 3;
    for (int i = 0; i < 16; ++i) {
        gus_wave w;
        w.low_frequency = static_cast<uint32_t>(16 - i);
        // A one-byte wave is its own delta, because coding starts from 0, so the wave's number
        // turns up unchanged in the XI file and identifies it.
        w.data = {static_cast<uint8_t>(i)};
        p.waves.push_back(w);
    }
    std::string dir = make_temp_dir();
    write_file(dir + "/p.pat", build_patch(p));
    run_result r = run_tembrix(dir, {"p.pat"});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_NE(r.console.find(" waves:3 vol:127"), std::string::npos);
    EXPECT_NE(r.console.find("\nlayer:0,0 waves:16"), std::string::npos);
    bytes xi = read_file(dir + "/p.xi");
    ASSERT_EQ(xi.size(), 298u + 16 * 40 + 16);
    // Sorted order is reverse file order: wave 15's byte comes first.
    for (int k = 0; k < 16; ++k) EXPECT_EQ(xi[298 + 16 * 40 + k], 15 - k);
}

// The header states 5 bytes where the file holds 2. The shortage is met while samples are written,
// after the sort line and "env", so "env" remains on disk while no XI file does.
TEST(PatchConversion, AShortLastWaveIsAWrongPatch)
{
    gus_patch p;
    gus_wave w;
    w.wave_size = 5;
    w.data = {0x10, 0x20};
    p.waves = {w};
    std::string dir = make_temp_dir();
    write_file(dir + "/p.pat", build_patch(p));
    run_result r = run_tembrix(dir, {"p.pat"});
    EXPECT_EQ(r.exit_status, 1);
    const std::string tail = "\nSort: 0\nError: Wrong patch\n";
    ASSERT_GE(r.console.size(), tail.size());
    EXPECT_EQ(r.console.substr(r.console.size() - tail.size()), tail);
    EXPECT_EQ(list_files(dir), (std::vector<std::string>{"env", "p.pat"}));
}

// A 16-bit wave of 5 bytes is converted as 4, and its loop end is rounded down to a whole value.
TEST(PatchConversion, OddSized16BitWaveDropsItsLastByte)
{
    gus_patch p;
    gus_wave a;
    a.modes = 0x01;
    a.loop_end = 3;  // on whole values: 2
    a.data = {0x01, 0x00, 0x03, 0x00, 0x77};
    gus_wave b;
    // Sorts this wave behind the odd one. Its byte 0x05 arriving intact shows that the dropped
    // 0x77 was still read past; otherwise 0x77 would be taken as this wave's data.
    b.low_frequency = 1;
    b.data = {0x05};
    p.waves = {a, b};
    std::string dir = make_temp_dir();
    write_file(dir + "/p.pat", build_patch(p));
    EXPECT_EQ(run_tembrix(dir, {"p.pat"}).exit_status, 0);
    bytes xi = read_file(dir + "/p.xi");
    ASSERT_EQ(xi.size(), 298u + 80 + 4 + 1);
    // Length 4, loop start 0, loop length 2: the loop end of 3 falls inside the second 16-bit
    // value and moves down to 2.
    EXPECT_EQ(slice(xi, 298, 310), (bytes{4, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0}));
    // The values 1 and 3 become deltas 1 and 2. The next wave's 5 follows unchanged because its
    // coding starts again from 0.
    EXPECT_EQ(slice(xi, 378), (bytes{0x01, 0x00, 0x02, 0x00, 0x05}));
}

// ------------------------------------------------ the XI block in process

bytes captured(void (*write)(FILE*, const void*), const void* context)
{
    FILE* f = std::tmpfile();
    write(f, context);
    bytes out = contents_of(f);
    std::fclose(f);
    return out;
}

struct instrument_input {
    std::vector<patch_wave> waves;  // in sorted order
};

// The 232-byte block behind the 66-byte file header.
bytes instrument_block(const std::vector<patch_wave>& waves)
{
    instrument_input in{waves};
    return slice(captured(
        [](FILE* f, const void* c) {
            const auto& waves = static_cast<const instrument_input*>(c)->waves;
            patch_contents patch = {};
            // The waves are given in sorted order already, so each position refers to itself and
            // sample numbers equal indexes into the input.
            for (uint8_t i = 0; i < 16; ++i) patch.sort_order[i] = i;
            std::copy(waves.begin(), waves.end(), patch.waves);
            patch.wave_count = static_cast<uint32_t>(waves.size());
            write_xi_instrument_block({f, container_xi_file, "test"}, default_instrument_block(patch));
        },
        &in), 66);
}

patch_wave wave_up_to(uint32_t high_frequency)
{
    patch_wave w = {};
    w.high_frequency = high_frequency;
    return w;
}

// High frequencies of the waves in sorted order and the expected map in short form: each pair
// gives the first note of a sample, which holds up to the next pair's note or to note 95.
struct key_map_case {
    std::vector<uint32_t> high_frequencies;
    std::vector<std::pair<int, int>> first_note_of_each_sample;  // (note, sample)
};

// A note belongs to the current sample while its frequency is not above that sample's high
// frequency, so 261625 covers note 48 and the next sample starts at 49. The map moves on by at
// most one sample per note: of two waves ending at 97998, the second still gets note 32. The last
// sample takes the remaining notes even above its limit. A limit of 16350 lies below note 0, so
// that sample gets none.
TEST(XiInstrument, KeyMapFollowsTheHighFrequencies)
{
    const key_map_case cases[] = {
        {{261625, 523251, 4000000}, {{0, 0}, {49, 1}, {61, 2}}},
        {{261625, 523251}, {{0, 0}, {49, 1}}},
        {{97998, 97998, 4000000}, {{0, 0}, {32, 1}, {33, 2}}},
        {{1000}, {{0, 0}}},
        {{16350, 4000000}, {{0, 1}}},
    };
    for (const key_map_case& c : cases) {
        std::vector<patch_wave> waves;
        for (uint32_t high : c.high_frequencies) waves.push_back(wave_up_to(high));
        bytes block = instrument_block(waves);
        ASSERT_EQ(block.size(), 232u);
        bytes expected(96);
        for (size_t i = 0; i < c.first_note_of_each_sample.size(); ++i) {
            int from = c.first_note_of_each_sample[i].first;
            int to = i + 1 < c.first_note_of_each_sample.size()
                         ? c.first_note_of_each_sample[i + 1].first
                         : 96;
            for (int n = from; n < to; ++n)
                expected[n] = static_cast<uint8_t>(c.first_note_of_each_sample[i].second);
        }
        EXPECT_EQ(slice(block, 0, 96), expected)
            << "first high frequency " << c.high_frequencies[0];
        // Low byte of the sample count, which sits in the last two bytes of the block.
        EXPECT_EQ(block[230], c.high_frequencies.size());
    }
}

// Envelope fields of the first wave and the points they must give. Points 7 to 11 are not listed
// because they repeat point 6.
struct envelope_case {
    std::array<uint8_t, 6> rates;
    std::array<uint8_t, 6> offsets;
    uint8_t modes;
    std::vector<std::array<uint16_t, 2>> points;  // points 0 to 6
    uint8_t type;
};

// Each stage moves from the previous level to the next offset, and its time is added to a running
// sum, so x does not fall. A stage without a change of level adds nothing: six offsets of 255
// reach x = 44 in the first stage and stay there. The y value is the offset divided by 4, so 200
// gives 50. In the type, mode bit 0x40 sets 1 and bit 0x20 sets 2.
TEST(XiInstrument, VolumeEnvelopeFromTheFirstWave)
{
    const envelope_case cases[] = {
        {{0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F},
         {245, 245, 245, 245, 10, 10},
         0x60,
         {{0, 0}, {1, 61}, {1, 61}, {1, 61}, {1, 61}, {1, 2}, {1, 2}},
         3},
        {{0x3F, 0x10, 0x90, 0xC1, 0x3F, 0x3F},
         {255, 200, 100, 50, 0, 0},
         0x40,
         {{0, 0}, {1, 63}, {1, 50}, {8, 25}, {324, 12}, {324, 0}, {324, 0}},
         1},
        // A rate of 0x40 behaves as 0x41.
        {{0x40, 0, 0, 0, 0, 0}, {255, 255, 255, 255, 255, 255}, 0x20,
         {{0, 0}, {44, 63}, {44, 63}, {44, 63}, {44, 63}, {44, 63}, {44, 63}}, 2},
        {{0x41, 0, 0, 0, 0, 0}, {255, 255, 255, 255, 255, 255}, 0x1F,
         {{0, 0}, {44, 63}, {44, 63}, {44, 63}, {44, 63}, {44, 63}, {44, 63}}, 0},
        // Each of the next rows has a point whose x moves by one when one of
        // the single-precision steps is kept in double precision instead.
        // The time sum: point 3 would be 16.
        {{66, 40, 40, 3, 13, 29}, {192, 134, 195, 173, 53, 191}, 0x60,
         {{0, 0}, {16, 48}, {16, 33}, {17, 48}, {17, 43}, {17, 13}, {17, 47}}, 3},
        // The time of one stage: point 3 would be 6.
        {{184, 73, 73, 180, 84, 176}, {109, 34, 176, 12, 234, 161}, 0x40,
         {{0, 0}, {2, 27}, {4, 8}, {7, 44}, {11, 3}, {13, 58}, {15, 40}}, 1},
        // The speed: point 2 would be 49.
        {{228, 134, 236, 52, 243, 95}, {34, 197, 130, 88, 178, 29}, 0x20,
         {{0, 0}, {10, 8}, {48, 49}, {66, 32}, {66, 22}, {86, 44}, {86, 7}}, 2},
        // The constant 0.0014 taken in single precision: point 2 would be 97.
        {{146, 212, 170, 127, 47, 72}, {206, 61, 222, 157, 48, 66}, 0x00,
         {{0, 0}, {16, 51}, {98, 15}, {103, 55}, {103, 39}, {103, 12}, {104, 16}}, 0},
    };
    for (const envelope_case& c : cases) {
        patch_wave w = {};
        std::copy(c.rates.begin(), c.rates.end(), w.envelope_rates);
        std::copy(c.offsets.begin(), c.offsets.end(), w.envelope_offsets);
        w.modes = c.modes;
        // Three different values, so that a mix-up of sweep, depth and rate shows in the bytes
        // compared below.
        w.vibrato_sweep = 1;
        w.vibrato_depth = 2;
        w.vibrato_rate = 3;
        bytes block = instrument_block({w});
        byte_writer expected;
        for (size_t k = 0; k < 12; ++k) {
            const auto& p = c.points[k < 6 ? k : 6];
            expected.u16(p[0]);
            expected.u16(p[1]);
        }
        EXPECT_EQ(hex_dump(slice(block, 96, 144)), hex_dump(expected.out))
            << "rates start " << int(c.rates[0]);
        // Point counts, sustain and loops, type, vibrato, fadeout.
        EXPECT_EQ(slice(block, 192, 208),
                  (bytes{4, 0, 2, 0, 0, 0, 0, 0, c.type, 0, 0, 1, 2, 3, 128, 0}));
    }
}

// ------------------------------------------------ sample headers in process

struct samples_input {
    patch_wave wave;
    uint16_t master_volume;
};

// Converts a patch of one wave in process and returns the 40-byte header of its sample. The zeroed
// sort order already points at wave 0, so it needs no setting up.
bytes sample_header(const patch_wave& wave, uint16_t master_volume = 127)
{
    samples_input in{wave, master_volume};
    bytes out = captured(
        [](FILE* f, const void* c) {
            const auto* in = static_cast<const samples_input*>(c);
            patch_contents patch = {};
            patch.waves[0] = in->wave;
            patch.wave_count = 1;
            patch.master_volume = in->master_volume;
            // Data of the stated size: a wave that ends early stops the run.
            FILE* data = std::tmpfile();
            for (uint32_t i = 0; i < in->wave.wave_size; ++i) std::fputc(0, data);
            // Moves back to the start, since the writer reads from the current position and would
            // otherwise find the end of the data at once.
            std::rewind(data);
            write_default_instrument(data, {f, container_xi_file, "test"}, patch);
            std::fclose(data);
        },
        &in);
    // Behind the file header and the instrument block.
    out.erase(out.begin(), out.begin() + 298);
    // Cuts off the sample data behind the header, whose length depends on the wave size.
    out.resize(40);
    return out;
}

// A wave with just the two fields that determine tuning. The rest is zero: no data, no loop, 8-bit
// signed.
patch_wave tuned(uint32_t root_frequency, uint16_t sample_rate)
{
    patch_wave w = {};
    w.root_frequency = root_frequency;
    w.sample_rate = sample_rate;
    return w;
}

struct tuning_case {
    uint32_t root_frequency;
    uint16_t sample_rate;
    uint8_t relative_note;
    uint8_t finetune;
};

// The tuning in semitones is 12 * log2(C4 / root * rate / 8363), split into a whole part rounded
// down and a fraction in 128ths. For 261625 at 44100 it is about 28.78, giving note 28 and
// finetune 100. Negative notes are stored as 256 plus the value: 440000 at 8363 is 9 semitones
// down, hence 247, and a root just above C4 gives 255 with finetune 127. A root or rate of 0 gives
// 0 and 0, as no logarithm exists.
TEST(XiSamples, RelativeNoteAndFinetune)
{
    const tuning_case cases[] = {
        {261625, 44100, 28, 100},  {261625, 8363, 0, 0},     {261626, 8363, 255, 127},
        {440000, 8363, 247, 0},    {523251, 8363, 244, 0},   {3951073, 8363, 208, 127},
        {1000, 8363, 96, 48},      {0, 44100, 0, 0},         {261625, 0, 0, 0},
        {1, 65535, 251, 77},
        // The root taken as unsigned: as a signed value it has no logarithm.
        {4294967295u, 8363, 87, 123},
        // s just below a whole negative number: 256 + s rounds up to the
        // next semitone in single precision (253 and 246).
        {311127, 8363, 252, 127},  {2458188, 44100, 245, 127},
        // s kept in double precision after the root's step (finetune 21, 111).
        {1766895, 16000, 234, 20}, {826639, 44100, 8, 110},
        // s kept in double precision after the rate's step (finetune 12, 59).
        {3347517, 16000, 223, 13}, {3897347, 8000, 208, 60},
        // C4 (261625.56) or ln 2 taken in single precision (finetune 63, 32).
        {762016, 8363, 237, 62},   {2422945, 44100, 246, 31},
    };
    for (const tuning_case& c : cases) {
        bytes h = sample_header(tuned(c.root_frequency, c.sample_rate));
        EXPECT_EQ(h[16], c.relative_note) << c.root_frequency << " at " << c.sample_rate;
        EXPECT_EQ(h[13], c.finetune) << c.root_frequency << " at " << c.sample_rate;
    }
}

// Checks every byte of one header, so field order and byte order are covered too. The loop is
// stored as a length, 900 - 100 = 800 or 0x0320, and a balance of 7 becomes panning 0x70.
TEST(XiSamples, AWholeSampleHeader)
{
    patch_wave w = tuned(261625, 44100);
    w.wave_size = 1000;
    w.loop_start = 100;
    w.loop_end = 900;
    w.balance = 7;
    w.modes = 0x04;
    // Four characters, to take the terminating zero along.
    std::copy_n("abc", 4, w.name);
    byte_writer expected;
    expected.raw({0xE8, 0x03, 0x00, 0x00, 0x64, 0x00, 0x00, 0x00, 0x20, 0x03, 0x00, 0x00, 0x40,
                  0x64, 0x01, 0x70, 0x1C, 0x00});
    expected.padded("abc", 22);
    EXPECT_EQ(sample_header(w), expected.out);
}

// Volume fits (master + 1) / 2 with a cap of 64: 126 gives 63, 1 gives 1, 200 gives 64. Panning is
// 16 times the balance within one byte, so 16 wraps to 0. Type has 0x10 for 16-bit data. A loop
// needs mode bit 0x04; with 0x08 it is ping-pong, 2, even if 0x10 is set, while 0x10 without 0x08
// leaves no loop, as in 0x14.
TEST(XiSamples, VolumePanningLoopAndType)
{
    struct header_case {
        uint16_t master_volume;
        uint8_t balance;
        uint8_t modes;
        uint8_t volume, panning, type;
    };
    const header_case cases[] = {
        {200, 16, 0x05, 64, 0, 0x11}, {126, 15, 0x1D, 63, 240, 0x12}, {100, 0, 0x14, 50, 0, 0x00},
        {1, 1, 0x0A, 1, 16, 0x00},    {0, 7, 0x0C, 0, 112, 0x02},     {127, 7, 0x18, 64, 112, 0},
    };
    for (const header_case& c : cases) {
        patch_wave w = tuned(261625, 8363);
        w.balance = c.balance;
        w.modes = c.modes;
        w.wave_size = 200;
        w.loop_start = 50;
        w.loop_end = 100;
        bytes h = sample_header(w, c.master_volume);
        EXPECT_EQ(h[12], c.volume) << int(c.master_volume);
        EXPECT_EQ(h[15], c.panning) << int(c.balance);
        EXPECT_EQ(h[14], c.type) << std::hex << int(c.modes);
        EXPECT_EQ(slice(h, 4, 12), (bytes{50, 0, 0, 0, 50, 0, 0, 0}));
    }
}

// Unsigned input is first shifted to signed, then each value is stored as its difference from the
// one before, wrapping at the sample's width. With mode 0x02, 0x80, 0x81, 0x7F are 0, 1, -1, and
// the last difference of -2 is stored as 0xFE. A wave without data is allowed and adds no bytes.
TEST(XiSamples, DeltaCodingPerSample)
{
    struct data_case {
        uint8_t modes;
        bytes in;
        bytes out;
    };
    const data_case cases[] = {
        {0x02, {0x80, 0x81, 0x7F}, {0x00, 0x01, 0xFE}},
        {0x00, {0x00, 0x01, 0xFF}, {0x00, 0x01, 0xFE}},
        {0x03, {0x00, 0x80, 0x01, 0x80, 0x00, 0x00}, {0x00, 0x00, 0x01, 0x00, 0xFF, 0x7F}},
        {0x01, {0xFF, 0x7F, 0x00, 0x80}, {0xFF, 0x7F, 0x01, 0x00}},
        {0x00, {}, {}},
    };
    for (const data_case& c : cases) {
        // Two samples of the same data: the second starts again from 0.
        gus_patch p;
        gus_wave w;
        w.modes = c.modes;
        w.data = c.in;
        p.waves = {w, w};
        std::string dir = make_temp_dir();
        write_file(dir + "/p.pat", build_patch(p));
        EXPECT_EQ(run_tembrix(dir, {"p.pat"}).exit_status, 0);
        bytes xi = read_file(dir + "/p.xi");
        bytes expected = c.out;
        expected.insert(expected.end(), c.out.begin(), c.out.end());
        ASSERT_GE(xi.size(), 378u);
        // Data start at 378: 298 bytes of file header and instrument block, then two sample
        // headers of 40 bytes.
        EXPECT_EQ(slice(xi, 378), expected) << std::hex << int(c.modes);
    }
}

}  // namespace

namespace {

// The largest wave a patch can state, with 10 KB of its data in the file:
// the run stops at the end of the file and leaves no XI file.
TEST(PatchConversion, FourGibWavePastTheEndOfTheFile)
{
    gus_patch p;
    gus_wave w;
    // Has to be handled as unsigned, since as a signed 32-bit number it would be -1. The headers
    // pass and the sort line is printed, and the run stops when the data run out.
    w.wave_size = 0xFFFFFFFFu;
    w.data = bytes(10000, 0x42);
    p.waves = {w};
    std::string dir = make_temp_dir();
    write_file(dir + "/big.pat", build_patch(p));
    run_result r = run_tembrix(dir, {"big.pat"});
    EXPECT_EQ(r.exit_status, 1);
    const std::string tail = "\nSort: 0\nError: Wrong patch\n";
    ASSERT_GE(r.console.size(), tail.size());
    EXPECT_EQ(r.console.substr(r.console.size() - tail.size()), tail);
    EXPECT_EQ(list_files(dir), (std::vector<std::string>{"big.pat", "env"}));
}

}  // namespace

namespace {

// Long waves over several blocks of the sample writer: whole, they convert
// exactly, the last byte included, also when the data end at the end of the
// file on a block boundary; one byte short, they are a wrong patch.
TEST(PatchConversion, LongWavesWholeAndOneByteShort)
{
    struct long_case {
        uint8_t modes;
        uint32_t wave_size;
    };
    // One size for each combination of width and sign. 131072 and 262144 are multiples of 65536,
    // while 200001 and 400000 leave a partial block at the end.
    const long_case cases[] = {{0x00, 200001}, {0x02, 131072}, {0x01, 400000}, {0x03, 262144}};
    for (const long_case& c : cases) {
        gus_patch p;
        gus_wave w;
        w.modes = c.modes;
        w.wave_size = c.wave_size;
        // The i / 300 term shifts the pattern as it goes. With i * 7 alone the bytes would repeat
        // every 256, and a block skipped or written twice could go unnoticed.
        for (size_t i = 0; i < c.wave_size; ++i) w.data.push_back(static_cast<uint8_t>(i * 7 + i / 300));
        p.waves = {w};
        std::string dir = make_temp_dir();
        bytes patch = build_patch(p);
        write_file(dir + "/p.pat", patch);
        ASSERT_EQ(run_tembrix(dir, {"p.pat"}).exit_status, 0);
        bytes xi = read_file(dir + "/p.xi");

        // The delta coding written out the plain way.
        bytes expected;
        bool wide = (c.modes & 1) != 0;
        uint32_t bias = (c.modes & 2) != 0 ? (wide ? 32768 : 128) : 0;
        uint32_t previous = 0;
        for (size_t i = 0; i + (wide ? 1 : 0) < w.data.size(); i += wide ? 2 : 1) {
            // Unsigned arithmetic wraps here and in the delta below. That does no harm, since just
            // the low 8 or 16 bits are stored: byte 0x00 with a bias of 128 ends in 0x80, which is
            // -128.
            uint32_t value = (wide ? w.data[i] | (w.data[i + 1] << 8) : w.data[i]) - bias;
            uint32_t delta = value - previous;
            expected.push_back(static_cast<uint8_t>(delta));
            if (wide) expected.push_back(static_cast<uint8_t>(delta >> 8));
            previous = value;
        }
        ASSERT_EQ(xi.size(), 338u + expected.size()) << std::hex << int(c.modes);
        EXPECT_TRUE(slice(xi, 338) == expected) << std::hex << int(c.modes);

        // The wave's data are the end of the patch, so this takes the last data byte while the
        // header still states the full size. A 16-bit wave is left with half a value.
        patch.pop_back();
        write_file(dir + "/short.pat", patch);
        run_result r = run_tembrix(dir, {"short.pat"});
        EXPECT_EQ(r.exit_status, 1) << std::hex << int(c.modes);
        const std::string tail = "Error: Wrong patch\n";
        ASSERT_GE(r.console.size(), tail.size());
        EXPECT_EQ(r.console.substr(r.console.size() - tail.size()), tail);
        EXPECT_FALSE(file_exists(dir + "/short.xi"));
    }
}

}  // namespace
