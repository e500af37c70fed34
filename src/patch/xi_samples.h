// The XI sample headers and the delta-coded sample data.
#pragma once

#include <cstdint>
#include <cstdio>

#include "patch/patch_wave.h"
#include "support/errors.h"

// The default conversion's sample headers and data: reads each wave's data
// back from the patch at its data_offset; fails when they end early or a
// read or write fails.
run_error write_xi_samples(FILE* input, FILE* output, const patch_contents& patch);

// One 40-byte sample header with the given relative note and finetune
// bytes (low 8 bits written), for writers that tune the sample their own way.
void write_xi_sample_header(FILE* output, const patch_wave& wave, uint16_t master_volume,
                            uint32_t relative_note, uint32_t finetune);

// One wave's sample data, read back from the patch at its data_offset.
run_error write_xi_sample_data(FILE* input, FILE* output, const patch_wave& wave);
