// The patch-set conversion: every patch that ultrasnd.ini assigns in bank 0
// of its melodic and drum sections becomes "gmp_%02x.xi".
#pragma once

#include <cstdint>
#include <cstdio>

void convert_patch_set(FILE* ini);

// One entry of a patch set, from a patch the caller has opened (and closes
// afterwards): prints "\nConverting patch PATH", writes "gmp_%02x.xi" from
// number + 1 (number is final, a drum's already raised) with the given
// instrument name in its header, and converts the patch into it silently.
void convert_set_entry(FILE* input, const char* patch_path, int32_t number,
                       const char* instrument_name);
