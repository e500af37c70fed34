// Whole runs of the conversion of timidity configurations: console bytes,
// exit status and every file written, on small configurations built here,
// and on the freepats configuration as the package installs it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>

#include "collection.h"
#include "sets/cfg_entry_options.h"
#include "runs.h"

namespace {

std::string converting(const std::string& path, const std::string& gmp)
{
    return "\nConverting patch " + path + "--> " + gmp;
}

using cfg_dir = set_folder;

TEST(TimidityCfg, EntriesOfMelodicBankZeroAndDrumSetZero)
{
    cfg_dir d;
    d.patch("a.pat", 1);
    d.patch("b.pat", 2);
    d.patch("sub/c.pat", 3);
    d.patch("k.pat", 4);
    d.patch("b#2.pat", 5);
    d.text("set.cfg",
           "# a configuration\n"
           "\n"
           "  0\ta amp=120 pan=center\n"   // before any bank line: bank 0; ".pat" added
           "5 b.pat\r\n"                   // ends in ".pat"; CRLF
           "\t7 sub/c keep=loop # comment\n"  // the instrument name loses the folder
           "12 b#2\n"                     // '#' inside a word is part of it
           "128 a\n"                      // out of range
           "-1 a\n"
           "99999999999 a\n"
           "9\n"                          // no name
           "bank 1\n"
           "10 missing\n"
           "bank sc55 0\n"                // a GS map's bank 0 is not bank 0
           "11 missing\n"
           "bank\n"                       // no number: nothing is converted
           "12 missing\n"
           "drumset 0\r\n"
           "35 k strip=tail\n"
           "drumset 1\n"
           "36 missing\n"
           "bank 0\n"
           "127 b\n");
    run_result r = d.run("set.cfg");
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.console, converting("a.pat", "gmp_01.xi") + converting("b.pat", "gmp_06.xi") +
                             converting("sub/c.pat", "gmp_08.xi") +
                             converting("b#2.pat", "gmp_0d.xi") +
                             converting("k.pat", "gmp_a4.xi") + converting("b.pat", "gmp_80.xi") + "\n");
    EXPECT_EQ(d.files(),
              (std::vector<std::string>{"a.pat", "b#2.pat", "b.pat", "env", "gmp_01.xi",
                                        "gmp_06.xi", "gmp_08.xi", "gmp_0d.xi", "gmp_80.xi",
                                        "gmp_a4.xi", "k.pat", "set.cfg", "sub"}));
    EXPECT_EQ(d.file("gmp_01.xi"), expected_set_xi("  0:a.pat", 1));
    EXPECT_EQ(d.file("gmp_06.xi"), expected_set_xi("  5:b.pat", 2));
    EXPECT_EQ(d.file("gmp_08.xi"), expected_set_xi("  7:c.pat", 3));
    EXPECT_EQ(d.file("gmp_0d.xi"), expected_set_xi(" 12:b#2.pat", 5));
    EXPECT_EQ(d.file("gmp_a4.xi"), expected_set_xi(" 35:k.pat", 4));
    EXPECT_EQ(d.file("gmp_80.xi"), expected_set_xi("127:b.pat", 2));
    EXPECT_EQ(u8_at(d.file("env"), 0), 2u);  // the envelope of the last patch read
}

TEST(TimidityCfg, DirFoldersAreSearchedLastAddedFirstThenTheCfgFolder)
{
    cfg_dir d;
    d.patch("first/x.pat", 1);
    d.patch("second/x.pat", 2);
    d.patch("first/y.pat", 3);
    d.patch("conf/z.pat", 4);
    d.patch("z.pat", 5);  // the current folder is not searched
    d.patch("abs/v.pat", 6);
    d.patch("second/v.pat", 7);
    d.patch("abs/w.pat", 8);
    const std::string abs = d.dir + "/abs";
    d.text("conf/set.cfg",
           "dir ../first\n"             // relative to the configuration's folder
           "dir " + abs + " ../second\n"  // two on one line: the second added last
           "0 x\n1 y\n2 z\n3 v\n4 w\n"
           "5 " + abs + "/w\n");        // an absolute name is taken as it stands
    run_result r = d.run("conf/set.cfg");
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.console, converting("conf/../second/x.pat", "gmp_01.xi") +
                             converting("conf/../first/y.pat", "gmp_02.xi") +
                             converting("conf/z.pat", "gmp_03.xi") +
                             converting("conf/../second/v.pat", "gmp_04.xi") +
                             converting(abs + "/w.pat", "gmp_05.xi") +
                             converting(abs + "/w.pat", "gmp_06.xi") + "\n");
    EXPECT_EQ(d.file("gmp_01.xi"), expected_set_xi("  0:x.pat", 2));
    EXPECT_EQ(d.file("gmp_02.xi"), expected_set_xi("  1:y.pat", 3));
    EXPECT_EQ(d.file("gmp_03.xi"), expected_set_xi("  2:z.pat", 4));
    EXPECT_EQ(d.file("gmp_04.xi"), expected_set_xi("  3:v.pat", 7));
    EXPECT_EQ(d.file("gmp_06.xi"), expected_set_xi("  5:w.pat", 8));
}

// Each file has its own bank: a sourced file starts with none, and the file
// that sourced it goes on with its own.
TEST(TimidityCfg, SourcedFilesHaveTheirOwnBank)
{
    cfg_dir d;
    d.patch("k.pat", 1);
    d.patch("inc/k.pat", 2);
    d.patch("top_only.pat", 3);
    d.text("top.cfg",
           "drumset 0\n"
           "source inc/drums.cfg\n"
           "40 k\n"                     // still drum set 0
           "bank 0\n"
           "source inc/tones.cfg inc/empty.cfg\n"
           "1 k\n");                    // tones.cfg's bank 1 stays in tones.cfg
    d.text("inc/drums.cfg",
           "35 k\n"                     // no bank of its own yet: not converted
           "drumset 0\n36 k\nsource more.cfg\n");  // more.cfg beside drums.cfg
    d.text("inc/more.cfg", "drumset 0\n37 top_only\n");  // found in the folder of top.cfg
    d.text("inc/tones.cfg", "bank 0\n0 k\nbank 1\n");
    d.text("inc/empty.cfg", "");
    run_result r = d.run("top.cfg");
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.console, "\nSkipping 35 k" + converting("inc/k.pat", "gmp_a5.xi") +
                             converting("top_only.pat", "gmp_a6.xi") +
                             converting("k.pat", "gmp_a9.xi") +
                             converting("inc/k.pat", "gmp_01.xi") +
                             converting("k.pat", "gmp_02.xi") + "\n");
    EXPECT_EQ(d.file("gmp_a5.xi"), expected_set_xi(" 36:k.pat", 2));
    EXPECT_EQ(d.file("gmp_a6.xi"), expected_set_xi(" 37:top_only.pat", 3));
    EXPECT_EQ(d.file("gmp_a9.xi"), expected_set_xi(" 40:k.pat", 1));
    EXPECT_EQ(d.file("gmp_01.xi"), expected_set_xi("  0:k.pat", 2));
    EXPECT_EQ(d.file("gmp_02.xi"), expected_set_xi("  1:k.pat", 1));
    EXPECT_FALSE(file_exists(d.dir + "/gmp_a4.xi"));
}

// Lines and words as timidity splits them, with a byte-order mark skipped
// and CR alone ending a line as well.
TEST(TimidityCfg, LinesAndCommentsAsTimiditySplitsThem)
{
    cfg_dir d;
    d.patch("a.pat", 1);
    d.patch("b#c.pat", 2);
    d.patch("b.pat", 3);
    d.patch("my piano.pat", 4);
    d.text("set.cfg",
           "\xEF\xBB\xBF" "bank 0\r"     // a byte-order mark, then CR-only lines
           "0 a# a comment\r"             // '#' ending a word before a blank
           "1 b#c\r\n"                    // '#' inside a word is part of it
           "2 b# \n"
           "3 b#\n"                       // '#' at the line's end: part of the name
           "  #extension 4 a\n"           // indented: a comment
           "#extension5 a\n"              // read from behind "#extension"
           "6 \"my piano\" amp=1\n"       // a quoted word
           "7 \"a\"b\n"                   // a quote run into the next word: not read
           "8\xA0" "a\n"                  // 0xA0 separates words
           "9 a ##x\n"
           "bank 0 # #extension 10 a\n");
    run_result r = d.run("set.cfg");
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.console, converting("a.pat", "gmp_01.xi") + converting("b#c.pat", "gmp_02.xi") +
                             converting("b.pat", "gmp_03.xi") +
                             "\nNot converted: program 3 b#: Could not open patch b#" +
                             converting("a.pat", "gmp_06.xi") +
                             converting("my piano.pat", "gmp_07.xi") +
                             converting("a.pat", "gmp_09.xi") + converting("a.pat", "gmp_0a.xi") +
                             "\nError: 1 of 8 entries not converted\n");
    EXPECT_EQ(d.file("gmp_02.xi"), expected_set_xi("  1:b#c.pat", 2));
    EXPECT_EQ(d.file("gmp_07.xi"), expected_set_xi("  6:my piano.pat", 4));
}

// Of each program and drum note, the entry that holds it at the end is
// converted: a later entry replaces an earlier one, undef empties it.
TEST(TimidityCfg, TheLastEntryOfASlotIsConverted)
{
    cfg_dir d;
    d.patch("a.pat", 1);
    d.patch("b.pat", 2);
    d.text("set.cfg",
           "0 a\n"
           "1 a\n"
           "2 missing\n"
           "drumset 0\n35 a\n36 b\n"
           "bank 0\n"
           "0 b\n"                        // replaces 0 a
           "#extension undef 1\n"
           "2 a\n"                        // the missing patch is never looked for
           "drumset 0\nundef 35\n"
           "bank 1\nundef 0\n");          // another bank's undef
    run_result r = d.run("set.cfg");
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.console, converting("b.pat", "gmp_a5.xi") + converting("b.pat", "gmp_01.xi") +
                             converting("a.pat", "gmp_03.xi") + "\n");
    EXPECT_EQ(d.file("gmp_01.xi"), expected_set_xi("  0:b.pat", 2));
    EXPECT_EQ(d.files(), (std::vector<std::string>{"a.pat", "b.pat", "env", "gmp_01.xi",
                                                   "gmp_03.xi", "gmp_a5.xi", "set.cfg"}));

    cfg_dir none;
    none.patch("a.pat", 1);
    none.text("set.cfg", "0 a\n%font x\n0 %font x.sf2 0 0\nundef 0\n");
    r = none.run("set.cfg");
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.console, "Error: No GUS patch in cfg file\n");
}

TEST(TimidityCfg, ProgbaseAndOneLineEntries)
{
    cfg_dir d;
    d.patch("a.pat", 1);
    d.patch("b.pat", 2);
    d.text("set.cfg",
           "progbase 1\n"
           "1 a\n"                        // program 0
           "0 b\n"                        // program -1: no entry
           "bank 0 3 b amp=50\n"          // program 2; the bank stays
           "4 a\n"                        // program 3
           "drumset 1\n"                  // drum set 0: progbase counts
           "36 a\n"                       // drum notes do not take progbase
           "drumset 1 37 b\n"
           "bank 0 0 b\n"                 // program -1
           "drumset 0 40 a\n"             // drum set -1
           "bank 1 5 a\n"                 // another bank
           "source inc.cfg\n"
           "6 b\n"                        // progbase 0 now, drum set 0 still
           "progbase x\n"                 // not a number: progbase stays
           "bank 0\n7 a\n");
    d.text("inc.cfg", "bank 0\n6 a\nprogbase 0\n");
    run_result r = d.run("set.cfg");
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.console, converting("a.pat", "gmp_01.xi") + converting("b.pat", "gmp_03.xi") +
                             converting("a.pat", "gmp_04.xi") + converting("a.pat", "gmp_a5.xi") +
                             converting("b.pat", "gmp_a6.xi") + converting("a.pat", "gmp_06.xi") +
                             converting("b.pat", "gmp_87.xi") + converting("a.pat", "gmp_08.xi") + "\n");
    EXPECT_EQ(d.file("gmp_01.xi"), expected_set_xi("  0:a.pat", 1));
    EXPECT_EQ(d.file("gmp_03.xi"), expected_set_xi("  2:b.pat", 2));
    EXPECT_EQ(d.file("gmp_a6.xi"), expected_set_xi(" 37:b.pat", 2));
    EXPECT_EQ(d.file("gmp_06.xi"), expected_set_xi("  5:a.pat", 1));
}

// NAME as written, NAME.pat, NAME.gz, NAME.pat.gz, each through every folder
// before the next; no case folding; the dir folders known at the end.
TEST(TimidityCfg, PatchNamesAreTriedAsTimidityTriesThem)
{
    cfg_dir d;
    d.patch("flute", 1);               // no extension: taken before flute.pat
    d.patch("flute.pat", 2);
    d.patch("g2/gx.pat", 3);           // .pat in the oldest folder beats .pat.gz in the newest
    make_dirs(d.dir + "/g1");
    write_file(d.dir + "/g1/gx.pat.gz", gzip_bytes(patch_marked(4)));
    write_file(d.dir + "/gy.gz", gzip_bytes(patch_marked(5)));
    write_file(d.dir + "/gy.pat.gz", gzip_bytes(patch_marked(6)));
    write_file(d.dir + "/UP.PAT.GZ", gzip_bytes(patch_marked(7)));
    d.patch("pa.pat", 8);
    d.patch("late/lx.pat", 9);
    d.patch("lx.pat", 10);
    d.text("set.cfg",
           "dir g2 g1\n"
           "0 flute\n1 gx\n2 gy\n3 UP.PAT.GZ\n4 PA\n"
           "5 lx\n"                        // found in a folder added below
           "dir late\n");
    ASSERT_TRUE(file_exists(d.dir + "/g1/gx.pat.gz"));
    run_result r = d.run("set.cfg");
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.console, converting("flute", "gmp_01.xi") + converting("g2/gx.pat", "gmp_02.xi") +
                             converting("gy.gz", "gmp_03.xi") +
                             converting("UP.PAT.GZ", "gmp_04.xi") +
                             "\nNot converted: program 4 PA: Could not open patch PA" +
                             converting("late/lx.pat", "gmp_06.xi") +
                             "\nError: 1 of 6 entries not converted\n");
    // A compressed patch converts as its bytes would, under its name without ".gz".
    EXPECT_EQ(d.file("gmp_01.xi"), expected_set_xi("  0:flute", 1));
    EXPECT_EQ(d.file("gmp_02.xi"), expected_set_xi("  1:gx.pat", 3));
    EXPECT_EQ(d.file("gmp_03.xi"), expected_set_xi("  2:gy", 5));
    EXPECT_EQ(d.file("gmp_04.xi"), expected_set_xi("  3:UP.PAT", 7));
    EXPECT_EQ(d.file("gmp_06.xi"), expected_set_xi("  5:lx.pat", 9));
}

// A compressed patch that does not inflate is a lost entry, as a plain one
// that does not convert; its inflated bytes fail as the plain file would.
TEST(TimidityCfg, BrokenCompressedPatchesAreLostEntries)
{
    cfg_dir d;
    d.patch("a.pat", 1);
    bytes good = gzip_bytes(patch_marked(2));
    bytes corrupt = good;
    for (size_t i = 10; i + 8 < corrupt.size(); ++i) corrupt[i] ^= 0x55;
    write_file(d.dir + "/corrupt.pat.gz", corrupt);
    write_file(d.dir + "/cut.pat.gz", slice(good, 0, good.size() / 2));
    write_file(d.dir + "/plain.pat.gz", patch_marked(3));  // not compressed at all
    write_file(d.dir + "/short.pat.gz", gzip_bytes(bytes(40, 0x47)));
    d.text("set.cfg", "0 corrupt\n1 cut\n2 plain\n3 short\n4 a\n");
    run_result r = d.run("set.cfg");
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.console,
              "\nNot converted: program 0 corrupt: Could not read compressed patch "
              "corrupt.pat.gz: it is corrupt"
              "\nNot converted: program 1 cut: Could not read compressed patch cut.pat.gz: it "
              "ends inside its compressed data"
              "\nNot converted: program 2 plain: Could not read compressed patch plain.pat.gz: "
              "it is not a gzip file" +
                  converting("short.pat.gz", "gmp_04.xi") +
                  "\nNot converted: program 3 short: Wrong patch" +
                  converting("a.pat", "gmp_05.xi") + "\nError: 4 of 5 entries not converted\n");
    EXPECT_EQ(d.files(), (std::vector<std::string>{"a.pat", "corrupt.pat.gz", "cut.pat.gz", "env",
                                                   "gmp_05.xi", "plain.pat.gz", "set.cfg",
                                                   "short.pat.gz"}));
}

// source finds a name as a patch is found: the dir folders, newest first,
// then the folders of the files being read; a loop is only the same file.
TEST(TimidityCfg, SourcedNamesAreFoundThroughTheDirFolders)
{
    cfg_dir d;
    d.patch("eaw/a.pat", 1);
    d.patch("eaw/b.pat", 2);
    d.text("etc/timidity.cfg", "dir ../eaw\nsource gravis.cfg timidity.cfg\n");
    d.text("eaw/gravis.cfg", "bank 0\n0 a\n");
    d.text("eaw/timidity.cfg", "bank 0\n1 b\ntrysource none.cfg\nsource timidity.cfg\n");
    run_result r = d.run("etc/timidity.cfg");
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.console, converting("etc/../eaw/a.pat", "gmp_01.xi") +
                             converting("etc/../eaw/b.pat", "gmp_02.xi") +
                             "\nError: Source loop: timidity.cfg\n");
}

// $basedir is the folder of the file being read; other variables are empty.
TEST(TimidityCfg, BasedirIsTheFolderOfTheFileBeingRead)
{
    cfg_dir d;
    d.patch("conf/p/a.pat", 1);
    d.patch("conf/inc/b.pat", 2);
    d.patch("conf/p/a$.pat", 3);
    d.text("conf/set.cfg",
           "dir ${basedir}/p\n"
           "source $basedir/inc/x.cfg\n"
           "0 a\n1 ${nothing}a$other\n2 a$\n"
           "# $basedir ${basedir\n");          // a comment is not expanded
    d.text("conf/inc/x.cfg", "bank 0\ndir ${basedir}\n3 b\n");
    const std::string abs = d.dir + "/conf/abs.cfg";
    d.text("conf/abs.cfg", "bank 0\n4 ${basedir}/p/a\n5 ${basedir\n");
    run_result r = d.run("conf/set.cfg");
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.console, converting("conf/./inc/./b.pat", "gmp_04.xi") +
                             converting("conf/./p/a.pat", "gmp_01.xi") +
                             converting("conf/./p/a.pat", "gmp_02.xi") +
                             converting("conf/./p/a$.pat", "gmp_03.xi") + "\n");
    r = d.run(abs);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.console, converting(d.dir + "/conf/p/a.pat", "gmp_05.xi") +
                             "\nNot converted: program 5 ${{basedir: Could not open patch "
                             "${{basedir" "\nError: 1 of 2 entries not converted\n");
}

// A configuration named NAME.gz is inflated, given or sourced; one that
// does not inflate ends the run.
TEST(TimidityCfg, CompressedConfigurationsAreInflated)
{
    cfg_dir d;
    d.patch("a.pat", 1);
    write_file(d.dir + "/top.cfg.gz", gzip_bytes(as_bytes("bank 0\n0 a\nsource inc.cfg.gz\n")));
    write_file(d.dir + "/inc.cfg.gz", gzip_bytes(as_bytes("bank 0\n1 a\nsource top.cfg.gz\n")));
    run_result r = d.run("top.cfg.gz");
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.console, converting("a.pat", "gmp_01.xi") + converting("a.pat", "gmp_02.xi") +
                             "\nError: Source loop: top.cfg.gz\n");

    d.text("bad.cfg", "0 a\nsource cut.cfg.gz\n");
    bytes cut = gzip_bytes(as_bytes("bank 0\n1 a\n"));
    write_file(d.dir + "/cut.cfg.gz", slice(cut, 0, cut.size() - 3));
    r = d.run("bad.cfg");
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.console, converting("a.pat", "gmp_01.xi") +
                             "\nError: Could not open cfg file cut.cfg.gz: it ends inside its "
                             "compressed data\n");
}

TEST(TimidityCfg, OptionsAreReadAsTimidityReadsThem)
{
    struct option_case {
        const char* option;
        bool read;
        entry_options expected;
    };
    auto with = [](auto change) {
        entry_options o;
        change(o);
        return o;
    };
    const std::vector<option_case> cases = {
        {"amp=120", true, with([](entry_options& o) { o.amp = 120; })},
        {"amp=0800", true, with([](entry_options& o) { o.amp = 800; })},
        {"amp=50#c", true, with([](entry_options& o) { o.amp = 50; })},
        {"amp=801", false, {}},
        {"amp=+5", false, {}},
        {"amp=", false, {}},
        {"pan=left", true, with([](entry_options& o) { o.pan = 0; })},
        {"pan=center", true, with([](entry_options& o) { o.pan = 64; })},
        {"pan=right", true, with([](entry_options& o) { o.pan = 127; })},
        {"pan=0", true, with([](entry_options& o) { o.pan = 63; })},
        {"pan=-50", true, with([](entry_options& o) { o.pan = 31; })},
        {"pan=50", true, with([](entry_options& o) { o.pan = 95; })},
        {"pan=100", true, with([](entry_options& o) { o.pan = 127; })},
        {"pan=-101", true, with([](entry_options& o) { o.pan = 0; })},
        {"pan=abc", true, with([](entry_options& o) { o.pan = 63; })},
        {"pan=-102", false, {}},
        {"pan=101", false, {}},
        {"pan=Left", true, with([](entry_options& o) { o.pan = 63; })},
        {"tune=-1.5,2", true, with([](entry_options& o) { o.tune = -1.5; })},
        {"tune=.25", true, with([](entry_options& o) { o.tune = 0.25; })},
        {"tune=2e1x", true, with([](entry_options& o) { o.tune = 20.0; })},
        {"tune=inf", true, {}},
        {"tune=1e999", true, with([](entry_options& o) { o.tune = 1e6; })},
        {"note=60", true, with([](entry_options& o) { o.note = 60; })},
        {"note=0", true, {}},
        {"note=128", false, {}},
        {"note=x", false, {}},
        {"keep=loop", true, with([](entry_options& o) { o.strip_loop = 0; })},
        {"keep=env", true, with([](entry_options& o) { o.strip_envelope = 0; })},
        {"keep=tail", false, {}},
        {"strip=loop", true, with([](entry_options& o) { o.strip_loop = 1; })},
        {"strip=env", true, with([](entry_options& o) { o.strip_envelope = 1; })},
        {"strip=tail", true, with([](entry_options& o) { o.strip_tail = true; })},
        {"strip=Loop", false, {}},
        {"rate=1:2:3", true, {}},
        {"comm=A,piano", true, {}},
        {"scltune=50", true, {}},
        {"volume=3", false, {}},
        {"amp", false, {}},
        {"=1", false, {}},
    };
    for (const option_case& c : cases) {
        entry_options read;
        EXPECT_EQ(read_timidity_option(c.option, read), c.read) << c.option;
        EXPECT_EQ(read.amp, c.expected.amp) << c.option;
        EXPECT_EQ(read.pan, c.expected.pan) << c.option;
        EXPECT_EQ(read.tune, c.expected.tune) << c.option;
        EXPECT_EQ(read.note, c.expected.note) << c.option;
        EXPECT_EQ(read.strip_loop, c.expected.strip_loop) << c.option;
        EXPECT_EQ(read.strip_envelope, c.expected.strip_envelope) << c.option;
        EXPECT_EQ(read.strip_tail, c.expected.strip_tail) << c.option;
        EXPECT_FALSE(read.drum) << c.option;
    }

    // In a set, an option timidity refuses is named, and the entry converts.
    cfg_dir d;
    d.patch("a.pat", 1);
    d.text("set.cfg", "0 a amp=900 pan=left keep=x # c\n1 a rate=1 comm=x\n");
    run_result r = d.run("set.cfg");
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.console, "\nSkipping amp=900 in 0 a amp=900 pan=left keep=x"
                         "\nSkipping keep=x in 0 a amp=900 pan=left keep=x" +
                             converting("a.pat", "gmp_01.xi") + converting("a.pat", "gmp_02.xi") + "\n");
    EXPECT_EQ(d.file("gmp_01.xi"), expected_set_xi("  0:a.pat", 1));
}

TEST(TimidityCfg, LinesThatLoseAnInstrumentAreShown)
{
    cfg_dir d;
    d.patch("a.pat", 1);
    d.text("set.cfg",
           "soundfont /x/gm.sf2 order=1\n"
           "0  %font\tgm.sf2 0 0 amp=29 # a SoundFont program\n"
           "1 %sample s.wav\n"
           "progbase 0\n"
           "progbase 1\n"
           "copybank 3\n"
           "200 %font gm.sf2 0 0\n"      // no entry: quiet
           "bank 2\n"
           "copydrumset 1\n"             // not a converted set: quiet
           "0 %font gm.sf2 2 0\n"
           "bank 0\n"
           "map gm2 0 0 0 0\n"
           "font exclude 0\n"
           "opt -EFreverb=0\n"
           "default a.pat\n"
           "altassign 42 44 46\n"
           "comm 2 Hello\n"
           "#extension copybank 5\n"     // read from behind "#extension"
           "3 a\n"                        // progbase 1: program 2
           "soundfont late.sf2\n");      // shown also behind a conversion
    run_result r = d.run("set.cfg");
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.console,
              "\nSkipping soundfont /x/gm.sf2 order=1"
              "\nSkipping 0 %font gm.sf2 0 0 amp=29"
              "\nSkipping 1 %sample s.wav"
              "\nSkipping copybank 3"
              "\nSkipping copybank 5" +
                  converting("a.pat", "gmp_03.xi") + "\nSkipping soundfont late.sf2\n");
    EXPECT_EQ(d.files(), (std::vector<std::string>{"a.pat", "env", "gmp_03.xi", "set.cfg"}));
}

// A configuration that sources the next one, count files deep; the last
// one converts a.pat, or sources one more file when one_too_many.
void write_source_chain(cfg_dir& d, int count, bool one_too_many)
{
    for (int i = 0; i < count; ++i) {
        std::string next = "c" + std::to_string(i + 1) + ".cfg";
        bool last = i == count - 1;
        d.text("c" + std::to_string(i) + ".cfg",
               last && !one_too_many ? "bank 0\n0 a\n" : "source " + next + "\n");
    }
    if (one_too_many) d.text("c" + std::to_string(count) + ".cfg", "bank 0\n0 a\n");
}

// "././...": count steps that stay in the same folder.
std::string dots(int count)
{
    std::string text;
    for (int i = 0; i < count; ++i) text += "./";
    return text;
}

TEST(TimidityCfg, FailuresEndTheRun)
{
    struct failure_case {
        std::string what;
        std::map<std::string, std::string> files;  // "a.pat" is always there
        std::string argument;
        std::string console;
        std::vector<std::string> gmp_files;
    };
    const std::string long_blanks(1100, ' ');
    const std::vector<failure_case> cases = {
        {"missing configuration", {}, "none.cfg", "Error: Could not open cfg file\n", {}},
        {"a configuration that names no patch",
         {{"s.cfg", "soundfont /x/gm.sf2\nbank 1\n0 a\n"}},
         "s.cfg",
         "\nSkipping soundfont /x/gm.sf2\nError: No GUS patch in cfg file\n",
         {}},
        {"missing sourced file",
         {{"s.cfg", "source sub/nothere.cfg\n0 a\n"}},
         "s.cfg",
         "Error: Could not open cfg file sub/nothere.cfg\n",
         {}},
        {"file that sources itself",
         {{"s.cfg", "0 a\nsource s.cfg\n"}},
         "s.cfg",
         converting("a.pat", "gmp_01.xi") + "\nError: Source loop: s.cfg\n",
         {"gmp_01.xi"}},
        {"loop through a second file, by another name",
         {{"s.cfg", "source t.cfg\n"}, {"t.cfg", "source ./s.cfg\n0 a\n"}},
         "s.cfg",
         "Error: Source loop: ./s.cfg\n",
         {}},
        {"more than 64 dir folders",
         {{"s.cfg", [] {
               std::string text;
               for (int i = 0; i < 65; ++i) text += "dir d" + std::to_string(i) + "\n";
               return text;
           }()}},
         "s.cfg",
         "Error: More than 64 dir folders\n",
         {}},
        {"a path that outgrows its buffer through nested folders",
         {{"s.cfg", "source " + dots(500) + "t.cfg\n"},
          {"t.cfg", "source " + dots(500) + "u.cfg\n"},
          {"u.cfg", "bank 0\n0 " + dots(500) + "a\n"}},
         "s.cfg",
         "Error: Name too long in cfg file: " + dots(100) + "\n",
         {}},
        {"line cut behind 1023 characters with text in the cut",
         {{"s.cfg", "0 a" + std::string(1020, ' ') + "x\n1 a\n"}},
         "s.cfg",
         "Error: Line of more than 1023 characters in cfg file\n",
         {}},
    };
    for (const failure_case& c : cases) {
        cfg_dir d;
        d.patch("a.pat", 1);
        for (const auto& [name, text] : c.files) d.text(name, text);
        run_result r = d.run(c.argument);
        EXPECT_EQ(r.exit_status, 1) << c.what;
        EXPECT_EQ(r.console, c.console) << c.what;
        std::vector<std::string> gmp_files;
        for (const std::string& name : d.files()) {
            if (name.rfind("gmp_", 0) == 0) gmp_files.push_back(name);
        }
        EXPECT_EQ(gmp_files, c.gmp_files) << c.what;
    }
}

// A patch that is missing or refused costs its own entry only: the line
// says which, the set goes on, and the run ends with the count and status 1.
TEST(TimidityCfg, LostEntriesAreReportedAndTheSetGoesOn)
{
    cfg_dir d;
    d.patch("a.pat", 1);
    write_file(d.dir + "/short.pat", bytes(40, 0x47));
    d.text("s.cfg", "0 a\n1 gone amp=1\ndrumset 0\n35 short\n36 a\n");
    run_result r = d.run("s.cfg");
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.console, converting("a.pat", "gmp_01.xi") +
                             "\nNot converted: program 1 gone: Could not open patch gone" +
                             converting("short.pat", "gmp_a4.xi") +
                             "\nNot converted: drum 35 short: Wrong patch" +
                             converting("a.pat", "gmp_a5.xi") +
                             "\nError: 2 of 4 entries not converted\n");
    EXPECT_EQ(d.files(), (std::vector<std::string>{"a.pat", "env", "gmp_01.xi", "gmp_a5.xi",
                                                   "s.cfg", "short.pat"}));

    // A long name shows its first 100 characters, its reason as long as
    // the line's 255 allow.
    cfg_dir n;
    const std::string name(240, 'n');
    n.text("s.cfg", "0 " + name + "\n");
    r = n.run("s.cfg");
    EXPECT_EQ(r.exit_status, 1);
    std::string line = "\nNot converted: program 0 " + name.substr(0, 100) +
                       ": Could not open patch " + name.substr(0, 200);
    EXPECT_EQ(r.console, line.substr(0, 255) + "\nError: 1 of 1 entries not converted\n");
}

TEST(TimidityCfg, LongLinesAndDirectoriesAsConfiguration)
{
    cfg_dir d;
    d.patch("a.pat", 1);
    // Only white space, or a comment, beyond 1023 characters: the line holds.
    d.text("s.cfg", "0 a" + std::string(1100, ' ') + "\n" +
                        "# " + std::string(3000, 'x') + "\n" +
                        "1 a #" + std::string(3000, 'y') + "\n");
    run_result r = d.run("s.cfg");
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.console, converting("a.pat", "gmp_01.xi") + converting("a.pat", "gmp_02.xi") + "\n");

    make_dirs(d.dir + "/folder.cfg");
    r = d.run("folder.cfg");
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.console, "Error: Could not open cfg file\n");  // a directory opens as no file
}

TEST(TimidityCfg, SourceNestingStopsBeyondFiftyFiles)
{
    cfg_dir fifty;
    fifty.patch("a.pat", 1);
    write_source_chain(fifty, 50, false);
    run_result r = fifty.run("c0.cfg");
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.console, converting("a.pat", "gmp_01.xi") + "\n");

    cfg_dir more;
    more.patch("a.pat", 1);
    write_source_chain(more, 50, true);
    r = more.run("c0.cfg");
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.console, "Error: More than 50 nested cfg files\n");
    EXPECT_FALSE(file_exists(more.dir + "/gmp_01.xi"));
}

TEST(TimidityCfg, JobChoiceComesAfterTheOtherThree)
{
    cfg_dir d;
    d.patch("a.pat", 1);
    d.text("x.ini.cfg", "[Melodic Bank 0]\n0=a\n");  // ".ini" comes first
    d.text("set.cfgs", "0 a\n");
    d.text("SET.CFG", "0 a\n");
    run_result r = d.run("x.ini.cfg");
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.console, converting("a.pat", "gmp_01.xi") + "\n");
    EXPECT_EQ(d.file("gmp_01.xi"), expected_set_xi("  0:a.pat", 1));

    r = d.run("set.cfgs");
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.console, converting("a.pat", "gmp_01.xi") + "\n");

    // The extension in any case.
    r = d.run("SET.CFG");
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.console, converting("a.pat", "gmp_01.xi") + "\n");
}

// ---------------------------------------------------------------- Windows

// The Windows build under wine (TEMBRIX_WINDOWS_EXE, as in CI) on the same
// configuration as the build under test: folders written with backslashes,
// CRLF lines, and a loop that only the files' identity reveals.
TEST(Windows, TimidityCfgGivesTheSameRun)
{
    REQUIRE_WINE();
    std::vector<cfg_dir> dirs(2);
    for (cfg_dir& d : dirs) {
        d.patch("sub/a.pat", 1);
        d.patch("inc/b.pat", 2);
        write_file(d.dir + "/inc/c.pat.gz", gzip_bytes(patch_marked(3)));  // inflated on each host
        d.text("s.cfg", "dir sub\\\r\n0 a amp=1\r\n1 inc\\c\r\nsource inc\\t.cfg\r\n");
        d.text("inc/t.cfg", "drumset 0\r\n35 b\r\nsource ..\\s.cfg\r\n");
    }
    run_result on_linux = run_tembrix(dirs[0].dir, {"s.cfg"});
    run_result on_windows = run_windows_build(dirs[1].dir, {"s.cfg"});
    std::string console = without_carriage_returns(on_windows.console);
    EXPECT_EQ(on_linux.console, converting("sub\\a.pat", "gmp_01.xi") +
                                    converting("inc\\c.pat.gz", "gmp_02.xi") +
                                    converting("inc\\b.pat", "gmp_a4.xi") +
                                    "\nError: Source loop: ..\\s.cfg\n");
    EXPECT_EQ(on_linux.exit_status, 1);
    EXPECT_EQ(console, on_linux.console);
    EXPECT_EQ(on_windows.exit_status, 1);
    EXPECT_EQ(dirs[1].files(), dirs[0].files());
    for (const char* name : {"gmp_01.xi", "gmp_02.xi", "gmp_a4.xi", "env"}) {
        EXPECT_TRUE(dirs[1].file(name) == dirs[0].file(name)) << name;
    }
}

// ---------------------------------------------------------------- freepats

struct freepats_entry {
    bool drum;
    int number;
    std::string name;  // as the configuration writes it
    std::string path;  // the dir folder and the name
    std::string gmp() const
    {
        char text[32];
        std::snprintf(text, sizeof text, "gmp_%02x.xi", number + (drum ? 129 : 1));
        return text;
    }
    std::string instrument_name() const
    {
        char text[300];
        std::snprintf(text, sizeof text, "%3d:%s", number, name.substr(name.rfind('/') + 1).c_str());
        return text;
    }
};

// The entries of the freepats configuration, read the plain way its
// generated file allows: one dir line, then drumset 0 and bank 0 with
// "N NAME [options]" lines.
std::vector<freepats_entry> freepats_entries(const std::string& cfg)
{
    std::vector<freepats_entry> entries;
    bytes content = read_file(cfg);
    std::istringstream text(std::string(content.begin(), content.end()));
    std::string line;
    std::string folder;
    bool drum = false;
    while (std::getline(text, line)) {
        std::istringstream words(line.substr(0, line.find('#')));
        std::string first, second;
        if (!(words >> first >> second)) continue;
        if (first == "dir") {
            folder = second;
        } else if (first == "drumset" || first == "bank") {
            EXPECT_EQ(second, "0");
            drum = first == "drumset";
        } else {
            entries.push_back({drum, std::stoi(first), second, folder + "/" + second});
        }
    }
    return entries;
}

TEST(TimidityCfgFreepats, ConvertsEveryEntryButThePatchOf21Waves)
{
    REQUIRE_FREEPATS();
    const std::string& cfg = freepats_cfg;
    std::vector<freepats_entry> entries = freepats_entries(cfg);
    auto refused = std::find_if(entries.begin(), entries.end(), [](const freepats_entry& e) {
        return !e.drum && e.number == 84;
    });
    ASSERT_NE(refused, entries.end());
    ASSERT_TRUE(entries.front().drum);

    std::string dir = make_temp_dir();
    run_result r = run_tembrix(dir, {cfg});
    EXPECT_EQ(r.exit_status, 1);
    std::string console;
    for (const freepats_entry& e : entries) {
        console += converting(e.path, e.gmp());
        if (&e == &*refused) {
            console += "\nNot converted: program 84 " + e.name + ": More than 16 waves in layer";
        }
    }
    console += "\nError: 1 of " + std::to_string(entries.size()) + " entries not converted\n";
    EXPECT_EQ(r.console, console);

    // The refused patch leaves no file; every other entry has its own.
    std::vector<std::string> expected_files = {"env"};
    for (const freepats_entry& e : entries) {
        if (&e != &*refused) expected_files.push_back(e.gmp());
    }
    std::sort(expected_files.begin(), expected_files.end());
    EXPECT_EQ(list_files(dir), expected_files);
    for (const freepats_entry& e : entries) {
        if (&e == &*refused) continue;
        bytes xi = read_file(dir + "/" + e.gmp());
        bytes header = xi_file_header(e.instrument_name());
        ASSERT_GE(xi.size(), 66u) << e.gmp();
        EXPECT_TRUE(slice(xi, 0, 66) == header) << e.gmp();
        EXPECT_TRUE(slice(xi, 66) == single_conversion_body(read_file(e.path)))
            << e.gmp() << " differs from the single conversion of " << e.path;
    }
}

TEST(TimidityCfgFreepats, SameBodiesAsTheConfigurationWrittenAsUltrasndIni)
{
    REQUIRE_FREEPATS();
    const std::string& cfg = freepats_cfg;
    std::vector<freepats_entry> entries = freepats_entries(cfg);
    ASSERT_FALSE(entries.empty());
    const std::string folder = entries.front().path.substr(0, entries.front().path.size() -
                                                                  entries.front().name.size() - 1);
    // The ini stops at its first failure: it leaves out the patch of 21
    // waves, which the configuration reports and passes over.
    std::string ini;
    bool in_drums = !entries.front().drum;
    for (const freepats_entry& e : entries) {
        if (!e.drum && e.number == 84) continue;
        if (e.drum != in_drums) {
            in_drums = e.drum;
            ini += std::string(e.drum ? "[Drum Bank 0]" : "[Melodic Bank 0]") + "\nPatchDir=" +
                   folder + "\n";
        }
        ini += std::to_string(e.number) + "=" + e.name.substr(0, e.name.size() - 4) + "\n";
    }
    std::string ini_dir = make_temp_dir();
    write_text_file(ini_dir + "/ultrasnd.ini", ini);
    run_result from_ini = run_tembrix(ini_dir, {"ultrasnd.ini"});
    std::string cfg_dir_path = make_temp_dir();
    run_result from_cfg = run_tembrix(cfg_dir_path, {cfg});

    EXPECT_EQ(from_ini.exit_status, 0);
    EXPECT_EQ(from_cfg.exit_status, 1);
    std::vector<std::string> ini_files = list_files(ini_dir);
    ini_files.erase(std::find(ini_files.begin(), ini_files.end(), "ultrasnd.ini"));
    ASSERT_EQ(list_files(cfg_dir_path), ini_files);
    for (const std::string& name : ini_files) {
        bytes a = read_file(ini_dir + "/" + name);
        bytes b = read_file(cfg_dir_path + "/" + name);
        size_t body = name == "env" ? 0 : 66;
        EXPECT_TRUE(slice(a, body) == slice(b, body)) << name;
    }
}

}  // namespace
