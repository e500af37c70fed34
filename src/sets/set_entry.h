// One entry of a patch set, for every walker of a set (ultrasnd.ini, a
// timidity configuration): the entry's patch into its numbered gmp file.
#pragma once

#include <cstdint>
#include <cstdio>

#include "conversion/run_context.h"
#include "faithful/entry_options.h"
#include "support/errors.h"

// `input` is the open patch (the caller closes it), `number` the final
// program number (drums already raised by 128). Prints "\nConverting patch
// PATH", writes gmp_%02x.xi from number + 1 (in the run's output folder,
// when it has one) with the given instrument name in its header, printing
// "--> NAME", and converts the patch into it without its listing, with the
// entry's options. A gmp file that cannot be created fails before the patch
// is read.
run_error convert_set_entry(FILE* input, const char* patch_path, int32_t number,
                            const char* instrument_name, const entry_options& entry,
                            const run_context& run);
