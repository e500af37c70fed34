// The XI sample headers and the delta-coded sample data.
#pragma once

#include <cstdint>
#include <cstdio>

#include "patch/patch_wave.h"

void write_xi_samples(FILE* input, FILE* output, const patch_wave* wave_table,
                      uint32_t wave_count, const uint8_t* sort_order,
                      uint16_t master_volume);
