// A fault-injecting layer behind the platform file, for tests of read
// errors: linked into tembrix_faulty with -Wl,--wrap=fopen,--wrap=fopen64,
// it hands out streams that fail like a bad disk.
//
//   TEMBRIX_FAIL_READ=NAME:COUNT   a file opened for reading whose name ends
//                                  in NAME delivers COUNT bytes, then every
//                                  read fails with EIO
//   TEMBRIX_STALL_READ=NAME:COUNT  ... delivers COUNT bytes, then its next
//                                  read waits until the process is ended (a
//                                  disk that hangs: the run stands still
//                                  with its output started, for the tests of
//                                  signals)
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

extern "C" FILE* __real_fopen(const char* name, const char* mode);
extern "C" FILE* __real_fopen64(const char* name, const char* mode);

namespace {

struct failing_file {
    FILE* real;
    uint64_t position;
    uint64_t fail_at;
    bool stall;  // wait instead of failing
};

// Static, so that a run that ends without closing leaks nothing.
failing_file failing_files[8];

ssize_t read_failing(void* cookie, char* buffer, size_t size)
{
    auto* f = static_cast<failing_file*>(cookie);
    if (f->position >= f->fail_at) {
        while (f->stall) {
            pause();
        }
        errno = EIO;
        return -1;
    }
    if (size > f->fail_at - f->position) size = static_cast<size_t>(f->fail_at - f->position);
    size_t n = std::fread(buffer, 1, size, f->real);
    f->position += n;
    return static_cast<ssize_t>(n);
}

int seek_failing(void* cookie, off64_t* offset, int whence)
{
    auto* f = static_cast<failing_file*>(cookie);
    if (fseeko(f->real, *offset, whence) != 0) return -1;
    *offset = ftello(f->real);
    f->position = static_cast<uint64_t>(*offset);
    return 0;
}

int close_failing(void* cookie)
{
    auto* f = static_cast<failing_file*>(cookie);
    int result = std::fclose(f->real);
    f->real = nullptr;
    return result;
}

// The byte count after which reads of `name` fail (or stall), or -1.
long long fail_point(const char* name, const char* mode, bool* stall)
{
    const char* setting = std::getenv("TEMBRIX_FAIL_READ");
    *stall = setting == nullptr;
    if (*stall) {
        setting = std::getenv("TEMBRIX_STALL_READ");
    }
    if (setting == nullptr || mode[0] != 'r') return -1;
    const char* colon = std::strrchr(setting, ':');
    if (colon == nullptr) return -1;
    std::string suffix(setting, static_cast<size_t>(colon - setting));
    size_t length = std::strlen(name);
    if (length < suffix.size() || suffix.compare(0, suffix.size(), name + length - suffix.size()) != 0) {
        return -1;
    }
    return std::atoll(colon + 1);
}

FILE* wrap(FILE* real, long long fail_at, bool stall)
{
    if (real == nullptr || fail_at < 0) return real;
    failing_file* f = nullptr;
    for (failing_file& slot : failing_files) {
        if (slot.real == nullptr) {
            f = &slot;
            break;
        }
    }
    if (f == nullptr) return real;
    *f = failing_file{real, 0, static_cast<uint64_t>(fail_at), stall};
    cookie_io_functions_t io = {};
    io.read = read_failing;
    io.seek = seek_failing;
    io.close = close_failing;
    FILE* stream = fopencookie(f, "r", io);
    if (stream == nullptr) {
        std::fclose(real);
        f->real = nullptr;
    }
    return stream;
}

}  // namespace

extern "C" FILE* __wrap_fopen(const char* name, const char* mode)
{
    bool stall = false;
    long long fail_at = fail_point(name, mode, &stall);
    return wrap(__real_fopen(name, mode), fail_at, stall);
}

extern "C" FILE* __wrap_fopen64(const char* name, const char* mode)
{
    bool stall = false;
    long long fail_at = fail_point(name, mode, &stall);
    return wrap(__real_fopen64(name, mode), fail_at, stall);
}
