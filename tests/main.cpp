// The test program's entry point. With TEMBRIX_REQUIRE_ALL=1 in the
// environment (CI sets it), a test that skips itself (a package or a build
// that it needs is missing) fails instead, so that a run cannot go green
// with whole groups left out. Tests that need what only one CI step
// provides are left out of the other steps by name, not by a skip.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace {

bool skips_are_failures()
{
    const char* value = std::getenv("TEMBRIX_REQUIRE_ALL");
    return value != nullptr && std::strcmp(value, "1") == 0;
}

// Test-end events reach the listeners in reverse order: appended behind the
// result printer, this one runs before it, so the printer sees the failure.
class skip_guard : public testing::EmptyTestEventListener {
    void OnTestEnd(const testing::TestInfo& test) override
    {
        if (skips_are_failures() && test.result()->Skipped()) {
            ADD_FAILURE() << "the test skipped itself, and TEMBRIX_REQUIRE_ALL=1 turns every "
                             "skip into a failure";
        }
    }
};

}  // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append(new skip_guard);
    return RUN_ALL_TESTS();
}
