// Whole runs of the driver: the usage text, the job choice, the names of the
// files written and the XI file header.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "runs.h"
#include "support/version.h"

namespace {

// The usage text, as the tool prints it under the name `invocation`.
std::string usage_text_of(const std::string& invocation)
{
    // Adjacent string literals join at compile time, so TEMBRIX_VERSION has to be a macro for a
    // string literal. The tests compare this text with the tool's output as a whole, down to the
    // blank first line and the column widths. A change of the tool's usage text has to be made
    // here in the same form.
    return "\nTembrix version " TEMBRIX_VERSION " by the Tembrix developers\n"
           "Usage: " + invocation + " [OPTION]... NAME...\n"
           "Converts Gravis UltraSound patches into FastTracker 2 extended instruments,\n"
           "and MIDI songs into XM modules that play them.\n"
           "Each NAME is one job, chosen by the file's own name (matched in any case):\n"
           "  NAME.pat      a GUS patch: converted into NAME.xi beside it\n"
           "  ultrasnd.ini  a GUS patch set: every patch of bank 0 into gmp_01.xi ...\n"
           "                gmp_80.xi (programs 0 to 127) and gmp_81.xi upward (drums),\n"
           "                in the current folder\n"
           "  timidity.cfg  a timidity configuration (such as /etc/timidity/freepats.cfg):\n"
           "                bank 0 and drum set 0 into gmp files as for ultrasnd.ini\n"
           "  NAME.fff      an InterWave patch set: its chunks are listed\n"
           "  NAME.mid      a MIDI song (also .midi): into NAME.xm, an XM module that plays\n"
           "                it with a GUS set's faithful instruments (see --set)\n"
           "Options:\n"
           "  --faithful            build each instrument to sound as timidity plays the\n"
           "                        patch; a patch of more than 16 waves keeps 16 (the\n"
           "                        default conversion stops at it)\n"
           "  --tempo BPM           with --faithful: time the envelopes for BPM beats a\n"
           "                        minute (32 to 255; default 125)\n"
           "  --set FILE            for a song: the GUS set (a timidity configuration or\n"
           "                        ultrasnd.ini) of its instruments; default: timidity's\n"
           "                        own configuration, else the freepats one\n"
           "  --rows-per-beat N     for a song: XM rows a beat (1 to 24; default 4)\n"
           "  -o, --output-dir DIR  write the .xi, .xm and env files into DIR, which\n"
           "                        must exist\n"
           "  -h, --help            print this text and exit\n"
           "      --version         print the version line and exit\n"
           "  --                    end the options: every word behind it is a NAME\n"
           "Several NAMEs are converted one after the other; a NAME that fails is\n"
           "reported and the run goes on. Existing files are replaced without warning.\n"
           "Exit status: 0 when every NAME was done, 1 when one failed or the command\n"
           "line was not understood.\n";
}

// Two expected texts are needed because the tool prints the name it was started under. Runs
// through run_tembrix are compared with this one, and runs whose request sets argv0 to "tembrix"
// with the plain one below.
const std::string usage_text = usage_text_of(tool_invocation_name());
// The tool run as itself, named "tembrix".
const std::string plain_usage_text = usage_text_of("tembrix");

// The smallest useful input: one wave of two data bytes, with the remaining fields left at the
// fixture's defaults. Its XI file comes to 66 + 232 + 40 + 2 = 340 bytes, where the last 2 are
// these data bytes; tests below rely on that size, so changing the data changes their sums.
bytes small_patch()
{
    gus_patch p;
    gus_wave w;
    w.data = {0x10, 0x20};
    p.waves.push_back(w);
    return build_patch(p);
}

// Cuts at the shorter of n and the vector's length, so an empty or short output gives a short
// result and fails the comparison that follows instead of reading past the end. With 66 asked of a
// 10-byte file, 10 bytes come back.
bytes first_bytes(const bytes& b, size_t n)
{
    return bytes(b.begin(), b.begin() + static_cast<long>(std::min(n, b.size())));
}

// Every kind of wrong call: its reason on standard error, the first one
// found when there are several, then the usage text; nothing runs.
TEST(Driver, WrongCallsSayWhyAndPrintTheUsageTextAndRunNothing)
{
    // The tail shared by the names without a job. It starts at the colon, so a case only puts its
    // NAME in front: "piano" + no_job is the whole reason but for the "tembrix: " prefix, which
    // the loop adds.
    const std::string no_job = ": names no job (its name holds none of .pat, .fff, .ini, .cfg, .mid)\n";
    // The pairs also fix which fault wins. Faults in the options come first, in the order of the
    // words: "--bogus --tempo 300" names the option, "--tempo 300 --bogus" the tempo. Then comes
    // --tempo without --faithful, then a missing NAME or one without a job, so "--tempo=140" alone
    // complains about --faithful, and "a b --bogus" about the option although neither name has a
    // job.
    const std::vector<std::pair<std::vector<std::string>, std::string>> calls = {
        {{}, "no NAME given\n"},
        {{"--faithful"}, "no NAME given\n"},
        {{"-o", "out"}, "no NAME given\n"},
        {{"-oout"}, "no NAME given\n"},
        {{"--faithful", "--tempo", "125"}, "no NAME given\n"},
        {{"readme.txt"}, "readme.txt" + no_job},
        {{"piano"}, "piano" + no_job},
        {{"my.pat/piano"}, "my.pat/piano" + no_job},  // its folders do not count
        {{"-"}, "-" + no_job},
        {{"a.pat", "readme.txt"}, "readme.txt" + no_job},  // one name without a job: none runs
        {{"--", "--faithful"}, "--faithful" + no_job},
        {{"a", "b", "--bogus"}, "unrecognized option '--bogus'\n"},
        {{"--bogus", "a.pat"}, "unrecognized option '--bogus'\n"},
        {{"-faithful", "a.pat"}, "unrecognized option '-faithful'\n"},
        {{"--Faithful", "a.pat"}, "unrecognized option '--Faithful'\n"},
        {{"-x", "a.pat"}, "unrecognized option '-x'\n"},
        {{"--output-dirs", "out", "a.pat"}, "unrecognized option '--output-dirs'\n"},
        {{"--help", "--bogus"}, "unrecognized option '--bogus'\n"},  // --help is not answered
        {{"--bogus", "--version"}, "unrecognized option '--bogus'\n"},
        {{"-o"}, "option '-o' requires an argument\n"},
        {{"a.pat", "-o"}, "option '-o' requires an argument\n"},
        {{"--output-dir"}, "option '--output-dir' requires an argument\n"},
        {{"--faithful", "a.pat", "--tempo"}, "option '--tempo' requires an argument\n"},
        {{"--faithful=yes", "a.pat"}, "option '--faithful' doesn't allow an argument\n"},
        {{"--help=1"}, "option '--help' doesn't allow an argument\n"},
        {{"--version=", "a.pat"}, "option '--version' doesn't allow an argument\n"},
        {{"--tempo", "125", "a.pat"}, "--tempo goes with --faithful\n"},
        {{"--tempo=140"}, "--tempo goes with --faithful\n"},  // before the missing name
        {{"--faithful", "--tempo", "31", "a.pat"},
         "invalid tempo '31' (a whole number from 32 to 255)\n"},
        {{"--faithful", "--tempo", "256", "a.pat"},
         "invalid tempo '256' (a whole number from 32 to 255)\n"},
        {{"--tempo", "300", "a.pat"}, "invalid tempo '300' (a whole number from 32 to 255)\n"},
        {{"--faithful", "--tempo=", "a.pat"}, "invalid tempo '' (a whole number from 32 to 255)\n"},
        {{"--faithful", "--tempo", "12x", "a.pat"},
         "invalid tempo '12x' (a whole number from 32 to 255)\n"},
        {{"--faithful", "--tempo", "+99", "a.pat"},
         "invalid tempo '+99' (a whole number from 32 to 255)\n"},
        {{"--faithful", "--tempo", "--bogus", "a.pat"},  // the next word is the value
         "invalid tempo '--bogus' (a whole number from 32 to 255)\n"},
        {{"--bogus", "--tempo", "300", "piano"}, "unrecognized option '--bogus'\n"},
        {{"--tempo", "300", "--bogus"}, "invalid tempo '300' (a whole number from 32 to 255)\n"},
    };
    // Each call gets a fresh folder holding a convertible a.pat. A run that wrongly started would
    // leave an XI or env file there, which the listing at the end of the loop would show.
    for (const auto& [args, reason] : calls) {
        std::string dir = make_temp_dir();
        write_file(dir + "/a.pat", small_patch());
        // The request is filled in by hand here, since the test needs standard error apart from
        // standard output and a fixed program name. The reason is expected in r.errors behind
        // "tembrix: ", the usage text in r.console.
        run_request request;
        request.command = {TEMBRIX_EXE};
        request.argv0 = "tembrix";
        request.dir = dir;
        request.args = args;
        request.capture_errors = true;
        run_result r = run_program(request);
        // Failure label: the words of the call, each with a space in front. The call without
        // arguments gives an empty label.
        std::string what;
        for (const std::string& word : args) what += " " + word;
        EXPECT_EQ(r.exit_status, 1) << what;
        EXPECT_EQ(r.errors, "tembrix: " + reason) << what;
        EXPECT_EQ(r.console, plain_usage_text) << what;
        EXPECT_EQ(list_files(dir), std::vector<std::string>{"a.pat"}) << what;
    }
}

TEST(Driver, HelpAndVersionGoToStandardOutputWithStatusZero)
{
    // The option may stand before or behind a NAME, and it suppresses the conversion of a.pat in
    // both places. None of these calls holds a wrong word, because an unknown option beside --help
    // is answered with an error, as the table of wrong calls shows.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"--help"}, {"-h"}, {"a.pat", "-h"}, {"--faithful", "--help", "a.pat"}}) {
        std::string dir = make_temp_dir();
        write_file(dir + "/a.pat", small_patch());
        run_result r = run_tembrix(dir, args);
        EXPECT_EQ(r.exit_status, 0) << args[0];
        EXPECT_EQ(r.console, usage_text) << args[0];
        // a.pat is still the folder's sole entry, so the request for help won over the job named
        // beside it.
        EXPECT_EQ(list_files(dir), std::vector<std::string>{"a.pat"}) << args[0];
    }
    // Run in an empty folder and without a NAME: asking for the version does not need a job. The
    // expected line is the usage text's second line, without the blank one before it.
    run_result version = run_tembrix(make_temp_dir(), {"--version"});
    EXPECT_EQ(version.exit_status, 0);
    EXPECT_EQ(version.console, "Tembrix version " TEMBRIX_VERSION " by the Tembrix developers\n");
    // The usage names every job, every option and the exit statuses.
    for (const char* word : {".pat", ".ini", ".cfg", ".fff", "--faithful", "--tempo BPM",
                             "-o, --output-dir DIR", "-h, --help", "--version", "  -- ",
                             "Exit status: 0", " 1 when"}) {
        // This searches the expected text, not the tool's output. It says something about the tool
        // because the loop above has already found the two equal.
        EXPECT_NE(usage_text.find(word), std::string::npos) << word;
    }
}

// One row of the naming table. The argument and the input path are apart because an argument may
// use backslashes while the test creates the file with slashes: "c:\gus\piano.pat" is read from
// c:/gus/piano.pat, where "c:" is an ordinary folder inside the temporary one.
struct naming_case {
    std::string argument;       // as given on the command line
    std::string input_path;     // where the test puts the patch
    std::string output_path;    // where the XI file must appear
    std::string instrument;     // the XI header's name field
};

TEST(Driver, PatchJobNamesItsOutputBesideTheInput)
{
    // The stem ends at the first ".pat", in any case, within the file's own name, and what follows
    // it is dropped: "a.pat.bak" gives a.xi, and "set.patches.ini" is a patch job giving set.xi,
    // not an ini job. The instrument keeps the full file name, cut to 22 characters, so
    // "a_name_longer_than_22_chars.pat" becomes "a_name_longer_than_22_".
    const naming_case cases[] = {
        {"piano.pat", "piano.pat", "piano.xi", "piano.pat"},
        {"c:\\gus\\piano.pat", "c:/gus/piano.pat", "c:/gus/piano.xi", "piano.pat"},
        {"a.pat.bak", "a.pat.bak", "a.xi", "a.pat.bak"},
        {"x.patch", "x.patch", "x.xi", "x.patch"},
        {".pat", ".pat", ".xi", ".pat"},
        {"set.patches.ini", "set.patches.ini", "set.xi", "set.patches.ini"},
        // A dot in the folders counts for nothing; the instrument is named
        // by the file's own name, behind its last separator of either kind.
        {"my.patches/piano.pat", "my.patches/piano.pat", "my.patches/piano.xi", "piano.pat"},
        {"c:\\my.pat\\piano.pat", "c:/my.pat/piano.pat", "c:/my.pat/piano.xi", "piano.pat"},
        {"sub/dir\\gus/PIANO.PAT", "sub/dir/gus/PIANO.PAT", "sub/dir/gus/PIANO.XI", "PIANO.PAT"},
        {"sub/dir/a_name_longer_than_22_chars.pat", "sub/dir/a_name_longer_than_22_chars.pat",
         "sub/dir/a_name_longer_than_22_chars.xi", "a_name_longer_than_22_"},
        {"nine_.pat", "nine_.pat", "nine_.xi", "nine_.pat"},
        // The extension in any case; ".XI" only for one written ".PAT".
        {"PIANO.PAT", "PIANO.PAT", "PIANO.XI", "PIANO.PAT"},
        {"Piano.Pat", "Piano.Pat", "Piano.xi", "Piano.Pat"},
        {"piano.pAT", "piano.pAT", "piano.xi", "piano.pAT"},
        {"OLD.PAT.BAK", "OLD.PAT.BAK", "OLD.XI", "OLD.PAT.BAK"},
        {"a.Pat.PAT", "a.Pat.PAT", "a.xi", "a.Pat.PAT"},  // the first occurrence decides
        {"X.PATCH", "X.PATCH", "X.XI", "X.PATCH"},
    };
    for (const naming_case& c : cases) {
        std::string dir = make_temp_dir();
        // The folder part has to exist before the patch can be written. For "c:/gus/piano.pat" the
        // last slash is at index 6, so "c:/gus" is made; a name without a slash gives npos and
        // needs no folder.
        size_t slash = c.input_path.rfind('/');
        if (slash != std::string::npos) make_dirs(dir + "/" + c.input_path.substr(0, slash));
        write_file(dir + "/" + c.input_path, small_patch());
        run_result r = run_tembrix(dir, {c.argument});
        EXPECT_EQ(r.exit_status, 0) << c.argument;
        // Reading from the expected path is itself the check of the output's name. The header
        // comparison then covers the instrument name, and the size shows that the rest of the XI
        // file followed.
        bytes xi = read_file(dir + "/" + c.output_path);
        EXPECT_EQ(first_bytes(xi, 66), xi_file_header(c.instrument)) << c.argument;
        // 340 bytes in all; the final 2 are the two data bytes of small_patch.
        EXPECT_EQ(xi.size(), 66u + 232 + 40 + 2) << c.argument;
    }
}

TEST(Driver, ArgumentsOfAnyLengthWork)
{
    std::string dir = make_temp_dir();
    // 150 characters and ".pat" make a 154-character name. Its extension lies far behind the 22
    // characters that the XI header keeps, so the header expected below is built from the base
    // alone.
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
    // The old file is much longer than the new one, 5000 bytes against 340. Had the run written
    // over its beginning and left the rest, the size would still be 5000.
    write_file(dir + "/piano.xi", bytes(5000, 0x55));
    EXPECT_EQ(run_tembrix(dir, {"piano.pat"}).exit_status, 0);
    EXPECT_EQ(read_file(dir + "/piano.xi").size(), 66u + 232 + 40 + 2);
}

TEST(Driver, FilesThatCannotBeOpened)
{
    // Nothing is put into the folder, so the message alone shows which job the name selected.
    struct missing_case {
        std::string argument;
        std::string console;
    };
    // "SET.FFF.PAT" holds two known extensions and gets the patch message, so .pat is looked for
    // before .fff wherever each stands in the name. With a single NAME the message does not repeat
    // it; runs with several names put it into the error line.
    const missing_case cases[] = {
        {"piano.pat", "Error: Could not open patch\n"},
        {"set.fff", "Error: Could not open FFF file\n"},
        {"ultrasnd.ini", "Error: Could not open ini file\n"},
        // Each job's extension in any case.
        {"PIANO.PAT", "Error: Could not open patch\n"},
        {"Set.Fff", "Error: Could not open FFF file\n"},
        {"ULTRASND.INI", "Error: Could not open ini file\n"},
        {"FreePats.cFG", "Error: Could not open cfg file\n"},
        {"SET.FFF.PAT", "Error: Could not open patch\n"},  // .pat before .fff, as ever
    };
    for (const missing_case& c : cases) {
        std::string dir = make_temp_dir();
        run_result r = run_tembrix(dir, {c.argument});
        EXPECT_EQ(r.exit_status, 1) << c.argument;
        EXPECT_EQ(r.console, c.console) << c.argument;
        // Not even env is left behind when the input could not be opened.
        EXPECT_TRUE(list_files(dir).empty()) << c.argument;
    }
}

TEST(Driver, OutputThatCannotBeCreatedStillListsThePatch)
{
    std::string dir = make_temp_dir();
    write_file(dir + "/piano.pat", small_patch());
    // The directory takes the output's name before the run starts, while the input stays readable,
    // so the run gets through the whole listing before it fails.
    mkdir((dir + "/piano.xi").c_str(), 0755);  // a directory cannot be opened for writing
    run_result r = run_tembrix(dir, {"piano.pat"});
    EXPECT_EQ(r.exit_status, 1);
    const std::string tail = "\nSort: 0\nError: Could not create piano.xi\n";
    // Has to be an ASSERT: with a console shorter than the tail, the unsigned subtraction below
    // would wrap round and substr would throw instead of reporting a failed check.
    ASSERT_GE(r.console.size(), tail.size());
    EXPECT_EQ(r.console.substr(r.console.size() - tail.size()), tail);
    // env is present although the XI file failed, so a refused XI file does not take env away with
    // it.
    EXPECT_EQ(list_files(dir), (std::vector<std::string>{"env", "piano.pat", "piano.xi"}));
}

TEST(Driver, FffBeforeIniAndCompanionNotNeeded)
{
    std::string dir = make_temp_dir();
    // The name holds both .fff and .ini, and the content is a lone FFFF chunk of length 0. The
    // chunk line in the console shows that the file was listed as an FFF file; read as an ini file
    // it could not have given that line.
    fff_writer f;
    f.chunk_header("FFFF", 0);
    write_file(dir + "/set.fff.ini", f.w.out);
    run_result r = run_tembrix(dir, {"set.fff.ini"});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.console, "\nChunk0: FFFF length: 0\n");
    EXPECT_EQ(list_files(dir), (std::vector<std::string>{"set.fff.ini"}));
}

// ------------------------------------------------------------ jobs

TEST(Driver, TheJobComesFromTheFilesOwnName)
{
    // Both configurations lie in folders whose names hold ".pat" ("gus.patches" and "x.pat"),
    // which must not turn them into patch jobs. They name the same patch by different routes.
    set_folder d;
    d.patch("pats/a.pat", 1);
    // The cfg's "dir" is taken from the folder of the cfg itself, hence gus.patches/../pats in the
    // console. PatchDir in the ini below is taken from the current folder, hence plain pats.
    d.text("gus.patches/timidity.cfg", "dir ../pats\n0 a\n");
    d.text("c/x.pat/ultrasnd.ini", "[Melodic Bank 0]\nPatchDir=pats\n2=a\n");
    run_result r = d.run("gus.patches/timidity.cfg");
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.console, "\nConverting patch gus.patches/../pats/a.pat--> gmp_01.xi\n");
    // Same folder, second run. Program 2 becomes gmp_03.xi, one above its number, just as program
    // 0 became gmp_01.xi.
    r = d.run("c\\x.pat\\ultrasnd.ini");
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.console, "\nConverting patch pats\\a.pat--> gmp_03.xi\n");
    // The gmp files and env lie in the current folder and not beside the configurations, and the
    // first run's gmp_01.xi outlives the second run.
    EXPECT_EQ(d.files(), (std::vector<std::string>{"c", "env", "gmp_01.xi", "gmp_03.xi",
                                                   "gus.patches", "pats"}));
}

// What one name alone prints and writes, in a folder of its own.
struct single_run {
    // Holds the exit status and console of the run, for use as the expected part of a larger run.
    run_result result;
    std::vector<std::pair<std::string, bytes>> files;  // everything but the inputs
};

// Gives the reference for the tests below: what a job does by itself is measured, not written
// down, and then compared with the same job among others or with options.
single_run run_alone(const std::vector<std::pair<std::string, bytes>>& inputs,
                     const std::vector<std::string>& args)
{
    std::string dir = make_temp_dir();
    for (const auto& [name, content] : inputs) write_file(dir + "/" + name, content);
    single_run run;
    run.result = run_tembrix(dir, args);
    // The files keep the order of the folder listing, and callers index into them. That order
    // depends on the names: a.xi comes before env, but env comes before piano.xi.
    for (const std::string& name : list_files(dir)) {
        // Entries are sorted out by name alone, so an output that replaced an input would not be
        // reported. The inputs have to be plain names without a folder to match the listing.
        bool input = false;
        for (const auto& in : inputs) input = input || in.first == name;
        if (!input) run.files.push_back({name, read_file(dir + "/" + name)});
    }
    return run;
}

// Waves that can be told apart: wave k holds the bytes {mark, k} and covers k * 1000 to k * 1000 +
// 999, so wave 2 covers 2000 to 2999 and no two overlap. The mark keeps the patches of one test
// different. A count of 17 is one more than the default conversion takes.
bytes patch_with_waves(size_t count, uint8_t mark)
{
    gus_patch p;
    for (size_t k = 0; k < count; ++k) {
        gus_wave w;
        w.data = {mark, static_cast<uint8_t>(k)};
        w.low_frequency = static_cast<uint32_t>(k) * 1000;
        w.high_frequency = static_cast<uint32_t>(k) * 1000 + 999;
        p.waves.push_back(w);
    }
    return build_patch(p);
}

TEST(Driver, SeveralNamesEachRunTheirJobAndTheRunGoesOnAfterAFailure)
{
    // The failing names stand between good ones: a missing file second and a patch of 17 waves
    // third. The FFF listing and b.pat behind them show that the run went on.
    const bytes a = patch_with_waves(1, 1);
    const bytes b = patch_with_waves(2, 2);
    const bytes too_many = patch_with_waves(17, 3);
    std::string dir = make_temp_dir();
    make_dirs(dir + "/out");
    write_file(dir + "/a.pat", a);
    write_file(dir + "/b.pat", b);
    write_file(dir + "/big.pat", too_many);
    write_file(dir + "/set.fff", realistic_fff());
    run_result r = run_tembrix(dir, {"-o", "out", "a.pat", "missing.pat", "big.pat", "set.fff",
                                     "b.pat"});
    // Each job is repeated in a folder of its own to get its console and files. missing.pat has no
    // such run, as its one line is written out below.
    single_run alone_a = run_alone({{"a.pat", a}}, {"a.pat"});
    single_run alone_big = run_alone({{"big.pat", too_many}}, {"big.pat"});
    single_run alone_fff = run_alone({{"set.fff", realistic_fff()}}, {"set.fff"});
    single_run alone_b = run_alone({{"b.pat", b}}, {"b.pat"});
    // Alone, the error carries no name; among several names it reads "Error: big.pat: ...". The
    // error is therefore cut off the lone console, and the listing that remains is joined with the
    // named form.
    const std::string big_error = "\nError: More than 16 waves in layer\n";
    const std::string big_listing = alone_big.result.console.substr(
        0, alone_big.result.console.size() - big_error.size());
    EXPECT_EQ(r.exit_status, 1);
    // Each name's lines as it prints them alone (which end with a line feed),
    // the headings a blank line apart.
    EXPECT_EQ(r.console, "==> a.pat <==\n" + alone_a.result.console +
                             "\n==> missing.pat <==\n"
                             "Error: missing.pat: Could not open patch\n"
                             "\n==> big.pat <==\n" +
                             big_listing + "\nError: big.pat: More than 16 waves in layer\n"
                             "\n==> set.fff <==\n" +
                             alone_fff.result.console + "\n==> b.pat <==\n" +
                             alone_b.result.console);
    // The XI files and env (from the last patch read) go into the folder.
    EXPECT_EQ(list_files(dir),
              (std::vector<std::string>{"a.pat", "b.pat", "big.pat", "out", "set.fff"}));
    // There is no big.xi, and no temporary file either. The env is compared below with the one
    // b.pat writes alone, as b.pat was the last patch read.
    EXPECT_EQ(list_files(dir + "/out"), (std::vector<std::string>{"a.xi", "b.xi", "env"}));
    // The files are taken by index next, so their number has to be certain first. Here index 0 is
    // the XI file and index 1 is env, because "a.xi" and "b.xi" sort before "env".
    ASSERT_EQ(alone_a.files.size(), 2u);
    EXPECT_EQ(alone_a.files[0].first, "a.xi");
    EXPECT_EQ(read_file(dir + "/out/a.xi"), alone_a.files[0].second);
    ASSERT_EQ(alone_b.files.size(), 2u);
    EXPECT_EQ(read_file(dir + "/out/b.xi"), alone_b.files[0].second);
    EXPECT_EQ(read_file(dir + "/out/env"), alone_b.files[1].second);

    // A run in which every name succeeds ends with status 0; a set's lines
    // show where its files went.
    set_folder d;
    d.patch("pats/a.pat", 1);
    d.text("one.cfg", "dir pats\n0 a\n");
    d.text("two.ini", "[Melodic Bank 0]\nPatchDir=pats\n5=a\n");
    make_dirs(d.dir + "/out");
    // The option stands between the two names and still holds for the first. Its trailing slash is
    // not doubled: the console shows out/gmp_01.xi.
    r = run_tembrix(d.dir, {"one.cfg", "--output-dir=out/", "two.ini"});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.console,
              "==> one.cfg <==\n\nConverting patch pats/a.pat--> out/gmp_01.xi\n"
              "\n==> two.ini <==\n\nConverting patch pats\\a.pat--> out/gmp_06.xi\n");
    EXPECT_EQ(list_files(d.dir + "/out"),
              (std::vector<std::string>{"env", "gmp_01.xi", "gmp_06.xi"}));
    // Both files come from the same a.pat and differ in the instrument name, which starts with the
    // program number, three characters wide, and a colon: "  0:a.pat" and "  5:a.pat".
    EXPECT_EQ(read_file(d.dir + "/out/gmp_01.xi"), expected_set_xi("  0:a.pat", 1));
    EXPECT_EQ(read_file(d.dir + "/out/gmp_06.xi"), expected_set_xi("  5:a.pat", 1));
}

TEST(Driver, AnOutputFolderTakesEveryFileOfOneName)
{
    const bytes patch = patch_with_waves(2, 7);
    // The same patch without an output folder is the measure for all cases: its env and its XI
    // bytes behind the header have to turn up unchanged in the chosen folder.
    single_run alone = run_alone({{"piano.pat", patch}}, {"piano.pat"});
    ASSERT_EQ(alone.files.size(), 2u);  // env, piano.xi
    struct folder_case {
        std::vector<std::string> args;
        std::string input;       // where the patch lies
        std::string output;      // where its XI file must appear
        std::string instrument;  // the XI header's name
    };
    // Everything behind "-o" in the same word is the folder, so "-oo u t/" means "o u t/", and
    // "-o-x.pat" means a folder called "-x.pat" and not a patch. With "-o ." the output of
    // sub/a.pat.bak goes to the current folder, no longer beside its input.
    const folder_case cases[] = {
        {{"-o", "out", "piano.pat"}, "piano.pat", "out/piano.xi", "piano.pat"},
        // The folder in the option's word, as getopt reads it.
        {{"-oout", "piano.pat"}, "piano.pat", "out/piano.xi", "piano.pat"},
        {{"piano.pat", "-oo u t/"}, "piano.pat", "o u t/piano.xi", "piano.pat"},
        {{"-o-x.pat", "piano.pat"}, "piano.pat", "-x.pat/piano.xi", "piano.pat"},
        {{"piano.pat", "--output-dir", "out/"}, "piano.pat", "out/piano.xi", "piano.pat"},
        {{"--output-dir=o u t", "sub/piano.pat"}, "sub/piano.pat", "o u t/piano.xi",
         "piano.pat"},
        {{"-o", "out", "c:\\gus\\piano.pat"}, "c:/gus/piano.pat", "out/piano.xi", "piano.pat"},
        {{"-o", "o\\d\\", "piano.pat"}, "piano.pat", "o/d/piano.xi", "piano.pat"},  // DOS form
        {{"-o", ".", "sub/a.pat.bak"}, "sub/a.pat.bak", "./a.xi", "a.pat.bak"},
        {{"-o", "out", "sub/PIANO.PAT"}, "sub/PIANO.PAT", "out/PIANO.XI", "PIANO.PAT"},
        {{"-o", "out", "--", "-x.pat"}, "-x.pat", "out/-x.xi", "-x.pat"},
    };
    for (const folder_case& c : cases) {
        std::string dir = make_temp_dir();
        // The tool does not create its output folder, so the test has to, under the path with
        // slashes: for "o/d/piano.xi" it makes o/d, which the argument spells "o\d\".
        make_dirs(dir + "/" + c.output.substr(0, c.output.rfind('/')));
        size_t slash = c.input.rfind('/');
        if (slash != std::string::npos) make_dirs(dir + "/" + c.input.substr(0, slash));
        write_file(dir + "/" + c.input, patch);
        run_result r = run_tembrix(dir, c.args);
        const std::string& what = c.output;
        EXPECT_EQ(r.exit_status, 0) << what;
        bytes written = read_file(dir + "/" + c.output);
        // Stops before the slices if the file is missing or cut short. The first 66 bytes are
        // checked by themselves because they hold the instrument name, which differs between the
        // cases; from byte 66 on, the same patch must give the same bytes.
        ASSERT_GE(written.size(), 66u) << what;
        EXPECT_EQ(slice(written, 0, 66), xi_file_header(c.instrument)) << what;
        EXPECT_EQ(slice(written, 66), slice(alone.files[1].second, 66)) << what;
        std::string folder = c.output.substr(0, c.output.rfind('/'));
        EXPECT_EQ(read_file(dir + "/" + folder + "/env"), alone.files[0].second) << what;
        // Nothing beside the input; the console is the one without the folder.
        if (slash != std::string::npos && folder != ".") {
            // The one entry is the patch itself, so neither the XI file nor env was put beside it.
            // An input at the top shares its folder with the output folder and cannot be counted
            // this way.
            EXPECT_EQ(list_files(dir + "/" + c.input.substr(0, slash)).size(), 1u) << what;
        }
        // The reference was run as piano.pat, so the console is compared where the patch has that
        // name too.
        if (c.instrument == "piano.pat") { EXPECT_EQ(r.console, alone.result.console) << what; }
    }
}

TEST(Driver, AnOutputFolderThatCannotTakeFilesFailsBeforeAnythingIsRead)
{
    struct bad_folder {
        std::vector<std::string> args;
        std::string console;
    };
    // With two names the message still appears once and without a heading, and missing.pat is not
    // mentioned: the folder is checked ahead of the whole run, not for each job. An empty folder
    // name counts as one that does not exist, which leaves two spaces in its message.
    const bad_folder cases[] = {
        {{"-o", "nowhere", "piano.pat"}, "Error: Output folder nowhere does not exist\n"},
        {{"-o", "nowhere", "missing.pat", "piano.pat"},
         "Error: Output folder nowhere does not exist\n"},
        {{"--output-dir=", "piano.pat"}, "Error: Output folder  does not exist\n"},
        {{"-o", "piano.pat", "piano.pat"}, "Error: Output folder piano.pat is not a folder\n"},
    };
    for (const bad_folder& c : cases) {
        std::string dir = make_temp_dir();
        write_file(dir + "/piano.pat", small_patch());
        run_result r = run_tembrix(dir, c.args);
        EXPECT_EQ(r.exit_status, 1) << c.args[1];
        EXPECT_EQ(r.console, c.console) << c.args[1];
        EXPECT_EQ(list_files(dir), std::vector<std::string>{"piano.pat"}) << c.args[1];
    }
}

TEST(Driver, OptionsStandInAnyOrderBeforeTheEndOfOptions)
{
    // 17 waves make the option visible: without --faithful this patch fails, so exit status 0
    // proves that the option was heeded wherever it stood.
    const bytes patch = patch_with_waves(17, 5);
    const std::vector<std::vector<std::string>> same_runs = {
        {"--faithful", "p.pat"},
        {"p.pat", "--faithful"},
        {"--faithful", "--tempo", "125", "p.pat"},
        {"--tempo=0125", "p.pat", "--faithful"},
        {"--faithful", "--", "p.pat"},
    };
    // Run 0 gives the measure and is run again in the loop, which also shows that two equal calls
    // write equal files. "--tempo=0125" belongs here because a leading zero leaves the value at
    // 125, the default.
    single_run first = run_alone({{"p.pat", patch}}, same_runs[0]);
    EXPECT_EQ(first.result.exit_status, 0);
    for (const auto& args : same_runs) {
        single_run run = run_alone({{"p.pat", patch}}, args);
        EXPECT_EQ(run.result.exit_status, 0) << args[0] << " " << args[1];
        EXPECT_EQ(run.result.console, first.result.console) << args[0] << " " << args[1];
        EXPECT_EQ(run.files, first.files) << args[0] << " " << args[1];
    }
    // Every tempo from 32 to 255 is taken.
    for (const char* tempo : {"32", "255"}) {
        EXPECT_EQ(run_alone({{"p.pat", patch}}, {"--faithful", "--tempo", tempo, "p.pat"})
                      .result.exit_status,
                  0)
            << tempo;
    }
    // A name that begins with '-' and names a job is a name, as it always
    // was; behind "--" every word is one.
    single_run dashed = run_alone({{"-x.pat", patch}}, {"-x.pat"});
    single_run ended = run_alone({{"-x.pat", patch}}, {"--", "-x.pat"});
    EXPECT_EQ(dashed.result.exit_status, 1);  // more than 16 waves
    EXPECT_EQ(ended.result.console, dashed.result.console);
    EXPECT_EQ(ended.files, dashed.files);
}

}  // namespace
