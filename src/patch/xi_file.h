// One XI file made from one open patch: the sequence that the driver and
// the patch set share. The file is written under a temporary name beside
// its own and takes that name only when complete; a run that stops on the
// way leaves the name as it was.
#pragma once

#include <cstdio>

#include "support/platform.h"

enum xi_file_caller {
    // The patch is listed; a file that cannot be created stops the run
    // after the listing.
    xi_for_single_patch,
    // A file that cannot be created stops the run before the patch is read;
    // otherwise "--> NAME" is printed and the patch is converted silently.
    xi_for_patch_set,
};

void convert_patch_to_xi_file(FILE* input, const char* name, name_form form,
                              const char* instrument_name, xi_file_caller caller);
