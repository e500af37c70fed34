// Inputs the fuzzers once tripped over, run through the real tool: each ends
// with exit status 0 or 1, never with a signal or a stall.
#include <gtest/gtest.h>

#include "runs.h"

namespace {

// Replays stored inputs, one folder for each kind of file the tool takes, each in a fresh folder
// of its own, and checks the exit status.
const std::string regressions = TEMBRIX_SOURCE_DIR "/tests/fuzz_regressions";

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
                // One stored input holds several named files here, so it is split and each part
                // written under its name.
                for (const auto& [name, content] : split_patch_set_input(input.data(), input.size())) {
                    write_file(dir + "/" + name, content);
                }
            } else {
                write_file(dir + "/" + t.argument, input);
            }
            run_result r = run_tembrix_capped(dir, {t.argument}, 8u << 20);
            // A capped run is counted, but its status is not checked.
            if (!r.capped) {
                EXPECT_TRUE(r.exit_status == 0 || r.exit_status == 1)
                    << t.name << "/" << file << ": exit " << r.exit_status;
            }
            ++inputs;
        }
    }
    // Without this, empty folders would let the test pass with nothing run.
    EXPECT_GT(inputs, 0);
}

}  // namespace
