// The FFF listing: every chunk of an InterWave patch-set file on the console.
#pragma once

#include <cstdio>

// The companion ".dat" stream may be null; it is never read.
void list_fff(FILE* fff, FILE* companion);
