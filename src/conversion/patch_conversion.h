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

// What a patch's faithful instrument will be, before its data are written:
// for a module, whose notes last as long as its instruments say.
struct planned_sample {
    uint32_t length;         // bytes
    uint32_t type;           // the XI type byte: loop and 16-bit
    int32_t relative_note;   // semitones
    int32_t finetune;        // 1/128 semitone
    int32_t timidity_pan;    // 0 to 127, the wave's own as timidity pans it
};

struct instrument_plan {
    xi_instrument_block block;
    planned_sample samples[xi_max_samples];
    int32_t fixed_key;  // the key (MIDI) every note sounds at its own pitch
                        // on (a drum's own, note=); -1: none
    bool keeps_loop;    // a drum that keeps its loop (keep=loop)
};

// The faithful instrument of the patch from the start of `input`, made for
// the run's tempo; reads its headers only.
run_error plan_instrument(FILE* input, const entry_options& entry, const run_context& run,
                          instrument_plan& plan);

// convert_patch into `output` (from create_output; null when it could not
// be created), named `name`, as an .xi file with the given instrument name.
// Without an output the patch is still read and listed, then the result is
// "Could not create NAME". On a failure the output is discarded.
run_error convert_patch_to_xi_file(FILE* input, FILE* output, const char* name,
                                   const char* instrument_name, const entry_options& entry,
                                   const run_context& run, bool listed);
