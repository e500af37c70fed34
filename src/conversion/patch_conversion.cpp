#include "conversion/patch_conversion.h"

#include <cstring>
#include <vector>

#include "faithful/faithful.h"
#include "formats/gus/gus_patch.h"
#include "formats/xi/xi_instrument.h"
#include "formats/xi/xi_samples.h"
#include "support/platform.h"

namespace {

// The conversion the run asks for: the default keeps at most 16 waves and
// refuses more; the faithful one reads every wave of the layer and keeps
// the 16 an XI file can hold.
uint32_t wave_limit_of(const run_options& options)
{
    return options.conversion == conversion_faithful ? max_layer_waves : max_waves;
}

run_error write_xi_body(FILE* input, FILE* output, const patch_contents& patch,
                        const patch_options& entry, const run_options& options,
                        const listing& out)
{
    if (options.conversion == conversion_faithful) {
        return write_faithful_xi(input, output, patch, entry, options.tempo, out);
    }
    write_xi_instrument_block(output, default_instrument_block(patch));
    return write_xi_samples(input, output, patch);
}

}  // namespace

std::string output_path(const run_options& options, const char* own_name, const char* otherwise)
{
    if (options.output_folder == nullptr) {
        return otherwise;
    }
    std::vector<char> path(std::strlen(options.output_folder) + std::strlen(own_name) + 2);
    join_folder_and_name(path.data(), path.size(), options.output_folder, own_name);
    return path.data();
}

run_error convert_patch_to_xi_file(FILE* input, FILE* output, const char* name,
                                   const char* instrument_name,
                                   const patch_options& entry, const run_context& run,
                                   bool listed)
{
    const listing out = {&run.log, listed};
    if (output != nullptr) {
        write_xi_file_header(output, instrument_name);
    }
    patch_contents patch = {};
    run_error error = read_patch(input, wave_limit_of(run.options), out, patch);
    keep_envelope(run.env, patch);
    if (!failed(error) && output == nullptr) {
        error = error_of(error_create_file, name);
    }
    if (!failed(error)) {
        error = write_xi_body(input, output, patch, entry, run.options, out);
    }
    if (failed(error)) {
        if (output != nullptr) {
            discard_output(output);
        }
        return error;
    }
    if (!complete_output(output)) {
        return error_of(error_write_file, name);
    }
    return no_error();
}
