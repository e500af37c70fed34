// XM modules for playing converted instruments in real XM engines: a
// minimal one around one XI instrument, and whole songs of several
// channels, patterns and instruments with every cell by name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fixtures.h"

const uint8_t xm_key_off = 97;

// One row of the module's single channel: an XM note (1 = C-0 to 96 = B-7,
// 97 = key off, 0 = nothing) played with instrument 1.
struct xm_row {
    uint8_t note = 0;
};

// The XI instrument as instrument 1 and one pattern of the given rows
// (at most 256), at speed `speed` and `bpm`, with linear frequencies.
bytes wrap_xi_in_xm(const bytes& xi, const std::vector<xm_row>& rows, uint16_t speed = 6,
                    uint16_t bpm = 125);

// ---------------------------------------------------------------- songs

// One cell of a pattern: note (0 nothing, 1 = C-0 to 96 = B-7, 97 key
// off), instrument (0 none, else 1-based), volume column byte, effect and
// its parameter (0x0F is Fxx, 0x0E the Exy effects, 0x0B Bxx, 0x0D Dxx).
struct xm_cell {
    uint8_t note = 0;
    uint8_t instrument = 0;
    uint8_t volume = 0;
    uint8_t effect = 0;
    uint8_t parameter = 0;
};

struct xm_pattern {
    uint16_t rows = 64;
    uint16_t channels = 1;
    std::vector<xm_cell> cells;  // row by row, `channels` cells a row

    xm_pattern(uint16_t rows_, uint16_t channels_)
        : rows(rows_), channels(channels_), cells(size_t(rows_) * channels_)
    {
    }
    xm_cell& at(size_t row, size_t channel) { return cells.at(row * channels + channel); }
};

struct xm_song {
    std::string name = "tembrix test";
    std::string tracker = "tembrix tests";
    uint16_t channels = 1;
    uint16_t restart = 0;
    uint16_t speed = 6;
    uint16_t bpm = 125;
    bool linear_frequencies = true;
    // The cells written as FT2 packs them (a flag byte before the fields
    // that are not zero); else 5 bytes each.
    bool packed = true;
    std::vector<uint8_t> orders = {0};
    std::vector<xm_pattern> patterns;
    // Each an XI file whose instrument becomes the next XM instrument;
    // empty bytes make an instrument without samples.
    std::vector<bytes> instruments;
};

// The module's bytes. Throws std::invalid_argument on an XI file too short
// for its header or a pattern whose channel count is not the song's.
bytes build_xm(const xm_song& song);
