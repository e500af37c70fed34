// The patch-set conversion of a timidity configuration (freepats.cfg,
// eawpats' timidity.cfg): every patch that melodic bank 0 and drum set 0
// assign becomes "gmp_%02x.xi", numbered as in ultrasnd.ini.
#pragma once

#include <cstdio>

#include "conversion/run_context.h"
#include "sets/set_entry.h"
#include "support/errors.h"

// Walks the configuration and hands each entry that holds a program of
// bank 0 or a note of drum set 0 at the end to the handler, in the order of
// the entries; *entries counts them (0: it names no GUS patch there).
run_error walk_timidity_cfg(FILE* cfg, const char* cfg_name, const run_context& run,
                            const set_entry_handler& handler, uint32_t* entries);

// cfg is open for binary reading; cfg_name is the name it was opened by,
// whose folder is searched, after the dir folders, for patches and sourced
// files. A missing or unconvertible patch loses its entry and the walk goes
// on (the result then says how many); anything else stops it.
run_error convert_timidity_cfg(FILE* cfg, const char* cfg_name, const run_context& run);
