// The fuzzing harness: runs the whole tool in process on files held in
// memory, with every output (console and files) counted against a byte
// budget so that a legal but huge conversion does not stall the fuzzer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct fuzz_output {
    std::string name;
    uint64_t size = 0;
    std::vector<uint8_t> head;  // the first bytes written
    bool completed = false;     // took its name: a file the run leaves
};

struct fuzz_run {
    int exit_status = 0;          // 0, or the status the tool ended with
    bool budget_spent = false;    // the run was stopped by the harness
    std::vector<fuzz_output> outputs;  // every file written, console first
};

// Runs tembrix with one argument over the given files.
fuzz_run run_in_memory(const std::map<std::string, std::vector<uint8_t>>& files,
                       const std::string& argument);
