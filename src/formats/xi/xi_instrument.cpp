// The XI file as the tool writes it:
//
//   offset  size  field
//        0    21  "Extended Instrument: "
//       21    22  instrument name, blank-padded, cut to 22
//       43     1  0x1A
//       44    20  "FastTracker v2.00   "
//       64     2  version 0x0102
//       66    96  key map: sample number for notes 0 to 95
//      162    48  volume envelope: 12 points of x, y (16-bit each)
//      210    48  panning envelope: 12 points of 0, 0
//      258     1  volume point count (4)
//      259     1  panning point count (0)
//      260     1  volume sustain point (2)
//      261     2  volume loop start, end (0, 0)
//      263     3  panning sustain, loop start, loop end (0, 0, 0)
//      266     1  volume envelope type: bit 0 on, bit 1 sustain
//      267     1  panning envelope type (0)
//      268     1  vibrato type (0)
//      269     3  vibrato sweep, depth, rate
//      272     2  volume fadeout (128)
//      274    22  reserved, zero
//      296     2  sample count
//      298        sample headers, then sample data (xi_samples.cpp)
#include "formats/xi/xi_instrument.h"

#include "formats/xi/xm_tuning.h"
#include "support/stream.h"

namespace {

const uint32_t envelope_x_limit = 324;

void write_zeros(FILE* output, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i) {
        write_u8(output, 0);
    }
}

// Each note takes the wave at position p; p moves on by at most one
// position per note, once the wave's high frequency lies below the note.
void fill_key_map(xi_instrument_block& block, const patch_contents& patch)
{
    uint32_t position = 0;
    for (uint32_t note = 0; note < xi_key_map_notes; ++note) {
        if (patch.wave_count > 0 && position + 1 < patch.wave_count &&
            patch.waves[patch.sort_order[position]].high_frequency < note_frequency_table[note]) {
            ++position;
        }
        block.key_map[note] = static_cast<uint8_t>(position);
    }
}

// Point k (1 to 6) from the GUS rate/offset pair k - 1. A rate byte holds a
// 6-bit increment (0 taken as 1) and a 2-bit range; each range step is 8
// times slower. The time to travel from the level reached so far to the
// offset adds up into x, in 1/64 units, capped at 324; y is the offset / 4.
// Speed, time and time sum are stored in single precision: those roundings
// decide the truncation of x where a product lies near a whole number.
void fill_volume_envelope(xi_instrument_block& block, const patch_wave& wave)
{
    static const double range_divisor[4] = {1.0, 8.0, 64.0, 512.0};
    float time_sum = 0.0f;
    float level = 0.0f;
    block.envelope_x[0] = 0;
    block.envelope_y[0] = 0;
    for (uint32_t k = 1; k <= 6; ++k) {
        uint32_t rate = wave.envelope_rates[k - 1];
        uint32_t offset = wave.envelope_offsets[k - 1];
        uint32_t range = rate >> 6;
        uint32_t increment = rate & 0x3Fu;
        if (increment == 0) {
            increment = 1;
        }
        float speed = static_cast<float>(static_cast<double>(increment) / range_divisor[range] /
                                         0.0014 / 63.0);
        float delta = static_cast<float>(offset) - level;
        float time = static_cast<float>(static_cast<double>(delta) / 256.0 /
                                        static_cast<double>(speed));
        if (time < 0.0f) {
            time = -time;
        }
        time_sum = time_sum + time;
        level = level + delta;
        uint32_t x = static_cast<uint32_t>(time_sum * 64.0f);
        if (x > envelope_x_limit) {
            x = envelope_x_limit;
        }
        block.envelope_x[k] = static_cast<uint16_t>(x);
        block.envelope_y[k] = static_cast<uint16_t>(static_cast<uint32_t>(level / 4.0f));
    }
    for (uint32_t k = 7; k < xi_envelope_points; ++k) {
        block.envelope_x[k] = block.envelope_x[6];
        block.envelope_y[k] = block.envelope_y[6];
    }
    for (uint32_t k = 1; k < xi_envelope_points; ++k) {
        if (block.envelope_x[k] == 0) {
            block.envelope_x[k] = 1;
        }
    }
}

uint8_t volume_envelope_type(const patch_wave& first_wave)
{
    uint8_t type = 0;
    if ((first_wave.modes & wave_mode_envelope) != 0) {
        type |= 0x01;
    }
    if ((first_wave.modes & wave_mode_sustain) != 0) {
        type |= 0x02;
    }
    return type;
}

}  // namespace

void write_xi_file_header(FILE* output, const char* instrument_name)
{
    std::fprintf(output, "Extended Instrument:");
    std::fprintf(output, " %-22.22s", instrument_name);
    write_u8(output, 26);
    std::fprintf(output, "FastTracker v2.00   ");
    write_u16(output, 258);
}

void write_xi_instrument_block(FILE* output, const xi_instrument_block& block)
{
    for (uint8_t sample : block.key_map) {
        write_u8(output, sample);
    }
    for (uint32_t k = 0; k < xi_envelope_points; ++k) {
        write_u16(output, block.envelope_x[k]);
        write_u16(output, block.envelope_y[k]);
    }
    write_zeros(output, xi_envelope_points * 4);  // panning envelope
    write_u8(output, block.point_count);
    write_u8(output, 0);  // panning point count
    write_u8(output, block.sustain_point);
    write_u8(output, 0);  // volume loop start
    write_u8(output, 0);  // volume loop end
    write_u8(output, 0);  // panning sustain point
    write_u8(output, 0);  // panning loop start
    write_u8(output, 0);  // panning loop end
    write_u8(output, block.envelope_type);
    write_u8(output, 0);  // panning envelope type
    write_u8(output, 0);  // vibrato type: sine
    write_u8(output, block.vibrato_sweep);
    write_u8(output, block.vibrato_depth);
    write_u8(output, block.vibrato_rate);
    write_u16(output, block.fadeout);
    write_zeros(output, 22);
    write_u16(output, block.sample_count);
}

xi_instrument_block default_instrument_block(const patch_contents& patch)
{
    // A layer without waves gets the block of a wave whose bytes are all 0.
    static const patch_wave silent_wave = {};
    const patch_wave& first_wave =
        patch.wave_count > 0 ? patch.waves[patch.sort_order[0]] : silent_wave;

    xi_instrument_block block = {};
    fill_key_map(block, patch);
    fill_volume_envelope(block, first_wave);
    block.point_count = 4;
    block.sustain_point = 2;
    block.envelope_type = volume_envelope_type(first_wave);
    block.vibrato_sweep = first_wave.vibrato_sweep;
    block.vibrato_depth = first_wave.vibrato_depth;
    block.vibrato_rate = first_wave.vibrato_rate;
    block.fadeout = 128;
    block.sample_count = static_cast<uint16_t>(patch.wave_count);
    return block;
}
