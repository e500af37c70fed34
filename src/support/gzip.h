// Compressed inputs: a gzip file (NAME.gz, NAME.pat.gz) is inflated into a
// temporary file, which then reads as the uncompressed file would, from its
// first byte. The inflation runs in constant memory, and a stream that would
// inflate past a bound is refused, so that a small hostile file cannot fill
// the disk or run without end.
#pragma once

#include <cstdint>
#include <cstdio>

#include "support/platform.h"

// Why an inflation gave no file.
enum gzip_failure {
    gzip_no_failure,
    gzip_not_gzip,      // the file does not begin as a gzip stream does
    gzip_corrupt,       // the deflate data, a header field or a check value is wrong
    gzip_truncated,     // the file ends inside a stream
    gzip_too_large,     // the stream inflates past the bound
    gzip_unreadable,    // reading the compressed file failed
    gzip_no_room,       // no temporary file could be made, or writing it failed
};

// The bound a caller passes unless it has reason for another: 1 GiB. A GUS
// card holds at most 1 MiB of samples (an InterWave 16 MiB), so no real patch
// comes near it, while a hostile file that reaches it has cost a few seconds
// and 1 GiB of temporary disk at most (deflate inflates at most about 1032
// times, so that takes a compressed file of 1 MiB or more).
const uint64_t gzip_default_limit = uint64_t(1) << 30;

// Inflates a gzip file read from `compressed`, from its current position,
// into a new temporary file (open_temporary_file) of at most `limit` bytes,
// and returns that file positioned at its start; close it with close_file.
// A stream that reads more than twice `limit` and 64 KiB of compressed
// bytes is refused as too large as well: empty blocks inflate to nothing,
// and a pipe need not end.
// Members that follow one another (as `cat a.gz b.gz` makes them) inflate
// one after the other, as gzip -d does; bytes after the last member that do
// not begin another are ignored. On failure returns null and says why in
// *failure (may be null); `compressed` stays open either way.
FILE* inflate_gzip(FILE* compressed, uint64_t limit, gzip_failure* failure);

// The same for a file by name, opened in the given form (open_file_in_form)
// and closed before returning. A file that does not open is gzip_unreadable.
FILE* open_gzip_file(const char* name, name_form form, uint64_t limit, gzip_failure* failure);

// A short English phrase for a failure, for messages: "is not a gzip file",
// "is corrupt", ...
const char* gzip_failure_text(gzip_failure failure);
