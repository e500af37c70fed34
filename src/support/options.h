// What one run was asked to do, as the driver reads it from the command
// line: one value, handed down to every job, walker and conversion. Nothing
// below the driver reads the command line or keeps an option of its own.
#pragma once

#include <cstdint>

enum conversion_kind {
    conversion_default,   // field for field
    conversion_faithful,  // to sound like the patch as timidity plays it
};

struct run_options {
    conversion_kind conversion = conversion_default;
};
