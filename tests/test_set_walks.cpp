// Whole runs of the set walkers on the files users really have: an
// ultrasnd.ini read as a DOS machine left it (lines of any length, numbers
// out of range, entries whose patch is lost, a GUS folder copied elsewhere
// with its drive letters and upper-case names), and timidity
// configurations whose files source each other over and over.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "runs.h"

namespace {

std::string converting(const std::string& path, const std::string& gmp)
{
    return "\nConverting patch " + path + "--> " + gmp;
}

// A run's console: its lines, the last one ended.
std::string ended(const std::string& console)
{
    return console.empty() || console.back() == '\n' ? console : console + "\n";
}

// Behind the entry's line, on a line of its own.
std::string lost_entries(const std::string& counts)
{
    return "\nError: " + counts + " entries not converted\n";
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
        EXPECT_EQ(r.console, ended(p.console)) << p.what;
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
              ended(converting("pats\\a.pat", "gmp_01.xi") +
                  "\nNot converted: program 1 gone: Could not open patch pats\\gone.pat"
                  "\nNot converted: program 2 fifo: Not a regular file: pats\\fifo.pat"
                  "\nNot converted: program 3 folder: Could not open patch pats\\folder.pat" +
                  converting("pats\\short.pat", "gmp_a4.xi") +
                  "\nNot converted: drum 35 short: Wrong patch" +
                  converting("pats\\big.pat", "gmp_a5.xi") +
                  "\nNot converted: drum 36 big: More than 16 waves in layer" +
                  converting("pats\\b.pat", "gmp_a6.xi") + lost_entries("5 of 7")));
    EXPECT_EQ(gmp_files(d.dir), (std::vector<std::string>{"gmp_01.xi", "gmp_a4.xi", "gmp_a6.xi"}));
    EXPECT_EQ(d.file("gmp_01.xi"), expected_set_xi("  0:a.pat", 1));
    EXPECT_EQ(d.file("gmp_a4.xi"), as_bytes("kept\n"));  // the lost entry's file as it was
    EXPECT_EQ(d.file("gmp_a6.xi"), expected_set_xi("165:b.pat", 2));
    EXPECT_EQ(u8_at(d.file("env"), 0), 2u);

    // Nothing lost: status 0, no count.
    d.text("ultrasnd.ini", "PatchDir=pats\n[Melodic Bank 0]\n0=a\n");
    r = d.run("ultrasnd.ini");
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.console, ended(converting("pats\\a.pat", "gmp_01.xi")));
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
    EXPECT_EQ(r.console, ended("\nNot converted: program 0 missing: Could not open patch missing.pat" +
                             converting("big.pat", "gmp_02.xi") +
                             "\nError: Could not write gmp_02.xi\n"));
    EXPECT_EQ(gmp_files(d.dir), std::vector<std::string>{});
}

// ---------------------------------------------------------------- a DOS folder as copied

// An ULTRASND folder as a DOS machine had it: PatchDir on drive C:, the
// patches in upper case, CRLF lines. The ini is named in lower case here;
// the upper-case name is the test below.
void lay_out_dos_folder(set_folder& d, const std::string& folder, const std::string& ini_name)
{
    d.patch(folder + "/MIDI/ACPIANO.PAT", 1);
    d.patch(folder + "/MIDI/STEELGTR.PAT", 2);
    d.patch(folder + "/MIDI/KICK1.PAT", 3);
    d.text(folder + "/" + ini_name,
           "[ultrasnd]\r\n"
           "PatchDir=C:\\ULTRASND\\MIDI\r\n"
           "[Melodic Patches]\r\n"
           "[Melodic Bank 0]\r\n"
           "BankName=General MIDI\r\n"
           "0=acpiano\r\n"
           "25=steelgtr\r\n"
           "[Drum Patches]\r\n"
           "[Drum Bank 0]\r\n"
           "35=kick1\r\n");
}

const std::string dos_folder_console = converting("C:\\ULTRASND\\MIDI\\acpiano.pat", "gmp_01.xi") +
                                       converting("C:\\ULTRASND\\MIDI\\steelgtr.pat", "gmp_1a.xi") +
                                       converting("C:\\ULTRASND\\MIDI\\kick1.pat", "gmp_a4.xi");

void expect_dos_folder_converted(const std::string& dir, const std::string& argument)
{
    std::vector<std::string> before = list_files(dir);
    run_result r = run_tembrix(dir, {argument});
    EXPECT_EQ(r.exit_status, 0) << argument;
    EXPECT_EQ(r.console, ended(dos_folder_console)) << argument;
    EXPECT_EQ(read_file(dir + "/gmp_01.xi"), expected_set_xi("  0:acpiano.pat", 1)) << argument;
    EXPECT_EQ(read_file(dir + "/gmp_1a.xi"), expected_set_xi(" 25:steelgtr.pat", 2)) << argument;
    EXPECT_EQ(read_file(dir + "/gmp_a4.xi"), expected_set_xi("163:kick1.pat", 3)) << argument;
    const std::vector<std::string> written = {"env", "gmp_01.xi", "gmp_1a.xi", "gmp_a4.xi"};
    before.insert(before.end(), written.begin(), written.end());
    std::sort(before.begin(), before.end());
    before.erase(std::unique(before.begin(), before.end()), before.end());
    EXPECT_EQ(list_files(dir), before) << argument;
    for (const std::string& name : written) unlink((dir + "/" + name).c_str());
}

TEST(UltrasndIni, ACopiedDosFolderConvertsFromAnyFolder)
{
    set_folder d;
    lay_out_dos_folder(d, "backup/ULTRASND", "ultrasnd.ini");
    make_dirs(d.dir + "/elsewhere/deeper");
    expect_dos_folder_converted(d.dir + "/backup/ULTRASND", "ultrasnd.ini");
    expect_dos_folder_converted(d.dir, "backup/ULTRASND/ultrasnd.ini");
    expect_dos_folder_converted(d.dir + "/elsewhere/deeper", "../../backup/ULTRASND/ultrasnd.ini");
    expect_dos_folder_converted(d.dir + "/elsewhere", d.dir + "/backup/ULTRASND/ultrasnd.ini");
    // The ini's own name in DOS form: its folder with '/' for '\'.
    expect_dos_folder_converted(d.dir + "/elsewhere", "..\\backup\\ULTRASND\\ultrasnd.ini");
}

// The same folder with its ini named as DOS names it. ULTRASND.INI is a job
// only once names are recognised by their extension in any case; enable
// this test (drop DISABLED_) when that is in.
TEST(UltrasndIni, ACopiedDosFolderConvertsByItsUpperCaseIni)
{
    set_folder d;
    lay_out_dos_folder(d, "backup/ULTRASND", "ULTRASND.INI");
    make_dirs(d.dir + "/elsewhere");
    expect_dos_folder_converted(d.dir + "/elsewhere", d.dir + "/backup/ULTRASND/ULTRASND.INI");
    expect_dos_folder_converted(d.dir + "/elsewhere", "../backup/ULTRASND/ULTRASND.INI");
    expect_dos_folder_converted(d.dir + "/backup/ULTRASND", "ULTRASND.INI");
}

// Where a patch is looked for, in order: the path as built (as given, with
// '/', case folded), then under the ini's folder the PatchDir's last
// folders, longest first, then the folder itself, each as written before
// case folded. In each case the entry's patch lies in two places, with
// different marks: the earlier place wins.
TEST(UltrasndIni, PatchesOfACopiedFolderAreLookedForInTheirOrder)
{
    const std::string ini = "copy/GUS/";  // the ini's folder, from the run's folder
    struct place_case {
        std::string first;   // where the patch "piano" lies that wins
        std::string second;  // where it lies too (empty: nowhere else)
    };
    const std::vector<place_case> cases = {
        {"C:/ULTRASND/MIDI/piano.pat", ini + "ULTRASND/MIDI/piano.pat"},  // as built, with '/'
        {"C:/ULTRASND/MIDI/PIANO.PAT", ini + "ULTRASND/MIDI/piano.pat"},  // as built, folded
        {"c:/ultrasnd/Midi/Piano.pat", ini + "ULTRASND/MIDI/piano.pat"},  // folded folders too
        {ini + "ULTRASND/MIDI/piano.pat", ini + "MIDI/piano.pat"},        // longest first
        {ini + "ultrasnd/midi/PIANO.PAT", ini + "MIDI/piano.pat"},        // folded before the next
        {ini + "MIDI/piano.pat", ini + "piano.pat"},
        {ini + "Midi/Piano.Pat", ini + "piano.pat"},
        {ini + "piano.pat", ""},
        {ini + "PIANO.PAT", ""},
        // Of the entries equal to a part ignoring case, the first in byte order.
        {ini + "MIDI/PIANO.PAT", ini + "MIDI/piano.PAT"},
        {ini + "MIDI/PIANO.PAT", ini + "MIDI/PIANO.pat"},
        {ini + "MIDI/PIANO.PAT", ini + "MIDI/Piano.pat"},
    };
    for (const place_case& c : cases) {
        set_folder d;
        d.patch(c.first, 1);
        if (!c.second.empty()) d.patch(c.second, 2);
        d.text(ini + "ultrasnd.ini", "[Melodic Bank 0]\nPatchDir=C:\\ULTRASND\\MIDI\n0=piano\n");
        run_result r = d.run(ini + "ultrasnd.ini");
        EXPECT_EQ(r.exit_status, 0) << c.first;
        EXPECT_EQ(r.console, ended(converting("C:\\ULTRASND\\MIDI\\piano.pat", "gmp_01.xi"))) << c.first;
        EXPECT_EQ(d.file("gmp_01.xi"), expected_set_xi("  0:piano.pat", 1)) << c.first;
    }

    // A folder found as written is taken, also when the patch lies in
    // another that equals it ignoring case; a patch found nowhere is named
    // by its path as built.
    set_folder d;
    d.patch(ini + "MIDI/organ.pat", 1);
    d.patch(ini + "Midi/piano.pat", 2);
    d.text(ini + "ultrasnd.ini", "[Melodic Bank 0]\nPatchDir=C:\\ULTRASND\\MIDI\n0=piano\n");
    run_result r = d.run(ini + "ultrasnd.ini");
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.console, ended("\nNot converted: program 0 piano: Could not open patch "
                         "C:\\ULTRASND\\MIDI\\piano.pat" + lost_entries("1 of 1")));
    EXPECT_EQ(gmp_files(d.dir), std::vector<std::string>{});
}

// Without a PatchDir line the ini's own folder is the last place; a PatchDir
// of relative folders is found under it too; the first FIFO met on the way
// refuses the entry by the path it was met at.
TEST(UltrasndIni, TheIniFolderWithoutPatchDirAndRefusalsOnTheWay)
{
    set_folder d;
    d.patch("set/PIANO.PAT", 1);
    d.patch("set/banks/gm/organ.pat", 2);
    make_dirs(d.dir + "/set/gm");
    ASSERT_EQ(mkfifo((d.dir + "/set/gm/fifo.pat").c_str(), 0644), 0);
    d.patch("set/fifo.pat", 3);
    make_dirs(d.dir + "/run");
    write_text_file(d.dir + "/set/ultrasnd.ini", "[Melodic Bank 0]\n0=piano\n"
                                                 "PatchDir=banks\\gm\n1=organ\n"
                                                 "PatchDir=D:gm\\\n2=fifo\n");
    run_result r = run_tembrix(d.dir + "/run", {"../set/ultrasnd.ini"});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.console,
              ended(converting("piano.pat", "gmp_01.xi") +
                  converting("banks\\gm\\organ.pat", "gmp_02.xi") +
                  "\nNot converted: program 2 fifo: Not a regular file: ../set/gm/fifo.pat" +
                  lost_entries("1 of 3")));
    EXPECT_EQ(read_file(d.dir + "/run/gmp_01.xi"), expected_set_xi("  0:piano.pat", 1));
    EXPECT_EQ(read_file(d.dir + "/run/gmp_02.xi"), expected_set_xi("  1:organ.pat", 2));
}

// ---------------------------------------------------------------- configurations that fan out

// The probe of the hostile-inputs issue: 31 files, each sourcing the next
// twice, would read 2^31 files. The walk stops at its bound at once; as at
// any failure of the walk, the entry read before it has been converted.
TEST(TimidityCfgWork, FilesSourcingTheNextTwiceStopAtTheBound)
{
    set_folder d;
    d.patch("a.pat", 1);
    for (int i = 0; i < 30; ++i) {
        std::string next = "c" + std::to_string(i + 1) + ".cfg";
        d.text("c" + std::to_string(i) + ".cfg", "source " + next + "\nsource " + next + "\n");
    }
    d.text("c30.cfg", "bank 0\n0 a\n");
    run_result r = d.run("c0.cfg");
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.console,
              ended(converting("a.pat", "gmp_01.xi") + "\nError: More than 1000 cfg files read\n"));
    EXPECT_EQ(gmp_files(d.dir), std::vector<std::string>{"gmp_01.xi"});
    EXPECT_EQ(d.file("gmp_01.xi"), expected_set_xi("  0:a.pat", 1));
}

// The bounds as they are: 1000 files read (the given one counted) and
// 1,000,000 lines, in one pass; one more of either ends the run.
TEST(TimidityCfgWork, BoundsOfFilesAndLinesReadInOneWalk)
{
    struct bound_case {
        std::string what;
        int sources;       // lines "source s.cfg" in the given file
        int blank_lines;   // in the sourced file, before its entry
        std::string console;
    };
    const std::vector<bound_case> cases = {
        {"999 sources", 999, 0, converting("a.pat", "gmp_01.xi")},
        {"1000 sources", 1000, 0,
         converting("a.pat", "gmp_01.xi") + "\nError: More than 1000 cfg files read\n"},
        {"1,000,000 lines", 1, 1000000 - 3, converting("a.pat", "gmp_01.xi")},
        {"1,000,001 lines", 1, 1000000 - 2, "Error: More than 1000000 cfg lines read\n"},
    };
    for (const bound_case& c : cases) {
        set_folder d;
        d.patch("a.pat", 1);
        std::string given;
        for (int i = 0; i < c.sources; ++i) given += "source s.cfg\n";
        d.text("given.cfg", given);
        d.text("s.cfg", std::string(static_cast<size_t>(c.blank_lines), '\n') + "bank 0\n0 a\n");
        run_result r = d.run("given.cfg");
        EXPECT_EQ(r.exit_status, c.console.find("Error") != std::string::npos ? 1 : 0) << c.what;
        EXPECT_EQ(r.console, ended(c.console)) << c.what;
    }
}

// A file sourced again is read again, as timidity reads it: its entry
// takes the slot back from the one read in between.
TEST(TimidityCfgWork, AFileSourcedAgainIsReadAgain)
{
    set_folder d;
    d.patch("x.pat", 1);
    d.patch("y.pat", 2);
    d.text("a.cfg", "bank 0\n0 x\n");
    d.text("s.cfg", "source a.cfg\n0 y\nsource a.cfg\n");
    run_result r = d.run("s.cfg");
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.console, ended(converting("x.pat", "gmp_01.xi")));
    EXPECT_EQ(d.file("gmp_01.xi"), expected_set_xi("  0:x.pat", 1));
}

// ---------------------------------------------------------------- Windows

// The Windows build under wine on the copied DOS folder and on a set with
// lost entries: the same console and files as the build under test, from
// another folder than the ini's.
TEST(Windows, ACopiedDosFolderGivesTheSameRun)
{
    REQUIRE_WINE();
    std::vector<set_folder> dirs(2);
    for (set_folder& d : dirs) {
        lay_out_dos_folder(d, "backup/ULTRASND", "ultrasnd.ini");
        d.patch("lost/a.pat", 4);
        d.text("lost/ultrasnd.ini",
               "[Melodic Bank 0]\r\n0=a\r\n1=gone\r\n-1=a\r\n[Drum Bank 0]\r\n2=A\r\n");
        make_dirs(d.dir + "/elsewhere");
    }
    const std::vector<std::string> arguments = {"..\\backup\\ULTRASND\\ultrasnd.ini",
                                                "..\\lost\\ultrasnd.ini"};
    for (const std::string& argument : arguments) {
        run_result on_linux = run_tembrix(dirs[0].dir + "/elsewhere", {argument});
        run_result on_windows = run_windows_build(dirs[1].dir + "/elsewhere", {argument});
        EXPECT_EQ(on_windows.exit_status, on_linux.exit_status) << argument;
        EXPECT_EQ(without_carriage_returns(on_windows.console), on_linux.console) << argument;
        std::vector<std::string> names = list_files(dirs[0].dir + "/elsewhere");
        EXPECT_EQ(list_files(dirs[1].dir + "/elsewhere"), names) << argument;
        for (const std::string& name : names) {
            EXPECT_TRUE(read_file(dirs[1].dir + "/elsewhere/" + name) ==
                        read_file(dirs[0].dir + "/elsewhere/" + name))
                << argument << ": " << name << " differs";
        }
    }
    // The DOS folder converts completely under wine by its absolute path too.
    run_result r = run_windows_build(dirs[1].dir + "/elsewhere",
                                     {"Z:" + dirs[1].dir + "/backup/ULTRASND/ultrasnd.ini"});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(without_carriage_returns(r.console), ended(dos_folder_console));
}

}  // namespace
