// Inputs the fuzzers once tripped over, run through the real tool: each ends
// with exit status 0 or 1, never with a signal or a stall.
#include <gtest/gtest.h>

#include <cstring>

#include "fixtures.h"

namespace {

const std::string regressions = TEMBRIX_SOURCE_DIR "/tests/fuzz_regressions";

// The patch-set inputs hold the ini, then the patches p0.pat to p7.pat,
// separated by the line "@@file@@".
void lay_out_patch_set(const std::string& dir, const bytes& input)
{
    const std::string separator = "\n@@file@@\n";
    std::string name = "ultrasnd.ini";
    size_t start = 0;
    int next = 0;
    for (size_t at = 0; at <= input.size(); ++at) {
        bool split = at + separator.size() <= input.size() && next < 8 &&
                     std::memcmp(input.data() + at, separator.data(), separator.size()) == 0;
        if (split || at == input.size()) {
            write_file(dir + "/" + name, bytes(input.begin() + static_cast<long>(start),
                                               input.begin() + static_cast<long>(at)));
            if (!split) break;
            name = "p" + std::to_string(next++) + ".pat";
            at += separator.size() - 1;
            start = at + 1;
        }
    }
}

TEST(FuzzRegressions, EveryInputEndsNormally)
{
    struct target {
        const char* name;
        const char* argument;
    };
    const target targets[] = {{"patch", "in.pat"}, {"patch_set", "ultrasnd.ini"}, {"fff", "in.fff"}};
    int inputs = 0;
    for (const target& t : targets) {
        for (const std::string& file : list_files(regressions + "/" + t.name)) {
            bytes input = read_file(regressions + "/" + t.name + "/" + file);
            std::string dir = make_temp_dir();
            if (std::string(t.name) == "patch_set") {
                lay_out_patch_set(dir, input);
            } else {
                write_file(dir + "/" + t.argument, input);
            }
            run_result r = run_tembrix_capped(dir, {t.argument}, 8u << 20);
            if (!r.capped) {
                EXPECT_TRUE(r.exit_status == 0 || r.exit_status == 1)
                    << t.name << "/" << file << ": exit " << r.exit_status;
            }
            ++inputs;
        }
    }
    EXPECT_GT(inputs, 0);
}

}  // namespace
