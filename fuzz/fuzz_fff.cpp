// An FFF file listed as "tembrix in.fff".
#include <cstdint>
#include <algorithm>
#include <cstdlib>

#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::map<std::string, std::vector<uint8_t>> files;
    files["in.fff"].assign(data, data + size);
    fuzz_run run = run_in_memory(files, "in.fff");
    // The listing writes no file, and stops only on a file cut inside a
    // chunk, with that message last.
    if (run.outputs.size() != 1) std::abort();
    if (run.budget_spent || run.exit_status == 0) return 0;
    if (run.exit_status != 1) std::abort();
    static const char message[] = "Error: FFF file ends inside a chunk\n";
    const fuzz_output& console = run.outputs[0];
    if (console.size != console.head.size()) return 0;  // too long to see its end
    size_t length = sizeof message - 1;
    if (console.head.size() < length ||
        !std::equal(console.head.end() - static_cast<long>(length), console.head.end(), message)) {
        std::abort();
    }
    return 0;
}
