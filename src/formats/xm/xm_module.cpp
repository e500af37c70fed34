// The XM module as the tool writes it, all integers little-endian:
//
// Header, 336 bytes
//   offset  size  field
//        0    17  "Extended Module: "
//       17    20  module name, blank-padded (as FT2 pads it)
//       37     1  0x1A
//       38    20  tracker name, "FastTracker v2.00   "
//       58     2  version 0x0104
//       60     4  header size from here: 276
//       64     2  song length: orders
//       66     2  restart position (0)
//       68     2  channels
//       70     2  patterns
//       72     2  instruments
//       74     2  flags: bit 0 linear frequencies (1)
//       76     2  default speed, ticks a row
//       78     2  default BPM
//       80   256  order table: patterns 0, 1, 2 ... then 0
//
// Each pattern
//        0     4  pattern header size (9)
//        4     1  packing type (0)
//        5     2  rows
//        7     2  packed data size
//        9        packed data: for each cell a byte 0x80 + which fields
//                 follow (1 note, 2 instrument, 4 volume, 8 effect,
//                 16 parameter), then those fields
//
// Then the instruments (xi_instrument.cpp, xi_samples.cpp).
#include "formats/xm/xm_module.h"

#include <cstring>

#include "support/stream.h"

namespace {

const uint32_t header_size = 276;
const uint32_t pattern_header_size = 9;
const uint32_t linear_frequencies = 1;

void write_padded(FILE* output, const char* text, size_t width, uint8_t pad)
{
    const size_t length = std::strlen(text);
    for (size_t i = 0; i < width; ++i) {
        write_u8(output, i < length ? static_cast<uint8_t>(text[i]) : pad);
    }
}

// The packed bytes of one cell.
void pack_cell(const xm_cell& cell, std::vector<uint8_t>& out)
{
    uint8_t present = 0x80;
    present |= cell.note != 0 ? 0x01 : 0;
    present |= cell.instrument != 0 ? 0x02 : 0;
    present |= cell.volume != 0 ? 0x04 : 0;
    present |= cell.effect != 0 ? 0x08 : 0;
    present |= cell.parameter != 0 ? 0x10 : 0;
    out.push_back(present);
    if (cell.note != 0) out.push_back(cell.note);
    if (cell.instrument != 0) out.push_back(cell.instrument);
    if (cell.volume != 0) out.push_back(cell.volume);
    if (cell.effect != 0) out.push_back(cell.effect);
    if (cell.parameter != 0) out.push_back(cell.parameter);
}

}  // namespace

void write_xm_header(FILE* output, const xm_module_header& header)
{
    write_padded(output, "Extended Module: ", 17, ' ');
    write_padded(output, header.name, 20, ' ');
    write_u8(output, 0x1A);
    write_padded(output, "FastTracker v2.00   ", 20, ' ');
    write_u16(output, 0x0104);
    write_u32(output, header_size);
    write_u16(output, header.order_count);
    write_u16(output, 0);  // restart position
    write_u16(output, header.channel_count);
    write_u16(output, header.order_count);
    write_u16(output, header.instrument_count);
    write_u16(output, linear_frequencies);
    write_u16(output, header.speed);
    write_u16(output, header.bpm);
    for (uint32_t order = 0; order < xm_max_patterns; ++order) {
        write_u8(output, order < header.order_count ? order : 0);
    }
}

void write_xm_pattern(FILE* output, const xm_pattern& pattern, uint32_t channel_count)
{
    std::vector<uint8_t> packed;
    packed.reserve(pattern.cells.size() * 2);
    for (uint32_t i = 0; i < pattern.rows * channel_count; ++i) {
        pack_cell(pattern.cells[i], packed);
    }
    write_u32(output, pattern_header_size);
    write_u8(output, 0);
    write_u16(output, pattern.rows);
    write_u16(output, static_cast<uint32_t>(packed.size()));
    for (uint8_t byte : packed) {
        write_u8(output, byte);
    }
}
