// The GUS wave's modes bits as the XI sample's type:
//
//   modes & 0x1C (looping 0x04, bidirectional 0x08, backward 0x10)   type
//   0x04 alone                                                       forward
//   0x0C or 0x1C (looping and bidirectional)                         ping-pong
//   anything else (a backward loop among them)                       no loop
//
// and 0x01 (16-bit data) as the type's 16-bit bit; 0x02 marks unsigned data.
//
// The loop lies inside the data written, whatever the patch says (its
// points can lie past the end or be reversed): loop end = min(loop end,
// length), loop start = min(loop start, loop end), both rounded down to
// even for 16-bit data; a loop left empty is no loop (the type's loop bits
// cleared).
#include "conversion/wave_samples.h"

namespace {

uint32_t sample_type(uint8_t modes)
{
    uint32_t type = xi_loop_none;
    if ((modes & wave_mode_16bit) != 0) {
        type |= xi_sample_16bit;
    }
    uint32_t loop_bits = modes & (wave_mode_looping | wave_mode_bidirectional | wave_mode_backward);
    if (loop_bits == wave_mode_looping) {
        type |= xi_loop_forward;
    } else if ((loop_bits & (wave_mode_looping | wave_mode_bidirectional)) ==
               (wave_mode_looping | wave_mode_bidirectional)) {
        type |= xi_loop_ping_pong;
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

xi_sample_header sample_header_of(const patch_wave& wave, const xi_sample_sound& sound)
{
    xi_sample_header header;
    header.length = sample_length(wave);
    uint32_t loop_end = wave.loop_end < header.length ? wave.loop_end : header.length;
    uint32_t loop_start = wave.loop_start < loop_end ? wave.loop_start : loop_end;
    if ((wave.modes & wave_mode_16bit) != 0) {
        loop_end &= ~1u;
        loop_start &= ~1u;
    }
    header.loop_start = loop_start;
    header.loop_length = loop_end - loop_start;
    header.volume = sound.volume;
    header.finetune = sound.finetune;
    header.type = sample_type(wave.modes);
    if (loop_start == loop_end) {
        header.type &= ~(xi_loop_forward | xi_loop_ping_pong);
    }
    header.panning = sound.panning;
    header.relative_note = sound.relative_note;
    header.name = wave.name;
    return header;
}

xi_sample_source sample_source_of(const patch_wave& wave)
{
    xi_sample_source source;
    source.offset = wave.data_offset;
    source.length = sample_length(wave);
    source.sixteen_bit = (wave.modes & wave_mode_16bit) != 0;
    source.is_unsigned = (wave.modes & wave_mode_unsigned) != 0;
    source.reversed = false;
    source.stored_length = source.length;
    return source;
}

xi_sample_source reversed_sample_source_of(const patch_wave& wave, uint32_t length)
{
    xi_sample_source source = sample_source_of(wave);
    source.reversed = true;
    source.length = length < source.length ? length : source.length;
    return source;
}
