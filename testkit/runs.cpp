/*
 * Gives tests scratch folders and child processes whose surroundings are fixed and whose output is
 * collected. A run_request goes through start_program, which forks and hands the parent's
 * descriptors over in a started_run; finish_program then reads them to their end, closes them and
 * reaps the child, so each start needs one finish. The helpers for the tool, its wrapper and the
 * Windows build fill in a request and take that same path. Folders are recorded in one list under
 * a lock, which an exit handler empties. The patch-set and freepats helpers build on both halves
 * to make inputs and the results expected from them.
 */
#include "runs.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <grp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <stdexcept>

namespace {

// make_temp_dir writes this prefix and remove_stale_dirs looks for it, with the process number and
// a '-' behind it in both.
const char temp_prefix[] = "tembrix-test-";

// Read and change the list only while holding temp_dirs_lock.
std::vector<std::string>& made_dirs()
{
    static std::vector<std::string> dirs;
    return dirs;
}

int remove_entry(const char* path, const struct stat*, int, struct FTW*)
{
    // A result other than 0 ends the walk, so the first entry that cannot be removed leaves the
    // rest in place.
    return remove(path);
}

void remove_tree(const std::string& dir)
{
    // FTW_DEPTH visits a folder after its contents, since remove takes only empty folders.
    // FTW_PHYS keeps the walk from following symbolic links, so a link goes but its target stays.
    nftw(dir.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

std::string temp_base()
{
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    return base != nullptr && *base != 0 ? base : "/tmp";
}

// Folders named for a test program that no longer runs: it was killed (a
// crash, a time-out) before it could remove them.
void remove_stale_dirs(const std::string& base)
{
    // sizeof counts the terminating zero, which is no part of the name.
    const size_t prefix_length = sizeof temp_prefix - 1;
    for (const std::string& name : list_files(base)) {
        if (name.compare(0, prefix_length, temp_prefix) != 0) continue;
        char* end = nullptr;
        long pid = std::strtol(name.c_str() + prefix_length, &end, 10);
        // "tembrix-test-4242-abc" gives 4242 with end at the second '-'. Zero and negative numbers
        // are passed over because kill would take them for process groups.
        if (end == name.c_str() + prefix_length || *end != '-' || pid <= 0) continue;
        // Signal 0 only asks whether the process exists. Success means it runs, and EPERM that it
        // runs under another user; ESRCH alone shows that the folder's owner is gone.
        if (kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
        remove_tree(base + "/" + name);
    }
}

std::mutex& temp_dirs_lock()
{
    static std::mutex lock;
    return lock;
}

}  // namespace

void remove_temp_dir(const std::string& dir)
{
    std::lock_guard<std::mutex> hold(temp_dirs_lock());
    std::vector<std::string>& dirs = made_dirs();
    auto made = std::find(dirs.begin(), dirs.end(), dir);
    // The name must be exactly as make_temp_dir returned it. A second removal of the same folder
    // ends here too, since the first took it off the list.
    if (made == dirs.end()) throw std::invalid_argument(dir + " is no folder of make_temp_dir");
    remove_tree(dir);
    dirs.erase(made);
}

void remove_temp_dirs()
{
    std::lock_guard<std::mutex> hold(temp_dirs_lock());
    for (const std::string& dir : made_dirs()) remove_tree(dir);
    // Clearing the list lets this be called before the program ends: the exit handler then finds
    // only folders made since.
    made_dirs().clear();
}

void make_dirs(const std::string& path)
{
    // The search starts at 1 so that the leading '/' of an absolute path gives no empty name.
    // "a/b/c" makes "a" and "a/b" here and the whole path after the loop.
    for (size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        // The result is ignored because a parent that exists already is the usual case; a real
        // failure shows when something is written there.
        mkdir(path.substr(0, slash).c_str(), 0755);
    }
    mkdir(path.c_str(), 0755);
}

std::string make_temp_dir()
{
    // Held to the end, so it guards `first` as well as the list. The mutex is not recursive:
    // nothing called from here may take it again.
    std::lock_guard<std::mutex> hold(temp_dirs_lock());
    static bool first = true;
    std::string base = temp_base();
    if (first) {
        first = false;
        remove_stale_dirs(base);
        // The list is made before the exit handler is registered, so it is
        // destroyed only after the handler has run.
        made_dirs();
        std::atexit(remove_temp_dirs);
    }
    // For process 4242 under /tmp this is "/tmp/tembrix-test-4242-XXXXXX". The '-' behind the
    // number is what remove_stale_dirs checks for.
    std::string pattern = base + "/" + temp_prefix + std::to_string(getpid()) + "-XXXXXX";
    // mkdtemp replaces the X's in place, so it needs a writable copy that ends in a zero.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back(0);
    if (mkdtemp(buffer.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed in " + base);
    }
    made_dirs().push_back(buffer.data());
    return std::string(buffer.data());
}

void write_file(const std::string& path, const bytes& content)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(content.data()),
            static_cast<std::streamsize>(content.size()));
    // Closing flushes the buffer, so a full disk may show only now; the check has to come after
    // it.
    f.close();
    if (!f) throw std::runtime_error("cannot write " + path);
}

void write_text_file(const std::string& path, const std::string& content)
{
    write_file(path, bytes(content.begin(), content.end()));
}

bytes read_file(const std::string& path)
{
    // When the open fails the iterator is at its end at once, so a missing file and an empty one
    // give the same result.
    std::ifstream f(path, std::ios::binary);
    return bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

bool file_exists(const std::string& path)
{
    struct stat st;
    // True for a folder too; a symbolic link counts only if its target exists.
    return stat(path.c_str(), &st) == 0;
}

std::vector<std::string> list_files(const std::string& dir)
{
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    // A folder that cannot be opened looks like an empty one to the caller.
    if (d == nullptr) return names;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
    // readdir promises no order; sorting makes results repeatable.
    std::sort(names.begin(), names.end());
    return names;
}

void read_ready_pipes(pollfd fds[2], std::string* const sinks[2], int& open_count)
{
    char buffer[65536];
    for (int i = 0; i < 2; ++i) {
        // Any event is enough, not only POLLIN: a hang-up or error must also reach read, which
        // returns the remaining bytes first and then the end.
        if (fds[i].fd < 0 || fds[i].revents == 0) continue;
        ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
        if (n > 0) {
            sinks[i]->append(buffer, static_cast<size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            // The pipe stays open, and the next poll reports it again.
            continue;
        } else {
            // Only the poll entry is dropped, as poll skips negative descriptors. The descriptor
            // itself stays open for its owner to close.
            fds[i].fd = -1;
            --open_count;
        }
    }
}

namespace {

bool wrapped()
{
    const char* wrapper = std::getenv("TEMBRIX_TEST_WRAPPER");
    return wrapper != nullptr && *wrapper != 0;
}

// The tool as nobody may run it: a copy in a folder of its own, made once
// for each program.
std::string runnable_by_nobody(const std::string& exe)
{
    static std::mutex lock;
    static std::map<std::string, std::string> copies;
    // Held while the copy is made, so a second thread asking for the same program waits and gets
    // that copy. make_temp_dir takes its own lock inside this one; code holding that lock must not
    // call back here.
    std::lock_guard<std::mutex> hold(lock);
    auto known = copies.find(exe);
    if (known != copies.end()) return known->second;
    std::string dir = make_temp_dir();
    // Without a '/', rfind gives npos, and npos + 1 wraps to 0, which keeps the whole name.
    std::string copy = dir + "/" + exe.substr(exe.rfind('/') + 1);
    write_file(copy, read_file(exe));
    // mkdtemp makes a folder only its owner can enter, and write_file sets no execute permission,
    // so both need opening up.
    if (chmod(dir.c_str(), 0755) != 0 || chmod(copy.c_str(), 0755) != 0) {
        throw std::runtime_error("cannot make " + exe + " runnable for nobody");
    }
    copies[exe] = copy;
    return copy;
}

// Reads standard output and error to their ends (a terminal's master ends
// in EIO), stopping the run once the console holds max_console bytes.
void drain(int out_fd, int err_fd, pid_t pid, size_t max_console, run_result& result)
{
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    std::string* sinks[2] = {&result.console, &result.errors};
    // A descriptor of -1 is not counted; with neither present the loop is skipped.
    int open_count = (out_fd >= 0) + (err_fd >= 0);
    while (open_count > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        read_ready_pipes(fds, sinks, open_count);
        // Tested after a whole read, so the console can pass the cap by up to 65535 bytes. The
        // default cap, the largest size_t, is never reached.
        if (result.console.size() >= max_console) {
            result.capped = true;
            // The child has not been waited for yet, so its number cannot have passed to another
            // process even if it has already ended.
            kill(pid, SIGKILL);
            return;
        }
    }
}

void close_if_open(int& fd)
{
    if (fd >= 0) close(fd);
    fd = -1;
}

}  // namespace

started_run start_program(const run_request& request)
{
    if (request.command.empty()) throw std::invalid_argument("a run without a program");
    // Only root has rights to drop; for any other user the flag changes nothing.
    const bool as_nobody = request.unprivileged && geteuid() == 0;
    if (as_nobody && request.command.size() != 1) {
        throw std::invalid_argument("only the program alone runs as nobody");
    }
    const std::string program =
        as_nobody ? runnable_by_nobody(request.command[0]) : request.command[0];
    const bool piped = request.console == console_pipe || request.console == console_broken_pipe;
    int out_pipe[2] = {-1, -1};
    int err_pipe[2] = {-1, -1};
    int master = -1;
    std::string slave_name;
    // Everything the child needs is made before the fork: between fork and
    // exec it calls only async-signal-safe functions.
    // The descriptors close on exec, so a program that another thread
    // starts meanwhile holds none of them open.
    if (piped && pipe2(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    if (request.capture_errors && pipe2(err_pipe, O_CLOEXEC) != 0) {
        close_if_open(out_pipe[0]);
        close_if_open(out_pipe[1]);
        throw std::runtime_error("pipe failed");
    }
    // With the only read end closed before the fork, the program's first write already finds no
    // reader.
    if (request.console == console_broken_pipe) close_if_open(out_pipe[0]);
    if (request.console == console_terminal) {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
            throw std::runtime_error("no pseudo-terminal");
        }
        // ptsname returns a static buffer, so the name is copied, and it is fetched here because
        // the child may not call it safely after the fork.
        slave_name = ptsname(master);
    }
    std::vector<char*> argv;
    for (const std::string& word : request.command) {
        // argv points into the request's own strings, which must stay unchanged until the fork.
        argv.push_back(const_cast<char*>(word.c_str()));
    }
    // With several words argv[0] belongs to the wrapper or to wine and keeps its own name. Only
    // the name changes here: `program` is still what gets executed.
    if (request.command.size() == 1 && !request.argv0.empty()) {
        argv[0] = const_cast<char*>(request.argv0.c_str());
    }
    for (const std::string& a : request.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // The caller's environment with the request's variables set.
    std::vector<std::string> variables;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry = *e;
        bool replaced = false;
        for (const auto& set : request.environment) {
            // The '=' is part of the comparison, so setting "PATH" does not drop an inherited
            // "PATHEXT=...".
            replaced = replaced || entry.compare(0, set.first.size() + 1, set.first + "=") == 0;
        }
        if (!replaced) variables.push_back(entry);
    }
    for (const auto& [name, value] : request.environment) variables.push_back(name + "=" + value);
    std::vector<char*> envp;
    // Pointers are taken only now that the list is complete: a later push_back could move the
    // strings and leave them dangling.
    for (const std::string& v : variables) envp.push_back(const_cast<char*>(v.c_str()));
    envp.push_back(nullptr);
    const rlim_t limit = request.write_limit != 0 ? static_cast<rlim_t>(request.write_limit)
                                                  : static_cast<rlim_t>(256u << 20);

    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // A relative program path with a '/' is therefore looked up from request.dir. The child
        // leaves by _exit throughout, as a plain exit would run the parent's handlers and delete
        // its temporary folders.
        if (chdir(request.dir.c_str()) != 0) _exit(127);
        umask(022);
        if (request.close_input) {
            close(0);
        } else {
            int input = open("/dev/null", O_RDONLY);
            if (input < 0 || dup2(input, 0) < 0) _exit(127);
            close(input);
        }
        // close_errors wins over capture_errors; the captured text is then empty.
        if (request.close_errors) {
            close(2);
        } else if (request.capture_errors) {
            // The copy made by dup2 does not inherit close-on-exec, so descriptor 2 outlives the
            // exec while the pipe's own ends do not.
            dup2(err_pipe[1], 2);
            close(err_pipe[0]);
            close(err_pipe[1]);
        }
        if (piped) {
            dup2(out_pipe[1], 1);
            if (out_pipe[0] >= 0) close(out_pipe[0]);
            close(out_pipe[1]);
        } else if (request.console == console_closed) {
            close(1);
        } else if (request.console == console_full) {
            int full = open("/dev/full", O_WRONLY);
            dup2(full, 1);
            // With close_input the open above gets descriptor 0, the lowest free one; closing it
            // after the copy leaves 0 closed, as requested.
            close(full);
        } else {
            // Leaves the caller's session, so the child is detached from the caller's controlling
            // terminal before it opens its own.
            setsid();
            int slave = open(slave_name.c_str(), O_RDWR);
            termios mode;
            tcgetattr(slave, &mode);
            cfmakeraw(&mode);  // every byte as the program writes it
            tcsetattr(slave, TCSANOW, &mode);
            dup2(slave, 1);
            close(slave);
            close(master);
        }
        // Soft and hard limit are equal, so an ordinary program cannot raise its limit again. It
        // applies to files, not to what goes through a pipe.
        rlimit file_size = {limit, limit};
        setrlimit(RLIMIT_FSIZE, &file_size);
        rlimit no_core = {0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        // Whatever the test program ignores or blocks (under nohup, in a
        // script's background job) is not passed on.
        for (int number = 1; number < NSIG; ++number) signal(number, SIG_DFL);
        // Has to follow the reset above, which would undo it. Ignored signals stay ignored across
        // exec.
        for (int number : request.ignored_signals) signal(number, SIG_IGN);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (as_nobody) {
            // The user is changed last: without root's rights the groups could no longer be
            // changed. 126 sets this failure apart from the 127 of a failed start.
            if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(126);
        }
        execvpe(program.c_str(), argv.data(), envp.data());
        // Reached only when the exec failed.
        _exit(127);
    }
    // The parent must give up its write ends, or the pipes would never reach their end and drain
    // would wait forever.
    close_if_open(out_pipe[1]);
    close_if_open(err_pipe[1]);
    started_run run;
    run.pid = pid;
    run.console_fd = out_pipe[0];
    run.errors_fd = err_pipe[0];
    run.terminal_fd = master;
    run.max_console = request.max_console;
    return run;
}

run_result finish_program(started_run& run)
{
    run_result result;
    // A run has a terminal or a console pipe, not both. Reading lasts until the descriptors end,
    // not the program: a descendant that keeps the pipe open prolongs it.
    drain(run.terminal_fd >= 0 ? run.terminal_fd : run.console_fd, run.errors_fd, run.pid,
          run.max_console, result);
    close_if_open(run.console_fd);
    close_if_open(run.errors_fd);
    close_if_open(run.terminal_fd);
    int status = 0;
    while (waitpid(run.pid, &status, 0) < 0) {
        if (errno != EINTR) throw std::runtime_error("waitpid failed");
    }
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    // A program killed by SIGKILL (9) gives 137. A program that itself exits with 127 cannot be
    // told from one that failed to start.
    result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

run_result run_program(const run_request& request)
{
    started_run run = start_program(request);
    return finish_program(run);
}

run_result run_program(const std::vector<std::string>& command, const std::string& argv0,
                       const std::string& dir, const std::vector<std::string>& args,
                       size_t max_console)
{
    run_request request;
    request.command = command;
    request.argv0 = argv0;
    request.dir = dir;
    request.args = args;
    request.max_console = max_console;
    return run_program(request);
}

std::string tool_invocation_name()
{
    // Under a wrapper the command has several words, so start_program ignores argv0 and the tool
    // sees its path.
    return wrapped() ? TEMBRIX_EXE : "tembrix";
}

namespace {

// The built tembrix as the whole-run tests run it, named "tembrix".
run_request tembrix_request(const std::string& dir, const std::vector<std::string>& args)
{
    run_request request;
    if (wrapped()) {
        // Words separated by blanks, such as "valgrind -q --error-exitcode=99".
        std::string word;
        for (const char* c = std::getenv("TEMBRIX_TEST_WRAPPER");; ++c) {
            // The final zero ends a word just as a blank does, so the last word is not lost, and
            // repeated blanks add no empty words. Quotes have no special meaning.
            if (*c == ' ' || *c == 0) {
                if (!word.empty()) request.command.push_back(word);
                word.clear();
                if (*c == 0) break;
            } else {
                word += *c;
            }
        }
    }
    request.command.push_back(TEMBRIX_EXE);
    request.argv0 = "tembrix";
    request.dir = dir;
    request.args = args;
    return request;
}

}  // namespace

run_result run_tembrix(const std::string& dir, const std::vector<std::string>& args)
{
    return run_program(tembrix_request(dir, args));
}

run_result run_tembrix_capped(const std::string& dir, const std::vector<std::string>& args,
                              size_t max_console)
{
    run_request request = tembrix_request(dir, args);
    request.max_console = max_console;
    return run_program(request);
}

std::string windows_exe()
{
    const char* exe = std::getenv("TEMBRIX_WINDOWS_EXE");
    if (exe == nullptr || *exe == 0) return "";
    char resolved[PATH_MAX];
    // The path is made absolute because runs change to another folder before they use it. A name
    // that does not resolve is returned as it was set.
    return realpath(exe, resolved) != nullptr ? resolved : exe;
}

bool windows_build_runs()
{
    if (windows_exe().empty()) return false;
    run_request request;
    request.command = {"sh", "-c", "command -v wine"};
    // Keeps anything the shell prints on standard error out of the tests' output.
    request.capture_errors = true;
    if (run_program(request).exit_status != 0) return false;
    // A first run of wine makes its prefix and says so on standard error;
    // this one, whose words nobody reads, leaves the tests' runs quiet.
    static const bool prefix_made = [] {
        // This body runs once in the program's life, on the first call that gets this far. Its
        // outcome is not looked at, so a true result says that wine was found, not that the build
        // works.
        run_request warm_up;
        warm_up.command = {"wine", windows_exe()};
        warm_up.args = {"--version"};
        warm_up.capture_errors = true;
        warm_up.environment = {{"WINEDEBUG", "-all"}};
        run_program(warm_up);
        return true;
    }();
    return prefix_made;
}

run_result run_windows_build(const std::string& dir, const std::vector<std::string>& args)
{
    run_request request;
    request.command = {"wine", windows_exe()};
    request.dir = dir;
    request.args = args;
    request.environment = {{"WINEDEBUG", "-all"}};
    return run_program(request);
}

std::string without_carriage_returns(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // "a\r\nb\rc" becomes "a\nb\rc": a carriage return goes only when a line feed follows it
        // directly, and one at the very end stays.
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
    }
    return out;
}

const std::string freepats_dir = "/usr/share/midi/freepats";
const std::string freepats_cfg = "/etc/timidity/freepats.cfg";

bool freepats_installed()
{
    return !freepats_patches().empty() && file_exists(freepats_cfg);
}

std::vector<std::string> freepats_patches()
{
    std::vector<std::string> paths;
    for (const char* bank : {"Drum_000", "Tone_000"}) {
        for (const std::string& name : list_files(freepats_dir + "/" + bank)) {
            // The size test comes first, as the subtraction would wrap on shorter names; it also
            // leaves out a file called just ".pat".
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".pat") == 0) {
                paths.push_back(freepats_dir + "/" + bank + "/" + name);
            }
        }
    }
    return paths;
}

// An ultrasnd.ini for the installed collection: PatchDir with '/' as a POSIX
// user writes it, entries named by file name without ".pat".
freepats_set freepats_ini(bool leave_out_unconvertible)
{
    freepats_set set;
    const struct {
        const char* bank;
        const char* section;
        int offset;
    } banks[] = {{"Tone_000", "[Melodic Bank 0]", 0}, {"Drum_000", "[Drum Bank 0]", 128}};
    for (const auto& b : banks) {
        set.ini += std::string(b.section) + "\nPatchDir=" + freepats_dir + "/" + b.bank + "\n";
        for (const std::string& name : list_files(freepats_dir + "/" + b.bank)) {
            // Eight characters are three digits, at least one more and ".pat". The digits are not
            // checked: std::stoi throws on a name that does not start with a number.
            if (name.size() < 8 || name.compare(name.size() - 4, 4, ".pat") != 0) continue;
            if (leave_out_unconvertible && name == "084_Charang.pat") continue;
            int number = std::stoi(name.substr(0, 3));
            // "084_Charang.pat" gives "84=084_Charang".
            set.ini += std::to_string(number) + "=" + name.substr(0, name.size() - 4) + "\n";
            char gmp[32];
            // Melodic 84 gives 84 + 0 + 1 = 85, so "gmp_55.xi"; drum 35 gives 35 + 128 + 1 = 164,
            // so "gmp_a4.xi". The offset keeps the two banks' names apart.
            std::snprintf(gmp, sizeof gmp, "gmp_%02x.xi", number + b.offset + 1);
            set.expected.emplace_back(gmp, freepats_dir + "/" + b.bank + "/" + name);
        }
    }
    return set;
}

bytes single_conversion_body(const bytes& patch)
{
    // Keyed by the patch's whole contents, so equal patches share one run of the tool. A failed
    // run throws before anything is stored, and the next call tries again.
    static std::map<bytes, bytes> bodies;
    auto known = bodies.find(patch);
    if (known != bodies.end()) {
        return known->second;
    }
    std::string dir = make_temp_dir();
    write_file(dir + "/single.pat", patch);
    if (run_tembrix(dir, {"single.pat"}).exit_status != 0) {
        throw std::runtime_error("the single conversion of a set's patch failed");
    }
    // Byte 66 is where the part behind the header starts; expected_set_xi puts a header with its
    // own instrument name in front of it.
    bytes body = slice(read_file(dir + "/single.xi"), 66);
    bodies[patch] = body;
    return body;
}

bytes expected_set_xi(const std::string& instrument_name, uint8_t mark)
{
    bytes xi = xi_file_header(instrument_name);
    bytes body = single_conversion_body(patch_marked(mark));
    xi.insert(xi.end(), body.begin(), body.end());
    return xi;
}

namespace {

void make_folder_for(const std::string& dir, const std::string& path)
{
    size_t slash = path.rfind('/');
    // "a/b/x.pat" makes a/b inside dir; a bare file name needs no folder.
    if (slash != std::string::npos) make_dirs(dir + "/" + path.substr(0, slash));
}

}  // namespace

// There is no destructor: the folder stays until the program ends, and copies of the object share
// it.
set_folder::set_folder() : dir(make_temp_dir()) {}

void set_folder::patch(const std::string& path, uint8_t mark)
{
    make_folder_for(dir, path);
    write_file(dir + "/" + path, patch_marked(mark));
}

void set_folder::text(const std::string& path, const std::string& content)
{
    make_folder_for(dir, path);
    write_text_file(dir + "/" + path, content);
}

run_result set_folder::run(const std::string& argument)
{
    // The argument is passed as one word, even with blanks in it.
    return run_tembrix(dir, {argument});
}

bytes set_folder::file(const std::string& name)
{
    // Empty for a file the tool did not write; files() tells that from an empty one.
    return read_file(dir + "/" + name);
}

std::vector<std::string> set_folder::files()
{
    // Lists the top level only, with the test's own inputs among the results.
    return list_files(dir);
}
