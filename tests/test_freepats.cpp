// The freepats collection (Debian package freepats), converted patch by
// patch: every patch converts but the one of 21 waves, and each XI file is
// as long as its sample headers say.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include "runs.h"

namespace {

// Converts the patches of the freepats collection singly and as patch sets, and checks the results
// against each other. The single runs compare each file's size with what its own headers state;
// the set runs compare the list of files written and, where all entries convert, each file's
// content with that of a single conversion. The one patch with too many waves is expected to fail,
// alone and within a set.
TEST(Freepats, EveryPatchConvertsToAFileOfItsStatedLength)
{
    REQUIRE_FREEPATS();
    std::vector<std::string> patches = freepats_patches();
    int converted = 0;
    std::vector<std::string> refused;
    for (const std::string& path : patches) {
        std::string dir = make_temp_dir();
        write_file(dir + "/p.pat", read_file(path));
        run_result r = run_tembrix(dir, {"p.pat"});
        if (r.exit_status != 0) {
            // The text from the last "Error:" to the end must be exactly this message, so a patch
            // refused for another reason fails the test.
            EXPECT_EQ(r.console.substr(r.console.rfind("Error:")),
                      "Error: More than 16 waves in layer\n")
                << path;
            refused.push_back(path.substr(path.rfind('/') + 1));
            continue;
        }
        bytes xi = read_file(dir + "/p.xi");
        // The count read below lies at bytes 296 and 297, so a file needs at least 298 bytes
        // before it is looked at.
        ASSERT_GE(xi.size(), 298u) << path;
        EXPECT_EQ(xi.size(), xi_stated_size(xi)) << path;
        EXPECT_GT(u16_at(xi, 296), 0u) << path;
        ++converted;
    }
    EXPECT_EQ(refused.size(), 1u);
    // Keeps a list of patches that is nearly empty from passing.
    EXPECT_GT(converted, 100);
}

}  // namespace

namespace {

TEST(Freepats, WholeCollectionAsAPatchSet)
{
    REQUIRE_FREEPATS();
    // With true the patch of 21 waves is left out, so the run must end with status 0; the next
    // test passes false and expects 1.
    freepats_set set = freepats_ini(true);
    std::string dir = make_temp_dir();
    write_text_file(dir + "/ultrasnd.ini", set.ini);
    run_result r = run_tembrix(dir, {"ultrasnd.ini"});
    EXPECT_EQ(r.exit_status, 0) << r.console.substr(r.console.size() - 200);
    std::vector<std::string> expected_files = {"env", "ultrasnd.ini"};
    for (const auto& entry : set.expected) expected_files.push_back(entry.first);
    std::sort(expected_files.begin(), expected_files.end());
    EXPECT_EQ(list_files(dir), expected_files);
    for (const auto& [gmp, patch] : set.expected) {
        bytes xi = read_file(dir + "/" + gmp);
        ASSERT_GT(xi.size(), 66u) << gmp;
        // The first 66 bytes are left out of the comparison; everything after them must be the
        // same.
        EXPECT_TRUE(slice(xi, 66) == single_conversion_body(read_file(patch)))
            << gmp << " differs from the single conversion of " << patch;
    }
}

TEST(Freepats, PatchSetPassesOverThePatchOf21Waves)
{
    REQUIRE_FREEPATS();
    freepats_set set = freepats_ini(false);
    std::string dir = make_temp_dir();
    write_text_file(dir + "/ultrasnd.ini", set.ini);
    run_result r = run_tembrix(dir, {"ultrasnd.ini"});
    EXPECT_EQ(r.exit_status, 1);
    // The file number is the program plus one in hexadecimal: 84 becomes 85, or 55. The last line
    // shows that the run goes on to another patch.
    const std::string lost = "084_Charang.pat--> gmp_55.xi"
                             "\nNot converted: program 84 084_Charang: More than 16 waves in layer"
                             "\nConverting patch ";
    EXPECT_NE(r.console.find(lost), std::string::npos);
    const std::string tail = "--> gmp_d5.xi\nError: 1 of " + std::to_string(set.expected.size()) +
                             " entries not converted\n";
    ASSERT_GE(r.console.size(), tail.size());
    EXPECT_EQ(r.console.substr(r.console.size() - tail.size()), tail);
    // Every other entry is converted, before it and after it.
    std::vector<std::string> expected_files = {"env", "ultrasnd.ini"};
    for (const auto& entry : set.expected) {
        // No file may be left behind for the entry that failed.
        if (entry.first != "gmp_55.xi") expected_files.push_back(entry.first);
    }
    std::sort(expected_files.begin(), expected_files.end());
    EXPECT_EQ(list_files(dir), expected_files);
}

}  // namespace
