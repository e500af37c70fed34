// The XI sample headers and the delta-coded sample data.
#pragma once

#include <cstdint>
#include <cstdio>

#include "patch/patch_wave.h"

// Reads each wave's data back from the patch at its data_offset; stops the
// run when they end early or a read or write fails.
void write_xi_samples(FILE* input, FILE* output, const patch_contents& patch);
