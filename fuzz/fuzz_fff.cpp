// An FFF file listed as "tembrix in.fff".
#include <cstdint>
#include <cstdlib>

#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::map<std::string, std::vector<uint8_t>> files;
    files["in.fff"].assign(data, data + size);
    fuzz_run run = run_in_memory(files, "in.fff");
    // The listing never stops the run and writes no file.
    if (!run.budget_spent && run.exit_status != 0) std::abort();
    if (run.outputs.size() != 1) std::abort();
    return 0;
}
