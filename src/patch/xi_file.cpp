/*
 * Runs one conversion from creating the output, through the header and the body that convert_patch
 * appends, to completing the file.
 */
#include "patch/xi_file.h"

#include "patch/gus_patch.h"
#include "patch/xi_instrument.h"
#include "support/log.h"

void convert_patch_to_xi_file(FILE* input, const char* name, name_form form,
                              const char* instrument_name, xi_file_caller caller)
{
    FILE* output = create_output(name, form);
    if (caller == xi_for_patch_set) {
        if (output == nullptr) {
            fatal_error(error_create_file, name);
        }
        log_message("--> %s", name);
    } else {
        listing_on = 1;
    }
    // These 66 bytes must go out first, because convert_patch writes the key map at the stream's
    // current position.
    if (output != nullptr) {
        write_xi_file_header(output, instrument_name);
    }
    if (caller == xi_for_patch_set) {
        listing_on = 0;
    }
    // With a null output this still reads, lists and sorts the waves, then returns before writing
    // any body.
    convert_patch(input, output);
    if (output == nullptr) {
        fatal_error(error_create_file, name);
    }
    if (!complete_output(output)) {
        fatal_error(error_write_file, name);
    }
}
