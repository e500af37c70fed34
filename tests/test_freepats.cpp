// The freepats collection (Debian package freepats), converted patch by
// patch: every patch converts but the one of 21 waves, and each XI file is
// as long as its sample headers say.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "fixtures.h"

namespace {

const std::string freepats_dir = "/usr/share/midi/freepats";

std::vector<std::string> freepats_patches()
{
    std::vector<std::string> paths;
    for (const char* bank : {"Tone_000", "Drum_000"}) {
        for (const std::string& name : list_files(freepats_dir + "/" + bank)) {
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".pat") == 0) {
                paths.push_back(freepats_dir + "/" + bank + "/" + name);
            }
        }
    }
    return paths;
}

uint32_t u32_at(const bytes& b, size_t at)
{
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

TEST(Freepats, EveryPatchConvertsToAFileOfItsStatedLength)
{
    std::vector<std::string> patches = freepats_patches();
    if (patches.empty()) {
        GTEST_SKIP() << "freepats is not installed: apt-get install freepats";
    }
    int converted = 0;
    std::vector<std::string> refused;
    for (const std::string& path : patches) {
        std::string dir = make_temp_dir();
        write_file(dir + "/p.pat", read_file(path));
        run_result r = run_tembrix(dir, {"p.pat"});
        if (r.exit_status != 0) {
            EXPECT_EQ(r.console.substr(r.console.rfind("Error:")),
                      "Error: More than 16 waves in layer\n")
                << path;
            refused.push_back(path.substr(path.rfind('/') + 1));
            continue;
        }
        bytes xi = read_file(dir + "/p.xi");
        ASSERT_GE(xi.size(), 298u) << path;
        uint32_t samples = xi[296] | (xi[297] << 8);
        uint64_t stated = 298 + 40ull * samples;
        for (uint32_t k = 0; k < samples; ++k) stated += u32_at(xi, 298 + 40 * k);
        EXPECT_EQ(xi.size(), stated) << path;
        EXPECT_GT(samples, 0u) << path;
        ++converted;
    }
    EXPECT_EQ(refused.size(), 1u);
    EXPECT_GT(converted, 100);
}

}  // namespace
