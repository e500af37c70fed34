// The faithful conversion: an XI instrument that plays the GUS patch as
// timidity does, from the faithful model (src/faithful). The layout is the
// one xi_instrument.cpp gives; what differs from the default conversion is
// what goes into it:
//
//   field                     faithful value
//   key map                   the kept wave timidity would play
//                             (faithful_waves.cpp)
//   volume envelope, points,  the six stages as timidity plays them
//   sustain, type, fadeout    (envelope_stages.cpp, envelope_points.cpp)
//   vibrato                   scaled into XM units (faithful_vibrato.cpp)
//   sample count              the kept waves, at most 16
//   relative note, finetune   tuned for both finetune readings
//                             (faithful_tuning.cpp); a fixed note (note=,
//                             a drum's own) sounds on its key
//                             (faithful_entry.cpp)
//   sample volume, data       timidity's gain of each wave: amp=, or its
//                             scaling to full peak (faithful_mix.cpp)
//   panning                   pan=, or the balance as timidity pans it
//
// Every builder takes a copy of the wave with the entry's options applied
// (stripped loop and envelope, strip=tail, tune=) and a backward loop
// turned into the forward loop of the reversed wave, whose data are
// written reversed. Sample headers and data otherwise as the default
// conversion writes them.
// Tremolo and the scale frequency and factor have no place in an XI and
// are left out.
#include "conversion/faithful_conversion.h"

#include "conversion/wave_samples.h"
#include "faithful/faithful.h"
#include "formats/xi/xi_samples.h"

namespace {

xi_instrument_block faithful_instrument_block(const faithful_layout& layout,
                                              const patch_wave& wave, uint32_t tempo)
{
    xi_instrument_block block = {};
    for (uint32_t note = 0; note < xi_key_map_notes; ++note) {
        block.key_map[note] = layout.key_map[note];
    }
    block.envelope = build_faithful_envelope(wave, tempo);
    block.vibrato = build_faithful_vibrato(wave, tempo);
    block.sample_count = static_cast<uint16_t>(layout.kept_count);
    return block;
}

// Printed with the listing off too: in a set it is the entry's own line,
// below its "Converting patch" line.
void list_kept_waves(const listing& out, const faithful_layout& layout, uint32_t wave_count)
{
    if (layout.kept_count < wave_count) {
        log_message(*out.log, "\nKept %d of %d waves:", static_cast<int32_t>(layout.kept_count),
                    static_cast<int32_t>(wave_count));
        for (uint32_t k = 0; k < layout.kept_count; ++k) {
            log_message(*out.log, " %d", static_cast<int32_t>(layout.kept[k]));
        }
    }
}

// The layout of an entry that always plays at one note: the one wave
// timidity plays there, on every key.
faithful_layout fixed_note_layout(const patch_wave* wave_table, uint32_t wave_count,
                                  const faithful_fixed_note& fixed)
{
    faithful_layout layout = {};
    uint32_t wave = fixed_note_wave(wave_table, wave_count, fixed);
    layout.kept[0] = static_cast<uint8_t>(wave);
    layout.kept_count = 1;
    layout.envelope_wave = wave;
    return layout;
}

// The data of a kept wave as timidity holds them: the patch's (`stored`),
// turned back to front for a backward loop, as long as `played` (its copy)
// says.
xi_sample_source played_source(const patch_wave& stored, const patch_wave& played, bool reversed)
{
    xi_sample_source source = sample_source_of(played);
    return reversed ? reversed_sample_source_of(stored, source.length) : source;
}

}  // namespace

faithful_instrument build_faithful_instrument(const patch_contents& patch,
                                              const entry_options& entry, uint32_t tempo)
{
    static const patch_wave silent_wave = {};
    const uint32_t wave_count = patch.wave_count;
    faithful_instrument instrument = {};
    patch_wave wave_table[max_layer_waves];
    for (uint32_t i = 0; i < wave_count; ++i) {
        wave_table[i] = faithful_wave(patch.waves[i], entry);
    }
    instrument.fixed = build_faithful_fixed_note(entry);
    const faithful_fixed_note& fixed = instrument.fixed;
    instrument.layout = fixed.fixed && wave_count > 0
                            ? fixed_note_layout(wave_table, wave_count, fixed)
                            : build_faithful_layout(wave_table, wave_count, patch.sort_order);
    const faithful_layout& layout = instrument.layout;
    const patch_wave& lead = wave_count > 0 ? wave_table[layout.envelope_wave] : silent_wave;
    instrument.block = faithful_instrument_block(layout, lead, tempo);
    for (uint32_t k = 0; k < layout.kept_count; ++k) {
        const patch_wave& wave = wave_table[layout.kept[k]];
        instrument.waves[k] = wave;
        instrument.tuning[k] =
            build_faithful_tuning(wave, fixed.fixed ? fixed_note_shift(wave, fixed) : 0.0);
    }
    return instrument;
}

run_error write_faithful_instrument(FILE* input, const instrument_destination& to,
                                    const patch_contents& patch, const entry_options& entry,
                                    uint32_t tempo, const listing& out)
{
    const faithful_instrument instrument = build_faithful_instrument(patch, entry, tempo);
    const faithful_layout& layout = instrument.layout;
    if (!instrument.fixed.fixed) {
        list_kept_waves(out, layout, patch.wave_count);
    }
    bool reversed[xi_max_samples] = {};
    for (uint32_t k = 0; k < layout.kept_count; ++k) {
        reversed[k] = faithful_reverses_data(patch.waves[layout.kept[k]], entry);
    }
    // timidity's gain comes from the whole of each wave's data as it holds
    // them (reversed too, before strip=tail): a read before anything of
    // the wave is written.
    uint32_t peaks[xi_max_samples] = {};
    if (faithful_level_needs_peak(entry)) {
        for (uint32_t k = 0; k < layout.kept_count; ++k) {
            const patch_wave& stored = patch.waves[layout.kept[k]];
            run_error error =
                read_sample_peak(input, played_source(stored, stored, reversed[k]), &peaks[k]);
            if (failed(error)) {
                return error;
            }
        }
    }
    write_xi_instrument_block(to, instrument.block);
    faithful_level levels[xi_max_samples];
    for (uint32_t k = 0; k < layout.kept_count; ++k) {
        const patch_wave& wave = instrument.waves[k];
        const faithful_tuning& tuning = instrument.tuning[k];
        levels[k] = build_faithful_level(entry, peaks[k]);
        xi_sample_sound sound = {levels[k].volume, faithful_panning(wave, entry),
                                 static_cast<uint32_t>(tuning.relative_note),
                                 static_cast<uint32_t>(tuning.finetune)};
        write_xi_sample_header(to.stream, sample_header_of(wave, sound));
    }
    for (uint32_t k = 0; k < layout.kept_count; ++k) {
        xi_sample_source source =
            played_source(patch.waves[layout.kept[k]], instrument.waves[k], reversed[k]);
        run_error error =
            write_scaled_xi_sample_data(input, to.stream, source, levels[k].target, peaks[k]);
        if (failed(error)) {
            return error;
        }
    }
    return no_error();
}
