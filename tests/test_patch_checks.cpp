// What the reader accepts as a patch and what an XI gets of a wave's loop,
// run as a user runs the tool: the signature (a file that is no GUS patch
// changes nothing), a patch cut at every length, loop points outside the
// data or reversed (held inside the data in both conversions), and a
// backward loop, which --faithful plays as timidity does: the wave
// reversed and the loop forward where timidity puts it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "conversion/default_conversion.h"
#include "conversion/faithful_conversion.h"
#include "formats/xi/xi_samples.h"
#include "formats/gus/gus_patch.h"
#include "runs.h"
#include "support/run_options.h"

#if defined(TEMBRIX_HAVE_TRACKERS)
#include "render.h"
#endif

namespace {

const std::string head_listing =
    "GF1PATCH110; ID#000002; Test patch"
    "\ninstrs:1 voic:14 chan:0 waves:1 vol:127 size:0 (pos:129->129)"
    "\ninstr: 0 test lays:1 size:0 (pos:192->192)"
    "\nlayer:0,0 waves:1 size:0 (pos:239->239)";

gus_patch one_wave(const gus_wave& w)
{
    gus_patch p;
    p.waves = {w};
    return p;
}

gus_wave two_bytes()
{
    gus_wave w;
    w.data = {1, 2};
    return w;
}

const std::string two_bytes_listing =
    head_listing +
    "\nwave:0 wave frac:0 size:2(0->0) rate:44100 freq:261(0->4000)"
    "\ntune:1 bal:7 mode:0 sfreq:3c sfac:400"
    "\nSort: 0";

// The env file of a wave with the fixture's envelope.
const bytes fixture_env = {63, 63, 63, 63, 63, 63, 245, 245, 245, 245, 10, 10, 0, 0, 0, 0, 0, 0};

struct folder_after {
    run_result run;
    std::vector<std::string> files;
    std::string dir;
};

// One run in a fresh folder holding `files`, with the options given.
folder_after run_in_folder(const std::vector<std::pair<std::string, bytes>>& files,
                           const std::vector<std::string>& args)
{
    folder_after after;
    after.dir = make_temp_dir();
    for (const auto& [name, content] : files) {
        write_file(after.dir + "/" + name, content);
    }
    after.run = run_tembrix(after.dir, args);
    after.files = list_files(after.dir);
    return after;
}

std::vector<std::vector<std::string>> both_conversions(const std::string& name)
{
    return {{name}, {"--faithful", name}};
}

// ------------------------------------------------------------ the signature

// A file that does not begin with a signature timidity plays is refused
// before anything of it is listed, or behind the header text when only
// the id is wrong; the XI and env already in the folder stay as they were.
TEST(PatchSignature, OnlyTheTwoGusSignaturesArePatches)
{
    const bytes good = build_patch(one_wave(two_bytes()));
    auto with_header = [](const std::string& text, const std::string& id) {
        gus_patch p = one_wave(two_bytes());
        p.header_text = text;
        p.id = id;
        return build_patch(p);
    };
    bytes program = read_file("/bin/ls");
    ASSERT_GT(program.size(), 1000u);
    bytes no_nul = good;
    no_nul[11] = ' ';
    bytes id_without_nul = good;
    id_without_nul[21] = ' ';
    struct signature_case {
        const char* what;
        bytes patch;
        std::string console;  // "" for a good patch
    };
    const std::string wrong = "Error: Wrong patch\n";
    const signature_case cases[] = {
        {"GF1PATCH110", good, ""},
        {"GF1PATCH100", with_header("GF1PATCH100", "ID#000002"), ""},
        {"another header text", with_header("GF1PATCH120", "ID#000002"), wrong},
        {"header text in lower case", with_header("gf1patch110", "ID#000002"), wrong},
        {"header text without its NUL", no_nul, wrong},
        {"another id", with_header("GF1PATCH110", "ID#000003"), "GF1PATCH110\n" + wrong},
        {"GF1PATCH100, another id", with_header("GF1PATCH100", "ID#00000"),
         "GF1PATCH100\n" + wrong},
        {"id without its NUL", id_without_nul, "GF1PATCH110\n" + wrong},
        {"/bin/ls as piano.pat", program, wrong},
        {"239 zero bytes", bytes(239, 0), wrong},
        {"empty", {}, wrong},
        {"5 bytes of the header text", slice(good, 0, 5), wrong},
        {"11 bytes of the header text", slice(good, 0, 11), wrong},
        {"the header text alone", slice(good, 0, 12), "GF1PATCH110\n" + wrong},
        {"half the id", slice(good, 0, 17), "GF1PATCH110\n" + wrong},
        {"the id without its NUL", slice(good, 0, 21), "GF1PATCH110\n" + wrong},
        // The whole signature and nothing behind it: the description is
        // read past the end (255s) and listed, as before the check.
        {"the signature alone", slice(good, 0, 22),
         "GF1PATCH110; ID#000002; " + std::string(60, '\xff') + "\n" + wrong},
    };
    const bytes old_xi = as_bytes("an instrument converted earlier");
    const bytes old_env = as_bytes("old env");
    for (const signature_case& c : cases) {
        for (const auto& args : both_conversions("piano.pat")) {
            std::string what = std::string(c.what) + (args.size() > 1 ? " --faithful" : "");
            folder_after after = run_in_folder(
                {{"piano.pat", c.patch}, {"piano.xi", old_xi}, {"env", old_env}}, args);
            EXPECT_EQ(after.files, (std::vector<std::string>{"env", "piano.pat", "piano.xi"}))
                << what;
            if (c.console.empty()) {
                EXPECT_EQ(after.run.exit_status, 0) << what;
                std::string listing = two_bytes_listing + "\n";
                listing.replace(0, 11, c.what);
                EXPECT_EQ(after.run.console, listing) << what;
                EXPECT_NE(read_file(after.dir + "/piano.xi"), old_xi) << what;
                EXPECT_EQ(read_file(after.dir + "/env"), fixture_env) << what;
            } else {
                EXPECT_EQ(after.run.exit_status, 1) << what;
                EXPECT_EQ(after.run.console, c.console) << what;
                EXPECT_EQ(read_file(after.dir + "/piano.xi"), old_xi) << what;
                EXPECT_EQ(read_file(after.dir + "/env"), old_env) << what;
            }
        }
    }
}

// ------------------------------------------------------------ cut patches

void write_all(FILE* stream, const bytes& content)
{
    if (!content.empty()) {
        std::fwrite(content.data(), 1, content.size(), stream);
    }
}

// What the reader and then each conversion make of `patch_bytes`, in
// process: the error that stops them, if any.
tembrix_error conversion_error(const bytes& patch_bytes, bool faithful)
{
    FILE* input = std::tmpfile();
    FILE* output = std::tmpfile();
    FILE* sink = std::tmpfile();
    if (input == nullptr || output == nullptr || sink == nullptr) {
        ADD_FAILURE() << "no temporary file";
        return error_none;
    }
    write_all(input, patch_bytes);
    std::rewind(input);
    auto contents = std::make_unique<patch_contents>();
    console_log log = open_console_log(sink);
    const listing out = {&log, true};
    run_error error = read_patch(input, xi_max_samples, out, *contents);
    const instrument_destination to = {output, container_xi_file, "test"};
    if (!failed(error)) {
        error = faithful ? write_faithful_instrument(input, to, *contents, entry_options(),
                                                     default_tempo, out)
                         : write_default_instrument(input, to, *contents);
    }
    std::fclose(input);
    std::fclose(output);
    std::fclose(sink);
    return error.code;
}

// A patch cut short is a wrong patch at every length, in both conversions:
// never a limit read from the 255s past the end.
TEST(CutPatch, EveryLengthShortOfTheWholeIsAWrongPatch)
{
    const bytes whole = build_patch(one_wave(two_bytes()));
    ASSERT_EQ(whole.size(), 239u + 96 + 2);
    for (size_t length = 0; length < whole.size(); ++length) {
        for (bool faithful : {false, true}) {
            EXPECT_EQ(conversion_error(slice(whole, 0, length), faithful), error_wrong_patch)
                << length << " bytes" << (faithful ? " --faithful" : "");
        }
    }
    EXPECT_EQ(conversion_error(whole, false), error_none);
    EXPECT_EQ(conversion_error(whole, true), error_none);
}

// The whole console where the reader stops: right behind the instrument
// count, the layer count and the layer's size line, whatever the 255s read
// before say; a cut wave header or data stop as before.
TEST(CutPatch, StopsRightBehindTheCountThatRanPastTheEnd)
{
    const bytes whole = build_patch(one_wave(two_bytes()));
    const std::string ff16(16, '\xff');
    const std::string wrong = "\nError: Wrong patch\n";
    const std::string patch_header =
        "GF1PATCH110; ID#000002; Test patch\ninstrs:1 voic:14 chan:0 waves:1 vol:127";
    const std::string instrument = "\ninstr: 0 test lays:1";
    struct cut_case {
        size_t length;
        std::string console;
    };
    const cut_case cases[] = {
        {82, "GF1PATCH110; ID#000002; Test patch\ninstrs:255" + wrong},
        {83, "GF1PATCH110; ID#000002; Test patch\ninstrs:1 voic:255 chan:255 waves:65535 "
             "vol:65535 size:-1 (pos:83->82)\ninstr: 65535 " + ff16 + " lays:255" + wrong},
        {128, patch_header + " size:0 (pos:128->128)\ninstr: 65535 " + ff16 + " lays:255" + wrong},
        {129, patch_header + " size:0 (pos:129->129)\ninstr: 65535 " + ff16 + " lays:255" + wrong},
        {151, patch_header + " size:0 (pos:129->129)\ninstr: 0 test lays:255" + wrong},
        {152, patch_header + " size:0 (pos:129->129)" + instrument +
                  " size:0 (pos:152->152)\nlayer:255,255 waves:255 size:-1 (pos:152->151)" + wrong},
        {192, patch_header + " size:0 (pos:129->129)" + instrument +
                  " size:0 (pos:192->192)\nlayer:255,255 waves:255 size:-1 (pos:192->191)" + wrong},
        {198, patch_header + " size:0 (pos:129->129)" + instrument +
                  " size:0 (pos:192->192)\nlayer:0,0 waves:255 size:0 (pos:198->198)" + wrong},
        {199, patch_header + " size:0 (pos:129->129)" + instrument +
                  " size:0 (pos:192->192)\nlayer:0,0 waves:1 size:0 (pos:199->199)" + wrong},
        {238, patch_header + " size:0 (pos:129->129)" + instrument +
                  " size:0 (pos:192->192)\nlayer:0,0 waves:1 size:0 (pos:238->238)" + wrong},
        {239, head_listing + "\nwave:0 " + std::string(7, '\xff') +
                  " frac:ff size:ffffffff(ffffffff->ffffffff) rate:65535 "
                  "freq:4294967(4294967->4294967)"
                  "\ntune:65535 bal:255 mode:ff sfreq:ffff sfac:ffff" + wrong},
        {336, two_bytes_listing + wrong},
    };
    for (const cut_case& c : cases) {
        for (const auto& args : both_conversions("p.pat")) {
            folder_after after = run_in_folder({{"p.pat", slice(whole, 0, c.length)}}, args);
            std::string what = std::to_string(c.length) + " bytes" + (args.size() > 1 ? " --faithful" : "");
            EXPECT_EQ(after.run.exit_status, 1) << what;
            EXPECT_EQ(after.run.console, c.console) << what;
        }
    }
}

// A whole patch whose counts are too large still says so.
TEST(CutPatch, AWholePatchStillMeetsTheLimits)
{
    struct limit_case {
        void (*change)(gus_patch&);
        std::string tail;
    };
    const limit_case cases[] = {
        {[](gus_patch& p) { p.instruments = 255; }, "\ninstrs:255\nError: More than 1 instrument\n"},
        {[](gus_patch& p) { p.layers = 255; }, " lays:255\nError: More than 1 layer\n"},
        {[](gus_patch& p) { p.layer_waves = 255; },
         " waves:255 size:0 (pos:239->239)\nError: More than 16 waves in layer\n"},
    };
    for (const limit_case& c : cases) {
        gus_patch p = one_wave(two_bytes());
        c.change(p);
        folder_after after = run_in_folder({{"p.pat", build_patch(p)}}, {"p.pat"});
        EXPECT_EQ(after.run.exit_status, 1);
        ASSERT_GE(after.run.console.size(), c.tail.size());
        EXPECT_EQ(after.run.console.substr(after.run.console.size() - c.tail.size()), c.tail);
    }
}

// ------------------------------------------------------------ loops inside the data

// 1000 bytes (or `size`) of data, 8-bit or 16-bit, with the given loop.
gus_wave wave_with_loop(uint8_t modes, uint32_t size, uint32_t loop_start, uint32_t loop_end)
{
    gus_wave w;
    w.modes = modes;
    w.loop_start = loop_start;
    w.loop_end = loop_end;
    w.data.resize(size);
    for (uint32_t i = 0; i < size; ++i) {
        w.data[i] = static_cast<uint8_t>(i * 7 + 3);
    }
    return w;
}

struct xi_loop {
    uint32_t start, length;
    uint8_t type;
};

xi_loop loop_of(const bytes& xi)
{
    return {u32_at(xi, 298 + 4), u32_at(xi, 298 + 8), static_cast<uint8_t>(u8_at(xi, 298 + 14))};
}

std::string described(const xi_loop& l)
{
    return std::to_string(l.start) + "+" + std::to_string(l.length) + " type " +
           std::to_string(l.type);
}

// The XI the default conversion writes for a one-wave patch of the
// fixture's fields, with the sample's loop as given.
bytes default_xi_of(const gus_wave& w, const std::string& name, const xi_loop& loop)
{
    xi_file xi;
    xi.instrument_name = name;
    xi.volume_points[0] = {0, 0};
    for (size_t k = 1; k < 12; ++k) xi.volume_points[k] = {1, static_cast<uint16_t>(k < 5 ? 61 : 2)};
    xi_sample s;
    bool wide = (w.modes & 0x01) != 0;
    s.length = wide ? static_cast<uint32_t>(w.data.size()) & ~1u : static_cast<uint32_t>(w.data.size());
    s.loop_start = loop.start;
    s.loop_length = loop.length;
    s.volume = 64;
    s.finetune = 100;
    s.type = loop.type;
    s.panning = 112;
    s.relative_note = 28;
    s.name = w.name;
    // Delta-coded, as the patch holds the values (signed).
    uint32_t previous = 0;
    for (uint32_t i = 0; i + (wide ? 1 : 0) < s.length; i += wide ? 2 : 1) {
        uint32_t value = wide ? (w.data[i] | (w.data[i + 1] << 8)) : w.data[i];
        uint32_t delta = value - previous;
        s.data.push_back(static_cast<uint8_t>(delta));
        if (wide) s.data.push_back(static_cast<uint8_t>(delta >> 8));
        previous = value;
    }
    xi.volume_type = static_cast<uint8_t>(((w.modes & 0x40) != 0 ? 1 : 0) | ((w.modes & 0x20) != 0 ? 2 : 0));
    xi.samples = {s};
    return build_xi(xi);
}

// Loop points past the data or reversed are held inside it: end at most
// the data written, start at most the end, on whole values of 16-bit data,
// an empty loop no loop. The listing keeps the patch's values; the
// faithful XI is the one a patch with the loop already inside would give.
TEST(LoopInsideTheData, PointsOutsideTheDataAreHeldInsideInBothConversions)
{
    struct loop_case {
        const char* what;
        uint8_t modes;
        uint32_t size, loop_start, loop_end;
        const char* listed;  // the wave line's sizes and mode as listed
        xi_loop by_default;
        xi_loop faithful;
    };
    const loop_case cases[] = {
        {"a loop inside", 0x04, 1000, 0, 800, "size:3e8(0->320)", {0, 800, 1}, {0, 800, 1}},
        {"reversed, 900 -> 100", 0x04, 1000, 900, 100, "size:3e8(384->64)", {100, 0, 0},
         {100, 0, 0}},
        {"end past the data", 0x04, 1000, 100, 5000, "size:3e8(64->1388)", {100, 900, 1},
         {100, 900, 1}},
        {"both past the data", 0x04, 1000, 2000, 3000, "size:3e8(7d0->bb8)", {1000, 0, 0},
         {1000, 0, 0}},
        {"end at the largest value", 0x04, 1000, 10, 0xFFFFFFFF, "size:3e8(a->ffffffff)",
         {10, 990, 1}, {10, 990, 1}},
        {"16-bit, odd points", 0x05, 1000, 101, 901, "size:3e8(65->385)", {100, 800, 0x11},
         {100, 800, 0x11}},
        {"16-bit, odd size, end past the data", 0x05, 1001, 3, 2001, "size:3e9(3->7d1)",
         {2, 998, 0x11}, {2, 998, 0x11}},
        {"16-bit, equal once rounded", 0x05, 1000, 100, 101, "size:3e8(64->65)", {100, 0, 0x10},
         {100, 0, 0x10}},
        {"ping-pong, reversed", 0x0C, 1000, 600, 300, "size:3e8(258->12c)", {300, 0, 0},
         {300, 0, 0}},
        // The faithful copy of a wave without loop has no loop points.
        {"no loop, points past the data", 0x00, 1000, 1200, 1100, "size:3e8(4b0->44c)",
         {1000, 0, 0}, {0, 0, 0}},
        // By default a backward loop is no loop.
        {"backward, end past the data", 0x14, 1000, 100, 5000, "size:3e8(64->1388)",
         {100, 900, 0}, {0, 900, 1}},
    };
    for (const loop_case& c : cases) {
        gus_wave w = wave_with_loop(c.modes, c.size, c.loop_start, c.loop_end);
        char mode[16];
        std::snprintf(mode, sizeof mode, "%x", c.modes);
        const std::string console = head_listing + "\nwave:0 wave frac:0 " + c.listed +
                                    " rate:44100 freq:261(0->4000)\ntune:1 bal:7 mode:" + mode +
                                    " sfreq:3c sfac:400\nSort: 0\n";
        const std::vector<std::string> files = {"env", "p.pat", "p.xi"};

        folder_after plain = run_in_folder({{"p.pat", build_patch(one_wave(w))}}, {"p.pat"});
        EXPECT_EQ(plain.run.exit_status, 0) << c.what;
        EXPECT_EQ(plain.run.console, console) << c.what;
        EXPECT_EQ(plain.files, files) << c.what;
        EXPECT_EQ(read_file(plain.dir + "/env"), fixture_env) << c.what;
        bytes xi = read_file(plain.dir + "/p.xi");
        EXPECT_EQ(described(loop_of(xi)), described(c.by_default)) << c.what;
        EXPECT_EQ(hex_dump(xi), hex_dump(default_xi_of(w, "p.pat", c.by_default))) << c.what;

        folder_after faithful =
            run_in_folder({{"p.pat", build_patch(one_wave(w))}}, {"--faithful", "p.pat"});
        EXPECT_EQ(faithful.run.exit_status, 0) << c.what;
        EXPECT_EQ(faithful.run.console, console) << c.what;
        EXPECT_EQ(faithful.files, files) << c.what;
        EXPECT_EQ(read_file(faithful.dir + "/env"), fixture_env) << c.what;
        bytes faithful_xi = read_file(faithful.dir + "/p.xi");
        EXPECT_EQ(described(loop_of(faithful_xi)), described(c.faithful)) << c.what;
        if ((c.modes & 0x10) == 0) {
            gus_wave inside = w;
            inside.loop_start = c.faithful.start;
            inside.loop_end = c.faithful.start + c.faithful.length;
            folder_after twin = run_in_folder({{"p.pat", build_patch(one_wave(inside))}},
                                              {"--faithful", "p.pat"});
            EXPECT_EQ(hex_dump(faithful_xi), hex_dump(read_file(twin.dir + "/p.xi"))) << c.what;
        }
    }
}

// ------------------------------------------------------------ backward loops

// 8-bit values as a patch stores them (signed), or 16-bit ones.
bytes stored_values(const std::vector<int32_t>& values, bool wide, bool is_unsigned)
{
    byte_writer w;
    for (int32_t v : values) {
        uint32_t stored = static_cast<uint32_t>(v) + (is_unsigned ? (wide ? 0x8000u : 0x80u) : 0u);
        if (wide) {
            w.u16(stored);
        } else {
            w.u8(stored);
        }
    }
    return w.out;
}

std::vector<int32_t> sample_values(const bytes& xi)
{
    std::vector<int32_t> values;
    uint32_t count = u16_at(xi, 296);
    EXPECT_EQ(count, 1u);
    bool wide = (u8_at(xi, 298 + 14) & 0x10) != 0;
    uint32_t length = u32_at(xi, 298);
    int32_t previous = 0;
    for (size_t at = 298 + 40; at + (wide ? 1 : 0) < 298 + 40 + length; at += wide ? 2 : 1) {
        int32_t delta = wide ? static_cast<int16_t>(u16_at(xi, at)) : static_cast<int8_t>(xi[at]);
        previous = wide ? static_cast<int16_t>(previous + delta) : static_cast<int8_t>(previous + delta);
        values.push_back(previous);
    }
    return values;
}

std::string listed(const std::vector<int32_t>& values)
{
    std::string text;
    for (int32_t v : values) text += std::to_string(v) + " ";
    return text;
}

// timidity turns the wave back to front in place (instrum.c reverse_data):
// value i and value N - i swap for i below N / 2, value N being the one
// behind the end (0 here); the loop plays forward at size - end .. size -
// start (in 16-bit points: bytes / 2, rounded down), looping set,
// bidirectional kept. The XI holds the reversed wave and that loop, and
// is the XI of a forward patch holding them.
TEST(BackwardLoop, FaithfulXiHoldsTheWaveReversedAndTheLoopWhereTimidityPlaysIt)
{
    struct backward_case {
        const char* what;
        uint8_t modes;
        std::vector<int32_t> values;
        uint32_t stray_bytes;  // behind the last 16-bit value
        uint32_t loop_start, loop_end;
        const char* listed;     // the wave line's sizes as listed
        std::vector<int32_t> reversed;  // as timidity holds them
        std::vector<int32_t> written;   // scaled to full peak
        xi_loop loop;
        uint8_t twin_modes;     // the forward patch that holds the same
    };
    const std::vector<int32_t> six = {5, -128, 30, 40, 50, 60};
    const std::vector<int32_t> six_reversed = {0, 60, 50, 40, 30, -128};
    const backward_case cases[] = {
        {"8-bit, an even count", 0x74, six, 0, 1, 4, "size:6(1->4)", six_reversed, six_reversed,
         {2, 3, 1}, 0x64},
        // The two middle values of an odd count keep their order.
        {"8-bit, an odd count", 0x74, {5, -128, 30, 40, 50, 60, 70}, 0, 2, 5, "size:7(2->5)",
         {0, 70, 60, 40, 50, 30, -128}, {0, 70, 60, 40, 50, 30, -128}, {2, 3, 1}, 0x64},
        {"8-bit, three values", 0x74, {-128, 20, 30}, 0, 0, 3, "size:3(0->3)", {0, 20, 30},
         {0, 85, 127}, {0, 3, 1}, 0x64},
        {"8-bit, one value", 0x74, {-128}, 0, 0, 1, "size:1(0->1)", {-128}, {-128}, {0, 1, 1},
         0x64},
        // The first value turns into the one behind the end and is gone:
        // the peak is that of the others.
        {"8-bit, the loudest value first", 0x74, {-128, 10, 20, 30}, 0, 0, 4, "size:4(0->4)",
         {0, 30, 20, 10}, {0, 127, 85, 43}, {0, 4, 1}, 0x64},
        {"16-bit unsigned, an odd byte behind", 0x77, {100, -32768, 300}, 1, 2, 5,
         "size:7(2->5)", {0, -32768, 300}, {0, -32768, 300}, {2, 2, 0x11}, 0x67},
        {"16-bit, loop past the data", 0x75, {1, -32768, 3, 4}, 0, 2, 900, "size:8(2->384)",
         {0, 4, 3, -32768}, {0, 4, 3, -32768}, {0, 6, 0x11}, 0x65},
        {"backward and bidirectional", 0x7C, six, 0, 1, 4, "size:6(1->4)", six_reversed,
         six_reversed, {2, 3, 2}, 0x6C},
        // Looping is set, and the guess at the envelope that comes before
        // takes it from a wave without the sustain bit.
        {"backward alone", 0x50, six, 0, 1, 4, "size:6(1->4)", six_reversed, six_reversed,
         {2, 3, 1}, 0x04},
        {"backward and bidirectional, no looping", 0x58, six, 0, 1, 4, "size:6(1->4)",
         six_reversed, six_reversed, {2, 3, 2}, 0x0C},
        {"backward with sustain", 0x70, six, 0, 1, 4, "size:6(1->4)", six_reversed,
         six_reversed, {2, 3, 1}, 0x64},
        // An empty loop once held inside the data is no loop.
        {"backward, reversed points", 0x74, six, 0, 4, 1, "size:6(4->1)", six_reversed,
         six_reversed, {5, 0, 0}, 0x64},
    };
    for (const backward_case& c : cases) {
        bool wide = (c.modes & 0x01) != 0;
        bool is_unsigned = (c.modes & 0x02) != 0;
        gus_wave w;
        w.modes = c.modes;
        w.data = stored_values(c.values, wide, is_unsigned);
        w.data.insert(w.data.end(), c.stray_bytes, 0x77);
        w.loop_start = c.loop_start;
        w.loop_end = c.loop_end;
        w.fractions = 0x52;  // kept as they are for the new points
        w.envelope_rates = {63, 63, 0xC5, 0x8D, 63, 63};  // a decay, held
        w.envelope_offsets = {246, 246, 120, 0, 0, 0};
        char mode[16];
        std::snprintf(mode, sizeof mode, "%x", c.modes);
        folder_after after =
            run_in_folder({{"p.pat", build_patch(one_wave(w))}}, {"--faithful", "p.pat"});
        EXPECT_EQ(after.run.exit_status, 0) << c.what;
        EXPECT_EQ(after.run.console, head_listing + "\nwave:0 wave frac:52 " + c.listed +
                                         " rate:44100 freq:261(0->4000)\ntune:1 bal:7 mode:" +
                                         mode + " sfreq:3c sfac:400\nSort: 0\n")
            << c.what;
        EXPECT_EQ(after.files, (std::vector<std::string>{"env", "p.pat", "p.xi"})) << c.what;
        bytes xi = read_file(after.dir + "/p.xi");
        EXPECT_EQ(listed(sample_values(xi)), listed(c.written)) << c.what;
        EXPECT_EQ(described(loop_of(xi)), described(c.loop)) << c.what;

        // The forward patch of the reversed wave, its loop already there.
        gus_wave twin = w;
        twin.modes = c.twin_modes;
        twin.data = stored_values(c.reversed, wide, is_unsigned);
        twin.loop_start = c.loop.start;
        twin.loop_end = c.loop.start + c.loop.length;
        folder_after forward =
            run_in_folder({{"p.pat", build_patch(one_wave(twin))}}, {"--faithful", "p.pat"});
        EXPECT_EQ(hex_dump(xi), hex_dump(read_file(forward.dir + "/p.xi"))) << c.what;
    }
}

// The default conversion writes the data forward and no loop, as the
// README's list of what an XI cannot hold says; a ping-pong loop with the
// backward bit stays a ping-pong loop.
TEST(BackwardLoop, TheDefaultConversionKeepsItsDataForward)
{
    for (uint8_t modes : {0x10, 0x14, 0x1C}) {
        gus_wave w;
        w.modes = modes;
        w.data = stored_values({5, -128, 30, 40}, false, false);
        w.loop_start = 1;
        w.loop_end = 3;
        folder_after after = run_in_folder({{"p.pat", build_patch(one_wave(w))}}, {"p.pat"});
        EXPECT_EQ(after.run.exit_status, 0);
        bytes xi = read_file(after.dir + "/p.xi");
        xi_loop loop = modes == 0x1C ? xi_loop{1, 2, 2} : xi_loop{1, 2, 0};
        EXPECT_EQ(hex_dump(xi), hex_dump(default_xi_of(w, "p.pat", loop))) << int(modes);
    }
}

// A wave longer than the blocks it is read in, the last block partial and
// the middle pair of an odd count inside a block: every value where
// timidity puts it (full scale among them, so written as they are).
TEST(BackwardLoop, ALongWaveIsReversedAcrossItsBlocks)
{
    for (bool wide : {false, true}) {
        for (bool is_unsigned : {false, true}) {
            const uint32_t count = wide ? 50001 : 100003;
            std::vector<int32_t> values(count);
            for (uint32_t i = 0; i < count; ++i) {
                values[i] = static_cast<int32_t>(i % 101) - 50;
            }
            values[0] = wide ? -32768 : -128;  // gone once reversed
            values[1] = wide ? -32768 : -128;
            gus_wave w;
            w.modes = static_cast<uint8_t>(0x74 | (wide ? 0x01 : 0) | (is_unsigned ? 0x02 : 0));
            w.data = stored_values(values, wide, is_unsigned);
            w.loop_start = 10;
            w.loop_end = static_cast<uint32_t>(w.data.size()) - 20;
            folder_after after =
                run_in_folder({{"p.pat", build_patch(one_wave(w))}}, {"--faithful", "p.pat"});
            std::string what = std::string(wide ? "16" : "8") + "-bit" + (is_unsigned ? " unsigned" : "");
            ASSERT_EQ(after.run.exit_status, 0) << what;
            bytes xi = read_file(after.dir + "/p.xi");
            std::vector<int32_t> written = sample_values(xi);
            ASSERT_EQ(written.size(), count) << what;
            uint32_t half = count / 2;
            for (uint32_t j = 0; j < count; ++j) {
                uint32_t from = j < half || j > count - half ? count - j : j;
                int32_t expected = from == count ? 0 : values[from];
                ASSERT_EQ(written[j], expected) << what << " value " << j;
            }
            EXPECT_EQ(described(loop_of(xi)),
                      described({20, static_cast<uint32_t>(w.data.size()) - 30,
                                 static_cast<uint8_t>(wide ? 0x11 : 0x01)}))
                << what;
        }
    }
}

// Data that end early fail as they do forward: the same console and exit
// status, no file.
TEST(BackwardLoop, ShortDataAreAWrongPatch)
{
    gus_wave w;
    w.modes = 0x75;
    w.data = stored_values({1, -2, 3, -4}, true, false);
    w.wave_size = 100000;
    w.loop_end = 8;
    for (const auto& args : both_conversions("p.pat")) {
        folder_after after = run_in_folder({{"p.pat", build_patch(one_wave(w))}}, args);
        EXPECT_EQ(after.run.exit_status, 1);
        EXPECT_EQ(after.run.console,
                  head_listing +
                      "\nwave:0 wave frac:0 size:186a0(0->8) rate:44100 freq:261(0->4000)"
                      "\ntune:1 bal:7 mode:75 sfreq:3c sfac:400\nSort: 0\nError: Wrong patch\n");
        EXPECT_EQ(after.files, (std::vector<std::string>{"env", "p.pat"}));
    }
}

// Under a configuration entry: strip=tail ends the reversed data at the
// new loop's end; a drum loses its loop before anything is reversed, and
// keeps=loop keeps it reversed.
bytes faithful_xi_with(const gus_patch& patch, const entry_options& entry)
{
    bytes patch_bytes = build_patch(patch);
    FILE* input = std::tmpfile();
    FILE* output = std::tmpfile();
    FILE* sink = std::tmpfile();
    if (input == nullptr || output == nullptr || sink == nullptr) {
        ADD_FAILURE() << "no temporary file";
        return {};
    }
    write_all(input, patch_bytes);
    std::rewind(input);
    auto contents = std::make_unique<patch_contents>();
    console_log log = open_console_log(sink);
    const listing quiet = {&log, false};
    EXPECT_FALSE(failed(read_patch(input, max_layer_waves, quiet, *contents)));
    EXPECT_FALSE(failed(write_faithful_instrument(input, {output, container_xi_file, "test"},
                                                  *contents, entry, default_tempo, quiet)));
    bytes xi = contents_of(output);
    std::fclose(input);
    std::fclose(output);
    std::fclose(sink);
    return xi;
}

TEST(BackwardLoop, EntryOptionsActOnTheReversedWave)
{
    gus_wave w;
    w.modes = 0x74;
    w.data = stored_values({5, -128, 30, 40, 50, 60, 70, 80}, false, false);
    w.loop_start = 2;
    w.loop_end = 5;
    struct option_case {
        const char* what;
        bool drum;
        int8_t strip_loop;
        bool strip_tail;
        std::vector<int32_t> written;
        xi_loop loop;
    };
    const option_case cases[] = {
        {"program", false, -1, false, {0, 80, 70, 60, 50, 40, 30, -128}, {3, 3, 1}},
        {"program strip=tail", false, -1, true, {0, 80, 70, 60, 50, 40}, {3, 3, 1}},
        {"program strip=loop", false, 1, false, {5, -128, 30, 40, 50, 60, 70, 80}, {0, 0, 0}},
        {"drum", true, -1, false, {5, -128, 30, 40, 50, 60, 70, 80}, {0, 0, 0}},
        {"drum keep=loop", true, 0, false, {0, 80, 70, 60, 50, 40, 30, -128}, {3, 3, 1}},
        {"drum keep=loop strip=tail", true, 0, true, {0, 80, 70, 60, 50, 40}, {3, 3, 1}},
    };
    for (const option_case& c : cases) {
        entry_options entry;
        entry.drum = c.drum;
        entry.drum_note = c.drum ? 60 : -1;
        entry.strip_loop = c.strip_loop;
        entry.strip_tail = c.strip_tail;
        bytes xi = faithful_xi_with(one_wave(w), entry);
        EXPECT_EQ(listed(sample_values(xi)), listed(c.written)) << c.what;
        EXPECT_EQ(described(loop_of(xi)), described(c.loop)) << c.what;
    }
}

// timidity's own turn of a wave (instrum.c reverse_data over the 16-bit
// copy, with the value behind the end, here 0): the oracle of the writer's.
std::vector<int32_t> timidity_reversal(std::vector<int32_t> values)
{
    size_t n = values.size();
    values.push_back(0);
    for (size_t i = 0; i < n / 2; ++i) std::swap(values[i], values[n - i]);
    values.pop_back();
    return values;
}

struct stream_of {
    FILE* file = std::tmpfile();
    ~stream_of()
    {
        if (file != nullptr) std::fclose(file);
    }
};

// The reversed source in process, over counts around the block and for
// every width and storage, whole and cut short: the values written are
// timidity's, and the peak is that of the values written.
TEST(ReversedSource, WritesTimiditysReversalAndItsPeak)
{
    std::vector<uint32_t> counts;
    for (uint32_t n = 0; n <= 12; ++n) counts.push_back(n);
    for (uint32_t n : {8191u, 8192u, 8193u, 16383u, 16385u, 16386u, 24577u}) counts.push_back(n);
    uint32_t seed = 12345;
    for (uint32_t count : counts) {
        for (bool wide : {false, true}) {
            for (bool is_unsigned : {false, true}) {
                std::vector<int32_t> values(count);
                for (int32_t& v : values) {
                    seed = seed * 1103515245u + 12345u;
                    int32_t range = wide ? 65536 : 256;
                    v = static_cast<int32_t>((seed >> 8) % static_cast<uint32_t>(range)) - range / 2;
                }
                std::vector<int32_t> turned = timidity_reversal(values);
                stream_of input;
                ASSERT_NE(input.file, nullptr);
                std::fputs("head", input.file);
                bytes stored = stored_values(values, wide, is_unsigned);
                write_all(input.file, stored);
                const uint32_t point = wide ? 2 : 1;
                std::vector<uint32_t> lengths = {count, count / 2 + 1, count / 2, 1, 0};
                for (uint32_t length : lengths) {
                    if (length > count) continue;
                    std::string what = std::to_string(count) + " values, " + std::to_string(length) +
                                       " written, " + (wide ? "16" : "8") + "-bit" +
                                       (is_unsigned ? " unsigned" : "");
                    xi_sample_source source = {4, length * point, wide, is_unsigned, true,
                                               count * point};
                    stream_of output;
                    ASSERT_NE(output.file, nullptr);
                    ASSERT_FALSE(failed(write_xi_sample_data(input.file, output.file, source))) << what;
                    bytes written = contents_of(output.file);
                    ASSERT_EQ(written.size(), length * point) << what;
                    int32_t previous = 0;
                    uint32_t peak = 0;
                    for (uint32_t j = 0; j < length; ++j) {
                        int32_t delta = wide ? static_cast<int16_t>(u16_at(written, 2 * j))
                                             : static_cast<int8_t>(written[j]);
                        previous = wide ? static_cast<int16_t>(previous + delta)
                                        : static_cast<int8_t>(previous + delta);
                        ASSERT_EQ(previous, turned[j]) << what << ", value " << j;
                        uint32_t magnitude = static_cast<uint32_t>(std::abs(previous)) << (wide ? 0 : 8);
                        peak = std::max(peak, magnitude);
                    }
                    uint32_t read_peak = 1;
                    ASSERT_FALSE(failed(read_sample_peak(input.file, source, &read_peak))) << what;
                    EXPECT_EQ(read_peak, peak) << what;
                }
            }
        }
    }
}

// ------------------------------------------------------------ played

#if defined(TEMBRIX_HAVE_TRACKERS)

// A 16-bit wave of two parts at 44.1 kHz: a quiet sine at middle C, the
// loop (200 periods), then a loud one an octave up (0.19 s). With the
// backward bit timidity plays the loud part first, reversed, then the
// loop; so must the XI in both engines: the same level step between the
// two, the same pitch in each, the same held level.
gus_wave two_part_wave(uint8_t modes)
{
    const double root = 261.63;
    const uint32_t loop_points = static_cast<uint32_t>(std::lround(44100.0 / root * 200));
    const uint32_t loud_points = loop_points / 4;
    byte_writer data;
    for (uint32_t i = 0; i < loop_points; ++i) {
        data.u16(static_cast<uint32_t>(
            static_cast<int32_t>(std::lround(8000 * std::sin(2 * 3.14159265358979 * 200 * i / loop_points)))));
    }
    for (uint32_t i = 0; i < loud_points; ++i) {
        data.u16(static_cast<uint32_t>(static_cast<int32_t>(
            std::lround(30000 * std::sin(2 * 3.14159265358979 * 100 * i / loud_points)))));
    }
    gus_wave w;
    w.data = data.out;
    w.sample_rate = 44100;
    w.root_frequency = static_cast<uint32_t>(std::lround(44100.0 * 200 / loop_points * 1000));
    w.loop_start = 0;
    w.loop_end = 2 * loop_points;
    w.modes = modes;
    w.envelope_rates = {63, 63, 63, 0x8D, 63, 63};
    w.envelope_offsets = {246, 246, 246, 0, 0, 0};
    return w;
}

struct two_part_play {
    double step_db;     // the loud part above the loop
    double held_db;     // the loop, against the loudest frame
    double loud_cents;  // pitch of the loud part
    double loop_cents;  // pitch of the loop
};

two_part_play measure_two_parts(const render::samples& s)
{
    two_part_play p;
    render::level_curve levels = render::measure_levels(s);
    p.step_db = render::rms_db(s, 0.03, 0.15) - render::rms_db(s, 0.5, 1.5);
    p.held_db = render::mean_level(s, levels, 0.5, 1.5);
    const double c4 = render::midi_note_hz(60);
    p.loud_cents = render::summarize_pitch(render::track_pitch(s, levels, 2 * c4, 0.03, 0.15), 0.03, 0.15).mean_cents;
    p.loop_cents = render::summarize_pitch(render::track_pitch(s, levels, c4, 0.5, 1.5), 0.5, 1.5).mean_cents;
    return p;
}

TEST(BackwardLoopPlayback, PlaysTheReversedWaveAndItsLoopAsTimidityDoes)
{
    REQUIRE_TIMIDITY();
    const render::note_timing timing{1.8, 2.4};
    const uint8_t modes_cases[] = {0x75, 0x7D, 0x51};
    for (uint8_t modes : modes_cases) {
        std::string what = "mode " + std::to_string(modes);
        folder_after after = run_in_folder({{"p.pat", build_patch(one_wave(two_part_wave(modes)))}},
                                           {"--faithful", "p.pat"});
        ASSERT_EQ(after.run.exit_status, 0) << what;
        bytes xi = read_file(after.dir + "/p.xi");
        two_part_play theirs =
            measure_two_parts(render::render_patch_timidity(after.dir + "/p.pat", 60, timing));
        // The loud part comes first, about 11.5 dB above the loop.
        EXPECT_GT(theirs.step_db, 9.0) << what;
        for (render::engine e : {render::engine::openmpt, render::engine::xmp}) {
            std::string in = what + " in " + render::engine_name(e);
            two_part_play ours = measure_two_parts(render::render_xi(e, xi, 60 - 11, timing));
            EXPECT_NEAR(ours.step_db, theirs.step_db, 1.5) << in;
            EXPECT_NEAR(ours.held_db, theirs.held_db, 1.5) << in;
            EXPECT_NEAR(ours.loud_cents, theirs.loud_cents, 5.0) << in;
            EXPECT_NEAR(ours.loop_cents, theirs.loop_cents, 3.5) << in;
        }
    }
}

#endif  // TEMBRIX_HAVE_TRACKERS

}  // namespace
