// One XI file made from one open patch: the sequence that the driver and
// the patch sets share. The file is written under a temporary name beside
// its own and takes that name only when complete; a conversion that fails
// on the way leaves the name as it was.
#pragma once

#include <cstdio>
#include <string>

#include "conversion/envelope_side_file.h"
#include "faithful/entry_options.h"
#include "support/errors.h"
#include "support/log.h"
#include "support/run_options.h"

// What a run hands every conversion: its options, its console and the
// record of "env", all owned by the driver.
struct run_context {
    const run_options& options;
    console_log& log;
    envelope_side_file& env;
};

// Where an output of the run goes: own_name (a name without folders) in the
// run's output folder, or `otherwise` when the run has none.
std::string output_path(const run_options& options, const char* own_name, const char* otherwise);

// Writes the XI file header into `output` (from create_output; null when it
// could not be created), reads the patch, keeps its
// envelope for "env", and writes the XI body with the conversion the run
// asks for, with the entry's options (the faithful conversion plays them).
// The patch is listed while `listed`. Without an output the
// patch is still read and listed, then the result is "Could not create
// NAME". On a failure the output is discarded.
run_error convert_patch_to_xi_file(FILE* input, FILE* output, const char* name,
                                   const char* instrument_name,
                                   const patch_options& entry, const run_context& run,
                                   bool listed);
