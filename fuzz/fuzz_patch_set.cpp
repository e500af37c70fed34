// An ultrasnd.ini and the patches it names, converted as
// "tembrix ultrasnd.ini". The input holds the ini, then up to eight patch
// files p0.pat to p7.pat, separated by the line "@@file@@".
#include <cstdint>
#include <cstdlib>

#include "fixtures.h"
#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::map<std::string, std::vector<uint8_t>> files;
    for (auto& [name, content] : split_patch_set_input(data, size)) files[name] = std::move(content);
    fuzz_run run = run_in_memory(files, "ultrasnd.ini");
    if (run.budget_spent) return 0;
    if (run.exit_status != 0 && run.exit_status != 1) std::abort();
    // Every gmp file the run leaves is complete: as long as its headers say.
    for (const fuzz_output& out : run.outputs) {
        if (!out.completed || out.name.compare(0, 4, "gmp_") != 0) continue;
        if (out.head.size() < 298 || u16_at(out.head, 296) > 16) std::abort();
        if (out.size != xi_stated_size(out.head)) std::abort();
    }
    return 0;
}
