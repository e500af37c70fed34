// The faithful conversion: a GUS patch as an XI instrument built to play as
// timidity plays the patch, rather than field for field.
#pragma once

#include <cstdint>
#include <cstdio>

#include "faithful/entry_options.h"
#include "formats/gus/patch_wave.h"
#include "formats/xi/xi_instrument.h"
#include "support/errors.h"
#include "support/log.h"

// The instrument block, sample headers and sample data; reads the sample
// data back from the patch. `entry` holds what a timidity configuration
// says of the patch; the tick-counted values are made for `tempo` (BPM).
// The waves it keeps of a patch of more than 16 are printed to out's log,
// listing on or off.
run_error write_faithful_instrument(FILE* input, const instrument_destination& to,
                                    const patch_contents& patch, const entry_options& entry,
                                    uint32_t tempo, const listing& out);
