// The console log: every listing line and every error goes through here,
// written as plain text and flushed at once. The caller decides what is
// printed: a listing prints only while its caller has it on; messages and
// errors always print. On a terminal every control character but the line
// feed shows as '?', the C0 bytes, 0x7F and the C1 characters as UTF-8
// writes them (C2 80 to C2 9F, CSI among them), so a name from a file
// cannot retitle or clear the user's terminal; to a pipe or a file every
// byte goes out as it is.
#pragma once

#include <cstdio>

#include "support/errors.h"

// The console a run writes to: standard output, owned by the driver. Its
// line rules hold on every output, a terminal, a pipe or a file: an error
// starts on a line of its own and the run's output ends with a line feed.
struct console_log {
    FILE* stream;
    bool terminal;
    bool at_line_start;  // nothing written yet, or a line feed last
};

console_log open_console_log(FILE* stream);

// A reader's or writer's view of the log, as its caller hands it down: its
// listing lines print only while `on`.
struct listing {
    console_log* log;
    bool on;
};

#if defined(__GNUC__)
#define TEMBRIX_PRINTF(format_index) __attribute__((format(printf, format_index, format_index + 1)))
#else
#define TEMBRIX_PRINTF(format_index)
#endif

// printf-style; at most 255 characters.
TEMBRIX_PRINTF(2) void log_message(console_log& log, const char* format, ...);

// The same, printed only while the listing is on.
TEMBRIX_PRINTF(2) void list_message(const listing& out, const char* format, ...);

// "Error: <text>\n" at the start of a line (a line feed first when the
// output stands inside one), with the name in the text's "%s"; an error
// whose text begins with a blank prints nothing. With `job_name` (one of
// several names of a run): "Error: <job_name>: <text>\n".
void log_error(console_log& log, const run_error& error, const char* job_name = nullptr);

// Writes text to a console stream, ungated, with the terminal rule above.
void write_console_text(console_log& log, const char* text);

// A line feed when the output stands inside a line: the run's output ends
// at a line's end.
void end_console_line(console_log& log);

// A wrong call's reason, on standard error: "tembrix: <text>\n" with the
// word in the text's "%s", whole, by the terminal rule above.
void tell_wrong_call(tembrix_error why, const char* word);

// Makes sure the console output got out: returns `status`, or 1 when
// standard output could not be written (then said on standard error).
int finish_run(int status);
