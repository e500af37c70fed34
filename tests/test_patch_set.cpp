// Whole runs of the patch-set conversion over ultrasnd.ini files.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "runs.h"

namespace {

// A set folder whose run writes the ultrasnd.ini text it is given.
struct patch_set_dir : set_folder {
    run_result run(const std::string& ini_text)
    {
        text("ultrasnd.ini", ini_text);
        return set_folder::run("ultrasnd.ini");
    }
};

TEST(PatchSet, NumberingOfMelodicAndDrumEntries)
{
    patch_set_dir d;
    d.patch("C:/PATCHES/piano.pat", 1);
    d.patch("C:/PATCHES/shot.pat", 2);
    d.patch("C:/PATCHES/kick.pat", 3);
    d.patch("C:/PATCHES/last.pat", 4);
    run_result r = d.run(
        "# GUS configuration\n"
        "[Melodic Patches]\n"
        "0=ignored\n"
        "PatchDir=C:\\PATCHES\n"
        "[Melodic Bank 0]\n"
        "BankName=General MIDI\n"
        "0=piano\n"
        "\n"
        "127=shot\n"
        "[Melodic Bank 1]\n"
        "0=other\n"
        "[Drum Patches]\n"
        "[Drum Bank 0]\n"
        "35=kick\n"
        "127=last\n");
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.console,
              "\nConverting patch C:\\PATCHES\\piano.pat--> gmp_01.xi"
              "\nConverting patch C:\\PATCHES\\shot.pat--> gmp_80.xi"
              "\nConverting patch C:\\PATCHES\\kick.pat--> gmp_a4.xi"
              "\nConverting patch C:\\PATCHES\\last.pat--> gmp_100.xi\n");
    EXPECT_EQ(d.files(), (std::vector<std::string>{"C:", "env", "gmp_01.xi", "gmp_100.xi",
                                                   "gmp_80.xi", "gmp_a4.xi", "ultrasnd.ini"}));
    EXPECT_EQ(d.file("gmp_01.xi"), expected_set_xi("  0:piano.pat", 1));
    EXPECT_EQ(d.file("gmp_80.xi"), expected_set_xi("127:shot.pat", 2));
    EXPECT_EQ(d.file("gmp_a4.xi"), expected_set_xi("163:kick.pat", 3));
    EXPECT_EQ(d.file("gmp_100.xi"), expected_set_xi("255:last.pat", 4));
    // "env" holds the envelope of the last patch converted.
    EXPECT_EQ(u8_at(d.file("env"), 0), 4u);
}

TEST(PatchSet, SectionLinesAndDirectories)
{
    patch_set_dir d;
    d.patch("a.pat", 1);
    d.patch("pats/b.pat", 2);
    d.patch("pats/c.pat", 3);
    d.patch("Grand.pat", 4);
    run_result r = d.run(
        "5=a\n"                       // before any section
        "  [Melodic Bank 1]\n"        // marker behind blanks: bank 0
        "1=a\n"
        "; [Drum Bank 2]\r\n"         // behind other text: bank 0, CRLF line end
        "2=a\r\n"
        "[Melodic Bank x]\n"          // no number: bank 0
        "PatchDir=pats\\\n"           // ends in a backslash
        "3=b\n"
        "#PatchDir=old\n"             // a comment changes neither the directory
        "#[Drum Bank 0]\n"            // nor the section
        "9=b\n"
        "10=BankName\n"               // a line naming BankName is no entry
        "PatchDir=pats/\n"            // ends in a slash
        "4=c\n"
        "PatchDir=\n"                 // empty again: current directory
        "5=Grand Piano\n"
        "\t11=  a\n"                  // blanks before the number and the name
        "6 = a\n"                     // blank before '=': no entry
        "7=\n"                        // no name: no entry
        "99999999999=a\n"             // beyond 32 bits: out of range, skipped
        "[Drum Patches]\n"            // no section until the next bank line
        "12=a\n"
        "[Melodic Bank 99999999999]\n"
        "8=a\n");
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.console,
              "\nConverting patch a.pat--> gmp_02.xi"
              "\nConverting patch a.pat--> gmp_83.xi"
              "\nConverting patch pats\\b.pat--> gmp_04.xi"
              "\nConverting patch pats\\b.pat--> gmp_0a.xi"
              "\nConverting patch pats/\\c.pat--> gmp_05.xi"
              "\nConverting patch Grand.pat--> gmp_06.xi"
              "\nConverting patch a.pat--> gmp_0c.xi"
              "\nSkipping 99999999999=a\n");
    EXPECT_EQ(d.file("gmp_04.xi"), expected_set_xi("  3:b.pat", 2));
    EXPECT_EQ(d.file("gmp_06.xi"), expected_set_xi("  5:Grand.pat", 4));
}

// A melodic 128 would write the file of drum 0, a negative number a file
// of its own: numbers outside 0 to 127 are skipped, and count as no entry.
TEST(PatchSet, NumbersOutsideZeroTo127AreSkipped)
{
    patch_set_dir d;
    d.patch("a.pat", 1);
    d.patch("b.pat", 2);
    run_result r = d.run(
        "[Melodic Bank 0]\n"
        "128=a\n"
        "-2=b\r\n"
        "[Drum Bank 0]\n"
        "0=b\n");
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.console,
              "\nSkipping 128=a"
              "\nSkipping -2=b"
              "\nConverting patch b.pat--> gmp_81.xi\n");
    EXPECT_EQ(d.file("gmp_81.xi"), expected_set_xi("128:b.pat", 2));
    EXPECT_EQ(d.files(), (std::vector<std::string>{"a.pat", "b.pat", "env", "gmp_81.xi",
                                                   "ultrasnd.ini"}));
}

TEST(PatchSet, LongLinesAreReadWholeAndMatchedByTheirFirst199Characters)
{
    patch_set_dir d;
    std::string long_name(197, 'n');
    std::string long_dir(190, 'd');
    d.patch("a.pat", 1);
    d.patch(long_name + ".pat", 2);
    d.patch(long_dir + "/a.pat", 3);
    // The comment's tail is no line of its own; each of the last three
    // lines is 200 characters with its line end, and the name and the
    // directory are taken whole.
    run_result r = d.run("[Melodic Bank 0]\n"
                         "#" + std::string(198, 'x') + "9=a\n" +
                         "1=" + long_name + "\n" +
                         "PatchDir=" + long_dir + "\n" +
                         "2=a\n");
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.console, "\nConverting patch " + long_name + ".pat--> gmp_02.xi"
                         "\nConverting patch " + long_dir + "\\a.pat--> gmp_03.xi\n");
    EXPECT_EQ(d.file("gmp_02.xi"), expected_set_xi("  1:" + long_name, 2));
    EXPECT_EQ(d.file("gmp_03.xi"), expected_set_xi("  2:a.pat", 3));
}

TEST(PatchSet, MissingPatchLosesItsEntryAndTheSetGoesOn)
{
    patch_set_dir d;
    d.patch("a.pat", 1);
    run_result r = d.run("[Melodic Bank 0]\n0=a\n1=missing\n2=a\n");
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.console, "\nConverting patch a.pat--> gmp_01.xi"
                         "\nNot converted: program 1 missing: Could not open patch missing.pat"
                         "\nConverting patch a.pat--> gmp_03.xi"
                         "\nError: 1 of 3 entries not converted\n");
    EXPECT_EQ(d.files(), (std::vector<std::string>{"a.pat", "env", "gmp_01.xi", "gmp_03.xi",
                                                   "ultrasnd.ini"}));
}

TEST(PatchSet, ErrorInsideAPatchLosesItsEntryAndTheSetGoesOn)
{
    patch_set_dir d;
    d.patch("a.pat", 1);
    gus_patch big;
    big.layer_waves = 17;
    write_file(d.dir + "/big.pat", build_patch(big));
    run_result r = d.run("[Melodic Bank 0]\n0=a\n1=big\n2=a\n");
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.console,
              "\nConverting patch a.pat--> gmp_01.xi"
              "\nConverting patch big.pat--> gmp_02.xi"
              "\nNot converted: program 1 big: More than 16 waves in layer"
              "\nConverting patch a.pat--> gmp_03.xi"
              "\nError: 1 of 3 entries not converted\n");
    EXPECT_EQ(d.file("gmp_01.xi"), expected_set_xi("  0:a.pat", 1));
    EXPECT_EQ(d.file("gmp_03.xi"), expected_set_xi("  2:a.pat", 1));
    // No file of the patch that failed is left.
    EXPECT_EQ(d.files(), (std::vector<std::string>{"a.pat", "big.pat", "env", "gmp_01.xi",
                                                   "gmp_03.xi", "ultrasnd.ini"}));
}

TEST(PatchSet, OutputThatCannotBeCreatedEndsTheRun)
{
    patch_set_dir d;
    d.patch("a.pat", 1);
    mkdir((d.dir + "/gmp_02.xi").c_str(), 0755);
    run_result r = d.run("[Melodic Bank 0]\n0=a\n1=a\n2=a\n");
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.console, "\nConverting patch a.pat--> gmp_01.xi"
                         "\nConverting patch a.pat" "\nError: Could not create gmp_02.xi\n");
    EXPECT_EQ(d.file("gmp_01.xi"), expected_set_xi("  0:a.pat", 1));
    EXPECT_FALSE(file_exists(d.dir + "/gmp_03.xi"));
}

TEST(PatchSet, NothingToConvertPrintsNothing)
{
    patch_set_dir d;
    run_result r = d.run("# nothing\n[Melodic Bank 1]\n0=a\n[Drum Patches]\n0=a\n");
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.console, "");
    EXPECT_EQ(d.files(), (std::vector<std::string>{"ultrasnd.ini"}));
}

}  // namespace
