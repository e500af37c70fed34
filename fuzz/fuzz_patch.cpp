// A GUS patch converted as "tembrix in.pat".
#include <cstdint>
#include <cstdlib>

#include "fixtures.h"
#include "harness.h"

namespace {

// The file a run leaves under a name: the last output completed with it.
const fuzz_output* file_left(const fuzz_run& run, const char* name)
{
    const fuzz_output* left = nullptr;
    for (const fuzz_output& out : run.outputs) {
        if (out.name == name && out.completed) left = &out;
    }
    return left;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::map<std::string, std::vector<uint8_t>> files;
    files["in.pat"].assign(data, data + size);
    fuzz_run run = run_in_memory(files, "in.pat");
    if (run.budget_spent) return 0;

    // A stopped patch leaves no XI file; a converted one is as long as its
    // sample headers say.
    const fuzz_output* xi = file_left(run, "in.xi");
    if (run.exit_status != 0) {
        if (run.exit_status != 1 || xi != nullptr) std::abort();
        return 0;
    }
    if (xi == nullptr) std::abort();
    if (xi->head.size() < 298 || u16_at(xi->head, 296) > 16) std::abort();
    if (xi->size != xi_stated_size(xi->head)) std::abort();
    return 0;
}
