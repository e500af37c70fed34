// The patch-set conversion: every patch that ultrasnd.ini assigns in bank 0
// of its melodic and drum sections becomes "gmp_%02x.xi".
#pragma once

#include <cstdio>

void convert_patch_set(FILE* ini);
