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
#include "patch/xi_samples.h"

#include "patch/xm_tuning.h"

#include "support/platform.h"
#include "support/stream.h"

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
    if (output != nullptr && stream_failed(output)) {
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

// A value times target / peak, rounded to nearest (halves away from 0):
// floor((2 m target + peak) / (2 peak)) for its magnitude m, from a
// fixed-point reciprocal and one step of correction either way, so that it
// is exact without a division for each value.
struct value_scale {
    uint64_t reciprocal;  // floor(2^32 * target / peak)
    uint64_t target;
    uint64_t peak;
};

value_scale make_value_scale(uint32_t target, uint32_t peak)
{
    value_scale scale = {(static_cast<uint64_t>(target) << 32) / peak, target, peak};
    return scale;
}

uint64_t scaled_magnitude(const value_scale& scale, uint64_t m)
{
    uint64_t q = (m * scale.reciprocal + (uint64_t{1} << 31)) >> 32;
    const uint64_t numerator = 2 * m * scale.target + scale.peak;
    const uint64_t divisor = 2 * scale.peak;
    if (q * divisor > numerator) {
        --q;
    } else if ((q + 1) * divisor <= numerator) {
        ++q;
    }
    return q;
}

// The scaled value of a stored bit pattern (half: 0x80 for 8 bits, 0x8000
// for 16), held within the width's range, as a bit pattern.
uint32_t scaled_pattern(const value_scale& scale, uint32_t pattern, uint32_t half)
{
    if (pattern < half) {
        uint64_t q = scaled_magnitude(scale, pattern);
        return static_cast<uint32_t>(q < half - 1 ? q : half - 1);
    }
    uint64_t q = scaled_magnitude(scale, 2 * half - pattern);
    return (2 * half - static_cast<uint32_t>(q < half ? q : half)) & (2 * half - 1);
}

run_error write_scaled_8bit_data(FILE* input, FILE* output, uint32_t length, uint32_t bias,
                                 const value_scale& scale)
{
    uint32_t previous = 0;
    uint32_t count = 0;
    while (count < length) {
        uint32_t block_end = length - count > values_per_check ? count + values_per_check : length;
        for (; count < block_end; ++count) {
            uint32_t value = scaled_pattern(scale, (read_u8(input) - bias) & 0xFFu, 0x80u);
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
                                  const value_scale& scale)
{
    uint32_t previous = 0;
    uint32_t count = 0;
    while (count < length) {
        uint32_t block_end =
            length - count > 2 * values_per_check ? count + 2 * values_per_check : length;
        for (; count < block_end; count += 2) {
            uint32_t value = scaled_pattern(scale, (read_u16(input) - bias) & 0xFFFFu, 0x8000u);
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

// Largest magnitude of the values, 8-bit ones counted as 256 times theirs.
run_error read_8bit_peak(FILE* input, uint32_t length, uint32_t bias, uint32_t* peak)
{
    uint32_t largest = 0;
    uint32_t count = 0;
    while (count < length) {
        uint32_t block_end = length - count > values_per_check ? count + values_per_check : length;
        for (; count < block_end; ++count) {
            uint32_t pattern = (read_u8(input) - bias) & 0xFFu;
            uint32_t magnitude = pattern < 0x80u ? pattern : 0x100u - pattern;
            largest = magnitude > largest ? magnitude : largest;
        }
        run_error error = check_sample_streams(input, nullptr);
        if (failed(error)) {
            return error;
        }
    }
    *peak = largest << 8;
    return no_error();
}

run_error read_16bit_peak(FILE* input, uint32_t length, uint32_t bias, uint32_t* peak)
{
    uint32_t largest = 0;
    uint32_t count = 0;
    while (count < length) {
        uint32_t block_end =
            length - count > 2 * values_per_check ? count + 2 * values_per_check : length;
        for (; count < block_end; count += 2) {
            uint32_t pattern = (read_u16(input) - bias) & 0xFFFFu;
            uint32_t magnitude = pattern < 0x8000u ? pattern : 0x10000u - pattern;
            largest = magnitude > largest ? magnitude : largest;
        }
        run_error error = check_sample_streams(input, nullptr);
        if (failed(error)) {
            return error;
        }
    }
    *peak = largest;
    return no_error();
}

}  // namespace

run_error read_wave_peak(FILE* input, const patch_wave& wave, uint32_t* peak)
{
    *peak = 0;
    bool is_unsigned = (wave.modes & wave_mode_unsigned) != 0;
    if (!seek_to(input, wave.data_offset)) {
        return error_of(error_read_patch);
    }
    if ((wave.modes & wave_mode_16bit) != 0) {
        return read_16bit_peak(input, sample_length(wave), is_unsigned ? 32768 : 0, peak);
    }
    return read_8bit_peak(input, sample_length(wave), is_unsigned ? 128 : 0, peak);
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
    // times its values.
    if ((wave.modes & wave_mode_16bit) != 0) {
        return write_scaled_16bit_data(input, output, sample_length(wave),
                                       is_unsigned ? 32768 : 0,
                                       make_value_scale(target, peak));
    }
    return write_scaled_8bit_data(input, output, sample_length(wave), is_unsigned ? 128 : 0,
                                  make_value_scale(target, peak));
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
