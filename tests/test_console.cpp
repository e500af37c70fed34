// The console as users keep it: whole runs of the built tool to a pipe, a
// file and a pseudo-terminal, with their exact bytes. Every output ends its
// lines (an error on a line of its own, a line feed at the end); a terminal
// sees no control character, C0 or C1, that a file brings along; a wrong
// call tells why on standard error. And the side file env, as the README
// tells it: written whenever a patch's first wave header was read, also by
// a run that fails.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/jobs.h"
#include "runs.h"
#include "support/errors.h"
#include "support/version.h"

namespace {

// The tool itself, named "tembrix", standard error apart.
run_request tool_in(const std::string& dir, const std::vector<std::string>& args,
                    console_kind console = console_pipe)
{
    run_request request;
    request.command = {TEMBRIX_EXE};
    request.argv0 = "tembrix";
    request.dir = dir;
    request.args = args;
    request.capture_errors = true;
    request.console = console;
    return request;
}

// The same run with its standard output into a regular file (through the
// shell), and the file's bytes as its console.
run_result run_into_file(const std::string& dir, const std::vector<std::string>& args)
{
    const std::string file = make_temp_dir() + "/console";
    run_request request;
    request.command = {"/bin/sh", "-c", "exec \"$0\" \"$@\" >\"$CONSOLE_FILE\"", TEMBRIX_EXE};
    request.dir = dir;
    request.args = args;
    request.capture_errors = true;
    request.environment = {{"CONSOLE_FILE", file}};
    run_result r = run_program(request);
    bytes written = read_file(file);
    r.console.assign(written.begin(), written.end());
    return r;
}

bytes one_wave_patch(const std::string& description = "Test patch")
{
    gus_patch p;
    p.description = description;
    gus_wave w;
    w.data = {1, 2};
    p.waves = {w};
    return build_patch(p);
}

bytes patch_of_waves(int count)
{
    gus_patch p;
    for (int k = 0; k < count; ++k) {
        gus_wave w;
        w.data = {1};
        w.low_frequency = static_cast<uint32_t>(k) * 1000;
        w.high_frequency = static_cast<uint32_t>(k) * 1000 + 999;
        p.waves.push_back(w);
    }
    return build_patch(p);
}

// What one_wave_patch() lists.
const std::string one_wave_listing =
    "GF1PATCH110; ID#000002; Test patch"
    "\ninstrs:1 voic:14 chan:0 waves:1 vol:127 size:0 (pos:129->129)"
    "\ninstr: 0 test lays:1 size:0 (pos:192->192)"
    "\nlayer:0,0 waves:1 size:0 (pos:239->239)"
    "\nwave:0 wave frac:0 size:2(0->0) rate:44100 freq:261(0->4000)"
    "\ntune:1 bal:7 mode:0 sfreq:3c sfac:400"
    "\nSort: 0";

const std::string version_line = "Tembrix version " TEMBRIX_VERSION " by the Tembrix developers\n";

// A folder with an input of every kind, for the line rules.
std::string folder_of_every_input()
{
    std::string dir = make_temp_dir();
    write_file(dir + "/one.pat", one_wave_patch());
    write_file(dir + "/many.pat", patch_of_waves(17));
    make_dirs(dir + "/taken.xi");  // a directory where the XI file would go
    write_file(dir + "/taken.pat", one_wave_patch());
    fff_writer f;
    f.chunk_header("FFFF", 0);
    write_file(dir + "/set.fff", f.w.out);
    write_text_file(dir + "/good.ini", "[Melodic Bank 0]\n1=one\n");
    write_text_file(dir + "/big.ini", "[Melodic Bank 0]\n0=one\n1=many\n");
    write_text_file(dir + "/stop.ini", "[Melodic Bank 0]\n0=one\n2=one\n");
    make_dirs(dir + "/gmp_03.xi");  // stop.ini's second entry cannot be created
    write_text_file(dir + "/tail.cfg", "0 one\nsoundfont x.sf2\n");
    write_text_file(dir + "/lost.cfg", "0 one\n1 gone\n");
    write_text_file(dir + "/kept.cfg", "0 many\n");
    return dir;
}

// Every kind of line the tool prints, at the end of a run and before an
// error, to a pipe, a file and a terminal alike: each error starts a line
// of its own, the run's output ends with a line feed, and no blank line
// comes where there was none.
TEST(Console, EveryOutputEndsItsLinesAndStartsEachErrorOnALineOfItsOwn)
{
    struct line_case {
        std::vector<std::string> args;
        std::string console;
        int exit_status;
    };
    const std::string converting_one = "\nConverting patch one.pat--> ";
    const std::string kept = "\nKept 16 of 17 waves: 0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15";
    const line_case cases[] = {
        {{"one.pat"}, one_wave_listing + "\n", 0},
        {{"taken.pat"}, one_wave_listing + "\nError: Could not create taken.xi\n", 1},
        {{"missing.pat"}, "Error: Could not open patch\n", 1},
        {{"set.fff"}, "\nChunk0: FFFF length: 0\n", 0},
        {{"good.ini"}, converting_one + "gmp_02.xi\n", 0},
        {{"stop.ini"},
         converting_one + "gmp_01.xi" + converting_one.substr(0, converting_one.size() - 4) +
             "\nError: Could not create gmp_03.xi\n",
         1},
        {{"--faithful", "big.ini"},
         converting_one + "gmp_01.xi\nConverting patch many.pat--> gmp_02.xi" + kept + "\n", 0},
        {{"--faithful", "kept.cfg"}, "\nConverting patch many.pat--> gmp_01.xi" + kept + "\n", 0},
        {{"tail.cfg"}, converting_one + "gmp_01.xi\nSkipping soundfont x.sf2\n", 0},
        {{"lost.cfg"},
         converting_one + "gmp_01.xi\nNot converted: program 1 gone: Could not open patch gone"
                          "\nError: 1 of 2 entries not converted\n",
         1},
        {{"-o", "nowhere", "one.pat"}, "Error: Output folder nowhere does not exist\n", 1},
        {{"--version"}, version_line, 0},
        {{"one.pat", "missing.pat"},
         "==> one.pat <==\n" + one_wave_listing +
             "\n\n==> missing.pat <==\nError: missing.pat: Could not open patch\n",
         1},
    };
    const std::string dir = folder_of_every_input();
    for (const line_case& c : cases) {
        std::string what;
        for (const std::string& word : c.args) what += " " + word;
        run_result to_pipe = run_program(tool_in(dir, c.args));
        run_result to_terminal = run_program(tool_in(dir, c.args, console_terminal));
        run_result to_file = run_into_file(dir, c.args);
        for (const run_result* r : {&to_pipe, &to_terminal, &to_file}) {
            EXPECT_EQ(r->console, c.console) << what;
            EXPECT_EQ(r->exit_status, c.exit_status) << what;
            EXPECT_EQ(r->errors, "") << what;
        }
    }
    // A single patch of more than 16 waves: the kept waves end its listing.
    run_result r = run_program(tool_in(dir, {"--faithful", "many.pat"}));
    EXPECT_EQ(r.exit_status, 0);
    const std::string tail = " 14 15 16" + kept + "\n";
    ASSERT_GT(r.console.size(), tail.size());
    EXPECT_EQ(r.console.substr(r.console.size() - tail.size()), tail);
    // The usage text ends its own lines: nothing is added.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"--help"}, {}}) {
        run_result usage = run_into_file(dir, args);
        ASSERT_FALSE(usage.console.empty());
        EXPECT_EQ(usage.console.compare(0, 1 + version_line.size(), "\n" + version_line), 0);
        const std::string last_line = "\nline was not understood.\n";
        EXPECT_EQ(usage.console.substr(usage.console.size() - last_line.size()), last_line);
    }
}

// The names-no-job message lists the extensions of the job table, in the
// order in which they are tried.
TEST(Console, TheNoJobMessageNamesTheJobsExtensionsInTheirOrder)
{
    std::string extensions;
    for (int j = 0; j < job_count; ++j) {
        extensions += std::string(j == 0 ? "" : ", ") + job_table[j].extension;
    }
    EXPECT_EQ(std::string(error_text(error_names_no_job)),
              "%s: names no job (its name holds none of " + extensions + ")");
}

// On a terminal a C1 control character (U+0080 to U+009F, written C2 80 to
// C2 9F) shows as one '?', as a C0 one does; every other UTF-8 character,
// whose continuation bytes may lie in 80 to 9F, goes out whole; a pipe gets
// every byte as it is.
TEST(Console, ATerminalShowsC1ControlCharactersAsQuestionMarks)
{
    struct shown_case {
        std::string description;  // as the patch holds it
        std::string shown;        // on a terminal
    };
    const shown_case cases[] = {
        {"a\xc2\x9b" "2Jb", "a?2Jb"},                          // CSI
        {"\xc2\x80\xc2\x85\xc2\x9f", "???"},                  // the first, NEL, the last
        {"\x1b\xc2\x9b\x07", "???"},                           // C0 and C1 side by side
        {"caf\xc3\xa9 \xc2\xa0 \xc2\xbf", "caf\xc3\xa9 \xc2\xa0 \xc2\xbf"},  // U+00E9, A0, BF
        {"\xe2\x82\xac \xc5\x9b \xe2\x80\x9c" "x\xe2\x80\x9d",   // euro, s acute, quotes:
         "\xe2\x82\xac \xc5\x9b \xe2\x80\x9c" "x\xe2\x80\x9d"},  // continuations 80 to 9F
        {"\xf0\x9f\x8e\xb9 piano", "\xf0\x9f\x8e\xb9 piano"},   // four bytes, 9F inside
        {"\xc2 \xc2" "A \xc2\xc2\x9b", "\xc2 \xc2" "A \xc2?"},  // a lone C2 stays
        {"\x9b\x80 raw", "\x9b\x80 raw"},                       // no C2 before: not C1
    };
    for (const shown_case& c : cases) {
        std::string dir = make_temp_dir();
        write_file(dir + "/p.pat", one_wave_patch(c.description));
        run_result to_pipe = run_program(tool_in(dir, {"p.pat"}));
        run_result to_terminal = run_program(tool_in(dir, {"p.pat"}, console_terminal));
        const std::string head = "GF1PATCH110; ID#000002; ";
        const std::string rest = to_pipe.console.substr(to_pipe.console.find('\n'));
        EXPECT_EQ(to_pipe.console, head + c.description + rest) << c.shown;
        EXPECT_EQ(to_terminal.console, head + c.shown + rest) << c.shown;
        EXPECT_EQ(to_terminal.exit_status, 0) << c.shown;
    }
}

// The word a wrong call names is the user's, or a file's name that a
// wildcard brought along: on a terminal its control characters show as '?'
// too; to a pipe it goes out as it is.
TEST(Console, AWrongCallsReasonShowsNoControlCharacterOnATerminal)
{
    std::string dir = make_temp_dir();
    const std::string name = "\x1b]0;owned\x07\xc2\x9b" "2J";
    run_request on_terminal;
    on_terminal.command = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", TEMBRIX_EXE};
    on_terminal.dir = dir;
    on_terminal.args = {name};
    on_terminal.console = console_terminal;
    run_result shown = run_program(on_terminal);
    EXPECT_EQ(shown.exit_status, 1);
    const std::string reason = ": names no job (its name holds none of .pat, .fff, .ini, .cfg, .mid)\n";
    EXPECT_EQ(shown.console.substr(0, shown.console.find('\n') + 1),
              "tembrix: ?]0;owned??2J" + reason);
    run_result piped = run_program(tool_in(dir, {name}));
    EXPECT_EQ(piped.errors, "tembrix: " + name + reason);
}

// env holds the first wave's envelope of the last patch whose first wave
// header was read, also when the run then fails; a run that read no wave
// header leaves it as it was.
TEST(SideFile, EnvIsWrittenWheneverAFirstWaveHeaderWasRead)
{
    gus_patch p;
    gus_wave w;
    for (uint8_t k = 0; k < 6; ++k) {
        w.envelope_rates[k] = static_cast<uint8_t>(0x10 + k);
        w.envelope_offsets[k] = static_cast<uint8_t>(0x20 + k);
    }
    w.data = bytes(100, 7);
    p.waves = {w};
    const bytes patch = build_patch(p);
    const bytes cut_in_data(patch.begin(), patch.end() - 50);
    const bytes cut_before_waves(patch.begin(), patch.begin() + 198);  // before the wave count
    const bytes envelope = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x20, 0x21, 0x22,
                            0x23, 0x24, 0x25, 0, 0, 0, 0, 0, 0};
    const bytes earlier = {1, 2, 3};
    struct env_case {
        std::string what;
        bytes input;  // p.pat
        std::vector<std::string> args;
        int exit_status;
        bytes env;
    };
    const env_case cases[] = {
        {"converted", patch, {"p.pat"}, 0, envelope},
        {"cut inside its data", cut_in_data, {"p.pat"}, 1, envelope},
        {"its XI file cannot be created", patch, {"-o", "taken", "p.pat"}, 1, envelope},
        {"a later name fails", patch, {"p.pat", "missing.pat"}, 1, envelope},
        {"cut before its first wave header", cut_before_waves, {"p.pat"}, 1, earlier},
        {"no patch", patch, {"missing.pat"}, 1, earlier},
        {"a wrong call", patch, {"--bogus", "p.pat"}, 1, earlier},
    };
    for (const env_case& c : cases) {
        std::string dir = make_temp_dir();
        write_file(dir + "/p.pat", c.input);
        make_dirs(dir + "/taken/p.xi");
        write_file(dir + "/env", earlier);
        write_file(dir + "/taken/env", earlier);
        run_result r = run_program(tool_in(dir, c.args));
        EXPECT_EQ(r.exit_status, c.exit_status) << c.what;
        const std::string folder = c.args[0] == "-o" ? "/taken" : "";
        EXPECT_EQ(read_file(dir + folder + "/env"), c.env) << c.what;
    }
}

// The Windows build under wine: a wrong call tells the same reason on
// standard error (CRLF its line end), and a name behind a drive is the
// file's own name (Z:PIANO.PAT, the current folder of drive Z:, gives the
// instrument PIANO.PAT in PIANO.XI).
TEST(Windows, WrongCallsAndDriveNamesAsOnLinux)
{
    REQUIRE_WINE();
    const std::vector<std::pair<std::vector<std::string>, std::string>> calls = {
        {{}, "no NAME given"},
        {{"--bogus", "a.pat"}, "unrecognized option '--bogus'"},
        {{"piano"}, "piano: names no job (its name holds none of .pat, .fff, .ini, .cfg, .mid)"},
        {{"--faithful", "a.pat", "--tempo"}, "option '--tempo' requires an argument"},
    };
    for (const auto& [args, reason] : calls) {
        run_request request;
        request.command = {"wine", windows_exe()};
        request.dir = make_temp_dir();
        request.args = args;
        request.capture_errors = true;
        request.environment = {{"WINEDEBUG", "-all"}};
        run_result r = run_program(request);
        EXPECT_EQ(r.exit_status, 1) << reason;
        EXPECT_EQ(r.errors, "tembrix: " + reason + "\r\n");
    }
    std::string dir = make_temp_dir();
    write_file(dir + "/PIANO.PAT", one_wave_patch());
    run_result r = run_windows_build(dir, {"Z:PIANO.PAT"});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(list_files(dir), (std::vector<std::string>{"PIANO.PAT", "PIANO.XI", "env"}));
    bytes xi = read_file(dir + "/PIANO.XI");
    ASSERT_GE(xi.size(), 66u);
    EXPECT_EQ(bytes(xi.begin(), xi.begin() + 66), xi_file_header("PIANO.PAT"));
}

}  // namespace
