// The song measures themselves: the MIDI reader on files built here, the
// XM walk against libopenmpt's own playing of modules of every timing
// effect, the note match on modules with a planted fault, and the sound
// measures on signals and renders whose ranking is known.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <cstdio>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <libopenmpt/libopenmpt.hpp>

#include "midi_fixtures.h"
#include "runs.h"
#include "song_measure.h"
#include "song_render.h"
#include "xm_module.h"

namespace {

// Checks each measure against input whose right answer is worked out beforehand. Builders make
// MIDI and XM bytes in memory, the readers turn them into a midi_song and an xm_timeline, and
// match_notes pairs the two on a chosen clock; the pitch and level checks then work from that
// pairing. Sound takes another path: audio, synthesised here or rendered by timidity or
// libopenmpt, goes through analyse_sound, and compare_sounds sets two results side by side. Tests
// that plant a slip build the module afresh for each case, so one fault does not carry into the
// next.
const double pi = 3.14159265358979323846;

// ------------------------------------------------------------ MIDI file

std::string notes_text(const render::midi_song& song)
{
    // One line a note, in the order the reader gives them, so a single string comparison checks
    // count, order and channel state together. Times are rounded to 0.1 ms, which hides rounding
    // in the last bits of the tick sums. snprintf cuts an overlong line instead of running past
    // the buffer.
    std::string out;
    char line[160];
    for (const render::midi_note_on& n : song.notes) {
        std::snprintf(line, sizeof line, "%.4f t%u ch%u key%u vel%u prog%u bank%u %s off %.4f\n",
                      n.seconds, n.track, n.channel, n.key, n.velocity, n.program, n.bank,
                      n.drum ? "drum" : "melodic", n.off_seconds);
        out += line;
    }
    return out;
}

// Three tracks at 480 ticks a quarter: the tempo halves the quarter's
// length at 1 s; a running status, a note-on at velocity 0 as the note-off,
// sysex and text between the notes, RPN 0 setting a bend range of 12, a
// GS message making channel 11 a drum part, and a drum note never released.
bytes three_track_midi()
{
    // A track without notes: 960 ticks at 500000 us a quarter take 1 s, the next 960 at 250000 us
    // take 0.5 s. Its end at 1.5 s is the latest event in the file, which is where a note nobody
    // releases stops.
    midi_track_builder tempo;
    tempo.tempo(0, 500000);
    tempo.tempo(960, 250000);
    tempo.end_of_track(960);  // 1.5 s

    midi_track_builder melody;
    // Bank and program stand before the first note-on of the same tick, because a note is reported
    // with the channel state in force when it starts: bank 2, program 5.
    melody.controller(0, 0, 0, 2);
    melody.program(0, 0, 5);
    melody.note_on(0, 0, 60, 100);
    // Written raw because the event has no status byte: a delta of 480 ticks, then key and
    // velocity under the note-on status just before. It has to stay ahead of the sysex and text
    // events, since those end a running status.
    melody.raw(midi_vlq(480));
    melody.raw({64, 90});  // running status: a second note-on at 0.5 s
    melody.raw({0x00, 0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7});
    melody.meta(0, 0x01, as_bytes("text"));
    melody.note_on(480, 0, 60, 0);  // 1.0 s
    // Controllers 101 and 100 select the parameter before controller 6 gives its value, so this
    // order matters. With the range at 12, a bend of 12288 lies 4096 above the centre of 8192,
    // half the way up, hence 6 semitones.
    melody.controller(0, 0, 101, 0);
    melody.controller(0, 0, 100, 0);
    melody.controller(0, 0, 6, 12);
    melody.pitch_bend(240, 0, 12288);  // 1.125 s: +6 semitones
    melody.note_off(240, 0, 64);       // 1.25 s
    // Starts at 1.25 s, where this track ends, so its off time of 1.5 s can come only from the
    // tempo track's longer run.
    melody.note_on(0, 9, 36, 127);
    melody.end_of_track();

    midi_track_builder drums;
    drums.raw({0x00, 0xF0, 0x0A, 0x41, 0x10, 0x42, 0x12, 0x40, 0x1A, 0x15, 0x02, 0x0F, 0xF7});
    // 480 ticks in is 0.5 s, still under the first tempo, and the 240 ticks to the release last
    // 0.25 s. On the melody track 240 ticks after the tempo change last half that.
    drums.note_on(480, 10, 40, 80);
    drums.note_off(240, 10, 40);  // 0.75 s
    drums.end_of_track();
    return build_midi(1, 480, {tempo.out, melody.out, drums.out});
}

// The expected text merges the tracks by start time; the two notes at 0.5 s stand in track order.
// The drum note closed by the song's end is not a key-up, so the last note-off stays at 1.25 s
// while the last event is at 1.5 s.
TEST(SongMidi, ReadsNotesAlongTheTempoMapWithTheirChannelState)
{
    render::midi_song song = render::read_midi(three_track_midi());
    ASSERT_EQ(song.error, "");
    // The message after << is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(song.warnings.empty()) << song.warnings.front();
    EXPECT_EQ(notes_text(song),
              "0.0000 t1 ch0 key60 vel100 prog5 bank2 melodic off 1.0000\n"
              "0.5000 t1 ch0 key64 vel90 prog5 bank2 melodic off 1.2500\n"
              "0.5000 t2 ch10 key40 vel80 prog0 bank0 drum off 0.7500\n"
              "1.2500 t1 ch9 key36 vel127 prog0 bank0 drum off 1.5000\n");
    EXPECT_DOUBLE_EQ(song.last_event_seconds, 1.5);
    EXPECT_DOUBLE_EQ(song.last_note_off_seconds, 1.25);
    EXPECT_EQ(song.tempo_changes, 2u);
    ASSERT_EQ(song.bends.size(), 1u);
    EXPECT_DOUBLE_EQ(song.bends[0].seconds, 1.125);
    EXPECT_DOUBLE_EQ(song.bends[0].semitones, 6.0);
}

// A damaged or wrapped file should still give its notes, with a warning that says what was odd;
// only a missing header or a division of 0 is an error.
TEST(SongMidi, OddFilesReadAsFarAsTheyGo)
{
    bytes good = three_track_midi();
    std::string good_notes = notes_text(render::read_midi(good));

    // The tempo event is there to be ignored: with ticks counted in frames, 500 ticks are 0.5 s
    // and 250 more end the note at 0.75 s, whatever the tempo says.
    midi_track_builder smpte;  // -25 fps, 40 ticks a frame: 1000 ticks a second
    smpte.tempo(0, 1000000);
    smpte.note_on(500, 0, 60, 100);
    smpte.note_off(250, 0, 60);
    smpte.end_of_track();

    midi_track_builder stray;  // a data byte before any status
    // The track has no tempo event, so the default of 120 quarters a minute applies and 96 ticks
    // at division 96 put the note at 0.5 s. It is not released, and the track ends on the same
    // tick, so its off time is 0.5 s too.
    stray.raw({0x00, 0x40});
    stray.note_on(96, 0, 62, 100);
    stray.end_of_track();

    bytes rmid = as_bytes("RIFF");
    byte_writer w;
    // The outer size counts what follows it: 4 bytes of RMID, 4 of the data tag, 4 of the inner
    // size, then the MIDI file itself, hence the 12.
    w.u32(static_cast<uint32_t>(good.size() + 12));
    w.raw(as_bytes("RMIDdata"));
    w.u32(static_cast<uint32_t>(good.size()));
    w.raw(good);
    rmid.insert(rmid.end(), w.out.begin(), w.out.end());

    // 128 zero bytes in front, so the reader has to search for the header chunk instead of
    // expecting it at byte 0.
    bytes macbinary(128, 0);
    macbinary.insert(macbinary.end(), good.begin(), good.end());

    // The last track is 27 bytes long: 13 of sysex, 5 of note-on, 5 of note-off and 4 of end of
    // track. Dropping 6 takes the end of track and the note-off's last two bytes, which leaves 21,
    // and the drum on key 40 then sounds until the song's end at 1.5 s.
    bytes cut = slice(good, 0, good.size() - 6);  // the last track's chunk claims more

    struct odd_case {
        const char* what;
        bytes file;
        std::string error;
        std::string notes;  // empty: the three-track file's
        const char* warning;
    } cases[] = {
        {"RMID", rmid, "", "", nullptr},
        {"MacBinary in front", macbinary, "", "", "the header chunk starts at byte 128"},
        {"SMPTE", build_midi(0, 0xE728, {smpte.out}), "",
         "0.5000 t0 ch0 key60 vel100 prog0 bank0 melodic off 0.7500\n", nullptr},
        {"stray data byte", build_midi(0, 96, {stray.out}), "",
         "0.5000 t0 ch0 key62 vel100 prog0 bank0 melodic off 0.5000\n",
         "track 0: a data byte where a status is due, skipped"},
        {"chunk past the end", cut, "",
         "0.0000 t1 ch0 key60 vel100 prog5 bank2 melodic off 1.0000\n"
         "0.5000 t1 ch0 key64 vel90 prog5 bank2 melodic off 1.2500\n"
         "0.5000 t2 ch10 key40 vel80 prog0 bank0 drum off 1.5000\n"
         "1.2500 t1 ch9 key36 vel127 prog0 bank0 drum off 1.5000\n",
         "a chunk claims 27 bytes, 21 are left; track 2 has no end of track"},
        {"no header", slice(good, 4), "no MThd header chunk", "", nullptr},
        {"division 0", build_midi(0, 0, {smpte.out}), "a division of 0 ticks a quarter note", "", nullptr},
    };
    for (const odd_case& c : cases) {
        render::midi_song song = render::read_midi(c.file);
        EXPECT_EQ(song.error, c.error) << c.what;
        // After an error there are no notes worth comparing, so the case ends with the error text.
        if (!c.error.empty()) {
            continue;
        }
        EXPECT_EQ(notes_text(song), c.notes.empty() ? good_notes : c.notes) << c.what;
        std::string warnings;
        for (const std::string& s : song.warnings) warnings += s + "; ";
        // The warnings are joined, so an expected text may span two of them, as the cut chunk's
        // does with its \"; \" in the middle. A null warning leaves the list unchecked.
        if (c.warning != nullptr) {
            EXPECT_NE(warnings.find(c.warning), std::string::npos) << c.what << ": " << warnings;
        }
    }
}

// ---------------------------------------------------------------- XM walk

// A looped square wave of 32 samples a period: a note sounds at once and
// for ever.
bytes square_xi()
{
    // XI sample data are stored as differences from the previous value, so the square becomes 64,
    // then zeros, then a step at each half period. The step from 64 to -64 is -128, and the step
    // back, 128, wraps to the same byte; the player's 8-bit sum wraps too and lands on the right
    // level.
    xi_sample sample;
    int8_t previous = 0;
    for (int i = 0; i < 64; ++i) {
        int8_t v = (i % 32) < 16 ? 64 : -64;
        sample.data.push_back(static_cast<uint8_t>(v - previous));
        previous = v;
    }
    // The loop covers the whole sample, two full periods, so its last value of -64 runs into the
    // first of 64 as at the other period boundaries, without an extra edge.
    sample.length = 64;
    sample.loop_length = 64;
    sample.type = 1;
    xi_file xi;
    xi.instrument_name = "square";
    xi.samples.push_back(sample);
    return build_xi(xi);
}

// Where one row begins in libopenmpt's playing: its place in the order list, its row, and the
// count of frames rendered when it was first seen.
struct row_change {
    int order, row;
    size_t sample;
};

// The rows as libopenmpt plays them, each with the sample where it
// starts (to 16 samples), and the length it renders.
std::vector<row_change> openmpt_rows(const bytes& xm, size_t& rendered)
{
    // Gives libopenmpt a stream of its own for its log messages while it loads the module.
    std::ostringstream log;
    openmpt::module m(xm, log);
    // Plays the song once, so a module that jumps back comes to an end and read() returns 0.
    m.set_repeat_count(0);
    std::vector<row_change> rows;
    std::vector<float> l(16), r(16);
    rendered = 0;
    int order = -1, row = -1;
    // Stops after 600 s of audio should a module not end. The position is asked before each block
    // of 16 frames, so a row that begins inside a block is noted at the block's end, up to 16
    // frames late. A row that follows itself directly adds no entry, as order and row are
    // unchanged.
    while (rendered < 600u * 44100) {
        int o = m.get_current_order(), w = m.get_current_row();
        if (o != order || w != row) {
            rows.push_back({o, w, rendered});
            order = o;
            row = w;
        }
        size_t n = m.read(44100, 16, l.data(), r.data());
        if (n == 0) break;
        rendered += n;
    }
    return rows;
}

// XM note numbers lie 11 below MIDI keys in these tests: 49 here is MIDI key 60. The defaults give
// a plain note on instrument 1 without an effect.
xm_cell note(uint8_t n, uint8_t instrument = 1, uint8_t effect = 0, uint8_t parameter = 0)
{
    xm_cell c;
    c.note = n;
    c.instrument = instrument;
    c.effect = effect;
    c.parameter = parameter;
    return c;
}

// Note 0 and instrument 0 are empty fields, so the cell carries its effect and starts nothing.
xm_cell effect(uint8_t e, uint8_t parameter)
{
    return note(0, 0, e, parameter);
}

// Modules of every timing effect the walk follows.
struct walk_case {
    // One module with the answers the walk must give. ends_by_loop is true when the song stops on
    // reaching a row it has already played, false when it runs off the end of its orders.
    const char* what;
    xm_song song;
    size_t notes;  // the note starts the walk must find
    bool ends_by_loop;
    bool xmp_alike;  // libxmp's estimate is the walk's (it stops sooner after
                     // a jump back to rows not yet played or at the restart,
                     // and plays 256 rows for a pattern of 0)
};

// Each block counts its notes by following the playing order by hand; a change to a cell, an order
// or a jump means counting c.notes again.
std::vector<walk_case> walk_cases()
{
    bytes xi = square_xi();
    std::vector<walk_case> cases;
    {
        // Speed, BPM (the last in channel order winning), a break into a
        // shorter pattern, a pattern delay, a missing pattern in the
        // orders, a jump back at the end.
        walk_case c{"speed, BPM, break, delay, jump", {}, 0, true, false};
        c.song.channels = 4;
        c.song.bpm = 120;
        c.song.instruments = {xi};
        // Order 2 names pattern 7, which the module does not have, so play goes from order 1
        // straight on to order 3.
        c.song.orders = {0, 1, 7, 2};
        xm_pattern a(32, 4), b(16, 4), d(8, 4);
        a.at(0, 0) = note(49);
        // Effect 0F sets the speed below 0x20 and the BPM from there up: this cell sets speed 3,
        // and the next two set BPM 97 and then 140. The later channel wins, so the row plays at
        // 140.
        a.at(2, 1) = note(61, 1, 0x0F, 3);
        a.at(2, 2) = effect(0x0F, 97);
        a.at(2, 3) = effect(0x0F, 140);
        // The delay of 2 holds the row for three times its length, but its note counts once.
        a.at(5, 0) = note(50, 0, 0x0E, 0xE2);
        a.at(6, 0) = note(51);
        // The parameter's digits are read as decimal, so 0x12 breaks to row 12 of the next
        // pattern, not row 18.
        a.at(9, 2) = note(52, 1, 0x0D, 0x12);
        b.at(11, 0) = note(53);  // skipped by the break to row 12, played after the jump
        b.at(12, 1) = note(54, 1, 0x0F, 0x1F);
        b.at(15, 3) = note(55);
        d.at(3, 0) = note(56);
        d.at(7, 1) = effect(0x0B, 1);  // back to order 1: rows 0 to 11 are new, 12 ends the song
        c.song.patterns = {a, b, d};
        // Pattern a starts 5 notes, at rows 0, 2, 5, 6 and 9; b starts 2 from row 12 on; d starts
        // 1. The jump back then reaches b's row 11 for the ninth, and row 12, already played, ends
        // the walk.
        c.notes = 9;
        cases.push_back(c);
    }
    {
        walk_case c{"pattern loop", {}, 0, false, true};
        c.song.channels = 2;
        c.song.bpm = 97;
        c.song.instruments = {xi};
        xm_pattern a(16, 2);
        // 0x60 marks the loop's start at row 2 and 0x62 at row 5 sends play back twice, so rows 2
        // to 5 are heard three times with three notes each. Row 9 adds the one note outside the
        // loop.
        a.at(2, 0) = note(49, 1, 0x0E, 0x60);
        a.at(4, 1) = note(50);
        a.at(5, 0) = note(51, 1, 0x0E, 0x62);
        a.at(9, 1) = note(52);
        c.song.patterns = {a};
        c.notes = 3 * 3 + 1;
        cases.push_back(c);
    }
    {
        walk_case c{"forward jump, then the restart plays the skipped order", {}, 0, true, false};
        c.song.channels = 2;
        c.song.bpm = 150;
        // The first pass jumps from order 0 to order 2 and leaves order 1 unplayed. The restart at
        // order 1 therefore finds new rows and a third note, and the song ends when order 2 comes
        // round again.
        c.song.restart = 1;
        c.song.instruments = {xi};
        c.song.orders = {0, 1, 2};
        xm_pattern a(8, 2), b(8, 2), d(8, 2);
        a.at(0, 0) = note(49);
        a.at(3, 1) = effect(0x0B, 2);
        b.at(1, 0) = note(50);
        d.at(2, 0) = note(51);
        c.song.patterns = {a, b, d};
        c.notes = 3;
        cases.push_back(c);
    }
    {
        walk_case c{"unpacked cells, F00 ignored, a pattern of 0 rows", {}, 0, false, false};
        c.song.channels = 2;
        // Writes the cells in full, without the packing byte, so the reader's other cell format is
        // covered as well.
        c.song.packed = false;
        c.song.instruments = {xi};
        c.song.orders = {0, 1};
        xm_pattern a(8, 2), empty(0, 2);
        // A parameter of 0 must leave the speed as it was; taken as a speed it would give rows of
        // no ticks.
        a.at(1, 0) = note(49, 1, 0x0F, 0);
        a.at(7, 1) = note(60);
        c.song.patterns = {a, empty};
        c.notes = 2;
        cases.push_back(c);
    }
    return cases;
}

// Checks the walk two ways: the notes it finds must begin on the rows, and at the frames, where
// libopenmpt is seen to enter them, and its own-clock length must agree with libxmp where the two
// follow the same route.
TEST(SongXm, WalksTheModuleAsLibopenmptPlaysIt)
{
    for (const walk_case& c : walk_cases()) {
        bytes xm = build_xm(c.song);
        render::xm_timeline t = render::read_xm_timeline(xm);
        ASSERT_EQ(t.error, "") << c.what;
        EXPECT_EQ(t.notes.size(), c.notes) << c.what;
        EXPECT_EQ(t.ends_by_loop, c.ends_by_loop) << c.what;
        size_t rendered = 0;
        std::vector<row_change> rows = openmpt_rows(xm, rendered);
        // libopenmpt fades for 0.1 s past the end.
        EXPECT_NEAR(static_cast<double>(rendered), t.openmpt_seconds * 44100 + 4410, 16) << c.what;
        for (const render::xm_note_start& n : t.notes) {
            // The walk's time on libopenmpt's clock, in frames. The row seen in the player may be
            // up to 16 frames late through the block size and hardly early, which gives the bounds
            // of -1 and 17. Order and row are compared too, so a neighbouring row at a close time
            // does not pass.
            double at = n.openmpt_seconds * 44100;
            bool found = false;
            for (const row_change& r : rows) {
                double late = static_cast<double>(r.sample) - at;
                if (r.order == n.order && r.row == n.row && late > -1 && late < 17) found = true;
            }
            EXPECT_TRUE(found) << c.what << ": order " << n.order << " row " << n.row << " at " << at;
        }
        // On the module's own clock (libxmp's, to its milliseconds).
        render::xmp_render x = render::render_module_xmp(xm, 60, false);
        // Loading is required for every case, the length only where xmp_alike says the two walks
        // take the same rows.
        ASSERT_TRUE(x.loaded) << c.what;
        if (c.xmp_alike) {
            EXPECT_NEAR(x.duration_estimate, t.seconds, 0.002) << c.what;
        }
    }
}

// A delayed start counts from the row's first tick: 2 rows of 6 ticks plus 3 make tick 15, which
// is 0.3125 s on the module's clock and frame 13770 on libopenmpt's. The speed-6 row has ticks 0
// to 5, so a delay of 6 falls outside it and is counted in delayed_past_row instead of as a note.
TEST(SongXm, NoteDelaysStartTheNoteLaterInTheRow)
{
    // ED3 on row 2 at 120 BPM: 2 rows of 6 ticks and 3 ticks of 918
    // samples at libopenmpt's 44.1 kHz; ED6 at speed 6 never plays.
    xm_song song;
    song.channels = 2;
    song.bpm = 120;
    song.instruments = {square_xi()};
    xm_pattern p(8, 2);
    p.at(2, 0) = note(49, 1, 0x0E, 0xD3);
    p.at(3, 1) = note(49, 1, 0x0E, 0xD6);
    song.patterns = {p};
    bytes xm = build_xm(song);
    render::xm_timeline t = render::read_xm_timeline(xm);
    ASSERT_EQ(t.notes.size(), 1u);
    EXPECT_EQ(t.delayed_past_row, 1u);
    EXPECT_DOUBLE_EQ(t.notes[0].seconds, 15 * 2.5 / 120);
    EXPECT_DOUBLE_EQ(t.notes[0].openmpt_seconds, 15 * 918 / 44100.0);
    render::module_render r = render::render_module_openmpt(xm, 10);
    ASSERT_TRUE(r.loaded);
    EXPECT_EQ(r.log, "");
    // No other note sounds before this one, so the first nonzero frame is where libopenmpt really
    // started it. The 2 frames of slack allow for the first output value being zero or ramped.
    size_t first = 0;
    while (first < r.audio.left.size() && r.audio.left[first] == 0) ++first;
    EXPECT_NEAR(static_cast<double>(first), 15 * 918, 2);
}

// The expected string reads note/instrument, then + or - for whether it sounds, then the start
// volume. A note without a sample has volume -1, so 51/2--1 is a silent start. Entries go row by
// row, channel 0 before channel 1, and the tone portamento on row 3 is missing because it counts
// as a slide.
TEST(SongXm, ReadsWhatTheNotesPlayAndFlagsOddModules)
{
    xm_song song;
    song.channels = 2;
    song.instruments = {square_xi(), bytes()};
    xm_pattern p(4, 2);
    p.at(0, 0) = note(49);
    p.at(1, 0) = note(50, 0);                 // the channel's instrument 1
    p.at(2, 0) = note(51, 2);                 // an instrument without samples
    p.at(3, 0) = note(52, 1, 0x03, 0x10);     // tone portamento: no new start
    p.at(3, 1) = note(53, 3);                 // no such instrument
    p.at(0, 1) = note(54, 1, 0x0C, 20);       // Cxx sets the volume
    p.at(1, 1) = note(55, 0);                 // no instrument: the channel keeps it
    p.at(2, 1) = note(56, 1);                 // the instrument: its sample's 64
    // The volume column holds a set volume as 0x10 plus the value, so this asks for 33, which
    // replaces the 64 that the sample would give.
    p.at(2, 1).volume = 0x10 + 33;            // ... but the volume column wins
    song.patterns = {p};
    bytes xm = build_xm(song);
    render::xm_timeline t = render::read_xm_timeline(xm);
    ASSERT_EQ(t.error, "");
    ASSERT_EQ(t.instrument_info.size(), 2u);
    EXPECT_EQ(t.instrument_info[0].name, "square");
    EXPECT_EQ(t.slides, 1u);
    std::string starts;
    for (const render::xm_note_start& n : t.notes) {
        starts += std::to_string(n.note) + "/" + std::to_string(n.instrument) + (n.sounds ? "+" : "-") +
                  std::to_string(n.start_volume) + " ";
    }
    EXPECT_EQ(starts, "49/1+64 54/1+20 50/1+64 55/1+20 51/2--1 56/1+33 53/3--1 ");

    // Only the missing header is an error. A module cut short still returns a timeline, with a
    // warning that says where the data stop.
    struct odd_case {
        const char* what;
        bytes xm;
        std::string error;
        const char* warning;
    } cases[] = {
        {"not an XM", as_bytes("Extended Modulo: "), "no XM header", nullptr},
        {"cut in a pattern", slice(xm, 0, 336 + 9 + 4), "", "pattern data that stop short"},
        {"cut in an instrument", slice(xm, 0, xm.size() - 40), "", "bytes before its last instrument's data"},
    };
    for (const odd_case& c : cases) {
        render::xm_timeline odd = render::read_xm_timeline(c.xm);
        EXPECT_EQ(odd.error, c.error) << c.what;
        std::string warnings;
        for (const std::string& s : odd.warnings) warnings += s + "; ";
        if (c.warning != nullptr) {
            EXPECT_NE(warnings.find(c.warning), std::string::npos) << c.what << ": " << warnings;
        }
    }
}

// ------------------------------------------------------------ note match

// A scale on channel 1, triads on channel 2, drums on channel 10: 38
// note-ons, each program and drum with an instrument of its own.
render::grid_song match_song(int bpm = 125)
{
    // The 38 are 8 scale notes four rows apart, two triads of 3 on rows 0 and 16, and 24 drums.
    // The tests below rely on that count, so adding a note here means changing them as well.
    render::grid_song song;
    song.bpm = bpm;
    song.programs[0] = 0;
    song.programs[1] = 48;
    const uint8_t scale[] = {60, 62, 64, 65, 67, 69, 71, 72};
    for (uint32_t i = 0; i < 8; ++i) song.notes.push_back({4 * i, 3, 0, scale[i], 127});
    for (uint32_t bar = 0; bar < 2; ++bar) {
        for (uint8_t k : {48, 52, 55}) song.notes.push_back({16 * bar, 12, 1, uint8_t(k + 5 * bar), 127});
    }
    // Key 42 falls on every second row, 16 times; key 36 on rows 0, 8, 16 and 24; key 38 on rows
    // 4, 12, 20 and 28.
    for (uint32_t i = 0; i < 16; ++i) {
        song.notes.push_back({2 * i, 1, 9, 42, 100});
        if (i % 4 == 0) song.notes.push_back({2 * i, 1, 9, 36, 110});
        if (i % 4 == 2) song.notes.push_back({2 * i, 1, 9, 38, 90});
    }
    return song;
}

render::grid_instruments match_instruments()
{
    // The five instruments sound the same on purpose or not, it makes no difference here: the
    // match reads cells, not audio, and tells parts apart by instrument number. Numbers count from
    // 1, as in XM cells.
    render::grid_instruments inst;
    inst.xi.assign(5, square_xi());
    inst.channel_instrument[0] = 1;
    inst.channel_instrument[1] = 2;
    inst.drum_instrument = {{36, 3}, {38, 4}, {42, 5}};
    return inst;
}

// Where the XM note with this note and instrument first starts.
xm_cell* cell_of(xm_song& xm, uint8_t n, uint8_t instrument, size_t& row)
{
    // Searches in playing order, provided the patterns are played in sequence. The row returned
    // counts from the song's start and assumes patterns of 64 rows, so it serves as an index into
    // patterns[0] only for notes in the first pattern.
    for (size_t p = 0; p < xm.patterns.size(); ++p) {
        for (size_t r = 0; r < xm.patterns[p].rows; ++r) {
            for (size_t ch = 0; ch < xm.channels; ++ch) {
                xm_cell& c = xm.patterns[p].at(r, ch);
                if (c.note == n && c.instrument == instrument) {
                    row = 64 * p + r;
                    return &c;
                }
            }
        }
    }
    // With no such cell, row stays unset and the result is null; callers that use it directly must
    // ask for a note that is in the module.
    return nullptr;
}

// The slips show where the match draws its lines. One tick late still matches, two ticks do not;
// an unmatched note leaves its XM note over as an extra; and a note on another part's instrument
// still matches but counts as a stray.
TEST(SongMatch, FindsEveryNoteOfAFaithfulModuleAndFlagsEachPlantedSlip)
{
    const render::grid_song song = match_song();
    const render::midi_song midi = render::read_midi(render::grid_midi(song));
    ASSERT_EQ(midi.notes.size(), 38u);
    struct slip {
        const char* what;
        std::function<void(xm_song&)> plant;
        size_t matched;
        size_t strays, extra;
        double worst_ticks;  // of worst[0]; NaN: no XM note found on its key
        int worst_key;
    } slips[] = {
        {"none", [](xm_song&) {}, 38, 0, 0, 0, -1},
        {"a note one row late",
         [](xm_song& x) {
             size_t row;
             xm_cell* c = cell_of(x, 64 - 11, 1, row);
             // Copied before the original is cleared, since c points at that very cell. The note
             // goes to channel index 3 on the next row, 6 ticks late at speed 6.
             xm_cell moved = *c;
             *c = xm_cell();
             x.patterns[0].at(row + 1, 3) = moved;
         },
         37, 0, 1, 6, 64},
        {"a note one tick late",
         [](xm_song& x) {
             size_t row;
             xm_cell* c = cell_of(x, 65 - 11, 1, row);
             c->effect = 0x0E;
             c->parameter = 0xD1;
         },
         38, 0, 0, 1, 65},
        {"a note two ticks late",
         [](xm_song& x) {
             size_t row;
             xm_cell* c = cell_of(x, 65 - 11, 1, row);
             c->effect = 0x0E;
             c->parameter = 0xD2;
         },
         37, 0, 1, 2, 65},
        {"a note a semitone off",
         [](xm_song& x) {
             size_t row;
             cell_of(x, 69 - 11, 1, row)->note = 70 - 11;
         },
         37, 0, 1, std::numeric_limits<double>::quiet_NaN(), 69},
        {"a chord note on the scale's instrument",
         [](xm_song& x) {
             size_t row;
             cell_of(x, 52 - 11, 2, row)->instrument = 1;
         },
         38, 1, 0, 0, -1},
        {"a snare on the kick's instrument",
         [](xm_song& x) {
             size_t row;
             cell_of(x, 38 - 11, 4, row)->instrument = 3;
         },
         38, 1, 0, 0, -1},
    };
    for (const slip& s : slips) {
        // A fresh module for each slip, so the planted faults do not add up.
        xm_song xm = render::grid_xm(song, match_instruments());
        s.plant(xm);
        render::xm_timeline t = render::read_xm_timeline(build_xm(xm));
        // At 125 BPM a tick is 882 whole frames at 44.1 kHz, so the two clocks agree and the same
        // numbers are expected of both.
        for (render::xm_clock clock : {render::xm_clock::module, render::xm_clock::openmpt}) {
            std::string what = std::string(s.what) + ", " + render::clock_name(clock);
            render::note_match m = render::match_notes(midi, t, clock);
            EXPECT_EQ(m.note_ons, 38u) << what;
            EXPECT_EQ(m.matched, s.matched) << what;
            EXPECT_DOUBLE_EQ(m.percent, 100.0 * s.matched / 38) << what;
            EXPECT_EQ(m.instrument_strays, s.strays) << what;
            EXPECT_EQ(m.extra_xm_notes, s.extra) << what;
            EXPECT_EQ(m.unplayable, 0u) << what;
            // No slip touches key 42, so its 16 notes stay on instrument 5 throughout.
            EXPECT_EQ(m.part_instruments["drum 42"], (std::map<int, size_t>{{5, 16}})) << what;
            ASSERT_FALSE(m.worst.empty()) << what;
            const render::note_offset& w = m.worst[0];
            // A key of -1 means that no note is out of time: even the worst entry is matched, with
            // an offset of 0. The two stray cases belong here, since a wrong instrument does not
            // move a note.
            if (s.worst_key < 0) {
                EXPECT_TRUE(w.matched) << what;
                EXPECT_NEAR(w.offset_ticks, 0, 1e-9) << what;
                continue;
            }
            EXPECT_EQ(w.midi.key, s.worst_key) << what;
            // The worst note is the one planted, so it is matched exactly when all 38 are, as in
            // the case of one tick.
            EXPECT_EQ(w.matched, s.matched == 38) << what;
            // Moving key 69 to 70 leaves no XM note on its key, so there is no offset to compare;
            // the NaN in the table stands for that.
            EXPECT_EQ(w.found, !std::isnan(s.worst_ticks)) << what;
            if (w.found) {
                EXPECT_NEAR(w.offset_ticks, s.worst_ticks, 1e-9) << what;
            }
        }
    }
}

// Notes stand on every fourth row, so those up to row 204 number 52, and the first one missed is
// on row 208. At 6 ticks of 2.5 / 120 s a row lasts 0.125 s, which puts it at 26 s.
TEST(SongMatch, LibopenmptsClockDriftsFromTheModulesAtBpmsThatDoNotDivideItsRate)
{
    // 120 BPM: a tick is 918.75 samples, libopenmpt plays 918, a tick's
    // worth early after 1225 ticks (row 204).
    render::grid_song song;
    song.bpm = 120;
    for (uint32_t i = 0; i < 100; ++i) song.notes.push_back({4 * i, 2, 0, 60, 127});
    render::grid_instruments inst;
    inst.xi = {square_xi()};
    inst.channel_instrument[0] = 1;
    render::midi_song midi = render::read_midi(render::grid_midi(song));
    render::xm_timeline t = render::read_xm_timeline(build_xm(render::grid_xm(song, inst)));
    render::note_match module = render::match_notes(midi, t, render::xm_clock::module);
    render::note_match openmpt = render::match_notes(midi, t, render::xm_clock::openmpt, 1.0, 100);
    EXPECT_EQ(module.matched, 100u);
    EXPECT_EQ(openmpt.matched, 52u);  // rows 0 to 204
    // Takes the earliest start among the unmatched entries, so their order in the list does not
    // matter. If none were unmatched, 1e9 would remain and the check would fail.
    double first_missed = 1e9;
    for (const render::note_offset& o : openmpt.worst) {
        if (!o.matched) first_missed = std::min(first_missed, o.midi.seconds);
    }
    EXPECT_NEAR(first_missed, 208 * 0.125, 1e-9);
}

// ---------------------------------------------------------------- length

TEST(SongLength, TheModuleLiesWithinTheSongsEndLessMin2PercentOr1sAndPlus5s)
{
    // For a song of 100 s the bounds are 99 and 105 s; for one of 20 s, 2 percent is the smaller
    // allowance and the lower bound is 19.6. Both clocks and the estimate must lie within them,
    // except that an estimate of 0 counts as none. fits_key_up applies the same rule from the last
    // key-up: at 97 s the bounds are 96 and 102, so 96.0 passes and 95.9 does not.
    struct length_case {
        double song, module, openmpt, estimate;
        bool long_enough, not_too_long, fits_key_up;  // the last key-up 3 s before the end
    } cases[] = {
        {100, 99.0, 99.0, 0, true, true, true},        {100, 98.9, 99.0, 0, false, true, true},
        {100, 99.5, 99.5, 98.95, false, true, true},   {20, 19.6, 19.6, 19.6, true, true, true},
        {20, 19.5, 19.6, 19.6, false, true, true},     {100, 105, 105, 105, true, true, false},
        {100, 105.1, 105, 105, true, false, false},    {100, 104, 104, 105.2, true, false, false},
        {100, 96.0, 96.0, 96.0, false, true, true},    {100, 95.9, 96.0, 96.0, false, true, false},
    };
    for (const length_case& c : cases) {
        // The two structures are filled by hand with just the times that the check compares, so no
        // file has to be built for lengths as fine as these.
        render::midi_song midi;
        midi.last_event_seconds = c.song;
        midi.last_note_off_seconds = c.song - 3;
        render::xm_timeline xm;
        xm.seconds = c.module;
        xm.openmpt_seconds = c.openmpt;
        render::length_check l = render::check_length(midi, xm, c.estimate);
        std::string what = std::to_string(c.song) + " " + std::to_string(c.module) + " " +
                           std::to_string(c.openmpt) + " " + std::to_string(c.estimate);
        EXPECT_EQ(l.long_enough, c.long_enough) << what;
        EXPECT_EQ(l.not_too_long, c.not_too_long) << what;
        EXPECT_EQ(l.fits_key_up, c.fits_key_up) << what;
    }
}

// ----------------------------------------------------- pitch and level

// Two notes of program 0: one bent up a semitone from row 2 to row 5 (the
// module slides there: 103 takes 60 of the 64 units, X14 the rest; E2F
// and X24 back), one at velocity 64 and controller 7 at 100 with a
// vibrato at row 6; a third at velocity 100 from row 9. Each module
// volume is timidity's level times 64.
struct bend_song {
    // The song and a module meant to play it, kept together because the cells are placed by the
    // MIDI ticks: a change to one side needs the same change to the other.
    bytes midi;
    xm_song xm;
};

bend_song bend_fixture()
{
    // 480000 us a quarter is 125 BPM, so rows last 0.12 s. The deltas add up to the bend at tick
    // 48 (row 2), its return at 120 (row 5), both key-offs at 192 (row 8), and the third note from
    // 216 to 312 (rows 9 to 13).
    midi_track_builder track;  // 24 ticks a row at 125 BPM
    track.tempo(0, 480000);
    track.controller(0, 1, 7, 100);
    track.note_on(0, 0, 60, 127);
    track.note_on(0, 1, 64, 64);
    // No bend range is sent, so the default of 2 semitones holds and 4096, half the way up, is one
    // semitone.
    track.pitch_bend(48, 0, 8192 + 4096);
    track.pitch_bend(72, 0, 8192);
    track.note_off(72, 0, 60);
    track.note_off(0, 1, 64);
    track.note_on(24, 0, 62, 100);
    track.note_off(96, 0, 62);
    track.end_of_track(96);
    bend_song b;
    b.midi = build_midi(0, 96, {track.out});
    // Channel 0 sends no controller 7, so its notes are worked out with 90, timidity's starting
    // volume. For velocity 64 and controller 100 the product over 127 squared is 0.397, the power
    // makes it 0.215, and times 64 that rounds to 14, stored as 0x10 + 14.
    auto volume = [](double velocity, double channel) {
        return static_cast<uint8_t>(0x10 + std::lround(64 * std::pow(velocity * channel / (127.0 * 127), 1.66096404744)));
    };
    b.xm.channels = 2;
    b.xm.instruments = {square_xi()};
    xm_pattern p(20, 2);
    p.at(0, 0) = note(49);
    p.at(0, 0).volume = volume(127, 90);
    p.at(0, 1) = note(53);
    p.at(0, 1).volume = volume(64, 100);
    // The slide acts on 5 of the row's 6 ticks, 3 x 4 units each time: 60 units. The fine step on
    // the next row adds 4 to complete the 64 of a semitone. On the way back E2F takes off 15 x 4 =
    // 60, and row 6 the last 4.
    p.at(2, 0) = effect(0x01, 3);
    p.at(3, 0) = effect(0x21, 0x14);
    p.at(5, 0) = effect(0x0E, 0x2F);
    p.at(6, 0) = effect(0x21, 0x24);
    p.at(6, 1) = effect(0x04, 0x44);
    p.at(8, 0).note = p.at(8, 1).note = xm_key_off;
    p.at(9, 0) = note(51);
    p.at(9, 0).volume = volume(100, 90);
    p.at(13, 0).note = xm_key_off;
    b.xm.patterns = {p};
    return b;
}

// A faithful module is still 4 units off on rows 2 and 5, where the slide is not yet complete; 4
// of 64 units are 6.25 cents, which is the worst value of the first case and counts as within.
TEST(SongPitchAndLevel, FollowTheBendRowByRowAndTheLevelsNoteByNote)
{
    struct slip {
        const char* what;
        std::function<void(xm_song&)> plant;
        size_t pitch_within;
        double worst_cents;
        size_t levels_within;
    } slips[] = {
        {"none", [](xm_song&) {}, 19, 6.25, 3},
        {"the slide a row late",
         [](xm_song& x) {
             // Order matters: row 2's slide is copied to row 3 before it is cleared, and the fine
             // step moves on to row 4. Only row 2 is then wrong, with no bend where the song has
             // 100 cents.
             x.patterns[0].at(3, 0) = x.patterns[0].at(2, 0);
             x.patterns[0].at(2, 0) = xm_cell();
             x.patterns[0].at(4, 0) = effect(0x21, 0x14);
         },
         18, -100, 3},
        {"the slide down, not up", [](xm_song& x) { x.patterns[0].at(2, 0).effect = 0x02; }, 13, -193.75, 3},
        {"the velocity left out", [](xm_song& x) { x.patterns[0].at(0, 1).volume = 0x50; }, 19, 6.25, 2},
    };
    for (const slip& s : slips) {
        bend_song b = bend_fixture();
        s.plant(b.xm);
        render::midi_song midi = render::read_midi(b.midi);
        render::xm_timeline t = render::read_xm_timeline(build_xm(b.xm));
        render::note_match m = render::match_notes(midi, t, render::xm_clock::module);
        // The pitch and level checks judge matched notes, so the counts below mean something only
        // if all three were paired.
        ASSERT_EQ(m.matched, 3u) << s.what;
        render::pitch_check pc = render::check_pitch(midi, t, m);
        EXPECT_TRUE(pc.judged) << s.what;
        EXPECT_EQ(pc.rows, 19u) << s.what << ": 8 + 7 steady rows before the key-offs, 4 of the third note";
        // The unsteady row is row 6 of the second note, where the vibrato runs; it is left out of
        // the 19.
        EXPECT_EQ(pc.unsteady, 1u) << s.what;
        // Rows 2, 3 and 4 of the first note, between the bend and its return.
        EXPECT_EQ(pc.bent, 3u) << s.what;
        EXPECT_EQ(pc.within, s.pitch_within) << s.what;
        // Signs are dropped because the faithful module is off by 6.25 cents both ways, below on
        // row 2 and above on row 5, and either may be reported as the worst.
        EXPECT_NEAR(std::fabs(pc.worst_cents), std::fabs(s.worst_cents), 1e-9) << s.what;
        render::level_check lc = render::check_levels(midi, t, m);
        EXPECT_EQ(lc.notes, 3u) << s.what;
        EXPECT_EQ(lc.within, s.levels_within) << s.what;
    }
}

// ---------------------------------------------------------------- sound

// Tones of 8 partials falling as 1 / k^tilt, each decaying over 0.4 s,
// one every 0.25 s through three octaves in the given order, at `level`.
render::stereo tones(double tilt, const std::vector<int>& order, float level = 0.5f)
{
    // Tones start a step apart and last two, so neighbours overlap. Four extra steps leave room
    // for the last one to end, and an empty order still gives one second of silence instead of an
    // empty buffer.
    const size_t step = render::sample_rate / 4;
    render::stereo out;
    out.left.assign(step * (order.size() + 4), 0.0f);
    for (size_t i = 0; i < order.size(); ++i) {
        // Orders 0 to 11 reach keys 48 to 81. The highest is 880 Hz, so its eighth partial, 7040
        // Hz, stays well below half the sample rate.
        double hz = render::midi_note_hz(48 + 3 * order[i]);
        for (size_t j = 0; j < 2 * step && i * step + j < out.left.size(); ++j) {
            double t = static_cast<double>(j) / render::sample_rate, v = 0;
            for (int k = 1; k <= 8; ++k) v += std::sin(2 * pi * k * hz * t) / std::pow(k, tilt);
            out.left[i * step + j] += static_cast<float>(level * 0.3 * v * std::exp(-t / 0.4));
        }
    }
    out.right = out.left;
    return out;
}

TEST(SongSound, MeasuresShapeAndRisesAndFallsWhateverTheLevel)
{
    std::vector<int> up, shuffled;
    for (int i = 0; i < 12; ++i) {
        up.push_back(i);
        // 5 and 12 share no factor, so this visits each of the 12 pitches once: 0, 5, 10, 3, 8 and
        // so on. The overall spectrum stays nearly the same and only the times change.
        shuffled.push_back((i * 5) % 12);
    }
    render::sound_features reference = render::analyse_sound(tones(1, up));
    auto against = [&](const render::stereo& s) {
        return render::compare_sounds(reference, render::analyse_sound(s));
    };
    render::sound_comparison same = against(tones(1, up));
    render::sound_comparison quieter = against(tones(1, up, 0.05f));
    render::sound_comparison later = against(render::delayed(tones(1, up), 0.1));
    render::sound_comparison duller = against(tones(2.5, up));
    render::sound_comparison reordered = against(tones(1, shuffled));
    render::sound_comparison silence = against(tones(1, {}));

    // The second is a tenth of the reference's amplitude, 20 dB down, and must still compare as
    // identical.
    for (const render::sound_comparison* c : {&same, &quieter}) {
        EXPECT_NEAR(c->timbre_db, 0, 1e-6);
        EXPECT_NEAR(c->register_mean, 1, 1e-9);
        EXPECT_NEAR(c->register_min, 1, 1e-9);
        EXPECT_NEAR(c->loudness_correlation, 1, 1e-9);
        EXPECT_EQ(c->lag_seconds, 0);
    }
    // The lag is found in steps of the analysis hop, so half a hop is the nearest it can be held
    // to. The register score still drops, which shows that it is taken without shifting the sound
    // back into place.
    EXPECT_NEAR(later.lag_seconds, 0.1, render::analysis_hop_seconds / 2);
    EXPECT_LT(later.register_mean, 0.9);
    // Another shape at the same times: far in timbre, alike in time.
    EXPECT_GT(duller.timbre_db, 4);
    EXPECT_GT(duller.register_mean, 0.9);
    EXPECT_EQ(duller.lag_seconds, 0);
    // The same shape at other times.
    EXPECT_LT(reordered.register_mean, later.register_mean);
    EXPECT_LT(reordered.register_min, 0.5);
    // Silence has no variation to correlate, so the scores must come out as a plain 0 and not as
    // NaN, which would fail these comparisons.
    EXPECT_GT(silence.timbre_db, 25);
    EXPECT_EQ(silence.register_mean, 0);
    EXPECT_EQ(silence.loudness_correlation, 0);
}

// A piano melody as timidity plays it with freepats, and modules made of
// the freepats piano's faithful XI: played as written, a row late, and on
// another instrument.
TEST(SongSound, RanksTheFaithfulModuleNearerToFreepatsThanFluidR3)
{
    REQUIRE_TIMIDITY();
    REQUIRE_FREEPATS();
    REQUIRE_FLUIDR3();
    render::set_config set = render::read_set_config(freepats_cfg);
    // Both programs must exist before set.melodic[0] and set.melodic[73] are used below, because
    // operator[] would add an empty path for a missing one.
    ASSERT_TRUE(set.melodic.count(0) && set.melodic.count(73));
    render::grid_song song;
    const uint8_t tune[] = {60, 64, 67, 72, 71, 67, 64, 62, 60, 57, 55, 60};
    for (uint32_t i = 0; i < 12; ++i) song.notes.push_back({4 * i, 3, 0, tune[i], 127});
    render::grid_song late = song;
    // Moves every note by one row, 0.12 s, which is the lag expected of row_late further down.
    for (render::grid_note& n : late.notes) n.row += 1;

    std::string dir = make_temp_dir();
    write_file(dir + "/song.mid", render::grid_midi(song));
    // The helpers use EXPECT and not ASSERT because they return a value, and a fatal assertion can
    // only leave a function that returns void.
    auto timidity = [&](const render::timidity_setup& setup) {
        render::timidity_render r = render::render_midi_timidity(dir + "/song.mid", setup, 30);
        EXPECT_EQ(r.exit_status, 0) << setup.label << ": " << r.errors;
        return render::analyse_sound(r.audio, 10);
    };
    auto module = [&](const render::grid_song& s, const bytes& xi) {
        render::grid_instruments inst;
        inst.xi = {xi};
        // One instrument, used for channel 0, so the piano and the flute modules differ in the XI
        // alone.
        inst.channel_instrument[0] = 1;
        render::module_render r = render::render_module_openmpt(build_xm(render::grid_xm(s, inst)), 30);
        EXPECT_TRUE(r.loaded && r.log.empty() && r.warnings.empty()) << r.error << r.log;
        return render::analyse_sound(r.audio, 10);
    };
    render::sound_features freepats = timidity(render::timidity_with_config(freepats_cfg));
    bytes piano = render::faithful_xi(set.melodic[0]);
    render::sound_comparison faithful = render::compare_sounds(freepats, module(song, piano));
    render::sound_comparison row_late = render::compare_sounds(freepats, module(late, piano));
    render::sound_comparison flute =
        render::compare_sounds(freepats, module(song, render::faithful_xi(set.melodic[73])));
    render::sound_comparison fluidr3 =
        render::compare_sounds(freepats, timidity(render::timidity_with_config(render::fluidr3_cfg)));

    // The rankings compare scores with each other instead of fixed values: the faithful module has
    // to come nearer to freepats than another sound set playing the same file.
    EXPECT_LT(faithful.timbre_db, fluidr3.timbre_db);
    EXPECT_GT(faithful.register_mean, fluidr3.register_mean);
    EXPECT_EQ(faithful.lag_seconds, 0) << "timidity plays from MIDI time 0, as the module";
    EXPECT_GT(flute.timbre_db, faithful.timbre_db + 3);
    EXPECT_NEAR(row_late.lag_seconds, 0.12, render::analysis_hop_seconds / 2);
    // The row-late module has the same instrument and notes, so the drop comes from timing alone.
    EXPECT_LT(row_late.register_mean, faithful.register_mean - 0.1);
}

// The requested bank is looked up in both sets before either one's bank 0. Drum kit 16 therefore
// goes to the system, though the set has key 36 in kit 0, while kit 25, which neither has, falls
// back to the set. Where both hold an entry, as for bank 0 program 0, the set wins.
TEST(SongSets, TimidityTakesAnEntryFromTheSetReadLastThenFromBankZero)
{
    render::set_config set, system;
    set.banks[{0, 0}] = {"piano.pat", ""};
    set.drumsets[{0, 36}] = {"kick.pat", ""};
    system.banks[{0, 0}] = {"%font sys", ""};
    system.banks[{0, 3}] = {"%font sys", ""};
    system.banks[{8, 4}] = {"%font sys", ""};
    system.drumsets[{16, 36}] = {"%font sys", ""};
    struct who_case {
        bool drum;
        int bank, number;
        const char* who;
    } cases[] = {
        {false, 0, 0, "set"},    {false, 0, 3, "system"}, {false, 0, 5, "none"},
        {false, 8, 0, "set"},    {false, 8, 4, "system"}, {false, 8, 3, "system"},
        {true, 0, 36, "set"},    {true, 16, 36, "system"}, {true, 25, 36, "set"},
        {true, 0, 38, "none"},
    };
    for (const who_case& c : cases) {
        EXPECT_EQ(render::who_plays(set, system, c.drum, c.bank, c.number), c.who)
            << c.drum << " " << c.bank << " " << c.number;
    }
}

// What the set lacks plays nothing; a drum kit the set lacks plays its
// drum set 0, sample for sample, as timidity falls back to it.
TEST(SongSets, TheSetAlonePlaysAsTimidityWithNoOtherSet)
{
    REQUIRE_TIMIDITY();
    REQUIRE_FREEPATS();
    render::set_config set = render::read_set_config(freepats_cfg);
    ASSERT_TRUE(set.melodic.count(0));
    EXPECT_TRUE(file_exists(set.melodic[0])) << set.melodic[0];
    ASSERT_TRUE(set.drums.count(36));
    EXPECT_TRUE(file_exists(set.drums[36])) << set.drums[36];
    // The options keep the space that separates them from the file name, so they can be put back
    // behind it as they are.
    EXPECT_EQ(set.drumsets[std::make_pair(0, 36)].options, " amp=100");
    ASSERT_FALSE(set.melodic.count(3)) << "freepats has no honky-tonk piano";

    std::string dir = make_temp_dir();
    // Each call overwrites the same song.mid, which is fine as the render has finished by the time
    // play returns.
    auto play = [&](const render::grid_song& song, const render::timidity_setup& setup) {
        write_file(dir + "/song.mid", render::grid_midi(song));
        render::timidity_render r = render::render_midi_timidity(dir + "/song.mid", setup, 30);
        EXPECT_EQ(r.exit_status, 0) << setup.label << ": " << r.errors;
        return r.audio.left;
    };
    render::grid_song song;
    song.programs[0] = 3;
    song.programs[1] = 0;
    // The second note starts on row 8, at 0.96 s, so the window up to 0.9 s holds program 3 alone
    // and the one from 0.96 s the piano. Hearing the piano shows that the silence before it is not
    // a failed render.
    song.notes = {{0, 4, 0, 60, 127}, {8, 4, 1, 60, 127}};
    render::samples alone = play(song, render::timidity_with_set_only(freepats_cfg));
    EXPECT_LT(render::rms_db(alone, 0, 0.9), -70) << "program 3 plays nothing";
    EXPECT_GT(render::rms_db(alone, 0.96, 1.5), -40) << "program 0 plays the piano";

    render::grid_song kit;
    kit.notes = {{0, 4, 9, 36, 127}};
    render::samples kit_0 = play(kit, render::timidity_with_config(freepats_cfg));
    // The same drum note with kit 16 chosen on channel 9, a kit the set does not have.
    kit.programs[9] = 16;
    render::samples kit_16 = play(kit, render::timidity_with_set_only(freepats_cfg));
    // Has to come before the comparison: two silent renders would be equal as well and prove
    // nothing.
    ASSERT_GT(render::rms_db(kit_0, 0, 0.5), -40);
    EXPECT_TRUE(kit_0 == kit_16);
}

}  // namespace
