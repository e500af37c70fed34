// XI sample headers and the delta-coded sample data, the same in an .xi
// file and in an XM module. The data are read from an input stream (the
// patch) as they are stored there, one value at a time, and written at once:
// no wave is held in memory.
#pragma once

#include <cstdint>
#include <cstdio>

#include "support/errors.h"

struct xi_sample_header {
    uint32_t length;         // bytes
    uint32_t loop_start;     // bytes
    uint32_t loop_length;    // bytes
    uint32_t volume;         // 0 to 64
    uint32_t finetune;       // low 8 bits written: signed, 1/128 semitone
    uint32_t type;           // bits 0-1 loop (0 none, 1 forward, 2 ping-pong), bit 4 16-bit
    uint32_t panning;        // 0 to 255
    uint32_t relative_note;  // low 8 bits written: signed, semitones
    const char* name;        // its first 22 characters, blank-padded
};

// Loop types of the type byte, and its 16-bit bit.
const uint32_t xi_loop_none = 0x00;
const uint32_t xi_loop_forward = 0x01;
const uint32_t xi_loop_ping_pong = 0x02;
const uint32_t xi_sample_16bit = 0x10;

void write_xi_sample_header(FILE* output, const xi_sample_header& header);

// Sample data as the input holds them: from `offset`, `length` bytes
// (even for 16-bit values, little-endian), signed or unsigned.
//
// Reversed, the data are the `stored_length` bytes from `offset` (N whole
// values) turned back to front as timidity turns a wave in place (its
// reverse_data swaps value i with value N - i for i below N / 2, N being
// the value behind the end): first 0, then the values N - 1 down to 1;
// of an odd N the two middle values keep their order. Of these N values
// the first `length` bytes are written (length at most stored_length).
// Read a block at a time from the end toward the start, in constant memory.
struct xi_sample_source {
    uint64_t offset;
    uint32_t length;
    bool sixteen_bit;
    bool is_unsigned;
    bool reversed;
    uint32_t stored_length;  // reversed: the bytes the data are turned over
};

// The data delta-coded: each value written as its difference to the value
// before it (0 before the first), unsigned values centred on 0 first. Fails
// when the data end early ("Wrong patch"), a read fails or a write fails.
run_error write_xi_sample_data(FILE* input, FILE* output, const xi_sample_source& source);

// The largest magnitude among the values written (in the order of a
// reversed source too) in 16-bit units (an 8-bit value counts 256 times),
// 0 to 32768. Reads the data without writing; fails as
// write_xi_sample_data does on short data.
run_error read_sample_peak(FILE* input, const xi_sample_source& source, uint32_t* peak);

// The data with every value multiplied by target / peak (both in 16-bit
// units, peak the data's own), rounded to nearest and held within the value
// range of the width; delta-coded as write_xi_sample_data writes them, and
// exactly its bytes where target is peak or peak is 0.
run_error write_scaled_xi_sample_data(FILE* input, FILE* output, const xi_sample_source& source,
                                      uint32_t target, uint32_t peak);
