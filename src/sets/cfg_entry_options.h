// An entry's options in a timidity configuration.
#pragma once

#include "faithful/entry_options.h"

// One option of an entry ("amp=120", "pan=-50", "keep=loop") into `entry`,
// as timidity reads it: false when timidity would refuse it (no '=', an
// unknown key, a value out of range), which leaves `entry` as it was; an
// option timidity knows but the record does not hold (rate=, comm=, ...)
// is true and changes nothing.
bool read_timidity_option(const char* option, entry_options& entry);
