// What the tools that play a whole corpus of patches share: converting one
// patch, and the worker threads.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "runs.h"

// tembrix run in dir on its p.pat, with `options` before the file name:
// the exit status and the p.xi it wrote (empty when none).
struct conversion {
    int exit_status = -1;
    bytes xi;
};
conversion convert_patch(const std::string& tembrix, const std::string& dir,
                         const std::vector<std::string>& options);

// Calls work(i) for every i below count on `jobs` threads (0: one a
// processor, at most 8), each i once, and counts the patches done on
// stderr. work must not throw.
void for_each_patch(size_t count, unsigned jobs, const std::function<void(size_t)>& work);
