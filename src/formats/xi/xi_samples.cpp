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

#if defined(__GNUC__)
#define TEMBRIX_NOINLINE __attribute__((noinline))
#else
#define TEMBRIX_NOINLINE
#endif

// The streams are asked for their state once per block of values.
const uint32_t values_per_check = 1u << 16;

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

// The values of a source, centred on 0, one at a time. The delta loop
// asks the source for its state once per block of values (check): a read
// past the end of the input (its data are shorter than it says; a wave can
// state 4 GiB) and a failed read each stop the writing there.
template <typename width>
struct values_in_order {
    FILE* input;
    uint32_t bias;
    uint32_t next() { return width::read(input) - bias; }
    run_error check() const
    {
        if (stream_failed(input)) {
            return error_of(error_read_patch);
        }
        if (stream_at_end(input)) {
            return error_of(error_wrong_patch);
        }
        return no_error();
    }
};

// A reversed source's values (xi_samples.h), a block at a time: each block
// holds values in the order they are written, taken from the stored values
// they come from, which are read in one call into a second fixed buffer
// (the block's own, and for the middle pair of an odd count the partner's
// value beside them). A read that comes short stops the data: the values
// from there read as 0 and check reports it.
const uint32_t reversed_block_values = 8192;

struct reversed_buffers {
    uint8_t stored[2 * (reversed_block_values + 1)];
    uint8_t block[2 * reversed_block_values];
};

template <typename width>
struct values_reversed {
    FILE* input;
    uint64_t offset;
    uint32_t bias;
    uint32_t count;   // values stored
    uint32_t length;  // values written
    uint32_t done;    // values in the blocks so far
    reversed_buffers* buffers;
    const uint8_t* at;   // the next value's bytes in the block
    const uint8_t* end;  // the block's end
    tembrix_error error;

    uint32_t next()
    {
        if (at == end) {
            fill_block();
        }
        uint32_t value = at[0];
        if (width::bytes == 2) {
            value |= static_cast<uint32_t>(at[1]) << 8;
        }
        at += width::bytes;
        return value - bias;
    }

    // The stored value written as value j: count - j, of an odd count the
    // middle pair in its order; count is the one behind the end.
    uint32_t stored_index(uint32_t j) const
    {
        uint32_t from = count - j;
        uint32_t half = count / 2;
        if ((count & 1) != 0 && (from == half || from == half + 1)) {
            from = 2 * half + 1 - from;
        }
        return from;
    }

    // The n values at `from`, last first, to `to`.
    static void reverse_values(const uint8_t* from, uint8_t* to, uint32_t n)
    {
        for (uint32_t k = 0; k < n; ++k) {
            for (uint32_t b = 0; b < width::bytes; ++b) {
                to[k * width::bytes + b] = from[(n - 1 - k) * width::bytes + b];
            }
        }
    }

    // Value j of the block that starts at value first, from the stored
    // values that start at low.
    void put(uint32_t j, uint32_t first, uint32_t low) const
    {
        uint32_t index = stored_index(j);
        for (uint32_t b = 0; b < width::bytes; ++b) {
            buffers->block[(j - first) * width::bytes + b] =
                index == count ? static_cast<uint8_t>(bias >> (8 * b))
                               : buffers->stored[(index - low) * width::bytes + b];
        }
    }

    TEMBRIX_NOINLINE void fill_block()
    {
        const uint32_t first = done;
        const uint32_t last = length - first > reversed_block_values ? first + reversed_block_values
                                                                      : length;
        done = last;
        // The stored values [low, high) that values [first, last) come from.
        const uint32_t half = count / 2;
        const bool odd = (count & 1) != 0;
        uint32_t low = count - (last - 1);
        uint32_t high = count - first + 1 < count ? count - first + 1 : count;
        if (odd && last - 1 == half) {
            low = half;
        }
        if (odd && first == half + 1) {
            high = half + 2;
        }
        read_stored(low, high);
        // Back to front, then the value behind the end and the middle pair.
        const uint32_t start = first == 0 ? 1 : first;
        reverse_values(buffers->stored + (count - last + 1 - low) * width::bytes,
                       buffers->block + (start - first) * width::bytes, last - start);
        if (first == 0) {
            put(0, first, low);
        }
        for (uint32_t j = half; odd && j <= half + 1; ++j) {
            if (j >= first && j < last) {
                put(j, first, low);
            }
        }
        at = buffers->block;
        end = buffers->block + (last - first) * width::bytes;
    }

    void read_stored(uint32_t low, uint32_t high)
    {
        uint32_t wanted = low < high ? (high - low) * width::bytes : 0;
        uint32_t got = 0;
        if (error == error_none && wanted > 0) {
            if (seek_to(input, offset + static_cast<uint64_t>(low) * width::bytes)) {
                got = read_block(input, buffers->stored, wanted);
            }
            if (got < wanted) {
                error = stream_failed(input) || !stream_at_end(input) ? error_read_patch
                                                                       : error_wrong_patch;
            }
        }
        for (uint32_t i = got; i < wanted; ++i) {
            buffers->stored[i] = static_cast<uint8_t>(bias >> ((i % width::bytes) * 8));
        }
    }

    run_error check() const { return error == error_none ? no_error() : error_of(error); }
};

// At most the values turned over are written.
uint32_t reversed_length(const xi_sample_source& source, uint32_t width)
{
    return (source.length < source.stored_length ? source.length : source.stored_length) / width;
}

template <typename width>
values_reversed<width> reversed_values_of(FILE* input, const xi_sample_source& source,
                                          reversed_buffers* buffers)
{
    values_reversed<width> values = {input, source.offset, source.is_unsigned ? width::bias : 0,
                                     source.stored_length / width::bytes,
                                     reversed_length(source, width::bytes), 0, buffers, nullptr,
                                     nullptr, error_none};
    return values;
}

// The one loop over the data: each value taken from the source, mapped,
// and written as its difference to the one before. It is a function of its
// own for each width, source and map, with the byte calls and the map
// inlined into it and its few values (the map's table among them) held in
// registers.
template <typename width, typename value_source, typename value_map>
TEMBRIX_NOINLINE run_error write_delta_values(value_source values, FILE* output, uint32_t length,
                                              value_map map)
{
    const uint32_t block_bytes = width::bytes * values_per_check;
    uint32_t previous = 0;
    uint32_t count = 0;
    while (count < length) {
        uint32_t block_end = length - count > block_bytes ? count + block_bytes : length;
        for (; count < block_end; count += width::bytes) {
            uint32_t value = map(values.next());
            width::write(output, value - previous);
            previous = value;
        }
        run_error error = values.check();
        if (failed(error)) {
            return error;
        }
        if (stream_failed(output)) {
            return error_of(error_write_file, output_name(output));
        }
    }
    return no_error();
}

template <typename width, typename value_map>
run_error write_source(FILE* input, FILE* output, const xi_sample_source& source, value_map map)
{
    if (source.reversed) {
        reversed_buffers buffers;
        values_reversed<width> values = reversed_values_of<width>(input, source, &buffers);
        return write_delta_values<width>(values, output, values.length * width::bytes, map);
    }
    if (!seek_to(input, source.offset)) {
        return error_of(error_read_patch);
    }
    values_in_order<width> values = {input, source.is_unsigned ? width::bias : 0};
    return write_delta_values<width>(values, output, source.length, map);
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

// The range of a reversed source's values. The order does not count, so
// it is the range of the stored values they come from, read forward: the
// last `length` of the values turned over (the value behind the end, 0,
// among them), but that when the written values end at the middle pair of
// an odd count, the pair's first stands in for its second.
run_error read_reversed_range(FILE* input, const xi_sample_source& source, uint32_t flip,
                              offset_range* range)
{
    const uint32_t width = source.sixteen_bit ? 2 : 1;
    const uint32_t count = source.stored_length / width;
    const uint32_t length = reversed_length(source, width);
    if (length == 0) {
        return no_error();
    }
    const uint32_t half = count / 2;
    uint32_t low = count - length + 1;
    uint32_t extra = count;  // none
    if ((count & 1) != 0 && low == half + 1) {
        low = half + 2;
        extra = half;
    }
    run_error error = no_error();
    if (low < count) {
        if (!seek_to(input, source.offset + static_cast<uint64_t>(low) * width)) {
            return error_of(error_read_patch);
        }
        error = read_offset_range(input, (count - low) * width, width, flip, range);
    }
    if (!failed(error) && extra < count) {
        if (!seek_to(input, source.offset + static_cast<uint64_t>(extra) * width)) {
            return error_of(error_read_patch);
        }
        error = read_offset_range(input, width, width, flip, range);
    }
    return error;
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
    // Largest magnitude of the values, 8-bit ones counted as 256 times theirs.
    const uint32_t zero = source.sixteen_bit ? 0x8000 : 0x80;
    offset_range range = {zero, zero};
    run_error error = no_error();
    const uint32_t flip = source.is_unsigned ? 0 : zero;
    if (source.reversed) {
        error = read_reversed_range(input, source, flip, &range);
    } else if (!seek_to(input, source.offset)) {
        return error_of(error_read_patch);
    } else {
        error = read_offset_range(input, source.length, source.sixteen_bit ? 2 : 1, flip, &range);
    }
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
