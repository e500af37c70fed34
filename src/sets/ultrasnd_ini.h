// The patch-set conversion: every patch that ultrasnd.ini assigns in bank 0
// of its melodic and drum sections becomes "gmp_%02x.xi".
#pragma once

#include <cstdint>
#include <cstdio>

#include "conversion/patch_conversion.h"
#include "support/errors.h"

// Converts every entry; stops at the first that fails.
run_error convert_patch_set(FILE* ini, const run_context& run);

// One entry of a set, for every walker of a patch-set file: `input` is the
// open patch (the caller closes it), `number` the final program number
// (drums already raised by 128). Prints "\nConverting patch PATH", writes
// gmp_%02x.xi from number + 1 (in the run's output folder, when it has one)
// with the given instrument name in its header, printing "--> NAME", and
// converts the patch into it without its listing, with the entry's options.
// A gmp file that cannot be created fails before the patch is read.
run_error convert_set_entry(FILE* input, const char* patch_path, int32_t number,
                            const char* instrument_name, const patch_options& entry,
                            const run_context& run);
