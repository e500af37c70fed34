// The FFF listing: every chunk of an InterWave patch-set file on the console.
// The ".dat" file that holds the waves is named inside, in the DATA chunk,
// and never read: the listing needs the FFF file alone.
#pragma once

#include <cstdio>

#include "support/errors.h"
#include "support/log.h"

// Lists the chunks; fails where a read fails or the file ends inside one.
run_error list_fff(FILE* fff, console_log& log);
