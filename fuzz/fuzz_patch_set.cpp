// An ultrasnd.ini and the patches it names, converted as
// "tembrix ultrasnd.ini". The input holds the ini, then up to eight patch
// files p0.pat to p7.pat, separated by the line "@@file@@".
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const char separator[] = "\n@@file@@\n";
    const size_t separator_length = sizeof separator - 1;
    std::map<std::string, std::vector<uint8_t>> files;
    std::string name = "ultrasnd.ini";
    size_t start = 0;
    int next_patch = 0;
    for (size_t at = 0; at <= size; ++at) {
        bool split = at + separator_length <= size &&
                     std::memcmp(data + at, separator, separator_length) == 0 && next_patch < 8;
        if (split || at == size) {
            files[name].assign(data + start, data + at);
            if (!split) break;
            name = "p" + std::to_string(next_patch++) + ".pat";
            at += separator_length - 1;
            start = at + 1;
        }
    }
    fuzz_run run = run_in_memory(files, "ultrasnd.ini");
    if (!run.budget_spent && run.exit_status != 0 && run.exit_status != 1) std::abort();
    return 0;
}
