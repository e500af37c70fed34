// The test kit's process runners: temporary folders and their files, whole
// runs of the built tool (or any program) with the console captured, and
// the installed freepats collection. The tests and the measuring tools use
// them; the fuzz targets and the byte-only tools need only fixtures.h.
// POSIX only.
#pragma once

#include <poll.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "fixtures.h"

// In a test: skips it with the reason `why` unless `present` holds (the
// program or the files it needs); the test program turns the skip into a
// failure under TEMBRIX_REQUIRE_ALL=1, as in CI.
#define REQUIRE_OR_SKIP(present, why) \
    do {                               \
        if (!(present)) {              \
            GTEST_SKIP() << why;       \
        }                              \
    } while (0)

// ---------------------------------------------------------------- folders

// A fresh, empty directory under the system's temporary directory
// ($TMPDIR or /tmp), named tembrix-test-PID-XXXXXX. It is removed when the
// program ends normally (a failed test included); the first call also
// removes the folders left by test programs that were killed. Safe to call
// from several threads.
std::string make_temp_dir();
// Removes one such folder with its contents now, for a program that makes
// many (a folder left to the end is removed then).
void remove_temp_dir(const std::string& dir);
// Removes every folder make_temp_dir has made so far, with its contents.
void remove_temp_dirs();
// A directory and any parents it lacks, as mkdir -p makes them.
void make_dirs(const std::string& path);
// Throws std::runtime_error when the file cannot be written whole.
void write_file(const std::string& path, const bytes& content);
void write_text_file(const std::string& path, const std::string& content);
// The file's bytes; none when it cannot be read.
bytes read_file(const std::string& path);
bool file_exists(const std::string& path);
// Names of the entries of a directory but "." and "..", sorted.
std::vector<std::string> list_files(const std::string& dir);

// ---------------------------------------------------------------- runs

// Where a run's standard output goes.
enum console_kind {
    console_pipe,         // captured
    console_closed,       // descriptor 1 closed
    console_full,         // /dev/full: every write fails
    console_broken_pipe,  // a pipe whose reader has gone
    console_terminal,     // a pseudo-terminal in raw mode, captured
};

// One run of a program. It starts in `dir` with standard input from
// /dev/null, the umask 022, every signal at its default action and none
// blocked (but those the request ignores), and no core files.
struct run_request {
    // The program (looked up on PATH unless it holds a '/') and any words
    // of its own, such as "wine" and an .exe, or valgrind and the tool.
    std::vector<std::string> command;
    // The name the program sees as argv[0] when the command is one word;
    // empty: the word itself.
    std::string argv0;
    std::vector<std::string> args;
    std::string dir = ".";
    console_kind console = console_pipe;
    // Stops the program once it has printed this many bytes.
    size_t max_console = static_cast<size_t>(-1);
    // Standard error captured apart; otherwise it is the caller's own.
    bool capture_errors = false;
    // Standard input, or standard error, closed instead.
    bool close_input = false;
    bool close_errors = false;
    // A file-size limit, as `ulimit -f` sets it (SIGXFSZ at its default:
    // a program that does not ignore it is ended by it, else its write
    // fails); 0: none but 256 MiB, so that no run fills the disk.
    uint64_t write_limit = 0;
    // Signals the program starts with ignored, as nohup starts it.
    std::vector<int> ignored_signals;
    // Run by root, the program runs as nobody, from a copy in a folder
    // nobody may enter (the build can lie where only root may); the
    // command must then be the program alone.
    bool unprivileged = false;
    std::vector<std::pair<std::string, std::string>> environment;
};

struct run_result {
    // The exit status; 128 + the signal when a signal ended it; 127 when
    // it could not be started.
    int exit_status = -1;
    int signal = 0;  // the signal that ended it, if one did
    std::string console;
    std::string errors;   // with capture_errors
    bool capped = false;  // stopped after max_console bytes
};

run_result run_program(const run_request& request);

// One read from each of two pipes that poll found ready, appended to its
// sink; a pipe at its end (or failing) is marked closed (fd -1) and
// counted off open_count.
void read_ready_pipes(pollfd fds[2], std::string* const sinks[2], int& open_count);

// The same in two steps, for a test that acts on the program while it
// runs (signals it, say): start it, then read its console to the end and
// wait for it.
struct started_run {
    pid_t pid = -1;
    int console_fd = -1;
    int errors_fd = -1;
    int terminal_fd = -1;  // the pseudo-terminal's master
    size_t max_console = static_cast<size_t>(-1);
};
started_run start_program(const run_request& request);
run_result finish_program(started_run& run);

// The same with the most used fields: `command` in `dir` with `argv0` as
// its name and `args` behind it, capturing standard output.
run_result run_program(const std::vector<std::string>& command, const std::string& argv0,
                       const std::string& dir, const std::vector<std::string>& args,
                       size_t max_console = static_cast<size_t>(-1));

// Runs the built tembrix in `dir` with the given arguments (none at all
// when `args` is empty), capturing standard output; under
// TEMBRIX_TEST_WRAPPER (words separated by blanks, such as
// "valgrind -q --error-exitcode=99") when that is set.
run_result run_tembrix(const std::string& dir, const std::vector<std::string>& args);

// The same, stopping the tool once it has printed max_console bytes.
run_result run_tembrix_capped(const std::string& dir, const std::vector<std::string>& args,
                              size_t max_console);

// The invocation name the tool sees: "tembrix", or its path when the tests
// run it through TEMBRIX_TEST_WRAPPER (valgrind, say).
std::string tool_invocation_name();

// ---------------------------------------------------------------- the Windows build

// The cross-built tembrix.exe that TEMBRIX_WINDOWS_EXE names, as an
// absolute path; empty when it is not set.
std::string windows_exe();
// Whether the Windows build can run here: it is named and wine is installed.
bool windows_build_runs();
// Runs the Windows build under wine, its debug output off, in `dir`.
run_result run_windows_build(const std::string& dir, const std::vector<std::string>& args);
// The console as the Linux build prints it: each "\r\n" as "\n".
std::string without_carriage_returns(const std::string& text);

#define REQUIRE_WINE()                                                              \
    REQUIRE_OR_SKIP(windows_build_runs(),                                           \
                    "set TEMBRIX_WINDOWS_EXE to a cross-built tembrix.exe and "     \
                    "apt-get install g++-mingw-w64-x86-64 wine64")

// ---------------------------------------------------------------- patch sets

// What a single-patch conversion of `patch` writes behind the XI file
// header (the built tool runs once for each patch, in a folder of its own).
bytes single_conversion_body(const bytes& patch);

// The XI file a set entry must give for the patch marked `mark`: the header
// with the instrument name, then the single conversion's body.
bytes expected_set_xi(const std::string& instrument_name, uint8_t mark);

// A fresh folder for a patch-set run: marked patches and text files at
// paths with '/' (their folders made as needed), one run of the tool in it,
// and what it left there.
struct set_folder {
    std::string dir;
    set_folder();
    void patch(const std::string& path, uint8_t mark);
    void text(const std::string& path, const std::string& content);
    run_result run(const std::string& argument);
    bytes file(const std::string& name);
    std::vector<std::string> files();
};

// ---------------------------------------------------------------- freepats

// Debian's freepats collection, where the package installs it.
extern const std::string freepats_dir;

// Every patch file of its melodic and drum bank, sorted (the drums
// first); empty when not installed.
std::vector<std::string> freepats_patches();

// An ultrasnd.ini for the installed collection, with PatchDir written with
// '/' as a POSIX user writes it, and the gmp file each entry must give.
struct freepats_set {
    std::string ini;
    std::vector<std::pair<std::string, std::string>> expected;  // gmp name, patch path
};
freepats_set freepats_ini(bool leave_out_unconvertible);

// The timidity configuration the package installs for it.
extern const std::string freepats_cfg;

// Whether the collection and its configuration are installed.
bool freepats_installed();

#define REQUIRE_FREEPATS() \
    REQUIRE_OR_SKIP(freepats_installed(), "freepats is not installed: apt-get install freepats")
