#include "support/platform.h"

#include <cstdlib>
#include <cstring>
#include <string>

#if defined(TEMBRIX_FUZZ_EXIT)
#include "support/fuzz_exit.h"
#endif

FILE* open_file_in_form(const char* name, const char* mode, name_form form)
{
    if (form == name_as_given) {
        return std::fopen(name, mode);
    }
    std::string host_name(name);
    for (char& c : host_name) {
        if (c == '\\') {
            c = '/';
        }
    }
    return std::fopen(host_name.c_str(), mode);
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
#if defined(TEMBRIX_FUZZ_EXIT)
    fuzz_end_process(status);
#endif
    std::exit(status);
}
