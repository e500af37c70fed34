// The collection fixtures and the timidity harness (collection.h): what
// timidity loads is what later tests compare a converted set with, so the
// harness is checked against timidity itself here.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "collection.h"
#include "fixtures.h"

namespace {

bool timidity_installed()
{
    return std::system("timidity --version >/dev/null 2>&1") == 0;
}

#define REQUIRE_TIMIDITY()                                                         \
    do {                                                                           \
        if (!timidity_installed()) {                                               \
            GTEST_SKIP() << "timidity is not installed: apt-get install timidity"; \
        }                                                                          \
    } while (0)

TEST(TimidityHarness, TellsWhichFileEachProgramAndDrumLoadedFrom)
{
    REQUIRE_TIMIDITY();
    std::string dir = make_temp_dir();
    make_dirs(dir + "/p");
    write_file(dir + "/p/piano.pat", patch_marked(1));
    write_file(dir + "/p/kick.pat", patch_marked(2));
    write_text_file(dir + "/two.cfg", "dir " + dir + "/p\nbank 0\n5 piano\ndrumset 0\n36 kick\n");
    const instrument_slot piano{false, 0, 5};
    const instrument_slot kick{true, 0, 36};
    timidity_run run = timidity_loads(dir, "two.cfg", {piano, kick});
    ASSERT_EQ(run.status, 0) << run.console;
    ASSERT_EQ(run.loads.size(), 2u) << run.console;
    EXPECT_EQ(run.loads[piano].name, "piano");
    EXPECT_EQ(run.loads[piano].file, dir + "/p/piano.pat");
    EXPECT_EQ(run.loads[piano].error, "");
    EXPECT_EQ(run.loads[kick].name, "kick");
    EXPECT_EQ(run.loads[kick].file, dir + "/p/kick.pat");
    // One wave each, at full peak: the marked patch's 8-bit byte 1 (or 2)
    // becomes 256 (512) of 32768.
    EXPECT_EQ(run.loads[piano].volumes, std::vector<double>({128.0}));
    EXPECT_EQ(run.loads[kick].volumes, std::vector<double>({64.0}));
}

TEST(TimidityHarness, ReadsTheEawpatsLayoutAsTimidityDoes)
{
    REQUIRE_TIMIDITY();
    eawpats_layout layout = make_eawpats_layout(small_eawpats_collection());
    std::vector<instrument_slot> slots = {
        {false, 0, 0}, {false, 0, 1}, {false, 0, 2}, {false, 0, 25},
        {true, 0, 36}, {true, 0, 38}, {true, 0, 42},
    };
    // Run from the root, as from any folder but the configuration's own.
    timidity_run run = timidity_loads(layout.root, layout.config, slots);
    ASSERT_EQ(run.status, 0) << run.console;
    const std::string p = layout.patch_folder + "/";
    std::map<instrument_slot, std::string> expected = {
        {slots[0], p + "acpiano.pat"},          {slots[1], p + "britepno.pat"},
        {slots[2], p + "synpiano.pat.gz"},      {slots[3], p + "guitars/nylongt2.pat"},
        {slots[4], p + "kick1.pat"},            {slots[5], p + "snare1.pat"},
        {slots[6], p + "hihatcl.pat"},
    };
    std::map<instrument_slot, std::string> loaded;
    for (const auto& load : run.loads) loaded[load.first] = load.second.file;
    EXPECT_EQ(loaded, expected) << run.console;
    // amp=120 takes the place of the full-peak scaling.
    EXPECT_TRUE(run.loads[slots[0]].volumes.empty());
    EXPECT_EQ(run.loads[slots[1]].volumes.size(), 1u);
}

TEST(TimidityHarness, ReportsAPatchThatDoesNotLoad)
{
    // timidity's own words, as -idvvv prints them.
    std::string console =
        "Tonebank 1 3: gone\n"
        "Trying to open gone\n"
        "Trying to open gone.pat\n"
        "Instrument `gone' can't be found.\n"
        "Couldn't load instrument gone (tone bank 1, program 3)\n"
        "Drumset 1 35(B): bad\n"
        "Trying to open bad\n"
        "bad: not an instrument\n"
        "Tonebank 0 1: same\n"
        "Trying to open p/same.pat\n"
        "Rate/Low/Hi/Root = 22050/0/0/0\n"
        " * volume comp: 2.000000\n"
        "Tonebank 0 2: same\n"
        " * Cached\n"
        "Tonebank 1 3: gone\n"
        "Trying to open gone\n"
        "Instrument `gone' can't be found.\n";
    // progbase 1: the printed programs and drum sets are one more.
    auto loads = parse_timidity_loads(console, 1);
    ASSERT_EQ(loads.size(), 4u);
    const timidity_load& gone = loads[{false, 1, 2}];
    EXPECT_EQ(gone.name, "gone");
    EXPECT_EQ(gone.file, "");
    EXPECT_EQ(gone.error, "Instrument `gone' can't be found.");
    EXPECT_EQ(loads[(instrument_slot{true, 0, 35})].error, "bad: not an instrument");
    EXPECT_EQ(loads[(instrument_slot{false, 0, 0})].file, "p/same.pat");
    EXPECT_EQ(loads[(instrument_slot{false, 0, 0})].volumes, std::vector<double>({2.0}));
    EXPECT_EQ(loads[(instrument_slot{false, 0, 1})].file, "p/same.pat");
}

}  // namespace
