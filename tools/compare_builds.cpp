// compare_builds: runs two builds of tembrix side by side on thousands of
// generated cases and reports every difference in what they print, how
// they exit and what they leave in their folders.
//
//   compare_builds OLD_TEMBRIX NEW_TEMBRIX [--cases N] [--seed S] [--first I]
//                  [--kind KIND[,KIND...]] [--jobs J] [--timeout SECONDS]
//                  [--keep DIR] [--show K] [--messages]
//   compare_builds --dry-run [--cases N] [--seed S] [--first I] [--kind ...]
//   compare_builds --list-kinds
//
// Case I of seed S is made from those two numbers alone (and the --kind
// list, which picks among the kinds), so a case that differs is run again
// by --seed S --first I --cases 1 with the same --kind. Each case is laid
// out twice, once in a fresh folder for each build; both runs see the same
// files and the same arguments, with standard input from /dev/null, and
// their standard output (a pipe; for some cases a terminal, closed,
// /dev/full or a pipe whose reader has gone), standard error, exit status
// and afterwards every file and folder in their folder (type, permissions
// and bytes) are compared. A few cases run under a file-size limit, and a
// few with folders or files that may not be written (run by nobody when
// the checker runs as root, so that permissions count).
//
// A word or a text file may hold "@DIR@", which stands for the run's own
// folder (an absolute path); the two folders' names have the same length,
// and the console has each run's folder put back as "@DIR@" before the
// comparison, and so have the files (the text files that held the marker).
// The marker is never put where a cut part of it would reach an output
// file.
//
// Exit status: 0 when every case ran the same in both builds, 1 when any
// differed (a run that hung or was ended by a signal counts, in either
// build), 2 on a wrong call.
#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fixtures.h"
#include "midi_fixtures.h"
#include "runs.h"

namespace {

// ------------------------------------------------------------ random numbers

// splitmix64: the same numbers from the same seed on every host, with no
// library distribution in between.
struct random_source {
    // The whole generator is this one number: copying the struct copies the sequence, and two
    // sources with equal state go on identically. It is passed by reference everywhere, because a
    // copy would hand out the same numbers twice.
    uint64_t state;
};

// The state moves on by a fixed odd constant and the result is a scrambled copy of it, so a call
// costs one step whatever the caller does with the value. Unsigned wraparound is part of the
// method.
uint64_t next_u64(random_source& r)
{
    r.state += 0x9E3779B97F4A7C15ull;
    uint64_t z = r.state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Takes the upper half of a 64-bit step; it uses up one step, the same as next_u64.
uint32_t next_u32(random_source& r)
{
    return static_cast<uint32_t>(next_u64(r) >> 32);
}

// 0 to n - 1; n > 0.
uint32_t below(random_source& r, uint64_t n)
{
    // The low 11 bits are dropped, which leaves 53 bits for the remainder. With n = 100 the result
    // is 0 to 99. An n of 0 would divide by zero, so a caller that picks from a list has to know
    // that the list holds something.
    return static_cast<uint32_t>((next_u64(r) >> 11) % n);
}

// lo to hi, both included.
int64_t between(random_source& r, int64_t lo, int64_t hi)
{
    // The span is the count of values, worked out unsigned: 25 to 90 gives 66, and the remainder 0
    // to 65 is added to 25. A span of 0 stands for the full 64-bit range, where the count itself
    // wraps. lo must not be greater than hi.
    uint64_t span = static_cast<uint64_t>(hi - lo) + 1;
    return lo + static_cast<int64_t>(span == 0 ? next_u64(r) : next_u64(r) % span);
}

// The same draw for unsigned 32-bit fields. Both ends fit in 64 signed bits, so values up to
// 0xFFFFFFFF pass through without a change of sign.
uint32_t between_u(random_source& r, uint32_t lo, uint32_t hi)
{
    return static_cast<uint32_t>(between(r, lo, hi));
}

// True in p of 100 draws: p = 0 is never true and p = 100 or more always is, yet a number is used
// up in both cases. Code such as "clean || percent(r, 90)" skips the draw when the left side
// holds, so the order of such terms is part of how a case comes out.
bool percent(random_source& r, uint32_t p)
{
    return below(r, 100) < p;
}

// Returns a copy, since the list is gone after the call. A value listed twice is twice as likely,
// which is how the lists below carry weights. A draw written inside the braces is made whether or
// not that item is picked.
template <typename T>
T pick(random_source& r, std::initializer_list<T> items)
{
    return items.begin()[below(r, items.size())];
}

// Returns a reference into the caller's vector, so it stays good only as long as that vector does
// and is not changed. When the vector is a temporary, the result has to be copied within the same
// statement. The vector must not be empty.
template <typename T>
const T& pick(random_source& r, const std::vector<T>& items)
{
    return items[below(r, items.size())];
}

// The source of case `index`: the same for a seed on every machine, and
// unrelated from one index to the next.
random_source case_source(uint64_t seed, uint64_t index)
{
    // The two results are thrown away; the calls are there to step the state before and after the
    // index is mixed in. index + 1 keeps case 0 from mixing in a zero.
    random_source r{seed};
    next_u64(r);
    r.state ^= (index + 1) * 0xD1B54A32D192ED03ull;
    next_u64(r);
    return r;
}

// ------------------------------------------------------------ cases

enum case_kind {
    // The values index the kinds table, the summary rows in main and the --kind lookup, so a new
    // kind needs its row in the table at the same position. kind_count has to stay last, because
    // it sizes those arrays.
    kind_patch,
    kind_cut,
    kind_options,
    kind_ini,
    kind_cfg,
    kind_fff,
    kind_song,
    kind_count,
};

// One row of the kinds table: the name is what --kind takes and what reports print, and the text
// is printed by --list-kinds.
struct kind_info {
    const char* name;
    // A share, not a percentage: the weights need not add up to 100, since draw_kind and
    // list_kinds work from the total of the kinds in use.
    uint32_t weight;
    const char* about;
};

// Rows stand in the order of case_kind. The weights add up to 115, so with all kinds in use a
// patch case comes up in 28 of 115 draws, about 24%. Changing a weight changes the kind drawn for
// many indexes, and with it what a seed and index stand for.
const kind_info kinds[kind_count] = {
    {"patch", 28, "one patch of plausible and odd fields (0 to 20 waves, every mode bit), "
                  "its name in several forms, with and without --faithful, --tempo, -o"},
    {"cut", 14, "one patch cut inside a header or its data, with data shorter than "
                "stated, counts that lie, or bytes behind it"},
    {"options", 16, "command lines: option combinations, several names (good and failing), "
                    "--, wrong calls, --help, --version"},
    {"ini", 15, "ultrasnd.ini sets: sections, banks, PatchDir forms, odd entries, long "
                "lines, CRLF, with their patches (some missing or broken)"},
    {"cfg", 19, "timidity configurations: dir, source, bank, drumset, progbase, entry "
                "options, undef, comments, gzip, soundfont lines, with their patches"},
    {"fff", 8, "InterWave .fff files of every chunk kind, whole and cut"},
    {"song", 15, "MIDI songs of formats 0 to 2, 1 to 20 tracks, every division, tempo map, "
                 "channel message, meta event and damage, each with a small GUS set (--set), "
                 "--rows-per-beat, -o, several names"},
};

// One file or folder of a case's folder, at a path relative to it with '/'.
struct case_entry {
    // Stored through tidy_path, so that it can be compared with the paths snapshot gives; main
    // does that to tell input files from files a run wrote.
    std::string path;
    bytes content;
    bool folder = false;
    bool has_marker = false;  // text in which "@DIR@" stands for the run's folder
    uint32_t mode = 0;        // permissions to set; 0: as made (for nobody: folders 0777)
};

// Everything one run needs, with nothing tied to a particular folder: run_once lays the same
// test_case out twice, once for each build, and replaces the marker by that run's own folder. The
// generators fill in entries and args; make_case sets the console and the file-size limit before
// they run.
struct test_case {
    uint64_t index = 0;
    case_kind kind = kind_patch;
    std::string about;  // what the generator chose, in a few words
    std::vector<case_entry> entries;
    std::vector<std::string> args;
    console_kind console = console_pipe;  // where standard output goes
    uint64_t write_limit = 0;             // a file-size limit for the run; 0: none
    // The run is made by nobody (when the checker runs as root), so that
    // permissions count; the case's folder is open to everyone.
    bool unprivileged = false;
    std::string dir_mode;  // the run's folder's own permissions, in octal; "": 0777 for nobody
};

// The words for reports and for the script keep_case writes. A value that matches no case gives
// "?".
const char* console_name(console_kind k)
{
    switch (k) {
    case console_pipe: return "a pipe";
    case console_closed: return "closed";
    case console_full: return "/dev/full";
    case console_broken_pipe: return "a pipe whose reader has gone";
    case console_terminal: return "a terminal";
    }
    return "?";
}

// Put into words and texts by the generators. lay_out and run_once replace it by the run's folder,
// run_once turns that folder back into the marker in the console and the files, and the script of
// keep_case replaces it with sed.
const std::string dir_marker = "@DIR@";

// A path as the folder listing gives it: no empty part, no '/' at its end.
std::string tidy_path(std::string path)
{
    // One slash is taken out at a time and the search starts again, so "a///b" becomes "a//b" and
    // then "a/b".
    for (size_t at = path.find("//"); at != std::string::npos; at = path.find("//")) path.erase(at, 1);
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// For bytes that must reach the folder unchanged: has_marker stays false, so a marker that turns
// up in them by chance is not replaced. Callers that need permissions set them on entries.back()
// right after this call.
void add_file(test_case& c, const std::string& path, const bytes& content)
{
    case_entry e;
    e.path = tidy_path(path);
    e.content = content;
    c.entries.push_back(e);
}

// For text: the marker is looked for here once, and lay_out replaces it only in entries flagged
// this way. Text that goes into a gzip file cannot use this path, which is why such callers
// replace the marker themselves first.
void add_text(test_case& c, const std::string& path, const std::string& text)
{
    case_entry e;
    e.path = tidy_path(path);
    e.content = as_bytes(text);
    e.has_marker = text.find(dir_marker) != std::string::npos;
    c.entries.push_back(e);
}

// Laid out with make_dirs, so parents come with it. A folder that holds files needs no entry of
// its own; this is for empty ones, for output folders and for folders that get permissions.
void add_folder(test_case& c, const std::string& path)
{
    case_entry e;
    e.path = tidy_path(path);
    e.folder = true;
    c.entries.push_back(e);
}

// Collects the words of the case's description, separated by commas. Helpers that build a damaged
// patch for a larger set are given a scratch case, so that their notes do not end up in the set's
// description.
void note(test_case& c, const std::string& what)
{
    if (!c.about.empty()) c.about += ", ";
    c.about += what;
}

std::string replace_all(std::string text, const std::string& from, const std::string& to)
{
    // find matches an empty text at every position, so without this return the loop would not end.
    if (from.empty()) return text;
    // The search goes on behind the text just put in, so a replacement that itself contains the
    // searched text is not replaced again and the loop ends.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// ------------------------------------------------------------ texts and names

// Up to max_length characters; odd ones bring control bytes, '%' (for any
// printf that takes a name for its format), DEL and bytes above 0x7F.
std::string random_text(random_source& r, size_t max_length, bool odd)
{
    static const char plain[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 _-.";
    // Counts picks rather than characters. The two-character pieces such as "%s" count as one
    // pick, so an odd text with max_length 7 can reach 14 characters.
    size_t length = below(r, max_length + 1);
    std::string text;
    for (size_t i = 0; i < length; ++i) {
        // percent is called only for odd text, so plain and odd texts of the same length use up
        // different amounts of random numbers.
        if (odd && percent(r, 20)) {
            uint32_t kind = below(r, 6);
            if (kind == 0) text += static_cast<char>(between_u(r, 1, 31));
            if (kind == 1) text += '%';
            if (kind == 2) text += pick(r, {"%s", "%d", "%n", "%%", "%x"});
            if (kind == 3) text += static_cast<char>(0x7F);
            if (kind == 4) text += static_cast<char>(between_u(r, 0x80, 0xFF));
            if (kind == 5) text += pick(r, {"\t", "\r", "\n", "\\"});
        } else {
            // The size counts the closing NUL, which is left out so that plain text holds none.
            text += plain[below(r, sizeof plain - 1)];
        }
    }
    return text;
}

std::string decimal(int64_t v)
{
    return std::to_string(v);
}

// ------------------------------------------------------------ GUS patches

// How odd a patch may be: a patch of a set is mostly sane and small.
struct patch_style {
    uint32_t max_waves;   // the most waves (up to 20)
    uint32_t max_data;    // the most sample bytes of one wave
    uint32_t odd_percent; // how often a field takes an odd value
};

// The style for a patch that is the whole case: up to 20 waves and 70000 bytes in a wave, with odd
// fields more often. Sets use the smaller styles below because they hold several patches and are
// run twice.
const patch_style single_style = {20, 70000, 12};
const patch_style set_style = {6, 3000, 5};
const patch_style clean_set_style = {6, 3000, 0};  // no field odd: a patch every reader takes

// Sample data: a shape in signed 16-bit, written as the wave's bits and
// signedness say; an odd size of 16-bit data ends in half a sample.
bytes wave_samples(random_source& r, uint32_t size, bool sixteen, bool is_unsigned)
{
    // The shape, period, amplitude and noise seed are all drawn at the start, whichever shape
    // comes up, so the number of draws does not depend on the shape. Elsewhere the function also
    // serves as a source of junk bytes.
    bytes data(size);
    const uint32_t shape = below(r, 8);
    const int32_t period = static_cast<int32_t>(between(r, 2, 600));
    const int32_t amplitude = pick(r, {32767, 32767, 16000, 3000, 200, 1});
    uint32_t noise = next_u32(r);
    const uint32_t step = sixteen ? 2 : 1;
    for (uint32_t at = 0, i = 0; at < size; at += step, ++i) {
        int32_t phase = static_cast<int32_t>(i % static_cast<uint32_t>(period));
        int32_t v = 0;
        switch (shape) {
        case 0:  // triangle
            // Rises for half a period and falls for the other half. With period 100 and amplitude
            // 16000, phase 0 gives -16000, phase 25 gives 25 * 64000 / 101 - 16000 = -159 and
            // phase 50 gives 15683. The period is at most 600, so the product stays within 32
            // bits.
            v = (phase < period / 2 ? phase : period - phase) * 4 * amplitude / (period + 1) - amplitude;
            break;
        case 1:  // saw
            v = phase * 2 * amplitude / period - amplitude;
            break;
        case 2:  // square
            v = phase < period / 2 ? amplitude : -amplitude;
            break;
        case 3:  // noise
            // A small generator of its own, seeded once from r: a long noisy wave costs one draw
            // instead of one for each sample, and what follows in the case does not depend on the
            // wave's length.
            noise = noise * 1664525u + 1013904223u;
            v = static_cast<int32_t>(noise >> 16) - 32768;
            v = v * amplitude / 32768;
            break;
        case 4:  // silence
            v = 0;
            break;
        case 5:  // the extremes in turn
            v = (i & 1) != 0 ? 32767 : -32768;
            break;
        case 6:  // full scale, held
            v = -32768;
            break;
        default:  // a slow ramp
            v = static_cast<int32_t>((i * 37u) % 65536u) - 32768;
            break;
        }
        // Keeps the value in the range of a signed 16-bit sample before the shift to offset
        // binary, where anything outside would wrap to the other end.
        v = std::max(-32768, std::min(32767, v));
        uint32_t u = static_cast<uint32_t>(v + 32768);  // offset binary
        // Signed and offset binary differ in the top bit alone. A value of 0 is 0x8000 as offset
        // binary and 0x0000 once the bit is flipped; -1 goes from 0x7FFF to 0xFFFF.
        if (!is_unsigned) u ^= 0x8000;
        if (sixteen) {
            data[at] = static_cast<uint8_t>(u);
            // Samples are stored low byte first. When a 16-bit wave has an odd size, the last low
            // byte has no partner and this test keeps the write inside the buffer.
            if (at + 1 < size) data[at + 1] = static_cast<uint8_t>(u >> 8);
        } else {
            // An 8-bit sample is the high byte of the 16-bit value, so both widths carry the same
            // shape.
            data[at] = static_cast<uint8_t>(u >> 8);
        }
    }
    return data;
}

// Of 100 waves about 4 have no data, 18 have up to 64 bytes, 58 up to 4096 and 20 more than that,
// before the style's limit is applied.
uint32_t data_size_for(random_source& r, const patch_style& style)
{
    uint32_t roll = below(r, 100);
    uint32_t size = 0;
    if (roll < 4) {
        size = 0;
    } else if (roll < 22) {
        size = between_u(r, 1, 64);
    } else if (roll < 80) {
        size = between_u(r, 65, 4096);
    } else {
        // The inner maximum keeps the upper end from falling below 4097 for a style with a small
        // limit. With a limit of 3000 this draws 4097, and the last line brings it down to 3000,
        // so a good share of a set's waves are exactly at the limit.
        size = between_u(r, 4097, std::max<uint32_t>(4097, style.max_data));
    }
    return std::min(size, style.max_data);
}

// Sets the loop points in bytes, sized by the data already chosen, so it runs after the wave's
// size is final. The branches cover loops inside the data, empty, reversed, past the end, the
// whole wave, one sample long, at the edges of 32 bits, and none.
void choose_loop(random_source& r, gus_wave& w, uint32_t size, bool sixteen)
{
    const uint32_t align = sixteen ? 2 : 1;
    // In 85 of 100 draws rounds down to a whole sample: 7 becomes 6 for 16-bit data. The rest keep
    // the odd offset, so that a loop point in the middle of a sample also comes up.
    auto aligned = [&](uint32_t v) { return percent(r, 85) ? v / align * align : v; };
    uint32_t roll = below(r, 100);
    // Needs two bytes for a start below an end. A wave of 0 or 1 byte falls through to the next
    // branch and gets an empty loop instead.
    if (roll < 50 && size >= 2) {  // inside
        uint32_t start = aligned(between_u(r, 0, size - 1));
        uint32_t end = aligned(between_u(r, start + 1, size));
        // Rounding can pull the end back onto the start: in a 16-bit wave, start 4 and end 5
        // become 4 and 4. The end is then set one sample behind the start, here to 6, but not past
        // the data.
        if (end <= start) end = std::min(size, start + align);
        w.loop_start = start;
        w.loop_end = end;
    } else if (roll < 58) {  // empty
        w.loop_start = w.loop_end = aligned(between_u(r, 0, size));
    } else if (roll < 66 && size >= 2) {  // reversed
        w.loop_end = aligned(between_u(r, 0, size - 1));
        // Drawn above the end, though rounding can bring it down to the same value: end 4 and
        // start 5 give an empty loop in 16-bit data rather than a reversed one.
        w.loop_start = aligned(between_u(r, w.loop_end + 1, size));
    } else if (roll < 74) {  // ending past the data
        w.loop_start = aligned(between_u(r, 0, size));
        w.loop_end = size + between_u(r, 1, 1000);
    } else if (roll < 78) {  // all past the data
        w.loop_start = size + between_u(r, 0, 100);
        w.loop_end = w.loop_start + between_u(r, 1, 100);
    } else if (roll < 84) {  // the whole wave
        w.loop_start = 0;
        w.loop_end = size;
    } else if (roll < 88) {  // the shortest
        // Starts early enough for one whole sample to fit; data shorter than a sample starts at 0,
        // and its loop then reaches past the data.
        w.loop_start = size >= align ? aligned(between_u(r, 0, size - align)) : 0;
        w.loop_end = w.loop_start + align;
    } else if (roll < 93) {
        // Values at both ends of the signed and the unsigned 32-bit range, drawn independently, so
        // sums and differences of the two can overflow in a reader that uses 32 bits.
        w.loop_start = pick(r, {0u, 1u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu});
        w.loop_end = pick(r, {0u, 1u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu});
    } else {
        w.loop_start = 0;
        w.loop_end = 0;
    }
}

// Changes the wave's six rates and six offsets in place. Several branches set just one of the two
// lists and leave the other as the fixture's wave starts out, which pairs unusual rates with
// ordinary levels and the other way round.
void choose_envelope(random_source& r, gus_wave& w)
{
    auto rate = [&]() { return static_cast<uint8_t>(next_u32(r)); };
    switch (below(r, 9)) {
    case 0:  // an attack, a decay, a sustain level and a release
        w.envelope_rates = {static_cast<uint8_t>(between(r, 0x30, 0x3F)), rate(), rate(), rate(),
                            rate(), rate()};
        w.envelope_offsets = {static_cast<uint8_t>(between(r, 240, 255)),
                              static_cast<uint8_t>(between(r, 200, 250)),
                              static_cast<uint8_t>(between(r, 100, 240)),
                              static_cast<uint8_t>(between(r, 10, 200)),
                              static_cast<uint8_t>(between(r, 0, 30)),
                              static_cast<uint8_t>(between(r, 0, 10))};
        break;
    case 1:  // every rate the fastest
        w.envelope_rates = {63, 63, 63, 63, 63, 63};
        break;
    case 2:
        for (uint8_t& v : w.envelope_rates) v = rate();
        for (uint8_t& v : w.envelope_offsets) v = rate();
        break;
    case 3:
        w.envelope_rates = {0, 0, 0, 0, 0, 0};
        w.envelope_offsets = {0, 0, 0, 0, 0, 0};
        break;
    case 4:  // rising through every stage
        w.envelope_offsets = {20, 60, 100, 150, 200, 255};
        for (uint8_t& v : w.envelope_rates) v = rate();
        break;
    case 5:  // a last offset timidity takes for no release
        for (uint8_t& v : w.envelope_rates) v = rate();
        w.envelope_offsets[5] = static_cast<uint8_t>(between(r, 100, 255));
        w.envelope_offsets[4] = static_cast<uint8_t>(between(r, 100, 255));
        break;
    case 6:  // slow: the highest range bits
        // Sets the top two bits and leaves the low six free, so the rates differ only within the
        // highest range.
        for (uint8_t& v : w.envelope_rates) v = static_cast<uint8_t>(0xC0 | between(r, 0, 63));
        break;
    case 7:  // the rates' ranges and increments at their edges
        for (uint8_t& v : w.envelope_rates) v = pick<uint8_t>(r, {0x00, 0x01, 0x3F, 0x40, 0x7F, 0x80, 0xBF, 0xC0, 0xFF});
        for (uint8_t& v : w.envelope_offsets) v = pick<uint8_t>(r, {0, 1, 8, 245, 254, 255});
        break;
    default:  // as the builders have it
        break;
    }
}

// Bits 0 and 1 say 16-bit and unsigned, and they are set from the same two flags that wave_samples
// was given. They have to agree, or the data would be read as something other than the shape that
// was written.
uint8_t choose_modes(random_source& r, bool sixteen, bool is_unsigned, uint32_t odd_percent)
{
    // Halved in whole numbers: 12 gives 6%, 5 gives 2% and 0 gives none. The mask 0xFC leaves the
    // two data bits out of the random part, so even an odd mode byte describes its data correctly.
    if (percent(r, odd_percent / 2)) {
        return static_cast<uint8_t>((next_u32(r) & 0xFC) | (sixteen ? 1 : 0) | (is_unsigned ? 2 : 0));
    }
    // Every combination of loop, bidirectional and backward.
    uint8_t loop = pick<uint8_t>(r, {0x04, 0x04, 0x04, 0x00, 0x00, 0x0C, 0x0C, 0x08, 0x10, 0x14,
                                     0x18, 0x1C});
    uint8_t m = static_cast<uint8_t>(loop | (sixteen ? 1 : 0) | (is_unsigned ? 2 : 0));
    if (percent(r, 50)) m |= 0x20;  // sustain
    if (percent(r, 70)) m |= 0x40;  // envelope
    if (percent(r, 10)) m |= 0x80;  // clamped release
    return m;
}

// Covers zero, values around the keyboard's ends and the edges of 32 bits. The last item is a
// fresh random number, drawn even when another item is picked.
uint32_t odd_frequency(random_source& r)
{
    return pick(r, {0u, 1u, 999u, 8175u, 12543853u, 20000000u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu,
                    next_u32(r)});
}

void choose_frequencies(random_source& r, std::vector<gus_wave>& waves, uint32_t odd_percent)
{
    // The keyboard split into one range for each wave, from C-1 to G-9.
    std::vector<uint32_t> edges;
    // Written as i + 1 < size so that a patch with no waves gives no inner edges; size() - 1 would
    // wrap for it. Three waves get two inner edges, and with the two outer ones that makes four
    // edges, wave i reaching from edge i to edge i + 1.
    for (size_t i = 0; i + 1 < waves.size(); ++i) edges.push_back(between_u(r, 8176, 12543853));
    std::sort(edges.begin(), edges.end());
    // The low edge is at most 8176, where the inner edges begin, so the list stays sorted without
    // a second sort. The high edge likewise starts where the inner ones end.
    edges.insert(edges.begin(), percent(r, 70) ? 0u : between_u(r, 0, 8176));
    edges.push_back(percent(r, 60) ? between_u(r, 12543853, 20000000) : 12543853u);
    const bool overlapping = percent(r, 10);
    for (size_t i = 0; i < waves.size(); ++i) {
        gus_wave& w = waves[i];
        w.low_frequency = edges[i];
        w.high_frequency = edges[i + 1];
        // Halving the low end and adding a third to the high end makes neighbours share keys:
        // 400000 to 600000 becomes 200000 to 800000. The choice is made once for the patch.
        if (overlapping) {
            w.low_frequency = w.low_frequency / 2;
            w.high_frequency = w.high_frequency + w.high_frequency / 3;
        }
        // The root lies inside the wave's own range at first. The lines below then replace it by a
        // common root or an odd value, and may swap the range's ends, so they have to come after
        // this one.
        w.root_frequency = between_u(r, w.low_frequency, std::max(w.low_frequency, w.high_frequency));
        if (percent(r, 30)) w.root_frequency = pick(r, {261625u, 261626u, 440000u, 130812u, 523251u});
        if (percent(r, odd_percent)) w.root_frequency = odd_frequency(r);
        if (percent(r, odd_percent / 2)) w.low_frequency = odd_frequency(r);
        if (percent(r, odd_percent / 2)) w.high_frequency = odd_frequency(r);
        if (percent(r, odd_percent / 3)) std::swap(w.low_frequency, w.high_frequency);
    }
    if (waves.size() > 1 && percent(r, odd_percent)) {  // equal lows: the sort's ties
        for (gus_wave& w : waves) w.low_frequency = waves[0].low_frequency;
    }
    if (percent(r, 40)) {  // not in order in the file
        // A shuffle from the back: element i - 1 changes places with one at or before it. Whole
        // waves move, so a wave keeps its data, name and range while the file order no longer
        // follows the keyboard.
        for (size_t i = waves.size(); i > 1; --i) std::swap(waves[i - 1], waves[below(r, i)]);
    }
}

// Builds one wave whose data, loop and mode byte agree on width and signedness. The frequencies
// are left to choose_frequencies, which needs to see all waves of the patch at once.
gus_wave random_wave(random_source& r, const patch_style& style)
{
    gus_wave w;
    const uint32_t odd = style.odd_percent;
    const bool sixteen = percent(r, 55);
    const bool is_unsigned = percent(r, 35);
    uint32_t size = data_size_for(r, style);
    // Most odd sizes of 16-bit data are made even, upwards where the style's limit allows: 2999
    // becomes 3000. A quarter of them stay odd, to have a patch that ends in half a sample.
    if (sixteen && size % 2 != 0 && percent(r, 75)) size = size + 1 <= style.max_data ? size + 1 : size - 1;
    w.name = percent(r, 70) ? random_text(r, 7, false) : random_text(r, 7, true);
    w.fractions = percent(r, 70) ? 0 : static_cast<uint8_t>(next_u32(r));
    w.data = wave_samples(r, size, sixteen, is_unsigned);
    choose_loop(r, w, size, sixteen);
    w.sample_rate = pick<uint16_t>(r, {44100, 44100, 22050, 22050, 11025, 8000, 32000, 48000, 16000});
    // Replaces the usual rate with an extreme one, 0 among them, which a reader that divides by
    // the rate has to cope with. Skipped altogether in the clean style, where odd is 0.
    if (percent(r, odd)) w.sample_rate = pick<uint16_t>(r, {0, 1, 100, 65535, 65534, static_cast<uint16_t>(next_u32(r))});
    w.tune = percent(r, 85) ? 1 : static_cast<uint16_t>(next_u32(r));
    w.balance = percent(r, 80) ? static_cast<uint8_t>(between(r, 0, 15)) : static_cast<uint8_t>(next_u32(r));
    choose_envelope(r, w);
    if (percent(r, 20)) w.tremolo = {static_cast<uint8_t>(next_u32(r)), static_cast<uint8_t>(next_u32(r)),
                                     static_cast<uint8_t>(next_u32(r))};
    if (percent(r, 30)) {
        w.vibrato_sweep = static_cast<uint8_t>(between(r, 0, 255));
        w.vibrato_rate = static_cast<uint8_t>(between(r, 1, 255));
        w.vibrato_depth = static_cast<uint8_t>(between(r, 1, 255));
        // A zero in one field while the other keeps its value, as opposed to a wave with no
        // vibrato set at all.
        if (percent(r, 20)) w.vibrato_rate = 0;
        if (percent(r, 20)) w.vibrato_depth = 0;
    }
    w.modes = choose_modes(r, sixteen, is_unsigned, odd);
    if (percent(r, 15)) {
        w.scale_frequency = static_cast<uint16_t>(percent(r, 50) ? between(r, 0, 127) : next_u32(r));
        w.scale_factor = pick<uint16_t>(r, {0, 0, 512, 1023, 1025, 2048, 65535, static_cast<uint16_t>(next_u32(r))});
    }
    return w;
}

// Of 100 patches about 3 have no wave, 37 one, 30 two to four, 20 five to sixteen and 10 more than
// sixteen. The style's limit is applied last, so with set_style a draw of 17 comes out as 6.
uint32_t wave_count_for(random_source& r, const patch_style& style)
{
    uint32_t roll = below(r, 100);
    uint32_t count = 0;
    if (roll < 3) {
        count = 0;
    } else if (roll < 40) {
        count = 1;
    } else if (roll < 70) {
        count = between_u(r, 2, 4);
    } else if (roll < 90) {
        count = between_u(r, 5, 16);
    } else {
        count = between_u(r, 17, 20);
    }
    return std::min(count, style.max_waves);
}

// The caller decides the number of waves, and it is taken as it is: style.max_waves limits only
// wave_count_for. Fields that carry an odd value now and then use style.odd_percent, so a style
// with 0 keeps the ids and counts regular.
gus_patch random_patch(random_source& r, const patch_style& style, uint32_t waves)
{
    const uint32_t odd = style.odd_percent;
    gus_patch p;
    if (percent(r, 25)) p.header_text = "GF1PATCH100";
    if (percent(r, odd)) {
        p.header_text = pick<std::string>(r, {"", "GF1PATCH", "GF1PATCH111", "gf1patch110", "NOTAPATCH",
                                              "GF1PATCH110X", random_text(r, 12, true)});
    }
    if (percent(r, odd)) p.id = pick<std::string>(r, {"", "ID#000001", "ID#000002X", random_text(r, 10, true)});
    p.description = random_text(r, 60, percent(r, 30));
    if (percent(r, 5)) p.description = std::string(60, 'D');  // no NUL behind it
    p.instruments = 1;
    // The lists hold 0 twice, which makes it the most likely of the odd counts.
    if (percent(r, odd / 2)) p.instruments = pick<uint8_t>(r, {0, 0, 2, 255});
    p.voices = percent(r, 80) ? 14 : static_cast<uint8_t>(next_u32(r));
    p.channels = percent(r, 80) ? 0 : static_cast<uint8_t>(next_u32(r));
    p.master_volume = pick<uint16_t>(r, {127, 127, 127, 100, 64});
    if (percent(r, odd * 2)) p.master_volume = pick<uint16_t>(r, {0, 1, 126, 128, 255, 256, 1000, 65535, static_cast<uint16_t>(next_u32(r))});
    p.instrument_number = percent(r, 80) ? 0 : static_cast<uint16_t>(next_u32(r));
    p.instrument_name = random_text(r, 16, percent(r, 20));
    p.layers = 1;
    if (percent(r, odd / 2)) p.layers = pick<uint8_t>(r, {0, 0, 2, 255});
    p.layer_duplicate = percent(r, 90) ? 0 : static_cast<uint8_t>(next_u32(r));
    p.layer_number = percent(r, 90) ? 0 : static_cast<uint8_t>(next_u32(r));
    // The waves come first because choose_frequencies splits the keyboard among them and then
    // shuffles them.
    for (uint32_t i = 0; i < waves; ++i) p.waves.push_back(random_wave(r, style));
    choose_frequencies(r, p.waves, odd);
    if (!p.waves.empty() && percent(r, odd / 3)) {  // one wave states a byte less than it has
        // Picks any wave, so the byte left over may lie before another wave's header or at the end
        // of the file. An empty wave states 0, as there is nothing to take away.
        gus_wave& w = p.waves[below(r, p.waves.size())];
        w.wave_size = w.data.empty() ? 0 : static_cast<uint32_t>(w.data.size() - 1);
    }
    uint32_t data = 0;
    // Counts 96 bytes of header and the data for each wave: waves of 100 and 50 bytes give 342. In
    // one patch of five each of the three size fields is a random number instead, drawn
    // separately, whatever the style.
    for (const gus_wave& w : p.waves) data += 96 + static_cast<uint32_t>(w.data.size());
    p.data_size = percent(r, 80) ? data : next_u32(r);
    p.instrument_size = percent(r, 80) ? data : next_u32(r);
    p.layer_size = percent(r, 80) ? data : next_u32(r);
    if (percent(r, odd)) p.header_waves = static_cast<uint16_t>(next_u32(r));
    return p;
}

// ------------------------------------------------------------ gzip

uint32_t crc32_of(const bytes& data)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (uint8_t b : data) {
        crc ^= b;
        // Works bit by bit, low bit first. The term in brackets is all ones when the low bit is
        // set and 0 otherwise, so the polynomial is applied without a branch.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    // The final inversion belongs to the checksum as gzip stores it. Empty data gives 0.
    return ~crc;
}

// A gzip member of stored deflate blocks: what every inflater reads, made
// without a compressor.
bytes stored_gzip(const bytes& data, bool with_name)
{
    byte_writer w;
    // The ten bytes of a gzip header: the two magic bytes, method 8, the flags, four bytes of
    // time, one of extra flags and the system. Flag 0x08 says that a file name ending in a NUL
    // follows. The time is 0, so the same data gives the same bytes.
    w.raw({0x1f, 0x8b, 8, static_cast<uint8_t>(with_name ? 0x08 : 0), 0, 0, 0, 0, 0, 3});
    if (with_name) {
        w.raw(as_bytes("original"));
        w.u8(0);
    }
    size_t at = 0;
    // The loop body runs once even for empty data, because a deflate stream needs a last block;
    // that block then has length 0.
    do {
        // A stored block's length field has 16 bits. Data of 70000 bytes becomes a block of 65535
        // and one of 4465, and only the second has the last-block bit set.
        size_t n = std::min<size_t>(65535, data.size() - at);
        bool last = at + n == data.size();
        w.u8(last ? 1 : 0);
        w.u16(static_cast<uint32_t>(n));
        // The length is followed by its complement, which an inflater checks: a length of 5 goes
        // with 0xFFFA.
        w.u16(static_cast<uint32_t>(~n & 0xFFFF));
        w.out.insert(w.out.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
                     data.begin() + static_cast<std::ptrdiff_t>(at + n));
        at += n;
    } while (at < data.size());
    // The trailer is the checksum of the plain data and then its size, four bytes each.
    // gzip_for_case counts on this order when it damages the checksum.
    w.u32(crc32_of(data));
    w.u32(static_cast<uint32_t>(data.size()));
    return w.out;
}

// Mostly whole; unless `whole`, sometimes cut, with a wrong check value,
// or no gzip at all.
bytes gzip_for_case(random_source& r, const bytes& data, test_case& c, bool whole = false)
{
    bytes gz = stored_gzip(data, percent(r, 30));
    // When the data has to be whole the roll is set to 100, past all the damage branches, and no
    // number is drawn for it.
    uint32_t roll = whole ? 100 : below(r, 100);
    if (roll < 6) {
        note(c, "gzip cut");
        // The new size is below the old one, so at least one byte is lost; it can also leave an
        // empty file.
        gz.resize(below(r, gz.size()));
    } else if (roll < 10) {
        note(c, "gzip check value wrong");
        // The last eight bytes are the checksum and the size, so the fifth from the end is the
        // checksum's last byte. Flipping bits there cannot leave the value as it was.
        gz[gz.size() - 5] ^= 0x55;
    } else if (roll < 13) {
        note(c, "no gzip behind .gz");
        gz = data;
    }
    return gz;
}

// ------------------------------------------------------------ a patch file with its damage

// The offsets at which a cut tells a different story: inside and at the
// end of each header and field, at each wave's data and inside it.
std::vector<size_t> interesting_offsets(const gus_patch& p)
{
    std::vector<size_t> at = {0, 1, 11, 12, 21, 22, 50, 81, 82, 83, 84, 85, 86, 87, 88, 89, 92, 93, 100, 128};
    for (size_t o : {0, 1, 2, 17, 18, 21, 22, 23, 40, 62}) at.push_back(129 + o);
    for (size_t o : {0, 1, 2, 5, 6, 7, 30, 46}) at.push_back(192 + o);
    // The first wave header starts behind the fixed parts, which take 129, 63 and 47 bytes: 129 +
    // 63 + 47 = 239.
    size_t wave = 239;
    for (const gus_wave& w : p.waves) {
        // Offsets inside one wave header of 96 bytes; 96 itself is the first byte of the data.
        // Offsets can repeat or lie past the end of a short file, so the caller limits the one it
        // picks.
        for (size_t o : {0, 1, 6, 7, 8, 11, 12, 16, 20, 22, 26, 30, 34, 36, 37, 43, 49, 52, 55, 56, 58, 60, 95, 96}) {
            at.push_back(wave + o);
        }
        size_t data = wave + 96;
        size_t size = w.data.size();
        for (size_t o : {size_t{1}, size / 2, size > 0 ? size - 1 : 0}) at.push_back(data + o);
        // Uses the data really in the patch, not a stated size, so the walk stays in step with the
        // bytes build_patch writes for the next wave.
        wave = data + size;
    }
    at.push_back(wave);
    return at;
}

// A patch damaged in one or two ways; returns its bytes.
bytes damaged_patch(random_source& r, test_case& c)
{
    patch_style style = {4, 3000, 6};
    // At least one wave, because two kinds of damage pick a wave or count from the waves.
    gus_patch p = random_patch(r, style, between_u(r, 1, 4));
    const uint32_t rounds = percent(r, 25) ? 2 : 1;
    bytes file;
    bool built = false;  // the fields are in the bytes: later damage is to the bytes
    auto build = [&]() {
        // The patch turns into bytes once. Field damage works on p and has to come before that,
        // byte damage works on file and has to come after it, and a second call must not overwrite
        // bytes that are already damaged.
        if (!built) file = build_patch(p);
        built = true;
    };
    for (uint32_t round = 0; round < rounds; ++round) {
        switch (below(r, 7)) {
        case 0:
        case 1: {
            build();
            // A cut past the end is brought back to the file's size, so resize below can only
            // shorten the file.
            size_t cut = std::min(pick(r, interesting_offsets(p)), file.size());
            note(c, "cut at " + decimal(static_cast<int64_t>(cut)) + " of " + decimal(static_cast<int64_t>(file.size())));
            file.resize(cut);
            break;
        }
        case 2: {
            build();
            // The upper end is the full size, so now and then the cut leaves the patch whole.
            size_t cut = below(r, file.size() + 1);
            note(c, "cut at " + decimal(static_cast<int64_t>(cut)) + " of " + decimal(static_cast<int64_t>(file.size())));
            file.resize(cut);
            break;
        }
        case 3: {
            // In a second round the bytes may exist already; changing p would then have no effect,
            // so the round does nothing and adds no note.
            if (built) break;
            gus_wave& w = p.waves[below(r, p.waves.size())];
            uint32_t more = pick<uint32_t>(r, {1, 2, 100, 5000, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu});
            w.wave_size = static_cast<uint32_t>(w.data.size()) + more;
            note(c, "a wave states " + decimal(more) + " bytes more than it has");
            break;
        }
        case 4: {
            build();
            bytes tail = wave_samples(r, between_u(r, 1, 400), false, false);
            if (percent(r, 40)) {  // something like another wave header
                // A patch with one wave from byte 239 on is that wave's header and data, so the
                // tail looks like a further wave that no count mentions.
                tail = slice(build_patch(random_patch(r, style, 1)), 239);
            }
            file.insert(file.end(), tail.begin(), tail.end());
            note(c, decimal(static_cast<int64_t>(tail.size())) + " bytes behind the patch");
            break;
        }
        case 5: {
            if (built) break;
            // One more than there are, the limit and one past it, the largest byte, or none. The
            // waves themselves stay in the file unchanged.
            uint8_t claimed = pick<uint8_t>(r, {static_cast<uint8_t>(p.waves.size() + 1), 16, 17, 255, 0});
            p.layer_waves = claimed;
            note(c, "the layer claims " + decimal(claimed) + " waves");
            break;
        }
        default: {
            build();
            size_t n = pick<size_t>(r, {0, 1, 2, 12, 22, 82, 128, 129});
            if (percent(r, 30)) {
                // Lengths at or near the ends of the leading fields. The file is either cut down
                // to that length or replaced by as many junk bytes.
                file = wave_samples(r, static_cast<uint32_t>(n), false, false);
            } else {
                file.resize(std::min(n, file.size()));
            }
            note(c, "a file of " + decimal(static_cast<int64_t>(file.size())) + " bytes");
            break;
        }
        }
    }
    // Needed when all the damage was to fields: until here nothing has turned p into bytes.
    build();
    return file;
}

// ------------------------------------------------------------ options of a conversion

// An output folder for a run (-o, --output-dir or --output-dir=, right or
// wrong), laid out; `out` receives that folder's path ("" when none).
std::vector<std::string> output_options(random_source& r, test_case& c, std::string* out)
{
    std::vector<std::string> words;
    out->clear();
    uint32_t roll = below(r, 100);
    if (roll < 15) {
        const char* form = pick(r, {"-o", "--output-dir", "--output-dir="});
        std::string folder = pick<std::string>(r, {"out", "out", "out/", "sub/out", "sub\\out", "out\\", "."});
        // The option keeps its backslashes while the folder is laid out with '/', so "sub\out" on
        // the command line goes with the folder sub/out.
        std::string laid = replace_all(folder, "\\", "/");
        // "." is the run's own folder, which is there already.
        if (laid != ".") add_folder(c, laid);
        *out = laid;
        // The form with '=' needs its value in the same word; the other two take it as a word of
        // its own.
        if (std::strcmp(form, "--output-dir=") == 0) {
            words.push_back(form + folder);
        } else {
            words.push_back(form);
            words.push_back(folder);
        }
    } else if (roll < 17) {
        words.push_back("-o");
        // A folder that is not there, or a plain file of that name. The path handed back stays
        // empty, so no obstacles are laid in it.
        words.push_back(pick<std::string>(r, {"missing", "missing/deeper", "a_file"}));
        if (words.back() == "a_file") add_text(c, "a_file", "not a folder\n");
    } else if (roll < 18) {
        words.push_back("-o");
        // The word is absolute once run_once has put the run's folder in.
        words.push_back(dir_marker + "/abs");  // the console names it, never a file
        add_folder(c, "abs");
        *out = "abs";
    }
    return words;
}

// The conversion options of a run, with the output folder they name laid
// out; `out` receives that folder's path ("" when none).
std::vector<std::string> conversion_options(random_source& r, test_case& c, std::string* out)
{
    std::vector<std::string> words;
    uint32_t roll = below(r, 100);
    if (roll < 30) {
        words.push_back("--faithful");
    } else if (roll < 45) {
        // The values stay within 32 to 255. Tempos out of range belong to the options cases, where
        // the whole command line is under test.
        std::string tempo = decimal(pick<int64_t>(r, {32, 255, 125, 90, 160, between(r, 32, 255)}));
        if (percent(r, 30)) {
            words.push_back("--tempo=" + tempo);
        } else {
            words.push_back("--tempo");
            words.push_back(tempo);
        }
        // Put in front of the tempo words or behind them, so that it does not come between --tempo
        // and its value.
        words.insert(percent(r, 50) ? words.begin() : words.end(), "--faithful");
    }
    std::vector<std::string> folder = output_options(r, c, out);
    words.insert(words.end(), folder.begin(), folder.end());
    return words;
}

// The names behind the options, the options before them (mostly), behind
// them or between them, or everything behind "--".
std::vector<std::string> arrange(random_source& r, const std::vector<std::string>& options,
                                 const std::vector<std::string>& names)
{
    std::vector<std::string> args;
    uint32_t roll = below(r, 100);
    // With no options the three orders are the same, so the first one is used. A "--" goes in
    // front of the names at times, which matters for names that begin with '-'.
    if (roll < 75 || options.empty()) {
        args = options;
        if (percent(r, 5)) args.push_back("--");
        args.insert(args.end(), names.begin(), names.end());
    } else if (roll < 92) {
        args = names;
        args.insert(args.end(), options.begin(), options.end());
    } else {
        // Options keep their values: the split is at an option's start.
        size_t split = 0;
        while (split < options.size() && options[split] != "--faithful") split += 1;
        // From "--tempo 90 --faithful -o out" the names go in behind 90. Without --faithful the
        // split reaches the end, and all options stay in front of the names.
        args.assign(options.begin(), options.begin() + static_cast<std::ptrdiff_t>(split));
        args.insert(args.end(), names.begin(), names.end());
        args.insert(args.end(), options.begin() + static_cast<std::ptrdiff_t>(split), options.end());
    }
    return args;
}

// ------------------------------------------------------------ the kinds

// How the name of a single patch is given, and where its file lies.
struct named_file {
    // The word on the command line; it can differ from path in its slashes, or name a file that is
    // not laid out.
    std::string argument;
    std::string path;  // "" when no file is made
};

named_file patch_name(random_source& r)
{
    uint32_t roll = below(r, 100);
    // The commonest name, and the one make_patch_case lays obstacles for, since its output name is
    // known to be a.xi.
    if (roll < 40) return {"a.pat", "a.pat"};
    if (roll < 46) return {"piano.pat", "piano.pat"};
    if (roll < 50) {
        std::string n = random_text(r, 10, false);
        // random_text can give an empty name or one that begins with '-', so ".pat" and names that
        // look like options come up here too.
        std::string name = replace_all(n, "/", "_") + ".pat";
        return {name, name};
    }
    static const std::vector<named_file> forms = {
        {"A.PAT", "A.PAT"},
        {"Piano.Pat", "Piano.Pat"},
        {"x.pat.bak", "x.pat.bak"},
        {"sub/x.pat", "sub/x.pat"},
        {"sub/deeper/x.pat", "sub/deeper/x.pat"},
        {"sub\\x.pat", "sub/x.pat"},
        {"sub\\deeper\\x.pat", "sub/deeper/x.pat"},
        {"sub\\x.pat", "sub\\x.pat"},  // a file of that very name: tried first
        {"my piano.pat", "my piano.pat"},
        {"-x.pat", "-x.pat"},
        {"a.pat.pat", "a.pat.pat"},
        {".pat", ".pat"},
        {"dir.ini/x.pat", "dir.ini/x.pat"},
        {"x.fff.pat", "x.fff.pat"},
        {"%s%d%n.pat", "%s%d%n.pat"},
        {"ctl\x01\x1b.pat", "ctl\x01\x1b.pat"},
        {"a_very_long_patch_name_for_the_xi_header.pat", "a_very_long_patch_name_for_the_xi_header.pat"},
        {"./a.pat", "a.pat"},
        {"sub/../a.pat", "sub/../a.pat"},  // sub is made with it
        {"sub//x.pat", "sub/x.pat"},
        {"missing.pat", ""},
        {"sub/missing.pat", ""},
        {"caf\xc3\xa9.pat", "caf\xc3\xa9.pat"},
        {"x.patch", "x.patch"},
        {"x.pa", "x.pa"},
    };
    // Drawn from a static list that all worker threads read; it is built once and not changed
    // afterwards.
    return pick(r, forms);
}

// What may stand in the way of the output: an old file, a folder of the
// output's name, a folder named env.
void lay_obstacles(random_source& r, test_case& c, const std::string& out, const std::string& xi)
{
    // The obstacles have to lie where the output goes: in the output folder when there is one,
    // else directly in the run's folder.
    const std::string prefix = out.empty() || out == "." ? "" : out + "/";
    if (percent(r, 5)) {
        // Permissions that count for a run by nobody (or by the checker's
        // user, when that is not root).
        c.unprivileged = true;
        switch (below(r, 4)) {
        case 0:
            note(c, "run by nobody, an old " + xi + " nobody may not write");
            add_file(c, prefix + xi, as_bytes("old\n"));
            // Permissions are set on the entry just added. lay_out writes all files first and
            // applies these modes afterwards, so the file can still be filled.
            c.entries.back().mode = 0444;
            break;
        case 1:
            note(c, "run by nobody, a folder nobody may not write");
            // Kept apart from the entries because the run's folder itself is not one of them.
            // lay_out turns the text into a number as octal.
            c.dir_mode = "0555";
            break;
        case 2:
            if (!prefix.empty()) {
                note(c, "run by nobody, an output folder nobody may not write");
                // Adds the folder again, although output_options has already done so, to have it
                // as the last entry for the mode below. Making it twice does no harm, since modes
                // are applied after all entries are laid out.
                add_folder(c, out);
                c.entries.back().mode = 0555;
            } else {
                note(c, "run by nobody, a folder nobody may not write");
                c.dir_mode = "0555";
            }
            break;
        default:
            note(c, "run by nobody, an env nobody may not write");
            add_file(c, prefix + "env", as_bytes("old env\n"));
            c.entries.back().mode = 0444;
            break;
        }
        // A case gets one obstacle at most; the ones below would mix with the permissions under
        // test.
        return;
    }
    // Nine in a hundred of the remaining cases get an obstacle, so most of them convert into a
    // clear folder.
    uint32_t roll = below(r, 100);
    if (roll < 5) {
        note(c, "an old " + xi);
        add_file(c, prefix + xi, wave_samples(r, between_u(r, 0, 500), false, false));
    } else if (roll < 7) {
        note(c, "a folder named " + xi);
        add_folder(c, prefix + xi);
    } else if (roll < 8) {
        note(c, "a folder named env");
        add_folder(c, prefix + "env");
    } else if (roll < 9) {
        note(c, "an old env");
        add_file(c, prefix + "env", as_bytes("old env file\n"));
    }
}

void make_patch_case(random_source& r, test_case& c, bool damaged)
{
    // The name comes first, then the patch, then the options. The obstacles come last because they
    // need the output folder that the options chose.
    named_file name = patch_name(r);
    bytes file;
    if (damaged) {
        file = damaged_patch(r, c);
    } else {
        gus_patch p = random_patch(r, single_style, wave_count_for(r, single_style));
        note(c, "waves: " + decimal(static_cast<int64_t>(p.waves.size())));
        file = build_patch(p);
        // Extra bytes behind an otherwise regular patch; the damaged kind adds its own.
        if (percent(r, 4)) {
            bytes tail = wave_samples(r, between_u(r, 1, 300), false, false);
            file.insert(file.end(), tail.begin(), tail.end());
            note(c, "bytes behind the patch");
        }
    }
    if (!name.path.empty()) {
        add_file(c, name.path, file);
    } else if (percent(r, 30)) {
        note(c, "a folder of the patch's name");
        // Where the named patch is not laid out, a folder of that name may stand there instead,
        // which can be found but not read as a file.
        add_folder(c, replace_all(name.argument, "\\", "/"));
    }
    std::string out;
    std::vector<std::string> options = conversion_options(r, c, &out);
    if (name.argument == "a.pat") lay_obstacles(r, c, out, "a.xi");
    c.args = arrange(r, options, {name.argument});
}

// ------------------------------------------------------------ several names and wrong calls

void make_options_case(random_source& r, test_case& c)
{
    // All options cases share this folder layout: patches that convert, one that is damaged, one
    // with many waves, sets, FFF files and files of no known kind. What differs from case to case
    // is mainly the command line.
    add_file(c, "good.pat", build_patch(random_patch(r, set_style, between_u(r, 1, 3))));
    add_file(c, "other.pat", build_patch(random_patch(r, set_style, between_u(r, 0, 5))));
    {
        // Takes the damage notes, so the case is described by its command line and not by the one
        // bad patch it may not even use.
        test_case scratch;
        add_file(c, "bad.pat", damaged_patch(r, scratch));
    }
    // A style of its own: 17 to 20 waves with at most 200 bytes each, so the file has many waves
    // and is still small.
    add_file(c, "big.pat", build_patch(random_patch(r, {20, 200, 2}, between_u(r, 17, 20))));
    add_file(c, "-x.pat", build_patch(random_patch(r, set_style, 1)));
    add_file(c, "sub/x.pat", build_patch(random_patch(r, set_style, 1)));
    add_file(c, "set.fff", realistic_fff());
    bytes cut = realistic_fff();
    // The new size is below the full one, so this file is cut in each options case.
    cut.resize(below(r, cut.size()));
    add_file(c, "cut.fff", cut);
    add_file(c, "pats/p0.pat", build_patch(random_patch(r, set_style, between_u(r, 1, 3))));
    add_text(c, "ultrasnd.ini", "[Melodic Bank 0]\nPatchDir=pats\n0=p0\n5=p0\n[Drum Bank 0]\n36=p0\n");
    add_text(c, "bad.ini", "[Melodic Bank 0]\n0=missing\n");
    add_text(c, "t.cfg", "dir pats\n0 p0\n1 p0 amp=80 pan=left\ndrumset 0\n35 p0\n");
    add_text(c, "bad.cfg", "0 missing\n");
    add_text(c, "plain", "a plain file\n");
    add_text(c, "readme.txt", "no job\n");
    add_folder(c, "out");
    add_folder(c, "sub/out");

    // Numbers at and around the limits, forms that look like numbers without being plain decimals,
    // and random values. A new value is drawn at each use.
    auto tempo_value = [&]() {
        return pick<std::string>(r, {"32", "255", "125", "31", "256", "0", "", "abc", "1e2", "+100", "-100",
                                     "0032", "99999999999", "12 ", " 12", "125x", "0x40",
                                     decimal(between(r, 0, 300))});
    };
    // Mixes folders that are laid out, one that is not, plain files and the empty word, so right
    // and wrong output folders meet the same set of names.
    auto folder_value = [&]() {
        return pick<std::string>(r, {"out", "out/", "out\\", "sub/out", "sub\\out", "missing", "plain", ".",
                                     "", "good.pat", dir_marker + "/out", dir_marker + "/missing"});
    };
    const std::vector<std::string> good_names = {"good.pat", "other.pat", "big.pat", "set.fff", "ultrasnd.ini",
                                                 "t.cfg", "sub/x.pat", "sub\\x.pat", "-x.pat"};
    const std::vector<std::string> failing_names = {"bad.pat", "missing.pat", "cut.fff", "missing.fff", "bad.ini",
                                                    "missing.ini", "bad.cfg", "missing.cfg", "out.pat",
                                                    "*.pat", "?ood.pat", "[gb]ood.pat"};
    const std::vector<std::string> no_job_names = {"readme.txt", "plain", "GOOD.PAT", "out", "-", "x.PAT",
                                                   "Set.FFF", "ULTRASND.INI", ""};
    auto a_name = [&]() {
        uint32_t roll = below(r, 100);
        // 55 in 100 names convert, 35 are meant to fail and 10 are of no kind the tool converts.
        // The lists are plain names; the files behind them are laid out above.
        if (roll < 55) return pick(r, good_names);
        if (roll < 90) return pick(r, failing_names);
        return pick(r, no_job_names);
    };

    uint32_t roll = below(r, 100);
    if (roll < 30) {
        note(c, "words at random");
        // Up to seven turns, and a turn adds one or two words; with none the tool is called
        // without arguments.
        size_t count = below(r, 8);
        for (size_t i = 0; i < count; ++i) {
            switch (below(r, 16)) {
            case 0: c.args.push_back("--faithful"); break;
            case 1: c.args.push_back("--tempo"); c.args.push_back(tempo_value()); break;
            case 2: c.args.push_back("--tempo=" + tempo_value()); break;
            case 3: c.args.push_back("-o"); c.args.push_back(folder_value()); break;
            case 4: c.args.push_back("--output-dir"); c.args.push_back(folder_value()); break;
            case 5: c.args.push_back("--output-dir=" + folder_value()); break;
            case 6: c.args.push_back("--"); break;
            case 7: c.args.push_back(pick<std::string>(r, {"-h", "--help", "--version"})); break;
            case 8:
                c.args.push_back(pick<std::string>(r, {"-", "-x", "--bogus", "--faithful=1", "-of", "-oout",
                                                       "--output-dirx", "--temp", "--tempo=", "---", "-O",
                                                       "--FAITHFUL", "-faithful", "--help=1", "--version=x",
                                                       "-hv", "--out"}));
                break;
            // The option without its value: if a word follows, that word is now in the value's
            // place, and at the end of the line there is none.
            case 9: c.args.push_back(pick<std::string>(r, {"-o", "--tempo", "--output-dir"})); break;
            // Six of the sixteen numbers end here, so names are the most frequent kind of word in
            // the mix.
            default: c.args.push_back(a_name()); break;
            }
        }
    } else if (roll < 75) {
        note(c, "several names");
        std::vector<std::string> options;
        std::string out;
        if (percent(r, 35)) options.push_back("--faithful");
        if (percent(r, 15)) {
            options.push_back("--tempo");
            options.push_back(percent(r, 80) ? decimal(between(r, 32, 255)) : tempo_value());
            // Most lines that set a tempo also get --faithful unless it is there already; the rest
            // keep --tempo on its own.
            if (percent(r, 85) && std::find(options.begin(), options.end(), "--faithful") == options.end()) {
                options.push_back("--faithful");
            }
        }
        if (percent(r, 40)) {
            options.push_back(pick<std::string>(r, {"-o", "--output-dir"}));
            options.push_back(percent(r, 80) ? pick<std::string>(r, {"out", "sub/out", "sub\\out"}) : folder_value());
        }
        std::vector<std::string> names;
        size_t count = between_u(r, 1, 6);
        for (size_t i = 0; i < count; ++i) names.push_back(a_name());
        c.args = arrange(r, options, names);
    } else {
        note(c, "a call of the list");
        // Fixed calls that random words would seldom hit. The list is built once and shared by the
        // worker threads, which only read it; words with the marker are resolved for each run in
        // run_once.
        static const std::vector<std::vector<std::string>> calls = {
            {},
            {"--help"},
            {"-h"},
            {"--version"},
            {"--help", "--version"},
            {"--version", "--help"},
            {"--help", "good.pat"},
            {"good.pat", "--version"},
            {"--version", "-q"},
            {"--help", "--bogus"},
            {"--tempo", "100", "good.pat"},
            {"--faithful", "--tempo"},
            {"--faithful", "--tempo", "abc", "good.pat"},
            {"--tempo=", "--faithful", "good.pat"},
            {"--tempo=31", "--faithful", "good.pat"},
            {"--tempo=32", "--faithful", "good.pat"},
            {"--tempo=255", "--faithful", "good.pat"},
            {"--tempo=256", "--faithful", "good.pat"},
            {"--tempo", "90", "--tempo", "91", "--faithful", "good.pat"},
            {"-o"},
            {"good.pat", "-o"},
            {"--output-dir"},
            {"--output-dir=", "good.pat"},
            {"--", "--faithful"},
            {"--", "-x.pat"},
            {"-x.pat"},
            {"--", "good.pat", "--faithful"},
            {"--", "--", "good.pat"},
            {"-"},
            {"readme.txt"},
            {"good.pat", "readme.txt"},
            {"--faithful"},
            {"-o", "out"},
            {"-o", "plain", "good.pat"},
            {"-o", "missing", "good.pat"},
            {"-o", "missing", "missing.pat"},
            {"-o", "out", "-o", "sub/out", "good.pat"},
            {"--faithful", "--faithful", "good.pat"},
            {"good.pat", "good.pat"},
            {"good.pat", "missing.pat", "other.pat"},
            {"missing.pat", "good.pat"},
            {"bad.pat", "bad.pat"},
            {"big.pat"},
            {"--faithful", "big.pat"},
            {"big.pat", "good.pat"},
            {"-o", "out", "good.pat", "ultrasnd.ini", "t.cfg", "set.fff"},
            {"set.fff", "cut.fff", "missing.fff"},
            {"ultrasnd.ini", "bad.ini", "t.cfg", "bad.cfg"},
            {"*.pat"},
            {"sub\\x.pat", "-o", "sub\\out"},
            {"-o", dir_marker + "/out", "good.pat"},
            {"-o", dir_marker + "/missing", "good.pat"},
            {"-o", "", "good.pat"},
            {"-o", ".", "good.pat"},
            {"--output-dir=out", "--faithful", "--tempo=60", "good.pat", "other.pat"},
        };
        c.args = pick(r, calls);
    }
}

// ------------------------------------------------------------ ultrasnd.ini sets

struct set_patch {
    std::string name;  // as an entry names it
    // False for a name that entries may use although no file was laid out for it.
    bool made;
};

void make_ini_case(random_source& r, test_case& c)
{
    // Where the patches lie, and how PatchDir names that folder.
    struct patch_folder {
        const char* line;  // behind "PatchDir="
        const char* laid;  // the folder in the case, "" for its top
    };
    // The first ten rows lead to the folder where the patches are and are the ones a clean set
    // draws from; the rest do not have to. A new row that works belongs among the first ones, with
    // the count below raised to match.
    static const std::vector<patch_folder> folders = {
        {"pats", "pats"}, {"pats\\", "pats"}, {".\\pats", "pats"}, {"sub\\pats", "sub/pats"},
        {"pats/", "pats"}, {"sub/pats", "sub/pats"}, {"", ""}, {"@DIR@\\pats", "pats"},
        {"@DIR@/pats", "pats"}, {"C:\\ULTRASND\\MIDI", "C:/ULTRASND/MIDI"}, {"missing", "pats"},
        {"pats\\\\", "pats"},
    };
    // A clean set names only patches that are there, in well-formed lines.
    const bool clean = percent(r, 40);
    if (clean) note(c, "clean");
    const patch_folder& folder = clean ? folders[below(r, 10)] : pick(r, folders);
    // With an empty PatchDir value the line is left out in half the cases, so both "PatchDir=" and
    // no line at all come up for patches beside the set.
    const bool use_dir_line = folder.line[0] != 0 || percent(r, 50);

    std::vector<set_patch> patches;
    const size_t patch_count = between_u(r, 1, 6);
    static const char* const bases[] = {"acpiano", "Piano", "drum", "p", "bass", "x%sy", "kick", "a-b"};
    for (size_t i = 0; i < patch_count; ++i) {
        // The index at the end makes the names unique within a set, whatever bases are drawn.
        std::string name = std::string(bases[below(r, 8)]) + decimal(static_cast<int64_t>(i));
        bool made = clean || percent(r, 95);
        patches.push_back({name, made});
        if (!made) continue;
        std::string path = folder.laid[0] != 0 ? std::string(folder.laid) + "/" + name + ".pat" : name + ".pat";
        if (!clean && percent(r, 4)) {
            // Keeps the damage out of the notes; the set is described as having a broken patch and
            // no more.
            test_case scratch;
            add_file(c, path, damaged_patch(r, scratch));
            note(c, "a broken patch");
        } else {
            add_file(c, path, build_patch(random_patch(r, set_style, wave_count_for(r, set_style))));
        }
    }

    // The first error ends a set's run, so an odd entry is rare enough for
    // the lines behind it to be reached in most sets.
    auto entry_number = [&](bool drum) -> std::string {
        uint32_t roll = below(r, 100);
        // Drum entries use 25 to 90 and melodic ones the whole range 0 to 127. A clean set stays
        // within these.
        if (roll < 94 || clean) return decimal(drum ? between(r, 25, 90) : between(r, 0, 127));
        // Numbers on both sides of the limits of 7 bits, 8 bits and signed and unsigned 32 bits,
        // with signs, leading zeros, far too many digits, and nothing at all.
        return pick<std::string>(r, {"-1", "128", "200", "255", "127", "0", "2147483647", "2147483648",
                                     "-2147483648", "-2147483649", "4294967296", "+5", "007", "-0",
                                     "99999999999999999999", ""});
    };
    auto entry_name = [&]() -> std::string {
        uint32_t roll = below(r, 100);
        if (roll < 95 || clean) return pick(r, patches).name;
        // Names that differ from a laid-out one by case, an extension, a comment or a tab, and the
        // empty name.
        return pick<std::string>(r, {"missing", "", "ACPIANO0", "p0 ; comment", "p0\tx", "p0.pat"});
    };

    std::vector<std::string> lines;
    if (percent(r, 40)) lines.push_back(pick<std::string>(r, {"[Config]", "# GUS setup", "ULTRADIR=C:\\ULTRASND",
                                                            "[Melodic Patches]", ";comment"}));
    if (use_dir_line && percent(r, 95)) lines.push_back(std::string("PatchDir=") + folder.line);
    const size_t blocks = between_u(r, 1, 4);
    for (size_t b = 0; b < blocks; ++b) {
        bool drum = percent(r, 35);
        uint32_t roll = below(r, 100);
        if (roll < 70 || clean) {
            // Both kinds of section can come up more than once in a file, so the same entry number
            // may be set again further down.
            lines.push_back(drum ? "[Drum Bank 0]" : "[Melodic Bank 0]");
        } else {
            lines.push_back(pick<std::string>(r, {"[Melodic Bank 1]", "[Drum Bank 2]", "[Melodic Bank]", "[Drum Bank]",
                                                  "[Melodic Bank 0", "[Melodic Bank -0]", "[Melodic Bank 00]",
                                                  "[melodic bank 0]", "[Melodic Patches]", "  [Melodic Bank 0]",
                                                  "[Melodic Bank x]", "[Drum Bank 0]\r", "[Melodic Bank 2147483648]"}));
        }
        if (use_dir_line && percent(r, 10)) lines.push_back(std::string("PatchDir=") + folder.line);
        const size_t entries = between_u(r, 0, 8);
        for (size_t e = 0; e < entries; ++e) {
            // A clean set draws below 80, which reaches only the first two forms: an entry, or an
            // entry with one blank or tab in front.
            uint32_t kind = clean ? below(r, 80) : below(r, 100);
            if (kind < 75) {
                lines.push_back(entry_number(drum) + "=" + entry_name());
            } else if (kind < 80) {
                lines.push_back(pick<std::string>(r, {" ", "\t"}) + entry_number(drum) + "=" + entry_name());
            } else if (kind < 83) {
                lines.push_back(entry_number(drum) + " =" + entry_name());
            } else if (kind < 86) {
                lines.push_back(entry_number(drum) + "= " + entry_name());
            } else if (kind < 88) {
                lines.push_back(pick<std::string>(r, {"BankName=General MIDI", "# 5=p0", "; 5=p0", "", "   ",
                                                      "Patches]", "5", "=p0", "junk line"}));
            } else if (kind < 96) {  // about the reader's 199 characters
                std::string piece = entry_number(drum) + "=" + entry_name();
                uint32_t form = below(r, 3);
                if (form == 0) lines.push_back(std::string(between_u(r, 190, 260), ' ') + piece);
                if (form == 1) lines.push_back(piece + std::string(between_u(r, 190, 260), 'x'));
                if (form == 2) {  // ending right at the reader's limit, or just before or behind it
                    size_t length = pick<size_t>(r, {197, 198, 199, 199, 200, 200, 201, 202});
                    std::string pad = pick<std::string>(r, {" ", "x", "#"});
                    // The subtraction is limited by min, because a piece longer than the length
                    // would wrap to a huge count. With length 199, a 9-character entry gets 190
                    // blanks in front and ends at column 199.
                    std::string line = percent(r, 50) ? std::string(length - std::min(length, piece.size()), ' ') + piece
                                                      : piece + " " + std::string(length, pad[0]);
                    // Cuts the padded form down to the length asked for; the form with blanks in
                    // front has it already unless the piece is longer.
                    line.resize(length, ' ');
                    lines.push_back(line);
                }
                note(c, "a long line");
            } else if (kind < 98 && !lines.empty()) {  // the line before, again
                // A repeated line: for an entry, the same number and patch twice in a row; for a
                // section line, an empty section.
                lines.push_back(lines.back());
            } else {
                lines.push_back(std::string("1=") + std::string(between_u(r, 150, 230), 'n'));
            }
        }
    }

    if (!clean && percent(r, 25)) {
        // An entry that ends at the reader's limit of 199 characters, or one
        // before or behind it, in a converted section.
        std::vector<size_t> sections;
        // Looks for the exact headings, so the entry put in below follows a heading in the plain
        // spelling. The stored index is the line behind the heading and may equal the number of
        // lines, which insert accepts.
        for (size_t i = 0; i < lines.size(); ++i) {
            if (lines[i] == "[Melodic Bank 0]" || lines[i] == "[Drum Bank 0]") sections.push_back(i + 1);
        }
        if (!sections.empty()) {
            std::string piece = decimal(between(r, 0, 127)) + "=" + pick(r, patches).name;
            // Drawn around 199, and the line is filled from the front, so that the patch's name is
            // what ends at the limit.
            size_t length = pick<size_t>(r, {198, 199, 200, 201});
            std::string line = std::string(length - std::min(length, piece.size()), ' ') + piece;
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(pick(r, sections)), line);
            note(c, "an entry ending at column " + decimal(static_cast<int64_t>(line.size())));
        }
    }
    std::string eol = percent(r, 30) ? "\r\n" : "\n";
    if (eol == "\r\n") note(c, "CRLF");
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i) {
        text += lines[i];
        // The last line goes without a line end in 15 of 100 files.
        if (i + 1 < lines.size() || percent(r, 85)) text += eol;
    }
    if (percent(r, 2)) {
        // May land anywhere, the end of the text included. The one-character form of insert is
        // used because a C string could not carry a NUL.
        text.insert(below(r, text.size() + 1), 1, '\0');
        note(c, "a NUL byte");
    }

    static const std::vector<named_file> ini_names = {
        {"ultrasnd.ini", "ultrasnd.ini"}, {"ultrasnd.ini", "ultrasnd.ini"}, {"ultrasnd.ini", "ultrasnd.ini"},
        {"ultrasnd.ini", "ultrasnd.ini"}, {"ultrasnd.ini", "ultrasnd.ini"}, {"gus.ini", "gus.ini"},
        {"sub/ultrasnd.ini", "sub/ultrasnd.ini"}, {"sub\\ultrasnd.ini", "sub/ultrasnd.ini"},
        {"set.ini.txt", "set.ini.txt"}, {"ULTRASND.INI", "ULTRASND.INI"}, {"missing.ini", ""}};
    // A clean set draws from the first nine names; the last two, one in capitals and one with no
    // file behind it, are left to the others.
    const named_file& ini = ini_names[below(r, clean ? 9 : ini_names.size())];
    if (!ini.path.empty()) add_text(c, ini.path, text);
    note(c, decimal(static_cast<int64_t>(lines.size())) + " lines");
    std::string out;
    std::vector<std::string> options = conversion_options(r, c, &out);
    // Uses the name of the set's first output. Obstacles are rare here: 6% of the cases get this
    // far, and lay_obstacles then leaves most of them alone.
    if (percent(r, 6)) lay_obstacles(r, c, out, "gmp_01.xi");
    c.args = arrange(r, options, {ini.argument});
}

// ------------------------------------------------------------ timidity configurations

struct cfg_patch {
    // As it is written in an entry, so a name with a blank is stored with its quotes.
    std::string name;    // the name as an entry may give it, relative to the folder
    std::string folder;  // "" or "pats/" ...
    std::string file;    // the file's own name
};

struct cfg_context {
    std::vector<cfg_patch> patches;
    // Put in front of all the paths laid out for the set, so that names written in the
    // configuration are relative to the configuration's own folder.
    std::string root;  // the given configuration's folder in the case, "" or "sub/"
    // Numbers the files across all levels of nesting, so two sourced files cannot get the same
    // name.
    int sourced = 0;   // sourced files made so far
    bool clean = false;  // every entry names a patch that is there, in lines that read
};

// Returns the words with a blank in front of each, ready to follow a patch name, or nothing in
// most cases. The value lists hold both ends of a range, values just past it, and words that are
// no number.
std::string entry_options(random_source& r)
{
    std::string words;
    size_t count = percent(r, 60) ? 0 : between_u(r, 1, 3);
    for (size_t i = 0; i < count; ++i) {
        words += " ";
        switch (below(r, 9)) {
        case 0: words += "amp=" + pick<std::string>(r, {"0", "50", "100", "150", "800", "801", "900", "-1", "x", "",
                                                        decimal(between(r, 0, 800))}); break;
        case 1: words += "pan=" + pick<std::string>(r, {"left", "right", "center", "-100", "100", "101", "0", "x",
                                                        "-101", "", "Left", decimal(between(r, -100, 100))}); break;
        case 2: words += "tune=" + pick<std::string>(r, {"1", "-12", "0.5", "-0.25", "12,1", "x", "1e1", "99",
                                                         "-1e7"}); break;
        case 3: words += "note=" + pick<std::string>(r, {"60", "0", "127", "128", "-1", "x", "36",
                                                         decimal(between(r, 0, 127))}); break;
        case 4: words += "keep=" + pick<std::string>(r, {"loop", "env", "tail", "x", ""}); break;
        case 5: words += "strip=" + pick<std::string>(r, {"loop", "env", "tail", "x", ""}); break;
        case 6: words += pick<std::string>(r, {"rate=5", "offset=3", "tremolo=1", "vibrato=2", "comm=hello",
                                               "scltune=100", "sclnote=60", "fc=100", "q=2", "modrate=1"}); break;
        case 7: words += pick<std::string>(r, {"unknown=1", "amp", "=5", "amplitude=50", "averyveryverylongkey=1"}); break;
        // A '#' can stand anywhere among the options, so words after it may be options or part of
        // a comment; both builds have to take it the same way.
        default: words += pick<std::string>(r, {"#", "# a comment", "amp=50#", "amp=50#x"}); break;
        }
    }
    return words;
}

std::string cfg_patch_word(random_source& r, const cfg_context& ctx)
{
    uint32_t roll = below(r, 100);
    // The test for an empty list guards pick. A clean set uses this branch whatever the roll, yet
    // the roll is drawn in both cases.
    if ((roll < 82 || ctx.clean) && !ctx.patches.empty()) {
        const cfg_patch& p = pick(r, ctx.patches);
        // Below 93 are the ways to name a file that is there: by its bare name, with its folder,
        // with its full file name, or by an absolute path. The rest write the name in capitals.
        uint32_t form = below(r, ctx.clean ? 93 : 100);
        if (form < 55) return p.name;
        if (form < 80) return p.folder + p.name;
        if (form < 88) return p.folder + p.file;
        // The marker makes the path absolute for each run. It also makes add_text flag the file,
        // so that lay_out fills the folder in.
        if (form < 93) return dir_marker + "/" + ctx.root + p.folder + p.file;
        std::string upper = p.name;
        for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        return upper;
    }
    return pick<std::string>(r, {"missing", "missing.pat", "/nowhere/x.pat", "\"\"", "pats/", "."});
}

// Declared ahead because the two functions call each other: cfg_lines makes source lines through
// sourced_file, and sourced_file fills the new file through cfg_lines.
std::vector<std::string> cfg_lines(random_source& r, test_case& c, cfg_context& ctx, int depth,
                                   const std::string& own_name);

// A configuration that a source line names, laid out beside the given one
// (or in inc/); returns the line (or lines) that source it.
std::string sourced_file(random_source& r, test_case& c, cfg_context& ctx, int depth)
{
    // Counted before the nested lines are made, so a file sourced from this one gets the next
    // number: inc1.cfg can source inc2.cfg.
    ++ctx.sourced;
    const std::string folder = percent(r, 30) ? "inc/" : "";
    const std::string name = "inc" + decimal(ctx.sourced) + ".cfg";
    // One level deeper, which shortens the file and in the end stops further nesting. The name
    // handed down is what the file uses when it sources itself.
    std::vector<std::string> lines = cfg_lines(r, c, ctx, depth + 1, folder + name);
    std::string text;
    for (const std::string& l : lines) text += l + "\n";
    std::string file = name;
    if (percent(r, 8)) {
        file += ".gz";
        // The marker cannot be replaced inside compressed data, so it is changed to a folder that
        // is not there before packing.
        add_file(c, ctx.root + folder + file,
                 gzip_for_case(r, as_bytes(replace_all(text, dir_marker, "/nowhere")), c, ctx.clean));
        note(c, "a gzip source");
    } else {
        add_text(c, ctx.root + folder + name, text);
    }
    if (!folder.empty() && percent(r, 50)) {
        // Two configuration lines in one string, so the caller's list counts them as one; the
        // folder line has to come before the name that depends on it.
        return "dir inc\nsource " + file;  // found through the dir folder
    }
    return "source " + folder + file;
}

std::vector<std::string> cfg_lines(random_source& r, test_case& c, cfg_context& ctx, int depth,
                                   const std::string& own_name)
{
    std::vector<std::string> lines;
    // A sourced file mostly opens a bank of its own; the others rely on whichever bank is open
    // where they are read.
    if (depth > 0 && percent(r, 60)) lines.push_back(pick<std::string>(r, {"bank 0", "drumset 0", "bank 1"}));
    // Up to 18 lines in the given configuration and up to 8 in a sourced one, which keeps the
    // whole tree small.
    const size_t count = between_u(r, 1, depth == 0 ? 18 : 8);
    for (size_t i = 0; i < count; ++i) {
        uint32_t roll = below(r, 100);
        if (ctx.clean) {
            // Entries, folders, banks, undef, SoundFont lines and sources that are there.
            roll = pick<uint32_t>(r, {0, 10, 20, 30, 40, 50, 55, 60, 65, 70, 80, 85});
            if (roll == 70) roll = 72;
            // At the third level no more files are sourced, so an entry takes the line's place.
            if (roll == 85 && depth >= 3) roll = 0;
        }
        if (roll < 45) {
            // Program numbers lie in 0 to 127; a set that is not clean has one in ten outside or
            // at odd values.
            lines.push_back(decimal(percent(r, 90) || ctx.clean ? between(r, 0, 127)
                                                   : pick<int64_t>(r, {128, 200, -1, 255, 1000}))
                            + pick<std::string>(r, {" ", " ", "\t", "  "}) + cfg_patch_word(r, ctx) +
                            entry_options(r));
        } else if (roll < 53) {
            lines.push_back(pick<std::string>(r, {"dir pats", "dir pats/sub", "dir drums", "dir $basedir/pats",
                                                  "dir ${basedir}/drums", "dir missing", "dir pats drums",
                                                  "dir " + dir_marker + "/" + ctx.root + "pats", "dir .",
                                                  "dir \"pats\"", "dir $nothing/pats"}));
        } else if (roll < 62) {
            lines.push_back(pick<std::string>(r, {"bank 0", "bank 0", "bank 1", "drumset 0", "drumset 0",
                                                  "drumset 1", "bank", "drumset", "bank x", "bank gsmap 0",
                                                  "drumset xgmap 0", "bank 128", "bank -1", "drumset 129"}));
        } else if (roll < 67) {
            lines.push_back(pick<std::string>(r, {"bank 0", "drumset 0", "bank 1", "drumset 1"}) + " " +
                            decimal(between(r, 0, 127)) + " " + cfg_patch_word(r, ctx) + entry_options(r));
        } else if (roll < 70) {
            lines.push_back("progbase " + pick<std::string>(r, {"0", "1", "5", "x", "-1", "128"}));
        } else if (roll < 74) {
            lines.push_back(pick<std::string>(r, {"undef ", "#extension undef ", "  #extension undef "}) +
                            decimal(between(r, 0, 127)));
        } else if (roll < 80) {
            lines.push_back(pick<std::string>(r, {"# a comment", "#", "", "   ", "\t", "#extension comm 5 x",
                                                  "#extensionundef 3", "  # indented", "5 p0# comment",
                                                  "5 p0#2", "5 \"p 0\"", "6 'p0'", "7", "opt -EFreverb=0",
                                                  "map gsmap 0 0 0 0", "font exclude 0 0", "altassign 1 2",
                                                  "comm 0 hello", "timeout 5"}));
        } else if (roll < 84) {
            lines.push_back(pick<std::string>(r, {"soundfont /usr/share/sounds/sf2/FluidR3_GM.sf2",
                                                  "soundfont x.sf2 order=1", "5 %font x.sf2 0 5",
                                                  "6 %sample x.wav", "copybank 1", "copydrumset 0",
                                                  "copybank 0", "copydrumset 1"}));
        } else if (roll < 90 && depth < 3) {
            uint32_t form = below(r, 100);
            if (form < 70 || ctx.clean) {
                // The result may hold two lines, a folder and a source, joined by a line feed.
                lines.push_back(sourced_file(r, c, ctx, depth));
            } else if (form < 80) {
                lines.push_back(pick<std::string>(r, {"source missing.cfg", "trysource missing.cfg",
                                                      "trysource missing.cfg.gz"}));
                note(c, "a missing source");
            } else if (form < 90) {
                // The file names itself, so a reader that followed it without a limit would not
                // come to an end.
                lines.push_back("source " + own_name);
                note(c, "a source loop");
            } else {
                lines.push_back("source " + dir_marker + "/none.cfg");
            }
        } else if (roll < 93) {  // longer than a line may be
            // A roll of 84 to 89 also ends up here when the nesting is already three deep, so long
            // lines are more frequent in the innermost files.
            uint32_t form = below(r, 3);
            if (form == 0) lines.push_back("0 " + cfg_patch_word(r, ctx) + " #" + std::string(1100, 'c'));
            if (form == 1) lines.push_back("0 " + std::string(between_u(r, 1000, 1100), 'n'));
            if (form == 2) lines.push_back("0 " + cfg_patch_word(r, ctx) + std::string(1100, ' '));
            note(c, "a long line");
        } else if (roll < 96 && !lines.empty()) {
            // Repeats any line so far, a source line or a bank line included.
            lines.push_back(lines[below(r, lines.size())]);
        } else {
            lines.push_back(decimal(between(r, 0, 127)) + " " + cfg_patch_word(r, ctx));
        }
    }
    return lines;
}

void make_cfg_case(random_source& r, test_case& c)
{
    cfg_context ctx;
    ctx.clean = percent(r, 40);
    if (ctx.clean) note(c, "clean");
    static const std::vector<named_file> cfg_names = {
        {"timidity.cfg", "timidity.cfg"}, {"timidity.cfg", "timidity.cfg"}, {"timidity.cfg", "timidity.cfg"},
        {"timidity.cfg", "timidity.cfg"}, {"my.cfg", "my.cfg"}, {"sub/t.cfg", "sub/t.cfg"},
        {"sub\\t.cfg", "sub/t.cfg"}, {"x.cfg.txt", "x.cfg.txt"}, {dir_marker + "/timidity.cfg", "timidity.cfg"},
        {"t.cfg.gz", "t.cfg.gz"},
        {"T.CFG", "T.CFG"}, {"missing.cfg", ""}};
    // The first nine names are plain text files that are there. The rest, a compressed one, one in
    // capitals and one with no file, are for sets that are not clean.
    const named_file& cfg = cfg_names[below(r, ctx.clean ? 9 : cfg_names.size())];
    // A configuration in sub/ has its patches and sourced files laid out under sub/ as well.
    ctx.root = cfg.path.compare(0, 4, "sub/") == 0 ? "sub/" : "";

    const size_t patch_count = between_u(r, 1, 7);
    static const char* const bases[] = {"acpiano", "piano", "Piano", "bass", "kick", "snare", "p", "x#2", "a%s",
                                        "p 0"};
    for (size_t i = 0; i < patch_count; ++i) {
        std::string base = std::string(bases[below(r, 10)]) + decimal(static_cast<int64_t>(i));
        std::string folder = pick<std::string>(r, {"", "pats/", "pats/", "pats/sub/", "drums/", "inc/"});
        cfg_patch p;
        p.folder = folder;
        // Below 90 the name leads to the file: as .pat, as .pat.gz, as .gz or with no extension.
        // Past that the extension differs in case or there is no file.
        uint32_t form = below(r, ctx.clean ? 90 : 100);
        // Built before the form is looked at, so the draws are the same for all forms, even the
        // one that lays out no file.
        bytes data = build_patch(random_patch(r, set_style, wave_count_for(r, set_style)));
        if (!ctx.clean && percent(r, 6)) {
            test_case scratch;
            data = damaged_patch(r, scratch);
            note(c, "a broken patch");
        }
        if (form < 70) {
            p.name = base;
            p.file = base + ".pat";
        } else if (form < 80) {
            p.name = base;
            p.file = base + ".pat.gz";
            data = gzip_for_case(r, data, c, ctx.clean);
        } else if (form < 85) {
            p.name = base;
            p.file = base + ".gz";
            data = gzip_for_case(r, data, c, ctx.clean);
        } else if (form < 90) {
            p.name = base;
            p.file = base;
        } else if (form < 95) {
            p.name = base + ".pat";
            p.file = base + ".PAT";
        } else {
            p.name = base;
            p.file = "";  // missing
        }
        // A patch with no file is still added to the list, so entries can name it.
        if (!p.file.empty()) add_file(c, ctx.root + folder + p.file, data);
        // Done after the file is laid out: the quotes belong to the entry's word and not to the
        // file's name.
        if (p.name.find(' ') != std::string::npos) p.name = "\"" + p.name + "\"";
        ctx.patches.push_back(p);
    }

    std::vector<std::string> lines;
    // The folders the patches need, mostly named.
    for (const char* folder : {"pats", "pats/sub", "drums", "inc"}) {
        if (ctx.clean || percent(r, 55)) lines.push_back(std::string("dir ") + folder);
    }
    // The file's own name is given relative to its folder: "sub/t.cfg" hands down "t.cfg", which
    // is how it would name itself in a source line.
    std::vector<std::string> more = cfg_lines(r, c, ctx, 0, cfg.path.empty() ? "missing.cfg" : cfg.path.substr(ctx.root.size()));
    lines.insert(lines.end(), more.begin(), more.end());
    // 100 is past all the branches, so a clean set does not get near these limits.
    uint32_t limits = ctx.clean ? 100 : below(r, 100);
    if (limits < 3) {
        // A chain of sources near the nesting limit.
        const int depth = pick(r, {48, 49, 50, 51});
        note(c, "sources " + decimal(depth) + " deep");
        for (int k = 1; k <= depth; ++k) {
            std::string body = "bank 0\n" + decimal(k % 128) + " " + cfg_patch_word(r, ctx) + "\n";
            // All files of the chain but the last source the next one. With depth 50 the last is
            // chain50.cfg, and each file also has an entry of its own, so a chain that is cut off
            // shows in what gets converted.
            if (k < depth) body += "source chain" + decimal(k + 1) + ".cfg\n";
            add_text(c, ctx.root + "chain" + decimal(k) + ".cfg", body);
        }
        lines.push_back("source chain1.cfg");
    } else if (limits < 5) {
        // Dir folders near their limit.
        const int count = pick(r, {62, 63, 64, 65, 66});
        note(c, decimal(count) + " dir folders more");
        std::string line = "dir";
        for (int k = 0; k < count; ++k) line += " d" + decimal(k);
        // Goes to the front, so the folders are already in the list when the other lines are read.
        lines.insert(lines.begin(), line);
    } else if (limits < 7) {
        // Names that grow past their limit with the folder put in.
        note(c, "long names with $basedir");
        std::string name;
        // 30 to 120 repeats of a short word that a reader replaces with a folder name: the line
        // itself stays well below the length after replacement.
        for (uint32_t k = between_u(r, 30, 120); k > 0; --k) name += "${basedir}/";
        lines.push_back("0 " + name + "x");
        lines.push_back("dir " + name);
    }
    // The list is not empty here, because cfg_lines gives at least one line. The swap can move a
    // folder line behind entries that need it.
    if (percent(r, 10)) std::swap(lines[0], lines[below(r, lines.size())]);
    if (!ctx.clean && percent(r, 15)) {
        // A line at the reader's limit of 1023 characters, or one before or
        // behind it: blanks before the entry, behind it, or a comment.
        std::string piece = decimal(between(r, 0, 127)) + " " + cfg_patch_word(r, ctx);
        size_t length = pick<size_t>(r, {1022, 1023, 1024, 1025});
        std::string line;
        switch (below(r, 3)) {
        case 0: line = std::string(length - std::min(length, piece.size()), ' ') + piece; break;
        case 1: line = piece + std::string(length - std::min(length, piece.size()), ' '); break;
        // The two characters of " #" count towards the length, so the piece and they are taken off
        // together. With length 1023 and a 20-character piece, 1001 characters of comment follow.
        default: line = piece + " #" + std::string(length - std::min(length, piece.size() + 2), 'c'); break;
        }
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(below(r, lines.size() + 1)), line);
        note(c, "a line of " + decimal(static_cast<int64_t>(line.size())) + " characters");
    }

    std::string eol = "\n";
    uint32_t ends = below(r, 100);
    if (ends < 20) eol = "\r\n";
    if (ends >= 20 && ends < 24) eol = "\r";
    // Only the given configuration gets this line end; the sourced files are written with plain
    // line feeds.
    if (eol != "\n") note(c, eol == "\r" ? "CR" : "CRLF");
    std::string text = percent(r, 4) ? "\xEF\xBB\xBF" : "";
    if (!text.empty()) note(c, "a byte-order mark");
    for (size_t i = 0; i < lines.size(); ++i) {
        text += lines[i];
        if (i + 1 < lines.size() || percent(r, 85)) text += eol;
    }
    if (!cfg.path.empty()) {
        if (cfg.path == "t.cfg.gz") {
            // As with compressed sources, the marker is changed before packing, because lay_out
            // replaces it in text entries only.
            add_file(c, cfg.path, gzip_for_case(r, as_bytes(replace_all(text, dir_marker, "/nowhere")), c, ctx.clean));
        } else {
            add_text(c, cfg.path, text);
        }
    }
    note(c, decimal(static_cast<int64_t>(lines.size())) + " lines, " + decimal(static_cast<int64_t>(patch_count)) +
                " patches");
    std::string out;
    std::vector<std::string> options = conversion_options(r, c, &out);
    if (percent(r, 5)) lay_obstacles(r, c, out, "gmp_01.xi");
    c.args = arrange(r, options, {cfg.argument});
}

// ------------------------------------------------------------ FFF files

void chunk_header(byte_writer& w, const std::string& id, uint32_t length)
{
    // The length is usually a 0 that close_chunk overwrites once the chunk is complete.
    w.text(id, 4);
    w.u32(length);
}

// A chunk built in its own writer, its length field right or wrong.
void close_chunk(random_source& r, byte_writer& chunk, byte_writer& file)
{
    // The id and the length field take eight bytes and are not counted. The chunk must have been
    // started with both, since bytes 4 to 7 are overwritten below.
    uint32_t length = static_cast<uint32_t>(chunk.out.size() - 8);
    uint32_t roll = below(r, 100);
    // In 8 of 100 chunks the length is 1 to 20 bytes short, though not below 0; the next branches
    // make it too long or extreme. The payload stays as it was, so only the reader's idea of where
    // the next chunk starts is off.
    if (roll < 8) length = length > 0 ? length - between_u(r, 1, std::min<uint32_t>(length, 20)) : 0;
    else if (roll < 14) length += between_u(r, 1, 40);
    else if (roll < 16) length = pick<uint32_t>(r, {0, 1, 3, 0x7FFFFFFF, 0xFFFFFFFF});
    // Stored low byte first; a length of 300 becomes 2C 01 00 00.
    chunk.out[4] = static_cast<uint8_t>(length);
    chunk.out[5] = static_cast<uint8_t>(length >> 8);
    chunk.out[6] = static_cast<uint8_t>(length >> 16);
    chunk.out[7] = static_cast<uint8_t>(length >> 24);
    file.raw(chunk.out);
}

bytes random_fff(random_source& r, test_case& c)
{
    if (percent(r, 10)) {
        note(c, "the realistic file");
        return realistic_fff();
    }
    byte_writer w;
    w.text(pick<std::string>(r, {"FFFF", "FFFF", "FFFF", "FFFX", "RIFF", ""}), 4);
    w.u32(percent(r, 70) ? 999 : next_u32(r));
    // None to six chunks, so a file that is only its opening chunk also comes up.
    const size_t chunks = below(r, 7);
    for (size_t k = 0; k < chunks; ++k) {
        byte_writer chunk;
        switch (below(r, 6)) {
        case 0: {
            bytes name = name_bytes(random_text(r, 30, percent(r, 30)), below(r, 8));
            // Replaces the name by a long run of letters without an end mark.
            if (percent(r, 5)) name = bytes(between_u(r, 90, 200), 'd');
            data_chunk(chunk, 0, next_u32(r), name);
            break;
        }
        case 1: {
            chunk_header(chunk, "ENVP", 0);
            chunk.u32(next_u32(r));
            // The count byte and the records written agree here; the random parts are the points
            // and the fields inside each record.
            uint32_t envs = below(r, 4);
            chunk.u8(envs);
            chunk.u8(next_u32(r));
            chunk.u8(next_u32(r));
            chunk.u8(next_u32(r));
            for (uint32_t e = 0; e < envs; ++e) {
                fff_envelope_record rec;
                rec.first_points = static_cast<uint16_t>(below(r, 5));
                rec.second_points = static_cast<uint16_t>(below(r, 5));
                rec.w1 = static_cast<uint16_t>(next_u32(r));
                rec.b1 = static_cast<uint8_t>(next_u32(r));
                put(chunk, rec);
            }
            break;
        }
        case 2:
        case 3: {
            program_head(chunk, 0, percent(r, 90) ? "PTCH" : pick<std::string>(r, {"XXXX", "ptch", ""}));
            fff_patch_record patch;
            // One patch in ten states a random 16-bit count, while at most three layers are
            // written, so the chunk ends before its stated count is reached. The waves of a layer
            // below work the same way.
            patch.lays = static_cast<uint16_t>(percent(r, 90) ? below(r, 4) : next_u32(r) & 0xFFFF);
            patch.id = next_u32(r);
            put(chunk, patch);
            uint32_t lays = std::min<uint32_t>(patch.lays, 3);
            for (uint32_t l = 0; l < lays; ++l) {
                fff_layer_record layer;
                layer.wavs = static_cast<uint8_t>(percent(r, 90) ? below(r, 4) : next_u32(r));
                layer.rng[0] = static_cast<uint8_t>(next_u32(r));
                // Now and then the sub-chunk carries an id that a reader does not expect in this
                // place.
                if (percent(r, 10)) layer.sub_chunk = "LAYX";
                put(chunk, layer);
                uint32_t wavs = std::min<uint32_t>(layer.wavs, 3);
                for (uint32_t v = 0; v < wavs; ++v) {
                    fff_wave_record wave;
                    wave.wsize = next_u32(r);
                    wave.srate = pick<uint32_t>(r, {44100, 22050, 0, next_u32(r)});
                    wave.note[0] = static_cast<uint8_t>(next_u32(r));
                    if (percent(r, 10)) wave.sub_chunk = "WAVX";
                    put(chunk, wave);
                }
            }
            if (percent(r, 30)) chunk.zeros(below(r, 16));
            break;
        }
        case 4:
            chunk_header(chunk, pick<std::string>(r, {"CPRT", "TEXT", "NAME", "junk", "DATB"}), 0);
            chunk.raw(wave_samples(r, below(r, 40), false, false));
            break;
        default:
            chunk_header(chunk, "FFFF", 0);
            chunk.zeros(below(r, 8));
            break;
        }
        close_chunk(r, chunk, w);
    }
    bytes file = w.out;
    uint32_t roll = below(r, 100);
    if (roll < 25) {
        // May equal the full size, in which case nothing is cut.
        size_t cut = below(r, file.size() + 1);
        note(c, "cut at " + decimal(static_cast<int64_t>(cut)) + " of " + decimal(static_cast<int64_t>(file.size())));
        file.resize(cut);
    } else if (roll < 32) {
        bytes tail = wave_samples(r, between_u(r, 1, 20), false, false);
        file.insert(file.end(), tail.begin(), tail.end());
        note(c, "bytes behind the chunks");
    }
    note(c, decimal(static_cast<int64_t>(chunks)) + " chunks");
    return file;
}

void make_fff_case(random_source& r, test_case& c)
{
    named_file name = pick<named_file>(r, {{"set.fff", "set.fff"}, {"set.fff", "set.fff"}, {"set.fff", "set.fff"},
                                           {"set.fff", "set.fff"}, {"sub/a.fff", "sub/a.fff"},
                                           {"sub\\a.fff", "sub/a.fff"}, {"SET.FFF", "SET.FFF"},
                                           {"missing.fff", ""}, {"a.fff.ini", "a.fff.ini"},
                                           {"dir.fff", ""}});
    bytes file = random_fff(r, c);
    if (!name.path.empty()) add_file(c, name.path, file);
    // A folder with the file's name: it can be found but not read as an FFF file.
    if (name.argument == "dir.fff") add_folder(c, "dir.fff");
    std::vector<std::string> options;
    uint32_t roll = below(r, 100);
    if (roll < 10) options.push_back("--faithful");
    // The options are few here, --faithful or an output folder, as most of this kind's variety is
    // in the file itself.
    if (roll >= 10 && roll < 15) {
        options = {"-o", "out"};
        add_folder(c, "out");
    }
    c.args = arrange(r, options, {name.argument});
}

// ------------------------------------------------------------ MIDI songs

// The programs and drum keys a song plays; its set names most of them. A
// clean song plays nothing else (every channel's program set before its
// notes, program 0 among them), and its set names them all with patches
// that are there.
struct song_palette {
    std::vector<uint8_t> programs;
    std::vector<uint8_t> drums;
    bool clean = false;
};

song_palette song_palette_for(random_source& r)
{
    song_palette p;
    // Drawn first, since the rest of the palette and later the song, its damage and its set all
    // depend on it.
    p.clean = percent(r, 55);
    for (size_t i = between_u(r, 1, 6); i > 0; --i) {
        p.programs.push_back(percent(r, 40) ? pick<uint8_t>(r, {0, 0, 1, 24, 25, 33, 40, 48, 56, 73, 80, 127})
                                            : static_cast<uint8_t>(below(r, 128)));
    }
    // add_crowd plays on channels that may get no program change, and notes are added to a track
    // before the changes, so a note at tick 0 comes ahead of the program set at tick 0. Program 0
    // has to be in the set for those.
    if (p.clean) p.programs.push_back(0);
    // A clean song has at least one drum key, because its drum parts play nothing else.
    for (size_t i = between_u(r, p.clean ? 1 : 0, 6); i > 0; --i) {
        p.drums.push_back(static_cast<uint8_t>(percent(r, 85) ? between(r, 35, 81) : below(r, 128)));
    }
    return p;
}

// One event of a track before it is written: a channel message by its
// status byte (channel included), a meta event by its type, a system
// exclusive message by F0 or F7, or bytes written as they are in place of
// the delta and the event (for what the builders would not write).
enum song_event_kind {
    event_channel,
    event_meta,
    event_sysex,
    event_bytes,
};

struct song_event {
    // An absolute tick. The events are collected in any order, and track_body sorts them and works
    // out the deltas.
    uint64_t tick = 0;
    song_event_kind kind = event_channel;
    uint8_t status = 0;
    // What follows the status byte or, for a meta event or a system exclusive message, the body
    // without its length. For event_bytes it starts with the delta.
    bytes data;
};

using song_events = std::vector<song_event>;

void add_event(song_events& events, uint64_t tick, song_event_kind kind, uint8_t status, const bytes& data)
{
    song_event e;
    e.tick = tick;
    e.kind = kind;
    e.status = status;
    e.data = data;
    events.push_back(e);
}

void add_message(song_events& events, uint64_t tick, uint8_t status, uint8_t channel, const bytes& data)
{
    // The channel is masked to four bits and joined with the status: 0x90 on channel 9 becomes
    // 0x99.
    add_event(events, tick, event_channel, static_cast<uint8_t>(status | (channel & 0x0F)), data);
}

void add_tempo(song_events& events, uint64_t tick, uint32_t microseconds)
{
    // Three bytes, high byte first: 500000 is 0x07A120 and is written as 07 A1 20. Anything above
    // 24 bits is lost, so 0xFFFFFF is the slowest tempo.
    add_event(events, tick, event_meta, 0x51,
              {static_cast<uint8_t>(microseconds >> 16), static_cast<uint8_t>(microseconds >> 8),
               static_cast<uint8_t>(microseconds)});
}

// What the events of a song are laid out on.
struct song_shape {
    uint32_t quarter = 96;  // ticks of a quarter note, as the notes are laid out
    uint64_t length = 0;    // ticks the music spans
    uint32_t tempo = 500000;  // microseconds a quarter note through most of it
    song_palette palette;
};

// A data byte: mostly any, often an end or the middle.
uint8_t data_byte(random_source& r)
{
    // Within 0 to 127, as a data byte must keep its top bit clear to be told from a status byte.
    return static_cast<uint8_t>(percent(r, 25) ? pick<uint32_t>(r, {0, 1, 63, 64, 126, 127}) : below(r, 128));
}

uint8_t song_key(random_source& r)
{
    // Mostly within the middle of the keyboard, so that the patches' ranges are used; the rest
    // covers all 128 keys.
    return static_cast<uint8_t>(percent(r, 85) ? between(r, 36, 96) : below(r, 128));
}

uint8_t song_velocity(random_source& r)
{
    // Never 0, because a note-on with velocity 0 ends a note. add_note writes that form itself
    // where it is wanted.
    return static_cast<uint8_t>(percent(r, 20) ? pick<uint32_t>(r, {1, 2, 64, 126, 127}) : between(r, 30, 127));
}

uint64_t tick_in(random_source& r, uint64_t from, uint64_t to)
{
    // Both ends are included, and an end before the start is moved up to the start instead of
    // giving an invalid range.
    return static_cast<uint64_t>(between(r, static_cast<int64_t>(from), static_cast<int64_t>(std::max(from, to))));
}

// How the notes of a part end.
struct note_style {
    uint8_t channel = 0;
    uint32_t no_off_percent = 0;         // notes left without an end
    uint32_t zero_velocity_percent = 0;  // ended by a note-on of velocity 0
};

// A note: its note-on and, unless it is left sounding, its end `length`
// ticks later (a note-off of any velocity, or a note-on of velocity 0).
void add_note(random_source& r, song_events& events, const note_style& style, uint64_t tick, uint8_t key,
              uint64_t length)
{
    add_message(events, tick, 0x90, style.channel, {key, song_velocity(r)});
    // The note-on is already in the list, so leaving here gives a note that sounds on until
    // something else stops it.
    if (percent(r, style.no_off_percent)) return;
    if (percent(r, style.zero_velocity_percent)) {
        // By the MIDI standard a note-on with velocity 0 ends the note. With a length of 0 this
        // falls on the same tick as the start, and the stable sort in track_body keeps it behind.
        add_message(events, tick + length, 0x90, style.channel, {key, 0});
    } else {
        add_message(events, tick + length, 0x80, style.channel, {key, percent(r, 70) ? uint8_t{64} : data_byte(r)});
    }
}

// Ticks between the notes of a part: a fraction or a multiple of the
// quarter note, never 0.
uint64_t note_step(random_source& r, uint32_t quarter)
{
    uint64_t step = pick<uint64_t>(r, {quarter / 4u, quarter / 2u, quarter, quarter / 3u, quarter / 8u,
                                       quarter * 2u, quarter / 6u});
    if (percent(r, 10)) step = between(r, 1, 2 * static_cast<int64_t>(quarter));
    // Divisions of a few ticks make quarter / 8 come out as 0: with 5 ticks in a quarter it does.
    // The loop in add_part_notes moves on by this step, so it has to be at least 1.
    return std::max<uint64_t>(1, step);
}

// A note's length: a share of the step, sometimes longer than the step
// (the next note overlaps it), sometimes 0 ticks.
uint64_t note_length(random_source& r, uint64_t step)
{
    uint32_t roll = below(r, 100);
    if (roll < 5) return 0;
    if (roll < 15) return step + between(r, 1, static_cast<int64_t>(step) * 3);  // overlapping
    // 10 to 100 percent of the step in whole ticks: a step of 24 at 50% lasts 12. A step of 1
    // would round to 0 for most shares and is kept at 1.
    return std::max<uint64_t>(1, step * between_u(r, 10, 100) / 100);
}

// The notes of one part: a line, chords, held notes of one key, drums or
// notes scattered at random, within `budget` notes.
void add_part_notes(random_source& r, song_events& events, const song_shape& shape, const note_style& style,
                    uint32_t budget, test_case& c)
{
    const uint64_t step = note_step(r, shape.quarter);
    // Most parts begin with the song, the others somewhere in its first half.
    const uint64_t start = percent(r, 70) ? 0 : tick_in(r, 0, shape.length / 2);
    const bool drums = style.channel == 9;
    // The drum channel mostly gets the drum pattern. In a clean song it gets nothing else, since
    // the other forms choose keys that the set may not name.
    uint32_t form = drums && (shape.palette.clean || percent(r, 80)) ? 3 : below(r, 5);
    uint8_t key = song_key(r);
    uint32_t notes = 0;
    if (form == 4) {  // scattered
        // Spread over the song without a beat. The events come out of order, which track_body's
        // sort puts right.
        for (uint32_t n = between_u(r, 1, budget); n > 0; --n) {
            add_note(r, events, style, tick_in(r, start, shape.length), song_key(r),
                     tick_in(r, 0, shape.quarter * 4u));
        }
        return;
    }
    // The budget is checked before a chord is added, so a part can go over it by one chord: 19
    // notes of 20 and then a chord of 64 make 83.
    for (uint64_t tick = start; tick < shape.length && notes < budget; tick += step) {
        if (percent(r, 10)) continue;  // a rest
        switch (form) {
        case 0: {  // a line, key by key
            // A walk of at most seven keys up or down, held within 0 to 127; worked out signed so
            // that a step below key 0 does not wrap.
            key = static_cast<uint8_t>(std::max<int64_t>(0, std::min<int64_t>(127, key + between(r, -7, 7))));
            add_note(r, events, style, tick, key, note_length(r, step));
            notes += 1;
            break;
        }
        case 1: {  // chords, a few past 32 voices
            uint32_t size = percent(r, 4) ? between_u(r, 33, 64) : between_u(r, 2, 8);
            // Chords come up many times in a part, so the description is searched first and the
            // words are added once.
            if (size > 32 && c.about.find("chords past 32") == std::string::npos) note(c, "chords past 32 voices");
            uint64_t length = note_length(r, step);
            uint8_t root = song_key(r);
            for (uint32_t k = 0; k < size; ++k) {
                // Each note's distance from the root is drawn anew, so keys can repeat within a
                // chord; the remainder wraps them into the 128 keys.
                add_note(r, events, style, tick, static_cast<uint8_t>((root + k * between_u(r, 1, 5)) % 128),
                         length);
            }
            notes += size;
            break;
        }
        case 2: {  // one key again and again, each note held past the next
            // One to four steps long while the next note of the same key starts one step later, so
            // notes on one key overlap.
            add_note(r, events, style, tick, key, step * between_u(r, 1, 4) + between_u(r, 0, 3));
            notes += 1;
            if (percent(r, 5)) key = song_key(r);
            break;
        }
        default: {  // drums: the palette's keys, short, on the beat and between
            auto drum = [&]() {
                // In a clean song the list has something in it and the first test settles the
                // matter, so all the keys come from the set.
                bool known = !shape.palette.drums.empty() && (shape.palette.clean || percent(r, 90));
                return known ? pick(r, shape.palette.drums) : song_key(r);
            };
            add_note(r, events, style, tick, drum(), std::max<uint64_t>(1, step / 4));
            notes += 1;
            if (percent(r, 30)) {
                add_note(r, events, style, tick, drum(), std::max<uint64_t>(1, step / 2));
                notes += 1;
            }
            break;
        }
        }
    }
}

// The controller numbers a song's controllers take: the ones the song job
// hears first, then any.
uint8_t controller_number(random_source& r)
{
    if (percent(r, 75)) {
        // In the MIDI standard these include volume 7, pan 10, expression 11, the pedal 64, data
        // entry 6 and 38, and the parameter numbers 98 to 101. Volume, pan, expression and the
        // pedal are listed twice.
        return pick<uint8_t>(r, {6, 7, 7, 10, 10, 11, 11, 38, 64, 64, 96, 97, 98, 99, 100, 101, 120, 121, 123,
                                 0, 1, 32, 91, 93, 65, 66, 67, 124, 125, 126, 127});
    }
    return static_cast<uint8_t>(below(r, 128));
}

// A registered or non-registered parameter set: its number, its data entry
// (coarse, fine, increments), and sometimes the null number behind it.
void add_parameter(random_source& r, song_events& events, uint8_t channel, uint64_t tick)
{
    // Registered numbers use controllers 101 and 100, the others 99 and 98. The data entry applies
    // to the number chosen last, so the number has to be sent before the value.
    const bool registered = percent(r, 75);
    const uint8_t msb = registered ? 101 : 99;
    const uint8_t lsb = registered ? 100 : 98;
    uint8_t number = registered ? pick<uint8_t>(r, {0, 0, 0, 1, 2, 5, 127}) : data_byte(r);
    // In one set of five the high part is not sent, so whatever high part the channel had before
    // still counts.
    if (percent(r, 80)) add_message(events, tick, 0xB0, channel, {msb, registered ? uint8_t{0} : data_byte(r)});
    add_message(events, tick, 0xB0, channel, {lsb, number});
    // Registered number 0 is the pitch bend range in semitones: 101 = 0, 100 = 0, 6 = 12 lets the
    // wheel reach an octave either way. For it the values are sensible ranges and extremes.
    uint8_t value = registered && number == 0 ? pick<uint8_t>(r, {0, 1, 2, 2, 12, 24, 25, 64, 127}) : data_byte(r);
    add_message(events, tick, 0xB0, channel, {6, value});
    if (percent(r, 40)) add_message(events, tick, 0xB0, channel, {38, data_byte(r)});
    for (uint32_t k = percent(r, 20) ? between_u(r, 1, 30) : 0; k > 0; --k) {
        add_message(events, tick, 0xB0, channel, {static_cast<uint8_t>(percent(r, 50) ? 96 : 97), data_byte(r)});
    }
    if (percent(r, 40)) {
        // 127 in both halves selects no parameter, so later data entries are meant to change
        // nothing.
        add_message(events, tick, 0xB0, channel, {101, 127});
        add_message(events, tick, 0xB0, channel, {100, 127});
    }
}

// Pitch bends: single steps, or a ramp from one value to another a few
// ticks apart (and sometimes back to the centre).
void add_bends(random_source& r, song_events& events, uint8_t channel, const song_shape& shape)
{
    auto bend = [&](uint64_t tick, uint32_t value) {
        // The 14-bit value goes out as two 7-bit bytes, low part first: the centre, 8192, is 00
        // 40.
        add_message(events, tick, 0xE0, channel,
                    {static_cast<uint8_t>(value & 0x7F), static_cast<uint8_t>((value >> 7) & 0x7F)});
    };
    auto value = [&]() {
        return percent(r, 30) ? pick<uint32_t>(r, {0, 1, 8191, 8192, 8193, 16383}) : below(r, 16384);
    };
    for (uint32_t n = between_u(r, 1, 4); n > 0; --n) {
        uint64_t tick = tick_in(r, 0, shape.length);
        if (percent(r, 50)) {
            bend(tick, value());
            continue;
        }
        const uint32_t from = value();
        const uint32_t to = value();
        const uint32_t steps = between_u(r, 2, 200);
        const uint64_t apart = between(r, 1, std::max<int64_t>(1, shape.quarter / 8));
        for (uint32_t k = 0; k <= steps; ++k) {
            // Worked out in signed 64 bits, since a ramp can go down. From 0 to 100 in 4 steps
            // gives 0, 25, 50, 75 and 100; k running up to steps makes the last value exact.
            int64_t v = static_cast<int64_t>(from) + (static_cast<int64_t>(to) - from) * k / steps;
            bend(tick + apart * k, static_cast<uint32_t>(v));
        }
        if (percent(r, 50)) bend(tick + apart * (steps + 1), 8192);
    }
}

// What plays beside the notes of a channel: controllers, parameters,
// bends, program changes and pressure.
void add_channel_changes(random_source& r, song_events& events, uint8_t channel, const song_shape& shape)
{
    const bool clean = shape.palette.clean;
    auto program = [&]() {
        return clean || percent(r, 90) ? pick(r, shape.palette.programs) : static_cast<uint8_t>(below(r, 128));
    };
    // In a clean song the program is always set, at tick 0. In others it may come within the first
    // quarter note or not at all.
    if (clean || percent(r, 85)) {
        // Before the first note, or a little after it (the note plays the program before).
        add_message(events, clean || percent(r, 90) ? 0 : tick_in(r, 0, shape.quarter), 0xC0, channel, {program()});
    }
    // The most changes this channel may get; the real number is drawn from 0 up to it, so quiet
    // and crowded channels both occur.
    const uint32_t busy = pick<uint32_t>(r, {0, 2, 8, 30, 200});
    for (uint32_t n = below(r, busy + 1); n > 0; --n) {
        uint64_t tick = tick_in(r, 0, shape.length);
        uint32_t roll = below(r, 100);
        if (roll < 55) {
            add_message(events, tick, 0xB0, channel, {controller_number(r), data_byte(r)});
        } else if (roll < 65) {
            add_parameter(r, events, channel, tick);
        } else if (roll < 75) {  // the pedal down and up
            add_message(events, tick, 0xB0, channel, {64, static_cast<uint8_t>(between(r, 64, 127))});
            // The release comes up to four quarter notes after the press, with a value below 64,
            // which the MIDI standard reads as pedal up.
            add_message(events, tick_in(r, tick, tick + shape.quarter * 4u), 0xB0, channel,
                        {64, static_cast<uint8_t>(below(r, 64))});
        } else if (roll < 82) {
            add_message(events, tick, 0xC0, channel, {program()});
        } else if (roll < 91) {
            add_message(events, tick, 0xD0, channel, {data_byte(r)});
        } else {
            add_message(events, tick, 0xA0, channel, {song_key(r), data_byte(r)});
        }
    }
    if (percent(r, 35)) add_bends(r, events, channel, shape);
}

// Meta events of text: a track's name with odd bytes, text, copyright,
// markers; the name sometimes longer than the reader keeps.
void add_texts(random_source& r, song_events& events, const song_shape& shape)
{
    // The name is placed at tick 0 as meta event 3. Three quarters of the tracks have one, and a
    // later text may carry type 3 again.
    if (percent(r, 75)) {
        std::string name = random_text(r, 30, percent(r, 35));
        if (percent(r, 5)) name = std::string(between_u(r, 250, 400), 'N');
        // The length is given for the text with a NUL inside, as the constructor would stop at the
        // NUL otherwise.
        if (percent(r, 5)) name = pick<std::string>(r, {"", " ", "   lead", "\x80\xff", std::string("a\0b", 3)});
        add_event(events, 0, event_meta, 0x03, as_bytes(name));
    }
    for (uint32_t n = percent(r, 30) ? between_u(r, 1, 4) : 0; n > 0; --n) {
        uint8_t type = pick<uint8_t>(r, {0x01, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0F});
        add_event(events, percent(r, 60) ? 0 : tick_in(r, 0, shape.length), event_meta, type,
                  as_bytes(random_text(r, 40, percent(r, 40))));
    }
}

// Meta events beside the texts: the MIDI port (of the right length or
// not), time and key signatures, a channel prefix, a sequencer's own,
// types no one knows.
void add_other_metas(random_source& r, song_events& events, const song_shape& shape)
{
    if (percent(r, 12)) {
        bytes port = {pick<uint8_t>(r, {0, 1, 1, 2, 3, 15, 16, 127, 255})};
        // A port event should hold one byte; these hold none, two or three.
        if (percent(r, 10)) port = pick<bytes>(r, {{}, {1, 0}, {0, 1, 2}});
        add_event(events, percent(r, 80) ? 0 : tick_in(r, 0, shape.length), event_meta, 0x21, port);
    }
    for (uint32_t n = percent(r, 30) ? between_u(r, 1, 3) : 0; n > 0; --n) {
        uint64_t tick = percent(r, 60) ? 0 : tick_in(r, 0, shape.length);
        switch (below(r, 6)) {
        case 0: add_event(events, tick, event_meta, 0x58, {4, 2, 24, 8}); break;
        case 1: add_event(events, tick, event_meta, 0x59, {static_cast<uint8_t>(between(r, -7, 7)), 0}); break;
        case 2: add_event(events, tick, event_meta, 0x20, {static_cast<uint8_t>(below(r, 16))}); break;
        case 3: add_event(events, tick, event_meta, 0x7F, {0x00, 0x00, 0x41, 0x01}); break;
        case 4: add_event(events, tick, event_meta, 0x54, {96, 0, 0, 0, 0}); break;
        default:
            // Types from 0x60 to 0x7E with up to 19 bytes of any value; a reader can step over
            // them by their length alone.
            add_event(events, tick, event_meta, static_cast<uint8_t>(between(r, 0x60, 0x7E)),
                      wave_samples(r, below(r, 20), false, false));
            break;
        }
    }
}

// System exclusive messages: the GM, GS and XG resets, data at random,
// packets that go on in F7 messages, an empty one.
void add_sysex(random_source& r, song_events& events, const song_shape& shape)
{
    // Written without the leading F0, which add_event is given as the status. The closing F7 is
    // part of the data.
    static const std::vector<bytes> resets = {
        {0x7E, 0x7F, 0x09, 0x01, 0xF7},
        {0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7},
        {0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7},
        {0x7F, 0x7F, 0x04, 0x01, 0x00, 0x40, 0xF7},  // master volume
    };
    for (uint32_t n = between_u(r, 1, 4); n > 0; --n) {
        uint64_t tick = percent(r, 50) ? 0 : tick_in(r, 0, shape.length);
        uint32_t roll = below(r, 100);
        if (roll < 50) {
            add_event(events, tick, event_sysex, 0xF0, pick(r, resets));
        } else if (roll < 70) {
            bytes data = wave_samples(r, between_u(r, 1, percent(r, 10) ? 2000 : 40), false, false);
            // Clears the top bit, since a byte with it set inside such a message would read as a
            // status byte.
            for (uint8_t& b : data) b &= 0x7F;
            // One message in five lacks its closing F7.
            if (percent(r, 80)) data.push_back(0xF7);
            add_event(events, tick, event_sysex, 0xF0, data);
        } else if (roll < 90) {  // a message in packets
            add_event(events, tick, event_sysex, 0xF0, {0x43, 0x12, 0x00});
            // The rest of the message comes as an F7 event up to 10 ticks later, so other events
            // of the track can fall between the two parts.
            add_event(events, tick + between_u(r, 0, 10), event_sysex, 0xF7, {0x43, 0x12, 0x00, 0xF7});
        } else {
            add_event(events, tick, event_sysex, pick<uint8_t>(r, {0xF0, 0xF7}), {});
        }
    }
}

// Microseconds a quarter note as a song has them, and at their edges.
uint32_t song_tempo(random_source& r)
{
    // 250000 to 1000000 microseconds a quarter note, which is 240 down to 60 beats a minute.
    if (percent(r, 40)) return pick<uint32_t>(r, {500000, 500000, 400000, 600000, 250000, 750000, 1000000});
    return between_u(r, 250000, 1000000);
}

// The edges: a clean song keeps to those the song job takes.
uint32_t extreme_tempo(random_source& r, bool clean)
{
    if (clean) return pick<uint32_t>(r, {1000, 1001, 0xFFFFFF});
    return pick<uint32_t>(r, {1, 999, 1000, 1000, 1001, 0xFFFFFF, 0xFFFFFF, 0});
}

// The tempo map: none (120 beats a minute), one, many changes, several at
// one tick, a ramp, values at the edges; the song's usual tempo first
// chosen, so that its length in ticks can be laid out for its time.
void add_tempo_map(random_source& r, song_events& events, const song_shape& shape, test_case& c)
{
    const uint32_t roll = below(r, 100);
    if (roll < 15) {
        // Returns before the song's own tempo is written, so such a song plays at the standard
        // 500000 whatever shape.tempo holds.
        note(c, "no tempo");
        return;
    }
    // The usual tempo stands at tick 0 in all the other forms. Further tempo events at tick 0 are
    // added later and stay behind it.
    add_tempo(events, 0, shape.tempo);
    if (roll < 50) {
        note(c, "one tempo");
    } else if (roll < 70) {
        uint32_t changes = between_u(r, 2, 200);
        note(c, decimal(changes) + " tempo changes");
        for (uint32_t k = 0; k < changes; ++k) {
            // The ticks are drawn without order, so the changes are spread over the song and
            // sorted with the track's other events.
            uint64_t tick = tick_in(r, 0, shape.length);
            add_tempo(events, tick, song_tempo(r));
            while (percent(r, 15)) add_tempo(events, tick, song_tempo(r));  // at the same tick
        }
    } else if (roll < 78) {
        note(c, "tempos at one tick");
        uint64_t tick = percent(r, 50) ? 0 : tick_in(r, 0, shape.length);
        // All these share one tick, so the order in which they were added decides which one is
        // last and stays in force.
        for (uint32_t k = between_u(r, 2, 50); k > 0; --k) add_tempo(events, tick, song_tempo(r));
    } else if (roll < 86) {  // a ramp: a change every few ticks
        const uint32_t steps = between_u(r, 50, 2000);
        note(c, "a tempo ramp of " + decimal(steps));
        // In a song with fewer ticks than steps the distance is held at 1, so the ramp runs past
        // the end of the notes: 2000 steps in 100 ticks reach tick 2000.
        const uint64_t apart = std::max<uint64_t>(1, shape.length / steps);
        const uint32_t to = song_tempo(r);
        for (uint32_t k = 1; k <= steps; ++k) {
            // Signed, because the target can be below the song's tempo; the last step lands
            // exactly on it.
            int64_t v = static_cast<int64_t>(shape.tempo) + (static_cast<int64_t>(to) - shape.tempo) * k / steps;
            add_tempo(events, apart * k, static_cast<uint32_t>(v));
        }
    } else {
        // A value at an edge, for a while or to the end.
        const uint32_t tempo = extreme_tempo(r, shape.palette.clean);
        const uint64_t tick = percent(r, 40) ? 0 : tick_in(r, 0, shape.length);
        note(c, "a tempo of " + decimal(tempo) + " at tick " + decimal(static_cast<int64_t>(tick)));
        add_tempo(events, tick, tempo);
        // The slowest never for long: a minute of music at most.
        if (tempo == 0xFFFFFF || percent(r, 50)) {
            // 0xFFFFFF is nearly 16.8 seconds a quarter note. The usual tempo comes back after at
            // most three quarter notes, about 50 seconds.
            add_tempo(events, tick + between_u(r, 1, std::max<uint32_t>(1, shape.quarter * 3)), shape.tempo);
        }
    }
}

// How a track's events are written.
struct track_style {
    uint32_t running_percent = 0;  // channel messages with the status left out, where it may be
    bool running_past_meta = false;  // the status runs on behind meta and system exclusive events
    uint32_t end = 0;            // how the track ends: the end_ values
    uint64_t tail = 0;           // ticks from the last event to the end of the track
    bool status_missing = false;  // the first event has no status byte
    bool long_delta = false;      // one delta of 5 bytes
    bool system_bytes = false;    // system messages (F1 to FE) among the events
};

enum track_end {
    // The end_ values say how the tail of a track is written; track_style keeps one of them as a
    // plain number.
    end_normal,
    end_early,    // an end of track inside, the events behind it in the chunk
    end_missing,
    end_twice,
    end_with_data,  // the end of track meta event with a length of 1
};

track_style random_track_style(random_source& r, test_case& c, bool broken)
{
    track_style s;
    // All or none of the messages use running status in most tracks, and one track in six mixes
    // the two.
    s.running_percent = pick<uint32_t>(r, {0, 0, 100, 100, 100, 50});
    s.running_past_meta = percent(r, 5);
    uint32_t roll = below(r, 100);
    s.end = end_normal;
    // About one track in five ends in an unusual way, in tracks that are not marked as broken too.
    // The choices exclude each other, as they come from one roll.
    if (roll < 6) s.end = end_early;
    else if (roll < 13) s.end = end_missing;
    else if (roll < 18) s.end = end_twice;
    else if (roll < 20) s.end = end_with_data;
    if (s.end == end_early) note(c, "an early end of track");
    if (s.end == end_missing) note(c, "no end of track");
    if (s.end == end_twice) note(c, "two ends of track");
    s.tail = percent(r, 70) ? 0 : between_u(r, 1, 2000);
    s.system_bytes = percent(r, 3);
    if (broken) {
        s.status_missing = percent(r, 30);
        // The two kinds of damage do not meet in one track, so a report points to one cause.
        s.long_delta = !s.status_missing && percent(r, 30);
        if (s.status_missing) note(c, "running status with nothing before it");
        if (s.long_delta) note(c, "a delta of 5 bytes");
    }
    return s;
}

// A delta time as the builder writes it: at most 0x0FFFFFFF.
uint32_t delta_between(uint64_t from, uint64_t to)
{
    // A delta is written in groups of 7 bits and four groups hold at most 0x0FFFFFFF. The events
    // have to be sorted, since a "to" before "from" would wrap to a huge difference.
    return static_cast<uint32_t>(std::min<uint64_t>(to - from, 0x0FFFFFFF));
}

// The track's bytes: its events in time order (those of one tick as they
// were made), written through the builder with its running status and its
// end as the style has them.
bytes track_body(random_source& r, song_events events, const track_style& style)
{
    // The sort has to be stable: a note of 0 ticks has its start and end on one tick, and a
    // parameter number has to stay ahead of its value.
    std::stable_sort(events.begin(), events.end(),
                     [](const song_event& a, const song_event& b) { return a.tick < b.tick; });
    const uint64_t last = events.empty() ? 0 : events.back().tick;
    if (style.end == end_early && !events.empty()) {
        song_event end;
        // Takes the tick of a random event and goes in behind all events of that tick, which keeps
        // the list sorted. The events after it are still written, and so is the normal end.
        end.tick = events[below(r, events.size())].tick;
        end.kind = event_meta;
        end.status = 0x2F;
        events.insert(std::upper_bound(events.begin(), events.end(), end,
                                       [](const song_event& a, const song_event& b) { return a.tick < b.tick; }),
                      end);
    }
    if (style.system_bytes) {
        for (uint32_t n = between_u(r, 1, 5); n > 0; --n) {
            song_event e;
            e.kind = event_bytes;
            e.data = pick<bytes>(r, {{0x00, 0xF8}, {0x00, 0xFE}, {0x00, 0xF2, 0x10, 0x20}, {0x00, 0xF3, 0x01},
                                     {0x00, 0xF6}, {0x00, 0xF1, 0x05}});
            size_t at = below(r, events.size() + 1);
            // Takes the tick of the event it is put in front of, or of the last one, so that the
            // ticks still do not go down.
            e.tick = at < events.size() ? events[at].tick : last;
            events.insert(events.begin() + static_cast<std::ptrdiff_t>(at), e);
        }
    }
    midi_track_builder t;
    // Comes before all other events, so there is no earlier status byte that these data bytes
    // could belong to.
    if (style.status_missing) t.raw({0x00, 0x3C, 0x40});  // a note's data bytes, no status before them
    const size_t long_at = style.long_delta ? below(r, events.size() + 1) : events.size() + 1;
    uint64_t tick = 0;
    uint8_t status = 0;
    for (size_t i = 0; i < events.size(); ++i) {
        const song_event& e = events[i];
        uint32_t delta = delta_between(tick, e.tick);
        tick = e.tick;
        if (i == long_at) {
            // Four bytes with the top bit set and a fifth without it: one byte more than a delta
            // may have. A whole note-on follows, so the message behind the delta is regular.
            t.raw({0x80, 0x80, 0x80, 0x80, 0x00});
            t.raw({0x90, 0x3C, 0x40});
        }
        switch (e.kind) {
        case event_channel:
            // The status byte may be left out when the last message had the same one, channel
            // included. The comparison comes first, so a number is drawn only when there is a
            // choice.
            if (e.status == status && percent(r, style.running_percent)) {
                t.delta(delta);
                t.raw(e.data);
            } else {
                t.message(delta, static_cast<uint8_t>(e.status & 0xF0), static_cast<uint8_t>(e.status & 0x0F),
                          e.data);
            }
            status = e.status;
            break;
        case event_meta:
            t.meta(delta, e.status, e.data);
            // The MIDI file standard ends running status at a meta or system exclusive event, so
            // the next channel message writes its status again. A track with running_past_meta
            // leaves this out and relies on the reader to go on.
            if (!style.running_past_meta) status = 0;
            break;
        case event_sysex:
            t.sysex(delta, e.data, e.status);
            if (!style.running_past_meta) status = 0;
            break;
        case event_bytes:
            t.raw(e.data);
            // Raw bytes can hold a status of their own, so the next channel message is written in
            // full.
            status = 0;
            break;
        }
    }
    const uint32_t tail = static_cast<uint32_t>(style.tail);
    switch (style.end) {
    case end_missing:
        break;
    case end_twice:
        t.end_of_track(tail);
        // The second end lies up to 100 ticks behind the first, inside the same chunk.
        t.end_of_track(between_u(r, 0, 100));
        break;
    case end_with_data:
        t.meta(tail, 0x2F, {0});
        break;
    default:
        // Also used for a track with an early end, which therefore holds two ends with the rest of
        // its events between them.
        t.end_of_track(tail);
        break;
    }
    return t.out;
}

// The notes that sound at once by the thousand, on every channel.
void add_crowd(random_source& r, song_events& events, const song_shape& shape, test_case& c)
{
    const uint32_t count = between_u(r, 500, 5000);
    note(c, decimal(count) + " notes at once");
    const uint64_t tick = tick_in(r, 0, shape.length / 2);
    const uint64_t length = between(r, 1, shape.quarter * 8);
    // Keys are drawn from all 128 and channels from all 16, so with thousands of notes many share
    // a channel and a key.
    for (uint32_t k = 0; k < count; ++k) {
        note_style style;
        style.channel = static_cast<uint8_t>(below(r, 16));
        if (shape.palette.clean && style.channel == 9) style.channel = 0;  // no drum the set lacks
        style.no_off_percent = 2;
        // Nine in ten start on the same tick and the others up to 3 ticks later, so the starts are
        // close but not all equal.
        add_note(r, events, style, tick + (percent(r, 90) ? 0 : below(r, 4)), static_cast<uint8_t>(below(r, 128)),
                 length);
    }
}

// The division: ticks of a quarter note, small, usual and large, or SMPTE
// (the high bit set: minus the frames a second, the ticks of a frame),
// some at their edges, and 0 (not for a clean song); `quarter` receives
// about how many ticks a quarter note takes.
uint16_t song_division(random_source& r, bool clean, uint32_t* quarter)
{
    // A clean song draws below 98, which leaves out the last branch with its division of 0.
    uint32_t roll = below(r, clean ? 98 : 100);
    uint16_t division = 96;
    if (roll < 15) {
        division = pick<uint16_t>(r, {1, 2, 3, 5, 7, 12, 24});
    } else if (roll < 70) {
        division = pick<uint16_t>(r, {96, 120, 192, 240, 384, 480, 960});
    } else if (roll < 82) {
        division = pick<uint16_t>(r, {1920, 3840, 7680, 15360, 32767, static_cast<uint16_t>(between(r, 1000, 32767))});
    } else if (roll < 98) {
        static const std::vector<uint16_t> usual = {0xE728, 0xE250, 0xE804, 0xE364, 0xE20A, 0xE701};
        division = pick<uint16_t>(r, {0xE728, 0xE250, 0xE804, 0xE364, 0xE20A, 0xE701, 0x8000, 0xFF01, 0x80FF,
                                      0xFFFF, 0xE8FF, static_cast<uint16_t>(0x8000 | next_u32(r))});
        // Draws again from the usual values alone, so the extreme ones above do not reach a clean
        // song.
        if (clean) division = pick(r, usual);
    } else {
        division = 0;
    }
    if ((division & 0x8000) != 0) {
        // The high byte is the frame rate as a negative number: 0xE7 is 231, and 256 - 231 = 25
        // frames. With 0x28 = 40 ticks a frame, 0xE728 has 25 * 40 = 1000 ticks in a second.
        uint32_t frames = 256 - (division >> 8);
        *quarter = std::max<uint32_t>(1, std::min<uint32_t>(32767, frames * (division & 0xFF)));
    } else {
        *quarter = std::max<uint32_t>(1, division);
    }
    return division;
}

// How long the song lasts in MIDI time: mostly seconds, sometimes minutes.
double song_seconds(random_source& r)
{
    uint32_t roll = below(r, 100);
    // 0.5 to just under 5 seconds in 40 of 100 songs; the steps below reach 29, 119 and 179
    // seconds. Short songs dominate because each one is converted twice.
    if (roll < 40) return 0.5 + below(r, 4500) / 1000.0;
    if (roll < 75) return 5 + below(r, 25);
    if (roll < 95) return 30 + below(r, 90);
    return 120 + below(r, 60);
}

// A song's header fields and track bodies, before they become a file.
struct song_layout {
    uint16_t format = 1;
    uint16_t division = 96;
    std::vector<bytes> tracks;
};

// The tracks of a song: a conductor track with the tempo map (format 1
// and 2, mostly), then the parts over the tracks; format 0 has them all
// in one. Notes on every channel, the drum channel among them.
song_layout song_tracks(random_source& r, test_case& c, const song_palette& palette, bool broken)
{
    song_layout layout;
    uint32_t roll = below(r, 100);
    // Of 100 songs 40 have format 0, 52 format 1, 5 format 2 and 3 a number that the standard does
    // not have.
    layout.format = roll < 40 ? 0 : roll < 92 ? 1 : roll < 97 ? 2 : pick<uint16_t>(r, {3, 255, 0xFFFF});
    // The clean songs keep to formats 0 and 1.
    if (palette.clean && layout.format > 1) layout.format = 1;
    song_shape shape;
    shape.palette = palette;
    layout.division = song_division(r, palette.clean, &shape.quarter);
    shape.tempo = percent(r, 90) ? song_tempo(r) : extreme_tempo(r, palette.clean);
    const double seconds = song_seconds(r);
    // The length in ticks for the time at no quicker than 120 beats a
    // minute: the tempo changes (at most 60) make it at most twice as long.
    const uint32_t played_tempo = std::max<uint32_t>(shape.tempo, 500000);
    // Ten seconds at 500000 and 96 ticks give 1920 ticks. A song at 250000 also gets 1920 and
    // lasts 5 seconds. The maximum makes sure that there is at least one tick to place notes in.
    shape.length = std::max<uint64_t>(1, static_cast<uint64_t>(seconds * 1e6 / played_tempo * shape.quarter));
    // One format 0 song in ten has two or three tracks, where the format calls for one.
    size_t track_count = layout.format == 0 ? (percent(r, 90) ? 1 : between_u(r, 2, 3)) : between_u(r, 1, 20);
    char division[48];
    if ((layout.division & 0x8000) != 0) {
        std::snprintf(division, sizeof division, "SMPTE division %04X", layout.division);
    } else {
        std::snprintf(division, sizeof division, "division %u", layout.division);
    }
    // The seconds are rounded to tenths in whole numbers: 7.25 becomes 73, shown as 7 and 3.
    note(c, "format " + decimal(layout.format) + ", " + decimal(static_cast<int64_t>(track_count)) + " tracks, " +
                division + ", about " + decimal(static_cast<int64_t>(seconds * 10 + 0.5) / 10) + "." +
                decimal(static_cast<int64_t>(seconds * 10 + 0.5) % 10) + " s");

    std::vector<song_events> tracks(track_count);
    const bool conductor = track_count > 1 && percent(r, 80);
    // With a conductor track the tempos go into track 0. Without one they mostly do too, and
    // otherwise land in any track.
    add_tempo_map(r, tracks[conductor || percent(r, 80) ? 0 : below(r, track_count)], shape, c);
    if (percent(r, 5)) {  // a second tempo map in another track
        add_tempo_map(r, tracks[below(r, track_count)], shape, c);
    }

    // The parts, each on a channel and in a track (not the conductor's).
    const bool every_channel = percent(r, 15);
    const size_t parts = every_channel ? 16 : between_u(r, 1, 8);
    if (every_channel) note(c, "every channel");
    const uint32_t budget = pick<uint32_t>(r, {20, 100, 400, 1500, 4000});
    // The conductor track gets no parts. A conductor needs more than one track, so there is at
    // least one left for them.
    const size_t first_part_track = conductor ? 1 : 0;
    note_style style;
    style.no_off_percent = percent(r, 80) ? 0 : pick<uint32_t>(r, {2, 10, 50, 100});
    style.zero_velocity_percent = pick<uint32_t>(r, {0, 0, 50, 100});
    for (size_t p = 0; p < parts; ++p) {
        // Deals the parts out in turn: with 4 tracks and a conductor, parts 0 to 4 go to tracks 1,
        // 2, 3, 1 and 2.
        size_t track = first_part_track + (track_count > first_part_track ? p % (track_count - first_part_track) : 0);
        if (track >= track_count) track = 0;
        if (every_channel) {
            style.channel = static_cast<uint8_t>(p);
        } else {
            // Each part has one chance in five of being drums on top of the even draw, and two
            // parts may share a channel.
            style.channel = percent(r, 20) ? 9 : static_cast<uint8_t>(below(r, 16));
        }
        // One style is used for all the parts, with only the channel changed, so a song's notes
        // end in a similar manner throughout.
        add_part_notes(r, tracks[track], shape, style, budget, c);
        add_channel_changes(r, tracks[track], style.channel, shape);
    }
    if (percent(r, 3)) add_crowd(r, tracks[below(r, track_count)], shape, c);
    for (song_events& events : tracks) {
        add_texts(r, events, shape);
        add_other_metas(r, events, shape);
        if (percent(r, 10)) add_sysex(r, events, shape);
    }
    for (song_events& events : tracks) {
        // In a broken song about three tracks in ten get damage of their own; song_file adds
        // damage to the file as a whole.
        const bool damaged = broken && percent(r, 30);
        layout.tracks.push_back(track_body(r, events, random_track_style(r, c, damaged)));
    }
    return layout;
}

// A chunk's length field, big-endian behind its id.
void set_chunk_length(bytes& chunk, uint32_t length)
{
    // Bytes 4 to 7 of the chunk, the highest first. The body is not touched, so the field and the
    // real length can be made to disagree.
    for (int k = 0; k < 4; ++k) chunk[4 + k] = static_cast<uint8_t>(length >> (24 - 8 * k));
}

// The file around the tracks: the header chunk and the track chunks, with
// the damage a broken file has: cut inside a track, a track's length past
// the end or short, junk chunks, a header of another length, a track
// count that lies, bytes behind the last track; or the RIFF and MacBinary
// wrappers the reader takes.
bytes song_file(random_source& r, test_case& c, const song_layout& layout, bool broken)
{
    uint16_t announced = static_cast<uint16_t>(layout.tracks.size());
    bytes header = midi_header_chunk(layout.format, announced, layout.division);
    std::vector<bytes> chunks;
    for (const bytes& body : layout.tracks) chunks.push_back(midi_track_chunk(body));
    bool cut = false;
    size_t cut_track = 0;
    // One or two kinds of damage for a broken song and none otherwise; the wrapper at the end is
    // independent of this.
    const uint32_t rounds = broken ? (percent(r, 25) ? 2 : 1) : 0;
    bytes behind;
    for (uint32_t round = 0; round < rounds; ++round) {
        switch (below(r, 8)) {
        case 0:
        case 1:
            // Only remembered here. The cut is made on the finished file, because later damage can
            // still change the chunks in front of it.
            cut = true;
            cut_track = below(r, chunks.size());
            break;
        case 2: {
            // Mostly the last track, whose stated length then reaches past the end of the file; in
            // an earlier track it reaches into the chunks behind it.
            size_t k = percent(r, 70) ? chunks.size() - 1 : below(r, chunks.size());
            uint32_t more = pick<uint32_t>(r, {1, 2, 100, 100000, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu});
            // Added in 64 bits and limited to what the field holds, so the stated length is not
            // smaller than the true one: 50 and 0xFFFFFFFF give 0xFFFFFFFF.
            uint64_t stated = chunks[k].size() - 8 + uint64_t{more};
            set_chunk_length(chunks[k], static_cast<uint32_t>(std::min<uint64_t>(stated, 0xFFFFFFFFu)));
            note(c, "track " + decimal(static_cast<int64_t>(k + 1)) + "'s length " + decimal(more) + " past its end");
            break;
        }
        case 3: {
            size_t k = below(r, chunks.size());
            uint32_t length = static_cast<uint32_t>(chunks[k].size() - 8);
            // Cannot be more than the length itself, so the field does not wrap; a whole length
            // taken away states an empty track.
            uint32_t less = std::min<uint32_t>(length, pick<uint32_t>(r, {1, 2, 3, 10, length, length / 2}));
            set_chunk_length(chunks[k], length - less);
            note(c, "track " + decimal(static_cast<int64_t>(k + 1)) + "'s length " + decimal(less) + " short");
            break;
        }
        case 4: {
            std::string id = pick<std::string>(r, {"junk", "XFIH", "XFKM", "MThd", "RIFF", "MTrX", "mtrk",
                                                   std::string("\x00\x01\x02\x03", 4), "    "});
            bytes body = wave_samples(r, below(r, 200), false, false);
            uint32_t length = percent(r, 80) ? static_cast<uint32_t>(body.size()) : next_u32(r);
            size_t at = below(r, chunks.size() + 1);
            chunks.insert(chunks.begin() + static_cast<std::ptrdiff_t>(at), midi_chunk(id, length, body));
            // Keeps the cut in the track that was chosen: a chunk put in at or before it moves
            // that track one place back.
            if (cut && cut_track >= at) ++cut_track;
            note(c, "a chunk " + (id[0] == 0 ? std::string("00 01 02 03") : "'" + id + "'") + " of " + decimal(length) + " bytes before track " +
                        decimal(static_cast<int64_t>(at + 1)));
            break;
        }
        case 5: {
            uint32_t length = pick<uint32_t>(r, {0, 4, 5, 7, 8, 10, 100, 0x7FFFFFFF, 0xFFFFFFFFu});
            // Takes the format, track count and division from the header, without the id and the
            // length. They stay in the file even when the stated length is shorter than these six
            // bytes.
            bytes fields = slice(header, 8);
            // Bytes beyond the six regular ones: a stated length of 10 gets 4 more, or 3 in some
            // files. At most 100 are written, so huge lengths are stated but not filled.
            uint32_t extra = length > 6 ? std::min<uint32_t>(length - 6, percent(r, 70) ? length - 6 : 3) : 0;
            bytes more = wave_samples(r, std::min<uint32_t>(extra, 100), false, false);
            fields.insert(fields.end(), more.begin(), more.end());
            header = midi_chunk("MThd", length, fields);
            note(c, "a header of length " + decimal(length));
            break;
        }
        case 6: {
            announced = pick<uint16_t>(r, {0, 1, static_cast<uint16_t>(announced + 1),
                                           static_cast<uint16_t>(announced > 1 ? announced - 1 : 2), 65535});
            // The track count lies behind the id, the length and the format, at bytes 10 and 11. A
            // header replaced by the branch above still has it there.
            header[10] = static_cast<uint8_t>(announced >> 8);
            header[11] = static_cast<uint8_t>(announced);
            note(c, "the header announces " + decimal(announced) + " tracks");
            break;
        }
        default:
            behind = pick<bytes>(r, {{0}, {0, 0, 0, 0}, as_bytes("MTr"), as_bytes("MTrk"),
                                     midi_track_chunk({0x00, 0xFF, 0x2F, 0x00}),
                                     wave_samples(r, between_u(r, 1, 300), false, false)});
            note(c, decimal(static_cast<int64_t>(behind.size())) + " bytes behind the last track");
            break;
        }
    }
    bytes file = header;
    size_t cut_at = 0;
    for (size_t k = 0; k < chunks.size(); ++k) {
        // At least one byte of the track's chunk is kept and at least one is lost, so the cut
        // falls inside its header or its body.
        if (cut && k == cut_track) cut_at = file.size() + between_u(r, 1, static_cast<uint32_t>(chunks[k].size() - 1));
        file.insert(file.end(), chunks[k].begin(), chunks[k].end());
    }
    file.insert(file.end(), behind.begin(), behind.end());
    if (cut) {
        note(c, "cut at " + decimal(static_cast<int64_t>(cut_at)) + " of " + decimal(static_cast<int64_t>(file.size())) +
                    ", in track " + decimal(static_cast<int64_t>(cut_track + 1)));
        // Comes after the bytes behind the last track were added, so the cut takes those away as
        // well.
        file.resize(cut_at);
    }
    uint32_t wrap = below(r, 100);
    if (wrap < 3) {
        bytes riff = as_bytes("RIFF");
        // Leaves four zero bytes for the size. With the twelve bytes that follow, the song starts
        // at byte 20.
        riff.resize(8);
        riff.insert(riff.end(), {'R', 'M', 'I', 'D', 'd', 'a', 't', 'a', 0, 0, 0, 0});
        uint32_t size = static_cast<uint32_t>(file.size());
        for (int k = 0; k < 4; ++k) {
            // The outer size counts "RMID", "data" and the data's length field besides the song,
            // 12 bytes: a song of 100 bytes gives 112. Both sizes are low byte first, unlike those
            // inside the song.
            riff[4 + k] = static_cast<uint8_t>((size + 12) >> (8 * k));
            riff[16 + k] = static_cast<uint8_t>(size >> (8 * k));
        }
        file.insert(file.begin(), riff.begin(), riff.end());
        note(c, "in a RIFF RMID file");
    } else if (wrap < 5) {
        // 128 bytes, of which 1 to 63 are random and the first one and the rest are 0.
        bytes mac(128, 0);
        for (size_t k = 1; k < 64; ++k) mac[k] = static_cast<uint8_t>(below(r, 256));
        file.insert(file.begin(), mac.begin(), mac.end());
        note(c, "behind a MacBinary header");
    }
    return file;
}

// A song's bytes: mostly a song, broken at times; a few files that are no
// song at all. A clean song is whole.
bytes random_song(random_source& r, test_case& c, const song_palette& palette)
{
    // The draw is made before the palette is looked at, so clean and other songs use up the same
    // amount here.
    if (percent(r, 3) && !palette.clean) {
        note(c, "not a song");
        // An empty file, a header id alone, plain text, a header with no track, a header one byte
        // short of its 14, and a patch under a song's name.
        return pick<bytes>(r, {{}, as_bytes("MThd"), as_bytes("not a song\n"), midi_header_chunk(1, 0, 96),
                               slice(midi_header_chunk(0, 1, 96), 0, 13),
                               build_patch(random_patch(r, set_style, 1))});
    }
    const bool broken = percent(r, 18) && !palette.clean;
    if (broken) note(c, "broken");
    song_layout layout = song_tracks(r, c, palette, broken);
    return song_file(r, c, layout, broken);
}

// ------------------------------------------------------------ a song's set

// The set a song is played with: a timidity configuration or an
// ultrasnd.ini naming a few patches for the palette's programs and drums,
// some of them missing or broken, and a few entries the song never plays.
// Returns the name --set gives.
std::string make_song_set(random_source& r, test_case& c, const song_palette& palette)
{
    const bool ini = percent(r, 35);
    // The folder is written in front of the patch files here and named by a PatchDir or dir line
    // in the text below; the two have to agree.
    const std::string folder = pick<std::string>(r, {"", "pats/", "pats/"});
    std::vector<std::string> patches;
    bool broken_made = false;
    for (size_t i = between_u(r, 1, 5); i > 0; --i) {
        const std::string name = "p" + decimal(static_cast<int64_t>(patches.size()));
        const patch_style& style = palette.clean ? clean_set_style : set_style;
        // At least one wave, so that a program the song plays has something to sound with.
        add_file(c, folder + name + ".pat", build_patch(random_patch(r, style, std::max<uint32_t>(1, wave_count_for(r, style)))));
        patches.push_back(name);
    }
    // An entry: a patch that is there, one that is missing, or one broken.
    auto patch_for = [&]() -> std::string {
        uint32_t roll = below(r, 100);
        if (roll < 85 || palette.clean) return pick(r, patches);
        if (roll < 93) return "missing";
        // The damaged patch is made the first time an entry wants it and shared by the later ones,
        // so the folder holds one at most.
        if (!broken_made) {
            test_case scratch;
            add_file(c, folder + "broken.pat", damaged_patch(r, scratch));
            broken_made = true;
        }
        return "broken";
    };
    std::vector<std::pair<uint32_t, std::string>> melodic;
    std::vector<std::pair<uint32_t, std::string>> drums;
    for (uint8_t p : palette.programs) {
        // Clean songs get an entry for each program and drum key they play; in others a few are
        // left out, so notes without a patch come up.
        if (palette.clean || percent(r, 92)) melodic.push_back({p, patch_for()});
    }
    for (uint8_t d : palette.drums) {
        if (palette.clean || percent(r, 85)) drums.push_back({d, patch_for()});
    }
    // Up to three more entries at random numbers. One can repeat a number already in the list, and
    // the later line then names it again.
    for (size_t n = below(r, 4); n > 0; --n) melodic.push_back({below(r, 128), patch_for()});
    std::string text;
    if (ini) {
        if (!folder.empty()) text += "PatchDir=pats\n";
        text += "[Melodic Bank 0]\n";
        for (const auto& e : melodic) text += decimal(e.first) + "=" + e.second + "\n";
        // With no drum entries the section is still opened in half the sets, which gives an empty
        // one.
        if (!drums.empty() || percent(r, 50)) text += "[Drum Bank 0]\n";
        for (const auto& e : drums) text += decimal(e.first) + "=" + e.second + "\n";
    } else {
        if (!folder.empty()) text += "dir pats\n";
        if (percent(r, 70)) text += "bank 0\n";
        for (const auto& e : melodic) text += decimal(e.first) + " " + e.second + entry_options(r) + "\n";
        if (!drums.empty() || percent(r, 50)) text += "drumset 0\n";
        for (const auto& e : drums) text += decimal(e.first) + " " + e.second + entry_options(r) + "\n";
    }
    note(c, std::string(ini ? "ini" : "cfg") + " set of " + decimal(static_cast<int64_t>(patches.size())) +
                " patches, " + decimal(static_cast<int64_t>(melodic.size() + drums.size())) + " entries");

    // A clean song takes the first branch and gets a set under a name that fits its form.
    uint32_t roll = palette.clean ? 0 : below(r, 100);
    if (roll < 84) {
        const std::string name = ini ? pick<std::string>(r, {"ultrasnd.ini", "ultrasnd.ini", "gus.ini", "ULTRASND.INI"})
                                     : pick<std::string>(r, {"set.cfg", "set.cfg", "timidity.cfg", "SET.CFG"});
        add_text(c, name, text);
        // The absolute form goes into the --set word and is resolved for each run with the other
        // arguments.
        return percent(r, 5) ? dir_marker + "/" + name : name;
    }
    // The sets a song cannot take.
    if (roll < 88) return pick<std::string>(r, {"missing.cfg", "missing.ini"});
    if (roll < 91) {
        add_text(c, "set.txt", text);
        return "set.txt";  // no .cfg, no .ini
    }
    if (roll < 94) {
        add_text(c, "empty.cfg", pick<std::string>(r, {"", "# nothing\n", "soundfont x.sf2\n", "bank 0\n"}));
        return "empty.cfg";
    }
    if (roll < 96) {
        add_folder(c, "dir.cfg");
        return "dir.cfg";
    }
    add_text(c, "set.cfg", text);
    // The file lies at the top while the word names it in sub/.
    return "sub/set.cfg";  // not where it is
}

// ------------------------------------------------------------ songs

// How a song's name is given, and where its file lies.
named_file song_name(random_source& r)
{
    uint32_t roll = below(r, 100);
    // The usual name, and the only one for which obstacles are laid, because the module's name,
    // song.xm, follows from it.
    if (roll < 55) return {"song.mid", "song.mid"};
    static const std::vector<named_file> forms = {
        {"SONG.MID", "SONG.MID"},
        {"x.Midi", "x.Midi"},
        {"a.midi", "a.midi"},
        {"Song.Mid", "Song.Mid"},
        {"sub/song.mid", "sub/song.mid"},
        {"sub\\song.mid", "sub/song.mid"},
        {"./song.mid", "song.mid"},
        {"my song.mid", "my song.mid"},
        {"-x.mid", "-x.mid"},
        {"song.mid.bak", "song.mid.bak"},
        {"x.mid.pat", "x.mid.pat"},
        {"%s%n.mid", "%s%n.mid"},
        {"caf\xc3\xa9.mid", "caf\xc3\xa9.mid"},
        {"a_very_long_song_name_for_the_module.mid", "a_very_long_song_name_for_the_module.mid"},
        {"missing.mid", ""},
        {"dir.mid", ""},
    };
    return pick(r, forms);
}

std::string rows_per_beat_value(random_source& r)
{
    // 1 to 24 are the values meant to work; the list below has the neighbours 0 and 25, signs,
    // fractions, blanks and numbers too large for 32 bits.
    if (percent(r, 80)) return decimal(between(r, 1, 24));
    return pick<std::string>(r, {"0", "25", "-1", "", "x", "4x", "4.5", "+4", "04", " 4", "99999999999", "255"});
}

// The options of a song's run: --set (mostly right, in both forms),
// --rows-per-beat (1 to 24, or wrong), now and then --faithful or --tempo,
// and an output folder.
std::vector<std::string> song_options(random_source& r, test_case& c, const std::string& set, std::string* out)
{
    std::vector<std::string> words;
    uint32_t roll = below(r, 100);
    if (roll < 70) {
        // The option and its value as two words, then as one word; after that come a second --set
        // behind the first and an empty value.
        words = {"--set", set};
    } else if (roll < 95) {
        words = {"--set=" + set};
    } else if (roll < 97) {
        words = {"--set", set, "--set", pick<std::string>(r, {"missing.cfg", set})};
    } else {
        words = {"--set="};
    }
    if (percent(r, 35)) {
        if (percent(r, 70)) {
            words.push_back("--rows-per-beat");
            words.push_back(rows_per_beat_value(r));
        } else {
            words.push_back("--rows-per-beat=" + rows_per_beat_value(r));
        }
        // Given twice, with a value drawn anew, so the two may differ.
        if (percent(r, 5)) words.push_back("--rows-per-beat=" + rows_per_beat_value(r));
    }
    roll = below(r, 100);
    if (roll < 8) words.push_back("--faithful");
    if (roll >= 8 && roll < 11) words.insert(words.end(), {"--faithful", "--tempo", decimal(between(r, 32, 255))});
    if (roll >= 11 && roll < 12) words.insert(words.end(), {"--tempo", "100"});  // without --faithful
    std::vector<std::string> folder = output_options(r, c, out);
    words.insert(words.end(), folder.begin(), folder.end());
    // Comes last among the options, so what stands behind it depends on how arrange orders the
    // words.
    if (percent(r, 2)) words.push_back(pick<std::string>(r, {"--set", "--rows-per-beat"}));  // no value behind it
    return words;
}

void make_song_case(random_source& r, test_case& c)
{
    // Made first and handed to both the song and its set: the song plays its programs and keys and
    // the set names them, which is what lets a clean song find all its patches.
    const song_palette palette = song_palette_for(r);
    if (palette.clean) note(c, "clean");
    const named_file song = song_name(r);
    bytes midi = random_song(r, c, palette);
    if (!song.path.empty()) add_file(c, song.path, midi);
    // For this name song.path is empty, so no file stands in the folder's way.
    if (song.argument == "dir.mid") add_folder(c, "dir.mid");
    const std::string set = make_song_set(r, c, palette);
    std::string out;
    std::vector<std::string> options = song_options(r, c, set, &out);
    if (song.argument == "song.mid" && percent(r, 8)) lay_obstacles(r, c, out, "song.xm");
    std::vector<std::string> names = {song.argument};
    if (percent(r, 15)) {
        // Songs among patches and sets: another song, a patch, the set as a
        // job of its own, a song that is not there.
        note(c, "several names");
        for (size_t n = between_u(r, 1, 3); n > 0; --n) {
            switch (below(r, 5)) {
            case 0:
                // The song is laid out when it is first named; a second mention repeats the name
                // only.
                if (std::find(names.begin(), names.end(), "other.mid") == names.end()) {
                    test_case scratch;
                    add_file(c, "other.mid", random_song(r, scratch, palette));
                }
                names.push_back("other.mid");
                break;
            case 1:
                if (std::find(names.begin(), names.end(), "a.pat") == names.end()) {
                    add_file(c, "a.pat", build_patch(random_patch(r, set_style, between_u(r, 1, 3))));
                }
                names.push_back("a.pat");
                break;
            case 2:
                // The same name is given to --set and as a job, so one run reads the set both
                // ways.
                names.push_back(set);
                break;
            case 3:
                names.push_back("missing.mid");
                break;
            default:
                names.push_back(song.argument);  // the same song again
                break;
            }
        }
        // Shuffles the names, so that the song can stand before, between or after the others.
        for (size_t i = names.size(); i > 1; --i) std::swap(names[i - 1], names[below(r, i)]);
    }
    c.args = arrange(r, options, names);
}

// ------------------------------------------------------------ making a case

// The kinds the run draws from, by weight.
struct kind_choice {
    // A kind named twice by --kind stands here twice and counts double.
    std::vector<case_kind> kinds;
    // Has to be the sum of the weights of the kinds listed; read_settings adds it up once.
    uint32_t total_weight = 0;
};

case_kind draw_kind(random_source& r, const kind_choice& choice)
{
    // Walks the weights like segments of a line. With patch (28) and fff (8) the total is 36; a
    // draw of 30 is past patch, 2 is left, and that is below 8, so fff is chosen.
    uint32_t at = below(r, choice.total_weight);
    for (case_kind k : choice.kinds) {
        if (at < kinds[k].weight) return k;
        at -= kinds[k].weight;
    }
    return choice.kinds.back();
}

test_case make_case(uint64_t seed, uint64_t index, const kind_choice& choice)
{
    // All random choices of the case come from this one source, in order: kind, console, limit,
    // then content. A draw added or moved anywhere changes what follows, so the same seed and
    // index would then mean another case.
    random_source r = case_source(seed, index);
    test_case c;
    c.index = index;
    c.kind = draw_kind(r, choice);
    // Of 100 cases 8 write to a terminal, 2 have standard output closed, 2 write to /dev/full and
    // 1 to a pipe with no reader. The other 87 use a plain pipe.
    uint32_t console = below(r, 100);
    if (console < 8) c.console = console_terminal;
    if (console >= 8 && console < 10) c.console = console_closed;
    if (console >= 10 && console < 12) c.console = console_full;
    if (console >= 12 && console < 13) c.console = console_broken_pipe;
    // The draw comes first, so it is used up for all kinds. The limit itself goes to the kinds
    // that mainly convert to files.
    if (percent(r, 3) && (c.kind == kind_patch || c.kind == kind_ini || c.kind == kind_cfg || c.kind == kind_song)) {
        // 298 is where the sample headers of an XI file begin, as xi_place has it, so that limit
        // stops a file right at its first sample header.
        c.write_limit = pick<uint64_t>(r, {1, 100, 298, 400, 1000, 5000});
        note(c, "files limited to " + decimal(static_cast<int64_t>(c.write_limit)) + " bytes");
    }
    switch (c.kind) {
    case kind_patch: make_patch_case(r, c, false); break;
    case kind_cut: make_patch_case(r, c, true); break;
    case kind_options: make_options_case(r, c); break;
    case kind_ini: make_ini_case(r, c); break;
    case kind_cfg: make_cfg_case(r, c); break;
    case kind_fff: make_fff_case(r, c); break;
    case kind_song: make_song_case(r, c); break;
    case kind_count: break;
    }
    return c;
}

// ------------------------------------------------------------ running a case

// What one run left: its console, its status and its folder.
struct folder_entry {
    char type = '?';  // 'f' file, 'd' folder, 'l' symbolic link, '?' other
    uint32_t mode = 0;
    bytes content;    // a file's bytes, a link's target
};

using folder_tree = std::map<std::string, folder_entry>;

// The process's end, its two output streams and its folder after the run. By the time
// compare_outcomes sees it, run_once has replaced the run's folder by the marker.
struct run_outcome {
    // The exit status, or 128 plus the signal's number when a signal ended the run.
    int status = -1;
    int signal = 0;
    bool timed_out = false;
    // Set when the run was ended for printing too much, so that its SIGKILL is not reported as a
    // crash.
    bool capped = false;
    std::string out;
    std::string err;
    folder_tree files;
    double seconds = 0;
};

// Fills the map with all that lies below root, keyed by the path relative to it, so the trees of
// two runs can be compared by key. The root folder itself gets no entry.
void snapshot(const std::string& root, const std::string& relative, folder_tree& tree)
{
    const std::string dir = relative.empty() ? root : root + "/" + relative;
    for (const std::string& name : list_files(dir)) {
        const std::string path = relative.empty() ? name : relative + "/" + name;
        const std::string full = root + "/" + path;
        struct stat st;
        folder_entry e;
        // lstat does not follow links, so a link is recorded as one and cannot lead the walk out
        // of the folder. An entry that cannot be looked at is kept with type '?', so it still
        // counts as present.
        if (lstat(full.c_str(), &st) != 0) {
            tree[path] = e;
            continue;
        }
        // The permission bits with set-user, set-group and sticky; the file type is kept
        // separately as a letter.
        e.mode = static_cast<uint32_t>(st.st_mode & 07777);
        if (S_ISREG(st.st_mode)) {
            e.type = 'f';
            e.content = read_file(full);
        } else if (S_ISDIR(st.st_mode)) {
            e.type = 'd';
        } else if (S_ISLNK(st.st_mode)) {
            e.type = 'l';
            char target[4096];
            ssize_t n = readlink(full.c_str(), target, sizeof target);
            if (n > 0) e.content.assign(target, target + n);
        }
        tree[path] = e;
        // The folder's own entry is stored first and its contents follow under longer paths.
        if (e.type == 'd') snapshot(root, path, tree);
    }
}

void lay_out(const test_case& c, const std::string& dir)
{
    for (const case_entry& e : c.entries) {
        // Entries are laid out in the order the generator added them, so a later entry at the same
        // path acts on what the earlier one left.
        const std::string full = dir + "/" + e.path;
        if (e.folder) {
            make_dirs(full);
            continue;
        }
        size_t slash = full.rfind('/');
        // The path starts with the run's folder, so there is a slash to cut at, and a file in a
        // folder needs no folder entry.
        make_dirs(full.substr(0, slash));
        if (e.has_marker) {
            std::string text(e.content.begin(), e.content.end());
            // Filled in with this run's folder, so the two builds read different absolute paths
            // that mean the same place.
            write_file(full, as_bytes(replace_all(text, dir_marker, dir)));
        } else {
            write_file(full, e.content);
        }
    }
    // Other cases keep the permissions that the files were made with; the modes below matter only
    // to a run by nobody.
    if (!c.unprivileged) return;
    // Every folder open to nobody, then the permissions the case asks for.
    folder_tree tree;
    // Reuses snapshot to find all folders, those included that were made as parents and have no
    // entry.
    snapshot(dir, "", tree);
    for (const auto& [path, entry] : tree) {
        if (entry.type == 'd') chmod((dir + "/" + path).c_str(), 0777);
    }
    // After the loop above, since an entry's own mode has to win over the general 0777.
    for (const case_entry& e : c.entries) {
        if (e.mode != 0) chmod((dir + "/" + e.path).c_str(), e.mode);
    }
    // Comes last: the folder may lose its write permission here, and the laying out has to be
    // finished by then.
    chmod(dir.c_str(), c.dir_mode.empty() ? 0777 : static_cast<mode_t>(std::strtoul(c.dir_mode.c_str(), nullptr, 8)));
}

// Forks are made one at a time: a terminal's name comes from ptsname,
// which keeps it in one buffer for the whole process.
std::mutex& start_lock()
{
    // Created on first use and shared by all worker threads.
    static std::mutex lock;
    return lock;
}

// 16 MiB, counted over both streams together.
const size_t console_cap = size_t{16} << 20;

// Reads the run's console to its end and waits for it, ending it with
// SIGKILL at the deadline (or once it has printed console_cap bytes).
void finish_with_deadline(started_run& s, double timeout, run_outcome& o)
{
    using clock = std::chrono::steady_clock;
    const auto start = clock::now();
    const auto deadline = start + std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(timeout));
    // Standard output comes from the terminal if the run has one, else from the pipe. poll passes
    // over a negative descriptor, so a run with its output closed needs no special case.
    pollfd fds[2] = {{s.terminal_fd >= 0 ? s.terminal_fd : s.console_fd, POLLIN, 0}, {s.errors_fd, POLLIN, 0}};
    std::string* sinks[2] = {&o.out, &o.err};
    // Counts the streams still open; read_ready_pipes is handed the count, and the loop ends when
    // both streams are done.
    int open_count = (fds[0].fd >= 0) + (fds[1].fd >= 0);
    bool killed = false;
    while (open_count > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
        if (left <= 0) {
            // Ends the run for having used up its time. The loop is left at once, and the output
            // read so far stays in the outcome.
            kill(s.pid, SIGKILL);
            killed = true;
            o.timed_out = true;
            break;
        }
        // Waits a second at most, then looks at the clock again, so a silent run is still ended
        // near its deadline.
        int ready = poll(fds, 2, static_cast<int>(std::min<long long>(left, 1000)));
        if (ready < 0) {
            // A signal to the checker can interrupt poll without anything being wrong with the
            // run.
            if (errno == EINTR) continue;
            break;
        }
        read_ready_pipes(fds, sinks, open_count);
        if (o.out.size() + o.err.size() > console_cap) {
            kill(s.pid, SIGKILL);
            killed = true;
            o.capped = true;
            break;
        }
    }
    // Closed before the wait, so a program that goes on writing cannot block on a full pipe that
    // no one reads.
    for (int* fd : {&s.console_fd, &s.errors_fd, &s.terminal_fd}) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
    }
    int status = 0;
    for (;;) {
        // A killed run is waited for without a limit, as it is sure to end. Otherwise the program
        // may have closed its console and still be at work, so the loop looks in and tests the
        // deadline each time.
        pid_t done = waitpid(s.pid, &status, killed ? 0 : WNOHANG);
        if (done == s.pid) break;
        if (done < 0 && errno != EINTR) throw std::runtime_error("waitpid failed");
        if (done == 0) {
            if (clock::now() >= deadline) {
                kill(s.pid, SIGKILL);
                killed = true;
                o.timed_out = true;
            } else {
                // A millisecond's pause between looks, so that waiting does not keep a processor
                // busy.
                usleep(1000);
            }
        }
    }
    o.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    // 128 plus the signal follows the shell's habit and keeps a run ended by SIGKILL, 137, apart
    // from small exit statuses.
    o.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + o.signal;
    o.seconds = std::chrono::duration<double>(clock::now() - start).count();
}

run_outcome run_once(const std::string& exe, const test_case& c, double timeout)
{
    run_outcome o;
    // A fresh folder for this run alone, which is why several cases can run side by side.
    const std::string dir = make_temp_dir();
    lay_out(c, dir);
    run_request request;
    request.command = {exe};
    // Both builds get the same program name, so a usage text that prints it does not differ
    // because of the path of the build.
    request.argv0 = "tembrix";
    for (const std::string& a : c.args) request.args.push_back(replace_all(a, dir_marker, dir));
    request.dir = dir;
    request.console = c.console;
    request.capture_errors = true;
    request.write_limit = c.write_limit;
    request.unprivileged = c.unprivileged;
    started_run s;
    {
        // Held for the start and let go before the run is followed, so runs overlap while their
        // starts do not.
        std::lock_guard<std::mutex> hold(start_lock());
        s = start_program(request);
    }
    finish_with_deadline(s, timeout, o);
    // Taken after the process has ended and before the folder is removed.
    snapshot(dir, "", o.files);
    for (auto& entry : o.files) {
        bytes& content = entry.second.content;
        // Looks first and rewrites only files that hold the folder's path. Each run has its own
        // folder name, so without this a file that quotes it would differ between equal builds.
        if (std::search(content.begin(), content.end(), dir.begin(), dir.end()) != content.end()) {
            content = as_bytes(replace_all(std::string(content.begin(), content.end()), dir, dir_marker));
        }
    }
    o.out = replace_all(o.out, dir, dir_marker);
    o.err = replace_all(o.err, dir, dir_marker);
    // Everything needed for the comparison and for --keep is in the outcome by now.
    remove_temp_dir(dir);
    return o;
}

// ------------------------------------------------------------ comparing

// A word as bash reads it back: bare when safe, else $'...' with escapes.
std::string shell_word(const std::string& word)
{
    bool safe = !word.empty();
    for (unsigned char ch : word) {
        safe = safe && (std::isalnum(ch) || std::strchr("._/=+-,:@", ch) != nullptr);
    }
    if (safe) return word;
    std::string q = "$'";
    for (unsigned char ch : word) {
        // The quote and the backslash are the characters with a meaning inside $'...': the name
        // sub\x.pat comes out as $'sub\\x.pat'.
        if (ch == '\'' || ch == '\\') {
            q += '\\';
            q += static_cast<char>(ch);
        } else if (ch < 0x20 || ch >= 0x7F) {
            char hex[8];
            // Two digits are written each time, and bash reads at most two after \x, so a digit
            // that follows in the word is not taken in.
            std::snprintf(hex, sizeof hex, "\\x%02x", ch);
            q += hex;
        } else {
            q += static_cast<char>(ch);
        }
    }
    return q + "'";
}

std::string shell_words(const std::vector<std::string>& words)
{
    std::string s;
    for (const std::string& w : words) s += (s.empty() ? "" : " ") + shell_word(w);
    // Says so in words when the call has no arguments, as an empty line in a report would be easy
    // to miss.
    return s.empty() ? "(none)" : s;
}

// A console line as it can be read: control bytes and bytes above 0x7E as
// \xNN, the line feed left off.
std::string visible(const std::string& line)
{
    std::string s;
    for (unsigned char ch : line) {
        if (ch == '\n') continue;
        // The backslash is escaped too, so an escape in the output can be told from the same
        // characters printed by the program.
        if (ch < 0x20 || ch >= 0x7F || ch == '\\') {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", ch);
            s += hex;
        } else {
            s += static_cast<char>(ch);
        }
    }
    return s;
}

std::vector<std::string> split_lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // The last line has no line feed; its end is set to the final character, so the substring
        // below takes all of it.
        if (end == std::string::npos) end = text.size() - 1;
        // The line feed stays with its line: "a\nb" gives "a\n" and "b". A text that lacks the
        // final line feed therefore differs from one that has it.
        lines.push_back(text.substr(start, end - start + 1));
        start = end + 1;
    }
    return lines;
}

// The lines of a and b as a diff shows them: ' ' both, '-' a only, '+' b only.
std::vector<std::pair<char, std::string>> line_diff(const std::vector<std::string>& a,
                                                    const std::vector<std::string>& b)
{
    size_t head = 0;
    while (head < a.size() && head < b.size() && a[head] == b[head]) ++head;
    size_t tail = 0;
    // The limits subtract the common head, so a line is not counted in both: for "x" against "x x"
    // the head takes one line and the tail none from the first text.
    while (tail < a.size() - head && tail < b.size() - head && a[a.size() - 1 - tail] == b[b.size() - 1 - tail]) {
        ++tail;
    }
    std::vector<std::pair<char, std::string>> out;
    for (size_t i = 0; i < head; ++i) out.push_back({' ', a[i]});
    const size_t n = a.size() - head - tail;
    const size_t m = b.size() - head - tail;
    // The table grows with the product of the two lengths; a million cells are about 4 MB. Past
    // that, all old lines are listed and then all new ones, which is correct though not the
    // shortest form.
    if (n * m <= 1000000) {
        // Longest common subsequence of the middle.
        std::vector<uint32_t> table((n + 1) * (m + 1), 0);
        auto at = [&](size_t i, size_t j) -> uint32_t& { return table[i * (m + 1) + j]; };
        // at(i, j) is the number of lines that the texts from i and from j on have in common. It
        // needs the rows and columns behind it, so it is filled from the end; the extra last row
        // and column stay 0.
        for (size_t i = n; i-- > 0;) {
            for (size_t j = m; j-- > 0;) {
                at(i, j) = a[head + i] == b[head + j] ? at(i + 1, j + 1) + 1 : std::max(at(i + 1, j), at(i, j + 1));
            }
        }
        size_t i = 0, j = 0;
        while (i < n || j < m) {
            if (i < n && j < m && a[head + i] == b[head + j]) {
                out.push_back({' ', a[head + i]});
                ++i;
                ++j;
            } else if (i < n && (j == m || at(i + 1, j) >= at(i, j + 1))) {
                out.push_back({'-', a[head + i]});
                ++i;
            } else {
                out.push_back({'+', b[head + j]});
                ++j;
            }
        }
    } else {
        for (size_t i = 0; i < n; ++i) out.push_back({'-', a[head + i]});
        for (size_t j = 0; j < m; ++j) out.push_back({'+', b[head + j]});
    }
    for (size_t i = a.size() - tail; i < a.size(); ++i) out.push_back({' ', a[i]});
    return out;
}

size_t first_difference(const std::string& a, const std::string& b)
{
    // When one text is the beginning of the other, the result is the shorter length, which is then
    // an offset just past its end. Equal texts give their full length, so callers compare for
    // equality first.
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
    return i;
}

size_t first_difference(const bytes& a, const bytes& b)
{
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
    return i;
}

// The console's differences: the first differing byte and line, and the
// changed lines with two lines around them (60 lines at most).
std::string console_diff(const char* stream, const std::string& a, const std::string& b)
{
    size_t at = first_difference(a, b);
    // Counts the line feeds in the old text before the difference; bytes are counted from 0 and
    // lines from 1.
    size_t line = 1 + static_cast<size_t>(std::count(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(std::min(at, a.size())), '\n'));
    std::string s = "  " + std::string(stream) + " differs from byte " + std::to_string(at) + " (line " +
                    std::to_string(line) + "; old " + std::to_string(a.size()) + " bytes, new " +
                    std::to_string(b.size()) + "):\n";
    std::vector<std::pair<char, std::string>> d = line_diff(split_lines(a), split_lines(b));
    std::vector<bool> shown(d.size(), false);
    for (size_t i = 0; i < d.size(); ++i) {
        if (d[i].first == ' ') continue;
        // Marks two lines before and two after each change. The start is tested first, because i -
        // 2 would wrap for the first two lines.
        for (size_t k = i >= 2 ? i - 2 : 0; k < std::min(d.size(), i + 3); ++k) shown[k] = true;
    }
    size_t printed = 0;
    bool gap = false;
    for (size_t i = 0; i < d.size() && printed < 60; ++i) {
        if (!shown[i]) {
            gap = true;
            continue;
        }
        // A skipped stretch is shown as dots, written only once another line follows it.
        if (gap) s += "    ...\n";
        gap = false;
        const std::string& text = d[i].second;
        s += "    ";
        s += d[i].first;
        s += visible(text);
        // visible leaves the line feed out, so a last line without one has to be pointed out or
        // the two sides could look the same.
        if (text.empty() || text.back() != '\n') s += "  [no line feed]";
        s += "\n";
        ++printed;
    }
    if (printed == 60) s += "    (more)\n";
    return s;
}

// Where an offset of an XI file lies, as its layout names it.
std::string xi_place(const bytes& file, size_t at)
{
    if (at < 21) return "the file header's text";
    if (at < 43) return "the instrument name";
    if (at < 66) return "the file header";
    // The key map has 96 bytes from 66 on, one for each note: offset 100 is note 34.
    if (at < 162) return "the key map, note " + std::to_string(at - 66);
    // Twelve points of four bytes, from 162 to 209: offset 171 is in point 2.
    if (at < 210) return "the volume envelope, point " + std::to_string((at - 162) / 4);
    if (at < 258) return "the panning envelope";
    static const std::pair<size_t, const char*> block[] = {
        {258, "the volume point count"}, {259, "the panning point count"}, {260, "the volume sustain point"},
        {261, "the volume loop"}, {263, "the panning sustain and loop"}, {266, "the volume envelope type"},
        {267, "the panning envelope type"}, {268, "the vibrato type"}, {269, "the vibrato sweep"},
        {270, "the vibrato depth"}, {271, "the vibrato rate"}, {272, "the fadeout"}, {274, "the reserved bytes"},
        {296, "the sample count"}};
    if (at < 298) {
        const char* name = "";
        for (const auto& field : block) {
            // The rows are sorted by offset and the last one that starts at or before the place
            // wins, so a field of several bytes needs one row.
            if (at >= field.first) name = field.second;
        }
        return name;
    }
    // The sample count is the two bytes at 296. A file that ends before the sample headers counts
    // as having no samples.
    size_t samples = file.size() >= 298 ? u16_at(file, 296) : 0;
    if (at < 298 + 40 * samples) {
        // Sample headers of 40 bytes follow each other from 298 on: offset 350 is 52 bytes in, so
        // it is header 1, byte 12, the volume.
        size_t k = (at - 298) / 40;
        size_t o = (at - 298) % 40;
        static const std::pair<size_t, const char*> header[] = {
            {0, "length"}, {4, "loop start"}, {8, "loop length"}, {12, "volume"}, {13, "finetune"}, {14, "type"},
            {15, "panning"}, {16, "relative note"}, {17, "reserved"}, {18, "name"}};
        const char* name = "";
        for (const auto& field : header) {
            if (o >= field.first) name = field.second;
        }
        return "sample header " + std::to_string(k) + ", " + name;
    }
    // The data of all samples comes behind the last header. With two samples it starts at 298 + 80
    // = 378.
    size_t data = 298 + 40 * samples;
    for (size_t k = 0; k < samples; ++k) {
        // Each header begins with its data's length. Walking the lengths in the file's order finds
        // the sample that holds the place.
        size_t length = u32_at(file, 298 + 40 * k);
        if (at < data + length) return "sample " + std::to_string(k) + "'s data, byte " + std::to_string(at - data);
        data += length;
    }
    return "behind the samples";
}

// The name of the field at `o` in a table of (offset, name) rows, in order.
const char* field_at(const std::pair<size_t, const char*>* table, size_t rows, size_t o)
{
    // Rows have to be in rising order of offset. A place before the first row gives an empty name.
    const char* name = "";
    for (size_t i = 0; i < rows && o >= table[i].first; ++i) name = table[i].second;
    return name;
}

// The cell of a pattern's packed data that holds byte `at` (offset into
// the data): each cell a flag byte (bit 7 set) and the fields it names, or
// five bytes; `channels` cells a row.
std::string xm_cell_at(const bytes& file, size_t data, size_t size, size_t at, size_t channels)
{
    // Cells have different lengths, so the position can only be found by walking from the start
    // and counting.
    size_t cell = 0;
    for (size_t o = 0; o < size;) {
        uint32_t first = u8_at(file, data + o);
        size_t length = 5;
        if ((first & 0x80) != 0) {
            length = 1;
            // Each of the low five bits announces one byte behind the flag byte: 0x83 has two of
            // them set, so the cell takes 3 bytes.
            for (int bit = 0; bit < 5; ++bit) length += (first >> bit) & 1;
        }
        if (at < o + length) {
            // A channel count of 0 would divide by zero, so the cell is then named by its number
            // alone. With 4 channels, cell 10 is row 2, channel 2.
            if (channels == 0) return "cell " + std::to_string(cell);
            return "row " + std::to_string(cell / channels) + ", channel " + std::to_string(cell % channels);
        }
        o += length;
        ++cell;
    }
    return "behind its cells";
}

// Where an offset of an XM module lies, as its layout names it: the header,
// a pattern's header or cell, an instrument's header, a sample's header or
// data.
std::string xm_place(const bytes& file, size_t at)
{
    static const std::pair<size_t, const char*> header[] = {
        {0, "the id text"}, {17, "the module name"}, {37, "the 0x1A byte"}, {38, "the tracker name"},
        {58, "the version"}, {60, "the header size"}, {64, "the song length"}, {66, "the restart position"},
        {68, "the channel count"}, {70, "the pattern count"}, {72, "the instrument count"}, {74, "the flags"},
        {76, "the speed"}, {78, "the BPM"}, {80, "the order table"}};
    if (at < 64) return field_at(header, sizeof header / sizeof header[0], at);
    // The header size stored at 60 counts from that field on, so a size of 276 puts the first
    // pattern at 336.
    const size_t header_end = 60 + u32_at(file, 60);
    if (at < header_end) {
        if (at >= 80) return "the order table, entry " + std::to_string(at - 80);
        return field_at(header, sizeof header / sizeof header[0], at);
    }
    const size_t channels = u16_at(file, 68);
    size_t o = header_end;
    for (size_t p = 0, patterns = u16_at(file, 70); p < patterns; ++p) {
        // A pattern starts with its header's own length, and the packed size stands 7 bytes in.
        // Using the stored length keeps the walk right for headers of other sizes.
        const size_t length = u32_at(file, o);
        const size_t size = u16_at(file, o + 7);
        const std::string name = "pattern " + std::to_string(p);
        if (at < o + length) {
            static const std::pair<size_t, const char*> fields[] = {
                {0, "header length"}, {4, "packing"}, {5, "rows"}, {7, "data size"}};
            return name + "'s " + field_at(fields, 4, at - o);
        }
        if (at < o + length + size) return name + ", " + xm_cell_at(file, o + length, size, at - o - length, channels);
        // On to the next pattern: its header and its packed data are stepped over together.
        o += length + size;
    }
    static const std::pair<size_t, const char*> instrument[] = {
        {0, "header size"}, {4, "name"}, {26, "type"}, {27, "sample count"}, {29, "sample header size"},
        {33, "key map"}, {129, "volume envelope"}, {177, "panning envelope"}, {225, "volume point count"},
        {226, "panning point count"}, {227, "volume sustain point"}, {228, "volume loop"},
        {230, "panning sustain and loop"}, {233, "volume envelope type"}, {234, "panning envelope type"},
        {235, "vibrato type"}, {236, "vibrato sweep"}, {237, "vibrato depth"}, {238, "vibrato rate"},
        {239, "fadeout"}, {241, "reserved bytes"}};
    static const std::pair<size_t, const char*> sample[] = {
        {0, "length"}, {4, "loop start"}, {8, "loop length"}, {12, "volume"}, {13, "finetune"}, {14, "type"},
        {15, "panning"}, {16, "relative note"}, {17, "reserved"}, {18, "name"}};
    for (size_t k = 0, instruments = u16_at(file, 72); k < instruments; ++k) {
        const size_t size = u32_at(file, o);
        const size_t samples = u16_at(file, o + 27);
        // Instruments are numbered from 1, patterns and samples from 0.
        const std::string name = "instrument " + std::to_string(k + 1);
        if (at < o + size) {
            const size_t field = at - o;
            if (field >= 33 && field < 129) return name + "'s key map, note " + std::to_string(field - 33);
            if (field >= 129 && field < 177) return name + "'s volume envelope, point " + std::to_string((field - 129) / 4);
            return name + "'s " + field_at(instrument, sizeof instrument / sizeof instrument[0], field);
        }
        o += size;
        // o has already moved past the instrument's header, so the header's start is o - size. The
        // field is read only when there are samples, because an instrument without any may have a
        // shorter header.
        const size_t sample_header = samples > 0 ? u32_at(file, o - size + 29) : 0;
        // With no samples or a header size of 0 the range is empty, so the division below is not
        // reached with a 0.
        if (at < o + samples * sample_header) {
            const size_t j = (at - o) / sample_header;
            return name + ", sample header " + std::to_string(j) + ", " +
                   field_at(sample, sizeof sample / sizeof sample[0], (at - o) % sample_header);
        }
        size_t data = o + samples * sample_header;
        for (size_t j = 0; j < samples; ++j) {
            const size_t length = u32_at(file, o + j * sample_header);
            if (at < data + length) {
                return name + ", sample " + std::to_string(j) + "'s data, byte " + std::to_string(at - data);
            }
            data += length;
        }
        // The instrument's samples are stored directly behind its headers, so the next instrument
        // starts where the last sample ended.
        o = data;
    }
    return "behind the instruments";
}

std::string hex_around(const bytes& b, size_t at)
{
    std::string s;
    size_t from = at >= 4 ? at - 4 : 0;
    // Four bytes before the place and eight from it on, with the byte at the place in brackets. If
    // the file ends there, only the bytes before it are shown, and "(end)" if there are none.
    for (size_t i = from; i < std::min(b.size(), at + 8); ++i) {
        char cell[8];
        std::snprintf(cell, sizeof cell, i == at ? "[%02x]" : "%02x", b[i]);
        s += (s.empty() ? "" : " ") + std::string(cell);
    }
    return s.empty() ? "(end)" : s;
}

// A file's name as the summary counts it: the gmp files as one, the other
// outputs by their kind.
std::string file_class(const std::string& path)
{
    // The class depends on the file's own name; the folder in front of it is left out.
    std::string own = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    if (own.compare(0, 4, "gmp_") == 0) return "gmp_*.xi";
    if (own == "env") return "env";
    // Files with this beginning get a class of their own, so leftovers of that kind stand out in
    // the summary.
    if (own.compare(0, 8, "tembrix-") == 0) return "tembrix-*.tmp";
    if (own.size() >= 3 && own.compare(own.size() - 3, 3, ".xi") == 0) return "*.xi";
    if (own.size() >= 3 && own.compare(own.size() - 3, 3, ".xm") == 0) return "*.xm";
    return "other files";
}

// One difference: a tag the summary counts, a few words for the summary's
// first case of the tag, and the lines for the details.
struct difference {
    std::string tag;
    std::string brief;
    std::string line;
};

// What main keeps of a case after its runs: the folders' contents are dropped, and the text of a
// differing case is already put together. Each worker fills the entries of the cases it took.
struct case_result {
    int old_status = 0;
    bool wrote_xi = false;              // the old build left an .xi file
    bool wrote_xm = false;              // and an .xm file
    std::vector<std::string> messages;  // what it said, as message_forms gives it
    bool differs = false;
    std::vector<difference> differences;
    std::string detail;  // the case's whole account, when it differs
    double seconds[2] = {0, 0};
};

std::string run_state(const run_outcome& o)
{
    std::string s = "exit status " + std::to_string(o.status);
    if (o.signal != 0) s += " (signal " + std::to_string(o.signal) + ")";
    if (o.timed_out) s += " (ended at the time limit)";
    if (o.capped) s += " (ended after 16 MiB of console)";
    return s;
}

// A message with its names and numbers left out: every word that holds
// more than letters, '-', ':' and ',', or more than 20 of them, becomes
// NAME (one for a run of them), numbers become '#'; at most 10 words, and
// a skipped line's words are left out.
std::string message_form(const std::string& text)
{
    std::string form;
    size_t words = 0;
    size_t from = 0;
    while (from < text.size() && words < 10) {
        size_t end = text.find(' ', from);
        if (end == std::string::npos) end = text.size();
        std::string word = text.substr(from, end - from);
        from = end + 1;
        std::string shown;
        // An empty word, from two blanks in a row, counts as not plain and so becomes NAME.
        bool plain = !word.empty();
        bool digits = false;
        for (char ch : word) {
            if (ch >= '0' && ch <= '9') {
                // A run of digits becomes one '#', so 7 and 1200 give the same form and messages
                // that differ only in a count are tallied together.
                if (shown.empty() || shown.back() != '#') shown += '#';
                digits = true;
            } else {
                shown += ch;
                plain = plain && (std::isalpha(static_cast<unsigned char>(ch)) || ch == '-' || ch == ':' || ch == ',');
            }
        }
        // True for a word of digits with colons or commas, such as "12:", which stays as "#:". A
        // word that mixes letters and digits, such as "p12", is taken for a name.
        bool number = !shown.empty() && shown.find_first_not_of("#:,") == std::string::npos;
        if ((!plain && !number) || (digits && !number) || shown.size() > 20) {
            const char* tail = !word.empty() && word.back() == ':' ? "NAME:" : "NAME";
            // A name with blanks gives several words; they are joined into the NAME already
            // written, and a colon at the end of the last one is kept. The joined word does not
            // count towards the ten.
            if (form.size() >= 4 && form.compare(form.size() - 4, 4, "NAME") == 0) {
                form.replace(form.size() - 4, 4, tail);
                continue;
            }
            shown = tail;
        }
        form += (form.empty() ? "" : " ") + shown;
        ++words;
        if (form.compare(0, 9, "Skipping ") == 0 && shown == "in") break;  // the line behind it
    }
    return form;
}

// The messages of a console (errors, lost entries, skipped lines, kept
// waves, the usage text) as message_form gives them: what --messages
// counts, to show what the cases reach.
std::vector<std::string> message_forms(const std::string& console)
{
    static const char* const starts[] = {"Error: ", "Not converted: ", "Skipping ", "Kept ", "Usage: ",
                                         "Tembrix version"};
    std::vector<std::string> forms;
    for (const char* start : starts) {
        // Searches the whole console and not just the starts of lines, since a message can be
        // printed right behind other text.
        for (size_t at = console.find(start); at != std::string::npos; at = console.find(start, at + 1)) {
            size_t end = console.find('\n', at);
            std::string line = console.substr(at, end == std::string::npos ? std::string::npos : end - at);
            // An error printed behind the line before it.
            size_t glued = line.find("Error: ", 1);
            // Cut off here, as the search for "Error: " finds the second message by itself.
            if (glued != std::string::npos) line.resize(glued);
            std::string form = std::strcmp(start, "Usage: ") == 0 ? "Usage: (the usage text)" : message_form(line);
            // A form counts once for a case, so main's numbers are cases and not lines.
            if (std::find(forms.begin(), forms.end(), form) == forms.end()) forms.push_back(form);
        }
    }
    return forms;
}

std::vector<difference> compare_outcomes(const run_outcome& a, const run_outcome& b)
{
    std::vector<difference> d;
    for (int side = 0; side < 2; ++side) {
        const run_outcome& o = side == 0 ? a : b;
        const std::string name = side == 0 ? "old" : "new";
        // Reported even when both builds hang, because it is tested for each side by itself; equal
        // statuses do not hide it.
        if (o.timed_out) d.push_back({"timeout (" + name + ")", run_state(o), name + " hung: " + run_state(o)});
        if (o.capped) d.push_back({"endless console (" + name + ")", run_state(o), name + ": " + run_state(o)});
        // A run that the checker ended also shows a signal, its own SIGKILL, so those are left out
        // here and reported by the two lines above.
        if (o.signal != 0 && !o.timed_out && !o.capped) {
            d.push_back({"crash (" + name + ")", "signal " + std::to_string(o.signal),
                         name + " ended by signal " + std::to_string(o.signal)});
        }
    }
    if (a.status != b.status) {
        std::string both = "old " + std::to_string(a.status) + ", new " + std::to_string(b.status);
        d.push_back({"status", both, "exit status: " + both});
    }
    for (int stream = 0; stream < 2; ++stream) {
        const std::string& x = stream == 0 ? a.out : a.err;
        const std::string& y = stream == 0 ? b.out : b.err;
        if (x == y) continue;
        // The place is worked out for the tag's short words; console_diff works it out again for
        // the full text.
        size_t at = first_difference(x, y);
        size_t line = 1 + static_cast<size_t>(std::count(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(std::min(at, x.size())), '\n'));
        const char* name = stream == 0 ? "stdout" : "stderr";
        d.push_back({name, "from byte " + std::to_string(at) + ", line " + std::to_string(line), console_diff(name, x, y)});
    }
    std::vector<std::string> names;
    for (const auto& e : a.files) names.push_back(e.first);
    for (const auto& e : b.files) {
        // Adds the names that only the new build left, so the list has each path once.
        if (a.files.count(e.first) == 0) names.push_back(e.first);
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        auto ia = a.files.find(name);
        auto ib = b.files.find(name);
        const std::string cls = file_class(name);
        const std::string shown = shell_word(name);
        // One side has no such path, so there is nothing to compare beyond naming the side that
        // has it.
        if (ib == b.files.end() || ia == a.files.end()) {
            const bool old_only = ib == b.files.end();
            const folder_entry& e = old_only ? ia->second : ib->second;
            std::string what = shown + (e.type == 'd' ? "/" : " (" + std::to_string(e.content.size()) + " bytes)");
            d.push_back({std::string(old_only ? "only in old: " : "only in new: ") + cls, what,
                         std::string(old_only ? "only in old: " : "only in new: ") + what});
            continue;
        }
        const folder_entry& fa = ia->second;
        const folder_entry& fb = ib->second;
        if (fa.type != fb.type) {
            std::string what = shown + ": old is '" + std::string(1, fa.type) + "', new is '" + std::string(1, fb.type) + "'";
            d.push_back({"type: " + cls, what, what});
            // A file against a folder: mode and bytes would say nothing more.
            continue;
        }
        if (fa.mode != fb.mode) {
            char modes[64];
            std::snprintf(modes, sizeof modes, ": mode old %04o, new %04o", fa.mode, fb.mode);
            d.push_back({"mode: " + cls, shown + modes, shown + modes});
        }
        if (fa.content != fb.content) {
            // May equal the length of the shorter file when that is the beginning of the longer
            // one.
            size_t at = first_difference(fa.content, fb.content);
            std::string brief = shown + " at byte " + std::to_string(at);
            if (cls == "*.xi" || cls == "gmp_*.xi") {
                try {
                    brief += " (" + xi_place(fa.content, at) + ")";
                } catch (const std::out_of_range&) {
                    brief += " (a short XI file)";
                }
            }
            if (cls == "*.xm") {
                try {
                    brief += " (" + xm_place(fa.content, at) + ")";
                } catch (const std::out_of_range&) {
                    brief += " (a short XM file)";
                }
            }
            std::string line = shown + ": old " + std::to_string(fa.content.size()) + " bytes, new " +
                               std::to_string(fb.content.size()) + ", first difference at byte " + std::to_string(at);
            // Takes the place in brackets from the end of the short text: it is cut behind the
            // name, the nine characters of " at byte " and the number's digits. When the wording
            // of brief changes, the 9 has to follow.
            line += brief.substr(shown.size() + 9 + std::to_string(at).size());
            line += "\n      old: " + hex_around(fa.content, at) + "\n      new: " + hex_around(fb.content, at);
            d.push_back({"bytes: " + cls, brief, line});
        }
    }
    return d;
}

std::string case_listing(const test_case& c)
{
    std::string s;
    for (const case_entry& e : c.entries) {
        // The sizes are those of the generated content, so a text with the marker has another size
        // once it is laid out.
        s += "    " + shell_word(e.path) + (e.folder ? "/" : " (" + std::to_string(e.content.size()) + " bytes)") + "\n";
    }
    return s;
}

// ------------------------------------------------------------ the run

struct settings {
    std::string old_tool;
    std::string new_tool;
    uint64_t cases = 1000;
    uint64_t seed = 1;
    uint64_t first = 0;
    // Kept as typed, because the kinds in use decide how draw_kind reads its number: the same seed
    // and index without this list can give another case.
    std::string kind_list;  // as given, for the rerun line
    kind_choice choice;
    // 0 stands for not given; read_settings then picks a number from the processors.
    unsigned jobs = 0;
    double timeout = 30;
    std::string keep;
    size_t show = 10;
    bool messages = false;  // --messages: count what the old build says
    bool dry_run = false;   // --dry-run: print the cases, run nothing
};

std::string rerun_line(const settings& s, uint64_t index)
{
    std::string line = "compare_builds OLD NEW --seed " + std::to_string(s.seed) + " --first " +
                       std::to_string(index) + " --cases 1";
    if (!s.kind_list.empty()) line += " --kind " + s.kind_list;
    return line;
}

// Where the console went, and what else the run was made under.
std::string run_conditions(const test_case& c)
{
    std::string t = std::string("standard output: ") + console_name(c.console);
    if (c.write_limit != 0) t += "; files limited to " + std::to_string(c.write_limit) + " bytes";
    if (c.unprivileged) t += "; run by nobody";
    if (!c.dir_mode.empty()) t += "; its folder's permissions " + c.dir_mode;
    return t;
}

std::string case_detail(const settings& s, const test_case& c, const run_outcome& a, const run_outcome& b,
                        const std::vector<difference>& d)
{
    std::string t = "case " + std::to_string(c.index) + " (" + kinds[c.kind].name + "): " + c.about + "\n";
    t += "  again: " + rerun_line(s, c.index) + "\n";
    t += "  arguments: " + shell_words(c.args) + "\n";
    t += "  " + run_conditions(c) + "\n";
    t += "  files:\n" + case_listing(c);
    t += "  old: " + run_state(a) + "; new: " + run_state(b) + "\n";
    for (const difference& x : d) {
        // The console differences come as a finished block that is already indented and ends in a
        // line feed; other lines get both here.
        t += x.line.compare(0, 2, "  ") == 0 ? x.line : "  " + x.line + "\n";
    }
    return t;
}

// The case's folder as made, with a script that runs a build in a copy of it.
void keep_case(const settings& s, const test_case& c, const std::string& detail,
               const run_outcome& a, const run_outcome& b)
{
    char number[32];
    std::snprintf(number, sizeof number, "%06llu", static_cast<unsigned long long>(c.index));
    // Six digits with leading zeros, so the folders sort by case number.
    const std::string dir = s.keep + "/case-" + number + "-" + kinds[c.kind].name;
    make_dirs(dir + "/input");
    std::vector<std::string> marked;
    for (const case_entry& e : c.entries) {
        const std::string full = dir + "/input/" + e.path;
        if (e.folder) {
            make_dirs(full);
            continue;
        }
        make_dirs(full.substr(0, full.rfind('/')));
        // The marker is written as it is; the script replaces it in its own working copy, so
        // input/ can be used again and again.
        write_file(full, e.content);
        if (e.has_marker) marked.push_back(e.path);
    }
    write_text_file(dir + "/report.txt", detail);
    write_text_file(dir + "/old.stdout", a.out);
    write_text_file(dir + "/new.stdout", b.out);
    write_text_file(dir + "/old.stderr", a.err);
    write_text_file(dir + "/new.stderr", b.err);
    std::string script = "#!/bin/bash\n"
                         "# Runs a build of tembrix on this case in a fresh copy of input/:\n"
                         "#   ./run.sh TEMBRIX\n"
                         "# It prints the console and leaves the folder for a look (its path comes last).\n";
    script += "# The case ran with " + run_conditions(c) + ".\n";
    // The permissions are only named in the script's comments. The script does not set them, so a
    // case that depends on them needs that done by hand.
    for (const case_entry& e : c.entries) {
        if (e.mode != 0) {
            char mode[16];
            std::snprintf(mode, sizeof mode, "%04o", e.mode);
            script += "# " + shell_word(e.path) + " had the permissions " + mode + ".\n";
        }
    }
    script += "set -e\n"
              "tool=$(realpath \"$1\")\n"
              "here=$(cd \"$(dirname \"$0\")\" && pwd)\n"
              "work=$(mktemp -d)\n"
              "cp -a \"$here/input/.\" \"$work/\"\n"
              "cd \"$work\"\n";
    for (const std::string& path : marked) {
        // Uses '|' as sed's separator because the folder put in has slashes in it.
        script += "sed -i \"s|" + dir_marker + "|$work|g\" " + shell_word(path) + "\n";
    }
    std::string args;
    for (const std::string& a : c.args) {
        std::string word;
        size_t from = 0;
        // Splits the word around the marker. The pieces between are quoted as text while "$work"
        // stands in double quotes, where the shell fills it in: @DIR@/out becomes "$work"/out.
        for (size_t at = a.find(dir_marker); at != std::string::npos; at = a.find(dir_marker, from)) {
            if (at > from) word += shell_word(a.substr(from, at - from));
            word += "\"$work\"";
            from = at + dir_marker.size();
        }
        // An empty argument still has to be written, as a pair of quotes, or the call would have
        // one word less.
        if (from < a.size() || a.empty()) word += shell_word(a.substr(from));
        args += " " + word;
    }
    // Errors are allowed from here on, since the script wants to print the tool's exit status even
    // when it is not 0. exec -a gives the tool the same program name as in the compared runs.
    script += "set +e\n(exec -a tembrix \"$tool\"" + args + ")\n"
              "status=$?\n"
              "echo\n"
              "echo \"exit status $status in $work\"\n";
    write_text_file(dir + "/run.sh", script);
    chmod((dir + "/run.sh").c_str(), 0755);
}

// The usage text: on standard error with exit status 2 for a wrong call, on
// standard output with 0 for --help.
void usage_error(const std::string& why)
{
    if (!why.empty()) std::fprintf(stderr, "compare_builds: %s\n", why.c_str());
    std::fprintf(why.empty() ? stdout : stderr,
                 "Usage: compare_builds OLD_TEMBRIX NEW_TEMBRIX [--cases N] [--seed S] [--first I]\n"
                 "                      [--kind KIND[,KIND...]] [--jobs J] [--timeout SECONDS]\n"
                 "                      [--keep DIR] [--show K] [--messages]\n"
                 "       compare_builds --dry-run [--cases N] [--seed S] [--first I] [--kind ...]\n"
                 "       compare_builds --list-kinds\n"
                 "Runs both builds on N generated cases (default 1000) and reports every\n"
                 "difference in console, exit status and files. Exit status 0: all the same;\n"
                 "1: some differ; 2: a wrong call.\n");
    // Ends the program, so callers need no return of their own: code behind a call can rely on the
    // test before it.
    std::exit(why.empty() ? 0 : 2);
}

// Each kind with its share of the cases a run of every kind draws.
void list_kinds()
{
    uint32_t total = 0;
    for (const kind_info& k : kinds) total += k.weight;
    for (const kind_info& k : kinds) {
        // Half the total is added before dividing to round to the nearest: patch gives (2800 + 57)
        // / 115 = 24, and song (1500 + 57) / 115 = 13. The rounded shares need not add up to 100.
        std::printf("%-8s %2u%%  %s\n", k.name, (k.weight * 100 + total / 2) / total, k.about);
    }
}

bool read_number(const std::string& text, uint64_t* value)
{
    // 19 digits is the most that fits for any value: 9999999999999999999 is below 2 to the power
    // of 64, so the sum cannot wrap. Signs and blanks are turned down, and the target is left
    // alone on failure.
    if (text.empty() || text.size() > 19) return false;
    uint64_t v = 0;
    for (char ch : text) {
        if (ch < '0' || ch > '9') return false;
        v = v * 10 + static_cast<uint64_t>(ch - '0');
    }
    *value = v;
    return true;
}

settings read_settings(int argc, char** argv)
{
    settings s;
    std::vector<std::string> tools;
    for (int i = 1; i < argc; ++i) {
        std::string word = argv[i];
        // Moves i on through the reference, so the loop does not look at the value as a word of
        // its own. When no word is left the program ends in usage_error.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) usage_error(word + " needs a value");
            return argv[++i];
        };
        uint64_t n = 0;
        if (word == "--list-kinds") {
            list_kinds();
            std::exit(0);
        } else if (word == "--help" || word == "-h") {
            usage_error("");
        } else if (word == "--cases") {
            if (!read_number(value(), &s.cases) || s.cases == 0) usage_error("--cases takes a number from 1");
        } else if (word == "--seed") {
            if (!read_number(value(), &s.seed)) usage_error("--seed takes a number");
        } else if (word == "--first") {
            if (!read_number(value(), &s.first)) usage_error("--first takes a number");
        } else if (word == "--jobs") {
            if (!read_number(value(), &n) || n == 0 || n > 256) usage_error("--jobs takes 1 to 256");
            s.jobs = static_cast<unsigned>(n);
        } else if (word == "--timeout") {
            if (!read_number(value(), &n) || n == 0) usage_error("--timeout takes a number of seconds");
            s.timeout = static_cast<double>(n);
        } else if (word == "--show") {
            if (!read_number(value(), &n)) usage_error("--show takes a number");
            s.show = static_cast<size_t>(n);
        } else if (word == "--messages") {
            s.messages = true;
        } else if (word == "--dry-run") {
            s.dry_run = true;
        } else if (word == "--keep") {
            s.keep = value();
        } else if (word == "--kind") {
            s.kind_list = value();
        } else if (!word.empty() && word[0] == '-') {
            // Comes after the known options, so only words beginning with '-' that matched none of
            // them end up here.
            usage_error("unknown option " + word);
        } else {
            tools.push_back(word);
        }
    }
    // A dry run starts no build, so any two programs will do to get through the checks below.
    if (s.dry_run && tools.empty()) tools = {"/bin/true", "/bin/true"};
    if (tools.size() != 2) usage_error("two builds to compare");
    for (std::string* tool : {&s.old_tool, &s.new_tool}) {
        *tool = tools[tool == &s.old_tool ? 0 : 1];
        // Makes the path absolute, because each run is started in a folder of its own, where a
        // relative path would lead elsewhere. realpath allocates the text, so both ways out of
        // this block free it.
        char* real = realpath(tool->c_str(), nullptr);
        if (real == nullptr || access(real, X_OK) != 0) {
            std::free(real);
            usage_error(*tool + " is not a program that can run");
        }
        *tool = real;
        std::free(real);
    }
    if (s.kind_list.empty()) {
        for (int k = 0; k < kind_count; ++k) s.choice.kinds.push_back(static_cast<case_kind>(k));
    } else {
        size_t from = 0;
        // The comparison allows from to equal the length, so a comma at the end gives an empty
        // name, which is turned down like any unknown kind.
        while (from <= s.kind_list.size()) {
            size_t comma = s.kind_list.find(',', from);
            std::string name = s.kind_list.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
            int found = -1;
            for (int k = 0; k < kind_count; ++k) {
                if (name == kinds[k].name) found = k;
            }
            if (found < 0) usage_error("no kind " + name + " (--list-kinds lists them)");
            s.choice.kinds.push_back(static_cast<case_kind>(found));
            if (comma == std::string::npos) break;
            from = comma + 1;
        }
    }
    // Done after the list is complete; a kind given twice adds its weight twice.
    for (case_kind k : s.choice.kinds) s.choice.total_weight += kinds[k].weight;
    // Between 1 and 8. hardware_concurrency may return 0 when the number is not known.
    if (s.jobs == 0) s.jobs = std::min(8u, std::max(1u, std::thread::hardware_concurrency()));
    if (!s.keep.empty()) {
        make_dirs(s.keep);
        struct stat st;
        // Checked before the cases run, so a folder that cannot be made stops the program at once
        // and not at the first difference.
        if (stat(s.keep.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) usage_error("cannot make " + s.keep);
    }
    return s;
}

// One tag's line in the summary: how many cases show it, and the first of them as an example.
struct tally {
    uint64_t count = 0;
    uint64_t first_case = 0;
    std::string first_brief;
};

struct kind_summary {
    uint64_t cases = 0;
    uint64_t identical = 0;
    uint64_t status_0 = 0;
    uint64_t wrote_xi = 0;
    uint64_t wrote_xm = 0;
    std::map<std::string, tally> tags;
};

}  // namespace

int main(int argc, char** argv)
{
    settings s = read_settings(argc, argv);
    if (s.dry_run) {
        for (uint64_t i = 0; i < s.cases; ++i) {
            // Made by the same function as in a real run, so the printed case is the one that the
            // seed and index give there, with the marker still in place.
            test_case c = make_case(s.seed, s.first + i, s.choice);
            std::printf("case %llu (%s): %s\n  arguments: %s\n  %s\n  files:\n%s",
                        static_cast<unsigned long long>(c.index), kinds[c.kind].name, c.about.c_str(),
                        shell_words(c.args).c_str(), run_conditions(c).c_str(), case_listing(c).c_str());
            // The configurations and sets as text, line by line.
            for (const case_entry& e : c.entries) {
                const std::string& path = e.path;
                bool text = path.size() > 4 && (path.compare(path.size() - 4, 4, ".ini") == 0 ||
                                                path.compare(path.size() - 4, 4, ".cfg") == 0);
                if (!text || e.folder) continue;
                std::printf("  %s:\n", shell_word(path).c_str());
                for (const std::string& line : split_lines(std::string(e.content.begin(), e.content.end()))) {
                    std::printf("    |%s|%s\n", visible(line).c_str(), line.back() == '\n' ? "" : " [no line feed]");
                }
            }
        }
        return 0;
    }
    // Both vectors have their full size before the threads start. A worker writes only to the
    // index it took, so these writes need no lock and the vectors must not grow.
    std::vector<case_kind> kind_of(s.cases);
    std::vector<case_result> results(s.cases);
    std::atomic<uint64_t> next{0};
    std::atomic<uint64_t> done{0};
    std::mutex progress_lock;
    std::mutex keep_lock;
    const bool progress = isatty(2) != 0;
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> workers;
    std::string failure;
    for (unsigned j = 0; j < s.jobs; ++j) {
        workers.emplace_back([&]() {
            // Taking a number and moving on is one atomic step, so no two workers get the same
            // case; a slow case holds up only its own worker.
            for (uint64_t i; (i = next++) < s.cases;) {
                try {
                    test_case c = make_case(s.seed, s.first + i, s.choice);
                    kind_of[i] = c.kind;
                    // The two builds run one after the other in the same worker, so they do not
                    // compete with each other for the processor.
                    run_outcome a = run_once(s.old_tool, c, s.timeout);
                    run_outcome b = run_once(s.new_tool, c, s.timeout);
                    case_result& r = results[i];
                    r.seconds[0] = a.seconds;
                    r.seconds[1] = b.seconds;
                    r.old_status = a.status;
                    for (const auto& entry : a.files) {
                        const std::string& name = entry.first;
                        bool made = entry.second.type == 'f';
                        for (const case_entry& e : c.entries) {
                            // An .xi or .xm file that lay in the folder before the run and still
                            // has the same bytes was not written by the build, so it does not
                            // count. An old file with new bytes does.
                            made = made && !(e.path == name && e.content == entry.second.content);
                        }
                        const bool xi = name.size() > 3 && name.compare(name.size() - 3, 3, ".xi") == 0;
                        const bool xm = name.size() > 3 && name.compare(name.size() - 3, 3, ".xm") == 0;
                        r.wrote_xi = r.wrote_xi || (made && xi);
                        r.wrote_xm = r.wrote_xm || (made && xm);
                    }
                    r.messages = message_forms(a.out + a.err);
                    r.differences = compare_outcomes(a, b);
                    r.differs = !r.differences.empty();
                    if (r.differs) {
                        r.detail = case_detail(s, c, a, b, r.differences);
                        if (!s.keep.empty()) {
                            // Lets one worker at a time write to the --keep folder.
                            std::lock_guard<std::mutex> hold(keep_lock);
                            keep_case(s, c, r.detail, a, b);
                        }
                    }
                } catch (const std::exception& e) {
                    std::lock_guard<std::mutex> hold(progress_lock);
                    failure = "case " + std::to_string(s.first + i) + ": " + e.what();
                    // Moves the counter to the end, so the other workers finish the case they are
                    // on and then stop.
                    next = s.cases;
                }
                // Counts finished cases and not numbers given out, so the progress line stays
                // behind cases that are still running.
                uint64_t finished = ++done;
                if (progress && (finished % 50 == 0 || finished == s.cases)) {
                    std::lock_guard<std::mutex> hold(progress_lock);
                    std::fprintf(stderr, "\r%llu/%llu cases", static_cast<unsigned long long>(finished),
                                 static_cast<unsigned long long>(s.cases));
                }
            }
        });
    }
    // From here on one thread is left, and it can read the results without a lock.
    for (std::thread& w : workers) w.join();
    if (progress) std::fprintf(stderr, "\n");
    if (!failure.empty()) {
        std::fprintf(stderr, "compare_builds: stopped: %s\n", failure.c_str());
        // A failure of the checker itself, such as a process that could not be waited for. No
        // verdict is given, since some results were not filled in.
        return 2;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    kind_summary summary[kind_count];
    std::map<std::string, uint64_t> messages;
    uint64_t differing = 0;
    double slowest = 0;
    uint64_t slowest_case = 0;
    for (uint64_t i = 0; i < s.cases; ++i) {
        kind_summary& k = summary[kind_of[i]];
        const case_result& r = results[i];
        ++k.cases;
        k.status_0 += r.old_status == 0;
        k.wrote_xi += r.wrote_xi;
        k.wrote_xm += r.wrote_xm;
        for (const std::string& m : r.messages) ++messages[m];
        // Looks at the runs of both builds, so the slowest run may belong to either.
        for (double t : r.seconds) {
            if (t > slowest) {
                slowest = t;
                slowest_case = s.first + i;
            }
        }
        if (!r.differs) {
            ++k.identical;
            continue;
        }
        ++differing;
        std::vector<std::string> seen;
        for (const difference& d : r.differences) {
            // A tag counts once for a case, however many files of the case show it; two differing
            // .xi files add 1.
            if (std::find(seen.begin(), seen.end(), d.tag) != seen.end()) continue;
            seen.push_back(d.tag);
            tally& t = k.tags[d.tag];
            // The cases are visited in rising order, so the first one to raise the count is the
            // lowest index with this tag.
            if (t.count++ == 0) {
                t.first_case = s.first + i;
                t.first_brief = d.brief;
            }
        }
    }

    std::printf("compare_builds: old %s\n                new %s\n", s.old_tool.c_str(), s.new_tool.c_str());
    std::printf("seed %llu, cases %llu to %llu, %u jobs, %.1f s (slowest run %.2f s, case %llu)\n\n",
                static_cast<unsigned long long>(s.seed), static_cast<unsigned long long>(s.first),
                static_cast<unsigned long long>(s.first + s.cases - 1), s.jobs, seconds, slowest,
                static_cast<unsigned long long>(slowest_case));
    // Beside the verdict, what the old build made of the cases: how many
    // ran to exit status 0 and how many left an .xi or an .xm file.
    std::printf("%-8s %8s %10s %10s %10s %10s %10s\n", "kind", "cases", "identical", "differing", "status 0",
                "wrote .xi", "wrote .xm");
    kind_summary all;
    for (int k = 0; k < kind_count; ++k) {
        const kind_summary& row = summary[k];
        // Kinds that drew no case get no row.
        if (row.cases == 0) continue;
        all.cases += row.cases;
        all.identical += row.identical;
        all.status_0 += row.status_0;
        all.wrote_xi += row.wrote_xi;
        all.wrote_xm += row.wrote_xm;
        std::printf("%-8s %8llu %10llu %10llu %10llu %10llu %10llu\n", kinds[k].name,
                    static_cast<unsigned long long>(row.cases), static_cast<unsigned long long>(row.identical),
                    static_cast<unsigned long long>(row.cases - row.identical),
                    static_cast<unsigned long long>(row.status_0), static_cast<unsigned long long>(row.wrote_xi),
                    static_cast<unsigned long long>(row.wrote_xm));
    }
    std::printf("%-8s %8llu %10llu %10llu %10llu %10llu %10llu\n", "all", static_cast<unsigned long long>(all.cases),
                static_cast<unsigned long long>(all.identical), static_cast<unsigned long long>(differing),
                static_cast<unsigned long long>(all.status_0), static_cast<unsigned long long>(all.wrote_xi),
                static_cast<unsigned long long>(all.wrote_xm));
    if (s.messages) {
        // Turned from a map by text into a list, to be sorted with the largest count first; equal
        // counts are ordered by text, so the output does not depend on chance.
        std::vector<std::pair<uint64_t, std::string>> by_count;
        for (const auto& [form, count] : messages) by_count.push_back({count, form});
        std::sort(by_count.begin(), by_count.end(), [](const auto& a, const auto& b) {
            return a.first != b.first ? a.first > b.first : a.second < b.second;
        });
        std::printf("\nMessages of the old build (numbers as #), by the cases that print them:\n");
        for (const auto& [count, form] : by_count) {
            std::printf("  %6llu  %s\n", static_cast<unsigned long long>(count), visible(form).c_str());
        }
    }

    if (differing > 0) {
        std::printf("\nWhat differs, by kind (cases; the first such case):\n");
        for (int k = 0; k < kind_count; ++k) {
            if (summary[k].tags.empty()) continue;
            std::printf("  %s:\n", kinds[k].name);
            for (const auto& [tag, t] : summary[k].tags) {
                std::printf("    %-26s %6llu  (case %llu: %s)\n", tag.c_str(), static_cast<unsigned long long>(t.count),
                            static_cast<unsigned long long>(t.first_case), t.first_brief.c_str());
            }
        }
        size_t shown = 0;
        // Walks the results by index and not by the order in which the workers finished, so the
        // report is the same however many jobs ran.
        for (uint64_t i = 0; i < s.cases && shown < s.show; ++i) {
            if (!results[i].differs) continue;
            std::printf("\n%s", results[i].detail.c_str());
            ++shown;
        }
        if (shown < differing) {
            std::printf("\n(%llu more differing cases not shown; --show K shows more)\n",
                        static_cast<unsigned long long>(differing - shown));
        }
        if (!s.keep.empty()) std::printf("\nThe differing cases are kept in %s (each with run.sh)\n", s.keep.c_str());
    }
    return differing > 0 ? 1 : 0;
}
