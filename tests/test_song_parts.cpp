// The song's rooms one at a time, on songs built in code: the tempo map as
// rows and ticks, the performance of the MIDI events as timidity plays
// them, and the voices over the XM channels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "fixtures.h"
#include "midi_fixtures.h"
#include "songs/song_performance.h"
#include "songs/song_timeline.h"
#include "songs/song_voices.h"

namespace {

tempo_map map_of(uint32_t ticks_per_quarter, std::vector<tempo_change> changes)
{
    tempo_map map;
    map.ticks_per_quarter = ticks_per_quarter;
    map.changes = std::move(changes);
    return map;
}

// ------------------------------------------------------------ timeline

// Where each row starts on the three clocks a module is heard by: its own
// (2.5 / BPM seconds a tick) and the players', which count whole samples a
// tick at 44.1 and 48 kHz.
struct heard_rows {
    std::vector<double> at[3];
};

heard_rows heard_rows_of(const song_timeline& t)
{
    heard_rows h;
    double at[3] = {0.0, 0.0, 0.0};
    for (size_t row = 0; row <= t.speed.size(); ++row) {
        for (int c = 0; c < 3; ++c) {
            h.at[c].push_back(at[c]);
        }
        if (row == t.speed.size()) {
            break;
        }
        const uint32_t bpm = t.bpm[row];
        at[0] += t.speed[row] * 2.5 / bpm;
        at[1] += t.speed[row] * static_cast<double>(44100 * 5 / (2 * bpm)) / 44100;
        at[2] += t.speed[row] * static_cast<double>(48000 * 5 / (2 * bpm)) / 48000;
    }
    return h;
}

// Every row starts within half a tick of its beat on the clocks' midway
// (the time the notes are placed by), and within a tick on each clock.
void expect_rows_on_beats(const tempo_clock& clock, const song_timeline& t, uint32_t rows_per_beat,
                          const char* what)
{
    heard_rows h = heard_rows_of(t);
    const double ticks_per_row = static_cast<double>(clock.ticks_per_quarter) / rows_per_beat;
    for (size_t row = 1; row < t.speed.size(); ++row) {
        const double beat = clock_seconds(clock, row * ticks_per_row);
        const double tick = 2.5 / t.bpm[row - 1];
        double low = std::min({h.at[0][row], h.at[1][row], h.at[2][row]});
        double high = std::max({h.at[0][row], h.at[1][row], h.at[2][row]});
        ASSERT_NEAR(t.row_start[row], 0.5 * (low + high), 1e-9) << what << " row " << row;
        ASSERT_LE(std::fabs(t.row_start[row] - beat), 0.5 * tick + 1e-9) << what << " row " << row;
        for (int c = 0; c < 3; ++c) {
            ASSERT_LE(std::fabs(h.at[c][row] - beat), tick + 1e-9) << what << " row " << row << " clock " << c;
        }
    }
}

// A tempo keeps one speed, at a BPM nearest the usual 125 of those the
// players' whole samples a tick keep near the module's own clock, with
// ticks of 12.5 to 25 ms where the rows allow.
TEST(SongTimeline, RowsFallOnTheBeatsOnEveryClock)
{
    struct tempo_case {
        uint32_t microseconds;
        uint32_t rows_per_beat;
        uint32_t speed;
        uint32_t bpm;
    };
    const tempo_case cases[] = {
        {500000, 4, 8, 160},   // 120 quarters a minute: 160 divides 48 kHz x 2.5, 120 loses 0.08 % at 44.1 kHz
        {600000, 4, 9, 150},   // 100 a minute: 150 divides both rates' 2.5 x rate
        {400000, 4, 5, 125},   // 150 a minute
        {461538, 4, 6, 130},   // 130 a minute
        {500000, 8, 4, 160},
        {500000, 2, 13, 130},
        {3000000, 4, 15, 50},  // 20 a minute: no BPM of fine ticks fits
    };
    for (const tempo_case& c : cases) {
        tempo_clock clock = make_tempo_clock(map_of(480, {{0, c.microseconds}}));
        song_timeline t = build_song_timeline(clock, c.rows_per_beat, 30.0, 1000000);
        ASSERT_GT(t.speed.size(), 4u);
        EXPECT_EQ(t.speed[3], c.speed) << c.microseconds;
        EXPECT_EQ(t.bpm[3], c.bpm) << c.microseconds;
        expect_rows_on_beats(clock, t, c.rows_per_beat, "constant tempo");
    }
}

// Where the players' clocks would part from the module's by more than a
// tick over the song, every row takes a BPM at which they all agree (a
// whole number of samples a tick at both rates) and the rows change speed
// to stay on the beats.
TEST(SongTimeline, ALongSongKeepsEveryClockTogether)
{
    const uint32_t quarter = 96;
    struct long_case {
        uint32_t microseconds;
        double seconds;
    };
    const long_case cases[] = {
        {545455, 600.0},  // 110 a minute for ten minutes
        {150000, 120.0},  // 400 a minute: rows of 37.5 ms
        {322581, 300.0},
    };
    for (const long_case& c : cases) {
        tempo_clock clock = make_tempo_clock(map_of(quarter, {{0, c.microseconds}}));
        song_timeline t = build_song_timeline(clock, 4, c.seconds, 1000000);
        heard_rows h = heard_rows_of(t);
        bool speed_changes = false;
        for (size_t row = 0; row < t.speed.size(); ++row) {
            ASSERT_TRUE(t.bpm[row] == 125 || t.bpm[row] == 150 || t.bpm[row] == 250) << row;
            ASSERT_GE(t.speed[row], 2) << row;
            speed_changes = speed_changes || (row > 0 && t.speed[row] != t.speed[row - 1]);
            ASSERT_NEAR(h.at[1][row], h.at[0][row], 1e-9);
            ASSERT_NEAR(h.at[2][row], h.at[0][row], 1e-9);
        }
        EXPECT_TRUE(speed_changes) << c.microseconds;
        EXPECT_GE(t.row_start.back(), c.seconds);
        expect_rows_on_beats(clock, t, 4, "long song");
    }
}

// Tempo changes (a ritardando of eight steps, a jump to double time), in a
// song short enough for one speed a tempo: the rows stay on the beats, and
// a tempo takes its speed and BPM from its row on.
TEST(SongTimeline, TempoChangesTakeEffectFromTheirRow)
{
    const uint32_t quarter = 480;
    std::vector<tempo_change> changes = {{0, 459770}};
    for (uint32_t step = 1; step <= 8; ++step) {
        changes.push_back({quarter * (8 + step), 459770 + step * 10000});
    }
    changes.push_back({quarter * 24, 250000});
    tempo_clock clock = make_tempo_clock(map_of(quarter, changes));
    song_timeline t = build_song_timeline(clock, 4, 15.0, 1000000);
    expect_rows_on_beats(clock, t, 4, "tempo changes");
    // From the jump on a row lasts 62.5 ms, the module's own clock.
    EXPECT_NEAR(t.speed[24 * 4 + 2] * 2.5 / t.bpm[24 * 4 + 2], 0.0625, 0.0625 / 255);
}

TEST(SongTimeline, ATimeFallsOnItsNearestTick)
{
    tempo_clock clock = make_tempo_clock(map_of(96, {}));  // 120 BPM: rows of 0.125 s
    song_timeline t = build_song_timeline(clock, 4, 2.0, 1000000);
    ASSERT_EQ(t.speed[0], 8);
    const double tick = tick_seconds(t, 0);
    EXPECT_NEAR(tick, 2.5 / t.bpm[0], 1e-5);
    struct near_case {
        double seconds;
        uint32_t row;
        uint32_t tick;
    };
    const near_case cases[] = {
        {0.0, 0, 0}, {0.4 * tick, 0, 0}, {0.6 * tick, 0, 1}, {0.125 + 5 * tick, 1, 5},
        {0.125 + 7.6 * tick, 2, 0},  // past the row's last tick: the next row
    };
    for (const near_case& c : cases) {
        row_tick at = nearest_row_tick(t, c.seconds);
        EXPECT_EQ(at.row, c.row) << c.seconds;
        EXPECT_EQ(at.tick, c.tick) << c.seconds;
        EXPECT_NEAR(seconds_at_row_tick(t, at), t.row_start[c.row] + c.tick * tick, 1e-9);
    }
}

// ------------------------------------------------------------ performance

midi_song song_of(const std::vector<bytes>& tracks, uint16_t division = 96)
{
    bytes file = build_midi(1, division, tracks);
    FILE* f = std::tmpfile();
    std::fwrite(file.data(), 1, file.size(), f);
    std::rewind(f);
    midi_song song;
    run_error error = read_midi_file(f, song);
    std::fclose(f);
    EXPECT_FALSE(failed(error));
    return song;
}

bool drums_ignore_note_offs(uint32_t, const void*)
{
    return false;
}

song_performance perform(const std::vector<bytes>& tracks)
{
    midi_song song = song_of(tracks);
    return perform_song(song, make_tempo_clock(tempo_map_of(song)), drums_ignore_note_offs, nullptr);
}

// At 120 BPM and 96 ticks a quarter, a tick is 1/192 s.
double at_tick(uint32_t tick)
{
    return tick / 192.0;
}

TEST(SongPerformance, NotesKeysAndReleasesAsTimidityPlaysThem)
{
    midi_track_builder t;
    t.program(0, 0, 5);
    t.note_on(0, 0, 60, 127);
    t.note_on(96, 0, 60, 64);    // the same key again: both sound
    t.note_off(96, 0, 60);       // the oldest is released
    t.controller(0, 0, 64, 127); // pedal down
    t.note_off(96, 0, 60);       // held by the pedal
    t.controller(96, 0, 64, 0);  // pedal up: released
    t.note_on(0, 9, 36, 100);    // a drum: its note-off is ignored
    t.note_off(48, 9, 36);
    t.end_of_track();
    song_performance p = perform({t.out});
    ASSERT_EQ(p.notes.size(), 3u);
    const performed_note& first = p.notes[0];
    EXPECT_EQ(first.slot, 5);
    EXPECT_DOUBLE_EQ(first.release, at_tick(192));
    EXPECT_DOUBLE_EQ(first.velocity_level, 1.0);
    EXPECT_NEAR(first.channel_level, std::pow(90 / 127.0, 1.66096404744), 1e-12);
    const performed_note& second = p.notes[1];
    EXPECT_NEAR(second.velocity_level, std::pow(64 / 127.0, 1.66096404744), 1e-12);
    EXPECT_DOUBLE_EQ(second.pedal_held, at_tick(288));
    EXPECT_DOUBLE_EQ(second.release, at_tick(384));
    const performed_note& drum = p.notes[2];
    EXPECT_EQ(drum.slot, 128 + 36);
    EXPECT_DOUBLE_EQ(drum.release, at_tick(432) + 1.0);  // the song's end releases it
    EXPECT_DOUBLE_EQ(drum.cut, at_tick(432) + 4.0);
    EXPECT_DOUBLE_EQ(p.last_event, at_tick(432));
}

TEST(SongPerformance, BendsAsTimidityTurnsThemIntoPitch)
{
    struct bend_case {
        uint32_t bend;
        int range;  // RPN 0, or -1: none sent
        double cents;
    };
    const bend_case cases[] = {
        {16383, -1, 511 * 100.0 / 256},  // (8191 x 2) >> 5 = 511 steps of 1/256 semitone
        {0, -1, -200.0},
        {12288, 12, 600.0},
        {16383, 30, 2399.609375},  // the range stops at 24
    };
    for (const bend_case& c : cases) {
        midi_track_builder t;
        if (c.range >= 0) {
            t.controller(0, 0, 101, 0);
            t.controller(0, 0, 100, 0);
            t.controller(0, 0, 6, static_cast<uint8_t>(c.range));
        }
        t.pitch_bend(0, 0, c.bend);
        t.note_on(0, 0, 60, 100);
        t.end_of_track(96);
        song_performance p = perform({t.out});
        ASSERT_FALSE(p.changes.empty());
        EXPECT_NEAR(p.changes.back().value, c.cents, 1e-9) << c.bend << " " << c.range;
        EXPECT_EQ(p.changes.back().kind, change_bend);
    }
}

// ------------------------------------------------------------ voices

TEST(SongVoices, PartsKeepTheirChannelsAndTheOldestReleasedNoteGivesWay)
{
    std::vector<voice_note> notes;
    // Two parts, each a note a row, a note sounding a row and a half.
    for (uint32_t row = 0; row < 8; ++row) {
        notes.push_back({row * 1.0, row, row * 1.0 + 1.5, row * 1.0 + 1.0, 0});
        notes.push_back({row * 1.0, row, row * 1.0 + 1.5, row * 1.0 + 1.0, 3});
    }
    voice_plan plan = plan_voices(notes, 32);
    EXPECT_EQ(plan.notes_cut, 0u);
    EXPECT_EQ(plan.channel_count, 4u);
    for (size_t n = 0; n < notes.size(); ++n) {
        // MIDI channel 0 on XM channels 0 and 2, MIDI channel 3 on 1 and 3.
        EXPECT_EQ(plan.channel[n] % 2, n % 2) << n;
    }

    // Three channels, four held notes: the note released first gives way.
    std::vector<voice_note> crowd = {
        {0.0, 0, 10.0, 10.0, 0}, {0.0, 0, 10.0, 1.0, 1}, {0.0, 0, 10.0, 10.0, 2},
        {2.0, 2, 10.0, 10.0, 3}};
    voice_plan tight = plan_voices(crowd, 3);
    EXPECT_EQ(tight.notes_cut, 1u);
    EXPECT_EQ(tight.channel[3], tight.channel[1]);
    EXPECT_DOUBLE_EQ(tight.cut_at[1], 2.0);
}

}  // namespace
