// Whole runs of the song job on songs and sets built in code: the console,
// the exit status and every file a run leaves, and the module's notes,
// key-offs and commands as an XM player walks them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "midi_fixtures.h"
#include "render/song_render.h"
#include "runs.h"

namespace {

// ------------------------------------------------------------ the set

// A wave of `points` 16-bit values, a saw of period 100 (441 Hz at 44.1
// kHz), looped over its last half when `looped`.
gus_wave saw_wave(uint32_t points, bool looped)
{
    gus_wave w;
    w.data.clear();
    for (uint32_t i = 0; i < points; ++i) {
        int16_t v = static_cast<int16_t>((static_cast<int32_t>(i % 100) - 50) * 400);
        w.data.push_back(static_cast<uint8_t>(v & 0xFF));
        w.data.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
    }
    w.modes = 0x01;  // 16-bit
    if (looped) {
        w.modes |= 0x04;
        w.loop_start = points;  // in bytes: the second half
        w.loop_end = 2 * points;
        w.modes |= 0x20;        // sustained
    }
    w.root_frequency = 440000;
    return w;
}

bytes melodic_patch()
{
    gus_patch p;
    p.instrument_name = "saw";
    p.waves = {saw_wave(2000, true)};
    return build_patch(p);
}

bytes drum_patch()
{
    gus_patch p;
    p.instrument_name = "kick";
    p.waves = {saw_wave(4000, false)};
    return build_patch(p);
}

// A folder with set.cfg naming program 0 (saw.pat) and drum 36
// (kick.pat), and the songs the test writes into it.
struct song_folder {
    std::string dir = make_temp_dir();

    song_folder()
    {
        write_file(dir + "/saw.pat", melodic_patch());
        write_file(dir + "/kick.pat", drum_patch());
        write_text_file(dir + "/set.cfg", "bank 0\n0 saw.pat\ndrumset 0\n36 kick.pat\n");
    }
    void song(const std::string& name, const bytes& midi) { write_file(dir + "/" + name, midi); }
    run_result run(std::vector<std::string> args) { return run_tembrix(dir, args); }
    bytes file(const std::string& name) { return read_file(dir + "/" + name); }
    std::vector<std::string> files() { return list_files(dir); }
};

const std::vector<std::string> set_files = {"kick.pat", "saw.pat", "set.cfg"};

std::vector<std::string> with(std::vector<std::string> names)
{
    names.insert(names.end(), set_files.begin(), set_files.end());
    std::sort(names.begin(), names.end());
    return names;
}

// ------------------------------------------------------------ songs

const uint16_t quarter = 96;

// One track: a name, the tempo, then the events the test adds.
midi_track_builder song_track(const std::string& name, uint32_t microseconds = 500000)
{
    midi_track_builder t;
    t.track_name(0, name);
    t.tempo(0, microseconds);
    return t;
}

bytes one_track_song(midi_track_builder t)
{
    t.end_of_track(0);
    return build_midi(0, quarter, {t.out});
}

// The XM note of a MIDI key: C-0 is XM note 1, MIDI key 12.
uint8_t xm_note_of(uint8_t key)
{
    return static_cast<uint8_t>(key - 11);
}

// The module walked as the players play it, once it is known that
// libopenmpt loads it with nothing in its log and libxmp loads it.
render::xm_timeline walk(const bytes& xm)
{
    render::module_render openmpt = render::render_module_openmpt(xm, 0.05);
    EXPECT_TRUE(openmpt.loaded) << openmpt.error;
    EXPECT_EQ(openmpt.log, "");
    EXPECT_EQ(openmpt.warnings, "");
    EXPECT_EQ(render::render_module_xmp(xm, 0.0, false).load_result, 0);
    return render::read_xm_timeline(xm);
}

// The walk's notes of one instrument, by start time.
std::vector<render::xm_note_start> notes_of(const render::xm_timeline& x, uint8_t instrument)
{
    std::vector<render::xm_note_start> out;
    for (const render::xm_note_start& n : x.notes) {
        if (n.instrument == instrument) out.push_back(n);
    }
    return out;
}

}  // namespace

// A scale of quarter notes at 120 beats a minute: one instrument, the notes
// on every fourth row (a row a sixteenth) on their keys, each key-off where
// its note-off is, the module named by the track, and nothing else
// written (no env).
TEST(SongJob, AScaleBecomesNotesOnTheBeatsWithTheSetsInstrument)
{
    song_folder f;
    midi_track_builder t = song_track("A scale");
    const uint8_t keys[] = {60, 62, 64, 65, 67, 69, 71, 72};
    for (uint8_t key : keys) {
        t.note_on(0, 0, key, 100);
        t.note_off(quarter * 3 / 4, 0, key);
        t.delta(quarter / 4);
        t.raw({0xFF, 0x01, 0x00});  // an empty text event: the rest of the beat
    }
    f.song("scale.mid", one_track_song(t));
    run_result r = f.run({"--set", "set.cfg", "scale.mid"});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.console, "\nSet set.cfg\nInstrument 1: program 0 saw.pat\n--> scale.xm\n");
    EXPECT_EQ(f.files(), with({"scale.mid", "scale.xm"}));

    const bytes xm = f.file("scale.xm");
    ASSERT_GE(xm.size(), 60u);
    EXPECT_EQ(std::string(xm.begin(), xm.begin() + 60),
              std::string("Extended Module: A scale             \x1A" "FastTracker v2.00   \x04\x01", 60));
    render::xm_timeline x = walk(xm);
    ASSERT_EQ(x.error, "");
    EXPECT_TRUE(x.linear_frequencies);
    EXPECT_EQ(x.instruments, 1);
    EXPECT_EQ(x.speed, 8);
    EXPECT_EQ(x.bpm, 160);
    ASSERT_EQ(x.notes.size(), 8u);
    for (size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(x.notes[i].note, xm_note_of(keys[i])) << i;
        EXPECT_EQ(x.notes[i].row, 4 * i) << i;
        EXPECT_EQ(x.notes[i].delay_ticks, 0) << i;
        EXPECT_EQ(x.notes[i].instrument, 1) << i;
        EXPECT_TRUE(x.notes[i].sounds) << i;
        EXPECT_NEAR(x.notes[i].seconds, 0.5 * i, 1e-9) << i;
    }
    ASSERT_EQ(x.key_offs.size(), 8u);
    for (size_t i = 0; i < 8; ++i) {
        EXPECT_NEAR(x.key_offs[i].seconds, 0.5 * i + 0.375, 1e-9) << i;
    }
}

// A file the song job cannot play, or a set it cannot use: one error line,
// exit status 1, nothing written (no module, no temporary file).
TEST(SongJob, BadSongsAndSetsStopWithTheirErrorAndLeaveNothing)
{
    midi_track_builder notes = song_track("song");
    notes.note_on(0, 0, 60, 100);
    notes.note_off(quarter, 0, 60);
    notes.end_of_track(0);
    const bytes good = build_midi(1, quarter, {notes.out});

    midi_track_builder zero_tempo;
    zero_tempo.raw({0x00, 0xFF, 0x51, 0x03, 0x00, 0x00, 0x00});
    zero_tempo.note_on(0, 0, 60, 100);
    zero_tempo.end_of_track(quarter);
    midi_track_builder fast_tempo;
    fast_tempo.tempo(0, 999);
    fast_tempo.note_on(0, 0, 60, 100);
    fast_tempo.end_of_track(quarter);
    bytes cut = good;
    cut.resize(cut.size() - 6);
    bytes no_status = midi_header_chunk(0, 1, quarter);
    {
        bytes body = {0x00, 0x40, 0x40};  // a note's data with no status before it
        bytes chunk = midi_track_chunk(body);
        no_status.insert(no_status.end(), chunk.begin(), chunk.end());
    }
    midi_track_builder endless;  // a note a year after the last: rows past any module's
    endless.note_on(0, 0, 60, 100);
    for (int i = 0; i < 200; ++i) endless.note_on(0x0FFFFFFF, 0, 60, 100);
    endless.end_of_track(0);
    bytes long_number = midi_header_chunk(0, 1, quarter);
    {
        bytes chunk = midi_track_chunk({0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x90, 60, 100});
        long_number.insert(long_number.end(), chunk.begin(), chunk.end());
    }

    struct bad_case {
        const char* what;
        bytes song;
        std::vector<std::string> options;
        std::string console;
    };
    const bad_case cases[] = {
        {"a WAV file", bytes{'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E'}, {}, "Error: Not a MIDI file\n"},
        {"empty", bytes{}, {}, "Error: Not a MIDI file\n"},
        {"format 2", build_midi(2, quarter, {notes.out}), {}, "Error: Unsupported MIDI file format 2\n"},
        {"division 0", build_midi(1, 0, {notes.out}), {}, "Error: MIDI file with a division of 0 ticks\n"},
        {"cut inside its track", cut, {}, "Error: MIDI file ends inside track 1\n"},
        {"running status first", no_status, {}, "Error: Running status without a status byte in MIDI track 1\n"},
        {"a delta of 5 bytes", long_number, {}, "Error: Number of more than 4 bytes in MIDI track 1\n"},
        {"tempo 0", build_midi(0, quarter, {zero_tempo.out}), {},
         "Error: MIDI file with a tempo of 0 microseconds a quarter note\n"},
        {"tempo under 1 ms", build_midi(0, quarter, {fast_tempo.out}), {},
         "Error: MIDI file with a tempo of 999 microseconds a quarter note\n"},
        {"rows past a module's 65536", build_midi(0, quarter, {endless.out}), {},
         "\nSet set.cfg\nError: Song too long for an XM module (more than 65536 rows)\n"},
        {"no such set", good, {"--set", "missing.cfg"}, "Error: Could not open set missing.cfg\n"},
        {"a set of another kind", good, {"--set", "notes.txt"},
         "Error: Not a GUS patch set (.ini or .cfg): notes.txt\n"},
        {"a set without patches", good, {"--set", "empty.cfg"}, "Error: No GUS patch in set empty.cfg\n"},
    };
    for (const bad_case& c : cases) {
        song_folder f;
        write_text_file(f.dir + "/notes.txt", "0 saw.pat\n");
        write_text_file(f.dir + "/empty.cfg", "# nothing\nbank 0\n");
        f.song("song.mid", c.song);
        std::vector<std::string> args = c.options.empty() ? std::vector<std::string>{"--set", "set.cfg"} : c.options;
        args.push_back("song.mid");
        run_result r = f.run(args);
        EXPECT_EQ(r.exit_status, 1) << c.what;
        EXPECT_EQ(r.console, c.console) << c.what;
        EXPECT_EQ(f.files(), with({"empty.cfg", "notes.txt", "song.mid"})) << c.what;
    }
}

// Programs and drums the set lacks, or cannot give: the song converts
// without them, one line names each, and the run ends with exit status 1.
TEST(SongJob, InstrumentsTheSetLacksAreNamedAndTheRestPlays)
{
    song_folder f;
    write_text_file(f.dir + "/set.cfg", "bank 0\n0 saw.pat\n1 gone.pat\ndrumset 0\n36 kick.pat\n");
    midi_track_builder t = song_track("lacks");
    const uint8_t programs[] = {0, 1, 5};
    for (uint8_t ch = 0; ch < 3; ++ch) {
        t.program(0, ch, programs[ch]);
    }
    for (uint8_t ch = 0; ch < 3; ++ch) {
        t.note_on(0, ch, static_cast<uint8_t>(60 + ch), 100);
    }
    t.note_on(0, 9, 36, 100);
    t.note_on(0, 9, 40, 100);
    t.note_off(quarter, 0, 60);
    t.note_off(0, 1, 61);
    t.note_off(0, 2, 62);
    f.song("song.mid", one_track_song(t));
    run_result r = f.run({"--set", "set.cfg", "song.mid"});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.console,
              "\nSet set.cfg"
              "\nNot converted: program 1 gone.pat: Could not open patch gone.pat"
              "\nNot converted: program 5: not in the set"
              "\nNot converted: drum 40: not in the set"
              "\nInstrument 1: program 0 saw.pat"
              "\nInstrument 2: drum 36 kick.pat"
              "\n--> song.xm"
              "\nError: 3 of 5 instruments not converted\n");
    render::xm_timeline x = walk(f.file("song.xm"));
    ASSERT_EQ(x.error, "");
    EXPECT_EQ(x.instruments, 2);
    ASSERT_EQ(x.notes.size(), 2u);
    EXPECT_EQ(x.notes[0].instrument + x.notes[1].instrument, 3);
}

// More notes at once than a module has channels: 32 sound, the rest give
// way and the run says how many; 10,000 at once convert as quickly.
TEST(SongJob, NotesPastThirtyTwoVoicesGiveWayAndAreCounted)
{
    struct crowd_case {
        uint32_t notes;
        std::string line;
    };
    const crowd_case cases[] = {
        {40, "\nCut 8 of 40 notes: more than 32 sounding at once"},
        {10000, "\nCut 9968 of 10000 notes: more than 32 sounding at once"},
    };
    for (const crowd_case& c : cases) {
        song_folder f;
        midi_track_builder t = song_track("crowd");
        for (uint32_t n = 0; n < c.notes; ++n) {
            t.note_on(0, static_cast<uint8_t>(n % 9), static_cast<uint8_t>(30 + n % 60), 100);
        }
        for (uint32_t n = 0; n < c.notes; ++n) {
            t.note_off(n == 0 ? quarter : 0, static_cast<uint8_t>(n % 9), static_cast<uint8_t>(30 + n % 60));
        }
        f.song("crowd.mid", one_track_song(t));
        run_result r = f.run({"--set", "set.cfg", "crowd.mid"});
        EXPECT_EQ(r.exit_status, 0) << c.notes;
        EXPECT_EQ(r.console, "\nSet set.cfg" + c.line + "\nInstrument 1: program 0 saw.pat\n--> crowd.xm\n")
            << c.notes;
        render::xm_timeline x = walk(f.file("crowd.xm"));
        ASSERT_EQ(x.error, "") << c.notes;
        EXPECT_EQ(x.channels, 32) << c.notes;
        EXPECT_EQ(x.notes.size(), 32u) << c.notes;
    }
}

// Tempo changes where they happen: each note starts within a tick of its
// MIDI time on the module's own clock and on the players' at 44.1 and
// 48 kHz, and a tempo change is a speed or BPM command on its row.
TEST(SongJob, TempoChangesKeepEveryNoteOnItsTime)
{
    song_folder f;
    midi_track_builder t = song_track("tempi");
    const uint32_t tempi[] = {500000, 666667, 300000, 500000};
    std::vector<double> starts;
    double at = 0.0;
    for (uint32_t step = 0; step < 4; ++step) {
        t.tempo(0, tempi[step]);
        for (uint32_t beat = 0; beat < 6; ++beat) {
            // On the beat and a triplet's third into it.
            t.note_on(0, 0, 60, 100);
            t.note_off(quarter / 3, 0, 60);
            t.note_on(0, 0, 64, 100);
            t.note_off(quarter * 2 / 3, 0, 64);
            starts.push_back(at);
            starts.push_back(at + tempi[step] / 3e6);
            at += tempi[step] / 1e6;
        }
    }
    f.song("tempi.mid", one_track_song(t));
    run_result r = f.run({"--set", "set.cfg", "tempi.mid"});
    EXPECT_EQ(r.exit_status, 0) << r.console;
    const bytes xm = f.file("tempi.xm");
    render::xm_timeline clocks[3] = {walk(xm), render::read_xm_timeline(xm, 1000000, 3600.0, 44100),
                                     render::read_xm_timeline(xm, 1000000, 3600.0, 48000)};
    for (int c = 0; c < 3; ++c) {
        ASSERT_EQ(clocks[c].notes.size(), starts.size());
        for (size_t i = 0; i < starts.size(); ++i) {
            const render::xm_note_start& n = clocks[c].notes[i];
            double seconds = c == 0 ? n.seconds : n.openmpt_seconds;
            double tick = c == 0 ? n.tick_seconds : n.openmpt_tick_seconds;
            EXPECT_LE(std::fabs(seconds - starts[i]), tick) << "clock " << c << " note " << i;
        }
    }
    // The notes on the beats begin their rows.
    for (size_t i = 0; i < starts.size(); i += 2) {
        EXPECT_EQ(clocks[0].notes[i].delay_ticks, 0) << i;
        EXPECT_EQ(clocks[0].notes[i].row % 4, 0) << i;
    }
}

// The pedal holds a note's key-off until it is released; a drum ignores
// its note-off and plays on its own key with its own instrument.
TEST(SongJob, ThePedalHoldsKeyOffsAndDrumsPlayOnTheirKeys)
{
    song_folder f;
    midi_track_builder t = song_track("pedal");
    t.controller(0, 0, 64, 127);
    t.note_on(0, 0, 60, 100);
    t.note_on(0, 9, 36, 100);
    t.note_off(quarter, 0, 60);    // held by the pedal
    t.note_off(0, 9, 36);          // a drum ignores it
    t.controller(quarter * 2, 0, 64, 0);  // beat 3: the pedal lifted
    t.note_on(quarter, 0, 62, 100);
    t.note_off(quarter, 0, 62);
    f.song("pedal.mid", one_track_song(t));
    run_result r = f.run({"--set", "set.cfg", "pedal.mid"});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.console,
              "\nSet set.cfg\nInstrument 1: program 0 saw.pat\nInstrument 2: drum 36 kick.pat\n--> pedal.xm\n");
    render::xm_timeline x = walk(f.file("pedal.xm"));
    std::vector<render::xm_note_start> saw = notes_of(x, 1);
    std::vector<render::xm_note_start> kick = notes_of(x, 2);
    ASSERT_EQ(saw.size(), 2u);
    ASSERT_EQ(kick.size(), 1u);
    EXPECT_EQ(kick[0].note, xm_note_of(36));
    EXPECT_EQ(kick[0].row, 0);
    EXPECT_NE(kick[0].channel, saw[0].channel);
    // Key-offs: the pedalled note's at 1.5 s, the later note's at 2.5 s; none
    // on the drum's channel.
    std::vector<double> saw_offs;
    for (const render::xm_key_off_event& k : x.key_offs) {
        EXPECT_NE(k.channel, kick[0].channel) << k.seconds;
        if (k.channel == saw[0].channel || k.channel == saw[1].channel) saw_offs.push_back(k.seconds);
    }
    ASSERT_EQ(saw_offs.size(), 2u);
    EXPECT_NEAR(saw_offs[0], 1.5, 1e-9);
    EXPECT_NEAR(saw_offs[1], 2.5, 1e-9);
}

// timidity's level of a controller or velocity value: (x / 127)^1.661.
double level_of(uint32_t value)
{
    return std::pow(value / 127.0, 1.66096404744);
}

// Velocity, channel volume and expression set a note's volume as timidity
// sets its level (the loudest note of the song at 64), a change while it
// sounds sets it again from that row on, and pan sets the note's panning.
TEST(SongJob, VolumeExpressionAndPanFollowTheControllers)
{
    song_folder f;
    midi_track_builder t = song_track("expression");
    t.controller(0, 2, 7, 127);  // channel 3 the loudest: 64
    t.controller(0, 3, 10, 0);   // channel 4 hard left
    t.note_on(0, 0, 60, 127);
    t.note_on(0, 1, 64, 64);
    t.note_on(0, 2, 67, 127);
    t.note_on(0, 3, 72, 127);
    t.controller(quarter * 2, 0, 11, 64);  // beat 3: channel 1's expression halved
    t.controller(0, 3, 10, 127);           // and channel 4 hard right
    t.note_off(quarter * 2, 0, 60);
    t.note_off(0, 1, 64);
    t.note_off(0, 2, 67);
    t.note_off(0, 3, 72);
    f.song("expression.mid", one_track_song(t));
    run_result r = f.run({"--set", "set.cfg", "expression.mid"});
    EXPECT_EQ(r.exit_status, 0) << r.console;
    render::xm_timeline x = walk(f.file("expression.xm"));
    ASSERT_EQ(x.notes.size(), 4u);
    std::map<uint8_t, render::xm_note_start> by_key;
    for (const render::xm_note_start& n : x.notes) by_key[n.note] = n;
    const double full = 64.0;
    EXPECT_NEAR(by_key[xm_note_of(67)].start_volume, full, 0.5);
    EXPECT_NEAR(by_key[xm_note_of(60)].start_volume, full * level_of(90), 0.5);
    EXPECT_NEAR(by_key[xm_note_of(64)].start_volume, full * level_of(90) * level_of(64), 0.5);
    // The settings after the first row: channel 1's volume at beat 3, and
    // channel 4's panning from the left to the right.
    const uint16_t first = by_key[xm_note_of(60)].channel;
    const uint16_t fourth = by_key[xm_note_of(72)].channel;
    std::vector<render::xm_setting> first_later, fourth_pans;
    for (const render::xm_setting& s : x.settings) {
        if (s.channel == first && !s.pan && s.seconds > 0.0) first_later.push_back(s);
        if (s.channel == fourth && s.pan) fourth_pans.push_back(s);
    }
    ASSERT_EQ(first_later.size(), 1u);
    EXPECT_NEAR(first_later[0].seconds, 1.0, 1e-9);
    EXPECT_NEAR(first_later[0].value, full * level_of(90) * level_of(64), 0.5);
    ASSERT_EQ(fourth_pans.size(), 2u);
    EXPECT_EQ(fourth_pans[0].seconds, 0.0);
    EXPECT_LT(fourth_pans[0].value, 16);
    EXPECT_NEAR(fourth_pans[1].seconds, 1.0, 1e-9);
    EXPECT_GT(fourth_pans[1].value, 239);
}

// Pitch bend, with the range RPN 0 sets, as timidity bends: at the end of
// every row a note sounds through, its pitch within 10 cents of the bend;
// a program change gives the channel's later notes their instrument.
TEST(SongJob, BendsFollowTimidityAndProgramChangesSwitchInstruments)
{
    song_folder f;
    write_text_file(f.dir + "/set.cfg", "bank 0\n0 saw.pat\n1 saw.pat amp=50\n");
    midi_track_builder t = song_track("bends");
    t.controller(0, 0, 101, 0);
    t.controller(0, 0, 100, 0);
    t.controller(0, 0, 6, 12);  // a range of 12 semitones
    t.note_on(0, 0, 60, 100);
    struct bend_step {
        uint32_t ticks;
        uint32_t value;
        double cents;
    };
    const bend_step steps[] = {
        {quarter, 8192 + 4096, 600.0},  // 0.5 s: up a tritone
        {quarter / 2, 8192 + 1000, 146.484375},  // (1000 x 12 >> 5) x 100 / 256
        {quarter / 2, 0, -1200.0},
        {quarter, 8192, 0.0},
    };
    std::vector<std::pair<double, double>> bends;  // seconds, cents
    double at = 0.0;
    for (const bend_step& s : steps) {
        t.pitch_bend(s.ticks, 0, s.value);
        at += s.ticks * 0.5 / quarter;
        bends.push_back({at, s.cents});
    }
    t.note_off(quarter, 0, 60);
    t.program(0, 0, 1);
    t.note_on(0, 0, 62, 100);
    t.note_off(quarter, 0, 62);
    f.song("bends.mid", one_track_song(t));
    run_result r = f.run({"--set", "set.cfg", "bends.mid"});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.console,
              "\nSet set.cfg\nInstrument 1: program 0 saw.pat\nInstrument 2: program 1 saw.pat\n--> bends.xm\n");
    render::xm_timeline x = walk(f.file("bends.xm"));
    ASSERT_EQ(x.notes.size(), 2u);
    EXPECT_EQ(x.notes[0].instrument, 1);
    EXPECT_EQ(x.notes[1].instrument, 2);
    EXPECT_EQ(x.notes[1].note, xm_note_of(62));
    // On the row a bend jumps in, a slide (1xx) moves 4 x xx units of 1/64
    // semitone over the row's ticks but the first: it ends within half
    // such a step, and the next row within 10 cents.
    ASSERT_EQ(x.speed, 8);
    const double tick = 2.5 / x.bpm;
    const double jump_step_cents = 4.0 * (x.speed - 1) * 100.0 / 64;
    size_t rows = 0;
    for (const render::xm_pitch_row& p : x.pitch_rows) {
        if (p.note != 0) continue;
        double want = 0.0;
        bool jumps_here = false;
        for (const auto& b : bends) {
            if (b.first <= p.seconds + 1e-9) want = b.second;
            jumps_here = jumps_here || (b.first > p.seconds - x.speed * tick + 1e-9 && b.first <= p.seconds + 1e-9);
        }
        EXPECT_NEAR(p.cents, want, jumps_here ? 0.5 * jump_step_cents : 10.0) << p.seconds;
        ++rows;
    }
    EXPECT_EQ(rows, 16u);  // the first note sounds 2 s, 16 rows
}

// Several names in one run, an output folder, and names in capitals:
// SONG.MID gives SONG.XM, a .midi name is a song too.
TEST(SongJob, SongsTakeTheirPlaceAmongTheOtherJobs)
{
    song_folder f;
    midi_track_builder t = song_track("one");
    t.note_on(0, 0, 60, 100);
    t.note_off(quarter, 0, 60);
    const bytes song = one_track_song(t);
    f.song("SONG.MID", song);
    f.song("other.Midi", song);
    make_dirs(f.dir + "/out");
    run_result r = f.run({"--set", "set.cfg", "-o", "out", "SONG.MID", "missing.mid", "other.Midi"});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.console,
              "==> SONG.MID <==\n"
              "\nSet set.cfg\nInstrument 1: program 0 saw.pat\n--> out/SONG.XM\n"
              "\n==> missing.mid <==\nError: missing.mid: Could not open MIDI file\n"
              "\n==> other.Midi <==\n"
              "\nSet set.cfg\nInstrument 1: program 0 saw.pat\n--> out/other.xm\n");
    EXPECT_EQ(list_files(f.dir + "/out"), (std::vector<std::string>{"SONG.XM", "other.xm"}));
    EXPECT_EQ(read_file(f.dir + "/out/SONG.XM"), read_file(f.dir + "/out/other.xm"));
}

// The example song that ships in examples/, as the README runs it: with the
// freepats set that timidity's configuration leads to, every instrument
// converts.
TEST(SongJob, TheExampleSongConvertsCompletelyWithFreepats)
{
    REQUIRE_OR_SKIP(freepats_installed(), "freepats is not installed: apt-get install freepats");
    std::string dir = make_temp_dir();
    write_file(dir + "/example.mid", read_file(TEMBRIX_SOURCE_DIR "/examples/example.mid"));
    run_result r = run_tembrix(dir, {"example.mid"});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.console,
              "\nSet /etc/timidity/freepats.cfg"
              "\nInstrument 1: program 0 /usr/share/midi/freepats/Tone_000/000_Acoustic_Grand_Piano.pat"
              "\nInstrument 2: program 32 /usr/share/midi/freepats/Tone_000/032_Acoustic_Bass.pat"
              "\nInstrument 3: drum 36 /usr/share/midi/freepats/Drum_000/036_Kick_2.pat"
              "\nInstrument 4: drum 38 /usr/share/midi/freepats/Drum_000/038_Snare_1.pat"
              "\nInstrument 5: drum 42 /usr/share/midi/freepats/Drum_000/042_Hi-Hat_Closed.pat"
              "\n--> example.xm\n");
    render::xm_timeline x = walk(read_file(dir + "/example.xm"));
    EXPECT_EQ(x.notes.size(), 185u);
    EXPECT_EQ(x.instruments, 5);
}

// A song without a track name is named by its file, in printable ASCII:
// other bytes are dropped, so the name reads the same whatever code page a
// host hands the file's name in.
TEST(SongJob, TheModuleIsNamedByTheTrackElseByTheFile)
{
    midi_track_builder unnamed;
    unnamed.note_on(0, 0, 60, 100);
    unnamed.note_off(quarter, 0, 60);
    unnamed.end_of_track(0);
    midi_track_builder named = song_track(std::string("\x01  Tra\xC3\xA7k one of a long name  "));
    named.note_on(0, 0, 60, 100);
    named.note_off(quarter, 0, 60);
    named.end_of_track(0);
    struct name_case {
        std::string file;
        bytes song;
        std::string module;
        std::string name;  // 20 bytes, blank-padded
    };
    const name_case cases[] = {
        {"caf\xC3\xA9.mid", build_midi(0, quarter, {unnamed.out}), "caf\xC3\xA9.xm", "caf                 "},
        {"A longer file name than twenty.MIDI", build_midi(0, quarter, {unnamed.out}),
         "A longer file name than twenty.XM", "A longer file name t"},
        {"named.mid", build_midi(0, quarter, {named.out}), "named.xm", "Trak one of a long n"},
    };
    for (const name_case& c : cases) {
        song_folder f;
        f.song(c.file, c.song);
        run_result r = f.run({"--set", "set.cfg", c.file});
        EXPECT_EQ(r.exit_status, 0) << c.file;
        bytes xm = f.file(c.module);
        ASSERT_GE(xm.size(), 37u) << c.file;
        EXPECT_EQ(std::string(xm.begin() + 17, xm.begin() + 37), c.name) << c.file;
    }
}
