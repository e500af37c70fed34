// The Windows build under wine against the build under test: the same files,
// byte for byte, and the same console text but for the line ends, in runs
// that succeed and in runs that fail (an existing output replaced when the
// run succeeds, kept when it fails). Runs when
// TEMBRIX_WINDOWS_EXE names a tembrix.exe (see the README's cross build)
// and wine is installed.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <optional>

#include "midi_fixtures.h"
#include "runs.h"

namespace {

// Wine hands the program its Windows path as its name.
std::string windows_path_of(const std::string& posix_path)
{
    std::string path = "Z:" + posix_path;
    for (char& c : path) {
        if (c == '/') c = '\\';
    }
    return path;
}

// Every entry below dir, as paths relative to it; a directory as its path
// and '/', then what it holds.
std::vector<std::string> entries_below(const std::string& dir, const std::string& prefix = "")
{
    std::vector<std::string> found;
    for (const std::string& name : list_files(dir + "/" + prefix)) {
        std::string relative = prefix + name;
        struct stat st;
        if (stat((dir + "/" + relative).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            found.push_back(relative + "/");
            std::vector<std::string> inner = entries_below(dir, relative + "/");
            found.insert(found.end(), inner.begin(), inner.end());
        } else {
            found.push_back(relative);
        }
    }
    return found;
}

struct laid_out {
    std::string name;  // with '/' between folders, made as needed
    bytes content;     // a directory when empty and the name ends in '/'
};

void lay_out(const std::string& dir, const std::vector<laid_out>& files)
{
    for (const laid_out& f : files) {
        size_t slash = f.name.rfind('/');
        if (slash != std::string::npos) make_dirs(dir + "/" + f.name.substr(0, slash));
        if (slash == std::string::npos || slash + 1 < f.name.size()) {
            write_file(dir + "/" + f.name, f.content);
        }
    }
}

// Lays out the same files in two directories, runs the tool in one and the
// Windows build in the other, and compares everything they leave: exit
// status (and the one expected, if given), console and every file's bytes.
// The tool gets linux_args when given (the names a shell makes of Windows's
// args).
void expect_same_run(const std::vector<laid_out>& files, const std::vector<std::string>& args,
                     std::optional<int> exit_status = std::nullopt,
                     const std::vector<std::string>* linux_args = nullptr)
{
    std::string linux_dir = make_temp_dir();
    std::string windows_dir = make_temp_dir();
    lay_out(linux_dir, files);
    lay_out(windows_dir, files);
    run_result on_linux = run_program({TEMBRIX_EXE}, windows_path_of(windows_exe()), linux_dir,
                                      linux_args != nullptr ? *linux_args : args);
    run_result on_windows = run_windows_build(windows_dir, args);
    std::string what = args.empty() ? "(no argument)" : args[0];
    if (exit_status) {
        EXPECT_EQ(on_linux.exit_status, *exit_status) << what;
    }
    EXPECT_EQ(on_windows.exit_status, on_linux.exit_status) << what;
    EXPECT_EQ(without_carriage_returns(on_windows.console), on_linux.console) << what;
    std::vector<std::string> names = entries_below(linux_dir);
    EXPECT_EQ(entries_below(windows_dir), names) << what;
    EXPECT_GE(names.size(), files.size()) << what;
    for (const std::string& name : names) {
        if (name.back() == '/') continue;
        EXPECT_TRUE(read_file(windows_dir + "/" + name) == read_file(linux_dir + "/" + name))
            << what << ": " << name << " differs";
    }
}

// Waves whose tuning and envelopes lie near the roundings of the
// single-precision steps, so any difference in float arithmetic shows.
bytes tuning_patch()
{
    const uint32_t roots[] = {261625, 261626, 440000, 523251, 3951073, 1000, 1, 4294967295u,
                              8175, 12543853, 30867, 97998, 699, 261625, 100000, 2000000};
    const uint16_t rates[] = {44100, 8363, 8363, 8363, 8363, 8363, 65535, 1,
                              22050, 11025, 32000, 48000, 8000, 0, 44100, 16000};
    gus_patch p;
    p.master_volume = 90;
    for (int k = 0; k < 16; ++k) {
        gus_wave w;
        w.name = "w" + std::to_string(k);
        w.root_frequency = roots[k];
        w.sample_rate = rates[k];
        w.low_frequency = static_cast<uint32_t>(k) * 100000;
        w.high_frequency = static_cast<uint32_t>(k) * 100000 + 150000;
        w.envelope_rates = {static_cast<uint8_t>(0x3F - k), static_cast<uint8_t>(0x10 + k),
                            static_cast<uint8_t>(0x90 + k), static_cast<uint8_t>(0xC1 + k),
                            0x3F, static_cast<uint8_t>(k * 16)};
        w.envelope_offsets = {255, static_cast<uint8_t>(200 - k), 100, 50, 7, 0};
        w.modes = static_cast<uint8_t>(0x60 | (k & 0x1F));
        w.balance = static_cast<uint8_t>(k);
        for (int i = 0; i < 64; ++i) w.data.push_back(static_cast<uint8_t>(i * 37 + k));
        p.waves.push_back(w);
    }
    return build_patch(p);
}

TEST(Windows, UsageText)
{
    REQUIRE_WINE();
    expect_same_run({}, {});
}

TEST(Windows, SinglePatchGivenWithABackslashPath)
{
    REQUIRE_WINE();
    expect_same_run({{"sub/dir/tuning.pat", tuning_patch()}}, {"sub\\dir\\tuning.pat"});
}

TEST(Windows, PatchSetWithBackslashPatchDir)
{
    REQUIRE_WINE();
    gus_patch one;
    gus_wave w;
    w.data = {1, 2, 3, 200};
    one.waves = {w};
    expect_same_run({{"pats/melodic/piano.pat", build_patch(one)},
                     {"pats/drums/tuning.pat", tuning_patch()},
                     {"ultrasnd.ini",
                      as_bytes("[Melodic Bank 0]\r\nPatchDir=pats\\melodic\r\n0=piano\r\n"
                               "[Drum Bank 0]\r\nPatchDir=pats\\drums\\\r\n35=tuning\r\n")}},
                    {"ultrasnd.ini"});
}

TEST(Windows, FffListing)
{
    REQUIRE_WINE();
    expect_same_run({{"set.fff", realistic_fff()}}, {"set.fff"});
}

TEST(Windows, FatalErrors)
{
    REQUIRE_WINE();
    gus_patch too_many;
    too_many.layer_waves = 17;
    expect_same_run({{"big.pat", build_patch(too_many)}}, {"big.pat"});
    expect_same_run({}, {"missing.pat"});
}

// Runs that replace files and runs that fail, with what each leaves.
const bytes precious = as_bytes("precious\n");

bytes one_wave_patch(uint32_t stated, uint32_t present)
{
    gus_patch p;
    gus_wave w;
    w.wave_size = stated;
    for (uint32_t i = 0; i < present; ++i) w.data.push_back(static_cast<uint8_t>(i * 5));
    p.waves = {w};
    return build_patch(p);
}

TEST(Windows, ExistingFilesAreReplacedWhenARunSucceeds)
{
    REQUIRE_WINE();
    expect_same_run({{"piano.pat", one_wave_patch(300, 300)},
                     {"piano.xi", precious},
                     {"env", precious}},
                    {"piano.pat"}, 0);
    expect_same_run({{"a.pat", one_wave_patch(10, 10)},
                     {"gmp_01.xi", precious},
                     {"ultrasnd.ini", as_bytes("[Melodic Bank 0]\r\n0=a\r\n")}},
                    {"ultrasnd.ini"}, 0);
}

TEST(Windows, FailedRunsLeaveFilesAsTheyWere)
{
    REQUIRE_WINE();
    expect_same_run({{"e.pat", {}}, {"e.xi", precious}}, {"e.pat"}, 1);
    expect_same_run({{"cut.pat", one_wave_patch(300, 100)}, {"cut.xi", precious}}, {"cut.pat"},
                    1);
    expect_same_run({{"piano.pat", one_wave_patch(10, 10)}, {"piano.xi/", {}}}, {"piano.pat"},
                    1);
    expect_same_run({{"dir.pat/", {}}}, {"dir.pat"}, 1);
    expect_same_run({{"a.pat", one_wave_patch(10, 10)},
                     {"cut.pat", one_wave_patch(300, 100)},
                     {"gmp_02.xi", precious},
                     {"gmp_03.xi/", {}},
                     {"ultrasnd.ini", as_bytes("[Melodic Bank 0]\n0=a\n1=cut\n")}},
                    {"ultrasnd.ini"}, 1);
    expect_same_run({{"a.pat", one_wave_patch(10, 10)},
                     {"gmp_02.xi/", {}},
                     {"ultrasnd.ini", as_bytes("[Melodic Bank 0]\n0=a\n1=a\n")}},
                    {"ultrasnd.ini"}, 1);
    byte_writer fff;
    fff.text("FFFF", 4);
    fff.u32(0);
    program_head(fff, 0x100);
    expect_same_run({{"set.fff", fff.out}}, {"set.fff"}, 1);
}

TEST(Windows, SeveralNamesIntoAnOutputFolder)
{
    REQUIRE_WINE();
    expect_same_run({{"a.pat", tuning_patch()},
                     {"sub/c.pat", tuning_patch()},
                     {"out/notes.txt", as_bytes("kept\n")}},
                    {"-o", "out", "a.pat", "missing.pat", "sub\\c.pat"});
    expect_same_run({{"a.pat", tuning_patch()}, {"out/sub/notes.txt", as_bytes("kept\n")}},
                    {"a.pat", "--output-dir", "out\\sub\\"});
    expect_same_run({{"a.pat", tuning_patch()}}, {"-o", "nowhere", "a.pat"});
}

// cmd.exe hands "*.pat" over as it is: the tool expands it as bash would
// have (byte order, no dot files, case-sensitive, only the file's own name;
// what matches nothing stays as written).
TEST(Windows, WildcardsAreExpandedAsAUnixShellWould)
{
    REQUIRE_WINE();
    gus_patch one;
    gus_wave w;
    w.data = {1, 2, 3};
    one.waves = {w};
    const bytes small = build_patch(one);
    const std::vector<laid_out> files = {{"a.pat", small},      {"b.pat", tuning_patch()}, {"Z.pat", small},
                            {".hidden.pat", small}, {"x.patch", small},       {"A.PAT", small},
                            {"sub/c.pat", small}};
    const std::vector<std::string> every = {"Z.pat", "a.pat", "b.pat"};
    expect_same_run(files, {"*.pat"}, std::nullopt, &every);
    const std::vector<std::string> mixed = {"sub\\c.pat", "none*.pat", "a.pat", "b.pat",
                                            ".hidden.pat"};
    expect_same_run(files, {"sub\\*.pat", "none*.pat", "[ab].pat", ".*.pat"}, std::nullopt,
                    &mixed);

    // A drive path, as a Windows user types it.
    std::string dir = make_temp_dir();
    make_dirs(dir + "/gus");
    write_file(dir + "/gus/one.pat", small);
    write_file(dir + "/gus/two.pat", small);
    run_result r = run_windows_build(dir, {windows_path_of(dir) + "\\gus\\*.pat"});
    EXPECT_EQ(r.exit_status, 0) << r.console;
    EXPECT_EQ(list_files(dir + "/gus"),
              (std::vector<std::string>{"one.pat", "one.xi", "two.pat", "two.xi"}));
    EXPECT_NE(r.console.find("==> " + windows_path_of(dir) + "\\gus\\one.pat <=="),
              std::string::npos);
}

}  // namespace

// A song whose every part runs through floating point: tempo changes, a
// long song's rows of agreed BPM, levels, pans, bends, the pedal's fall and
// drums, with a set whose entries scale, pan and tune their patches.
TEST(Windows, ASongGivesTheSameModule)
{
    REQUIRE_WINE();
    gus_patch melodic;
    melodic.waves = {};
    for (int k = 0; k < 3; ++k) {
        gus_wave w;
        w.name = "m" + std::to_string(k);
        w.low_frequency = static_cast<uint32_t>(k) * 300000;
        w.high_frequency = static_cast<uint32_t>(k) * 300000 + 299999;
        w.root_frequency = 261625 + static_cast<uint32_t>(k) * 130000;
        w.modes = 0x25;  // 16-bit, looped, sustained
        w.envelope_rates = {0x3F, 0x1A, 0x0C, 0x3F, 0x3F, 0x25};
        w.envelope_offsets = {250, 220, 180, 180, 10, 0};
        w.vibrato_rate = 40;
        w.vibrato_depth = 12;
        for (int i = 0; i < 400; ++i) w.data.push_back(static_cast<uint8_t>(i * 29 + k));
        w.loop_start = 100;
        w.loop_end = 398;
        melodic.waves.push_back(w);
    }
    gus_patch drum;
    gus_wave hit;
    hit.name = "hit";
    for (int i = 0; i < 300; ++i) hit.data.push_back(static_cast<uint8_t>(i * 53));
    drum.waves = {hit};
    const std::string cfg = "bank 0\n0 melodic.pat amp=80 pan=left\n5 melodic.pat tune=0.3\n"
                            "drumset 0\n36 drum.pat\n38 drum.pat keep=loop pan=20\n";

    midi_track_builder t;
    t.track_name(0, "Windows");
    t.tempo(0, 545455);
    t.controller(0, 0, 101, 0);
    t.controller(0, 0, 100, 0);
    t.controller(0, 0, 6, 7);
    t.program(0, 1, 5);
    for (uint32_t beat = 0; beat < 240; ++beat) {
        uint8_t key = static_cast<uint8_t>(48 + (beat * 7) % 30);
        t.note_on(0, 0, key, static_cast<uint8_t>(40 + beat % 80));
        t.note_on(0, 1, static_cast<uint8_t>(key + 4), 90);
        t.note_on(0, 9, beat % 2 == 0 ? 36 : 38, 100);
        t.controller(7, 0, 11, static_cast<uint8_t>(127 - beat % 60));
        t.controller(0, 1, 10, static_cast<uint8_t>((beat * 13) % 128));
        t.pitch_bend(11, 0, (beat * 977) % 16384);
        t.controller(0, 1, 64, beat % 8 < 4 ? 127 : 0);
        t.note_off(30, 0, key);
        t.note_off(0, 1, static_cast<uint8_t>(key + 4));
        if (beat % 40 == 39) t.tempo(0, 400000 + beat * 1000);
        t.delta(48);
        t.raw({0xFF, 0x01, 0x00});
    }
    t.end_of_track(0);
    const bytes song = build_midi(0, 96, {t.out});
    expect_same_run({{"melodic.pat", build_patch(melodic)}, {"drum.pat", build_patch(drum)},
                     {"set.cfg", bytes(cfg.begin(), cfg.end())}, {"song.mid", song}},
                    {"--set", "set.cfg", "song.mid"}, 0);
}
