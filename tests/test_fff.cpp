// Whole runs of the FFF listing.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <random>

#include "runs.h"

namespace {

// Runs the tool on FFF files built in memory and checks its exit status and console text, byte for
// byte where the input is known. Builders write the chunks, a fresh folder takes the file, and the
// expected listing is put together from shared pieces such as this one, which shows a program of
// one patch, one layer and one wave. Lengths and offsets are listed in hexadecimal without a
// prefix, so 133 appears as 85. Inputs that are cut or random are held only to looser rules about
// how the walk ends.
const char* const program_lines =
    " id: abc vers: 10 PTCH id: 100"
    "\n lays:1 lmod:1 exmod:2 exgrp:303 eff1:4,5 eff2:6,7 prog:8,9"
    "\n  LAYR id: 200 wavs:1 wflg:a rng:0,7f pan:40,41 vmod:b att:c freq:1234,d lev:e"
    "\n ->ids:300,301"
    "\n    WAVE id: 400 wsize:8000 woffs:10 loop:20,7fff srate:ac44 watt:f note:3c,3d wfmt:21"
    " ->id:500";

// A pos line follows a chunk when the bytes read from it do not come to its stated length. The
// first PROG states 8c, or 140, but its head and three records take 133, hence pos: 85. The ENVP
// of 28 holds 8 bytes and one record of 32, which is 40 in all, so it gets no such line. Nothing
// is read of the CPRT, so its pos is 0.
const std::string realistic_listing = std::string(
    "\nChunk0: FFFF length: 3e7"
    "\n\nChunk: DATA length: 10 id: 1 datfile: a.dat"
    "\n\nChunk: ENVP length: 28 id: 2a envs: 1 f1: f1 f2: f2 f3: f3"
    "\n  env: 0 points: 2,3 w1: 11 w2: 22 w3: 33 b1: 44 b2: 55"
    "\n\nChunk: PROG length: 8c") + program_lines +
    "\npos: 85  len: 8c"
    "\n\nChunk: CPRT length: 10"
    "\npos: 0  len: 10"
    "\n\nChunk: PROG length: 14 id: abc vers: 10???"
    "\npos: 10  len: 14\n";  // the run's output ends with a line feed

// Each call gets a folder of its own, so no file of an earlier run can affect the listing. The
// tool is given the bare name, relative to that folder.
run_result list_in_fresh_dir(const bytes& fff, const std::string& name = "set.fff")
{
    std::string dir = make_temp_dir();
    write_file(dir + "/" + name, fff);
    return run_tembrix(dir, {name});
}

TEST(FffListing, RealisticFileWithEveryChunkKind)
{
    run_result r = list_in_fresh_dir(realistic_fff());
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.console, realistic_listing);
}

TEST(FffListing, CompanionIsNeverRead)
{
    std::string dir = make_temp_dir();
    write_file(dir + "/set.fff", realistic_fff());
    write_file(dir + "/set.dat", bytes(100, 0x42));
    run_result r = run_tembrix(dir, {"set.fff"});
    EXPECT_EQ(r.console, realistic_listing);
    // The folder must hold just the two files put there: a listing writes nothing.
    EXPECT_EQ(list_files(dir), (std::vector<std::string>{"set.dat", "set.fff"}));
}

// A FIFO beside the FFF file under the companion's name has no writer: a
// listing that opened it would wait for ever. (The test's time limit ends
// such a run.)
TEST(FffListing, CompanionThatIsAFifoDoesNotBlock)
{
    // An empty file and a full one take different ways through the walk, and neither may touch the
    // FIFO. The same bytes are listed in a folder without it to get the expected result.
    for (const bytes& fff : {bytes{}, realistic_fff()}) {
        std::string plain = make_temp_dir();
        write_file(plain + "/x.fff", fff);
        std::string with_fifo = make_temp_dir();
        write_file(with_fifo + "/x.fff", fff);
        ASSERT_EQ(mkfifo((with_fifo + "/x.dat").c_str(), 0600), 0);
        run_result expected = run_tembrix(plain, {"x.fff"});
        run_result r = run_tembrix(with_fifo, {"x.fff"});
        EXPECT_EQ(r.exit_status, expected.exit_status);
        EXPECT_EQ(r.console, expected.console);
    }
}

struct chunk_case {
    const char* what;
    bytes chunks;         // behind an outer header "FFFF" of length 0
    std::string listing;  // behind the outer header's line
};

// Lets a table row write its chunks in place. The parameter is a plain function pointer, so a
// lambda passed here must capture nothing.
bytes built(void (*build)(byte_writer&))
{
    byte_writer w;
    build(w);
    return w.out;
}

TEST(FffListing, ChunkEdgeCases)
{
    const chunk_case cases[] = {
        {"PROG of exactly its records",
         built([](byte_writer& w) {
             // 133 bytes are the head and the three records together, so no pos line is due. The
             // empty CPRT behind them shows that the walk goes on at the right byte.
             program_head(w, 133);
             put(w, fff_patch_record{});
             put(w, fff_layer_record{});
             put(w, fff_wave_record{});
             w.text("CPRT", 4);
             w.u32(0);
         }),
         std::string("\n\nChunk: PROG length: 85") + program_lines + "\n\nChunk: CPRT length: 0"},
        {"PROG sub-chunk of 16 bytes that is not PTCH",
         built([](byte_writer& w) { program_head(w, 16, "PTCX"); }),
         "\n\nChunk: PROG length: 10 id: abc vers: 10???"},
        {"layer and wave sub-chunk ids are only shown",
         built([](byte_writer& w) {
             program_head(w, 133);
             put(w, fff_patch_record{});
             fff_layer_record layer;
             layer.sub_chunk = "ZZ";
             put(w, layer);
             fff_wave_record wave;
             wave.sub_chunk = "Q";
             put(w, wave);
         }),
         "\n\nChunk: PROG length: 85 id: abc vers: 10 PTCH id: 100"
         "\n lays:1 lmod:1 exmod:2 exgrp:303 eff1:4,5 eff2:6,7 prog:8,9"
         "\n  ZZ id: 200 wavs:1 wflg:a rng:0,7f pan:40,41 vmod:b att:c freq:1234,d lev:e"
         "\n ->ids:300,301"
         "\n    Q id: 400 wsize:8000 woffs:10 loop:20,7fff srate:ac44 watt:f note:3c,3d wfmt:21"
         " ->id:500"},
        {"ENVP without records",
         built([](byte_writer& w) {
             w.text("ENVP", 4);
             w.u32(8);
             w.u32(1);
             w.u32(0);
         }),
         "\n\nChunk: ENVP length: 8 id: 1 envs: 0 f1: 0 f2: 0 f3: 0"},
        {"ENVP records running past the chunk",
         built([](byte_writer& w) {
             w.text("ENVP", 4);
             // The length of 10 covers the 8 bytes before the records and 2 of the record's 32.
             // The record is still read whole, to byte 40 (pos: 28), and the next chunk is looked
             // for there, not at byte 10.
             w.u32(10);
             w.u32(1);
             w.u8(1);
             w.zeros(3);
             put(w, fff_envelope_record{});
             w.text("CPRT", 4);
             w.u32(0);
         }),
         "\n\nChunk: ENVP length: a id: 1 envs: 1 f1: 0 f2: 0 f3: 0"
         "\n  env: 0 points: 2,3 w1: 11 w2: 22 w3: 33 b1: 44 b2: 55"
         "\npos: 28  len: a"
         "\n\nChunk: CPRT length: 0"},
        {"an id with a NUL is shown up to it and is of no known kind",
         built([](byte_writer& w) {
             w.text("DAT", 4);
             // A chunk of unknown kind is passed over unread, so its 2 bytes show as pos: 0 and
             // len: 2.
             w.u32(2);
             w.zeros(2);
         }),
         "\n\nChunk: DAT length: 2\npos: 0  len: 2"},
        {"DATA names: none, short, without NUL, longer than the buffer",
         built([](byte_writer& w) {
             data_chunk(w, 2, 7, {});
             data_chunk(w, 4, 8, {});
             data_chunk(w, 6, 9, {'x', 'y'});
             // At most 99 characters of a name are shown. The other 51 of these 150 are skipped
             // without a pos line, and the CPRT after them is still found.
             data_chunk(w, 4 + 150, 10, bytes(150, 'n'));
             w.text("CPRT", 4);
             w.u32(0);
         }),
         "\n\nChunk: DATA length: 2 id: 7 datfile: "
         "\n\nChunk: DATA length: 4 id: 8 datfile: "
         "\n\nChunk: DATA length: 6 id: 9 datfile: xy"
         "\n\nChunk: DATA length: 9a id: a datfile: " + std::string(99, 'n') +
         "\n\nChunk: CPRT length: 0"},
        {"a file that ends inside a chunk header",
         built([](byte_writer& w) {
             // Six of a header's eight bytes: the walk ends quietly with status 0, unlike a cut
             // inside a chunk, which is an error.
             w.text("CPRT", 4);
             w.u16(0);
         }),
         ""},
        {"a chunk that runs past the end of the file",
         built([](byte_writer& w) {
             w.text("ENVP", 4);
             // Only 5 of the 12 stated bytes are there, the id and the count. The three missing
             // flag bytes are listed as ff before the error ends the walk.
             w.u32(12);
             w.u32(3);
             w.u8(1);
         }),
         "\n\nChunk: ENVP length: c id: 3 envs: 1 f1: ff f2: ff f3: ff"
         "\nError: FFF file ends inside a chunk\n"},
    };
    for (const chunk_case& c : cases) {
        byte_writer w;
        w.text("FFFF", 4);
        w.u32(0);
        w.raw(c.chunks);
        run_result r = list_in_fresh_dir(w.out);
        // The expected status and the closing line feed both follow from the row's text: a listing
        // with an error has status 1 and brings its own line feed, any other has status 0 and gets
        // one added.
        bool cut = c.listing.find("Error: ") != std::string::npos;
        EXPECT_EQ(r.exit_status, cut ? 1 : 0) << c.what;
        EXPECT_EQ(r.console, "\nChunk0: FFFF length: 0" + c.listing + (cut ? "" : "\n")) << c.what;
    }
}

TEST(FffListing, EmptyFile)
{
    run_result r = list_in_fresh_dir({});
    EXPECT_EQ(r.exit_status, 0);
    // The missing header reads as bytes of ff, and an empty file is no error. The space after the
    // last escape matters, since a hexadecimal escape takes in every hex digit that follows it.
    EXPECT_EQ(r.console, "\nChunk0: \xff\xff\xff\xff length: ffffffff\n");
}

// Cut anywhere, or filled with noise, the walk ends by itself: at the end
// of the file, or with the one message of a file cut inside a chunk (a cut
// inside a PROG head no longer lists 65535 layers of 255 waves).
void expect_walk_ends(const bytes& fff, const std::string& what)
{
    std::string dir = make_temp_dir();
    write_file(dir + "/cut.fff", fff);
    run_result r = run_tembrix_capped(dir, {"cut.fff"}, 1 << 20);
    ASSERT_FALSE(r.capped) << what;
    const std::string cut_message = "Error: FFF file ends inside a chunk\n";
    // The size is compared first because the subtraction is unsigned: on a shorter console it
    // would wrap round and compare would throw.
    bool cut = r.console.size() >= cut_message.size() &&
               r.console.compare(r.console.size() - cut_message.size(), cut_message.size(),
                                 cut_message) == 0;
    EXPECT_EQ(r.exit_status, cut ? 1 : 0) << what;
    EXPECT_EQ(r.console.compare(0, 9, "\nChunk0: "), 0) << what;
}

TEST(FffListing, CutAtEveryOffsetAndRandomBytes)
{
    bytes full = realistic_fff();
    // The whole file is left out here, as its listing is checked in full above.
    for (size_t length = 0; length < full.size(); ++length) {
        expect_walk_ends(bytes(full.begin(), full.begin() + static_cast<long>(length)),
                         "cut at " + std::to_string(length));
    }
    // The fixed seed gives the same noise in every run, so a failure named by its number can be
    // repeated.
    std::mt19937 random(12345);
    for (int i = 0; i < 40; ++i) {
        bytes noise(random() % 600);
        for (uint8_t& b : noise) b = static_cast<uint8_t>(random());
        // Let some chunks be of known kinds.
        for (size_t at = 8; at + 4 <= noise.size(); at += 37) {
            const char* ids[] = {"DATA", "ENVP", "PROG"};
            // The first id lands at byte 8, right behind the outer header, where the walk looks
            // for its first chunk. Noise shorter than 12 bytes gets none.
            std::copy_n(ids[random() % 3], 4, noise.begin() + static_cast<long>(at));
        }
        expect_walk_ends(noise, "noise " + std::to_string(i));
    }
}

}  // namespace

namespace {

// Counts that the file states are walked in full; counts read past its end
// (255, 65535) end the walk at the first line they print.
TEST(FffListing, LargeCountsAreWalkedInFull)
{
    // 255 envelope records read past the end of the file.
    byte_writer envp;
    envp.text("FFFF", 4);
    envp.u32(0);
    envp.text("ENVP", 4);
    envp.u32(0x100);
    envp.u32(5);
    std::string expected = "\nChunk0: FFFF length: 0\n\nChunk: ENVP length: 100"
                           " id: 5 envs: ff f1: ff f2: ff f3: ff"
                           "\nError: FFF file ends inside a chunk\n";
    run_result r = list_in_fresh_dir(envp.out);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.console, expected);

    // 65535 layer records in the file, then 255 wave records past its end.
    byte_writer prog;
    prog.text("FFFF", 4);
    prog.u32(0);
    // The stated length of 0 does not limit the walk: the records are read by their counts alone.
    program_head(prog, 0);
    fff_patch_record patch;
    patch.lays = 65535;
    put(prog, patch);
    fff_layer_record layer;
    layer.wavs = 0;
    // These layers have no waves, so their lines follow one another directly. Only the last one
    // asks for waves, which the file no longer holds.
    for (int i = 0; i < 65534; ++i) put(prog, layer);
    layer.wavs = 255;
    put(prog, layer);
    r = list_in_fresh_dir(prog.out);
    EXPECT_EQ(r.exit_status, 1);
    const std::string layer_lines =
        "\n  LAYR id: 200 wavs:0 wflg:a rng:0,7f pan:40,41 vmod:b att:c freq:1234,d lev:e"
        "\n ->ids:300,301";
    const std::string wave_past_end =
        "\n    \xff\xff\xff\xff id: ffffffff\nError: FFF file ends inside a chunk\n";
    size_t at = r.console.find("\n  LAYR");
    ASSERT_NE(at, std::string::npos);
    size_t layers = 0;
    // The loop stops at the last layer, whose wavs:ff does not match wavs:0, so it counts 65534
    // and not 65535. The position moves only past matched text and so stays within the console.
    while (r.console.compare(at, layer_lines.size(), layer_lines) == 0) {
        at += layer_lines.size();
        ++layers;
    }
    EXPECT_EQ(layers, 65534u);
    std::string last_layer = layer_lines;
    last_layer.replace(last_layer.find("wavs:0"), 6, "wavs:ff");
    ASSERT_EQ(r.console.compare(at, last_layer.size(), last_layer), 0);
    at += last_layer.size();
    // The whole rest is compared, which proves that one wave line is printed and not 255.
    EXPECT_EQ(r.console.substr(at), wave_past_end);
}

}  // namespace
