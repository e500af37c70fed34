// An XM module (FastTracker 2 "Extended Module"): its header and its
// patterns. Its instruments follow the last pattern, each written as an XI
// instrument into the module's stream (write_xi_instrument_block with
// container_xm_module, then its sample headers and data).
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

// What FastTracker 2 holds at most.
const uint32_t xm_max_channels = 32;
const uint32_t xm_max_patterns = 256;
const uint32_t xm_max_instruments = 128;
const uint32_t xm_max_rows = 256;

// The note column: 1 is C-0, 49 is C-4 (middle C), 96 is B-7; 97 is the
// key-off; 0 is no note.
const uint8_t xm_no_note = 0;
const uint8_t xm_key_off = 97;
// The volume column: 0x10 to 0x50 set the volume 0 to 64.
const uint8_t xm_set_volume = 0x10;

// One cell of a pattern; 0 in a field is nothing there.
struct xm_cell {
    uint8_t note;
    uint8_t instrument;  // 1 to 128
    uint8_t volume;      // the volume column
    uint8_t effect;      // 0x00 to 0x23 (0 with a parameter of 0: none)
    uint8_t parameter;
};

// One pattern: rows of channel_count cells each, row by row.
struct xm_pattern {
    uint32_t rows;  // 1 to 256
    std::vector<xm_cell> cells;
};

struct xm_module_header {
    char name[21];          // the song's name, at most 20 characters
    uint32_t channel_count;  // 2 to 32, even
    uint32_t order_count;    // one order a pattern, in order
    uint32_t instrument_count;
    uint32_t speed;          // ticks a row
    uint32_t bpm;
};

// The module header and its order table (patterns 0, 1, 2 ... in turn),
// with linear frequencies.
void write_xm_header(FILE* output, const xm_module_header& header);

// One pattern, packed: each cell as its present fields behind a byte that
// says which are there.
void write_xm_pattern(FILE* output, const xm_pattern& pattern, uint32_t channel_count);
