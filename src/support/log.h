// The console log: every listing line and every error goes through
// log_message, gated by listing_on and force_messages. On a terminal every
// control byte but the line feed shows as '?', so a name from a file cannot
// retitle or clear the user's terminal; to a pipe or a file every byte goes
// out as it is.
#pragma once

#include <cstdio>

#include "support/errors.h"

extern FILE* log_stream;    // none until the driver points it at stdout
extern int listing_on;      // 1 at start; the jobs switch it
extern int force_messages;  // countdown: while not 0, messages always show

// printf-style; at most 255 characters, written as plain text and flushed.
#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
void log_message(const char* format, ...);

// Writes text to a console stream, ungated, with the terminal rule above.
void write_console_text(FILE* stream, const char* text);

// Prints "Error: <text>\n" (nothing when the text begins with a blank) even
// with the listing off, and ends the run with exit status 1.
[[noreturn]] void fatal_error(const char* text);

// The same for an error of the table; `name` fills its "%s".
[[noreturn]] void fatal_error(tembrix_error code, const char* name = nullptr);

// A step that every end of a run takes, a failed run included: the side
// file "env" is written this way. Steps run in the order registered, once.
void at_run_end(void (*step)());

// Takes the run-end steps and makes sure the console output got out; returns
// `status`, or 1 when standard output could not be written (then said on
// standard error).
int finish_run(int status);

// finish_run, then the process ends with its status.
[[noreturn]] void end_run(int status);
