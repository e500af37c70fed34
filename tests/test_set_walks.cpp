// Whole runs of the set walkers on the files users really have: an
// ultrasnd.ini read as a DOS machine left it (lines of any length, numbers
// out of range, entries whose patch is lost).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>

#include "runs.h"

namespace {

std::string converting(const std::string& path, const std::string& gmp)
{
    return "\nConverting patch " + path + "--> " + gmp;
}

std::string lost_entries(const std::string& counts)
{
    return "Error: " + counts + " entries not converted\n";
}

// The gmp files of a folder.
std::vector<std::string> gmp_files(const std::string& dir)
{
    std::vector<std::string> found;
    for (const std::string& name : list_files(dir)) {
        if (name.rfind("gmp_", 0) == 0) found.push_back(name);
    }
    return found;
}

// ---------------------------------------------------------------- lines and numbers

// The probes of the hostile-inputs issue, each as written there: numbers
// that wrote gmp_00.xi, gmp_80000000.xi, or a drum's file, and the tail of a
// long comment that was read as an entry.
TEST(UltrasndIni, ProbesOfNumbersAndLongLinesConvertNothingWrong)
{
    struct probe {
        std::string what;
        std::string ini;
        std::string console;
        std::map<std::string, std::string> gmp;  // file and its instrument name (patch "good")
    };
    const std::string long_comment = "#" + std::string(198, 'x');  // 199 characters
    const std::vector<probe> probes = {
        {"-1=", "[Melodic Bank 0]\n-1=good\n", "\nSkipping -1=good", {}},
        {"2147483647=", "[Melodic Bank 0]\n2147483647=good\n", "\nSkipping 2147483647=good", {}},
        {"a melodic 200 behind the drum that gmp_c9.xi holds",
         "[Drum Bank 0]\n72=good\n[Melodic Bank 0]\n200=bad\n",
         converting("good.pat", "gmp_c9.xi") + "\nSkipping 200=bad",
         {{"gmp_c9.xi", "200:good.pat"}}},
        {"a drum 128", "[Drum Bank 0]\n128=good\n", "\nSkipping 128=good", {}},
        {"a comment of 199 characters, then 5=good",
         "[Melodic Bank 0]\n" + long_comment + "5=good\n", "", {}},
        {"a comment of 5000 characters, 5=good behind every 199 of them",
         "[Melodic Bank 0]\n" + long_comment + [] {
             std::string text;
             for (int i = 0; i < 25; ++i) text += "5=good" + std::string(193, 'x');
             return text;
         }() + "\n",
         "", {}},
        {"an entry whose line runs on with another entry",
         "[Melodic Bank 0]\n1=good" + std::string(300, ' ') + "5=bad\n",
         converting("good.pat", "gmp_02.xi"),
         {{"gmp_02.xi", "  1:good.pat"}}},
        {"a long entry out of range shows the characters it was matched by",
         "[Melodic Bank 0]\n300=" + std::string(400, 'n') + "\r\n",
         "\nSkipping 300=" + std::string(195, 'n'), {}},
        {"the line end is not shown: within the 199 characters",
         "[Melodic Bank 0]\n-5=" + std::string(194, 'n') + "\r\n",
         "\nSkipping -5=" + std::string(194, 'n'), {}},
        {"... or cut at their end",
         "[Melodic Bank 0]\n-5=" + std::string(195, 'n') + "\r\n",
         "\nSkipping -5=" + std::string(195, 'n'), {}},
        {"a line without a line end", "[Melodic Bank 0]\n999=good", "\nSkipping 999=good", {}},
    };
    for (const probe& p : probes) {
        set_folder d;
        d.patch("good.pat", 7);
        d.text("ultrasnd.ini", p.ini);
        run_result r = d.run("ultrasnd.ini");
        EXPECT_EQ(r.exit_status, 0) << p.what;
        EXPECT_EQ(r.console, p.console) << p.what;
        std::vector<std::string> expected_gmp;
        for (const auto& [gmp, instrument] : p.gmp) {
            expected_gmp.push_back(gmp);
            EXPECT_EQ(d.file(gmp), expected_set_xi(instrument, 7)) << p.what;
        }
        EXPECT_EQ(gmp_files(d.dir), expected_gmp) << p.what;
    }
}

// ---------------------------------------------------------------- lost entries

// A missing patch, a FIFO, a directory, a cut patch and one an XI cannot
// hold cost their own entries only: each has its line, with its number and
// name as written, no file of it is left, the rest converts, and the run
// ends with the count and status 1.
TEST(UltrasndIni, LostEntriesAreReportedAndTheSetGoesOn)
{
    set_folder d;
    d.patch("pats/a.pat", 1);
    d.patch("pats/b.pat", 2);
    ASSERT_EQ(mkfifo((d.dir + "/pats/fifo.pat").c_str(), 0644), 0);
    make_dirs(d.dir + "/pats/folder.pat");
    write_file(d.dir + "/pats/short.pat", bytes(40, 0x47));
    gus_patch big;
    big.layer_waves = 17;
    write_file(d.dir + "/pats/big.pat", build_patch(big));
    write_file(d.dir + "/gmp_a4.xi", as_bytes("kept\n"));
    d.text("ultrasnd.ini",
           "PatchDir=pats\n"
           "[Melodic Bank 0]\n"
           "0=a\n"
           "1=gone\n"
           "+2=fifo\n"
           "3=folder\n"
           "[Drum Bank 0]\n"
           "35=short\n"
           "36=big\n"
           "37=b\n");
    run_result r = d.run("ultrasnd.ini");
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.console,
              converting("pats\\a.pat", "gmp_01.xi") +
                  "\nNot converted: program 1 gone: Could not open patch pats\\gone.pat"
                  "\nNot converted: program 2 fifo: Not a regular file: pats\\fifo.pat"
                  "\nNot converted: program 3 folder: Could not open patch pats\\folder.pat" +
                  converting("pats\\short.pat", "gmp_a4.xi") +
                  "\nNot converted: drum 35 short: Wrong patch" +
                  converting("pats\\big.pat", "gmp_a5.xi") +
                  "\nNot converted: drum 36 big: More than 16 waves in layer" +
                  converting("pats\\b.pat", "gmp_a6.xi") + lost_entries("5 of 7"));
    EXPECT_EQ(gmp_files(d.dir), (std::vector<std::string>{"gmp_01.xi", "gmp_a4.xi", "gmp_a6.xi"}));
    EXPECT_EQ(d.file("gmp_01.xi"), expected_set_xi("  0:a.pat", 1));
    EXPECT_EQ(d.file("gmp_a4.xi"), as_bytes("kept\n"));  // the lost entry's file as it was
    EXPECT_EQ(d.file("gmp_a6.xi"), expected_set_xi("165:b.pat", 2));
    EXPECT_EQ(u8_at(d.file("env"), 0), 2u);

    // Nothing lost: status 0, no count.
    d.text("ultrasnd.ini", "PatchDir=pats\n[Melodic Bank 0]\n0=a\n");
    r = d.run("ultrasnd.ini");
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.console, converting("pats\\a.pat", "gmp_01.xi"));
}

// A gmp file that cannot be written stops the set: every later one would
// fail the same way.
TEST(UltrasndIni, AGmpFileThatCannotBeWrittenStopsTheSet)
{
    set_folder d;
    gus_patch p;
    gus_wave w;
    w.data = bytes(20000, 0x11);
    p.waves = {w};
    write_file(d.dir + "/big.pat", build_patch(p));
    d.text("ultrasnd.ini", "[Melodic Bank 0]\n0=missing\n1=big\n2=big\n");
    run_request request;
    request.command = {TEMBRIX_EXE};
    request.argv0 = "tembrix";
    request.dir = d.dir;
    request.args = {"ultrasnd.ini"};
    request.write_limit = 4096;
    run_result r = run_program(request);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.console, "\nNot converted: program 0 missing: Could not open patch missing.pat" +
                             converting("big.pat", "gmp_02.xi") +
                             "Error: Could not write gmp_02.xi\n");
    EXPECT_EQ(gmp_files(d.dir), std::vector<std::string>{});
}

}  // namespace
