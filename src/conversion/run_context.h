// What a run hands every job, walker and conversion: its options, its
// console and the record of "env", all owned by the driver.
#pragma once

#include "conversion/envelope_side_file.h"
#include "support/log.h"
#include "support/run_options.h"

struct run_context {
    const run_options& options;
    console_log& log;
    envelope_side_file& env;
};
