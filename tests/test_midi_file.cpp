// The Standard MIDI File reader, in process, on files built with
// midi_fixtures.h: every event as a line of text with all its fields, so a
// test compares the whole song.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "formats/midi/midi_file.h"
#include "midi_fixtures.h"

namespace {

// Builds small MIDI files in memory, hands them to read_midi_file through a stream and checks what
// comes back: the song as listed text, or the error code with its name. read_bytes puts the bytes
// in a temporary stream, reads them and closes it, while read_from makes the bare call and also
// serves the fopencookie streams whose reads fail or go on for ever. Tables of cases run through
// one loop, so a new case is one more row. The results expected of malformed files follow
// timidity's lenient reading, not a strict one.
FILE* stream_of(const bytes& content)
{
    FILE* f = std::tmpfile();
    // An empty vector may hand out a null data pointer, so nothing is written for the empty file;
    // the stream is then simply at its end from the start.
    if (!content.empty()) std::fwrite(content.data(), 1, content.size(), f);
    // The write left the position behind the last byte. Without going back, the reader would find
    // the end of the file at once.
    std::rewind(f);
    return f;
}

// Keeps the error and the song together, so that a test of a failed read can also check what was
// left in the song.
struct read_result {
    run_error error;
    midi_song song;
};

// Leaves the stream open: whoever opened it closes it, since the fopencookie streams and the
// temporary ones both come through here.
read_result read_from(FILE* f)
{
    read_result r;
    r.error = read_midi_file(f, r.song);
    return r;
}

read_result read_bytes(const bytes& file)
{
    FILE* f = stream_of(file);
    read_result r = read_from(f);
    std::fclose(f);
    return r;
}

const char* kind_name(midi_event_kind kind)
{
    // There is no default, so a compiler that checks switches over enumerations can point out a
    // kind added later. The "?" below then shows up in a listing as a plain mismatch.
    switch (kind) {
    case midi_note_off: return "off";
    case midi_note_on: return "on";
    case midi_key_pressure: return "keypress";
    case midi_controller: return "ctrl";
    case midi_program: return "prog";
    case midi_channel_pressure: return "chanpress";
    case midi_pitch_bend: return "bend";
    case midi_tempo: return "tempo";
    }
    return "?";
}

// "TICK tTRACK cCHANNEL pPORT KIND DATA DATA DATA", one line an event, and
// "=VALUE" behind a pitch bend or a tempo.
std::string listing(const midi_song& song)
{
    std::string out;
    for (const midi_event& e : song.events) {
        char line[96];
        // All three data bytes are printed whatever the kind, so the expected texts also pin the
        // unused ones to 0: a program change reads "prog 5 0 0".
        int length = std::snprintf(line, sizeof line, "%" PRIu64 " t%u c%u p%u %s %u %u %u", e.tick,
                                   unsigned(e.track), unsigned(e.channel), unsigned(e.port),
                                   kind_name(e.kind), unsigned(e.data[0]), unsigned(e.data[1]),
                                   unsigned(e.data[2]));
        if (e.kind == midi_pitch_bend || e.kind == midi_tempo) {
            // The value is worked out from the same data bytes that are printed before it, so a
            // line checks both. Tempo 7 161 32 is 7 * 65536 + 161 * 256 + 32 = 500000, and bend 0
            // 64 is 64 * 128 + 0 = 8192.
            uint32_t value = e.kind == midi_tempo ? tempo_microseconds(e) : pitch_bend_value(e);
            std::snprintf(line + length, sizeof line - size_t(length), " =%u", unsigned(value));
        }
        out += line;
        out += "\n";
    }
    return out;
}

// Takes the length from the field and does not look for a terminating NUL, so a name with a NUL
// inside it is compared whole.
std::string text_of(const midi_text& text)
{
    return std::string(text.bytes, text.bytes + text.length);
}

// The events alone, for tracks that are meant to lack an end-of-track event; with_end is the
// counterpart for complete ones.
bytes body_of(const midi_track_builder& t)
{
    return t.out;
}

// The builder is taken by value, so the end-of-track event goes into a copy and the caller's
// builder can still be used without one.
bytes with_end(midi_track_builder t, uint32_t ticks = 0)
{
    t.end_of_track(ticks);
    return t.out;
}

bytes concat(std::initializer_list<bytes> parts)
{
    bytes out;
    for (const bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// ------------------------------------------------------------ events

TEST(MidiFile, Format0ReadsEveryKindOfEventWithRunningStatus)
{
    midi_track_builder t;
    t.tempo(0, 500000);
    t.program(0, 1, 5);
    t.note_on(0, 1, 60, 100);
    // A delta followed by raw bytes writes an event without its status byte, which the typed calls
    // such as note_on are not used for here. The status in force is the 0x91 of the note-on
    // before.
    t.delta(10);
    t.raw({62, 80});  // running status: a note-on
    t.delta(0);
    t.raw({60, 0});  // a note-on of velocity 0 is a note-off
    t.meta(5, 0x06, as_bytes("marker"));
    t.delta(0);
    t.raw({62, 0});  // the running status outlives a meta event...
    t.sysex(0, {0x41, 0x10, 0xF7});
    t.delta(0);
    t.raw({64, 127});  // ...and a system exclusive message
    t.note_off(1, 1, 64, 33);
    t.controller(0, 2, 7, 100);
    t.delta(0);
    // 0xC8 is 200 and comes out as 127. Dropping the top bit, as is done for the note-on further
    // down, would give 72 instead, so the two rules must stay apart.
    t.raw({10, 0xC8});  // a controller value above 127 is 127
    t.key_pressure(2, 3, 60, 30);
    t.channel_pressure(0, 3, 40);
    t.pitch_bend(3, 4, 8192);
    t.delta(0);
    // Running status again, now a pitch bend on channel 4: 127 + 127 * 128 = 16383, the highest
    // value.
    t.raw({0x7F, 0x7F});
    t.delta(0);
    // 0xBC loses its top bit and becomes 60, 0xE4 becomes 100, and neither is taken for a new
    // status byte.
    t.raw({0x94, 0xBC, 0xE4});  // data bytes with the top bit set lose it
    t.delta(0);
    t.raw({0xF2, 0x90, 0x3C});  // a system message and its 2 data bytes...
    t.delta(0);
    // All three bytes have to be used up at tick 21. Were one left over, it would be read as the
    // next delta time and the rest of the track would shift.
    t.raw({0x01, 0x02, 0x03});  // ...repeated in the running status
    t.delta(4);
    // Gives no event in the song, yet its delta time counts: the note behind it stands at 21 + 4 =
    // 25.
    t.raw({0xF8});
    t.note_on(0, 15, 127, 1);
    t.tempo(0, 0);  // timidity plays ticks of 0 microseconds as they come
    t.tempo(0, 0xFFFFFF);
    // The end-of-track event comes 7 ticks behind the last tempo, so an end tick of 32 rather than
    // 25 would show that it had been counted.
    read_result r = read_bytes(build_midi(0, 96, {with_end(t, 7)}));
    ASSERT_FALSE(failed(r.error)) << error_text(r.error.code);
    EXPECT_EQ(listing(r.song),
              "0 t0 c0 p0 tempo 7 161 32 =500000\n"
              "0 t0 c1 p0 prog 5 0 0\n"
              "0 t0 c1 p0 on 60 100 0\n"
              "10 t0 c1 p0 on 62 80 0\n"
              "10 t0 c1 p0 off 60 0 0\n"
              "15 t0 c1 p0 off 62 0 0\n"
              "15 t0 c1 p0 on 64 127 0\n"
              "16 t0 c1 p0 off 64 33 0\n"
              "16 t0 c2 p0 ctrl 7 100 0\n"
              "16 t0 c2 p0 ctrl 10 127 0\n"
              "18 t0 c3 p0 keypress 60 30 0\n"
              "18 t0 c3 p0 chanpress 40 0 0\n"
              "21 t0 c4 p0 bend 0 64 0 =8192\n"
              "21 t0 c4 p0 bend 127 127 0 =16383\n"
              "21 t0 c4 p0 on 60 100 0\n"
              "25 t0 c15 p0 on 127 1 0\n"
              "25 t0 c0 p0 tempo 0 0 0 =0\n"
              "25 t0 c0 p0 tempo 255 255 255 =16777215\n");
    EXPECT_EQ(r.song.format, 0);
    EXPECT_EQ(r.song.tracks_announced, 1);
    EXPECT_EQ(r.song.track_count, 1);
    EXPECT_EQ(r.song.end_tick, 25u);  // the last event's; the end-of-track event is none
    EXPECT_EQ(r.song.division.ticks_per_quarter, 96u);
    EXPECT_FALSE(r.song.division.smpte);
}

// timidity plays a note-off and a note-on at one tick in different tracks in
// track order: with the note-on's track first the note is cut at once, with
// the note-off's first it sounds (measured: an organ note at tick 480 of 480
// per quarter, silent from 0.5 s, or sounding to 1.5 s).
TEST(MidiFile, TracksMergeInTimeOrderAndByTrackAtOneTick)
{
    midi_track_builder tempo_track;
    tempo_track.tempo(0, 400000);
    tempo_track.tempo(960, 600000);
    midi_track_builder first;
    first.note_on(480, 0, 60, 90);
    first.note_off(480, 0, 60);
    first.note_on(0, 0, 62, 90);
    // Deltas add up within each track on its own: this one reaches ticks 480, 480 and 1440, the
    // one before it 480, 960 and 960. At a shared tick the lower track goes first, and events of
    // one track keep their file order, so at 960 the note-off of 60 stays ahead of the note-on of
    // 62.
    midi_track_builder second;
    second.note_off(480, 0, 60);
    second.controller(0, 1, 64, 127);
    second.note_on(960, 1, 40, 50);
    read_result r = read_bytes(build_midi(1, 480, {with_end(tempo_track), with_end(first),
                                                   with_end(second)}));
    ASSERT_FALSE(failed(r.error)) << error_text(r.error.code);
    EXPECT_EQ(listing(r.song),
              "0 t0 c0 p0 tempo 6 26 128 =400000\n"
              "480 t1 c0 p0 on 60 90 0\n"
              "480 t2 c0 p0 off 60 64 0\n"
              "480 t2 c1 p0 ctrl 64 127 0\n"
              "960 t0 c0 p0 tempo 9 39 192 =600000\n"
              "960 t1 c0 p0 off 60 64 0\n"
              "960 t1 c0 p0 on 62 90 0\n"
              "1440 t2 c1 p0 on 40 50 0\n");
    EXPECT_EQ(r.song.track_count, 3);
    EXPECT_EQ(r.song.end_tick, 1440u);
}

TEST(MidiFile, ManyTracksMergeStably)
{
    // Seven tracks (an odd count, merged in rounds), each with a note at
    // every tick 0, 10, 20: at each tick the tracks come in order.
    std::vector<bytes> tracks;
    std::string expected;
    for (uint8_t k = 0; k < 7; ++k) {
        midi_track_builder t;
        // The channel equals the track and the key equals the round, so each line of the listing
        // tells where its note came from. The deltas 0, 10 and 10 give the ticks 0, 10 and 20.
        for (int n = 0; n < 3; ++n) t.note_on(n == 0 ? 0 : 10, k, uint8_t(n), 1);
        tracks.push_back(with_end(t));
    }
    // Ticks outside and tracks inside: the 21 lines in the order the merge must give, while the
    // tracks above were filled the other way round.
    for (int n = 0; n < 3; ++n) {
        for (unsigned k = 0; k < 7; ++k) {
            expected += std::to_string(n * 10) + " t" + std::to_string(k) + " c" +
                        std::to_string(k) + " p0 on " + std::to_string(n) + " 1 0\n";
        }
    }
    read_result r = read_bytes(build_midi(1, 96, tracks));
    ASSERT_FALSE(failed(r.error));
    EXPECT_EQ(listing(r.song), expected);
}

// The port is a state of one track. It holds from the meta event onwards and not for the note
// before it, a malformed port event leaves it as it was (3 here, not 1), and it does not carry
// over into the next track.
TEST(MidiFile, PortMetaEventMarksTheTracksLaterMessages)
{
    midi_track_builder first;
    first.note_on(0, 0, 60, 1);
    first.meta(0, 0x21, {0x13});  // timidity keeps the low 4 bits
    first.note_on(0, 0, 61, 1);
    first.meta(0, 0x21, {1, 2});  // of another length it is no port
    first.note_on(0, 0, 62, 1);
    midi_track_builder second;  // each track starts on port 0
    second.note_on(1, 0, 63, 1);
    read_result r = read_bytes(build_midi(1, 96, {with_end(first), with_end(second)}));
    ASSERT_FALSE(failed(r.error));
    EXPECT_EQ(listing(r.song),
              "0 t0 c0 p0 on 60 1 0\n"
              "0 t0 c0 p3 on 61 1 0\n"
              "0 t0 c0 p3 on 62 1 0\n"
              "1 t1 c0 p0 on 63 1 0\n");
}

TEST(MidiFile, TicksCountPast32Bits)
{
    midi_track_builder t;
    // 0x0FFFFFFF is the largest delta time that four bytes of seven bits can hold. Twenty of them
    // make 5368709100, past the 32-bit limit of 4294967295; a 32-bit count would wrap to
    // 1073741804.
    for (int i = 0; i < 20; ++i) t.note_on(0x0FFFFFFF, 0, 60, 1);
    read_result r = read_bytes(build_midi(0, 96, {with_end(t)}));
    ASSERT_FALSE(failed(r.error));
    ASSERT_EQ(r.song.events.size(), 20u);
    EXPECT_EQ(r.song.end_tick, 20ull * 0x0FFFFFFF);
}

// ------------------------------------------------------------ division

TEST(MidiFile, DivisionAsTimidityCountsIt)
{
    // The top bit of the raw field selects SMPTE. The high byte is then the frame rate negated in
    // two's complement and the low byte the ticks a frame: 0xE728 gives 0x100 - 0xE7 = 25 frames
    // and 0x28 = 40 ticks, so (25 - 1) * 40 = 960 ticks a quarter. Without SMPTE both of these
    // fields are expected to be 0.
    struct division_case {
        uint16_t raw;
        bool smpte;
        uint8_t frames, ticks_per_frame;
        uint32_t ticks_per_quarter;
    };
    // SMPTE: timidity divides the tempo's quarter note into (frames - 1) x
    // ticks; measured: 1000 ticks of 25 x 40 play in 0.522 s at the default
    // tempo (500000 / 960 microseconds a tick), 2400 of 30 x 80 in 0.517 s,
    // 2400 of 24 x 100 in 0.522 s.
    const division_case cases[] = {
        {480, false, 0, 0, 480},       {1, false, 0, 0, 1},
        {0x7FFF, false, 0, 0, 32767},  {0xE728, true, 25, 40, 960},
        {0xE250, true, 30, 80, 2320},  {0xE864, true, 24, 100, 2300},
        {0xE301, true, 29, 1, 28},     {0x80FF, true, 128, 255, 127 * 255},
    };
    for (const division_case& c : cases) {
        midi_track_builder t;
        t.note_on(0, 0, 60, 1);
        read_result r = read_bytes(build_midi(0, c.raw, {with_end(t)}));
        ASSERT_FALSE(failed(r.error)) << c.raw;
        const midi_division& d = r.song.division;
        EXPECT_EQ(d.raw, c.raw);
        EXPECT_EQ(d.smpte, c.smpte) << c.raw;
        EXPECT_EQ(d.frames_per_second, c.frames) << c.raw;
        EXPECT_EQ(d.ticks_per_frame, c.ticks_per_frame) << c.raw;
        EXPECT_EQ(d.ticks_per_quarter, c.ticks_per_quarter) << c.raw;
    }
}

// ------------------------------------------------------------ name and text

TEST(MidiFile, NameAndTextAreTheFirstTracksFirstNonEmptyOnes)
{
    // Each inner list holds one track's meta events as pairs of type and content, 0x03 for a name
    // and 0x01 for a text. The later track's name in the first case must not fill in for the first
    // track's missing one.
    struct name_case {
        const char* what;
        uint16_t format;
        std::vector<std::vector<std::pair<uint8_t, std::string>>> tracks;  // metas by track
        std::string name, text;
    };
    // The length is given because a string made from the literal alone would stop at the NUL
    // behind the "a".
    const std::string raw("a\0\xFF\n b", 6);
    const std::string long_name(300, 'n');
    const name_case cases[] = {
        {"none", 1, {{}, {{0x03, "later track"}}}, "", ""},
        {"first of the first track", 1,
         {{{0x01, "hello"}, {0x03, "Song"}, {0x03, "Other"}, {0x01, "again"}}, {{0x03, "T2"}}},
         "Song", "hello"},
        {"empty ones passed over", 1, {{{0x03, ""}, {0x01, ""}, {0x03, "Kept"}, {0x01, "t"}}},
         "Kept", "t"},
        {"raw bytes", 0, {{{0x03, raw}}}, raw, ""},
        {"cut to 255 bytes", 0, {{{0x03, long_name}, {0x01, long_name}}}, long_name.substr(0, 255),
         long_name.substr(0, 255)},
    };
    for (const name_case& c : cases) {
        std::vector<bytes> tracks;
        for (const auto& metas : c.tracks) {
            midi_track_builder t;
            for (const auto& [type, text] : metas) t.meta(0, type, as_bytes(text));
            // One note a track also makes the event count equal to the track count, which is
            // checked below. A reader that lost its place in a long or empty text would miss the
            // note.
            t.note_on(1, 0, 60, 1);  // read behind every meta
            tracks.push_back(with_end(t));
        }
        read_result r = read_bytes(build_midi(c.format, 96, tracks));
        ASSERT_FALSE(failed(r.error)) << c.what;
        EXPECT_EQ(text_of(r.song.name), c.name) << c.what;
        EXPECT_EQ(text_of(r.song.text), c.text) << c.what;
        EXPECT_EQ(r.song.events.size(), c.tracks.size()) << c.what;
    }
}

// ------------------------------------------------------------ sloppy files

midi_track_builder one_note(uint8_t key)
{
    // Eight bytes of events, or twelve with the end-of-track event. The cut positions in the error
    // tests further down count on these sizes.
    midi_track_builder t;
    t.note_on(0, 0, key, 1);
    t.note_off(10, 0, key);
    return t;
}

const std::string notes_60_and_62 =
    "0 t0 c0 p0 on 60 1 0\n"
    "0 t1 c0 p0 on 62 1 0\n"
    "10 t0 c0 p0 off 60 64 0\n"
    "10 t1 c0 p0 off 62 64 0\n";
const std::string note_60 =
    "0 t0 c0 p0 on 60 1 0\n"
    "10 t0 c0 p0 off 60 64 0\n";

// The length written into the chunk is independent of what follows: the six bytes of fields are
// there even when it says 0, and extra bytes come behind them. All fields are big-endian.
bytes header_chunk(uint32_t length, uint16_t format, uint16_t tracks, uint16_t division,
                   const bytes& extra = {})
{
    bytes fields = {uint8_t(format >> 8), uint8_t(format), uint8_t(tracks >> 8), uint8_t(tracks),
                    uint8_t(division >> 8), uint8_t(division)};
    return midi_chunk("MThd", length, concat({fields, extra}));
}

TEST(MidiFile, SloppyFilesReadAsTimidityReadsThem)
{
    const bytes a = with_end(one_note(60));
    const bytes b = with_end(one_note(62));
    const bytes a_open = body_of(one_note(60));  // no end-of-track event
    const bytes mtrk_a = midi_track_chunk(a);
    const bytes mtrk_b = midi_track_chunk(b);
    bytes eot_with_data = body_of(one_note(60));
    // Nothing follows the length 5, so the next chunk starts right there. A reader that skipped
    // five bytes would swallow "MTrk" and the first byte of its length, and lose the second track.
    eot_with_data.insert(eot_with_data.end(), {0x00, 0xFF, 0x2F, 0x05});  // its 5 bytes are not there
    struct sloppy_case {
        const char* what;
        bytes file;
        std::string events;
        uint16_t tracks_read;
    };
    // The lengths are chosen for where they lead. Ten bytes too many passes over the next track's
    // 8-byte chunk header and its first two bytes, landing on 0x3E 0x01, whose second byte is
    // unprintable and so ends the reading. The XFIH chunk holds "MTr" to catch a reader that
    // searches for the next track instead of using the length.
    const sloppy_case cases[] = {
        {"a longer header's excess is passed over",
         concat({header_chunk(10, 1, 2, 96, {1, 2, 3, 4}), mtrk_a, mtrk_b}), notes_60_and_62, 2},
        {"a header length below 6 still has its fields",
         concat({header_chunk(0, 1, 2, 96), mtrk_a, mtrk_b}), notes_60_and_62, 2},
        {"behind a RIFF RMID wrapper",
         concat({as_bytes("RIFF"), {0, 0, 0, 0}, as_bytes("RMIDdata"), {0, 0, 0, 0},
                 build_midi(1, 96, {a, b})}),
         notes_60_and_62, 2},
        {"behind a MacBinary header", concat({bytes(128, 0), build_midi(1, 96, {a, b})}),
         notes_60_and_62, 2},
        {"format 0 reads one track whatever the header says",
         concat({midi_header_chunk(0, 2, 96), mtrk_a, mtrk_b}), note_60, 1},
        {"format 0 announcing no track reads one", concat({midi_header_chunk(0, 0, 96), mtrk_a}),
         note_60, 1},
        {"fewer tracks than announced", concat({midi_header_chunk(1, 5, 96), mtrk_a, mtrk_b}),
         notes_60_and_62, 2},
        {"bytes behind the last announced track are never read",
         concat({midi_header_chunk(1, 1, 96), mtrk_a, mtrk_b, {0x00, 0x01}}), note_60, 1},
        {"a chunk header cut short behind the tracks",
         concat({midi_header_chunk(1, 3, 96), mtrk_a, mtrk_b, as_bytes("MTr")}), notes_60_and_62, 2},
        {"a chunk of another id is passed over",
         concat({midi_header_chunk(1, 2, 96), mtrk_a, midi_chunk("XFIH", 3, {'M', 'T', 'r'}), mtrk_b}),
         notes_60_and_62, 2},
        {"unprintable bytes where a chunk belongs end the reading",
         concat({midi_header_chunk(1, 2, 96), mtrk_a, midi_chunk("\x01XYZ", 0, {}), mtrk_b}),
         note_60, 1},
        {"a track length too short: read on to its end-of-track event",
         concat({midi_header_chunk(1, 2, 96), midi_chunk("MTrk", 4, a), mtrk_b}), notes_60_and_62, 2},
        {"a track length too long in the last track",
         concat({midi_header_chunk(1, 2, 96), mtrk_a, midi_chunk("MTrk", 1000, b)}),
         notes_60_and_62, 2},
        {"a track length too long before another: it lands inside that one, and the reading ends",
         concat({midi_header_chunk(1, 2, 96), midi_chunk("MTrk", uint32_t(a.size() + 10), a), mtrk_b}),
         note_60, 1},
        {"a track length of 2^31 or more: the next chunk follows the end-of-track event",
         concat({midi_header_chunk(1, 2, 96), midi_chunk("MTrk", 0xFFFFFFFF, a), mtrk_b}),
         notes_60_and_62, 2},
        {"no end-of-track event at the end of the file",
         concat({midi_header_chunk(1, 2, 96), mtrk_a, midi_track_chunk(body_of(one_note(62)))}),
         notes_60_and_62, 2},
        {"no end-of-track event where the next track begins",
         concat({midi_header_chunk(1, 2, 96), midi_track_chunk(a_open), mtrk_b}), notes_60_and_62, 2},
        {"an end-of-track event's length is not read on",
         concat({midi_header_chunk(1, 2, 96), midi_track_chunk(eot_with_data), mtrk_b}),
         notes_60_and_62, 2},
        {"a track count of 32768 or more is negative to timidity: no track",
         concat({midi_header_chunk(1, 0x8000, 96), mtrk_a}), "", 0},
    };
    for (const sloppy_case& c : cases) {
        read_result r = read_bytes(c.file);
        ASSERT_FALSE(failed(r.error)) << c.what << ": " << error_text(r.error.code);
        EXPECT_EQ(listing(r.song), c.events) << c.what;
        // Counts the tracks that were read, not those the header announced: a header saying 5 with
        // two tracks behind it gives 2.
        EXPECT_EQ(r.song.track_count, c.tracks_read) << c.what;
    }
}

TEST(MidiFile, TempoOfAnotherLength)
{
    midi_track_builder t;
    t.meta(0, 0x51, {0x07, 0xA1, 0x20, 0x55});  // the first three bytes
    // Although it sets no tempo, its delta time still counts, so the note behind it lies at tick
    // 1.
    t.meta(1, 0x51, {0x07, 0xA1});              // no tempo
    t.note_on(0, 0, 60, 1);
    read_result r = read_bytes(build_midi(0, 96, {with_end(t)}));
    ASSERT_FALSE(failed(r.error));
    EXPECT_EQ(listing(r.song),
              "0 t0 c0 p0 tempo 7 161 32 =500000\n"
              "1 t0 c0 p0 on 60 1 0\n");
}

// ------------------------------------------------------------ errors

struct error_case {
    const char* what;
    bytes file;
    tembrix_error code;
    const char* name;
};

void expect_errors(const error_case* cases, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        const error_case& c = cases[i];
        read_result r = read_bytes(c.file);
        EXPECT_EQ(r.error.code, c.code) << c.what << ": " << error_text(r.error.code);
        EXPECT_STREQ(r.error.name, c.name) << c.what;
        // A failed read leaves no events behind, even when an earlier track was read in full, as
        // in the cases below where the second track is the broken one.
        EXPECT_TRUE(r.song.events.empty()) << c.what;
    }
}

// Takes the body as it is, with no end-of-track event added, so the caller decides how the track
// ends.
bytes track_of(const bytes& body)
{
    return build_midi(0, 96, {body});
}

TEST(MidiFile, FilesThatAreNoMidiFileOrNotOneToPlay)
{
    midi_track_builder t = one_note(60);
    const bytes track = midi_track_chunk(with_end(t));
    // The last two cases both come to no ticks a quarter, which nothing could be timed by: 0xE700
    // is (25 - 1) * 0, and 0xFF28 is (1 - 1) * 40. The WAVE and the double MacBinary cases have a
    // good MIDI file behind the wrapper, so the wrapper alone must cause the refusal.
    const error_case cases[] = {
        {"empty", {}, error_not_midi, ""},
        {"another id", concat({as_bytes("MThx"), {0, 0, 0, 6}, slice(midi_header_chunk(0, 1, 96), 8)}),
         error_not_midi, ""},
        {"a RIFF file but no RMID",
         concat({as_bytes("RIFF"), {0, 0, 0, 0}, as_bytes("WAVEdata"), {0, 0, 0, 0},
                 build_midi(0, 96, {with_end(t)})}),
         error_not_midi, ""},
        {"two MacBinary headers", concat({bytes(256, 0), build_midi(0, 96, {with_end(t)})}),
         error_not_midi, ""},
        {"a header cut short", slice(midi_header_chunk(0, 1, 96), 0, 13), error_not_midi, ""},
        {"format 2", concat({midi_header_chunk(2, 1, 96), track}), error_midi_format, "2"},
        {"format 3", concat({midi_header_chunk(3, 1, 96), track}), error_midi_format, "3"},
        {"a division of 0", concat({midi_header_chunk(0, 1, 0), track}), error_midi_division, ""},
        {"SMPTE with 0 ticks a frame", concat({midi_header_chunk(0, 1, 0xE700), track}),
         error_midi_division, ""},
        {"SMPTE of 1 frame a second", concat({midi_header_chunk(0, 1, 0xFF28), track}),
         error_midi_division, ""},
    };
    expect_errors(cases, std::size(cases));
}

TEST(MidiFile, TracksCutShortOrBroken)
{
    const bytes first = with_end(one_note(60));
    const bytes whole = build_midi(1, 96, {first, with_end(one_note(62))});
    // Where the second track's events begin: the header chunk of 14 bytes, a chunk header of 8,
    // the first track's 12 bytes and another chunk header of 8 make 42. Cutting the file 4 bytes
    // later leaves exactly the first note-on.
    const size_t second_body = 14 + 8 + first.size() + 8;
    midi_track_builder text;
    text.meta(0, 0x01, as_bytes("long text"));
    midi_track_builder endless;  // the fifth byte of a number
    // Four bytes is the longest number allowed. The fourth, 0x80, still says that another follows,
    // so the number is refused although its fifth byte would end it.
    endless.raw({0x81, 0x80, 0x80, 0x80, 0x00, 0x90, 60, 1});
    midi_track_builder long_length;
    long_length.raw({0x00, 0xFF, 0x01, 0x81, 0x80, 0x80, 0x80, 0x00});
    midi_track_builder data_first;
    data_first.raw({0x00, 60, 1});
    // Running status outlives a meta event when there was one before it, as the first test shows;
    // here there was none, and the meta event does not supply one.
    midi_track_builder data_after_meta;  // a meta event is no status
    data_after_meta.meta(0, 0x01, {'x'});
    data_after_meta.raw({0x00, 60, 1});
    // The file ending between events is an error here because the track's length promises more.
    // Where the length is used up as well, the same ending is accepted, as in the sloppy files
    // above.
    const error_case cases[] = {
        {"inside a note", slice(whole, 0, whole.size() - 5), error_midi_cut, "2"},
        {"inside a delta time",
         concat({midi_header_chunk(0, 1, 96), midi_chunk("MTrk", 5, {0x00, 0x90, 60, 1, 0x81})}),
         error_midi_cut, "1"},
        {"inside a meta event's data", slice(track_of(text.out), 0, 14 + 8 + 6), error_midi_cut, "1"},
        {"between events within the track's length", slice(whole, 0, second_body + 4),
         error_midi_cut, "2"},
        {"a number of 5 bytes", track_of(endless.out), error_midi_long_number, "1"},
        {"a meta length of 5 bytes", track_of(long_length.out), error_midi_long_number, "1"},
        {"a data byte first", build_midi(1, 96, {first, with_end(data_first)}), error_midi_no_status,
         "2"},
        {"a data byte behind a meta event first", track_of(with_end(data_after_meta)),
         error_midi_no_status, "1"},
    };
    expect_errors(cases, std::size(cases));
}

// Each event is four bytes: delta 0, then a text event of length 0. The end-of-track event is
// added on top, so the track holds count + 1 events.
bytes metas(uint32_t count)
{
    bytes body;
    body.reserve(count * 4 + 4);
    for (uint32_t i = 0; i < count; ++i) body.insert(body.end(), {0x00, 0xFF, 0x01, 0x00});
    body.insert(body.end(), {0x00, 0xFF, 0x2F, 0x00});
    return body;
}

TEST(MidiFile, EveryEventReadCountsTowardsTheLimit)
{
    // Meta events keep the event list empty; the end-of-track event counts.
    read_result at_limit = read_bytes(track_of(metas(midi_event_limit - 1)));
    EXPECT_FALSE(failed(at_limit.error));
    // Here the end-of-track event is the one that goes past the limit: midi_event_limit texts fit,
    // and it is the next.
    read_result past = read_bytes(track_of(metas(midi_event_limit)));
    EXPECT_EQ(past.error.code, error_midi_events);
}

// An input of its prefix, then its pattern for ever; without a pattern,
// reading fails behind the prefix.
struct scripted_input {
    bytes prefix;
    bytes pattern;
    // Position in the whole input, prefix included. It lives here and not in the read function
    // because the stream fetches its bytes in several calls and the pattern has to go on where the
    // last call stopped.
    size_t at = 0;
};

// The read function of a fopencookie stream: a count for bytes delivered, 0 for the end of the
// file, -1 for a failure.
ssize_t read_scripted(void* cookie, char* buffer, size_t size)
{
    auto* in = static_cast<scripted_input*>(cookie);
    size_t i = 0;
    for (; i < size; ++i, ++in->at) {
        if (in->at < in->prefix.size()) {
            buffer[i] = static_cast<char>(in->prefix[in->at]);
        } else if (!in->pattern.empty()) {
            buffer[i] = static_cast<char>(in->pattern[(in->at - in->prefix.size()) % in->pattern.size()]);
        } else {
            break;
        }
    }
    // Bytes already copied are delivered first, and the failure comes with the next call.
    // Returning 0 there would mean an ordinary end of the file, and the tests would see a file cut
    // short instead of a failed read.
    return i > 0 ? static_cast<ssize_t>(i) : -1;
}

struct scripted_case {
    const char* what;
    scripted_input input;
    tembrix_error code;
};

// The cases are not const because reading moves the position inside each input; a case can
// therefore be run once.
void expect_scripted(scripted_case* cases, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        scripted_case& c = cases[i];
        // The members left null give the stream no write, seek or close function. The input stays
        // the caller's and has to outlive the stream, which holds a pointer to it.
        cookie_io_functions_t io = {};
        io.read = read_scripted;
        FILE* f = fopencookie(&c.input, "r", io);
        ASSERT_NE(f, nullptr);
        read_result r = read_from(f);
        EXPECT_EQ(r.error.code, c.code) << c.what << ": " << error_text(r.error.code);
        std::fclose(f);
    }
}

TEST(MidiFile, AReadThatFailsIsAReadError)
{
    const bytes file = build_midi(1, 96, {with_end(one_note(60)), with_end(one_note(62))});
    // The same breaking points as for files cut short, but here the stream reports a failure,
    // which must not pass for the end of the file. Behind the first track's end-of-track event
    // another track is still due, so the failure counts; behind the last announced track nothing
    // more is read, so it goes unnoticed.
    scripted_case cases[] = {
        {"at the start", {{}, {}}, error_read_midi},
        {"inside the header", {slice(file, 0, 10), {}}, error_read_midi},
        {"where a chunk header belongs", {slice(file, 0, 14), {}}, error_read_midi},
        {"inside a track", {slice(file, 0, 14 + 8 + 6), {}}, error_read_midi},
        {"between events", {slice(file, 0, 14 + 8 + 4), {}}, error_read_midi},
        {"behind the end-of-track event", {slice(file, 0, 14 + 8 + 12), {}}, error_read_midi},
        {"behind the last track", {file, {}}, error_none},
    };
    expect_scripted(cases, std::size(cases));
}

TEST(MidiFile, EndlessInputsEnd)
{
    const bytes header = midi_header_chunk(1, 1, 96);
    // The largest length a chunk can state, so that the reading cannot stop because the track's
    // length is used up.
    const bytes track_header = midi_chunk("MTrk", 0xFFFFFFFF, {});
    // Each input has to run into a different stop: the missing header id, a data byte without a
    // status (delta 0, then 0), the event limit, and an end to passing over empty chunks of
    // another id, which is no error.
    scripted_case cases[] = {
        {"zeros", {{}, {0}}, error_not_midi},
        {"zeros behind a track header", {concat({header, track_header}), {0}}, error_midi_no_status},
        {"meta events", {concat({header, track_header}), {0x00, 0xFF, 0x01, 0x00}}, error_midi_events},
        {"chunks of another id", {header, as_bytes(std::string("XXXX\0\0\0\0", 8))}, error_none},
    };
    expect_scripted(cases, std::size(cases));
}

}  // namespace
