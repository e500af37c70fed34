// XI sample header, 40 bytes, one per wave in sorted order:
//
//   offset  size  field
//        0     4  sample length, bytes
//        4     4  loop start, bytes
//        8     4  loop length, bytes (loop end - loop start, 32-bit)
//       12     1  volume, 0 to 64
//       13     1  finetune, 1/128 semitone
//       14     1  type: bits 0-1 loop (0 none, 1 forward, 2 ping-pong),
//                 bit 4 16-bit data
//       15     1  panning
//       16     1  relative note, semitones (signed)
//       17     1  reserved, 0
//       18    22  sample name, blank-padded
//
// Behind the last header come the sample data of every wave in the same
// order: signed values, each written as the difference to the value before
// it (0 before the first), 8 or 16 bits wide.
#include "formats/xi/xi_samples.h"

#include "formats/xi/xm_tuning.h"

#include "support/platform.h"
#include "support/stream.h"

#include <vector>

namespace {

uint32_t sample_volume(uint16_t master_volume)
{
    uint32_t volume = master_volume > 127 ? 127 : master_volume;
    return (volume + 1) / 2;
}

uint32_t sample_type(uint8_t modes)
{
    uint32_t type = 0;
    if ((modes & wave_mode_16bit) != 0) {
        type |= 0x10;
    }
    uint32_t loop_bits = modes & (wave_mode_looping | wave_mode_bidirectional | wave_mode_backward);
    if (loop_bits == wave_mode_looping) {
        type |= 0x01;
    } else if ((loop_bits & (wave_mode_looping | wave_mode_bidirectional)) ==
               (wave_mode_looping | wave_mode_bidirectional)) {
        type |= 0x02;
    }
    return type;
}

// 16-bit data come in whole values: an odd last byte is dropped.
uint32_t sample_length(const patch_wave& wave)
{
    if ((wave.modes & wave_mode_16bit) != 0) {
        return wave.wave_size & ~1u;
    }
    return wave.wave_size;
}

}  // namespace

void write_xi_sample_header(FILE* output, const patch_wave& wave, uint16_t master_volume,
                            uint32_t relative_note, uint32_t finetune)
{
    xi_sample_sound sound = {sample_volume(master_volume),
                             static_cast<uint32_t>(wave.balance) * 16, relative_note, finetune};
    write_xi_sample_header(output, wave, sound);
}

void write_xi_sample_header(FILE* output, const patch_wave& wave, const xi_sample_sound& sound)
{
    write_u32(output, sample_length(wave));
    write_u32(output, wave.loop_start);
    write_u32(output, wave.loop_end - wave.loop_start);
    write_u8(output, sound.volume);
    write_u8(output, sound.finetune);
    write_u8(output, sample_type(wave.modes));
    write_u8(output, sound.panning);
    write_u8(output, sound.relative_note);
    write_u8(output, 0);
    std::fprintf(output, "%-22.22s", wave.name);
}

namespace {

void write_sample_header(FILE* output, const patch_wave& wave, uint16_t master_volume)
{
    semitone_offset tuning = xm_tuning_of(wave);
    write_xi_sample_header(output, wave, master_volume, tuning.relative_note, tuning.finetune);
}

// Unsigned data are centred on 0 by subtracting the bias: 128 for 8-bit,
// 32768 for 16-bit; signed data have a bias of 0.
//
// The streams are asked for their state once per block of values: a read
// past the end of the patch (its data are shorter than it says; a wave can
// state 4 GiB), a failed read and a failed write each stop the writing there.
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

run_error write_8bit_data(FILE* input, FILE* output, uint32_t length, uint32_t bias)
{
    uint32_t previous = 0;
    uint32_t count = 0;
    while (count < length) {
        uint32_t block_end = length - count > values_per_check ? count + values_per_check : length;
        for (; count < block_end; ++count) {
            uint32_t value = read_u8(input) - bias;
            write_u8(output, value - previous);
            previous = value;
        }
        run_error error = check_sample_streams(input, output);
        if (failed(error)) {
            return error;
        }
    }
    return no_error();
}

run_error write_16bit_data(FILE* input, FILE* output, uint32_t length, uint32_t bias)
{
    uint32_t previous = 0;
    uint32_t count = 0;
    while (count < length) {
        uint32_t block_end =
            length - count > 2 * values_per_check ? count + 2 * values_per_check : length;
        for (; count < block_end; count += 2) {
            uint32_t value = read_u16(input) - bias;
            write_u16(output, value - previous);
            previous = value;
        }
        run_error error = check_sample_streams(input, output);
        if (failed(error)) {
            return error;
        }
    }
    return no_error();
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

run_error write_scaled_8bit_data(FILE* input, FILE* output, uint32_t length, uint32_t bias,
                                 const uint16_t* table)
{
    uint32_t previous = 0;
    uint32_t count = 0;
    while (count < length) {
        uint32_t block_end = length - count > values_per_check ? count + values_per_check : length;
        for (; count < block_end; ++count) {
            uint32_t value = table[(read_u8(input) - bias) & 0xFFu];
            write_u8(output, value - previous);
            previous = value;
        }
        run_error error = check_sample_streams(input, output);
        if (failed(error)) {
            return error;
        }
    }
    return no_error();
}

run_error write_scaled_16bit_data(FILE* input, FILE* output, uint32_t length, uint32_t bias,
                                  const uint16_t* table)
{
    uint32_t previous = 0;
    uint32_t count = 0;
    while (count < length) {
        uint32_t block_end =
            length - count > 2 * values_per_check ? count + 2 * values_per_check : length;
        for (; count < block_end; count += 2) {
            uint32_t value = table[(read_u16(input) - bias) & 0xFFFFu];
            write_u16(output, value - previous);
            previous = value;
        }
        run_error error = check_sample_streams(input, output);
        if (failed(error)) {
            return error;
        }
    }
    return no_error();
}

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

run_error read_wave_peak(FILE* input, const patch_wave& wave, uint32_t* peak)
{
    *peak = 0;
    bool is_unsigned = (wave.modes & wave_mode_unsigned) != 0;
    if (!seek_to(input, wave.data_offset)) {
        return error_of(error_read_patch);
    }
    // Largest magnitude of the values, 8-bit ones counted as 256 times theirs.
    if ((wave.modes & wave_mode_16bit) != 0) {
        offset_range range = {0x8000, 0x8000};
        run_error error =
            read_offset_range(input, sample_length(wave), 2, is_unsigned ? 0 : 0x8000, &range);
        if (!failed(error)) {
            *peak = peak_of(range, 0x8000);
        }
        return error;
    }
    offset_range range = {0x80, 0x80};
    run_error error = read_offset_range(input, sample_length(wave), 1, is_unsigned ? 0 : 0x80, &range);
    if (!failed(error)) {
        *peak = peak_of(range, 0x80) << 8;
    }
    return error;
}

run_error write_scaled_xi_sample_data(FILE* input, FILE* output, const patch_wave& wave,
                                      uint32_t target, uint32_t peak)
{
    if (target == peak || peak == 0) {
        return write_xi_sample_data(input, output, wave);
    }
    bool is_unsigned = (wave.modes & wave_mode_unsigned) != 0;
    if (!seek_to(input, wave.data_offset)) {
        return error_of(error_read_patch);
    }
    // The ratio is the same in the wave's own units: an 8-bit peak is 256
    // times its values. The writers take the table by a pointer of their
    // own, which stays in a register while their bytes are stored.
    bool is_16bit = (wave.modes & wave_mode_16bit) != 0;
    std::vector<uint16_t> table = scaled_values(is_16bit ? 16 : 8, target, peak);
    if (is_16bit) {
        return write_scaled_16bit_data(input, output, sample_length(wave),
                                       is_unsigned ? 32768 : 0, table.data());
    }
    return write_scaled_8bit_data(input, output, sample_length(wave), is_unsigned ? 128 : 0,
                                  table.data());
}

run_error write_xi_sample_data(FILE* input, FILE* output, const patch_wave& wave)
{
    bool is_unsigned = (wave.modes & wave_mode_unsigned) != 0;
    if (!seek_to(input, wave.data_offset)) {
        return error_of(error_read_patch);
    }
    if ((wave.modes & wave_mode_16bit) != 0) {
        return write_16bit_data(input, output, sample_length(wave), is_unsigned ? 32768 : 0);
    }
    return write_8bit_data(input, output, sample_length(wave), is_unsigned ? 128 : 0);
}

run_error write_xi_samples(FILE* input, FILE* output, const patch_contents& patch)
{
    for (uint32_t k = 0; k < patch.wave_count; ++k) {
        write_sample_header(output, patch.waves[patch.sort_order[k]], patch.master_volume);
    }
    for (uint32_t k = 0; k < patch.wave_count; ++k) {
        run_error error = write_xi_sample_data(input, output, patch.waves[patch.sort_order[k]]);
        if (failed(error)) {
            return error;
        }
    }
    return no_error();
}
