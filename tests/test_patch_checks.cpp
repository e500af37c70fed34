// What the reader accepts as a patch and what an XI gets of a wave's loop,
// run as a user runs the tool: the signature (a file that is no GUS patch
// changes nothing), a patch cut at every length, and loop points outside
// the data or reversed (held inside the data in both conversions).
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "conversion/default_conversion.h"
#include "conversion/faithful_conversion.h"
#include "formats/gus/gus_patch.h"
#include "runs.h"
#include "support/run_options.h"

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
        {"another id", with_header("GF1PATCH110", "ID#000003"), "GF1PATCH110" + wrong},
        {"GF1PATCH100, another id", with_header("GF1PATCH100", "ID#00000"), "GF1PATCH100" + wrong},
        {"id without its NUL", id_without_nul, "GF1PATCH110" + wrong},
        {"/bin/ls as piano.pat", program, wrong},
        {"239 zero bytes", bytes(239, 0), wrong},
        {"empty", {}, wrong},
        {"5 bytes of the header text", slice(good, 0, 5), wrong},
        {"11 bytes of the header text", slice(good, 0, 11), wrong},
        {"the header text alone", slice(good, 0, 12), "GF1PATCH110" + wrong},
        {"half the id", slice(good, 0, 17), "GF1PATCH110" + wrong},
        {"the id without its NUL", slice(good, 0, 21), "GF1PATCH110" + wrong},
        // The whole signature and nothing behind it: the description is
        // read past the end (255s) and listed, as before the check.
        {"the signature alone", slice(good, 0, 22),
         "GF1PATCH110; ID#000002; " + std::string(60, '\xff') + wrong},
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
                std::string listing = two_bytes_listing;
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
    const std::string wrong = "Error: Wrong patch\n";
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
        {[](gus_patch& p) { p.instruments = 255; }, "\ninstrs:255Error: More than 1 instrument\n"},
        {[](gus_patch& p) { p.layers = 255; }, " lays:255Error: More than 1 layer\n"},
        {[](gus_patch& p) { p.layer_waves = 255; },
         " waves:255 size:0 (pos:239->239)Error: More than 16 waves in layer\n"},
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
        // A backward loop is no loop.
        {"backward, end past the data", 0x14, 1000, 100, 5000, "size:3e8(64->1388)",
         {100, 900, 0}, {100, 900, 0}},
    };
    for (const loop_case& c : cases) {
        gus_wave w = wave_with_loop(c.modes, c.size, c.loop_start, c.loop_end);
        char mode[16];
        std::snprintf(mode, sizeof mode, "%x", c.modes);
        const std::string console = head_listing + "\nwave:0 wave frac:0 " + c.listed +
                                    " rate:44100 freq:261(0->4000)\ntune:1 bal:7 mode:" + mode +
                                    " sfreq:3c sfac:400\nSort: 0";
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

}  // namespace
