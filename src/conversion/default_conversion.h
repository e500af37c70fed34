// The default conversion: a GUS patch as an XI instrument field for field.
#pragma once

#include <cstdio>

#include "formats/gus/patch_wave.h"
#include "formats/xi/xi_instrument.h"
#include "support/errors.h"

// The instrument block: the key map by frequency ranges in sort order, the
// first sorted wave's envelope (stages 1 to 3, sustain at point 2) and
// vibrato bytes, fadeout 128.
xi_instrument_block default_instrument_block(const patch_contents& patch);

// The block, one sample header per wave in sort order, then their data,
// read back from the patch at each wave's data_offset.
run_error write_default_instrument(FILE* input, const instrument_destination& to,
                                   const patch_contents& patch);
