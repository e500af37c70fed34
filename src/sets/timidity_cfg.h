// The patch-set conversion of a timidity configuration (freepats.cfg,
// eawpats' timidity.cfg): every patch that melodic bank 0 and drum set 0
// assign becomes "gmp_%02x.xi", numbered as in ultrasnd.ini.
#pragma once

#include <cstdio>

#include "conversion/run_context.h"
#include "support/errors.h"

// cfg is open for binary reading; cfg_name is the name it was opened by,
// whose folder is searched, after the dir folders, for patches and sourced
// files. A missing or unconvertible patch loses its entry and the walk goes
// on (the result then says how many); anything else stops it.
run_error convert_timidity_cfg(FILE* cfg, const char* cfg_name, const run_context& run);
