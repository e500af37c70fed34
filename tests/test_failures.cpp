// Runs that fail: every failure ends with exit status 1 and its message, and
// leaves every file it would have written as it was before the run. The
// faults are real where this machine has them (a directory in place of a
// file, a folder or file the user may not write, a FIFO, a file-size limit,
// a terminal, a closed or full standard output); read errors come from the
// fault-injecting build tembrix_faulty.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "midi_fixtures.h"
#include "runs.h"
#include "support/errors.h"
#include "support/version.h"

namespace {

// A run of the tool itself, with its standard error apart: not through
// TEMBRIX_TEST_WRAPPER, the faults are the tool's own.
run_request tool_run(const std::string& exe = TEMBRIX_EXE)
{
    // The fixed argv0 gives the tool and the faulty build the same "tembrix: " prefix in their
    // messages. With the errors captured, tests can tell what went to standard error from what
    // went to the console.
    run_request request;
    request.command = {exe};
    request.argv0 = "tembrix";
    request.capture_errors = true;
    return request;
}

// The request is taken by value, so a test can prepare one setup and use it for several runs with
// other folders and arguments without one run changing the next.
run_result run_with(run_request request, const std::string& dir,
                    const std::vector<std::string>& args)
{
    request.dir = dir;
    request.args = args;
    return run_program(request);
}

// The expected line is built with the tool's own format_error, so a new wording in the error table
// does not break the tests that use this. The wording itself is held against the README and the
// manual page near the end. Codes whose text takes no name leave it empty.
std::string error_line(tembrix_error code, const std::string& name = "")
{
    char text[512];
    format_error(text, sizeof text, code, name.c_str());
    return "Error: " + std::string(text) + "\n";
}

// One wave of the wanted size, filled with i * 13 cut to a byte: 0, 13, 26 and so on, with 20 * 13
// = 260 giving 4. The pattern repeats after 256 bytes, so misplaced data is likely to show.
// first_rate becomes the first envelope rate, which lets a test see whose envelope ended up in
// env.
bytes patch_of(uint32_t data_bytes, uint8_t first_rate = 63)
{
    gus_patch p;
    gus_wave w;
    w.envelope_rates[0] = first_rate;
    for (uint32_t i = 0; i < data_bytes; ++i) w.data.push_back(static_cast<uint8_t>(i * 13));
    p.waves = {w};
    return build_patch(p);
}

// What a run prints and writes when nothing goes wrong, for comparison.
struct good_run {
    std::string console;
    bytes xi;
    bytes env;
};

// Runs the conversion in a folder of its own and keeps the result as the measure for runs that
// fail later on. The status is checked with EXPECT because gtest's ASSERT macros need a function
// that returns void.
good_run converted(const bytes& patch)
{
    std::string dir = make_temp_dir();
    write_file(dir + "/piano.pat", patch);
    run_result r = run_tembrix(dir, {"piano.pat"});
    EXPECT_EQ(r.exit_status, 0);
    return {r.console, read_file(dir + "/piano.xi"), read_file(dir + "/env")};
}

// Stands in for an output of an earlier run. The tests put it where the XI file would go and
// expect these bytes back after a failure.
const bytes precious = as_bytes("precious\n");

// Copies by length, so zero bytes inside a document do not end the text early.
std::string as_string(const bytes& b)
{
    return std::string(b.begin(), b.end());
}

// ------------------------------------------------------- the single patch

TEST(Failures, OutputThatCannotBeCreatedIsReportedAfterTheListing)
{
    // prepare is a plain function pointer, so the lambdas of the table cannot capture anything and
    // get the folder as their argument. env_written tells whether the folder still lets the user
    // create new files.
    struct create_case {
        std::string what;
        void (*prepare)(const std::string& dir);
        bool env_written;
    };
    const create_case cases[] = {
        {"a directory holds the name",
         [](const std::string& dir) {
             // The directory blocks the name piano.xi, while mode 0777 lets the unprivileged user
             // create env in the same folder.
             mkdir((dir + "/piano.xi").c_str(), 0755);
             chmod(dir.c_str(), 0777);
         },
         true},
        {"the folder is not writable",
         [](const std::string& dir) {
             // The old file has to be written before the folder loses its write permission. After
             // that no new entry can be made, so env is missing too.
             write_file(dir + "/piano.xi", precious);
             chmod(dir.c_str(), 0555);
         },
         false},
        {"a file the user may not write holds the name",
         [](const std::string& dir) {
             // The folder is writable, so by its permissions alone the file could be replaced
             // through a rename. The tool has to respect the file's own mode 0444 and report that
             // it cannot create it.
             write_file(dir + "/piano.xi", precious);
             chmod((dir + "/piano.xi").c_str(), 0444);
             chmod(dir.c_str(), 0777);
         },
         true},
    };
    bytes patch = patch_of(3000);
    good_run good = converted(patch);
    for (const create_case& c : cases) {
        std::string dir = make_temp_dir();
        // Lets a user other than the owner enter the folder and read the patch; prepare then
        // changes the mode as its case needs.
        chmod(dir.c_str(), 0755);
        write_file(dir + "/piano.pat", patch);
        c.prepare(dir);
        run_request setup = tool_run();
        setup.unprivileged = true;  // root may write anywhere: run as nobody
        run_result r = run_with(setup, dir, {"piano.pat"});
        // Gives the owner write permission back as soon as the run has ended, whatever the case
        // took away, and before a check can leave the test.
        chmod(dir.c_str(), 0755);
        EXPECT_EQ(r.exit_status, 1) << c.what;
        // The whole listing comes first and the error last, so the console is that of a good run
        // plus one line.
        EXPECT_EQ(r.console, good.console + error_line(error_create_file, "piano.xi")) << c.what;
        struct stat st;
        ASSERT_EQ(stat((dir + "/piano.xi").c_str(), &st), 0) << c.what;
        // Where a directory holds the name there are no bytes to compare; that it still exists is
        // shown by the stat above.
        if (!S_ISDIR(st.st_mode)) { EXPECT_EQ(read_file(dir + "/piano.xi"), precious) << c.what; }
        std::vector<std::string> files = {"piano.pat", "piano.xi"};
        // "env" sorts before "piano.pat", so it goes to the front to match the order of the
        // listing.
        if (c.env_written) { files.insert(files.begin(), "env"); }
        EXPECT_EQ(list_files(dir), files) << c.what;
        if (c.env_written) { EXPECT_EQ(read_file(dir + "/env"), good.env) << c.what; }
    }
}

TEST(Failures, AnOutputFolderThatMayNotBeWrittenIsToldBeforeAnythingIsRead)
{
    std::string dir = make_temp_dir();
    chmod(dir.c_str(), 0755);
    write_file(dir + "/piano.pat", patch_of(10));
    make_dirs(dir + "/out");
    // Mode 0555 leaves the folder present and readable but closed to new files, which has an error
    // code of its own, apart from a folder that does not exist.
    chmod((dir + "/out").c_str(), 0555);
    run_request setup = tool_run();
    setup.unprivileged = true;  // root may write anywhere: run as nobody
    run_result r = run_with(setup, dir, {"-o", "out", "piano.pat", "missing.pat"});
    EXPECT_EQ(r.exit_status, 1);
    // One line for two names: the first patch is not listed, and the missing second one is not
    // reported.
    EXPECT_EQ(r.console, error_line(error_output_folder_not_writable, "out"));
    EXPECT_TRUE(list_files(dir + "/out").empty());
    EXPECT_EQ(list_files(dir), (std::vector<std::string>{"out", "piano.pat"}));
}

TEST(Failures, TheNameInTheMessageIsTheOneBuiltFromTheArgument)
{
    std::string dir = make_temp_dir();
    // The output's own name is made a directory below c:/gus, so creating the XI file fails after
    // the listing. The message has to show the path with the backslashes of the argument, not the
    // slashes under which the files were found.
    make_dirs(dir + "/c:/gus/piano.xi");
    write_file(dir + "/c:/gus/piano.pat", patch_of(10));
    run_result r = run_with(tool_run(), dir, {"c:\\gus\\piano.pat"});
    EXPECT_EQ(r.exit_status, 1);
    const std::string tail = "\nSort: 0\n" + error_line(error_create_file, "c:\\gus\\piano.xi");
    ASSERT_GE(r.console.size(), tail.size());
    EXPECT_EQ(r.console.substr(r.console.size() - tail.size()), tail);
}

// A file-size limit makes writes fail as a full disk does, without root.
TEST(Failures, AWriteThatFailsLeavesTheEarlierFileByteForByte)
{
    // Pairs the size of the sample data with a limit smaller than the XI file made from it: 3000
    // data bytes against 2048 allowed.
    struct write_case {
        uint32_t data_bytes;
        uint64_t limit;  // below the XI file's size
    };
    // Noticed in the sample data, and only when the file is closed.
    const write_case cases[] = {{400000, 150000}, {3000, 2048}};
    for (const write_case& c : cases) {
        bytes patch = patch_of(c.data_bytes);
        good_run good = converted(patch);
        std::string dir = make_temp_dir();
        write_file(dir + "/piano.pat", patch);
        write_file(dir + "/piano.xi", precious);
        run_request setup = tool_run();
        // The limit hits the XI file but not env, which takes just 18 bytes. That is why env is
        // expected complete below while piano.xi fails.
        setup.write_limit = c.limit;
        run_result r = run_with(setup, dir, {"piano.pat"});
        EXPECT_EQ(r.exit_status, 1) << c.data_bytes;
        EXPECT_EQ(r.console, good.console + error_line(error_write_file, "piano.xi")) << c.data_bytes;
        // The old bytes can only survive if the new ones are not written straight into piano.xi.
        // The listing after this shows that no partial file stays behind under another name.
        EXPECT_EQ(read_file(dir + "/piano.xi"), precious) << c.data_bytes;
        EXPECT_EQ(list_files(dir), (std::vector<std::string>{"env", "piano.pat", "piano.xi"}));
        EXPECT_EQ(read_file(dir + "/env"), good.env);
    }
}

TEST(Failures, EveryStoppedRunLeavesTheOutputAsItWas)
{
    // The header claims 17 waves while none are added, so the refusal rests on the count in the
    // header.
    gus_patch too_many;
    too_many.layer_waves = 17;
    gus_patch short_wave;
    gus_wave w;
    // The wave announces 100 bytes and brings 3, so the file ends within the data of its last
    // wave.
    w.wave_size = 100;
    w.data = {1, 2, 3};
    short_wave.waves = {w};
    const std::pair<std::string, bytes> cases[] = {
        {"empty patch", {}},
        {"17 waves", build_patch(too_many)},
        {"last wave cut short", build_patch(short_wave)},
    };
    for (const auto& [what, patch] : cases) {
        std::string dir = make_temp_dir();
        write_file(dir + "/e.pat", patch);
        write_file(dir + "/e.xi", precious);
        run_result r = run_with(tool_run(), dir, {"e.pat"});
        EXPECT_EQ(r.exit_status, 1) << what;
        EXPECT_EQ(read_file(dir + "/e.xi"), precious) << what;
        std::vector<std::string> files = list_files(dir);
        // Whether env was written depends on how far the run got before it stopped, so it is taken
        // out of the comparison. Anything else beside the two files, a temporary one for instance,
        // would still fail it.
        files.erase(std::remove(files.begin(), files.end(), "env"), files.end());
        EXPECT_EQ(files, (std::vector<std::string>{"e.pat", "e.xi"})) << what;
    }
}

TEST(Failures, CompletedFilesGetTheModeOfANewFile)
{
    std::string dir = make_temp_dir();
    write_file(dir + "/piano.pat", patch_of(10));
    write_file(dir + "/piano.xi", precious);
    // The old file gets a narrow mode on purpose: 0600 would still be there if the new file took
    // over the mode of the one it replaces.
    chmod((dir + "/piano.xi").c_str(), 0600);
    ASSERT_EQ(run_with(tool_run(), dir, {"piano.pat"}).exit_status, 0);
    for (const char* name : {"piano.xi", "env"}) {
        struct stat st;
        ASSERT_EQ(stat((dir + "/" + name).c_str(), &st), 0);
        // The mask drops the file type bits and keeps the permissions; 0666 without the bits of
        // 022 leaves 0644.
        EXPECT_EQ(st.st_mode & 07777, 0644u) << name;  // 0666 under the umask 022
    }
}

// ------------------------------------------------------------ inputs

TEST(Failures, DirectoriesAreNoInputFiles)
{
    // An empty ini field means that no ultrasnd.ini is written. In the last case the ini is a real
    // file, and the directory stands in for the patch it names.
    struct directory_case {
        std::string argument;
        std::string made_directory;
        std::string ini;
        std::string console;
    };
    // A directory gives the same message as a file that is missing. As a job's own input it ends
    // that job at once; as a patch of a set it costs the entry, which is counted in the closing
    // error.
    const directory_case cases[] = {
        {"piano.pat", "piano.pat", "", error_line(error_open_patch)},
        {"ultrasnd.ini", "ultrasnd.ini", "", error_line(error_open_ini)},
        {"set.fff", "set.fff", "", error_line(error_open_fff)},
        // In a set the entry is lost.
        {"ultrasnd.ini", "a.pat", "[Melodic Bank 0]\n0=a\n",
         "\nNot converted: program 0 a: Could not open patch a.pat\n" +
             error_line(error_cfg_entries_lost, "1 of 1")},
    };
    for (const directory_case& c : cases) {
        std::string dir = make_temp_dir();
        mkdir((dir + "/" + c.made_directory).c_str(), 0755);
        if (!c.ini.empty()) write_text_file(dir + "/ultrasnd.ini", c.ini);
        // Taken after the setup and before the run, so the comparison at the end catches any new
        // file, env included.
        std::vector<std::string> before = list_files(dir);
        run_result r = run_with(tool_run(), dir, {c.argument});
        EXPECT_EQ(r.exit_status, 1) << c.argument;
        EXPECT_EQ(r.console, c.console) << c.argument;
        EXPECT_EQ(list_files(dir), before) << c.argument;
    }
}

// A FIFO, a device or a socket is never opened, so the run cannot wait for
// a writer or read for ever: as the input of every job, as a patch that a
// set names and as a file that a configuration sources, each is refused at
// once by its name (nobody writes to these FIFOs: a run that opened one
// would hang).
TEST(Failures, FifosAndDevicesAreRefusedAtOnce)
{
    // fifo and device_link name the one entry of the folder that is not a regular file; the empty
    // one of the two is skipped. The console tells how far the run came.
    struct refusal_case {
        std::string what;
        std::string argument;
        std::map<std::string, std::string> texts;  // other files of the folder
        std::string fifo;                          // made a FIFO
        std::string device_link;                   // made a link to /dev/zero
        std::string console;
        int exit_status;
    };
    // A configuration that sources such a file fails as a whole, with trysource as with source. A
    // patch that is no regular file costs its entry alone, so there the line for the entry comes
    // first and the count of lost entries after it.
    const refusal_case cases[] = {
        {"a patch", "piano.pat", {}, "piano.pat", "", error_line(error_not_regular_file, "piano.pat"), 1},
        {"/dev/zero as a patch", "zero.pat", {}, "", "zero.pat",
         error_line(error_not_regular_file, "zero.pat"), 1},
        {"an FFF file", "set.fff", {}, "set.fff", "", error_line(error_not_regular_file, "set.fff"), 1},
        {"ultrasnd.ini", "ultrasnd.ini", {}, "ultrasnd.ini", "",
         error_line(error_not_regular_file, "ultrasnd.ini"), 1},
        {"a configuration", "set.cfg", {}, "set.cfg", "", error_line(error_not_regular_file, "set.cfg"), 1},
        {"a sourced file", "set.cfg", {{"set.cfg", "source inc.cfg\n0 piano\n"}}, "inc.cfg", "",
         error_line(error_not_regular_file, "inc.cfg"), 1},
        {"/dev/zero sourced", "set.cfg", {{"set.cfg", "trysource zero.cfg\n"}}, "", "zero.cfg",
         error_line(error_not_regular_file, "zero.cfg"), 1},
        {"a patch of a configuration", "set.cfg", {{"set.cfg", "0 piano\n"}}, "piano.pat", "",
         "\nNot converted: program 0 piano: Not a regular file: piano.pat\n" +
             error_line(error_cfg_entries_lost, "1 of 1"),
         1},
        {"a patch of ultrasnd.ini", "ultrasnd.ini", {{"ultrasnd.ini", "[Drum Bank 0]\n35=piano\n"}},
         "piano.pat", "",
         "\nNot converted: drum 35 piano: Not a regular file: piano.pat\n" +
             error_line(error_cfg_entries_lost, "1 of 1"),
         1},
    };
    for (const refusal_case& c : cases) {
        std::string dir = make_temp_dir();
        for (const auto& [name, text] : c.texts) write_text_file(dir + "/" + name, text);
        if (!c.fifo.empty()) {
            // An ASSERT, since without the FIFO the run would meet a missing file and test
            // something else.
            ASSERT_EQ(mkfifo((dir + "/" + c.fifo).c_str(), 0644), 0);
        }
        if (!c.device_link.empty()) {
            // The link makes the case need no device node of its own, and it requires the tool to
            // judge what the link leads to, not the link.
            ASSERT_EQ(symlink("/dev/zero", (dir + "/" + c.device_link).c_str()), 0);
        }
        std::vector<std::string> before = list_files(dir);
        run_result r = run_with(tool_run(), dir, {c.argument});
        EXPECT_EQ(r.exit_status, c.exit_status) << c.what;
        EXPECT_EQ(r.console, c.console) << c.what;
        EXPECT_EQ(list_files(dir), before) << c.what;
    }
}

// A run the user ends (here with SIGTERM, while it waits on a read that a
// hanging disk does not answer) removes its temporary file on the way out.
TEST(Failures, AnInterruptedRunLeavesNoTemporaryFile)
{
    std::string dir = make_temp_dir();
    write_file(dir + "/piano.xi", precious);
    // 200000 data bytes put position 100000 well inside the sample data, so the read stalls while
    // the output is under way.
    write_file(dir + "/piano.pat", patch_of(200000));
    run_request setup = tool_run(TEMBRIX_FAULTY_EXE);
    setup.dir = dir;
    setup.args = {"piano.pat"};
    setup.environment = {{"TEMBRIX_STALL_READ", "piano.pat:100000"}};
    // start_program returns while the tool is still running, which lets the test watch the folder
    // and choose the moment of the signal.
    started_run run = start_program(setup);
    auto has_temporary = [&] {
        for (const std::string& name : list_files(dir)) {
            // The temporary file is known by the first 8 characters of its name, "tembrix-".
            if (name.compare(0, 8, "tembrix-") == 0) return true;
        }
        return false;
    };
    // Polling every 2 milliseconds catches the file soon after it appears, and the limit of 20
    // seconds keeps a run that makes none from holding up the test. The steady clock does not jump
    // when the system time is set.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!has_temporary() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Without this check the test would pass for a run that had no temporary file to remove. It is
    // an EXPECT so that the signal below is still sent and the stalled run ends.
    EXPECT_TRUE(has_temporary());
    kill(run.pid, SIGTERM);
    run_result r = finish_program(run);
    // The run has to end by the signal itself, not with an exit status of its own, although it
    // removes its file first.
    EXPECT_EQ(r.signal, SIGTERM);
    EXPECT_EQ(list_files(dir), (std::vector<std::string>{"piano.pat", "piano.xi"}));
    EXPECT_EQ(read_file(dir + "/piano.xi"), precious);
}

TEST(Failures, ReadErrorsAreToldApartFromTheEndOfAFile)
{
    // fail_read gives the file and the position at which the faulty build lets a read fail. The
    // expected code has to be the read error of the job, not the message for a file that ends too
    // soon.
    struct read_case {
        std::string what;
        std::string file;
        bytes content;
        std::string argument;
        std::string fail_read;
        tembrix_error error;
    };
    bytes patch = patch_of(100000);
    // The positions pick the place within the file. For the ini, the first line takes 17 bytes
    // with its line feed, so 20 lies in the comment behind it; for the FFF file, the first chunk
    // header takes 8 bytes, so 10 lies in the next header.
    const read_case cases[] = {
        {"patch header", "piano.pat", patch, "piano.pat", "piano.pat:100", error_read_patch},
        {"wave header", "piano.pat", patch, "piano.pat", "piano.pat:250", error_read_patch},
        {"sample data", "piano.pat", patch, "piano.pat", "piano.pat:80000", error_read_patch},
        {"ini file", "ultrasnd.ini", as_bytes("[Melodic Bank 0]\n# a comment\n"), "ultrasnd.ini",
         "ultrasnd.ini:20", error_read_ini},
        {"FFF chunk", "set.fff", realistic_fff(), "set.fff", "set.fff:30", error_read_fff},
        {"FFF chunk header", "set.fff", realistic_fff(), "set.fff", "set.fff:10", error_read_fff},
    };
    for (const read_case& c : cases) {
        std::string dir = make_temp_dir();
        write_file(dir + "/" + c.file, c.content);
        write_file(dir + "/piano.xi", precious);
        run_request setup = tool_run(TEMBRIX_FAULTY_EXE);
        setup.environment = {{"TEMBRIX_FAIL_READ", c.fail_read}};
        run_result r = run_with(setup, dir, {c.argument});
        EXPECT_EQ(r.exit_status, 1) << c.what;
        // The listing before the error depends on how far the run came, so the end of the console
        // is compared and not the whole.
        std::string tail = error_line(c.error);
        ASSERT_GE(r.console.size(), tail.size()) << c.what;
        EXPECT_EQ(r.console.substr(r.console.size() - tail.size()), tail) << c.what << ":\n" << r.console;
        EXPECT_EQ(read_file(dir + "/piano.xi"), precious) << c.what;
    }
    // Without a fault the faulty build converts as the tool does.
    std::string dir = make_temp_dir();
    write_file(dir + "/piano.pat", patch);
    // No fault is set in the environment here. Equal output from both builds shows that the errors
    // above come from the injected fault and not from the build.
    run_request setup = tool_run(TEMBRIX_FAULTY_EXE);
    run_result r = run_with(setup, dir, {"piano.pat"});
    good_run good = converted(patch);
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.console, good.console);
    EXPECT_EQ(read_file(dir + "/piano.xi"), good.xi);
}

// ------------------------------------------------------------ patch sets

TEST(Failures, PatchSetKeepsTheFileALostEntryWouldReplace)
{
    // The entry that will fail: it announces 100 bytes, brings 3, and has the envelope rates 1 to
    // 6, which can be recognised in env. The good patch starts its rates with 7 instead.
    gus_patch short_wave;
    gus_wave w;
    w.envelope_rates = {1, 2, 3, 4, 5, 6};
    w.wave_size = 100;
    w.data = {1, 2, 3};
    short_wave.waves = {w};
    bytes good = patch_of(10, 7);
    std::string dir = make_temp_dir();
    write_file(dir + "/a.pat", good);
    write_file(dir + "/cut.pat", build_patch(short_wave));
    // Program 1 is written to gmp_02.xi, so this is the file that the failing entry cut.pat would
    // replace.
    write_file(dir + "/gmp_02.xi", precious);
    write_text_file(dir + "/ultrasnd.ini", "[Melodic Bank 0]\n0=a\n1=cut\n2=missing\n");
    run_result r = run_with(tool_run(), dir, {"ultrasnd.ini"});
    EXPECT_EQ(r.exit_status, 1);
    // cut.pat gets its "Converting" line, as it could be opened, and is still among the losses.
    // missing.pat has no such line. The losses are told together after the last entry, and the
    // count covers all 3 entries.
    EXPECT_EQ(r.console, "\nConverting patch a.pat--> gmp_01.xi\nConverting patch cut.pat--> gmp_02.xi"
                         "\nNot converted: program 1 cut: Wrong patch"
                         "\nNot converted: program 2 missing: Could not open patch missing.pat\n" +
                         error_line(error_cfg_entries_lost, "2 of 3"));
    // gmp_01.xi was written although later entries failed, and there is no gmp_03.xi for the
    // missing patch.
    EXPECT_EQ(list_files(dir), (std::vector<std::string>{"a.pat", "cut.pat", "env", "gmp_01.xi",
                                                         "gmp_02.xi", "ultrasnd.ini"}));
    EXPECT_EQ(read_file(dir + "/gmp_02.xi"), precious);
    // "env" holds the envelope of the patch that failed: it was read.
    EXPECT_EQ(read_file(dir + "/env"), (bytes{1, 2, 3, 4, 5, 6, 245, 245, 245, 245, 10, 10, 0, 0,
                                              0, 0, 0, 0}));
}

TEST(Failures, PatchSetStopsWhereAGmpFileCannotBeCreated)
{
    std::string dir = make_temp_dir();
    chmod(dir.c_str(), 0755);
    write_file(dir + "/a.pat", patch_of(10));
    write_text_file(dir + "/ultrasnd.ini", "[Melodic Bank 0]\n0=a\n");
    // Comes after the two files are written, as nothing can be added to the folder from here on.
    chmod(dir.c_str(), 0555);
    run_request setup = tool_run();
    setup.unprivileged = true;
    run_result r = run_with(setup, dir, {"ultrasnd.ini"});
    chmod(dir.c_str(), 0755);
    EXPECT_EQ(r.exit_status, 1);
    // The arrow and the file name are missing from the line because the file was not created.
    // There is no "Not converted" line and no count: an output that cannot be created ends the
    // set, while an unusable patch merely costs its entry.
    EXPECT_EQ(r.console, "\nConverting patch a.pat\n" + error_line(error_create_file, "gmp_01.xi"));
    EXPECT_EQ(list_files(dir), (std::vector<std::string>{"a.pat", "ultrasnd.ini"}));
}

TEST(Failures, PatchSetWriteFailure)
{
    std::string dir = make_temp_dir();
    write_file(dir + "/small.pat", patch_of(10));
    write_file(dir + "/big.pat", patch_of(300000));
    write_text_file(dir + "/ultrasnd.ini", "[Drum Bank 0]\n0=small\n1=big\n");
    run_request setup = tool_run();
    // The limit lies between the two outputs: small.pat has 10 data bytes and fits, big.pat has
    // 300000 and does not. Drums 0 and 1 go to gmp_81.xi and gmp_82.xi.
    setup.write_limit = 100000;
    run_result r = run_with(setup, dir, {"ultrasnd.ini"});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.console, "\nConverting patch small.pat--> gmp_81.xi\nConverting patch big.pat--> gmp_82.xi\n" +
                         error_line(error_write_file, "gmp_82.xi"));
    // The finished gmp_81.xi stays, and nothing is left of the one that broke off.
    EXPECT_EQ(list_files(dir), (std::vector<std::string>{"big.pat", "env", "gmp_81.xi",
                                                         "small.pat", "ultrasnd.ini"}));
}

// ------------------------------------------------------------ FFF files

TEST(Failures, FffFileThatEndsInsideAChunk)
{
    // chunks appends the cut part behind a complete FFFF chunk, and listing is what the tool
    // prints for that part before it notices the end. The numbers in the listing are hexadecimal:
    // a length of 0x100 is shown as 100.
    struct cut_case {
        std::string what;
        void (*chunks)(byte_writer& w);
        std::string listing;
    };
    const cut_case cases[] = {
        {"32 bytes, cut after PTCH",
         [](byte_writer& w) {
             // Eight bytes of FFFF header and six fields of four bytes make the 32 bytes of the
             // case's name. The id of PTCH would come next; it lies behind the end and is printed
             // as ffffffff.
             w.text("PROG", 4);
             w.u32(0x100);
             w.u32(1);
             w.u32(2);
             w.text("PTCH", 4);
             w.u32(0);
         },
         "\n\nChunk: PROG length: 100 id: 1 vers: 2 PTCH id: ffffffff"},
        {"cut after ???",
         [](byte_writer& w) {
             w.text("PROG", 4);
             w.u32(0x100);
             w.u32(1);
             w.u32(2);
             w.text("XXXX", 4);
         },
         "\n\nChunk: PROG length: 100 id: 1 vers: 2???"},
        {"DATA name cut", [](byte_writer& w) { data_chunk(w, 10, 8, as_bytes("ab")); },
         "\n\nChunk: DATA length: a id: 8 datfile: ab\xff\xff\xff\xff"},
        {"ENVP points cut",
         [](byte_writer& w) {
             // The head of the chunk is complete and announces one envelope; the cut is made in
             // the record behind it, so the listing still shows the fields before the points.
             w.text("ENVP", 4);
             w.u32(0x40);
             w.u32(3);
             w.u8(1);
             w.u8(0);
             w.u8(0);
             w.u8(0);
             put(w, fff_envelope_record{});
             w.out.resize(w.out.size() - 12);  // 8 of its 20 bytes of points
         },
         "\n\nChunk: ENVP length: 40 id: 3 envs: 1 f1: 0 f2: 0 f3: 0"
         "\n  env: 0 points: 2,3 w1: 11 w2: 22 w3: 33 b1: 44 b2: 55"},
        {"skip past the end",
         [](byte_writer& w) {
             // 16 bytes are announced and 4 are there. The skip has to compare its target with the
             // end of the file, since seeking past the end does not fail by itself.
             w.text("CPRT", 4);
             w.u32(0x10);
             w.zeros(4);
         },
         "\n\nChunk: CPRT length: 10\npos: 0  len: 10"},
        {"records end at the end of the file, before the chunk's",
         [](byte_writer& w) {
             program_head(w, 0x100, "ABCD");
         },
         "\n\nChunk: PROG length: 100 id: abc vers: 10???\npos: 10  len: 100"},
    };
    for (const cut_case& c : cases) {
        // The builder starts anew for each case, so a cut chunk is always the last thing in its
        // file.
        byte_writer w;
        w.text("FFFF", 4);
        w.u32(0);
        c.chunks(w);
        std::string dir = make_temp_dir();
        write_file(dir + "/set.fff", w.out);
        run_result r = run_with(tool_run(), dir, {"set.fff"});
        EXPECT_EQ(r.exit_status, 1) << c.what;
        EXPECT_EQ(r.console, "\nChunk0: FFFF length: 0" + c.listing + "\n" +
                             error_line(error_fff_ends_inside_chunk))
            << c.what;
    }
    // A chunk that ends where the file ends is no cut.
    byte_writer w;
    // The counterpart to the cases above: the chunk announces 4 bytes, 4 follow, and the file ends
    // exactly there. It guards against a check that is one byte too strict.
    w.text("FFFF", 4);
    w.u32(0);
    w.text("CPRT", 4);
    w.u32(4);
    w.zeros(4);
    std::string dir = make_temp_dir();
    write_file(dir + "/set.fff", w.out);
    run_result r = run_with(tool_run(), dir, {"set.fff"});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.console, "\nChunk0: FFFF length: 0\n\nChunk: CPRT length: 4\npos: 0  len: 4\n");
}

// ------------------------------------------------------------ the console

TEST(Failures, ATerminalSeesNoControlBytes)
{
    gus_patch p;
    // Mixes an escape sequence that sets a terminal's title with single control bytes, the two
    // high bytes 0x80 and 0xff, and 0x7e, the last printable ASCII character, so that both edges
    // of the replaced ranges are covered.
    p.description = "\x1b]0;owned\x07\r\t\x7f\x80\xff end\x01\x1f \x7e";
    gus_wave w;
    w.name = "\x1b[2J";
    w.data = {1};
    p.waves = {w};
    bytes patch = build_patch(p);
    std::string dir = make_temp_dir();
    write_file(dir + "/piano.pat", patch);
    run_result to_pipe = run_with(tool_run(), dir, {"piano.pat"});
    run_request setup = tool_run();
    // The same request with a terminal as its console, used for the patch and again for the usage
    // text.
    setup.console = console_terminal;
    run_result to_terminal = run_with(setup, dir, {"piano.pat"});
    EXPECT_EQ(to_pipe.exit_status, 0);
    EXPECT_EQ(to_terminal.exit_status, 0);
    // A pipe has to get the bytes untouched, so that a program reading the listing sees what the
    // patch holds. The expected terminal text is built from this output.
    ASSERT_NE(to_pipe.console.find("\x1b]0;owned\x07\r\t\x7f\x80\xff end\x01\x1f \x7e"), std::string::npos);
    std::string shown = to_pipe.console;
    for (char& c : shown) {
        // Where char is signed, 0x80 and 0xff would be negative and count as below 0x20. The cast
        // keeps them out of the replacement.
        unsigned char byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && byte != '\n') || byte == 0x7f) c = '?';
    }
    EXPECT_EQ(to_terminal.console, shown);
    // A second check, written out by hand, that does not rest on the loop above: 0x07, the
    // carriage return, the tab and 0x7f become four question marks, the two high bytes stay, and
    // 0x01 and 0x1f become two more.
    EXPECT_NE(to_terminal.console.find("?]0;owned????\x80\xff end?? \x7e"), std::string::npos);

    // The usage text and the error lines go the same way.
    run_result usage = run_with(setup, dir, {});
    EXPECT_EQ(usage.exit_status, 1);
    const std::string first_line = "\nTembrix version " TEMBRIX_VERSION " by the";
    // Comparing the beginning is enough to see that the usage text reached the terminal with its
    // line feeds intact.
    EXPECT_EQ(usage.console.compare(0, first_line.size(), first_line), 0);
}

// To a pipe as on a terminal, an error starts a line of its own and the
// run's output ends with a line feed.
TEST(Failures, AnErrorStartsItsLineAndTheRunEndsWithALineFeedOnEveryOutput)
{
    // One wave more than the default conversion takes, to make the only entry of set.ini fail.
    gus_patch many;
    for (int k = 0; k < 17; ++k) {
        gus_wave w;
        w.data = {1};
        many.waves.push_back(w);
    }
    struct line_case {
        std::string what;
        std::vector<std::string> args;
        std::string console;
    };
    // The cases differ in where the output stands when the error or the end comes. Behind an
    // unfinished set line a line feed has to be added first; missing.pat fails with nothing
    // printed yet, so its error must not begin with an empty line.
    const line_case cases[] = {
        {"an error behind a set line",
         {"set.ini"},
         "\nConverting patch big.pat--> gmp_01.xi"
         "\nNot converted: program 0 big: More than 16 waves in layer"
         "\nError: 1 of 1 entries not converted\n"},
        {"a set that ends well", {"good.ini"}, "\nConverting patch one.pat--> gmp_02.xi\n"},
        {"an error at a line's start", {"missing.pat"}, "Error: Could not open patch\n"},
        {"a listing", {"set.fff"}, "\nChunk0: FFFF length: 0\n"},
    };
    fff_writer f;
    f.chunk_header("FFFF", 0);
    for (const line_case& c : cases) {
        // All inputs are laid out for each case, so a row of the table needs nothing but its
        // arguments.
        std::string dir = make_temp_dir();
        write_file(dir + "/big.pat", build_patch(many));
        write_file(dir + "/one.pat", patch_of(4));
        write_file(dir + "/set.fff", f.w.out);
        write_text_file(dir + "/set.ini", "[Melodic Bank 0]\n0=big\n");
        write_text_file(dir + "/good.ini", "[Melodic Bank 0]\n1=one\n");
        run_result to_pipe = run_with(tool_run(), dir, c.args);
        run_request setup = tool_run();
        setup.console = console_terminal;
        run_result to_terminal = run_with(setup, dir, c.args);
        EXPECT_EQ(to_pipe.console, c.console) << c.what;
        // Compared with the same literal as the pipe: these texts hold no control bytes but line
        // feeds, so the replacement for terminals leaves them alone.
        EXPECT_EQ(to_terminal.console, c.console) << c.what;
        EXPECT_EQ(to_terminal.exit_status, to_pipe.exit_status) << c.what;
    }
    // A single patch whose XI file cannot be created: the error follows the
    // listing's last line.
    std::string dir = make_temp_dir();
    write_file(dir + "/piano.pat", patch_of(4));
    // The same patch converted without trouble gives the listing that has to precede the error.
    good_run good = converted(patch_of(4));
    mkdir((dir + "/piano.xi").c_str(), 0755);
    run_request setup = tool_run();
    setup.console = console_terminal;
    run_result r = run_with(setup, dir, {"piano.pat"});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.console, good.console + error_line(error_create_file, "piano.xi"));
}

TEST(Failures, StandardOutputThatCannotBeWritten)
{
    // Three ways for standard output to fail: closed from the start, full, and a pipe without a
    // reader. The last one must also end with status 1 and a message, not by the signal a broken
    // pipe normally raises.
    for (console_kind kind : {console_closed, console_full, console_broken_pipe}) {
        std::string dir = make_temp_dir();
        write_file(dir + "/piano.pat", patch_of(10));
        write_file(dir + "/piano.xi", precious);
        run_request setup = tool_run();
        setup.console = kind;
        run_result r = run_with(setup, dir, {"piano.pat"});
        EXPECT_EQ(r.exit_status, 1) << kind;
        // The console cannot carry its own error, so the line has to appear on standard error.
        EXPECT_EQ(r.errors, error_line(error_console)) << kind;
        EXPECT_EQ(read_file(dir + "/piano.xi"), precious) << kind;
        // Neither env nor a new piano.xi appears: a run whose listing is lost must not leave files
        // as if it had worked.
        EXPECT_EQ(list_files(dir), (std::vector<std::string>{"piano.pat", "piano.xi"})) << kind;

        run_result usage = run_with(setup, dir, {});
        EXPECT_EQ(usage.exit_status, 1) << kind;
        // The reason for the refusal does not depend on the console and comes first; the error
        // about the console follows when the usage text cannot be printed.
        EXPECT_EQ(usage.errors, "tembrix: no NAME given\n" + error_line(error_console)) << kind;
    }
}

// ------------------------------------------------------------ the docs

// The manual page as man shows its words: "\-" is a '-'.
std::string manual_words()
{
    std::string text = as_string(read_file(TEMBRIX_MANUAL_PAGE));
    // Drops the backslash and searches on from the same place, which now holds the '-'. In
    // "\-\-faithful" the second pair is found right behind the first, and "--faithful" remains.
    for (size_t at = text.find("\\-"); at != std::string::npos; at = text.find("\\-", at)) {
        text.erase(at, 1);
    }
    return text;
}

TEST(Failures, ReadmeAndManualPageNameEveryMessageAndTheVersion)
{
    std::string readme = as_string(read_file(TEMBRIX_README));
    std::string manual = manual_words();
    // Walks the tool's own table, so a new error fails this test until both documents name it. The
    // entry for no error has no message to look for.
    for (const error_entry& e : error_table) {
        if (e.code == error_none) continue;
        std::string text = e.text;
        size_t name = text.find("%s");
        // The documents write NAME where the message puts a name, so the placeholder is replaced
        // before the search.
        if (name != std::string::npos) text.replace(name, 2, "NAME");
        // The README sets messages between backquotes and the manual page between double quotes.
        // Searching with the marks keeps a message from being found as a piece of a longer one.
        EXPECT_NE(readme.find("`" + text + "`"), std::string::npos) << text;
        std::string roff = text;
        EXPECT_NE(manual.find("\"" + roff + "\""), std::string::npos) << text;
    }
    const std::string title = ".TH TEMBRIX 1 \"December 2026\" \"Tembrix " TEMBRIX_VERSION "\"";
    // compare at position 0 requires the title to be the very beginning of the page, not just
    // somewhere in it.
    EXPECT_EQ(manual.compare(0, title.size(), title), 0);
    const std::string version = "`Tembrix version " TEMBRIX_VERSION " by the Tembrix developers`";
    EXPECT_NE(readme.find(version), std::string::npos);
}

// The words that begin with '-' in what follows "tembrix " on each line of
// text that runs the tool, cut at a '='.
std::set<std::string> options_used(const std::string& text)
{
    std::set<std::string> used;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // A line may show several commands, so the search goes on one character behind each match.
        for (size_t at = line.find("tembrix "); at != std::string::npos;
             at = line.find("tembrix ", at + 1)) {
            size_t end = line.find('`', at);
            // The command begins behind the 8 characters of "tembrix " and ends at the next
            // backquote, or at the end of the line when there is none. From "`tembrix --tempo=140
            // a.pat`" the words "--tempo=140" and "a.pat" are read, and "--tempo" is kept.
            std::istringstream words(line.substr(at + 8, end == std::string::npos ? end : end - at - 8));
            std::string word;
            while (words >> word) {
                // A lone "-" is no option, and a word with a dot, such as "-x.pat", is taken for a
                // NAME.
                if (word.size() > 1 && word[0] == '-' && word.find('.') == std::string::npos) {
                    used.insert(word.substr(0, word.find('=')));
                }
            }
        }
    }
    return used;
}

TEST(Failures, ReadmeAndManualPageNameEveryOptionAndEveryKindOfLine)
{
    const std::string readme = as_string(read_file(TEMBRIX_README));
    const std::string manual = manual_words();

    // Every option the usage text names is in both, and the commands they
    // show use no other.
    run_result help = run_tembrix(make_temp_dir(), {"--help"});
    std::set<std::string> options;
    std::istringstream lines(help.console);
    std::string line;
    while (std::getline(lines, line)) {
        // An option line: "  -o, --output-dir DIR  text", its options in the
        // column before the text.
        size_t start = line.find_first_not_of(' ');
        // Option lines start in column 2, or in column 6 when there is no short form, as for
        // --version. Their continuation lines start much further right, and the lines for the jobs
        // do not begin with '-'.
        if (start == std::string::npos || start > 6 || line[start] != '-') continue;
        std::istringstream column(line.substr(start, line.find("  ", start) - start));
        std::string word;
        // "-o, --output-dir DIR" is split at the comma, and the first word of each part is kept,
        // so "-o" and "--output-dir" go into the set and DIR is dropped.
        while (std::getline(column, word, ',')) {
            std::istringstream first(word);
            first >> word;
            options.insert(word);
        }
    }
    // Exact equality guards the parsing above: if the layout of the usage text changed so that no
    // line matched, the loops below would have nothing to check and would pass.
    EXPECT_EQ(options, (std::set<std::string>{"--", "--faithful", "--help", "--output-dir",
                                              "--rows-per-beat", "--set", "--tempo", "--version",
                                              "-h", "-o"}));
    for (const std::string& option : options) {
        // An option that takes a value may be followed by a space and the value inside the
        // backquotes.
        EXPECT_TRUE(readme.find("`" + option + "`") != std::string::npos ||
                    readme.find("`" + option + " ") != std::string::npos)
            << option;
        // Looks for the option at the start of a line behind one of three bold macros. The space
        // or line feed required after it keeps an option from matching as the beginning of a
        // longer one.
        std::regex in_manual("\\n\\.(B|BI|BR) " + std::regex_replace(option, std::regex("-"), "\\-") +
                             "[ \\n]");
        EXPECT_TRUE(std::regex_search(manual, in_manual)) << option;
    }
    // The opposite direction: an example that uses a renamed or removed option fails here.
    for (const std::string& used : options_used(readme)) {
        EXPECT_EQ(options.count(used), 1u) << "README: tembrix " << used;
    }
    for (const std::string& used : options_used(manual)) {
        EXPECT_EQ(options.count(used), 1u) << "manual page: tembrix " << used;
    }

    // Every kind of line a run prints, but a single patch's listing, has its
    // form in both; the forms are checked against real runs. A form with
    // "program N" stands for its "drum N" line too, as both documents say.
    const std::vector<std::string> forms = {
        "Converting patch PATH--> NAME", "Skipping LINE", "Kept K of N waves: W ...",
        "Not converted: program N NAME: TEXT", "==> NAME <==", "Error: TEXT", "Error: NAME: TEXT",
        "Set PATH", "Instrument I: program N PATH", "Not converted: program N: not in the set",
        "Cut K of N notes: more than 32 sounding at once", "--> NAME"};
    std::vector<std::regex> patterns;
    for (const std::string& form : forms) {
        EXPECT_NE(readme.find("`" + form + "`"), std::string::npos) << form;
        EXPECT_NE(manual.find("\"" + form + "\""), std::string::npos) << form;
        // Escapes the characters with a meaning in a regular expression, so the dots of "W ..."
        // become "\.\.\.". This has to come first, because the steps below put in expressions of
        // their own that must stay unescaped.
        std::string pattern = std::regex_replace(form, std::regex("[.^$|()\\[\\]{}*+?\\\\]"), "\\$&");
        pattern = std::regex_replace(pattern, std::regex("W \\\\\\.\\\\\\.\\\\\\."), "[0-9]+( [0-9]+)*");
        pattern = std::regex_replace(pattern, std::regex("PATH|NAME|LINE|TEXT"), ".+");
        // Has to happen before N is replaced, as it looks for the letter. "Not converted: program
        // N NAME: TEXT" ends up as "Not converted: (program|drum) [0-9]+ .+: .+".
        pattern = std::regex_replace(pattern, std::regex("program N"), "(program|drum) N");
        pattern = std::regex_replace(pattern, std::regex("\\b[IKN]\\b"), "[0-9]+");
        patterns.emplace_back(pattern);
    }
    set_folder d;
    gus_patch many;
    // With --faithful, 17 waves are cut to 16, which makes the run print its "Kept K of N waves"
    // line.
    for (int k = 0; k < 17; ++k) {
        gus_wave w;
        w.data = {1};
        w.low_frequency = static_cast<uint32_t>(k) * 1000;
        w.high_frequency = static_cast<uint32_t>(k) * 1000 + 999;
        many.waves.push_back(w);
    }
    write_file(d.dir + "/many.pat", build_patch(many));
    d.patch("one.pat", 1);
    // The soundfont line is there to be skipped, for the "Skipping LINE" form.
    d.text("set.cfg", "soundfont /usr/share/sounds/sf2/FluidR3_GM.sf2\n0 many\n1 one\n");
    // A song of a program and a drum the set has, a program whose patch is
    // missing and one the set lacks: the 33 notes of the program and the drum
    // begin at once, two more than the channels.
    d.text("song.cfg", "0 one\n2 lost\ndrumset 0\n35 one\n");
    midi_track_builder song;
    song.program(0, 1, 2);
    song.program(0, 2, 3);
    // Keys 40 to 72 make 33 notes on the first channel; with the drum note below, 34 begin
    // together where 32 can sound, which brings out the "Cut K of N notes" line.
    for (uint8_t key = 40; key < 73; ++key) song.note_on(0, 0, key, 100);
    song.note_on(0, 1, 60, 100);
    song.note_on(0, 2, 60, 100);
    song.note_on(0, 9, 35, 100);
    // Comes 96 ticks later, so the notes have some length before the track ends.
    song.note_off(96, 0, 40);
    song.end_of_track();
    write_file(d.dir + "/song.mid", build_midi(0, 96, {song.out}));
    // Three runs are needed for all forms: two names give the headings and an error with its name,
    // missing.pat alone gives an error without one, and the song gives the lines about its set and
    // instruments.
    std::string printed = run_tembrix(d.dir, {"--faithful", "set.cfg", "missing.pat"}).console +
                          run_tembrix(d.dir, {"missing.pat"}).console +
                          run_tembrix(d.dir, {"--set", "song.cfg", "song.mid"}).console;
    std::istringstream printed_lines(printed);
    int kinds_seen = 0;
    std::set<size_t> forms_seen;
    while (std::getline(printed_lines, line)) {
        if (line.empty()) continue;
        bool known = false;
        for (size_t k = 0; k < patterns.size(); ++k) {
            // The search does not stop at the first match, because forms overlap: "Error:
            // missing.pat: Could not open patch" fits both error forms.
            if (std::regex_match(line, patterns[k])) {
                known = true;
                forms_seen.insert(k);
            }
        }
        EXPECT_TRUE(known) << line;
        ++kinds_seen;
    }
    // Counts the lines that are not empty, over all three runs. A line that is lost or printed
    // twice changes the sum even when its form is known.
    EXPECT_EQ(kinds_seen, 16);
    for (size_t k = 0; k < forms.size(); ++k) {
        // Closes the circle: a form that is documented but no longer printed by any of these runs
        // fails here.
        EXPECT_EQ(forms_seen.count(k), 1u) << "no run printed " << forms[k];
    }
}

}  // namespace
