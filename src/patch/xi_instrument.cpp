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
#include "patch/xi_instrument.h"

#include "support/stream.h"

const uint32_t note_frequency_table[96] = {
    16351,   17323,   18354,   19445,   20601,   21826,   23124,   24499,   25956,   27500,   29135,   30867,
    32703,   34647,   36708,   38890,   41203,   43653,   46249,   48999,   51913,   54999,   58270,   61735,
    65406,   69295,   73416,   77781,   82406,   87306,   92498,   97998,   103826,  109999,  116540,  123470,
    130812,  138591,  146832,  155563,  164813,  174614,  184997,  195997,  207652,  219999,  233081,  246941,
    261625,  277182,  293664,  311126,  329627,  349228,  369994,  391995,  415304,  440000,  466163,  493883,
    523251,  554365,  587329,  622254,  659255,  698456,  739989,  783991,  830609,  880000,  932328,  987767,
    1046503, 1108731, 1174660, 1244509, 1318511, 1396914, 1479979, 1567983, 1661220, 1760002, 1864657, 1975536,
    2093007, 2217464, 2349321, 2489019, 2637024, 2793830, 2959960, 3135968, 3322443, 3520006, 3729316, 3951073,
};

namespace {

const uint32_t key_map_notes = 96;
const uint32_t envelope_points = 12;
const uint32_t envelope_x_limit = 324;

void write_zeros(FILE* output, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i) {
        write_u8(output, 0);
    }
}

// Each note takes the wave at position p; p moves on by at most one
// position per note, once the wave's high frequency lies below the note.
void write_key_map(FILE* output, const patch_wave* wave_table, uint32_t wave_count,
                   const uint8_t* sort_order)
{
    uint32_t position = 0;
    for (uint32_t note = 0; note < key_map_notes; ++note) {
        if (wave_count > 0 && position + 1 < wave_count &&
            wave_table[sort_order[position]].high_frequency < note_frequency_table[note]) {
            ++position;
        }
        write_u8(output, position);
    }
}

struct envelope_point {
    uint16_t x;
    uint16_t y;
};

// Point k (1 to 6) from the GUS rate/offset pair k - 1. A rate byte holds a
// 6-bit increment (0 taken as 1) and a 2-bit range; each range step is 8
// times slower. The time to travel from the level reached so far to the
// offset adds up into x, in 1/64 units, capped at 324; y is the offset / 4.
// Speed, time and time sum are stored in single precision: those roundings
// decide the truncation of x where a product lies near a whole number.
void compute_volume_envelope(const patch_wave& wave, envelope_point* points)
{
    static const double range_divisor[4] = {1.0, 8.0, 64.0, 512.0};
    float time_sum = 0.0f;
    float level = 0.0f;
    points[0].x = 0;
    points[0].y = 0;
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
        points[k].x = static_cast<uint16_t>(x);
        points[k].y = static_cast<uint16_t>(static_cast<uint32_t>(level / 4.0f));
    }
    for (uint32_t k = 7; k < envelope_points; ++k) {
        points[k] = points[6];
    }
    for (uint32_t k = 1; k < envelope_points; ++k) {
        if (points[k].x == 0) {
            points[k].x = 1;
        }
    }
}

void write_volume_envelope(FILE* output, const patch_wave& first_wave)
{
    envelope_point points[envelope_points];
    compute_volume_envelope(first_wave, points);
    for (const envelope_point& point : points) {
        write_u16(output, point.x);
        write_u16(output, point.y);
    }
}

uint32_t volume_envelope_type(const patch_wave& first_wave)
{
    uint32_t type = 0;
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

void write_xi_instrument(FILE* output, const patch_contents& patch)
{
    const patch_wave* wave_table = patch.waves;
    const uint32_t wave_count = patch.wave_count;
    const uint8_t* sort_order = patch.sort_order;
    // A layer without waves gets the block of a wave whose bytes are all 0.
    static const patch_wave silent_wave = {};
    const patch_wave& first_wave = wave_count > 0 ? wave_table[sort_order[0]] : silent_wave;

    write_key_map(output, wave_table, wave_count, sort_order);
    write_volume_envelope(output, first_wave);
    write_zeros(output, envelope_points * 4);  // panning envelope
    write_u8(output, 4);                       // volume point count
    write_u8(output, 0);                       // panning point count
    write_u8(output, 2);                       // volume sustain point
    write_u8(output, 0);                       // volume loop start
    write_u8(output, 0);                       // volume loop end
    write_u8(output, 0);                       // panning sustain point
    write_u8(output, 0);                       // panning loop start
    write_u8(output, 0);                       // panning loop end
    write_u8(output, volume_envelope_type(first_wave));
    write_u8(output, 0);  // panning envelope type
    write_u8(output, 0);  // vibrato type
    write_u8(output, first_wave.vibrato_sweep);
    write_u8(output, first_wave.vibrato_depth);
    write_u8(output, first_wave.vibrato_rate);
    write_u16(output, 128);  // volume fadeout
    write_zeros(output, 22);
    write_u16(output, wave_count);
}
