// XI sample header, 40 bytes, one per sample:
//
//   offset  size  field
//        0     4  sample length, bytes
//        4     4  loop start, bytes
//        8     4  loop length, bytes
//       12     1  volume, 0 to 64
//       13     1  finetune, 1/128 semitone (signed)
//       14     1  type: bits 0-1 loop (0 none, 1 forward, 2 ping-pong),
//                 bit 4 16-bit data
//       15     1  panning
//       16     1  relative note, semitones (signed)
//       17     1  reserved, 0
//       18    22  sample name, blank-padded
//
// Behind the last header come the sample data of every sample in the same
// order: signed values, each written as the difference to the value before
// it (0 before the first), 8 or 16 bits wide, 16-bit ones little-endian.
#include "formats/xi/xi_samples.h"

#include <vector>

#include "support/platform.h"
#include "support/stream.h"

void write_xi_sample_header(FILE* output, const xi_sample_header& header)
{
    write_u32(output, header.length);
    write_u32(output, header.loop_start);
    write_u32(output, header.loop_length);
    write_u8(output, header.volume);
    write_u8(output, header.finetune);
    write_u8(output, header.type);
    write_u8(output, header.panning);
    write_u8(output, header.relative_note);
    write_u8(output, 0);
    std::fprintf(output, "%-22.22s", header.name);
}

namespace {

// ------------------------------------------------------------ the copy

// The two widths of a value: how it is read and written, and its bytes.
struct eight_bit_values {
    static const uint32_t bytes = 1;
    static const uint32_t mask = 0xFF;
    static const uint32_t bias = 0x80;  // of unsigned data
    static uint32_t read(FILE* input) { return read_u8(input); }
    static void write(FILE* output, uint32_t value) { write_u8(output, value); }
};

struct sixteen_bit_values {
    static const uint32_t bytes = 2;
    static const uint32_t mask = 0xFFFF;
    static const uint32_t bias = 0x8000;
    static uint32_t read(FILE* input) { return read_u16(input); }
    static void write(FILE* output, uint32_t value) { write_u16(output, value); }
};

// The value written for a value read (centred on 0): as it is, or scaled
// by a table of every bit pattern's scaled value. The table pointer is the
// map's own, so it stays in a register while the bytes are stored.
struct values_as_read {
    uint32_t operator()(uint32_t value) const { return value; }
};

template <typename width>
struct values_scaled {
    const uint16_t* table;
    uint32_t operator()(uint32_t value) const { return table[value & width::mask]; }
};

// The streams are asked for their state once per block of values: a read
// past the end of the input (its data are shorter than it says; a wave can
// state 4 GiB), a failed read and a failed write each stop the writing
// there.
const uint32_t values_per_check = 1u << 16;

run_error check_sample_streams(FILE* input, FILE* output)
{
    if (stream_failed(input)) {
        return error_of(error_read_patch);
    }
    if (stream_at_end(input)) {
        return error_of(error_wrong_patch);
    }
    if (stream_failed(output)) {
        return error_of(error_write_file, output_name(output));
    }
    return no_error();
}

// The one loop over the data: each value read, centred, mapped, and
// written as its difference to the one before. It is a function of its own
// for each width and map, with the byte calls and the map inlined into it
// and its few values (the map's table among them) held in registers.
#if defined(__GNUC__)
#define TEMBRIX_NOINLINE __attribute__((noinline))
#else
#define TEMBRIX_NOINLINE
#endif

template <typename width, typename value_map>
TEMBRIX_NOINLINE run_error write_delta_values(FILE* input, FILE* output, uint32_t length, uint32_t bias,
                             value_map map)
{
    const uint32_t block_bytes = width::bytes * values_per_check;
    uint32_t previous = 0;
    uint32_t count = 0;
    while (count < length) {
        uint32_t block_end = length - count > block_bytes ? count + block_bytes : length;
        for (; count < block_end; count += width::bytes) {
            uint32_t value = map(width::read(input) - bias);
            width::write(output, value - previous);
            previous = value;
        }
        run_error error = check_sample_streams(input, output);
        if (failed(error)) {
            return error;
        }
    }
    return no_error();
}

template <typename width, typename value_map>
run_error write_source(FILE* input, FILE* output, const xi_sample_source& source, value_map map)
{
    if (!seek_to(input, source.offset)) {
        return error_of(error_read_patch);
    }
    return write_delta_values<width>(input, output, source.length,
                                     source.is_unsigned ? width::bias : 0, map);
}

// Every stored value's scaled one, by its bit pattern: value * target /
// peak rounded to nearest (halves away from 0), held within the width's
// range. The magnitudes m = 0, 1, 2 ... take (2 m target + peak) / (2 peak)
// step by step, quotient and remainder carried, without a division each.
std::vector<uint16_t> scaled_values(uint32_t bits, uint32_t target, uint32_t peak)
{
    const uint32_t count = 1u << bits;
    const uint32_t half = count / 2;
    const uint64_t divisor = 2 * static_cast<uint64_t>(peak);
    const uint64_t step = 2 * static_cast<uint64_t>(target);
    const uint64_t step_quotient = step / divisor;
    const uint64_t step_remainder = step % divisor;
    std::vector<uint16_t> table(count);
    uint64_t quotient = peak / divisor;  // m = 0: peak / (2 peak)
    uint64_t remainder = peak % divisor;
    for (uint32_t m = 0; m <= half; ++m) {
        // +m within half - 1, -m within -half.
        uint64_t up = quotient < half - 1 ? quotient : half - 1;
        uint64_t down = quotient < half ? quotient : half;
        if (m < half) {
            table[m] = static_cast<uint16_t>(up);
        }
        if (m > 0) {
            table[count - m] = static_cast<uint16_t>((count - down) & (count - 1));
        }
        quotient += step_quotient;
        remainder += step_remainder;
        if (remainder >= divisor) {
            remainder -= divisor;
            ++quotient;
        }
    }
    return table;
}

// ------------------------------------------------------------ the peak

// The peak pass only reads, so it takes the data a block at a time into
// one fixed buffer (stdio's fread) instead of a byte at a time: it then
// costs little beside the byte-by-byte copy that follows it. Values are
// held in offset binary (the lowest value is 0), where signed and unsigned
// data are alike after their top bit is flipped, and the extremes are
// found by a loop without branches over a block of constant length, which
// compilers turn into vector min and max.
const uint32_t peak_block_bytes = 1u << 15;

struct offset_range {
    uint32_t lowest;
    uint32_t highest;
};

inline void widen_8bit_range(const uint8_t* bytes, uint32_t count, uint32_t flip,
                             offset_range* range)
{
    uint8_t lowest = static_cast<uint8_t>(range->lowest);
    uint8_t highest = static_cast<uint8_t>(range->highest);
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t value = static_cast<uint8_t>(bytes[i] ^ flip);
        lowest = value < lowest ? value : lowest;
        highest = value > highest ? value : highest;
    }
    range->lowest = lowest;
    range->highest = highest;
}

// count: a number of values, two little-endian bytes each.
inline void widen_16bit_range(const uint8_t* bytes, uint32_t count, uint32_t flip,
                              offset_range* range)
{
    uint16_t lowest = static_cast<uint16_t>(range->lowest);
    uint16_t highest = static_cast<uint16_t>(range->highest);
    for (uint32_t i = 0; i < count; ++i) {
        uint16_t value = static_cast<uint16_t>(
            (static_cast<uint32_t>(bytes[2 * i]) | (static_cast<uint32_t>(bytes[2 * i + 1]) << 8)) ^
            flip);
        lowest = value < lowest ? value : lowest;
        highest = value > highest ? value : highest;
    }
    range->lowest = lowest;
    range->highest = highest;
}

// The range of `length` bytes of values from the stream, `width` 1 or 2
// bytes each; `flip` turns a stored value into offset binary. A read past
// the end or a failed read stops it with the error the copy would give.
run_error read_offset_range(FILE* input, uint32_t length, uint32_t width, uint32_t flip,
                            offset_range* range)
{
    uint8_t block[peak_block_bytes];
    uint32_t done = 0;
    while (done < length) {
        uint32_t wanted = length - done < peak_block_bytes ? length - done : peak_block_bytes;
        uint32_t got = read_block(input, block, wanted);
        if (got == peak_block_bytes && width == 1) {
            widen_8bit_range(block, peak_block_bytes, flip, range);
        } else if (got == peak_block_bytes) {
            widen_16bit_range(block, peak_block_bytes / 2, flip, range);
        } else if (width == 1) {
            widen_8bit_range(block, got, flip, range);
        } else {
            widen_16bit_range(block, got / 2, flip, range);
        }
        if (got < wanted) {
            return stream_failed(input) ? error_of(error_read_patch) : error_of(error_wrong_patch);
        }
        done += got;
    }
    return no_error();
}

// The larger of the highest value and the lowest one's magnitude, in
// offset binary around `zero`.
uint32_t peak_of(const offset_range& range, uint32_t zero)
{
    uint32_t up = range.highest > zero ? range.highest - zero : 0;
    uint32_t down = range.lowest < zero ? zero - range.lowest : 0;
    return up > down ? up : down;
}

}  // namespace

run_error write_xi_sample_data(FILE* input, FILE* output, const xi_sample_source& source)
{
    if (source.sixteen_bit) {
        return write_source<sixteen_bit_values>(input, output, source, values_as_read());
    }
    return write_source<eight_bit_values>(input, output, source, values_as_read());
}

run_error read_sample_peak(FILE* input, const xi_sample_source& source, uint32_t* peak)
{
    *peak = 0;
    if (!seek_to(input, source.offset)) {
        return error_of(error_read_patch);
    }
    // Largest magnitude of the values, 8-bit ones counted as 256 times theirs.
    const uint32_t zero = source.sixteen_bit ? 0x8000 : 0x80;
    offset_range range = {zero, zero};
    run_error error = read_offset_range(input, source.length, source.sixteen_bit ? 2 : 1,
                                        source.is_unsigned ? 0 : zero, &range);
    if (!failed(error)) {
        *peak = peak_of(range, zero) << (source.sixteen_bit ? 0 : 8);
    }
    return error;
}

run_error write_scaled_xi_sample_data(FILE* input, FILE* output, const xi_sample_source& source,
                                      uint32_t target, uint32_t peak)
{
    if (target == peak || peak == 0) {
        return write_xi_sample_data(input, output, source);
    }
    // The ratio is the same in the data's own units: an 8-bit peak is 256
    // times its values.
    if (source.sixteen_bit) {
        std::vector<uint16_t> table = scaled_values(16, target, peak);
        return write_source<sixteen_bit_values>(input, output, source,
                                                values_scaled<sixteen_bit_values>{table.data()});
    }
    std::vector<uint16_t> table = scaled_values(8, target, peak);
    return write_source<eight_bit_values>(input, output, source,
                                          values_scaled<eight_bit_values>{table.data()});
}
