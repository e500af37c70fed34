// A minimal XM module around one XI instrument, for playing converted
// instruments in real XM engines.
#pragma once

#include <cstdint>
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
