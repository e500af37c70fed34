// The default conversion, field for field:
//
//   XI field              from the patch
//   key map               the waves in sort order: each note takes the wave
//                         at position p; p moves on by at most one position
//                         per note, once the wave's high frequency lies
//                         below the note (note_frequency_table)
//   volume envelope       the first sorted wave's six rate/offset pairs as
//                         points 1 to 6 (x in 1/64 s, capped at the width),
//                         sustain at point 2, four points counted
//   envelope type         the first sorted wave's envelope and sustain bits
//   vibrato               the first sorted wave's bytes, unscaled
//   fadeout               128
//   sample volume         (min(master volume, 127) + 1) / 2
//   panning               balance * 16, low 8 bits
//   relative note,        xm_tuning_of the wave's root and sample rate
//   finetune
//   sample data           as the patch holds them, delta-coded
#include "conversion/default_conversion.h"

#include "conversion/wave_samples.h"
#include "formats/xi/xi_samples.h"
#include "formats/xi/xm_tuning.h"

namespace {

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
// offset adds up into x, in 1/64 units, capped at the envelope's width; y
// is the offset / 4. Speed, time and time sum are stored in single
// precision: those roundings decide the truncation of x where a product
// lies near a whole number.
void fill_volume_envelope(xi_volume_envelope& envelope, const patch_wave& wave)
{
    static const double range_divisor[4] = {1.0, 8.0, 64.0, 512.0};
    float time_sum = 0.0f;
    float level = 0.0f;
    envelope.x[0] = 0;
    envelope.y[0] = 0;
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
        if (x > xi_envelope_width) {
            x = xi_envelope_width;
        }
        envelope.x[k] = static_cast<uint16_t>(x);
        envelope.y[k] = static_cast<uint16_t>(static_cast<uint32_t>(level / 4.0f));
    }
    for (uint32_t k = 7; k < xi_envelope_points; ++k) {
        envelope.x[k] = envelope.x[6];
        envelope.y[k] = envelope.y[6];
    }
    for (uint32_t k = 1; k < xi_envelope_points; ++k) {
        if (envelope.x[k] == 0) {
            envelope.x[k] = 1;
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

uint32_t sample_volume(uint16_t master_volume)
{
    uint32_t volume = master_volume > 127 ? 127 : master_volume;
    return (volume + 1) / 2;
}

void write_sample_header(FILE* output, const patch_wave& wave, uint16_t master_volume)
{
    semitone_offset tuning = xm_tuning_of(wave.root_frequency, wave.sample_rate);
    xi_sample_sound sound = {sample_volume(master_volume),
                             static_cast<uint32_t>(wave.balance) * 16, tuning.relative_note,
                             tuning.finetune};
    write_xi_sample_header(output, sample_header_of(wave, sound));
}

}  // namespace

xi_instrument_block default_instrument_block(const patch_contents& patch)
{
    // A layer without waves gets the block of a wave whose bytes are all 0.
    static const patch_wave silent_wave = {};
    const patch_wave& first_wave =
        patch.wave_count > 0 ? patch.waves[patch.sort_order[0]] : silent_wave;

    xi_instrument_block block = {};
    fill_key_map(block, patch);
    fill_volume_envelope(block.envelope, first_wave);
    block.envelope.point_count = 4;
    block.envelope.sustain_point = 2;
    block.envelope.type = volume_envelope_type(first_wave);
    block.envelope.fadeout = 128;
    block.vibrato.sweep = first_wave.vibrato_sweep;
    block.vibrato.depth = first_wave.vibrato_depth;
    block.vibrato.rate = first_wave.vibrato_rate;
    block.sample_count = static_cast<uint16_t>(patch.wave_count);
    return block;
}

run_error write_default_instrument(FILE* input, const instrument_destination& to,
                                   const patch_contents& patch)
{
    write_xi_instrument_block(to, default_instrument_block(patch));
    for (uint32_t k = 0; k < patch.wave_count; ++k) {
        write_sample_header(to.stream, patch.waves[patch.sort_order[k]], patch.master_volume);
    }
    for (uint32_t k = 0; k < patch.wave_count; ++k) {
        const patch_wave& wave = patch.waves[patch.sort_order[k]];
        run_error error = write_xi_sample_data(input, to.stream, sample_source_of(wave));
        if (failed(error)) {
            return error;
        }
    }
    return no_error();
}
