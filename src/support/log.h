// The console log: every listing line and every error goes through
// log_message, gated by listing_on and force_messages.
#pragma once

#include <cstdio>

extern FILE* log_stream;    // none until the driver points it at stdout
extern int listing_on;      // 1 at start; the jobs switch it
extern int force_messages;  // countdown: while not 0, messages always show

// printf-style; at most 255 characters, written as plain text and flushed.
#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
void log_message(const char* format, ...);

// Prints "Error: <text>\n" (nothing when the text begins with a blank) even
// with the listing off, and ends the process with exit status 1.
[[noreturn]] void fatal_error(const char* text);
