#include "support/platform.h"

#include <cstdlib>
#include <cstring>
#include <string>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#if defined(TEMBRIX_FUZZ_HOOKS)
#include "fuzz_hooks.h"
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

void take_back_buffer(FILE* stream)
{
    for (stream_buffer& buffer : stream_buffers) {
        if (buffer.owner == stream) {
            buffer.owner = nullptr;
        }
    }
}

FILE* open_host_file(const char* host_name, const char* mode)
{
#if defined(TEMBRIX_FUZZ_HOOKS)
    return fuzz_open(host_name, mode);
#else
    FILE* stream = std::fopen(host_name, mode);
    if (stream != nullptr) {
        give_large_buffer(stream);
    }
    return stream;
#endif
}

}  // namespace

FILE* open_file_in_form(const char* name, const char* mode, name_form form)
{
    if (form == name_as_given) {
        return open_host_file(name, mode);
    }
    std::string host_name(name);
    for (char& c : host_name) {
        if (c == '\\') {
            c = '/';
        }
    }
    return open_host_file(host_name.c_str(), mode);
}

void close_file(FILE* stream)
{
#if defined(TEMBRIX_FUZZ_HOOKS)
    fuzz_close(stream);
#else
    std::fclose(stream);
    take_back_buffer(stream);
#endif
}

FILE* open_user_file(const char* name, const char* mode, name_form* form_used)
{
    name_form form = name_as_given;
    FILE* stream = open_file_in_form(name, mode, name_as_given);
#if !defined(_WIN32)
    if (stream == nullptr && std::strchr(name, '\\') != nullptr) {
        form = name_with_slashes;
        stream = open_file_in_form(name, mode, name_with_slashes);
    }
#endif
    if (form_used != nullptr) {
        *form_used = form;
    }
    return stream;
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
    int length = std::snprintf(out, capacity, "%s%s%s", folder, separator, name);
    return length >= 0 && static_cast<size_t>(length) < capacity;
}

bool same_open_file(FILE* a, FILE* b)
{
#if defined(TEMBRIX_FUZZ_HOOKS)
    (void)a;
    (void)b;
    return false;  // files held in memory have no identity beyond their name
#elif defined(_WIN32)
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

uint64_t stream_position(FILE* stream)
{
#if defined(_WIN32)
    long long position = _ftelli64(stream);
#else
    off_t position = ftello(stream);
#endif
    return position < 0 ? 0 : static_cast<uint64_t>(position);
}

void seek_forward(FILE* stream, uint32_t count)
{
#if defined(_WIN32)
    _fseeki64(stream, static_cast<long long>(count), SEEK_CUR);
#else
    fseeko(stream, static_cast<off_t>(count), SEEK_CUR);
#endif
}

void seek_to(FILE* stream, uint32_t offset)
{
#if defined(_WIN32)
    _fseeki64(stream, static_cast<long long>(offset), SEEK_SET);
#else
    fseeko(stream, static_cast<off_t>(offset), SEEK_SET);
#endif
}

bool stream_ended(FILE* stream)
{
    return std::feof(stream) != 0 || std::ferror(stream) != 0;
}

void end_process(int status)
{
#if defined(TEMBRIX_FUZZ_HOOKS)
    fuzz_end_process(status);
#endif
    std::exit(status);
}
