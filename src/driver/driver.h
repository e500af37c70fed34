// The command-line driver: one argument, one job chosen by its name.
#pragma once

// Runs the tool on argv as main() receives it; returns the exit status of a
// completed job (0). The usage text and fatal errors end the process.
int tembrix_main(int argc, char** argv);

// Prints the usage text to standard output and ends with exit status 1.
[[noreturn]] void print_usage(const char* invocation_name);
