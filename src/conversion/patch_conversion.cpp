/*
 * Reads a GUS patch and either writes it as an instrument through the default or the faithful
 * conversion, or describes the faithful result as a plan. Reading always comes first, so a patch
 * that fails to read has put nothing into the output. The .xi route wraps convert_patch and
 * afterwards either discards or completes the output.
 */
#include "conversion/patch_conversion.h"

#include "conversion/default_conversion.h"
#include "conversion/faithful_conversion.h"
#include "conversion/wave_samples.h"
#include "formats/gus/gus_patch.h"
#include "support/platform.h"

namespace {

// The conversion the run asks for: the default keeps at most 16 waves and
// refuses more; the faithful one reads every wave of the layer and keeps
// the 16 an XI instrument can hold.
uint32_t wave_limit_of(const run_options& options)
{
    return options.conversion == conversion_faithful ? max_layer_waves : xi_max_samples;
}

run_error write_instrument(FILE* input, const instrument_destination& to,
                           const patch_contents& patch, const entry_options& entry,
                           const run_options& options, const listing& out)
{
    // Entry options, tempo and listing reach only the faithful writer; the default one works from
    // the patch alone.
    if (options.conversion == conversion_faithful) {
        return write_faithful_instrument(input, to, patch, entry, options.tempo, out);
    }
    return write_default_instrument(input, to, patch);
}

// The patch read and listed; its first wave's envelope kept for "env",
// also from a patch that stopped on a later wave.
run_error read_listed_patch(FILE* input, const run_context& run, const listing& out,
                            patch_contents& patch)
{
    run_error error = read_patch(input, wave_limit_of(run.options), out, patch);
    keep_envelope(run.env, patch);
    return error;
}

}  // namespace

run_error convert_patch(FILE* input, const instrument_destination& to, const entry_options& entry,
                        const run_context& run, bool listed)
{
    const listing out = {&run.log, listed};
    // Zeroed first, because keep_envelope looks at the patch even when reading it failed early.
    patch_contents patch = {};
    run_error error = read_listed_patch(input, run, out, patch);
    if (failed(error)) {
        return error;
    }
    return write_instrument(input, to, patch, entry, run.options, out);
}

run_error plan_instrument(FILE* input, const entry_options& entry, const run_context& run,
                          instrument_plan& plan)
{
    // A copy of the log, so that changes to its own fields while planning do not reach the run's
    // log.
    console_log quiet_log = run.log;
    const listing quiet = {&quiet_log, false};
    patch_contents patch = {};
    // The limit is the faithful one whatever conversion the run asks for, since the plan is built
    // by the faithful model. The run's "env" record is left alone here.
    run_error error = read_patch(input, max_layer_waves, quiet, patch);
    if (failed(error)) {
        return error;
    }
    // The faithful writer calls this same builder; plan and written instrument agree only while
    // both get the same entry and tempo.
    const faithful_instrument instrument = build_faithful_instrument(patch, entry, run.options.tempo);
    plan = instrument_plan();
    plan.block = instrument.block;
    for (uint32_t k = 0; k < instrument.layout.kept_count; ++k) {
        const patch_wave& wave = instrument.waves[k];
        // An empty sound is enough: length and type follow from the wave alone, and the tuning is
        // taken below as signed values.
        xi_sample_header header = sample_header_of(wave, xi_sample_sound());
        planned_sample& sample = plan.samples[k];
        sample.length = header.length;
        sample.type = header.type;
        sample.relative_note = instrument.tuning[k].relative_note;
        sample.finetune = instrument.tuning[k].finetune;
        sample.timidity_pan = timidity_panning(wave, entry);
    }
    plan.fixed_key = instrument.fixed.fixed ? instrument.fixed.key : -1;
    plan.keeps_loop = entry.strip_loop == 0;
    return no_error();
}

run_error convert_patch_to_xi_file(FILE* input, FILE* output, const char* name,
                                   const char* instrument_name, const entry_options& entry,
                                   const run_context& run, bool listed)
{
    if (output == nullptr) {
        // Listed all the same, then refused.
        const listing out = {&run.log, listed};
        patch_contents patch = {};
        run_error error = read_listed_patch(input, run, out, patch);
        // A patch that cannot be read reports its own error ahead of the missing output.
        return failed(error) ? error : error_of(error_create_file, name);
    }
    const instrument_destination to = {output, container_xi_file, instrument_name};
    run_error error = convert_patch(input, to, entry, run, listed);
    if (failed(error)) {
        discard_output(output);
        return error;
    }
    // Completing can fail too, so a conversion that succeeded may still end as a write error.
    if (!complete_output(output)) {
        return error_of(error_write_file, name);
    }
    return no_error();
}
