// Whole runs of the driver: the usage text, the job choice, the names of the
// files written and the XI file header.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "runs.h"
#include "support/version.h"

namespace {

const std::string usage_text =
    "\nTembrix version " TEMBRIX_VERSION " by the Tembrix developers\n"
    " Usage: " + tool_invocation_name() + " infile\n"
    "    with infile either a single GUS .pat file (no wildcards!)\n"
    "    or ultrasnd.ini (with complete path or use a copy!) \n"
    "output is a single .xi file with a base name equal the original .pat\n"
    "    or a set gmp_01.xi...gmp_80.xi (hexnumbered) for melodic patches\n"
    "         and gmp_81.xi...gmp_ff.xi (only assigned ones) for drums\n"
    "!!! existing files will be overwritten without warning !!!\n";

bytes small_patch()
{
    gus_patch p;
    gus_wave w;
    w.data = {0x10, 0x20};
    p.waves.push_back(w);
    return build_patch(p);
}

bytes first_bytes(const bytes& b, size_t n)
{
    return bytes(b.begin(), b.begin() + static_cast<long>(std::min(n, b.size())));
}

TEST(Driver, WrongCallsPrintTheUsageText)
{
    const std::vector<std::vector<std::string>> calls = {
        {}, {"a.pat", "b.pat"}, {"PIANO.PAT"}, {"readme.txt"}};
    for (const auto& args : calls) {
        std::string dir = make_temp_dir();
        run_result r = run_tembrix(dir, args);
        EXPECT_EQ(r.exit_status, 1);
        EXPECT_EQ(r.console, usage_text);
        EXPECT_TRUE(list_files(dir).empty());
    }
}

struct naming_case {
    std::string argument;       // as given on the command line
    std::string input_path;     // where the test puts the patch
    std::string output_path;    // where the XI file must appear
    std::string instrument;     // the XI header's name field
};

TEST(Driver, PatchJobNamesItsOutputBesideTheInput)
{
    const naming_case cases[] = {
        {"piano.pat", "piano.pat", "piano.xi", "piano.pat"},
        {"c:\\gus\\piano.pat", "c:/gus/piano.pat", "c:/gus/piano.xi", "piano.pat"},
        {"a.pat.bak", "a.pat.bak", "a.xi", "a.pat.bak"},
        {"x.patch", "x.patch", "x.xi", "x.patch"},
        {".pat", ".pat", ".xi", ".pat"},
        {"set.patches.ini", "set.patches.ini", "set.xi", "set.patches.ini"},
        {"c:\\x.pat\\ultrasnd.ini", "c:/x.pat/ultrasnd.ini", "c:/x.xi", "ultrasnd.ini"},
        {"sub/dir/a_name_longer_than_22_chars.pat", "sub/dir/a_name_longer_than_22_chars.pat",
         "sub/dir/a_name_longer_than_22_chars.xi", "sub/dir/a_name_longer_"},
        {"nine_.pat", "nine_.pat", "nine_.xi", "nine_.pat"},
    };
    for (const naming_case& c : cases) {
        std::string dir = make_temp_dir();
        size_t slash = c.input_path.rfind('/');
        if (slash != std::string::npos) make_dirs(dir + "/" + c.input_path.substr(0, slash));
        write_file(dir + "/" + c.input_path, small_patch());
        run_result r = run_tembrix(dir, {c.argument});
        EXPECT_EQ(r.exit_status, 0) << c.argument;
        bytes xi = read_file(dir + "/" + c.output_path);
        EXPECT_EQ(first_bytes(xi, 66), xi_file_header(c.instrument)) << c.argument;
        EXPECT_EQ(xi.size(), 66u + 232 + 40 + 2) << c.argument;
    }
}

TEST(Driver, ArgumentsOfAnyLengthWork)
{
    std::string dir = make_temp_dir();
    std::string base(150, 'p');
    write_file(dir + "/" + base + ".pat", small_patch());
    run_result r = run_tembrix(dir, {base + ".pat"});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(first_bytes(read_file(dir + "/" + base + ".xi"), 66), xi_file_header(base));
}

TEST(Driver, ExistingOutputIsOverwritten)
{
    std::string dir = make_temp_dir();
    write_file(dir + "/piano.pat", small_patch());
    write_file(dir + "/piano.xi", bytes(5000, 0x55));
    EXPECT_EQ(run_tembrix(dir, {"piano.pat"}).exit_status, 0);
    EXPECT_EQ(read_file(dir + "/piano.xi").size(), 66u + 232 + 40 + 2);
}

TEST(Driver, FilesThatCannotBeOpened)
{
    struct missing_case {
        std::string argument;
        std::string console;
    };
    const missing_case cases[] = {
        {"piano.pat", "Error: Could not open patch\n"},
        {"set.fff", "Error: Could not open FFF file\n"},
        {"ultrasnd.ini", "Error: Could not open ini file\n"},
    };
    for (const missing_case& c : cases) {
        std::string dir = make_temp_dir();
        run_result r = run_tembrix(dir, {c.argument});
        EXPECT_EQ(r.exit_status, 1) << c.argument;
        EXPECT_EQ(r.console, c.console) << c.argument;
        EXPECT_TRUE(list_files(dir).empty()) << c.argument;
    }
}

TEST(Driver, OutputThatCannotBeCreatedStillListsThePatch)
{
    std::string dir = make_temp_dir();
    write_file(dir + "/piano.pat", small_patch());
    mkdir((dir + "/piano.xi").c_str(), 0755);  // a directory cannot be opened for writing
    run_result r = run_tembrix(dir, {"piano.pat"});
    EXPECT_EQ(r.exit_status, 1);
    const std::string tail = "\nSort: 0Error: Could not create piano.xi\n";
    ASSERT_GE(r.console.size(), tail.size());
    EXPECT_EQ(r.console.substr(r.console.size() - tail.size()), tail);
    EXPECT_EQ(list_files(dir), (std::vector<std::string>{"env", "piano.pat", "piano.xi"}));
}

TEST(Driver, FffBeforeIniAndCompanionNotNeeded)
{
    std::string dir = make_temp_dir();
    fff_writer f;
    f.chunk_header("FFFF", 0);
    write_file(dir + "/set.fff.ini", f.w.out);
    run_result r = run_tembrix(dir, {"set.fff.ini"});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.console, "\nChunk0: FFFF length: 0");
    EXPECT_EQ(list_files(dir), (std::vector<std::string>{"set.fff.ini"}));
}

}  // namespace
