// An XI instrument as the tool writes it, in its two containers:
//
// An .xi file                            An instrument of an XM module
//   offset  size  field                    offset  size  field
//        0    21  "Extended Instrument: "       0     4  header size (263)
//       21    22  instrument name, blank-       4    22  instrument name,
//                 padded, cut to 22                      blank-padded
//       43     1  0x1A                         26     1  type (0)
//       44    20  "FastTracker v2.00   "       27     2  sample count
//       64     2  version 0x0102               29     4  sample header size (40)
//       66   208  the block below              33   208  the block below
//      274    22  reserved, zero              241    22  reserved, zero
//      296     2  sample count                263        sample headers
//      298        sample headers
//
// The block, the same in both:
//   offset  size  field
//        0    96  key map: sample number for notes 0 to 95
//       96    48  volume envelope: 12 points of x, y (16-bit each)
//      144    48  panning envelope: 12 points of 0, 0
//      192     1  volume point count
//      193     1  panning point count (0)
//      194     1  volume sustain point
//      195     2  volume loop start, end (0, 0)
//      197     3  panning sustain, loop start, loop end (0, 0, 0)
//      200     1  volume envelope type: bit 0 on, bit 1 sustain
//      201     1  panning envelope type (0)
//      202     1  vibrato type (0: sine)
//      203     3  vibrato sweep, depth, rate
//      206     2  volume fadeout
//
// Behind the sample headers come the sample data (xi_samples.cpp).
#include "formats/xi/xi_instrument.h"

#include <cstring>

#include "support/stream.h"

namespace {

const uint32_t xm_instrument_header_size = 263;
const uint32_t reserved_bytes = 22;

void write_zeros(FILE* output, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i) {
        write_u8(output, 0);
    }
}

void write_xi_file_header(FILE* output, const char* instrument_name)
{
    std::fprintf(output, "Extended Instrument:");
    std::fprintf(output, " %-22.22s", instrument_name);
    write_u8(output, 26);
    std::fprintf(output, "FastTracker v2.00   ");
    write_u16(output, 258);
}

void write_xm_instrument_header(FILE* output, const char* instrument_name, uint32_t sample_count)
{
    write_u32(output, xm_instrument_header_size);
    const size_t length = std::strlen(instrument_name);
    for (size_t i = 0; i < 22; ++i) {
        write_u8(output, i < length ? static_cast<uint8_t>(instrument_name[i]) : ' ');
    }
    write_u8(output, 0);  // type
    write_u16(output, sample_count);
    write_u32(output, xi_sample_header_size);
}

void write_block(FILE* output, const xi_instrument_block& block)
{
    for (uint8_t sample : block.key_map) {
        write_u8(output, sample);
    }
    const xi_volume_envelope& envelope = block.envelope;
    for (uint32_t k = 0; k < xi_envelope_points; ++k) {
        write_u16(output, envelope.x[k]);
        write_u16(output, envelope.y[k]);
    }
    write_zeros(output, xi_envelope_points * 4);  // panning envelope
    write_u8(output, envelope.point_count);
    write_u8(output, 0);  // panning point count
    write_u8(output, envelope.sustain_point);
    write_u8(output, 0);  // volume loop start
    write_u8(output, 0);  // volume loop end
    write_u8(output, 0);  // panning sustain point
    write_u8(output, 0);  // panning loop start
    write_u8(output, 0);  // panning loop end
    write_u8(output, envelope.type);
    write_u8(output, 0);  // panning envelope type
    write_u8(output, 0);  // vibrato type: sine
    write_u8(output, block.vibrato.sweep);
    write_u8(output, block.vibrato.depth);
    write_u8(output, block.vibrato.rate);
    write_u16(output, envelope.fadeout);
}

}  // namespace

void write_xi_instrument_block(const instrument_destination& to, const xi_instrument_block& block)
{
    if (to.container == container_xm_module) {
        write_xm_instrument_header(to.stream, to.name, block.sample_count);
        write_block(to.stream, block);
        write_zeros(to.stream, reserved_bytes);
        return;
    }
    write_xi_file_header(to.stream, to.name);
    write_block(to.stream, block);
    write_zeros(to.stream, reserved_bytes);
    write_u16(to.stream, block.sample_count);
}
