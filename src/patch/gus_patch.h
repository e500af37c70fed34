// The GUS patch reader: convert_patch reads and lists one patch, writes the
// side file "env", sorts the waves and, given an output stream, writes the
// XI body behind the XI file header that the caller has written.
#pragma once

#include <cstdio>

void convert_patch(FILE* input, FILE* output);
