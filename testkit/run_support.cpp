/*
 * Gives the tests their scratch folders, file helpers, tool runs and expected conversion results.
 * Temporary folders carry the test program's process id, are recorded in one shared list and are
 * removed at exit; the first one made also clears folders left by dead runs. Tool runs go through
 * run_program, which forks, captures standard output through a pipe and turns the way the child
 * ended into one status. Expected instruments are built by converting a marked patch alone and
 * putting another header before its body, so set conversions are compared with single ones.
 */
#include "fixtures.h"

#include <dirent.h>
#include <ftw.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>

namespace {

const char temp_prefix[] = "tembrix-test-";

std::vector<std::string>& made_dirs()
{
    static std::vector<std::string> dirs;
    return dirs;
}

// Callback for nftw: a result other than 0 stops the walk, so the first entry that cannot be
// removed leaves the rest in place.
int remove_entry(const char* path, const struct stat*, int, struct FTW*)
{
    return remove(path);
}

void remove_tree(const std::string& dir)
{
    // FTW_DEPTH visits a folder after its contents, as remove() takes only empty folders. FTW_PHYS
    // keeps the walk from following symbolic links, so nothing outside the tree is deleted.
    nftw(dir.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

std::string temp_base()
{
    const char* base = std::getenv("TMPDIR");
    return base != nullptr && *base != 0 ? base : "/tmp";
}

// Folders named for a test program that no longer runs: it was killed (a
// crash, a time-out) before it could remove them.
void remove_stale_dirs(const std::string& base)
{
    const size_t prefix_length = sizeof temp_prefix - 1;
    for (const std::string& name : list_files(base)) {
        if (name.compare(0, prefix_length, temp_prefix) != 0) continue;
        char* end = nullptr;
        long pid = std::strtol(name.c_str() + prefix_length, &end, 10);
        // The digits must be followed by a dash: "tembrix-test-4711-Ab12Cd" gives 4711. Zero and
        // negative numbers are refused because kill() would take them as process groups.
        if (end == name.c_str() + prefix_length || *end != '-' || pid <= 0) continue;
        // Signal 0 sends nothing and only asks whether the process exists. Failure with EPERM
        // means it runs under another user, so only ESRCH lets the folder go.
        if (kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
        remove_tree(base + "/" + name);
    }
}

}  // namespace

void remove_temp_dirs()
{
    for (const std::string& dir : made_dirs()) remove_tree(dir);
    // With the list emptied, a call by hand followed by the one at exit does not remove the same
    // paths twice.
    made_dirs().clear();
}

void make_dirs(const std::string& path)
{
    // The search starts at 1 so that the leading slash of an absolute path does not give an empty
    // name. For "/a/b/c" the loop makes "/a" and "/a/b", and the last call makes the whole path;
    // folders that already exist just make mkdir fail, which is ignored.
    for (size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        mkdir(path.substr(0, slash).c_str(), 0755);
    }
    mkdir(path.c_str(), 0755);
}

std::string make_temp_dir()
{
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
    std::string pattern = base + "/" + temp_prefix + std::to_string(getpid()) + "-XXXXXX";
    // mkdtemp writes the chosen name over the X's, so it needs a writable copy ending in a zero.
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
}

void write_text_file(const std::string& path, const std::string& content)
{
    write_file(path, bytes(content.begin(), content.end()));
}

bytes read_file(const std::string& path)
{
    // A file that cannot be opened reads as empty bytes, the same as an empty file.
    std::ifstream f(path, std::ios::binary);
    return bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

bool file_exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

std::vector<std::string> list_files(const std::string& dir)
{
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return names;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
    // readdir gives no fixed order; sorting keeps tests that walk a folder repeatable.
    std::sort(names.begin(), names.end());
    return names;
}

run_result run_tembrix(const std::string& dir, const std::vector<std::string>& args)
{
    // The largest size_t stands for no limit on the output.
    return run_tembrix_capped(dir, args, static_cast<size_t>(-1));
}

namespace {

bool wrapped()
{
    const char* wrapper = std::getenv("TEMBRIX_TEST_WRAPPER");
    return wrapper != nullptr && *wrapper != 0;
}

}  // namespace

std::string tool_invocation_name()
{
    // Must agree with run_program, which passes the short name only when the command is a single
    // word; under a wrapper the tool sees its full path.
    return wrapped() ? TEMBRIX_EXE : "tembrix";
}

run_result run_tembrix_capped(const std::string& dir, const std::vector<std::string>& args,
                              size_t max_console)
{
    const char* wrapper = std::getenv("TEMBRIX_TEST_WRAPPER");
    std::vector<std::string> command;
    if (wrapped()) {
        // Words separated by blanks, such as "valgrind -q --error-exitcode=99".
        std::string word;
        // The loop also handles the closing zero, so the last word is stored before it ends.
        // Several blanks in a row give no empty words.
        for (const char* c = wrapper;; ++c) {
            if (*c == ' ' || *c == 0) {
                if (!word.empty()) command.push_back(word);
                word.clear();
                if (*c == 0) break;
            } else {
                word += *c;
            }
        }
    }
    command.push_back(TEMBRIX_EXE);
    return run_program(command, "tembrix", dir, args, max_console);
}

run_result run_program(const std::vector<std::string>& command, const std::string& argv0,
                       const std::string& dir, const std::vector<std::string>& args,
                       size_t max_console)
{
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
    pid_t pid = fork();
    if (pid == 0) {
        close(pipe_fds[0]);
        dup2(pipe_fds[1], 1);
        close(pipe_fds[1]);
        // _exit skips the handlers registered with atexit; a plain exit here would run
        // remove_temp_dirs in the child and delete the parent's folders.
        if (chdir(dir.c_str()) != 0) _exit(127);
        // No test writes a regular file of more than 256 MiB: a run that
        // tries ends with SIGXFSZ instead of filling the disk.
        struct rlimit file_size = {256u << 20, 256u << 20};
        setrlimit(RLIMIT_FSIZE, &file_size);
        // The last word of the command is the tool; it gets argv0 as its
        // name only when it is run directly.
        std::vector<char*> argv;
        for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
        // Copied before argv[0] may be replaced, since execvp must still find the program by its
        // real path.
        std::string path = argv[0];
        if (command.size() == 1) argv[0] = const_cast<char*>(argv0.c_str());
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(path.c_str(), argv.data());
        _exit(127);
    }
    // While the parent holds a write end open, read would never report the end of the output.
    close(pipe_fds[1]);
    run_result result;
    char buffer[65536];
    ssize_t n;
    while ((n = read(pipe_fds[0], buffer, sizeof buffer)) > 0) {
        result.console.append(buffer, static_cast<size_t>(n));
        // Checked after the append, so the text can pass the limit by less than one buffer, and
        // output that just reaches the limit counts as capped too.
        if (result.console.size() >= max_console) {
            result.capped = true;
            kill(pid, SIGKILL);
            break;
        }
    }
    close(pipe_fds[0]);
    int status = 0;
    // Reaps the child also after the kill above, so no zombie stays behind.
    waitpid(pid, &status, 0);
    // A signal death is told as shells do: SIGKILL, 9, gives 137.
    result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}


const std::string freepats_dir = "/usr/share/midi/freepats";

std::vector<std::string> freepats_patches()
{
    std::vector<std::string> paths;
    for (const char* bank : {"Tone_000", "Drum_000"}) {
        for (const std::string& name : list_files(freepats_dir + "/" + bank)) {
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
            if (name.size() < 8 || name.compare(name.size() - 4, 4, ".pat") != 0) continue;
            if (leave_out_unconvertible && name == "084_Charang.pat") continue;
            int number = std::stoi(name.substr(0, 3));
            set.ini += std::to_string(number) + "=" + name.substr(0, name.size() - 4) + "\n";
            char gmp[32];
            // Numbers in the expected names count from 1, drums behind the 128 melodic ones:
            // melodic 0 gives gmp_01.xi, drum 35 gives 35 + 128 + 1 = 164, gmp_a4.xi.
            std::snprintf(gmp, sizeof gmp, "gmp_%02x.xi", number + b.offset + 1);
            set.expected.emplace_back(gmp, freepats_dir + "/" + b.bank + "/" + name);
        }
    }
    return set;
}

// The mark goes into the first envelope rate and both data bytes, so patches with different marks
// differ in content and a test can tell which one was converted.
bytes patch_marked(uint8_t mark)
{
    gus_patch p;
    gus_wave w;
    w.envelope_rates = {mark, 0, 0, 0, 0, 0};
    w.data = {mark, mark};
    p.waves = {w};
    return build_patch(p);
}

bytes single_conversion_body(const bytes& patch)
{
    // Results are kept by patch content for the whole run, so the tool is started once for a given
    // patch.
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
    // Drops the first 66 bytes, in whose place expected_set_xi puts a header with the instrument
    // name it is given.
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
    // For "a/b/c.pat" this makes a/b under the set's folder; a bare file name needs no folder.
    if (slash != std::string::npos) make_dirs(dir + "/" + path.substr(0, slash));
}

}  // namespace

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
    return run_tembrix(dir, {argument});
}

bytes set_folder::file(const std::string& name)
{
    return read_file(dir + "/" + name);
}

std::vector<std::string> set_folder::files()
{
    return list_files(dir);
}
