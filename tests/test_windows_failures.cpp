// Failed runs of the Windows build under wine against the build under test:
// the same messages, the same exit status, and every file left as the Linux
// build leaves it (an existing output replaced when the run succeeds, kept
// when it fails). Runs when TEMBRIX_WINDOWS_EXE names a tembrix.exe and
// wine is installed, as the Windows tests do.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>

#include "runs.h"

namespace {

// Runs the Linux build and the Windows build on identical folders and expects the same exit
// status, the same console text apart from carriage returns, and the same files. The tests hand
// expect_same_failure a list of laid_out items, the one argument and the exit status wanted; it
// builds two temporary folders with lay_out and runs one build in each. The Linux run is checked
// against the wanted status, and the Windows run is then measured against the Linux run.
// REQUIRE_WINE has to come first in a test.
struct laid_out {
    std::string name;
    bytes content;  // a directory when empty and the name ends in '/'
};

// A name ending in '/' makes a folder and its content is ignored. Files are written without making
// parent folders, so the names used here have no folder in them.
void lay_out(const std::string& dir, const std::vector<laid_out>& files)
{
    for (const laid_out& f : files) {
        if (!f.name.empty() && f.name.back() == '/') {
            make_dirs(dir + "/" + f.name.substr(0, f.name.size() - 1));
        } else {
            write_file(dir + "/" + f.name, f.content);
        }
    }
}

void expect_same_failure(const std::vector<laid_out>& files, const std::string& argument,
                         int exit_status)
{
    std::string linux_dir = make_temp_dir();
    std::string windows_dir = make_temp_dir();
    lay_out(linux_dir, files);
    lay_out(windows_dir, files);
    run_result on_linux = run_program({TEMBRIX_EXE}, "tembrix", linux_dir, {argument});
    run_result on_windows = run_windows_build(windows_dir, {argument});
    EXPECT_EQ(on_linux.exit_status, exit_status) << argument;
    EXPECT_EQ(on_windows.exit_status, on_linux.exit_status) << argument;
    EXPECT_EQ(without_carriage_returns(on_windows.console), on_linux.console) << argument;
    std::vector<std::string> names = list_files(linux_dir);
    EXPECT_EQ(list_files(windows_dir), names) << argument;
    for (const std::string& name : names) {
        struct stat st;
        // Folders were already compared by name through list_files; their bytes cannot be read, so
        // they are skipped here.
        if (stat((linux_dir + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
        EXPECT_TRUE(read_file(windows_dir + "/" + name) == read_file(linux_dir + "/" + name))
            << argument << ": " << name << " differs";
    }
}

const bytes precious = as_bytes("precious\n");

// The wave's header states one size while the data has another: one_wave_patch(300, 100) gives a
// wave cut short by 200 bytes, one_wave_patch(10, 10) a whole one.
bytes one_wave_patch(uint32_t stated, uint32_t present)
{
    gus_patch p;
    gus_wave w;
    w.wave_size = stated;
    for (uint32_t i = 0; i < present; ++i) w.data.push_back(static_cast<uint8_t>(i * 5));
    p.waves = {w};
    return build_patch(p);
}

TEST(Windows, ExistingFilesAreReplacedWhenARunSucceeds)
{
    REQUIRE_WINE();
    // The helper takes the wanted status, so it also serves runs that succeed: 0 here.
    expect_same_failure({{"piano.pat", one_wave_patch(300, 300)},
                         {"piano.xi", precious},
                         {"env", precious}},
                        "piano.pat", 0);
    expect_same_failure({{"a.pat", one_wave_patch(10, 10)},
                         {"gmp_01.xi", precious},
                         {"ultrasnd.ini", as_bytes("[Melodic Bank 0]\r\n0=a\r\n")}},
                        "ultrasnd.ini", 0);
}

TEST(Windows, FailedRunsLeaveFilesAsTheyWere)
{
    REQUIRE_WINE();
    expect_same_failure({{"e.pat", {}}, {"e.xi", precious}}, "e.pat", 1);
    expect_same_failure({{"cut.pat", one_wave_patch(300, 100)}, {"cut.xi", precious}}, "cut.pat",
                        1);
    expect_same_failure({{"piano.pat", one_wave_patch(10, 10)}, {"piano.xi/", {}}}, "piano.pat",
                        1);
    expect_same_failure({{"dir.pat/", {}}}, "dir.pat", 1);
    // The second entry's patch is cut short, so the run has to fail with the old gmp_02.xi in its
    // place.
    expect_same_failure({{"a.pat", one_wave_patch(10, 10)},
                         {"cut.pat", one_wave_patch(300, 100)},
                         {"gmp_02.xi", precious},
                         {"gmp_03.xi/", {}},
                         {"ultrasnd.ini", as_bytes("[Melodic Bank 0]\n0=a\n1=cut\n")}},
                        "ultrasnd.ini", 1);
    expect_same_failure({{"a.pat", one_wave_patch(10, 10)},
                         {"gmp_02.xi/", {}},
                         {"ultrasnd.ini", as_bytes("[Melodic Bank 0]\n0=a\n1=a\n")}},
                        "ultrasnd.ini", 1);
    byte_writer fff;
    fff.text("FFFF", 4);
    fff.u32(0);
    program_head(fff, 0x100);
    expect_same_failure({{"set.fff", fff.out}}, "set.fff", 1);
}

}  // namespace
