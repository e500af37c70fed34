// Host specifics: opening files by the names the tool is given or builds,
// writing each output through a temporary file that replaces its name only
// when complete, 64-bit stream positions, the fastest single-byte stream
// calls the host offers, the console, and ending the process. Nothing else
// in the tool knows which host it runs on.
//
// Two implementations: src/support/platform.cpp for real hosts, and the
// fuzzing harness's own in fuzz/, which keeps every file in memory. CMake
// links one of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// How a name was turned into a host path. Names come in DOS form, with the
// backslash as directory separator; a POSIX host may need them with '/'.
enum name_form {
    name_as_given,
    name_with_slashes,
};

// Why a name did not open for reading.
enum open_failure {
    open_not_found,    // missing, unreadable, or a directory
    open_not_regular,  // a FIFO, a device or a socket: never opened, so
                       // that nothing waits for a writer or endless input
};

// Opens a name the user gave (or one built from such a name) for reading:
// first as it stands; on a POSIX host, when that is not found and the name
// holds a backslash, once more with every backslash turned into '/'.
// *form_used (may be null) tells which form opened. Only a regular file
// opens. Returns null when neither form opens, and says why in *failure
// (may be null).
FILE* open_user_file(const char* name, const char* mode, name_form* form_used,
                     open_failure* failure = nullptr);

// Opens a name in the given form only, for reading, as open_user_file does:
// for a companion name that must take the same form as the input it was
// built from.
FILE* open_file_in_form(const char* name, const char* mode, name_form form,
                        open_failure* failure = nullptr);

// Closes a stream opened by the calls above or by open_temporary_file.
void close_file(FILE* stream);

// A new, empty file without a name, for reading and writing, that the host
// removes when it is closed or the process ends: where a compressed input is
// inflated to. Null when none can be made.
FILE* open_temporary_file();

// Starts an output file: a new file, created exclusively beside `name` (in
// the given form) under a temporary name, that takes `name` only when
// complete_output succeeds. Null when `name` cannot be created: its folder
// is not writable, or the name is held by a directory or by a file the user
// may not write. The finished file gets the permissions of a newly created
// one.
FILE* create_output(const char* name, name_form form);

// Flushes and closes an output and renames it over its name. False when a
// write, the flush, the close or the rename failed; the temporary file is
// then gone and the name keeps what it held.
bool complete_output(FILE* output);

// Closes an output and removes its temporary file; the name is untouched.
void discard_output(FILE* output);

// The name an output will take, as create_output was given it.
const char* output_name(FILE* output);

// The folder a run writes its outputs into (--output-dir), as the host
// finds it (on Windows also by a name that ends in a separator).
enum folder_state {
    folder_writable,
    folder_missing,
    folder_not_folder,     // the name is held by a file
    folder_not_writable,
};
// As open_user_file does, a name with backslashes that names no folder is
// tried once more with '/' on a POSIX host; *form_used tells which form
// was found (as given when neither was).
folder_state output_folder_state(const char* name, name_form* form_used);

// The names a name on the command line stands for, appended to `names`. On
// Windows, whose shell leaves wildcards to the program, a '*', '?' or
// "[...]" in the file's own name matches as a Unix shell matches it (a
// leading dot only by a dot, case-sensitive), the matches in byte order;
// a name that matches nothing stands for itself, as in bash. Elsewhere the
// shell has done that already and a name stands for itself.
// (The matching itself: support/wildcard.h.)
void expand_wildcards(const char* name, std::vector<std::string>& names);

// Names inside a file that names other files (a timidity configuration).
// Both '/' and '\\' separate folders on every host, as open_user_file
// takes either; a name beginning with one of them (or, on Windows, with a
// drive such as "C:") is absolute.
bool is_absolute_name(const char* name);
// The length of the folder part of a name, its last separator included
// (on Windows a drive such as "C:" counts as one); 0 for a name without
// folders (the current folder).
size_t folder_length(const char* name);
// folder, the host's separator unless folder is empty or ends in one, and
// name, into a buffer of capacity bytes; false when it does not fit.
bool join_folder_and_name(char* out, size_t capacity, const char* folder, const char* name);

// The names in a folder ("" for the current one), "." and ".." left out,
// in byte order, into `names`; false when the folder cannot be read. For a
// name looked for regardless of case (a DOS folder as copied).
bool list_folder(const std::string& folder, std::vector<std::string>& names);
// True when two open streams read the same file of the host.
bool same_open_file(FILE* a, FILE* b);

// Stream position, and seeks, over the host's 64-bit file offsets. A seek
// returns false when the stream cannot seek (a pipe).
uint64_t stream_position(FILE* stream);
bool seek_forward(FILE* stream, uint32_t count);
bool seek_to(FILE* stream, uint64_t offset);

// A read has run past the end of the stream.
bool stream_at_end(FILE* stream);
// A read or write on the stream has failed.
bool stream_failed(FILE* stream);

// The stream goes to a terminal.
bool stream_is_terminal(FILE* stream);

// Readies the process at its start: a standard stream that is closed is
// opened on the null device, so that no file the run opens takes its place
// (a closed standard output stays a console that cannot be written); a
// pipe whose reader has gone, and a file-size limit, make a write fail, so
// that the run can end as for any other output that cannot be written,
// instead of being killed with its outputs half done; a run ended by a
// signal (an interrupt, a hangup, a termination, an alarm, ...) removes its
// temporary files on the way out.
void prepare_process();

// Ends the process with the given exit status: every output not completed
// is discarded, then the ordinary exit flushes and closes the rest.
[[noreturn]] void end_process(int status);

// The configurations timidity reads on this host, in the order it reads
// them (the user's own, then the system's), and the freepats
// configuration a distribution installs: where a song looks for its set
// when none is named.
std::vector<std::string> timidity_configuration_names();
std::vector<std::string> freepats_configuration_names();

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
