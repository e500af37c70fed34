#include "sets/set_entry.h"

#include <string>

#include "conversion/outputs.h"
#include "conversion/patch_conversion.h"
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
