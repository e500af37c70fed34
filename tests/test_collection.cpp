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
    // The shell runs the command, so a missing program comes back as a non-zero status and the
    // answer is false. Both output streams are dropped to keep the test log readable.
    return std::system("timidity --version >/dev/null 2>&1") == 0;
}

// A macro and not a function, because GTEST_SKIP() returns from the function it stands in: inside
// a helper it would leave only the helper, and the test body would run on. The do/while (0) makes
// the use a single statement that takes a semicolon.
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
    // The two patches carry different marks, so that the volumes checked at the end tell them
    // apart as well as their paths do.
    write_file(dir + "/p/piano.pat", patch_marked(1));
    write_file(dir + "/p/kick.pat", patch_marked(2));
    write_text_file(dir + "/two.cfg", "dir " + dir + "/p\nbank 0\n5 piano\ndrumset 0\n36 kick\n");
    // The slot's fields are, in order: drum or not, bank (or drum set), program (or note). "bank
    // 0" with "5 piano" is {false, 0, 5}; "drumset 0" with "36 kick" is {true, 0, 36}.
    const instrument_slot piano{false, 0, 5};
    const instrument_slot kick{true, 0, 36};
    timidity_run run = timidity_loads(dir, "two.cfg", {piano, kick});
    ASSERT_EQ(run.status, 0) << run.console;
    // Checked before the lookups below, since operator[] on the map adds an empty entry for a slot
    // that is not there, and the size would then no longer tell what timidity loaded.
    ASSERT_EQ(run.loads.size(), 2u) << run.console;
    EXPECT_EQ(run.loads[piano].name, "piano");
    EXPECT_EQ(run.loads[piano].file, dir + "/p/piano.pat");
    EXPECT_EQ(run.loads[piano].error, "");
    EXPECT_EQ(run.loads[kick].name, "kick");
    EXPECT_EQ(run.loads[kick].file, dir + "/p/kick.pat");
    // One wave each, at full peak: the marked patch's 8-bit byte 1 (or 2)
    // becomes 256 (512) of 32768.
    EXPECT_EQ(run.loads[piano].volumes, std::vector<double>({128.0}));
    // The full-peak scaling is 32768 divided by the wave's peak: 32768 / 256 = 128 for mark 1 and
    // 32768 / 512 = 64 for mark 2.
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
    // Tied to the order of `slots` above by index. The entries differ in how the file is found:
    // directly in the patch folder, with .gz behind the name, or in a subfolder.
    std::map<instrument_slot, std::string> expected = {
        {slots[0], p + "acpiano.pat"},          {slots[1], p + "britepno.pat"},
        {slots[2], p + "synpiano.pat.gz"},      {slots[3], p + "guitars/nylongt2.pat"},
        {slots[4], p + "kick1.pat"},            {slots[5], p + "snare1.pat"},
        {slots[6], p + "hihatcl.pat"},
    };
    // Reduced to slot and file, so that one comparison covers missing, extra and wrong loads
    // together.
    std::map<instrument_slot, std::string> loaded;
    for (const auto& load : run.loads) loaded[load.first] = load.second.file;
    EXPECT_EQ(loaded, expected) << run.console;
    // amp=120 takes the place of the full-peak scaling.
    EXPECT_TRUE(run.loads[slots[0]].volumes.empty());
    // The counterpart of the empty list above: a program whose volume was scaled does report its
    // one wave, so the empty list is not just a sign that volumes went unread.
    EXPECT_EQ(run.loads[slots[1]].volumes.size(), 1u);
}

// ------------------------------------------------- Tembrix against timidity

// The loads of a timidity run from files under `root` only: a slot that
// the configuration leaves alone may load from the system's SoundFont.
std::map<instrument_slot, std::string> loads_under(const timidity_run& run, const std::string& root)
{
    std::map<instrument_slot, std::string> files;
    for (const auto& load : loaded_files(run)) {
        // The slash belongs to the prefix: with root /tmp/a, the file /tmp/a/x.pat counts and
        // /tmp/ab/x.pat does not. A path shorter than the prefix simply compares unequal.
        if (load.second.compare(0, root.size() + 1, root + "/") == 0) files.insert(load);
    }
    return files;
}

// Every slot that either side names, to play.
std::vector<instrument_slot> slots_of(const std::map<instrument_slot, std::string>& files)
{
    // Taken from the map's keys, so each slot comes once and in the map's order.
    std::vector<instrument_slot> slots;
    for (const auto& f : files) slots.push_back(f.first);
    return slots;
}

TEST(TimidityAndTembrix, SmallEawpatsCollectionConvertsWhatTimidityLoads)
{
    REQUIRE_TIMIDITY();
    eawpats_layout layout = make_eawpats_layout(small_eawpats_collection());
    std::string out = make_temp_dir();
    run_result converted = run_tembrix(out, {layout.config});
    EXPECT_EQ(converted.exit_status, 0) << converted.console;
    std::map<instrument_slot, std::string> tembrix = tembrix_conversions(converted.console);
    timidity_run run = timidity_loads(layout.root, layout.config, slots_of(tembrix));
    ASSERT_EQ(run.status, 0) << run.console;
    // timidity was asked only for the slots Tembrix converted, so the comparison of the maps
    // cannot show a slot that Tembrix left out. The fixed count does.
    EXPECT_EQ(tembrix.size(), 7u);
    EXPECT_EQ(tembrix, loads_under(run, layout.root)) << converted.console << run.console;
}

// freepats under eawpats names, laid out as eawpats is installed: as many
// instruments as timidity loads, each from the file it loads.
TEST(TimidityAndTembrix, FreepatsUnderEawpatsNamesConvertsWhatTimidityLoads)
{
    REQUIRE_TIMIDITY();
    std::vector<collection_file> files = freepats_eawpats_collection();
    if (files.empty()) GTEST_SKIP() << "freepats is not installed: apt-get install freepats";
    eawpats_layout layout = make_eawpats_layout(files);
    std::string out = make_temp_dir();
    run_result plain = run_tembrix(out, {layout.config});
    std::map<instrument_slot, std::string> tembrix = tembrix_conversions(plain.console);
    timidity_run run = timidity_loads(layout.root, layout.config, slots_of(tembrix));
    ASSERT_EQ(run.status, 0) << run.console;
    std::map<instrument_slot, std::string> loaded = loads_under(run, layout.root);
    EXPECT_EQ(tembrix, loaded);
    // Guards the comparison above in the same way: timidity is asked only for Tembrix's slots, so
    // a patch that Tembrix passed over shows up here and not there.
    EXPECT_EQ(loaded.size(), files.size() - 2);  // every patch but the two configurations
    // The default conversion refuses the one patch of more than 16 waves,
    // the faithful conversion takes it too.
    EXPECT_EQ(plain.exit_status, 1);
    EXPECT_NE(plain.console.find("Error: 1 of " + std::to_string(loaded.size()) +
                                 " entries not converted\n"),
              std::string::npos);
    // A folder of its own, so that the count of gmp_ files below takes in nothing from the default
    // run.
    std::string faithful_out = make_temp_dir();
    run_result faithful = run_tembrix(faithful_out, {"--faithful", layout.config});
    EXPECT_EQ(faithful.exit_status, 0) << faithful.console.substr(faithful.console.size() - 200);
    EXPECT_EQ(tembrix_conversions(faithful.console), loaded);
    size_t gmp_files = 0;
    // rfind with position 0 tests for the prefix only, and the comparison adds 1 for each name
    // that starts with gmp_.
    for (const std::string& name : list_files(faithful_out)) gmp_files += name.rfind("gmp_", 0) == 0;
    EXPECT_EQ(gmp_files, loaded.size());
    // For the log only; the expectations above decide the result.
    std::printf("freepats under eawpats names: timidity loads %zu, Tembrix converts %zu "
                "(default %zu), same files: %s\n",
                loaded.size(), gmp_files, list_files(out).size() - 1,
                tembrix == loaded ? "yes" : "no");
}

// The reading rules on small configurations, against what timidity loads
// from the same files ("@" stands for the folder that holds them).
TEST(TimidityAndTembrix, ReadingRulesPickTheFilesTimidityLoads)
{
    REQUIRE_TIMIDITY();
    struct rule_case {
        std::string what;
        std::vector<std::string> patches;  // marked one-wave patches, ".gz" compressed
        std::map<std::string, std::string> configs;  // "main.cfg" is the one run
        // The count keeps a case from passing when both sides agree on too little. In "later
        // entries and undef", program 0 is given twice and counts once, program 1 is undefined
        // again, program 2 gets a file in place of the missing one, and of the notes 35 and 36
        // only 36 stays: 0, 2 and note 36 make 3.
        size_t conversions;
    };
    const std::vector<rule_case> cases = {
        {"comments and #extension",
         {"a.pat", "b#c.pat", "b.pat"},
         {{"main.cfg", "dir @\nbank 0\n0 a# x\n1 b#c\n2 b# \n3 b#\n  #extension 4 a\n"
                       "#extension5 a\n6 a ##x\n7 a\r\n"}},
         6},
        {"progbase and the one-line forms",
         {"a.pat", "b.pat"},
         {{"main.cfg", "dir @\nprogbase 1\nbank 0\n1 a\nbank 0 3 b\n4 a\ndrumset 1\n36 a\n"
                       "drumset 1 37 b\nsource inc.cfg\n6 b\n"},
          {"inc.cfg", "bank 0\n6 a\nprogbase 0\n"}},
         7},
        {"later entries and undef",
         {"a.pat", "b.pat"},
         {{"main.cfg", "dir @\nbank 0\n0 a\n1 a\n2 missing\n0 b\n#extension undef 1\n2 a\n"
                       "drumset 0\n35 a\n36 b\nundef 35\n"}},
         3},
        {"patch names",
         {"g2/flute", "g2/flute.pat", "g2/gx.pat", "g1/gx.pat.gz", "g1/gy.gz", "g1/gy.pat.gz",
          "g1/UP.PAT.GZ", "g1/pa.pat", "late/lx.pat", "g2/lx.pat"},
         {{"main.cfg", "dir @/g2 @/g1\nbank 0\n0 flute\n1 gx\n2 gy\n3 UP.PAT.GZ\n4 PA\n5 lx\n"
                       "dir @/late\n"}},
         5},
        {"banks across source, quoted names, 0xA0",
         {"pa.pat", "pb.pat", "kick.pat", "my piano.pat"},
         {{"main.cfg", "dir @\nbank 0\n0 pa\nsource drums.cfg\n1 pb\n2 \"my piano\"\n3\xA0pa\n"},
          {"drums.cfg", "drumset 0\n36 kick\n"}},
         5},
        {"$basedir and other variables",
         {"g/a.pat", "inc/b.pat", "g/ab.pat"},
         {{"main.cfg", "dir ${basedir}/g\nsource $basedir/inc/x.cfg\nbank 0\n0 a\n1 a${x}b\n"},
          {"inc/x.cfg", "dir ${basedir}\nbank 0\n2 b\n"}},
         3},
        {"a timidity.cfg that sources timidity.cfg",
         {"eaw/pa.pat"},
         {{"main.cfg", "dir @/eaw\nsource timidity.cfg\n"}, {"eaw/timidity.cfg", "bank 0\n0 pa\n"}},
         1},
    };
    for (const rule_case& c : cases) {
        std::string root = make_temp_dir();
        uint8_t mark = 1;
        for (const std::string& path : c.patches) {
            // Cuts off the file name: g2/flute needs root/g2, while a.pat needs only the root. The
            // slash put behind the root means that rfind finds one for a bare name too.
            make_dirs((root + "/" + path).substr(0, (root + "/" + path).rfind('/')));
            // Both spellings count, since one case has a patch named UP.PAT.GZ. The length test
            // keeps the subtraction in substr from wrapping on short names.
            bool compressed = path.size() > 3 && (path.substr(path.size() - 3) == ".gz" ||
                                                  path.substr(path.size() - 3) == ".GZ");
            write_file(root + "/" + path,
                       compressed ? gzip_bytes(patch_marked(mark)) : patch_marked(mark));
            ++mark;
        }
        for (const auto& [name, text] : c.configs) {
            std::string content = text;
            // A text may hold several marks ("dir @/g2 @/g1"), so the search goes on until none is
            // left. The paths become absolute and do not depend on where either program runs.
            for (size_t at = content.find('@'); at != std::string::npos; at = content.find('@', at)) {
                content.replace(at, 1, root);
            }
            make_dirs((root + "/" + name).substr(0, (root + "/" + name).rfind('/')));
            write_text_file(root + "/" + name, content);
        }
        std::string out = make_temp_dir();
        run_result converted = run_tembrix(out, {root + "/main.cfg"});
        std::map<instrument_slot, std::string> tembrix = tembrix_conversions(converted.console);
        std::vector<instrument_slot> slots;
        // A fixed list, not the slots Tembrix reported, so that a slot that timidity loads and
        // Tembrix misses makes the maps differ.
        for (int p = 0; p < 8; ++p) slots.push_back({false, 0, p});
        for (int n = 35; n < 38; ++n) slots.push_back({true, 0, n});
        // For the progbase case: its "6 b" follows the source line while the drum set opened
        // before it is still the current one, so the entry is drum note 6 and not a program.
        slots.push_back({true, 0, 6});
        // An empty folder apart from the configuration's, so that no file is found just because
        // timidity was started beside it.
        std::string cwd = make_temp_dir();
        timidity_run run = timidity_loads(cwd, root + "/main.cfg", slots);
        // EXPECT and not ASSERT, here and below, so that one failing rule does not hide the cases
        // after it; c.what names the case.
        EXPECT_EQ(run.status, 0) << c.what << "\n" << run.console;
        EXPECT_EQ(tembrix.size(), c.conversions) << c.what << converted.console;
        EXPECT_EQ(tembrix, loads_under(run, root)) << c.what << converted.console << run.console;
    }
}

// Works on fixed text and starts no program, so it needs no REQUIRE_TIMIDITY() and runs
// everywhere.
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
    // Five headings but four slots, since program 3 of bank 1 is printed twice. With progbase 1,
    // "Tonebank 1 3" becomes {false, 1, 2}, its bank unchanged, and "Drumset 1 35" becomes {true,
    // 0, 35}, its note unchanged.
    ASSERT_EQ(loads.size(), 4u);
    const timidity_load& gone = loads[{false, 1, 2}];
    EXPECT_EQ(gone.name, "gone");
    // A name that timidity only tried to open is not a loaded file, so the file stays empty when
    // the search fails.
    EXPECT_EQ(gone.file, "");
    // The message with the cause is kept, not the "Couldn't load instrument" line that follows it.
    EXPECT_EQ(gone.error, "Instrument `gone' can't be found.");
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(loads[(instrument_slot{true, 0, 35})].error, "bad: not an instrument");
    EXPECT_EQ(loads[(instrument_slot{false, 0, 0})].file, "p/same.pat");
    EXPECT_EQ(loads[(instrument_slot{false, 0, 0})].volumes, std::vector<double>({2.0}));
    // A cached instrument prints no "Trying to open" line, so its file comes from the earlier load
    // under the same name.
    EXPECT_EQ(loads[(instrument_slot{false, 0, 1})].file, "p/same.pat");
}

}  // namespace
