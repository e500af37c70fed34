// The faithful conversion: a GUS patch as an XI instrument built to play as
// timidity plays the patch, rather than field for field.
#pragma once

#include <cstdint>
#include <cstdio>

#include "faithful/entry_options.h"
#include "faithful/faithful.h"
#include "formats/gus/patch_wave.h"
#include "formats/xi/xi_instrument.h"
#include "support/errors.h"
#include "support/log.h"

// The instrument as the model makes it, before any sample data are read:
// which waves it keeps (at most 16), each as timidity holds it under the
// entry's options with its tuning, and the instrument block.
struct faithful_instrument {
    faithful_layout layout;
    faithful_fixed_note fixed;
    patch_wave waves[xi_max_samples];  // the kept waves, in sample order
    faithful_tuning tuning[xi_max_samples];
    xi_instrument_block block;
};

faithful_instrument build_faithful_instrument(const patch_contents& patch,
                                              const entry_options& entry, uint32_t tempo);

// The instrument block, sample headers and sample data; reads the sample
// data back from the patch. `entry` holds what a timidity configuration
// says of the patch; the tick-counted values are made for `tempo` (BPM).
// The waves it keeps of a patch of more than 16 are printed to out's log,
// listing on or off.
run_error write_faithful_instrument(FILE* input, const instrument_destination& to,
                                    const patch_contents& patch, const entry_options& entry,
                                    uint32_t tempo, const listing& out);
