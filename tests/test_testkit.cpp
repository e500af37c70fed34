// The test kit's process runner, which every whole-run test goes through.
#include <gtest/gtest.h>

#include "runs.h"

namespace {

TEST(TestKit, RunProgramPassesArgumentsWithoutAShell)
{
    std::string dir = make_temp_dir();
    run_result r = run_program({"printf", "%s|", "a b", "$(false);x"}, "", dir, {});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.console, "a b|$(false);x|");
    EXPECT_EQ(run_program({"sh", "-c", "exit 3"}, "", dir, {}).exit_status, 3);
    EXPECT_EQ(run_program({"no-such-program-here"}, "", dir, {}).exit_status, 127);
}

}  // namespace
