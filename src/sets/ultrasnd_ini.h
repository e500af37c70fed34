// The ultrasnd.ini walker: every patch that ultrasnd.ini assigns in bank 0
// of its melodic and drum sections becomes "gmp_%02x.xi".
#pragma once

#include <cstdio>

#include "conversion/run_context.h"
#include "support/errors.h"

// Converts every entry; stops at the first that fails.
run_error convert_ultrasnd_ini(FILE* ini, const run_context& run);
