// Host specifics: opening files by the names the tool is given or builds,
// 64-bit stream positions, the fastest single-byte stream calls the host
// offers, and ending the process. Nothing else in the tool knows which
// host it runs on.
#pragma once

#include <cstdint>
#include <cstdio>

// How a name was turned into a host path. Names come in DOS form, with the
// backslash as directory separator; a POSIX host may need them with '/'.
enum name_form {
    name_as_given,
    name_with_slashes,
};

// Opens a name the user gave (or one built from such a name): first as it
// stands; on a POSIX host, when that fails and the name holds a backslash,
// once more with every backslash turned into '/'. *form_used (may be null)
// tells which form opened. Returns null when neither opens.
FILE* open_user_file(const char* name, const char* mode, name_form* form_used);

// Opens a name in the given form only: for an output or companion name that
// must take the same form as the input it was built from.
FILE* open_file_in_form(const char* name, const char* mode, name_form form);

// Closes a stream opened by the two calls above.
void close_file(FILE* stream);

// Names inside a file that names other files (a timidity configuration).
// Both '/' and '\\' separate folders on every host, as open_user_file
// takes either; a name beginning with one of them (or, on Windows, with a
// drive such as "C:") is absolute.
bool is_absolute_name(const char* name);
// The length of the folder part of a name, its last separator included;
// 0 for a name without folders (the current folder).
size_t folder_length(const char* name);
// folder, the host's separator unless folder is empty or ends in one, and
// name, into a buffer of capacity bytes; false when it does not fit.
bool join_folder_and_name(char* out, size_t capacity, const char* folder, const char* name);
// True when two open streams read the same file of the host.
bool same_open_file(FILE* a, FILE* b);

// Stream position, and seeks, over the host's 64-bit file offsets.
uint64_t stream_position(FILE* stream);
void seek_forward(FILE* stream, uint32_t count);
void seek_to(FILE* stream, uint32_t offset);

// True once a read has run past the end of the stream or has failed.
bool stream_ended(FILE* stream);

// Ends the process with the given exit status; the ordinary exit flushes
// and closes every open stream. The fuzzing build replaces the opening, the
// closing and this step with its harness's own.
[[noreturn]] void end_process(int status);

// Single-byte reads and writes without per-call locking: the tool has one
// thread, and every byte of sample data passes through these.
inline int host_getc(FILE* stream)
{
#if defined(_WIN32)
    return _getc_nolock(stream);
#else
    return getc_unlocked(stream);
#endif
}

inline void host_putc(int byte, FILE* stream)
{
#if defined(_WIN32)
    _putc_nolock(byte, stream);
#else
    putc_unlocked(byte, stream);
#endif
}
