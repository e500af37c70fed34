// The XI sample headers and the delta-coded sample data.
#pragma once

#include <cstdint>
#include <cstdio>

#include "formats/gus/patch_wave.h"
#include "support/errors.h"

// The default conversion's sample headers and data: reads each wave's data
// back from the patch at its data_offset; fails when they end early or a
// read or write fails.
run_error write_xi_samples(FILE* input, FILE* output, const patch_contents& patch);

// One 40-byte sample header with the given relative note and finetune
// bytes (low 8 bits written), for writers that tune the sample their own way.
void write_xi_sample_header(FILE* output, const patch_wave& wave, uint16_t master_volume,
                            uint32_t relative_note, uint32_t finetune);

// The fields of a sample header that say how it sounds.
struct xi_sample_sound {
    uint32_t volume;         // 0 to 64
    uint32_t panning;        // 0 to 255
    uint32_t relative_note;  // low 8 bits written
    uint32_t finetune;       // low 8 bits written
};

void write_xi_sample_header(FILE* output, const patch_wave& wave, const xi_sample_sound& sound);

// One wave's sample data, read back from the patch at its data_offset.
run_error write_xi_sample_data(FILE* input, FILE* output, const patch_wave& wave);

// The largest magnitude among the wave's values in 16-bit units (an 8-bit
// value counts 256 times), as timidity reads them: 0 to 32768. Reads the
// data without writing; fails as write_xi_sample_data does on short data.
run_error read_wave_peak(FILE* input, const patch_wave& wave, uint32_t* peak);

// The sample data with every value multiplied by target / peak (both in
// 16-bit units, peak the wave's), rounded to nearest and held within the
// value range of the wave's width; delta-coded as write_xi_sample_data
// writes them, and exactly its bytes where target is peak or peak is 0.
run_error write_scaled_xi_sample_data(FILE* input, FILE* output, const patch_wave& wave,
                                      uint32_t target, uint32_t peak);
