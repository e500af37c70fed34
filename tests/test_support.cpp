// The stream primitives and the console log, in process.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <iterator>
#include <string>
#include <utility>

#include "runs.h"
#include "support/log.h"
#include "support/platform.h"
#include "support/portable_math.h"
#include "support/stream.h"
#include "support/wildcard.h"

namespace {

// The content is written first and the stream rewound, so the caller's first read gets byte 0; C
// also requires a repositioning call between writing and reading the same stream. The empty case
// skips the write, as an empty vector's data pointer may be null. The caller owns the stream, and
// closing it deletes the temporary file.
FILE* stream_holding(const bytes& content)
{
    FILE* f = std::tmpfile();
    if (!content.empty()) std::fwrite(content.data(), 1, content.size(), f);
    std::rewind(f);
    return f;
}

TEST(StreamPrimitives, ReadLittleEndianIntegers)
{
    // The eleven bytes split as 2 + 4 + 4 + 1. The low byte comes first, so 02 01 is 2 + 1 x 256 =
    // 258, and 00 00 01 00 is 1 x 65536.
    FILE* f = stream_holding({0x02, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x41});
    EXPECT_EQ(read_u16(f), 258u);
    EXPECT_EQ(read_u32(f), 256u);
    EXPECT_EQ(read_u32(f), 65536u);
    // One byte left: it is the low byte, the missing one reads as 255.
    EXPECT_EQ(read_u16(f), 0xFF41u);
    // The end-of-file flag is set by the attempt to read the missing byte, not by reading the last
    // byte present.
    EXPECT_NE(std::feof(f), 0);
    std::fclose(f);
}

TEST(StreamPrimitives, EveryByteReadPastTheEndIs255)
{
    FILE* f = stream_holding({});
    // The value alone can't tell a stored 255 from a missing byte; a caller who needs to know has
    // to ask feof, as the last check does.
    EXPECT_EQ(read_u8(f), 255u);
    EXPECT_EQ(read_u16(f), 65535u);
    EXPECT_EQ(read_u32(f), 0xFFFFFFFFu);
    EXPECT_NE(std::feof(f), 0);
    std::fclose(f);
}

TEST(StreamPrimitives, WritersKeepOnlyTheirWidth)
{
    FILE* f = std::tmpfile();
    write_u16(f, 258);
    write_u32(f, 65536);
    // From here values lose their high bits: 258 is 0x102 and leaves 02, 0x12345678 leaves 78 56
    // in 16 bits, and -2 becomes FE FF FF FF.
    write_u8(f, 26);
    write_u8(f, 258);
    write_u16(f, 0x12345678);
    write_u32(f, static_cast<uint32_t>(-2));
    EXPECT_EQ(contents_of(f), (bytes{0x02, 0x01, 0x00, 0x00, 0x01, 0x00, 0x1A, 0x02, 0x78, 0x56,
                                     0xFE, 0xFF, 0xFF, 0xFF}));
    std::fclose(f);
}

// One call of read_field: a positive count reads that many bytes and adds a terminating 0 unless
// the last byte read is already 0, so the buffer needs count + 1 bytes. A negative count reads its
// absolute value of bytes and adds nothing.
struct field_case {
    bytes input;
    int32_t count;
    bytes stored;  // the buffer's first bytes after the read; the rest stays 0xEE
    long advanced;
};

TEST(StreamPrimitives, ReadFieldModes)
{
    // Rows two and three show that the last byte decides about the terminator: A B 0 0 gets no
    // fifth byte, while A 0 C D gets one despite the 0 inside. On an empty stream the field fills
    // with 255 and the position stays at 0; a count of 0 touches neither buffer nor stream.
    const field_case cases[] = {
        {{'A', 'B', 'C', 'D'}, 4, {'A', 'B', 'C', 'D', 0, 0xEE}, 4},
        {{'A', 'B', 0, 0}, 4, {'A', 'B', 0, 0, 0xEE}, 4},
        {{'A', 0, 'C', 'D', 'E'}, 4, {'A', 0, 'C', 'D', 0, 0xEE}, 4},
        {{1, 2, 3, 4, 5, 6, 7}, -6, {1, 2, 3, 4, 5, 6, 0xEE}, 6},
        {{}, 4, {255, 255, 255, 255, 0, 0xEE}, 0},
        {{'X'}, 0, {0xEE}, 0},
    };
    for (const field_case& c : cases) {
        FILE* f = stream_holding(c.input);
        uint8_t buffer[16];
        // 0xEE marks bytes that read_field left alone. Each stored list ends with one, so a write
        // one byte too far shows up in the comparison.
        std::fill(std::begin(buffer), std::end(buffer), 0xEE);
        read_field(f, buffer, c.count);
        EXPECT_EQ(bytes(buffer, buffer + c.stored.size()), c.stored) << "count " << c.count;
        EXPECT_EQ(std::ftell(f), c.advanced) << "count " << c.count;
        std::fclose(f);
    }
}

TEST(StreamPrimitives, SignedViewOfA32BitPattern)
{
    // The bits are kept and read as two's complement: 0x80000000 is 2147483648 - 4294967296, the
    // smallest int32_t. 129 stays positive because bit 31 is the sign, not bit 7.
    EXPECT_EQ(as_signed32(0xFFFFFFFFu), -1);
    EXPECT_EQ(as_signed32(0x80000000u), INT32_MIN);
    EXPECT_EQ(as_signed32(0x7FFFFFFFu), INT32_MAX);
    EXPECT_EQ(as_signed32(129u), 129);
}

// The log tests point a console at a temporary file and read it back.
class ConsoleLog : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for every test, so each starts with an empty sink and a
    // newly opened log. The sink has to stay open until TearDown, since the log writes to it.
    void SetUp() override
    {
        sink = std::tmpfile();
        log = open_console_log(sink);
    }
    void TearDown() override { std::fclose(sink); }
    // Returns everything written since SetUp, not just what was added since the last call. A test
    // may go on logging afterwards, but has to expect the earlier text as well.
    std::string logged()
    {
        bytes b = contents_of(sink);
        return std::string(b.begin(), b.end());
    }
    FILE* sink = nullptr;
    console_log log = {};
};

TEST_F(ConsoleLog, ListingPrintsOnlyWhileOnAndErrorsAlways)
{
    // Both listings point at the fixture's own log, so their output, direct messages and errors
    // land in one stream in call order.
    const listing on = {&log, true};
    const listing off = {&log, false};
    list_message(on, "\none %d", 1);
    list_message(off, "\nhidden");
    log_error(log, error_of(error_wrong_patch));
    list_message(off, "\nhidden again");
    log_message(log, "\nmessage");
    log_error(log, error_of(error_create_file, "gmp_01.xi"));
    // Messages bring their newline in front, while an error ends its own line. A message after an
    // error therefore leaves an empty line between them, and an error after a message first closes
    // the open line.
    EXPECT_EQ(logged(),
              "\none 1\nError: Wrong patch\n\nmessage\nError: Could not create gmp_01.xi\n");
}

// The line rules hold on every output, here a file.
TEST_F(ConsoleLog, AnErrorStartsItsLineAndTheEndEndsOne)
{
    end_console_line(log);  // nothing written yet: no line to end
    log_message(log, "\nfirst");
    log_error(log, error_of(error_wrong_patch));
    // The error before has already ended its line, so this one adds no newline in front. The third
    // argument goes between "Error: " and the text.
    log_error(log, error_of(error_create_file, "out/a.xi"), "dir/a.pat");
    log_message(log, "\nlast");
    end_console_line(log);
    // The call before has closed the line after "last", so this one writes nothing.
    end_console_line(log);
    EXPECT_EQ(logged(), "\nfirst\nError: Wrong patch\nError: dir/a.pat: Could not create out/a.xi\n"
                        "\nlast\n");
    // A name longer than a message still ends its line.
    std::string long_name(300, 'n');
    log_error(log, error_of(error_open_patch), long_name.c_str());
    // The newline at the front of this tail is the one end_console_line wrote after "last"; the
    // error itself begins on a fresh line. Comparing just the tail skips the output checked above.
    const std::string tail = "\nError: " + long_name + ": Could not open patch\n";
    EXPECT_EQ(logged().substr(logged().size() - tail.size()), tail);
}

TEST_F(ConsoleLog, InsertedPercentSignsAreText)
{
    // Inserted text must not pass through formatting a second time: "%%" would shrink to one sign,
    // and "%d" or "%s" would fetch arguments that were never passed. The error below checks the
    // same for text placed by error_of.
    log_message(log, "name: %s", "100%d %s %%");
    log_error(log, error_of(error_open_named_patch, "50%s.pat"));
    EXPECT_EQ(logged(), "name: 100%d %s %%\nError: Could not open patch 50%s.pat\n");
}

TEST_F(ConsoleLog, MessagesAreCutTo255Characters)
{
    std::string long_text(300, 'x');
    log_message(log, "%s", long_text.c_str());
    log_error(log, error_of(error_create_file, long_text.c_str()));
    // The limit covers the "Error: " prefix but not the newline in front: 7 characters, 17 of
    // "Could not create " and 231 of the name make 255. The rest of the name is dropped, and the
    // expected text has no newline at its end.
    EXPECT_EQ(logged(),
              std::string(255, 'x') + "\nError: Could not create " + std::string(231, 'x'));
}

// The matching behind the Windows build's wildcards, as bash matches.
TEST(Wildcards, MatchAsAUnixShellMatches)
{
    struct match_case {
        const char* pattern;
        const char* name;
        bool matches;
    };
    // A star may stand for no characters, a question mark needs exactly one, and case counts.
    // Inside brackets, a "]" that comes first or right after "!" is a member of the set, as is a
    // "-" at the end. A bracket that is never closed is plain text, so "[ab" matches itself and
    // not "a".
    const match_case cases[] = {
        {"*.pat", "piano.pat", true},   {"*.pat", ".pat", true},
        {"*.pat", "piano.patch", false}, {"*.pat", "PIANO.PAT", false},
        {"*", "", true},                {"a*b*c", "aXbYbc", true},
        {"a*b*c", "aXbYcZ", false},     {"?.pat", "a.pat", true},
        {"?.pat", "ab.pat", false},     {"?", "", false},
        {"[ab].pat", "b.pat", true},    {"[ab].pat", "c.pat", false},
        {"[!ab].pat", "c.pat", true},   {"[^ab].pat", "a.pat", false},
        {"[a-c]x", "bx", true},         {"[a-c]x", "dx", false},
        {"[]]", "]", true},             {"[!]]", "a", true},
        {"[a-]", "-", true},            {"[ab", "[ab", true},
        {"[ab", "a", false},            {"0[0-9][0-9]_*.pat", "035_Acoustic_Bass_Drum.pat", true},
        {"**.pat", "x.pat", true},      {"x", "x", true},
    };
    for (const match_case& c : cases) {
        EXPECT_EQ(wildcard_match(c.pattern, c.name), c.matches) << c.pattern << " " << c.name;
    }
}

// The texts as users see them, written out here so that a row moved to
// another code, or a changed word, shows.
TEST(ErrorTable, EveryCodeHasItsText)
{
    // Rows are looked up by code, so their order here is free. Texts with %s are the raw formats
    // as error_text returns them, before error_of puts a detail in.
    const std::pair<tembrix_error, const char*> expected[] = {
        {error_none, ""},
        {error_open_patch, "Could not open patch"},
        {error_open_ini, "Could not open ini file"},
        {error_open_fff, "Could not open FFF file"},
        {error_read_patch, "Could not read patch"},
        {error_read_ini, "Could not read ini file"},
        {error_read_fff, "Could not read FFF file"},
        {error_wrong_patch, "Wrong patch"},
        {error_more_instruments, "More than 1 instrument"},
        {error_more_layers, "More than 1 layer"},
        {error_more_waves, "More than 16 waves in layer"},
        {error_fff_ends_inside_chunk, "FFF file ends inside a chunk"},
        {error_open_cfg, "Could not open cfg file"},
        {error_open_sourced_cfg, "Could not open cfg file %s"},
        {error_open_named_patch, "Could not open patch %s"},
        {error_read_compressed_patch, "Could not read compressed patch %s"},
        {error_read_cfg, "Could not read cfg file"},
        {error_cfg_source_loop, "Source loop: %s"},
        {error_cfg_nesting, "More than 50 nested cfg files"},
        {error_cfg_folders, "More than 64 dir folders"},
        {error_cfg_long_line, "Line of more than 1023 characters in cfg file"},
        {error_cfg_long_name, "Name too long in cfg file: %s"},
        {error_cfg_no_patch, "No GUS patch in cfg file"},
        {error_cfg_entries_lost, "%s entries not converted"},
        {error_create_file, "Could not create %s"},
        {error_write_file, "Could not write %s"},
        {error_output_folder_missing, "Output folder %s does not exist"},
        {error_output_folder_not_folder, "Output folder %s is not a folder"},
        {error_output_folder_not_writable, "Output folder %s is not writable"},
        {error_console, "Could not write the console output"},
        {error_not_regular_file, "Not a regular file: %s"},
        {error_not_midi, "Not a MIDI file"},
        {error_read_midi, "Could not read MIDI file"},
        {error_midi_format, "Unsupported MIDI file format %s"},
        {error_midi_division, "MIDI file with a division of 0 ticks"},
        {error_midi_cut, "MIDI file ends inside track %s"},
        {error_midi_no_status, "Running status without a status byte in MIDI track %s"},
        {error_midi_long_number, "Number of more than 4 bytes in MIDI track %s"},
        {error_midi_events, "More than 4000000 events in MIDI file"},
        {error_unrecognized_option, "unrecognized option '%s'"},
        {error_option_needs_value, "option '%s' requires an argument"},
        {error_option_takes_no_value, "option '%s' doesn't allow an argument"},
        {error_invalid_tempo, "invalid tempo '%s' (a whole number from 32 to 255)"},
        {error_tempo_without_faithful, "--tempo goes with --faithful"},
        {error_no_name, "no NAME given"},
        {error_names_no_job, "%s: names no job (its name holds none of .pat, .fff, .ini, .cfg, .mid)"},
        {error_cfg_files_read, "More than 1000 cfg files read"},
        {error_cfg_lines_read, "More than 1000000 cfg lines read"},
        {error_open_midi, "Could not open MIDI file"},
        {error_song_tempo, "MIDI file with a tempo of %s microseconds a quarter note"},
        {error_song_no_set, "No GUS patch set found: name one with --set FILE"},
        {error_song_not_a_set, "Not a GUS patch set (.ini or .cfg): %s"},
        {error_song_open_set, "Could not open set %s"},
        {error_song_set_without_patch, "No GUS patch in set %s"},
        {error_song_instruments, "More than 128 instruments in the song"},
        {error_song_too_long, "Song too long for an XM module (more than 65536 rows)"},
        {error_song_instruments_lost, "%s instruments not converted"},
        {error_invalid_rows_per_beat, "invalid rows per beat '%s' (a whole number from 1 to 24)"},
    };
    // A new code raises error_count, and the test stops here until the table has a row for it.
    ASSERT_EQ(std::size(expected), static_cast<size_t>(error_count));
    for (const auto& [code, text] : expected) {
        EXPECT_STREQ(error_text(code), text) << code;
    }
    EXPECT_FALSE(failed(no_error()));
    EXPECT_TRUE(failed(error_of(error_wrong_patch)));
}

}  // namespace

// ------------------------------------------------------------ portable math

namespace {

// How many representable doubles lie between a and b.
int64_t ulps_apart(double a, double b)
{
    // For two doubles of the same sign, neighbouring values have neighbouring bit patterns when
    // read as integers, so the difference counts the steps between them: 1.0 and the next double
    // above it are 1 apart. Both arguments need the same sign. Copying with memcpy reads the bits
    // without breaking the aliasing rules.
    int64_t x = 0;
    int64_t y = 0;
    std::memcpy(&x, &a, sizeof x);
    std::memcpy(&y, &b, sizeof y);
    return x > y ? x - y : y - x;
}

}  // namespace

// The logarithms and powers lie within two ulps of the host's library
// (log10 is computed as x86-64's C library computes it, from a natural
// logarithm that may lie an ulp off), and agree with x86-64's to the last
// bit but for a few in a thousand; the exact cases are exact, and the edges
// are the library's.
TEST(PortableMath, AgreesWithTheLibraryToTheLastBitNearlyAlways)
{
    // The fixed seed makes a failure repeatable with the same standard library; the distributions
    // may give other values under another one.
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> exponents(-40.0, 40.0);
    std::uniform_real_distribution<double> powers(0.0, 4.0);
    const int draws = 200000;
    int differ[4] = {0, 0, 0, 0};
    for (int i = 0; i < draws; ++i) {
        // The fraction of one draw gives a mantissa in [1, 2) and a second draw the exponent,
        // which spreads x evenly over magnitudes from 2^-40 to below 2^40. With y within 200 of
        // zero and p below 4, no result overflows or becomes subnormal, so the edges are left to
        // the checks below.
        double x = std::ldexp(1.0 + std::fmod(exponents(random) + 40.0, 1.0), static_cast<int>(exponents(random)));
        double y = exponents(random) * 5;
        double p = powers(random);
        const double ours[4] = {portable_log2(x), portable_log10(x), portable_exp2(y), portable_pow(x, p)};
        // The order must match the array above, since k pairs the results and names the function
        // in a failure.
        const double theirs[4] = {std::log2(x), std::log10(x), std::exp2(y), std::pow(x, p)};
        for (int k = 0; k < 4; ++k) {
            int64_t apart = ulps_apart(ours[k], theirs[k]);
            ASSERT_LE(apart, 2) << k << " at " << x << ", " << y << ", " << p;
            differ[k] += apart != 0 ? 1 : 0;
        }
    }
#if defined(__x86_64__) && defined(__GLIBC__)
    // Fewer than 1000 of the 200000 draws may differ for each function. The bound is checked just
    // where the host's library is the one being matched; elsewhere the two-ulp limit alone
    // applies.
    for (int k = 0; k < 4; ++k) {
        EXPECT_LT(differ[k], draws / 200) << k;
    }
#endif
    EXPECT_EQ(portable_log2(8.0), 3.0);
    EXPECT_EQ(portable_log2(0.125), -3.0);
    EXPECT_EQ(portable_log10(1000.0), 3.0);
    // 1e-5 has no exact double, yet the logarithm must still round to exactly -5.
    EXPECT_EQ(portable_log10(1e-5), -5.0);
    EXPECT_EQ(portable_exp2(10.0), 1024.0);
    EXPECT_EQ(portable_exp2(-3.0), 0.125);
    EXPECT_EQ(portable_pow(2.0, 0.5), std::sqrt(2.0));
    EXPECT_EQ(portable_pow(10.0, 2.0), 100.0);
    EXPECT_EQ(portable_pow(0.0, 1.661), 0.0);
    EXPECT_EQ(portable_pow(5.0, 0.0), 1.0);
    EXPECT_EQ(portable_log2(0.0), -INFINITY);
    // NaN compares unequal even to itself, so this edge needs isnan instead of an equality check.
    EXPECT_TRUE(std::isnan(portable_log10(-1.0)));
    // 2^2000 lies above the largest double, just under 2^1024, and 2^-2000 far below the smallest,
    // 2^-1074, so the results are infinity and zero.
    EXPECT_EQ(portable_exp2(2000.0), INFINITY);
    EXPECT_EQ(portable_exp2(-2000.0), 0.0);
}

// timidity's table of note frequencies, floor(440 x 2^((n - 69) / 12) x
// 1000 + 0.5) mHz, comes out the same for every MIDI note.
TEST(PortableMath, GivesTimiditysNoteFrequencies)
{
    for (int note = 0; note < 128; ++note) {
        // Adding 0.5 before floor rounds to the nearest millihertz: note 69 gives 440000, and note
        // 60 gives 261625.57, which becomes 261626. Dividing by 12.0 keeps the fraction; in
        // integers (60 - 69) / 12 would be 0. An ulp of difference in the power matters only if it
        // carries a value across a rounding boundary.
        double ours = std::floor(440.0 * portable_exp2((note - 69) / 12.0) * 1000.0 + 0.5);
        double theirs = std::floor(440.0 * std::pow(2.0, (note - 69) / 12.0) * 1000.0 + 0.5);
        EXPECT_EQ(ours, theirs) << note;
    }
}
