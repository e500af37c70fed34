// The faithful XI body. The layout is the one xi_instrument.cpp gives; what
// differs is what goes into it:
//
//   field                     faithful value
//   key map                   the kept wave timidity would play
//                             (faithful_waves.cpp)
//   volume envelope, points,  the six stages as timidity plays them
//   sustain, type, fadeout    (faithful_envelope.cpp)
//   vibrato                   scaled into XM units (faithful_vibrato.cpp)
//   sample count              the kept waves, at most 16
//   relative note, finetune   tuned for both finetune readings
//                             (faithful_tuning.cpp)
//
// Sample headers and data otherwise as the default conversion writes them.
// Tremolo and the scale frequency and factor have no place in an XI and
// are left out.
#include "patch/faithful.h"

#include "patch/xi_samples.h"
#include "support/log.h"
#include "support/stream.h"

int faithful_on = 0;

namespace {

void write_zeros(FILE* output, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i) {
        write_u8(output, 0);
    }
}

void write_instrument_block(FILE* output, const faithful_layout& layout,
                            const patch_wave& wave)
{
    faithful_envelope envelope = build_faithful_envelope(wave);
    faithful_vibrato vibrato = build_faithful_vibrato(wave);
    for (uint8_t sample : layout.key_map) {
        write_u8(output, sample);
    }
    for (uint32_t k = 0; k < faithful_envelope_points; ++k) {
        write_u16(output, envelope.x[k]);
        write_u16(output, envelope.y[k]);
    }
    write_zeros(output, faithful_envelope_points * 4);  // panning envelope
    write_u8(output, envelope.point_count);
    write_u8(output, 0);  // panning point count
    write_u8(output, envelope.sustain_point);
    write_u8(output, 0);  // volume loop start
    write_u8(output, 0);  // volume loop end
    write_zeros(output, 3);  // panning sustain, loop start, loop end
    write_u8(output, envelope.type);
    write_u8(output, 0);  // panning envelope type
    write_u8(output, 0);  // vibrato type: sine
    write_u8(output, vibrato.sweep);
    write_u8(output, vibrato.depth);
    write_u8(output, vibrato.rate);
    write_u16(output, envelope.fadeout);
    write_zeros(output, 22);
    write_u16(output, layout.kept_count);
}

}  // namespace

void write_faithful_xi(FILE* input, FILE* output, const patch_contents& patch)
{
    static const patch_wave silent_wave = {};
    const patch_wave* wave_table = patch.waves;
    const uint32_t wave_count = patch.wave_count;
    const uint8_t* sort_order = patch.sort_order;
    const uint16_t master_volume = patch.master_volume;
    faithful_layout layout = build_faithful_layout(wave_table, wave_count, sort_order);
    const patch_wave& lead = wave_count > 0 ? wave_table[layout.envelope_wave] : silent_wave;
    if (layout.kept_count < wave_count) {
        log_message("\nKept %d of %d waves:", static_cast<int32_t>(layout.kept_count),
                    static_cast<int32_t>(wave_count));
        for (uint32_t k = 0; k < layout.kept_count; ++k) {
            log_message(" %d", static_cast<int32_t>(layout.kept[k]));
        }
    }
    write_instrument_block(output, layout, lead);
    for (uint32_t k = 0; k < layout.kept_count; ++k) {
        const patch_wave& wave = wave_table[layout.kept[k]];
        faithful_tuning tuning = build_faithful_tuning(wave);
        write_xi_sample_header(output, wave, master_volume,
                               static_cast<uint32_t>(tuning.relative_note),
                               static_cast<uint32_t>(tuning.finetune));
    }
    for (uint32_t k = 0; k < layout.kept_count; ++k) {
        write_xi_sample_data(input, output, wave_table[layout.kept[k]]);
    }
}
