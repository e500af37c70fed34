// One GUS patch converted into one XI instrument: the sequence that every
// job shares. The instrument goes into an .xi file of its own, written
// under a temporary name beside its own that it takes only when complete
// (a conversion that fails on the way leaves the name as it was), or into
// an XM module's stream.
#pragma once

#include <cstdio>

#include "conversion/run_context.h"
#include "faithful/entry_options.h"
#include "formats/xi/xi_instrument.h"
#include "support/errors.h"

// Reads the patch from the start of `input`, keeps its envelope for "env",
// and writes the instrument with the conversion the run asks for, with the
// entry's options (the faithful conversion plays them). The patch is
// listed while `listed`.
run_error convert_patch(FILE* input, const instrument_destination& to, const entry_options& entry,
                        const run_context& run, bool listed);

// convert_patch into `output` (from create_output; null when it could not
// be created), named `name`, as an .xi file with the given instrument name.
// Without an output the patch is still read and listed, then the result is
// "Could not create NAME". On a failure the output is discarded.
run_error convert_patch_to_xi_file(FILE* input, FILE* output, const char* name,
                                   const char* instrument_name, const entry_options& entry,
                                   const run_context& run, bool listed);
