// The command-line driver: reads the command line into the run's options
// and names, chooses each name's job by the file's own name, runs the jobs
// and ends the run.
#pragma once

#include "support/log.h"

// Runs the tool on argv as main() receives it; returns the exit status.
int tembrix_main(int argc, char** argv);

// Prints the usage text to the console; returns `status` (1 for a command
// line that is not understood, 0 when asked for it), or 1 when standard
// output cannot be written.
int print_usage(console_log& log, const char* invocation_name, int status);
