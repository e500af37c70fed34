// A GUS patch converted as "tembrix in.pat".
#include <cstdint>
#include <cstdlib>

#include "fixtures.h"
#include "harness.h"

namespace {

const fuzz_output* output_named(const fuzz_run& run, const char* name)
{
    for (const fuzz_output& out : run.outputs) {
        if (out.name == name) return &out;
    }
    return nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::map<std::string, std::vector<uint8_t>> files;
    files["in.pat"].assign(data, data + size);
    fuzz_run run = run_in_memory(files, "in.pat");
    if (run.budget_spent) return 0;

    // A stopped patch leaves only the XI file header; a converted one is as
    // long as its sample headers say.
    const fuzz_output* xi = output_named(run, "in.xi");
    if (xi == nullptr) std::abort();
    if (run.exit_status != 0) {
        if (run.exit_status != 1 || xi->size != 66) std::abort();
        return 0;
    }
    if (xi->head.size() < 298 || u16_at(xi->head, 296) > 16) std::abort();
    if (xi->size != xi_stated_size(xi->head)) std::abort();
    return 0;
}
