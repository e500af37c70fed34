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
    if (!run.budget_spent && run.exit_status != 0 && run.exit_status != 1) std::abort();
    return 0;
}
