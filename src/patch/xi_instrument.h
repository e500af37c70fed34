// The XI file header and the XI instrument block.
#pragma once

#include <cstdint>
#include <cstdio>

#include "patch/patch_wave.h"

// 96 note frequencies from C0, in milli-Hertz.
extern const uint32_t note_frequency_table[96];

// The 66-byte XI file header with the given instrument name.
void write_xi_file_header(FILE* output, const char* instrument_name);

// The 232-byte instrument block, from the key map to the sample count; the
// output stands directly behind the file header.
void write_xi_instrument(FILE* output, const patch_contents& patch);
