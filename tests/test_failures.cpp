// Runs that fail: every failure ends with exit status 1 and its message, and
// leaves every file it would have written as it was before the run. The
// faults are real where this machine has them (a directory in place of a
// file, a folder or file the user may not write, a FIFO, a file-size limit,
// a terminal, a closed or full standard output); read errors come from the
// fault-injecting build tembrix_faulty.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "fixtures.h"
#include "support/errors.h"
#include "support/version.h"

namespace {

enum console_kind {
    console_pipe,
    console_closed,
    console_full,
    console_broken_pipe,  // a pipe whose reader has gone
    console_terminal,
};

struct run_setup {
    std::string exe = TEMBRIX_EXE;
    console_kind console = console_pipe;
    rlim_t file_size_limit = RLIM_INFINITY;  // with SIGXFSZ ignored
    bool unprivileged = false;               // as root, run as nobody
    std::string fail_read;                   // TEMBRIX_FAIL_READ for tembrix_faulty
};

struct failed_run {
    int exit_status = -1;
    std::string out;
    std::string err;
};

// Reads both descriptors to their ends (a terminal's master ends in EIO).
void drain(int out_fd, int err_fd, failed_run& run)
{
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    std::string* sinks[2] = {&run.out, &run.err};
    int open_count = (out_fd >= 0) + 1;
    if (out_fd < 0) fds[0].fd = -1;
    char buffer[65536];
    while (open_count > 0) {
        if (poll(fds, 2, 30000) <= 0) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(n));
            } else {
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
}

// The tool as nobody may run it. The build can lie in a folder that only
// root may enter (a clone in /root, mode 0700 on Debian), so nobody runs a
// copy in a folder of its own.
std::string runnable_by_nobody(const std::string& exe)
{
    static std::map<std::string, std::string> copies;
    auto known = copies.find(exe);
    if (known != copies.end()) return known->second;
    std::string dir = make_temp_dir();
    std::string copy = dir + "/tembrix";
    write_file(copy, read_file(exe));
    if (chmod(dir.c_str(), 0755) != 0 || chmod(copy.c_str(), 0755) != 0) {
        throw std::runtime_error("cannot make the tool runnable for nobody");
    }
    copies[exe] = copy;
    return copy;
}

failed_run run_with(const run_setup& setup, const std::string& dir,
                    const std::vector<std::string>& args)
{
    const bool as_nobody = setup.unprivileged && geteuid() == 0;
    const std::string exe = as_nobody ? runnable_by_nobody(setup.exe) : setup.exe;
    int err_pipe[2];
    int out_pipe[2] = {-1, -1};
    int master = -1;
    std::string slave_name;
    if (pipe(err_pipe) != 0) throw std::runtime_error("pipe failed");
    bool piped = setup.console == console_pipe || setup.console == console_broken_pipe;
    if (piped && pipe(out_pipe) != 0) throw std::runtime_error("pipe failed");
    if (setup.console == console_broken_pipe) {
        close(out_pipe[0]);
        out_pipe[0] = -1;
    }
    if (setup.console == console_terminal) {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
            throw std::runtime_error("no pseudo-terminal");
        }
        slave_name = ptsname(master);
    }
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(127);
        umask(022);
        dup2(err_pipe[1], 2);
        close(err_pipe[0]);
        close(err_pipe[1]);
        if (piped) {
            dup2(out_pipe[1], 1);
            if (out_pipe[0] >= 0) close(out_pipe[0]);
            close(out_pipe[1]);
        } else if (setup.console == console_closed) {
            close(1);
        } else if (setup.console == console_full) {
            int full = open("/dev/full", O_WRONLY);
            dup2(full, 1);
            close(full);
        } else {
            setsid();
            int slave = open(slave_name.c_str(), O_RDWR);
            termios mode;
            tcgetattr(slave, &mode);
            cfmakeraw(&mode);  // every byte as the tool writes it
            tcsetattr(slave, TCSANOW, &mode);
            dup2(slave, 1);
            close(slave);
            close(master);
        }
        rlimit limit = {setup.file_size_limit, setup.file_size_limit};
        setrlimit(RLIMIT_FSIZE, &limit);
        signal(SIGXFSZ, SIG_IGN);
        if (!setup.fail_read.empty()) setenv("TEMBRIX_FAIL_READ", setup.fail_read.c_str(), 1);
        if (as_nobody) {
            if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(126);
        }
        std::vector<char*> argv = {const_cast<char*>("tembrix")};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(exe.c_str(), argv.data());
        _exit(127);
    }
    close(err_pipe[1]);
    if (out_pipe[1] >= 0) close(out_pipe[1]);
    failed_run run;
    drain(setup.console == console_terminal ? master : out_pipe[0], err_pipe[0], run);
    close(err_pipe[0]);
    if (out_pipe[0] >= 0) close(out_pipe[0]);
    if (master >= 0) close(master);
    int status = 0;
    waitpid(pid, &status, 0);
    run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

std::string error_line(tembrix_error code, const std::string& name = "")
{
    char text[512];
    format_error(text, sizeof text, code, name.c_str());
    return "Error: " + std::string(text) + "\n";
}

bytes patch_of(uint32_t data_bytes, uint8_t first_rate = 63)
{
    gus_patch p;
    gus_wave w;
    w.envelope_rates[0] = first_rate;
    for (uint32_t i = 0; i < data_bytes; ++i) w.data.push_back(static_cast<uint8_t>(i * 13));
    p.waves = {w};
    return build_patch(p);
}

// What a run prints and writes when nothing goes wrong, for comparison.
struct good_run {
    std::string console;
    bytes xi;
    bytes env;
};

good_run converted(const bytes& patch)
{
    std::string dir = make_temp_dir();
    write_file(dir + "/piano.pat", patch);
    run_result r = run_tembrix(dir, {"piano.pat"});
    EXPECT_EQ(r.exit_status, 0);
    return {r.console, read_file(dir + "/piano.xi"), read_file(dir + "/env")};
}

const bytes precious = as_bytes("precious\n");

std::string as_string(const bytes& b)
{
    return std::string(b.begin(), b.end());
}

// ------------------------------------------------------- the single patch

TEST(Failures, OutputThatCannotBeCreatedIsReportedAfterTheListing)
{
    struct create_case {
        std::string what;
        void (*prepare)(const std::string& dir);
        bool env_written;
    };
    const create_case cases[] = {
        {"a directory holds the name",
         [](const std::string& dir) {
             mkdir((dir + "/piano.xi").c_str(), 0755);
             chmod(dir.c_str(), 0777);
         },
         true},
        {"the folder is not writable",
         [](const std::string& dir) {
             write_file(dir + "/piano.xi", precious);
             chmod(dir.c_str(), 0555);
         },
         false},
        {"a file the user may not write holds the name",
         [](const std::string& dir) {
             write_file(dir + "/piano.xi", precious);
             chmod((dir + "/piano.xi").c_str(), 0444);
             chmod(dir.c_str(), 0777);
         },
         true},
    };
    bytes patch = patch_of(3000);
    good_run good = converted(patch);
    for (const create_case& c : cases) {
        std::string dir = make_temp_dir();
        chmod(dir.c_str(), 0755);
        write_file(dir + "/piano.pat", patch);
        c.prepare(dir);
        run_setup setup;
        setup.unprivileged = true;  // root may write anywhere: run as nobody
        failed_run r = run_with(setup, dir, {"piano.pat"});
        chmod(dir.c_str(), 0755);
        EXPECT_EQ(r.exit_status, 1) << c.what;
        EXPECT_EQ(r.out, good.console + error_line(error_create_file, "piano.xi")) << c.what;
        struct stat st;
        ASSERT_EQ(stat((dir + "/piano.xi").c_str(), &st), 0) << c.what;
        if (!S_ISDIR(st.st_mode)) { EXPECT_EQ(read_file(dir + "/piano.xi"), precious) << c.what; }
        std::vector<std::string> files = {"piano.pat", "piano.xi"};
        if (c.env_written) { files.insert(files.begin(), "env"); }
        EXPECT_EQ(list_files(dir), files) << c.what;
        if (c.env_written) { EXPECT_EQ(read_file(dir + "/env"), good.env) << c.what; }
    }
}

TEST(Failures, AnOutputFolderThatMayNotBeWrittenIsToldBeforeAnythingIsRead)
{
    std::string dir = make_temp_dir();
    chmod(dir.c_str(), 0755);
    write_file(dir + "/piano.pat", patch_of(10));
    make_dirs(dir + "/out");
    chmod((dir + "/out").c_str(), 0555);
    run_setup setup;
    setup.unprivileged = true;  // root may write anywhere: run as nobody
    failed_run r = run_with(setup, dir, {"-o", "out", "piano.pat", "missing.pat"});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.out, error_line(error_output_folder_not_writable, "out"));
    EXPECT_TRUE(list_files(dir + "/out").empty());
    EXPECT_EQ(list_files(dir), (std::vector<std::string>{"out", "piano.pat"}));
}

TEST(Failures, TheNameInTheMessageIsTheOneBuiltFromTheArgument)
{
    std::string dir = make_temp_dir();
    make_dirs(dir + "/c:/gus/piano.xi");
    write_file(dir + "/c:/gus/piano.pat", patch_of(10));
    failed_run r = run_with({}, dir, {"c:\\gus\\piano.pat"});
    EXPECT_EQ(r.exit_status, 1);
    const std::string tail = "\nSort: 0" + error_line(error_create_file, "c:\\gus\\piano.xi");
    ASSERT_GE(r.out.size(), tail.size());
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
}

// A file-size limit makes writes fail as a full disk does, without root.
TEST(Failures, AWriteThatFailsLeavesTheEarlierFileByteForByte)
{
    struct write_case {
        uint32_t data_bytes;
        rlim_t limit;  // below the XI file's size
    };
    // Noticed in the sample data, and only when the file is closed.
    const write_case cases[] = {{400000, 150000}, {3000, 2048}};
    for (const write_case& c : cases) {
        bytes patch = patch_of(c.data_bytes);
        good_run good = converted(patch);
        std::string dir = make_temp_dir();
        write_file(dir + "/piano.pat", patch);
        write_file(dir + "/piano.xi", precious);
        run_setup setup;
        setup.file_size_limit = c.limit;
        failed_run r = run_with(setup, dir, {"piano.pat"});
        EXPECT_EQ(r.exit_status, 1) << c.data_bytes;
        EXPECT_EQ(r.out, good.console + error_line(error_write_file, "piano.xi")) << c.data_bytes;
        EXPECT_EQ(read_file(dir + "/piano.xi"), precious) << c.data_bytes;
        EXPECT_EQ(list_files(dir), (std::vector<std::string>{"env", "piano.pat", "piano.xi"}));
        EXPECT_EQ(read_file(dir + "/env"), good.env);
    }
}

TEST(Failures, EveryStoppedRunLeavesTheOutputAsItWas)
{
    gus_patch too_many;
    too_many.layer_waves = 17;
    gus_patch short_wave;
    gus_wave w;
    w.wave_size = 100;
    w.data = {1, 2, 3};
    short_wave.waves = {w};
    const std::pair<std::string, bytes> cases[] = {
        {"empty patch", {}},
        {"17 waves", build_patch(too_many)},
        {"last wave cut short", build_patch(short_wave)},
    };
    for (const auto& [what, patch] : cases) {
        std::string dir = make_temp_dir();
        write_file(dir + "/e.pat", patch);
        write_file(dir + "/e.xi", precious);
        failed_run r = run_with({}, dir, {"e.pat"});
        EXPECT_EQ(r.exit_status, 1) << what;
        EXPECT_EQ(read_file(dir + "/e.xi"), precious) << what;
        std::vector<std::string> files = list_files(dir);
        files.erase(std::remove(files.begin(), files.end(), "env"), files.end());
        EXPECT_EQ(files, (std::vector<std::string>{"e.pat", "e.xi"})) << what;
    }
}

TEST(Failures, CompletedFilesGetTheModeOfANewFile)
{
    std::string dir = make_temp_dir();
    write_file(dir + "/piano.pat", patch_of(10));
    write_file(dir + "/piano.xi", precious);
    chmod((dir + "/piano.xi").c_str(), 0600);
    ASSERT_EQ(run_with({}, dir, {"piano.pat"}).exit_status, 0);
    for (const char* name : {"piano.xi", "env"}) {
        struct stat st;
        ASSERT_EQ(stat((dir + "/" + name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0644u) << name;  // 0666 under the umask 022
    }
}

// ------------------------------------------------------------ inputs

TEST(Failures, DirectoriesAreNoInputFiles)
{
    struct directory_case {
        std::string argument;
        std::string made_directory;
        std::string ini;
        tembrix_error error;
    };
    const directory_case cases[] = {
        {"piano.pat", "piano.pat", "", error_open_patch},
        {"ultrasnd.ini", "ultrasnd.ini", "", error_open_ini},
        {"set.fff", "set.fff", "", error_open_fff},
        {"ultrasnd.ini", "a.pat", "[Melodic Bank 0]\n0=a\n", error_open_patch},
    };
    for (const directory_case& c : cases) {
        std::string dir = make_temp_dir();
        mkdir((dir + "/" + c.made_directory).c_str(), 0755);
        if (!c.ini.empty()) write_text_file(dir + "/ultrasnd.ini", c.ini);
        std::vector<std::string> before = list_files(dir);
        failed_run r = run_with({}, dir, {c.argument});
        EXPECT_EQ(r.exit_status, 1) << c.argument;
        EXPECT_EQ(r.out, error_line(c.error)) << c.argument;
        EXPECT_EQ(list_files(dir), before) << c.argument;
    }
}

// The writer never blocks on a tool that does not open its input.
void feed_fifo(const std::string& path, const bytes& content)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int fd = -1;
    while (fd < 0 && std::chrono::steady_clock::now() < deadline) {
        fd = open(path.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (fd < 0) return;
    fcntl(fd, F_SETFL, 0);
    size_t done = 0;
    while (done < content.size()) {
        ssize_t n = write(fd, content.data() + done, content.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    close(fd);
}

TEST(Failures, APatchFromAFifoCannotBeRead)
{
    std::string dir = make_temp_dir();
    ASSERT_EQ(mkfifo((dir + "/piano.pat").c_str(), 0644), 0);
    signal(SIGPIPE, SIG_IGN);
    std::thread writer(feed_fifo, dir + "/piano.pat", patch_of(2000));
    failed_run r = run_with({}, dir, {"piano.pat"});
    writer.join();
    EXPECT_EQ(r.exit_status, 1);
    const std::string tail = " sfreq:3c sfac:400" + error_line(error_read_patch);
    ASSERT_GE(r.out.size(), tail.size()) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
    EXPECT_EQ(list_files(dir), (std::vector<std::string>{"env", "piano.pat"}));
}

// A run the user ends (here with SIGTERM, while it waits for a patch that
// comes through a FIFO) removes its temporary file on the way out.
TEST(Failures, AnInterruptedRunLeavesNoTemporaryFile)
{
    std::string dir = make_temp_dir();
    write_file(dir + "/piano.xi", precious);
    std::string fifo = dir + "/piano.pat";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(127);
        int null_fd = open("/dev/null", O_WRONLY);
        dup2(null_fd, 1);
        execl(TEMBRIX_EXE, "tembrix", "piano.pat", static_cast<char*>(nullptr));
        _exit(127);
    }
    // The writer holds the FIFO open after a part of the header, so the
    // tool waits in its read with its output started.
    // It never blocks on a tool that does not open the FIFO.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int fd = -1;
    while (fd < 0 && std::chrono::steady_clock::now() < deadline) {
        fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_GE(fd, 0);
    bytes patch = patch_of(10);
    EXPECT_EQ(write(fd, patch.data(), 50), 50);
    auto has_temporary = [&] {
        for (const std::string& name : list_files(dir)) {
            if (name.compare(0, 8, "tembrix-") == 0) return true;
        }
        return false;
    };
    while (!has_temporary() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_TRUE(has_temporary());
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    if (fd >= 0) close(fd);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    EXPECT_EQ(list_files(dir), (std::vector<std::string>{"piano.pat", "piano.xi"}));
    EXPECT_EQ(read_file(dir + "/piano.xi"), precious);
}

TEST(Failures, ReadErrorsAreToldApartFromTheEndOfAFile)
{
    struct read_case {
        std::string what;
        std::string file;
        bytes content;
        std::string argument;
        std::string fail_read;
        tembrix_error error;
    };
    bytes patch = patch_of(100000);
    const read_case cases[] = {
        {"patch header", "piano.pat", patch, "piano.pat", "piano.pat:100", error_read_patch},
        {"wave header", "piano.pat", patch, "piano.pat", "piano.pat:250", error_read_patch},
        {"sample data", "piano.pat", patch, "piano.pat", "piano.pat:80000", error_read_patch},
        {"ini file", "ultrasnd.ini", as_bytes("[Melodic Bank 0]\n# a comment\n"), "ultrasnd.ini",
         "ultrasnd.ini:20", error_read_ini},
        {"FFF chunk", "set.fff", realistic_fff(), "set.fff", "set.fff:30", error_read_fff},
        {"FFF chunk header", "set.fff", realistic_fff(), "set.fff", "set.fff:10", error_read_fff},
    };
    for (const read_case& c : cases) {
        std::string dir = make_temp_dir();
        write_file(dir + "/" + c.file, c.content);
        write_file(dir + "/piano.xi", precious);
        run_setup setup;
        setup.exe = TEMBRIX_FAULTY_EXE;
        setup.fail_read = c.fail_read;
        failed_run r = run_with(setup, dir, {c.argument});
        EXPECT_EQ(r.exit_status, 1) << c.what;
        std::string tail = error_line(c.error);
        ASSERT_GE(r.out.size(), tail.size()) << c.what;
        EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << c.what << ":\n" << r.out;
        EXPECT_EQ(read_file(dir + "/piano.xi"), precious) << c.what;
    }
    // Without a fault the faulty build converts as the tool does.
    std::string dir = make_temp_dir();
    write_file(dir + "/piano.pat", patch);
    run_setup setup;
    setup.exe = TEMBRIX_FAULTY_EXE;
    failed_run r = run_with(setup, dir, {"piano.pat"});
    good_run good = converted(patch);
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.out, good.console);
    EXPECT_EQ(read_file(dir + "/piano.xi"), good.xi);
}

// ------------------------------------------------------------ patch sets

TEST(Failures, PatchSetKeepsTheFilesCompletedBeforeItsError)
{
    gus_patch short_wave;
    gus_wave w;
    w.envelope_rates = {1, 2, 3, 4, 5, 6};
    w.wave_size = 100;
    w.data = {1, 2, 3};
    short_wave.waves = {w};
    bytes good = patch_of(10, 7);
    std::string dir = make_temp_dir();
    write_file(dir + "/a.pat", good);
    write_file(dir + "/cut.pat", build_patch(short_wave));
    write_file(dir + "/gmp_02.xi", precious);
    write_text_file(dir + "/ultrasnd.ini", "[Melodic Bank 0]\n0=a\n1=cut\n2=a\n");
    failed_run r = run_with({}, dir, {"ultrasnd.ini"});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.out, "\nConverting patch a.pat--> gmp_01.xi\nConverting patch cut.pat--> gmp_02.xi" +
                         error_line(error_wrong_patch));
    EXPECT_EQ(list_files(dir), (std::vector<std::string>{"a.pat", "cut.pat", "env", "gmp_01.xi",
                                                         "gmp_02.xi", "ultrasnd.ini"}));
    EXPECT_EQ(read_file(dir + "/gmp_02.xi"), precious);
    // "env" holds the envelope of the patch that failed: it was read.
    EXPECT_EQ(read_file(dir + "/env"), (bytes{1, 2, 3, 4, 5, 6, 245, 245, 245, 245, 10, 10, 0, 0,
                                              0, 0, 0, 0}));
}

TEST(Failures, PatchSetStopsWhereAGmpFileCannotBeCreated)
{
    std::string dir = make_temp_dir();
    chmod(dir.c_str(), 0755);
    write_file(dir + "/a.pat", patch_of(10));
    write_text_file(dir + "/ultrasnd.ini", "[Melodic Bank 0]\n0=a\n");
    chmod(dir.c_str(), 0555);
    run_setup setup;
    setup.unprivileged = true;
    failed_run r = run_with(setup, dir, {"ultrasnd.ini"});
    chmod(dir.c_str(), 0755);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.out, "\nConverting patch a.pat" + error_line(error_create_file, "gmp_01.xi"));
    EXPECT_EQ(list_files(dir), (std::vector<std::string>{"a.pat", "ultrasnd.ini"}));
}

TEST(Failures, PatchSetWriteFailure)
{
    std::string dir = make_temp_dir();
    write_file(dir + "/small.pat", patch_of(10));
    write_file(dir + "/big.pat", patch_of(300000));
    write_text_file(dir + "/ultrasnd.ini", "[Drum Bank 0]\n0=small\n1=big\n");
    run_setup setup;
    setup.file_size_limit = 100000;
    failed_run r = run_with(setup, dir, {"ultrasnd.ini"});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.out, "\nConverting patch small.pat--> gmp_81.xi\nConverting patch big.pat--> gmp_82.xi" +
                         error_line(error_write_file, "gmp_82.xi"));
    EXPECT_EQ(list_files(dir), (std::vector<std::string>{"big.pat", "env", "gmp_81.xi",
                                                         "small.pat", "ultrasnd.ini"}));
}

// ------------------------------------------------------------ FFF files

TEST(Failures, FffFileThatEndsInsideAChunk)
{
    struct cut_case {
        std::string what;
        void (*chunks)(byte_writer& w);
        std::string listing;
    };
    const cut_case cases[] = {
        {"32 bytes, cut after PTCH",
         [](byte_writer& w) {
             w.text("PROG", 4);
             w.u32(0x100);
             w.u32(1);
             w.u32(2);
             w.text("PTCH", 4);
             w.u32(0);
         },
         "\n\nChunk: PROG length: 100 id: 1 vers: 2 PTCH id: ffffffff"},
        {"cut after ???",
         [](byte_writer& w) {
             w.text("PROG", 4);
             w.u32(0x100);
             w.u32(1);
             w.u32(2);
             w.text("XXXX", 4);
         },
         "\n\nChunk: PROG length: 100 id: 1 vers: 2???"},
        {"DATA name cut", [](byte_writer& w) { data_chunk(w, 10, 8, as_bytes("ab")); },
         "\n\nChunk: DATA length: a id: 8 datfile: ab\xff\xff\xff\xff"},
        {"ENVP points cut",
         [](byte_writer& w) {
             w.text("ENVP", 4);
             w.u32(0x40);
             w.u32(3);
             w.u8(1);
             w.u8(0);
             w.u8(0);
             w.u8(0);
             put(w, fff_envelope_record{});
             w.out.resize(w.out.size() - 12);  // 8 of its 20 bytes of points
         },
         "\n\nChunk: ENVP length: 40 id: 3 envs: 1 f1: 0 f2: 0 f3: 0"
         "\n  env: 0 points: 2,3 w1: 11 w2: 22 w3: 33 b1: 44 b2: 55"},
        {"skip past the end",
         [](byte_writer& w) {
             w.text("CPRT", 4);
             w.u32(0x10);
             w.zeros(4);
         },
         "\n\nChunk: CPRT length: 10\npos: 0  len: 10"},
        {"records end at the end of the file, before the chunk's",
         [](byte_writer& w) {
             program_head(w, 0x100, "ABCD");
         },
         "\n\nChunk: PROG length: 100 id: abc vers: 10???\npos: 10  len: 100"},
    };
    for (const cut_case& c : cases) {
        byte_writer w;
        w.text("FFFF", 4);
        w.u32(0);
        c.chunks(w);
        std::string dir = make_temp_dir();
        write_file(dir + "/set.fff", w.out);
        failed_run r = run_with({}, dir, {"set.fff"});
        EXPECT_EQ(r.exit_status, 1) << c.what;
        EXPECT_EQ(r.out, "\nChunk0: FFFF length: 0" + c.listing +
                             error_line(error_fff_ends_inside_chunk))
            << c.what;
    }
    // A chunk that ends where the file ends is no cut.
    byte_writer w;
    w.text("FFFF", 4);
    w.u32(0);
    w.text("CPRT", 4);
    w.u32(4);
    w.zeros(4);
    std::string dir = make_temp_dir();
    write_file(dir + "/set.fff", w.out);
    failed_run r = run_with({}, dir, {"set.fff"});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.out, "\nChunk0: FFFF length: 0\n\nChunk: CPRT length: 4\npos: 0  len: 4");
}

// ------------------------------------------------------------ the console

TEST(Failures, ATerminalSeesNoControlBytes)
{
    gus_patch p;
    p.description = "\x1b]0;owned\x07\r\t\x7f\x80\xff end\x01\x1f \x7e";
    gus_wave w;
    w.name = "\x1b[2J";
    w.data = {1};
    p.waves = {w};
    bytes patch = build_patch(p);
    std::string dir = make_temp_dir();
    write_file(dir + "/piano.pat", patch);
    failed_run to_pipe = run_with({}, dir, {"piano.pat"});
    run_setup setup;
    setup.console = console_terminal;
    failed_run to_terminal = run_with(setup, dir, {"piano.pat"});
    EXPECT_EQ(to_pipe.exit_status, 0);
    EXPECT_EQ(to_terminal.exit_status, 0);
    ASSERT_NE(to_pipe.out.find("\x1b]0;owned\x07\r\t\x7f\x80\xff end\x01\x1f \x7e"), std::string::npos);
    std::string shown = to_pipe.out;
    for (char& c : shown) {
        unsigned char byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && byte != '\n') || byte == 0x7f) c = '?';
    }
    EXPECT_EQ(to_terminal.out, shown + "\n");  // and the run ends its line
    EXPECT_NE(to_terminal.out.find("?]0;owned????\x80\xff end?? \x7e"), std::string::npos);

    // The usage text and the error lines go the same way.
    failed_run usage = run_with(setup, dir, {});
    EXPECT_EQ(usage.exit_status, 1);
    const std::string first_line = "\nTembrix version " TEMBRIX_VERSION " by the";
    EXPECT_EQ(usage.out.compare(0, first_line.size(), first_line), 0);
}

TEST(Failures, OnATerminalAnErrorStartsItsLineAndTheRunEndsWithALineFeed)
{
    gus_patch many;
    for (int k = 0; k < 17; ++k) {
        gus_wave w;
        w.data = {1};
        many.waves.push_back(w);
    }
    struct line_case {
        std::string what;
        std::vector<std::string> args;
        std::string to_pipe;      // as it always was
        std::string to_terminal;
    };
    const line_case cases[] = {
        {"an error behind a set line",
         {"set.ini"},
         "\nConverting patch big.pat--> gmp_01.xiError: More than 16 waves in layer\n",
         "\nConverting patch big.pat--> gmp_01.xi\nError: More than 16 waves in layer\n"},
        {"a set that ends well", {"good.ini"}, "\nConverting patch one.pat--> gmp_02.xi",
         "\nConverting patch one.pat--> gmp_02.xi\n"},
        {"an error at a line's start", {"missing.pat"}, "Error: Could not open patch\n",
         "Error: Could not open patch\n"},
        {"a listing", {"set.fff"}, "\nChunk0: FFFF length: 0", "\nChunk0: FFFF length: 0\n"},
    };
    fff_writer f;
    f.chunk_header("FFFF", 0);
    for (const line_case& c : cases) {
        std::string dir = make_temp_dir();
        write_file(dir + "/big.pat", build_patch(many));
        write_file(dir + "/one.pat", patch_of(4));
        write_file(dir + "/set.fff", f.w.out);
        write_text_file(dir + "/set.ini", "[Melodic Bank 0]\n0=big\n");
        write_text_file(dir + "/good.ini", "[Melodic Bank 0]\n1=one\n");
        failed_run to_pipe = run_with({}, dir, c.args);
        run_setup setup;
        setup.console = console_terminal;
        failed_run to_terminal = run_with(setup, dir, c.args);
        EXPECT_EQ(to_pipe.out, c.to_pipe) << c.what;
        EXPECT_EQ(to_terminal.out, c.to_terminal) << c.what;
        EXPECT_EQ(to_terminal.exit_status, to_pipe.exit_status) << c.what;
    }
    // A single patch whose XI file cannot be created: the error follows the
    // listing's last line.
    std::string dir = make_temp_dir();
    write_file(dir + "/piano.pat", patch_of(4));
    good_run good = converted(patch_of(4));
    mkdir((dir + "/piano.xi").c_str(), 0755);
    run_setup setup;
    setup.console = console_terminal;
    failed_run r = run_with(setup, dir, {"piano.pat"});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.out, good.console + "\n" + error_line(error_create_file, "piano.xi"));
}

TEST(Failures, StandardOutputThatCannotBeWritten)
{
    for (console_kind kind : {console_closed, console_full, console_broken_pipe}) {
        std::string dir = make_temp_dir();
        write_file(dir + "/piano.pat", patch_of(10));
        write_file(dir + "/piano.xi", precious);
        run_setup setup;
        setup.console = kind;
        failed_run r = run_with(setup, dir, {"piano.pat"});
        EXPECT_EQ(r.exit_status, 1) << kind;
        EXPECT_EQ(r.err, error_line(error_console)) << kind;
        EXPECT_EQ(read_file(dir + "/piano.xi"), precious) << kind;
        EXPECT_EQ(list_files(dir), (std::vector<std::string>{"piano.pat", "piano.xi"})) << kind;

        failed_run usage = run_with(setup, dir, {});
        EXPECT_EQ(usage.exit_status, 1) << kind;
        EXPECT_EQ(usage.err, error_line(error_console)) << kind;
    }
}

// ------------------------------------------------------------ the docs

TEST(Failures, ReadmeAndManualPageNameEveryMessageAndTheVersion)
{
    std::string readme = as_string(read_file(TEMBRIX_README));
    std::string manual = as_string(read_file(TEMBRIX_MANUAL_PAGE));
    for (const error_entry& e : error_table) {
        if (e.code == error_none) continue;
        std::string text = e.text;
        size_t name = text.find("%s");
        if (name != std::string::npos) text.replace(name, 2, "NAME");
        EXPECT_NE(readme.find("`" + text + "`"), std::string::npos) << text;
        std::string roff = text;
        EXPECT_NE(manual.find("\"" + roff + "\""), std::string::npos) << text;
    }
    const std::string title = ".TH TEMBRIX 1 \"December 2026\" \"Tembrix " TEMBRIX_VERSION "\"";
    EXPECT_EQ(manual.compare(0, title.size(), title), 0);
    const std::string version = "`Tembrix version " TEMBRIX_VERSION " by the Tembrix developers`";
    EXPECT_NE(readme.find(version), std::string::npos);
}

// The manual page as man shows its words: "\-" is a '-'.
std::string manual_words()
{
    std::string text = as_string(read_file(TEMBRIX_MANUAL_PAGE));
    for (size_t at = text.find("\\-"); at != std::string::npos; at = text.find("\\-", at)) {
        text.erase(at, 1);
    }
    return text;
}

// The words that begin with '-' in what follows "tembrix " on each line of
// text that runs the tool, cut at a '='.
std::set<std::string> options_used(const std::string& text)
{
    std::set<std::string> used;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        for (size_t at = line.find("tembrix "); at != std::string::npos;
             at = line.find("tembrix ", at + 1)) {
            size_t end = line.find('`', at);
            std::istringstream words(line.substr(at + 8, end == std::string::npos ? end : end - at - 8));
            std::string word;
            while (words >> word) {
                if (word.size() > 1 && word[0] == '-' && word.find('.') == std::string::npos) {
                    used.insert(word.substr(0, word.find('=')));
                }
            }
        }
    }
    return used;
}

TEST(Failures, ReadmeAndManualPageNameEveryOptionAndEveryKindOfLine)
{
    const std::string readme = as_string(read_file(TEMBRIX_README));
    const std::string manual = manual_words();

    // Every option the usage text names is in both, and the commands they
    // show use no other.
    run_result help = run_tembrix(make_temp_dir(), {"--help"});
    std::set<std::string> options;
    std::istringstream lines(help.console);
    std::string line;
    while (std::getline(lines, line)) {
        // An option line: "  -o, --output-dir DIR  text", its options in the
        // column before the text.
        size_t start = line.find_first_not_of(' ');
        if (start == std::string::npos || start > 6 || line[start] != '-') continue;
        std::istringstream column(line.substr(start, line.find("  ", start) - start));
        std::string word;
        while (std::getline(column, word, ',')) {
            std::istringstream first(word);
            first >> word;
            options.insert(word);
        }
    }
    EXPECT_EQ(options, (std::set<std::string>{"--", "--faithful", "--help", "--output-dir",
                                              "--tempo", "--version", "-h", "-o"}));
    for (const std::string& option : options) {
        EXPECT_TRUE(readme.find("`" + option + "`") != std::string::npos ||
                    readme.find("`" + option + " ") != std::string::npos)
            << option;
        std::regex in_manual("\\n\\.(B|BI|BR) " + std::regex_replace(option, std::regex("-"), "\\-") +
                             "[ \\n]");
        EXPECT_TRUE(std::regex_search(manual, in_manual)) << option;
    }
    for (const std::string& used : options_used(readme)) {
        EXPECT_EQ(options.count(used), 1u) << "README: tembrix " << used;
    }
    for (const std::string& used : options_used(manual)) {
        EXPECT_EQ(options.count(used), 1u) << "manual page: tembrix " << used;
    }

    // Every kind of line a run prints, but a single patch's listing, has its
    // form in both; the forms are checked against real runs.
    const std::vector<std::string> forms = {
        "Converting patch PATH--> NAME", "Skipping LINE", "Kept K of N waves: W ...",
        "==> NAME <==", "Error: TEXT", "Error: NAME: TEXT"};
    std::vector<std::regex> patterns;
    for (const std::string& form : forms) {
        EXPECT_NE(readme.find("`" + form + "`"), std::string::npos) << form;
        EXPECT_NE(manual.find("\"" + form + "\""), std::string::npos) << form;
        std::string pattern = std::regex_replace(form, std::regex("[.^$|()\\[\\]{}*+?\\\\]"), "\\$&");
        pattern = std::regex_replace(pattern, std::regex("W \\\\\\.\\\\\\.\\\\\\."), "[0-9]+( [0-9]+)*");
        pattern = std::regex_replace(pattern, std::regex("PATH|NAME|LINE|TEXT"), ".+");
        pattern = std::regex_replace(pattern, std::regex("\\b[KN]\\b"), "[0-9]+");
        patterns.emplace_back(pattern);
    }
    set_folder d;
    gus_patch many;
    for (int k = 0; k < 17; ++k) {
        gus_wave w;
        w.data = {1};
        w.low_frequency = static_cast<uint32_t>(k) * 1000;
        w.high_frequency = static_cast<uint32_t>(k) * 1000 + 999;
        many.waves.push_back(w);
    }
    write_file(d.dir + "/many.pat", build_patch(many));
    d.patch("one.pat", 1);
    d.text("set.cfg", "soundfont /usr/share/sounds/sf2/FluidR3_GM.sf2\n0 many\n1 one\n");
    std::string printed = run_tembrix(d.dir, {"--faithful", "set.cfg", "missing.pat"}).console +
                          run_tembrix(d.dir, {"missing.pat"}).console;
    std::istringstream printed_lines(printed);
    int kinds_seen = 0;
    while (std::getline(printed_lines, line)) {
        if (line.empty()) continue;
        bool known = false;
        for (const std::regex& pattern : patterns) known = known || std::regex_match(line, pattern);
        EXPECT_TRUE(known) << line;
        ++kinds_seen;
    }
    EXPECT_EQ(kinds_seen, 8);
}

}  // namespace
