// The ultrasnd.ini walker: every patch that ultrasnd.ini assigns in bank 0
// of its melodic and drum sections becomes "gmp_%02x.xi".
#pragma once

#include <cstdio>

#include "conversion/run_context.h"
#include "sets/set_entry.h"
#include "support/errors.h"

// Walks the set and hands each bank-0 entry to the handler as it comes.
run_error walk_ultrasnd_ini(FILE* ini, const char* ini_name, const run_context& run,
                            const set_entry_handler& handler);

// ini is open for reading; ini_name is the name it was opened by, under
// whose folder the patches of a DOS folder copied elsewhere are found. An
// entry whose patch is missing or cannot be converted is lost and the walk
// goes on (the result then says how many); a gmp file that cannot be made
// stops it.
run_error convert_ultrasnd_ini(FILE* ini, const char* ini_name, const run_context& run);
