// What the host can do to a run, done for real: standard streams closed
// before it starts, a patch larger than 4 GiB (a sparse file), signals sent
// while it writes, a file-size limit. Each run either gives what a normal
// run gives, or fails with its message and leaves every file as it was and
// no temporary file behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "runs.h"
#include "support/errors.h"

namespace {

run_request tool_run(const std::string& exe = TEMBRIX_EXE)
{
    run_request request;
    request.command = {exe};
    request.argv0 = "tembrix";
    request.capture_errors = true;
    return request;
}

run_result run_with(run_request request, const std::string& dir,
                    const std::vector<std::string>& args)
{
    request.dir = dir;
    request.args = args;
    return run_program(request);
}

std::string error_line(tembrix_error code, const std::string& name = "")
{
    char text[512];
    format_error(text, sizeof text, code, name.c_str());
    return "Error: " + std::string(text) + "\n";
}

bytes patch_of(uint32_t data_bytes)
{
    gus_patch p;
    gus_wave w;
    for (uint32_t i = 0; i < data_bytes; ++i) w.data.push_back(static_cast<uint8_t>(i * 13 + i / 256));
    p.waves = {w};
    return build_patch(p);
}

const bytes precious = as_bytes("precious\n");

bool is_temporary(const std::string& name)
{
    return name.compare(0, 8, "tembrix-") == 0;
}

// The name of the temporary file in `dir`, once there is one (empty when
// none comes within 20 seconds).
std::string wait_for_temporary(const std::string& dir)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        for (const std::string& name : list_files(dir)) {
            if (is_temporary(name)) return name;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return "";
}

// The first `count` bytes of a file (fewer when it is shorter).
bytes head_of(const std::string& path, size_t count)
{
    bytes head(count);
    std::ifstream in(path, std::ios::binary);
    in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(count));
    head.resize(static_cast<size_t>(in.gcount()));
    return head;
}

// ------------------------------------------------- closed standard streams

// Each of the three standard streams, alone and together, closed before the
// run starts: none of them is taken by a file the tool opens. With standard
// output open the run is the normal one; with it closed it is a console
// that cannot be written, as /dev/full is (before, with standard input
// closed too, the patch took descriptor 0 and the temporary XI file
// descriptor 1, and the listing was written into the XI file).
TEST(HostFaults, ClosedStandardStreamsAreNeverTakenByAFile)
{
    const bytes patch = patch_of(3000);
    std::string good_dir = make_temp_dir();
    make_dirs(good_dir + "/out");
    write_file(good_dir + "/a.pat", patch);
    run_result good = run_with(tool_run(), good_dir, {"-o", "out", "a.pat"});
    ASSERT_EQ(good.exit_status, 0);
    for (int closed = 1; closed < 8; ++closed) {
        const bool input = (closed & 1) != 0;
        const bool output = (closed & 2) != 0;
        const bool errors = (closed & 4) != 0;
        const std::string what = std::string(input ? " stdin" : "") + (output ? " stdout" : "") +
                                 (errors ? " stderr" : "") + " closed";
        std::string dir = make_temp_dir();
        make_dirs(dir + "/out");
        write_file(dir + "/a.pat", patch);
        write_file(dir + "/out/a.xi", precious);
        run_request setup = tool_run();
        setup.close_input = input;
        setup.console = output ? console_closed : console_pipe;
        setup.close_errors = errors;
        run_result r = run_with(setup, dir, {"-o", "out", "a.pat"});
        EXPECT_EQ(list_files(dir), (std::vector<std::string>{"a.pat", "out"})) << what;
        EXPECT_EQ(read_file(dir + "/a.pat"), patch) << what;
        if (output) {
            EXPECT_EQ(r.exit_status, 1) << what;
            EXPECT_EQ(r.errors, errors ? "" : error_line(error_console)) << what;
            EXPECT_EQ(list_files(dir + "/out"), (std::vector<std::string>{"a.xi"})) << what;
            EXPECT_EQ(read_file(dir + "/out/a.xi"), precious) << what;
        } else {
            EXPECT_EQ(r.exit_status, 0) << what;
            EXPECT_EQ(r.console, good.console) << what;
            EXPECT_EQ(r.errors, "") << what;
            EXPECT_EQ(list_files(dir + "/out"), (std::vector<std::string>{"a.xi", "env"})) << what;
            EXPECT_EQ(read_file(dir + "/out/a.xi"), read_file(good_dir + "/out/a.xi")) << what;
            EXPECT_EQ(read_file(dir + "/out/env"), read_file(good_dir + "/out/env")) << what;
        }
    }
    // A configuration that sources standard input finds it on no file of
    // the run (with standard input closed it was the configuration itself,
    // a source loop): the same as from /dev/null.
    std::string dir = make_temp_dir();
    write_file(dir + "/a.pat", patch);
    write_text_file(dir + "/set.cfg", "trysource /dev/stdin\n0 a\n");
    run_result from_null = run_with(tool_run(), dir, {"set.cfg"});
    run_request setup = tool_run();
    setup.close_input = true;
    run_result from_closed = run_with(setup, dir, {"set.cfg"});
    EXPECT_EQ(from_null.console, error_line(error_not_regular_file, "/dev/stdin"));
    EXPECT_EQ(from_closed.console, from_null.console);
    EXPECT_EQ(from_closed.exit_status, from_null.exit_status);
}

// ------------------------------------------------- patches beyond 4 GiB

// Wave 0's data: nearly 4 GiB, a hole in a sparse file.
const uint32_t huge_wave = 0xFFFFFF00u;

// The waves after the huge one, whose data lie past 4 GiB: `count` small
// waves with data of their own, each covering its part of the keyboard
// (wave j the notes 96 / count * j onwards, its root in their middle).
std::vector<gus_wave> waves_behind(uint32_t count)
{
    std::vector<gus_wave> waves;
    const uint32_t notes = 96 / count;
    auto frequency = [](uint32_t note) {  // milli-Hertz of XM note n, C-0 first
        return static_cast<uint32_t>(16351.6 * std::pow(2.0, note / 12.0));
    };
    for (uint32_t j = 0; j < count; ++j) {
        gus_wave w;
        w.name = "w" + std::to_string(j + 1);
        w.modes = j % 2 == 0 ? 0x00 : 0x01;
        for (uint32_t i = 0; i < 40 + 2 * j; ++i) w.data.push_back(static_cast<uint8_t>(j * 37 + i * i));
        w.low_frequency = j == 0 ? 0 : frequency(notes * j) - 500;
        w.high_frequency = j + 1 == count ? 12000000 : frequency(notes * (j + 1)) - 501;
        w.root_frequency = frequency(notes * j + notes / 2);
        waves.push_back(w);
    }
    return waves;
}

// The patch with its first wave `first_size` bytes long, its data a hole
// (zeros); a sparse file when it is huge. False when the folder's file
// system holds no file that large.
bool write_patch_around(const std::string& path, gus_patch p, uint32_t first_size)
{
    p.waves[0].wave_size = first_size;
    p.waves[0].data.clear();
    bytes all = build_patch(p);
    const size_t head = 239 + 96;  // headers of the patch, instrument, layer and wave 0
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    const off_t behind = static_cast<off_t>(head) + static_cast<off_t>(first_size);
    bool written = ftruncate(fd, behind + static_cast<off_t>(all.size() - head)) == 0 &&
                   pwrite(fd, all.data(), head, 0) == static_cast<ssize_t>(head) &&
                   pwrite(fd, all.data() + head, all.size() - head, behind) ==
                       static_cast<ssize_t>(all.size() - head);
    return close(fd) == 0 && written;
}

std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    size_t at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// A patch of 4 GiB and more: the data of the waves behind the first one,
// the huge one, lie past 4 GiB and are read from there (before, positions
// were kept in 32 bits and those waves were read from the patch's first
// bytes). The listing prints what it always printed. The faithful
// conversion leaves the huge wave out (it plays no note: one wave too
// many), so its XI file is the one of the same patch with that wave empty.
// The default conversion writes every wave, the huge one last (its range
// is the highest): its file begins with the other waves' data, and is
// watched while it is written, then the run is ended.
TEST(HostFaults, APatchLargerThanFourGibReadsEveryWaveFromItsPlace)
{
    // Each patch as big.pat, huge in one folder and with its first wave
    // empty in another: the XI files hold the patch's name.
    std::string huge_dir = make_temp_dir();
    std::string empty_dir = make_temp_dir();
    const std::string huge_size = "huge frac:0 size:ffffff00(";
    const std::string empty_size = "huge frac:0 size:0(";

    gus_patch faithful_patch;
    gus_wave huge;
    huge.name = "huge";
    huge.low_frequency = 1;  // holds no note
    huge.high_frequency = 1;
    faithful_patch.waves = {huge};
    for (const gus_wave& w : waves_behind(16)) faithful_patch.waves.push_back(w);
    REQUIRE_OR_SKIP(write_patch_around(huge_dir + "/big.pat", faithful_patch, huge_wave),
                    "the temporary folder's file system holds no large sparse file");
    ASSERT_TRUE(write_patch_around(empty_dir + "/big.pat", faithful_patch, 0));
    run_result empty = run_with(tool_run(), empty_dir, {"--faithful", "big.pat"});
    run_result big = run_with(tool_run(), huge_dir, {"--faithful", "big.pat"});
    ASSERT_EQ(empty.exit_status, 0) << empty.console;
    EXPECT_NE(empty.console.find("Kept 16 of 17 waves: 1 2 3"), std::string::npos) << empty.console;
    EXPECT_EQ(big.exit_status, 0);
    EXPECT_EQ(big.console, replaced(empty.console, empty_size, huge_size));
    EXPECT_EQ(read_file(huge_dir + "/big.xi"), read_file(empty_dir + "/big.xi"));
    EXPECT_EQ(read_file(huge_dir + "/env"), read_file(empty_dir + "/env"));

    gus_patch default_patch;
    huge.low_frequency = 20000000;  // sorts last
    huge.high_frequency = 20000000;
    default_patch.waves = {huge};
    for (const gus_wave& w : waves_behind(3)) default_patch.waves.push_back(w);
    huge_dir = make_temp_dir();
    empty_dir = make_temp_dir();
    ASSERT_TRUE(write_patch_around(huge_dir + "/big.pat", default_patch, huge_wave));
    ASSERT_TRUE(write_patch_around(empty_dir + "/big.pat", default_patch, 0));
    run_result reference = run_with(tool_run(), empty_dir, {"big.pat"});
    ASSERT_EQ(reference.exit_status, 0);
    // Its XI file with the huge wave's length; its sample header is the last.
    bytes expected = read_file(empty_dir + "/big.xi");
    const size_t huge_length_at = 298 + 3 * 40;
    ASSERT_EQ(u32_at(expected, huge_length_at), 0u);
    for (int k = 0; k < 4; ++k) expected[huge_length_at + k] = static_cast<uint8_t>(huge_wave >> (8 * k));

    run_request setup = tool_run();
    setup.dir = huge_dir;
    setup.args = {"big.pat"};
    started_run run = start_program(setup);
    std::string temporary = wait_for_temporary(huge_dir);
    ASSERT_FALSE(temporary.empty());
    const size_t wanted = expected.size() + 1000;
    bytes head;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (head.size() < wanted && std::chrono::steady_clock::now() < deadline) {
        head = head_of(huge_dir + "/" + temporary, wanted);
    }
    kill(run.pid, SIGTERM);
    run_result r = finish_program(run);
    ASSERT_EQ(head.size(), wanted);
    EXPECT_EQ(slice(head, 0, expected.size()), expected);
    EXPECT_EQ(slice(head, expected.size()), bytes(1000, 0));  // the hole
    // The listing whole; a line feed that a run may print as it ends is not
    // printed by one ended by a signal.
    std::string listing = replaced(reference.console, empty_size, huge_size);
    if (!listing.empty() && listing.back() == '\n' && (r.console.empty() || r.console.back() != '\n')) {
        listing.pop_back();
    }
    EXPECT_EQ(r.console, listing);
    EXPECT_EQ(list_files(huge_dir), (std::vector<std::string>{"big.pat"}));
}

// ------------------------------------------------- signals

// A run that stands still with its output started (the fault layer holds a
// read of the patch) and is sent a signal: every signal that ends a process
// by default and can be caught removes the temporary file first, and the
// run still ends by that signal.
TEST(HostFaults, EverySignalThatEndsARunRemovesItsTemporaryFile)
{
    std::vector<int> signals = {SIGHUP,  SIGINT,  SIGQUIT,   SIGTERM, SIGALRM, SIGUSR1,
                                SIGUSR2, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,
                                SIGRTMIN, SIGRTMIN + 5, SIGRTMAX};
#if defined(SIGSTKFLT)
    signals.push_back(SIGSTKFLT);
#endif
    const bytes patch = patch_of(200000);
    for (int number : signals) {
        for (bool faithful : {false, true}) {
            const std::string what = std::string(strsignal(number)) + (faithful ? " --faithful" : "");
            std::string dir = make_temp_dir();
            write_file(dir + "/piano.xi", precious);
            write_file(dir + "/piano.pat", patch);
            run_request setup = tool_run(TEMBRIX_FAULTY_EXE);
            setup.dir = dir;
            setup.args = {"piano.pat"};
            if (faithful) setup.args.insert(setup.args.begin(), "--faithful");
            setup.environment = {{"TEMBRIX_STALL_READ", "piano.pat:100000"}};
            started_run run = start_program(setup);
            EXPECT_FALSE(wait_for_temporary(dir).empty()) << what;
            kill(run.pid, number);
            run_result r = finish_program(run);
            EXPECT_EQ(r.signal, number) << what;
            EXPECT_EQ(list_files(dir), (std::vector<std::string>{"piano.pat", "piano.xi"})) << what;
            EXPECT_EQ(read_file(dir + "/piano.xi"), precious) << what;
        }
    }
}

// A signal the run was started with ignored stays ignored (nohup): the
// hangup neither ends the run nor touches its files.
TEST(HostFaults, ASignalIgnoredAtTheStartStaysIgnored)
{
    std::string dir = make_temp_dir();
    write_file(dir + "/piano.pat", patch_of(200000));
    run_request setup = tool_run(TEMBRIX_FAULTY_EXE);
    setup.dir = dir;
    setup.args = {"piano.pat"};
    setup.environment = {{"TEMBRIX_STALL_READ", "piano.pat:100000"}};
    setup.ignored_signals = {SIGHUP};
    started_run run = start_program(setup);
    std::string temporary = wait_for_temporary(dir);
    ASSERT_FALSE(temporary.empty());
    kill(run.pid, SIGHUP);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    siginfo_t info = {};
    EXPECT_EQ(waitid(P_PID, static_cast<id_t>(run.pid), &info, WEXITED | WNOHANG | WNOWAIT), 0);
    EXPECT_EQ(info.si_pid, 0);  // still running
    EXPECT_EQ(list_files(dir), (std::vector<std::string>{"piano.pat", temporary}));
    kill(run.pid, SIGTERM);
    EXPECT_EQ(finish_program(run).signal, SIGTERM);
    EXPECT_EQ(list_files(dir), (std::vector<std::string>{"piano.pat"}));
}

// A file-size limit (ulimit -f) makes a write fail as a full disk does: the
// run says which file it could not write and ends with status 1, in both
// conversions, for a single patch and in a set (before, SIGXFSZ ended it
// and its half-written temporary file stayed).
TEST(HostFaults, AFileSizeLimitIsAWriteThatFails)
{
    struct limit_case {
        std::vector<std::string> args;
        std::string failed_name;
    };
    const limit_case cases[] = {
        {{"-o", "out", "a.pat"}, "out/a.xi"},
        {{"--faithful", "-o", "out", "a.pat"}, "out/a.xi"},
        {{"-o", "out", "set.ini"}, "out/gmp_01.xi"},
        {{"--faithful", "-o", "out", "set.ini"}, "out/gmp_01.xi"},
    };
    for (const limit_case& c : cases) {
        std::string dir = make_temp_dir();
        make_dirs(dir + "/out");
        write_file(dir + "/a.pat", patch_of(300000));
        write_text_file(dir + "/set.ini", "[Melodic Bank 0]\n0=a\n");
        const std::string kept = c.failed_name.substr(4);
        write_file(dir + "/out/" + kept, precious);
        run_request setup = tool_run();
        setup.write_limit = 100000;
        run_result r = run_with(setup, dir, c.args);
        const std::string what = c.args[0] + " " + c.args.back();
        EXPECT_EQ(r.exit_status, 1) << what;
        EXPECT_EQ(r.signal, 0) << what;
        const std::string tail = error_line(error_write_file, c.failed_name);
        ASSERT_GE(r.console.size(), tail.size()) << what;
        EXPECT_EQ(r.console.substr(r.console.size() - tail.size()), tail) << what;
        std::vector<std::string> files = {"env", kept};
        std::sort(files.begin(), files.end());
        EXPECT_EQ(list_files(dir + "/out"), files) << what;
        EXPECT_EQ(read_file(dir + "/out/" + kept), precious) << what;
    }
}

// ------------------------------------------------- the Windows build

// The faithful conversion of the patch past 4 GiB under wine: the same
// files as the build under test writes.
TEST(Windows, APatchLargerThanFourGibConvertsAsOnLinux)
{
    REQUIRE_WINE();
    gus_patch p;
    gus_wave huge;
    huge.name = "huge";
    huge.low_frequency = 1;
    huge.high_frequency = 1;
    p.waves = {huge};
    for (const gus_wave& w : waves_behind(16)) p.waves.push_back(w);
    std::string linux_dir = make_temp_dir();
    std::string windows_dir = make_temp_dir();
    REQUIRE_OR_SKIP(write_patch_around(linux_dir + "/big.pat", p, huge_wave),
                    "the temporary folder's file system holds no large sparse file");
    ASSERT_TRUE(write_patch_around(windows_dir + "/big.pat", p, huge_wave));
    run_result on_linux = run_with(tool_run(), linux_dir, {"--faithful", "big.pat"});
    run_result on_windows = run_windows_build(windows_dir, {"--faithful", "big.pat"});
    ASSERT_EQ(on_linux.exit_status, 0);
    EXPECT_EQ(on_windows.exit_status, 0);
    EXPECT_EQ(without_carriage_returns(on_windows.console), on_linux.console);
    EXPECT_EQ(read_file(windows_dir + "/big.xi"), read_file(linux_dir + "/big.xi"));
    EXPECT_EQ(read_file(windows_dir + "/env"), read_file(linux_dir + "/env"));
}

// Ctrl-C (wine passes SIGINT on as one) while the Windows build writes: the
// run ends as the C runtime ends it (status 3), its temporary file is
// removed although it is still open, and the old file stays.
TEST(Windows, CtrlCRemovesTheTemporaryFile)
{
    REQUIRE_WINE();
    gus_patch p;
    gus_wave w;
    w.name = "long";
    p.waves = {w};
    std::string dir = make_temp_dir();
    // Long enough to be written for seconds.
    REQUIRE_OR_SKIP(write_patch_around(dir + "/long.pat", p, 0xF0000000u),
                    "the temporary folder's file system holds no large sparse file");
    write_file(dir + "/long.xi", precious);
    run_request setup;
    setup.command = {"wine", windows_exe()};
    setup.dir = dir;
    setup.args = {"long.pat"};
    setup.environment = {{"WINEDEBUG", "-all"}};
    started_run run = start_program(setup);
    // Once the file is being written (its name is noted before that).
    std::string temporary = wait_for_temporary(dir);
    ASSERT_FALSE(temporary.empty());
    while (head_of(dir + "/" + temporary, 1).empty() && file_exists(dir + "/" + temporary)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    kill(run.pid, SIGINT);
    run_result r = finish_program(run);
    EXPECT_EQ(r.exit_status, 3);
    EXPECT_EQ(list_files(dir), (std::vector<std::string>{"long.pat", "long.xi"}));
    EXPECT_EQ(read_file(dir + "/long.xi"), precious);
}

}  // namespace
