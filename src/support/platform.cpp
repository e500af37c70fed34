#include "support/platform.h"

#include "support/wildcard.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

// Large stream buffers cut the system calls of a big conversion thirtyfold
// (4,000 instead of 130,000 for 256 MiB of samples). At most four files are
// open at once (patch set: ini, patch, XI file, "env"); a stream beyond
// those keeps the library's own buffer.
const size_t stream_buffer_size = 128 * 1024;
const int stream_buffer_count = 4;

struct stream_buffer {
    FILE* owner;
    char bytes[stream_buffer_size];
};

stream_buffer stream_buffers[stream_buffer_count];

void give_large_buffer(FILE* stream)
{
    for (stream_buffer& buffer : stream_buffers) {
        if (buffer.owner == nullptr) {
            if (std::setvbuf(stream, buffer.bytes, _IOFBF, sizeof buffer.bytes) == 0) {
                buffer.owner = stream;
            }
            return;
        }
    }
}

// Closes a stream and frees its buffer, which the close may still flush.
int close_stream(FILE* stream)
{
    stream_buffer* owned = nullptr;
    for (stream_buffer& buffer : stream_buffers) {
        if (buffer.owner == stream) {
            owned = &buffer;
        }
    }
    int result = std::fclose(stream);
    if (owned != nullptr) {
        owned->owner = nullptr;
    }
    return result;
}

std::string host_name_of(const char* name, name_form form)
{
    std::string host_name(name);
    if (form == name_with_slashes) {
        for (char& c : host_name) {
            if (c == '\\') {
                c = '/';
            }
        }
    }
    return host_name;
}

#if defined(_WIN32)
typedef struct _stat64 file_status;
int status_of_name(const char* name, file_status* status) { return _stat64(name, status); }
int status_of_stream(FILE* stream, file_status* status) { return _fstat64(_fileno(stream), status); }
bool is_directory(const file_status& status) { return (status.st_mode & _S_IFDIR) != 0; }
bool is_regular(const file_status& status) { return (status.st_mode & _S_IFREG) != 0; }
bool may_write(const char* name) { return _access(name, 2) == 0; }
#else
typedef struct stat file_status;
int status_of_name(const char* name, file_status* status) { return stat(name, status); }
int status_of_stream(FILE* stream, file_status* status) { return fstat(fileno(stream), status); }
bool is_directory(const file_status& status) { return S_ISDIR(status.st_mode); }
bool is_regular(const file_status& status) { return S_ISREG(status.st_mode); }
bool may_write(const char* name) { return access(name, W_OK) == 0; }
#endif

// Opens a file for reading; a directory is no file to read, and a FIFO or a
// device is refused before it is opened, so that neither the open nor a read
// can wait for ever (for a writer, or for input that never ends). The
// stream's own status is checked again once it is open.
FILE* open_host_file(const std::string& host_name, const char* mode, open_failure* failure)
{
    *failure = open_not_found;
    file_status status;
    if (status_of_name(host_name.c_str(), &status) == 0 && !is_directory(status) &&
        !is_regular(status)) {
        *failure = open_not_regular;
        return nullptr;
    }
    FILE* stream = std::fopen(host_name.c_str(), mode);
    if (stream == nullptr) {
        return nullptr;
    }
    if (status_of_stream(stream, &status) == 0 && !is_regular(status)) {
        *failure = is_directory(status) ? open_not_found : open_not_regular;
        std::fclose(stream);
        return nullptr;
    }
    give_large_buffer(stream);
    return stream;
}

// An output under construction: the temporary file it is written to and
// the name it takes when complete. A run has one open at a time (an XI
// file, or "env" as the run ends); the table has room for a few more.
struct pending_output {
    FILE* stream = nullptr;
    std::string name;       // as given, for messages
    std::string host_name;  // the name it takes
    std::string temporary;  // where it is written
};

const int pending_output_count = 4;
pending_output pending_outputs[pending_output_count];

// The temporary names again, in plain arrays that a signal handler may read:
// a run ended by a signal leaves no temporary file behind. They stand at
// file scope because a handler is given nothing but the signal's number, so
// this table is all it can reach; it holds no option of the run. A slot counts
// only while its flag is set, and a name too long for its array is not kept
// (its file would stay).
const size_t interrupted_name_capacity = 4096;
char interrupted_names[pending_output_count][interrupted_name_capacity];
volatile std::sig_atomic_t interrupted_name_set[pending_output_count];

void keep_for_interruption(int slot, const std::string& temporary)
{
    interrupted_name_set[slot] = 0;
    if (temporary.size() < interrupted_name_capacity) {
        std::memcpy(interrupted_names[slot], temporary.c_str(), temporary.size() + 1);
        interrupted_name_set[slot] = 1;
    }
}

void remove_interrupted_files()
{
    for (int slot = 0; slot < pending_output_count; ++slot) {
        if (interrupted_name_set[slot] != 0) {
#if defined(_WIN32)
            _unlink(interrupted_names[slot]);
#else
            unlink(interrupted_names[slot]);
#endif
        }
    }
}

// Removes the temporary files, then ends the process by the signal's own
// default action (a core dump where that is one). Only async-signal-safe
// calls.
void remove_on_interruption(int signal_number)
{
    remove_interrupted_files();
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

#if defined(_WIN32)
// What the C runtime can deliver of a user's ending a run: Ctrl-C, Ctrl-Break
// and a termination.
const int ending_signals[] = {SIGINT, SIGBREAK, SIGTERM};

// The console's own ends of a run, which the C runtime has no signal for:
// its window closed, the user logging off, the system shutting down. The
// process ends once this returns.
BOOL WINAPI remove_on_console_end(DWORD event)
{
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
        remove_interrupted_files();
    }
    return FALSE;
}
#else
// Every signal whose default action ends the process and that a handler may
// catch (signal(7): those whose action is Term or Core), but the ones that
// tell of a fault in the program itself, raised where it fails (SIGSEGV,
// SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT from abort()): after such
// a fault nothing the handler would read can be trusted, and sanitizers and
// debuggers take those. SIGPIPE is ignored instead (a write to a pipe whose
// reader has gone fails, and the run ends as for any console that cannot be
// written), and so is SIGXFSZ (a write past the file-size limit fails, and
// the run reports it as on a full disk). The real-time signals (SIGRTMIN to
// SIGRTMAX, numbers known only as the process runs) come besides.
const int ending_signals[] = {
    SIGHUP,  SIGINT,  SIGQUIT, SIGTERM,   SIGALRM, SIGUSR1,
    SIGUSR2, SIGXCPU, SIGPROF, SIGVTALRM,
#if defined(__linux__)
    // Linux's own, which end a process there (SIGIO is SIGPOLL; elsewhere
    // it is ignored by default).
    SIGIO,   SIGPWR,
#if defined(SIGSTKFLT)
    SIGSTKFLT,
#endif
#endif
};

// The ending signals, for holding them off while an output's temporary
// file is made and noted.
sigset_t ending_signal_set;

// Sets the handler for a signal, unless the process was started with the
// signal ignored (nohup's hangup, the interrupt of a background job in a
// script) or a handler is already set (a profiler's): those stay as they
// are.
void catch_ending_signal(int signal_number)
{
    struct sigaction current;
    if (sigaction(signal_number, nullptr, &current) != 0 ||
        (current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) {
        return;
    }
    struct sigaction handler = {};
    handler.sa_handler = remove_on_interruption;
    handler.sa_mask = ending_signal_set;  // one handler at a time
    handler.sa_flags = SA_RESTART;
    sigaction(signal_number, &handler, nullptr);
}
#endif

// While one of these is alive, no ending signal interrupts the process: it
// comes once the temporary file that was being made is noted for removal.
struct ending_signals_held {
#if defined(_WIN32)
    ending_signals_held() {}
#else
    sigset_t before;
    ending_signals_held() { sigprocmask(SIG_BLOCK, &ending_signal_set, &before); }
    ~ending_signals_held()
    {
        int saved = errno;
        sigprocmask(SIG_SETMASK, &before, nullptr);
        errno = saved;
    }
#endif
    ending_signals_held(const ending_signals_held&) = delete;
    ending_signals_held& operator=(const ending_signals_held&) = delete;
};

pending_output* pending_of(FILE* stream)
{
    for (pending_output& output : pending_outputs) {
        if (output.stream == stream && stream != nullptr) {
            return &output;
        }
    }
    return nullptr;
}

// The folder part of a host name, separator included; empty for a name
// without one.
std::string folder_of(const std::string& host_name)
{
#if defined(_WIN32)
    size_t end = host_name.find_last_of("\\/:");
#else
    size_t end = host_name.rfind('/');
#endif
    return end == std::string::npos ? std::string() : host_name.substr(0, end + 1);
}

// A new file that did not exist before: never opened through an existing
// name or a link. Returns the open stream, or null.
FILE* create_new_file(const std::string& path)
{
#if defined(_WIN32)
    // Open for deletion too: a run ended by Ctrl-C removes the file while it
    // is open (the handler runs beside the thread that writes it), and the
    // host deletes it once its handle is closed as the process ends.
    HANDLE handle = CreateFileA(path.c_str(), GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        errno = GetLastError() == ERROR_FILE_EXISTS ? EEXIST : EACCES;
        return nullptr;
    }
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
        DeleteFileA(path.c_str());
        return nullptr;
    }
    FILE* stream = _fdopen(fd, "wb");
    if (stream == nullptr) {
        _close(fd);
        _unlink(path.c_str());
    }
#else
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (fd < 0) {
        return nullptr;
    }
    FILE* stream = fdopen(fd, "wb");
    if (stream == nullptr) {
        close(fd);
        unlink(path.c_str());
    }
#endif
    return stream;
}

uint32_t next_temporary_number()
{
    static uint32_t number = 0;
    if (number == 0) {
#if defined(_WIN32)
        number = static_cast<uint32_t>(GetCurrentProcessId()) * 2654435761u;
#else
        number = static_cast<uint32_t>(getpid()) * 2654435761u;
#endif
        number ^= static_cast<uint32_t>(std::time(nullptr));
    }
    number = number * 1103515245u + 12345u;
    return number;
}

bool replace_name(const std::string& temporary, const std::string& host_name)
{
#if defined(_WIN32)
    // A plain rename does not replace an existing name on Windows.
    return MoveFileExA(temporary.c_str(), host_name.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
#else
    return std::rename(temporary.c_str(), host_name.c_str()) == 0;
#endif
}



}  // namespace

FILE* open_file_in_form(const char* name, const char* mode, name_form form, open_failure* failure)
{
    open_failure ignored = open_not_found;
    return open_host_file(host_name_of(name, form), mode, failure != nullptr ? failure : &ignored);
}

void close_file(FILE* stream)
{
    close_stream(stream);
}

FILE* open_temporary_file()
{
#if defined(_WIN32)
    // The C library's tmpfile() makes its file in the root folder of the
    // drive, which an ordinary user may not write: the user's temporary
    // folder instead, with a file the host deletes on its last close.
    wchar_t folder[MAX_PATH + 1];
    wchar_t path[MAX_PATH + 1];
    DWORD folder_size = GetTempPathW(MAX_PATH + 1, folder);
    if (folder_size == 0 || folder_size > MAX_PATH || GetTempFileNameW(folder, L"tbx", 0, path) == 0) {
        return nullptr;
    }
    HANDLE handle = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        DeleteFileW(path);
        return nullptr;
    }
    int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDWR | _O_BINARY);
    if (descriptor < 0) {
        CloseHandle(handle);
        return nullptr;
    }
    FILE* stream = _fdopen(descriptor, "w+b");
    if (stream == nullptr) {
        _close(descriptor);
        return nullptr;
    }
#else
    FILE* stream = std::tmpfile();
    if (stream == nullptr) {
        return nullptr;
    }
#endif
    give_large_buffer(stream);
    return stream;
}

FILE* open_user_file(const char* name, const char* mode, name_form* form_used,
                     open_failure* failure)
{
    name_form form = name_as_given;
    open_failure why = open_not_found;
    FILE* stream = open_file_in_form(name, mode, name_as_given, &why);
#if !defined(_WIN32)
    if (stream == nullptr && why == open_not_found && std::strchr(name, '\\') != nullptr) {
        form = name_with_slashes;
        stream = open_file_in_form(name, mode, name_with_slashes, &why);
    }
#endif
    if (form_used != nullptr) {
        *form_used = form;
    }
    if (failure != nullptr) {
        *failure = why;
    }
    return stream;
}

FILE* create_output(const char* name, name_form form)
{
    pending_output* slot = nullptr;
    for (pending_output& output : pending_outputs) {
        if (output.stream == nullptr) {
            slot = &output;
            break;
        }
    }
    if (slot == nullptr) {
        return nullptr;
    }
    std::string host_name = host_name_of(name, form);
    file_status status;
    if (status_of_name(host_name.c_str(), &status) == 0 &&
        (is_directory(status) || !may_write(host_name.c_str()))) {
        return nullptr;
    }
    std::string folder = folder_of(host_name);
    for (int attempt = 0; attempt < 100; ++attempt) {
        char base[32];
        std::snprintf(base, sizeof base, "tembrix-%08x.tmp",
                      static_cast<unsigned>(next_temporary_number()));
        std::string temporary = folder + base;
        ending_signals_held hold;
        FILE* stream = create_new_file(temporary);
        if (stream != nullptr) {
            keep_for_interruption(static_cast<int>(slot - pending_outputs), temporary);
            give_large_buffer(stream);
            slot->stream = stream;
            slot->name = name;
            slot->host_name = host_name;
            slot->temporary = temporary;
            return stream;
        }
        if (errno != EEXIST) {
            return nullptr;
        }
    }
    return nullptr;
}

bool complete_output(FILE* output)
{
    pending_output* pending = pending_of(output);
    if (pending == nullptr) {
        return false;
    }
    bool written = std::fflush(output) == 0 && std::ferror(output) == 0;
    written = close_stream(output) == 0 && written;
    if (written) {
        written = replace_name(pending->temporary, pending->host_name);
    }
    if (!written) {
        std::remove(pending->temporary.c_str());
    }
    interrupted_name_set[pending - pending_outputs] = 0;
    *pending = pending_output();
    return written;
}

void discard_output(FILE* output)
{
    pending_output* pending = pending_of(output);
    if (pending == nullptr) {
        return;
    }
    close_stream(output);
    std::remove(pending->temporary.c_str());
    interrupted_name_set[pending - pending_outputs] = 0;
    *pending = pending_output();
}

const char* output_name(FILE* output)
{
    pending_output* pending = pending_of(output);
    return pending != nullptr ? pending->name.c_str() : "";
}

namespace {

bool is_separator(char c)
{
    return c == '/' || c == '\\';
}

}  // namespace

bool is_absolute_name(const char* name)
{
    if (is_separator(name[0])) {
        return true;
    }
#if defined(_WIN32)
    bool letter = (name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z');
    if (letter && name[1] == ':') {
        return true;
    }
#endif
    return false;
}

size_t folder_length(const char* name)
{
    size_t length = 0;
#if defined(_WIN32)
    bool letter = (name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z');
    if (letter && name[1] == ':') {
        length = 2;
    }
#endif
    for (size_t i = 0; name[i] != 0; ++i) {
        if (is_separator(name[i])) {
            length = i + 1;
        }
    }
    return length;
}

bool join_folder_and_name(char* out, size_t capacity, const char* folder, const char* name)
{
#if defined(_WIN32)
    const char* separator = "\\";
#else
    const char* separator = "/";
#endif
    size_t folder_size = std::strlen(folder);
    if (folder_size == 0 || is_separator(folder[folder_size - 1])) {
        separator = "";
    }
#if defined(_WIN32)
    if (folder_size == 2 && folder[1] == ':') {
        separator = "";  // "C:" and a name: the name in that drive's current folder
    }
#endif
    int length = std::snprintf(out, capacity, "%s%s%s", folder, separator, name);
    return length >= 0 && static_cast<size_t>(length) < capacity;
}

// ------------------------------------------------------------ folder listings

#if !defined(_WIN32)
#include <dirent.h>
#endif

bool list_folder(const std::string& folder, std::vector<std::string>& names)
{
    names.clear();
#if defined(_WIN32)
    std::string pattern = folder;
    if (!pattern.empty() && !is_separator(pattern.back()) && pattern.back() != ':') {
        pattern += '\\';
    }
    WIN32_FIND_DATAA entry;
    HANDLE search = FindFirstFileA((pattern + "*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) {
        return false;
    }
    do {
        if (std::strcmp(entry.cFileName, ".") != 0 && std::strcmp(entry.cFileName, "..") != 0) {
            names.push_back(entry.cFileName);
        }
    } while (FindNextFileA(search, &entry));
    FindClose(search);
#else
    DIR* listing = opendir(folder.empty() ? "." : folder.c_str());
    if (listing == nullptr) {
        return false;
    }
    while (const struct dirent* entry = readdir(listing)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            names.push_back(entry->d_name);
        }
    }
    closedir(listing);
#endif
    std::sort(names.begin(), names.end());
    return true;
}

namespace {

folder_state folder_state_of(const std::string& host_name)
{
    std::string folder(host_name);
#if defined(_WIN32)
    // The system's stat finds no folder by a name that ends in a separator,
    // but for a root ("\\", "C:\\").
    while (folder.size() > 1 && is_separator(folder.back()) &&
           !(folder.size() == 3 && folder[1] == ':')) {
        folder.pop_back();
    }
#endif
    const char* name = folder.c_str();
    file_status status;
    if (name[0] == 0 || status_of_name(name, &status) != 0) {
        return folder_missing;
    }
    if (!is_directory(status)) {
        return folder_not_folder;
    }
#if defined(_WIN32)
    bool writable = _access(name, 2) == 0;
#else
    bool writable = access(name, W_OK | X_OK) == 0;
#endif
    return writable ? folder_writable : folder_not_writable;
}

}  // namespace

folder_state output_folder_state(const char* name, name_form* form_used)
{
    *form_used = name_as_given;
    folder_state state = folder_state_of(name);
#if !defined(_WIN32)
    if (state == folder_missing && std::strchr(name, '\\') != nullptr) {
        folder_state with_slashes = folder_state_of(host_name_of(name, name_with_slashes));
        if (with_slashes != folder_missing) {
            *form_used = name_with_slashes;
            state = with_slashes;
        }
    }
#endif
    return state;
}

#if defined(_WIN32)
namespace {

bool has_wildcard(const char* text)
{
    return std::strpbrk(text, "*?[") != nullptr;
}

}  // namespace
#endif

void expand_wildcards(const char* name, std::vector<std::string>& names)
{
#if defined(_WIN32)
    const size_t folder_size = folder_length(name);
    const char* own_name = name + folder_size;
    if (has_wildcard(own_name)) {
        // The folder's every entry, matched here: the system's own matching
        // knows no "[...]", ignores case and also tries the short 8.3 names.
        std::string folder(name, folder_size);
        WIN32_FIND_DATAA entry;
        HANDLE search = FindFirstFileA((folder + "*").c_str(), &entry);
        std::vector<std::string> found;
        if (search != INVALID_HANDLE_VALUE) {
            do {
                const char* entry_name = entry.cFileName;
                bool dot_file = entry_name[0] == '.';
                if (std::strcmp(entry_name, ".") == 0 || std::strcmp(entry_name, "..") == 0 ||
                    (dot_file && own_name[0] != '.')) {
                    continue;
                }
                if (wildcard_match(own_name, entry_name)) {
                    found.push_back(folder + entry_name);
                }
            } while (FindNextFileA(search, &entry));
            FindClose(search);
        }
        if (!found.empty()) {
            std::sort(found.begin(), found.end());
            names.insert(names.end(), found.begin(), found.end());
            return;
        }
    }
#endif
    names.push_back(name);
}

bool same_open_file(FILE* a, FILE* b)
{
#if defined(_WIN32)
    BY_HANDLE_FILE_INFORMATION first;
    BY_HANDLE_FILE_INFORMATION second;
    HANDLE first_handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(a)));
    HANDLE second_handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(b)));
    if (!GetFileInformationByHandle(first_handle, &first) ||
        !GetFileInformationByHandle(second_handle, &second)) {
        return false;
    }
    return first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
           first.nFileIndexHigh == second.nFileIndexHigh &&
           first.nFileIndexLow == second.nFileIndexLow;
#else
    struct stat first;
    struct stat second;
    if (fstat(fileno(a), &first) != 0 || fstat(fileno(b), &second) != 0) {
        return false;
    }
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
#endif
}

// A patch may be larger than 4 GiB: positions are 64 bits on every host
// (on 32-bit Linux by _FILE_OFFSET_BITS=64, which the build sets).
#if !defined(_WIN32)
static_assert(sizeof(off_t) == 8, "64-bit file offsets");
#endif

uint64_t stream_position(FILE* stream)
{
#if defined(_WIN32)
    long long position = _ftelli64(stream);
#else
    off_t position = ftello(stream);
#endif
    return position < 0 ? 0 : static_cast<uint64_t>(position);
}

bool seek_forward(FILE* stream, uint32_t count)
{
#if defined(_WIN32)
    return _fseeki64(stream, static_cast<long long>(count), SEEK_CUR) == 0;
#else
    return fseeko(stream, static_cast<off_t>(count), SEEK_CUR) == 0;
#endif
}

bool seek_to(FILE* stream, uint64_t offset)
{
    if (offset > static_cast<uint64_t>(INT64_MAX)) {
        return false;
    }
#if defined(_WIN32)
    return _fseeki64(stream, static_cast<long long>(offset), SEEK_SET) == 0;
#else
    return fseeko(stream, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

bool stream_at_end(FILE* stream)
{
    return std::feof(stream) != 0;
}

bool stream_failed(FILE* stream)
{
    return std::ferror(stream) != 0;
}

bool stream_is_terminal(FILE* stream)
{
#if defined(_WIN32)
    return _isatty(_fileno(stream)) != 0;
#else
    return isatty(fileno(stream)) != 0;
#endif
}

namespace {

// A standard descriptor that is closed when the run begins is opened on the
// null device, so that no file the run opens can take its number: a closed
// standard output would otherwise become the first file opened, the patch
// or an output under construction, and the console would be written into
// it. Each is opened the other way round (standard input for writing,
// standard output and error for reading), so that using it fails as using
// the closed one does: a closed standard output stays a console that cannot
// be written. False when one cannot be opened.
bool fill_closed_standard_descriptors()
{
#if defined(_WIN32)
    // The C runtime keeps descriptors 0 to 2 for the standard streams also
    // when the process has no standard handles (they are open, on no
    // device), so no file it opens takes one of them, and a write to such a
    // stream fails.
    return true;
#else
    for (int descriptor = 0; descriptor <= 2; ++descriptor) {
        if (fcntl(descriptor, F_GETFD) != -1 || errno != EBADF) {
            continue;
        }
        // The lowest free number: the closed one, as those below it are open.
        int opened = open("/dev/null", descriptor == 0 ? O_WRONLY : O_RDONLY);
        if (opened != descriptor) {
            if (opened >= 0) {
                close(opened);
            }
            return false;
        }
    }
    return true;
#endif
}

}  // namespace

void prepare_process()
{
    if (!fill_closed_standard_descriptors()) {
        // Without the null device a closed standard stream cannot be kept
        // from the files the run would open: nothing is run.
        std::_Exit(1);
    }
#if defined(_WIN32)
    for (int signal_number : ending_signals) {
        std::signal(signal_number, remove_on_interruption);
    }
    SetConsoleCtrlHandler(remove_on_console_end, TRUE);
#else
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    auto each_ending_signal = [](void (*act)(int)) {
        for (int signal_number : ending_signals) {
            act(signal_number);
        }
#if defined(SIGRTMIN)
        for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) {
            act(signal_number);
        }
#endif
    };
    sigemptyset(&ending_signal_set);
    each_ending_signal([](int signal_number) { sigaddset(&ending_signal_set, signal_number); });
    each_ending_signal(catch_ending_signal);
#endif
}

void end_process(int status)
{
    for (pending_output& output : pending_outputs) {
        if (output.stream != nullptr) {
            discard_output(output.stream);
        }
    }
    std::exit(status);
}

std::vector<std::string> timidity_configuration_names()
{
    std::vector<std::string> names;
#if defined(_WIN32)
    names.push_back("C:\\TIMIDITY\\timidity.cfg");
    names.push_back("C:\\WINDOWS\\timidity.cfg");
#else
    const char* home = std::getenv("HOME");
    if (home != nullptr && *home != 0) {
        names.push_back(std::string(home) + "/.timidity.cfg");
    }
    names.push_back("/etc/timidity/timidity.cfg");
    names.push_back("/etc/timidity.cfg");
    names.push_back("/usr/local/share/timidity/timidity.cfg");
    names.push_back("/usr/share/timidity/timidity.cfg");
#endif
    return names;
}

std::vector<std::string> freepats_configuration_names()
{
    std::vector<std::string> names;
#if !defined(_WIN32)
    names.push_back("/etc/timidity/freepats.cfg");
    names.push_back("/usr/share/midi/freepats/freepats.cfg");
#endif
    return names;
}
