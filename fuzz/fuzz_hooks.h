// What the fuzzing build of the platform layer calls instead of the host:
// files come from and go to the harness, and ending the process returns to
// the harness. Only the fuzz targets define these.
#pragma once

#include <cstdio>

FILE* fuzz_open(const char* name, const char* mode);
void fuzz_close(FILE* stream);
[[noreturn]] void fuzz_end_process(int status);
