// The command-line driver: reads the command line into the run's options,
// chooses the job by the name it is given, runs it and ends the run.
#pragma once

#include "support/log.h"

// Runs the tool on argv as main() receives it; returns the exit status.
int tembrix_main(int argc, char** argv);

// Prints the usage text to the console; returns exit status 1.
int print_usage(console_log& log, const char* invocation_name);
