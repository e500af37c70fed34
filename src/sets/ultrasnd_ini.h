// The ultrasnd.ini walker: every patch that ultrasnd.ini assigns in bank 0
// of its melodic and drum sections becomes "gmp_%02x.xi".
#pragma once

#include <cstdio>

#include "conversion/run_context.h"
#include "support/errors.h"

// Converts every entry. An entry whose patch is missing or cannot be
// converted is lost and the walk goes on (the result then says how many);
// a gmp file that cannot be made stops it.
run_error convert_ultrasnd_ini(FILE* ini, const run_context& run);
