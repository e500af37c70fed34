// The GUS patch reader: read_patch reads and lists one patch and sorts its
// waves. It writes nothing; what it read goes back to the caller, which
// chooses the writer.
#pragma once

#include <cstdint>
#include <cstdio>

#include "formats/gus/patch_wave.h"
#include "support/errors.h"
#include "support/log.h"

// Reads the patch from the start of `input` into `patch` (every field the
// writers need, the position of each wave's sample data included, which is
// passed over), listing it to `out`. A layer of more than `wave_limit`
// waves is refused. A file that does not begin with a signature timidity
// plays ("GF1PATCH110" or "GF1PATCH100", then "ID#000002") is a wrong patch,
// stopped before anything is listed, or behind the header text when only
// the id is wrong; so is a patch that ends before its instrument, layer or
// wave count is checked. On a failure the listing so far stands and `patch`
// holds what was read.
run_error read_patch(FILE* input, uint32_t wave_limit, const listing& out, patch_contents& patch);
