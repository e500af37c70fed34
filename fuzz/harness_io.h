// The harness's files, for its platform file (platform_in_memory.cpp):
// inputs come from memory and outputs go there, and ending the process
// returns to the harness.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

FILE* fuzz_open(const char* name, const char* mode);
void fuzz_close(FILE* stream);
// Marks the output written to `stream` as having taken its name.
void fuzz_mark_completed(FILE* stream);
[[noreturn]] void fuzz_end_process(int status);
// The names of the run's input files, in byte order.
std::vector<std::string> fuzz_file_names();
