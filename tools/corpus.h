// What the tools that play a whole corpus of patches share: reading their
// command line, converting one patch, and the worker threads.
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

// Walks a command line: handle(word, value) for each word after the
// program's name, where value() takes the word after it (usage() when there
// is none); usage() when handle returns false, for a word it does not know.
using option_value = std::function<std::string()>;
void for_each_option(int argc, char** argv, void (*usage)(),
                     const std::function<bool(const std::string&, const option_value&)>& handle);

// Calls work(i) for every i below count on `jobs` threads (0: one a
// processor, at most 8), each i once, and counts the patches done on
// stderr. work must not throw.
void for_each_patch(size_t count, unsigned jobs, const std::function<void(size_t)>& work);
