/*
 * Turns each entry that a set's walker hands over into its own XI file and keeps account of the
 * failures. The handler converts an entry whose patch is open, then settles the outcome, or the
 * walker's own error, on the job's tally. Settling decides whether the walk goes on, and the
 * tally's result is read once the walk has ended.
 */
#include "sets/set_entry.h"

#include <string>

#include "conversion/outputs.h"
#include "conversion/patch_conversion.h"
#include "support/log.h"
#include "support/platform.h"

run_error convert_set_entry(FILE* input, const char* patch_path, int32_t number,
                            const char* instrument_name, const entry_options& entry,
                            const run_context& run)
{
    log_message(run.log, "\nConverting patch %s", patch_path);
    std::string output_name = set_entry_output(run.options, number);
    FILE* output = create_output(output_name.c_str(), run.options.output_folder_form);
    if (output == nullptr) {
        return error_of(error_create_file, output_name.c_str());
    }
    log_message(run.log, "--> %s", output_name.c_str());
    return convert_patch_to_xi_file(input, output, output_name.c_str(), instrument_name, entry,
                                    run, false);
}

namespace {

bool stops_the_walk(tembrix_error code)
{
    // The long-name code can come from the patch search, so it stops the walk even for an entry
    // without an open patch.
    return code == error_create_file || code == error_write_file || code == error_cfg_long_name;
}

}  // namespace

run_error settle_set_entry(set_tally& tally, const run_context& run, bool drum, int32_t number,
                           const char* name, const run_error& error)
{
    // Counted before the early return, so an entry that stops the walk is in tried but not in
    // lost.
    ++tally.tried;
    if (!failed(error) || stops_the_walk(error.code)) {
        return error;
    }
    ++tally.lost;
    char reason[error_name_capacity];
    format_error(reason, sizeof reason, error.code, error.name);
    log_message(run.log, "\nNot converted: %s %d %.100s: %s", drum ? "drum" : "program", number,
                name, reason);
    return no_error();
}

run_error set_tally_result(const set_tally& tally)
{
    if (tally.lost == 0) {
        return no_error();
    }
    // Two ten-digit counts and " of " take 24 characters, which leaves room for the ending null.
    char counts[32];
    std::snprintf(counts, sizeof counts, "%u of %u", static_cast<unsigned>(tally.lost),
                  static_cast<unsigned>(tally.tried));
    return error_of(error_cfg_entries_lost, counts);
}

run_error convert_into_gmp_file(set_entry& entry, void* context)
{
    set_job& job = *static_cast<set_job*>(context);
    run_error error = entry.error;
    if (entry.patch != nullptr) {
        // Drum note 35 converts as 163, into gmp_a4.xi, while the settling below still reports 35.
        int32_t set_number = entry.drum ? entry.number + 128 : entry.number;
        error = convert_set_entry(entry.patch, entry.patch_path, set_number,
                                  entry.instrument_name, *entry.options, *job.run);
    }
    return settle_set_entry(job.tally, *job.run, entry.drum, entry.number, entry.name, error);
}
