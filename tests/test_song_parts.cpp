// The song's rooms one at a time, on songs built in code: the tempo map as
// rows and ticks, the performance of the MIDI events as timidity plays
// them, and the voices over the XM channels.
#include <gtest/gtest.h>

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
    map.smpte_tick_seconds = 0.0;
    map.changes = std::move(changes);
    return map;
}

// ------------------------------------------------------------ timeline

TEST(SongTimeline, RowsFallOnTheBeatsWithTheBpmTheTempoSays)
{
    struct tempo_case {
        uint32_t microseconds;
        uint32_t rows_per_beat;
        uint32_t speed;
        uint32_t bpm;
    };
    const tempo_case cases[] = {
        {500000, 4, 6, 120},   // 120 quarters a minute: speed 6, BPM 120
        {600000, 4, 6, 100},
        {500000, 8, 3, 120},
        {500000, 2, 12, 120},
        {150000, 4, 3, 200},   // 400 a minute: a BPM of 400 is past 255
        {3000000, 4, 12, 40},  // 20 a minute: a BPM of 20 is below 32
    };
    for (const tempo_case& c : cases) {
        tempo_clock clock = make_tempo_clock(map_of(480, {{0, c.microseconds}}));
        song_timeline t = build_song_timeline(clock, c.rows_per_beat, 30.0);
        ASSERT_GT(t.speed.size(), 4u);
        EXPECT_EQ(t.speed[3], c.speed) << c.microseconds;
        EXPECT_EQ(t.bpm[3], c.bpm) << c.microseconds;
        double beat = c.microseconds / 1e6;
        EXPECT_NEAR(t.row_start[4 * c.rows_per_beat], 4 * beat, 1e-9) << c.microseconds;
    }
}

// Where no whole BPM says the tempo, the rows never drift half a tick off
// the beats, and a tempo change takes its BPM from its row on.
TEST(SongTimeline, DriftStaysWithinHalfATickAcrossTempoChanges)
{
    const uint32_t quarter = 480;
    tempo_map map = map_of(quarter, {{0, 459770}, {quarter * 16, 523560}, {quarter * 40, 250000}});
    tempo_clock clock = make_tempo_clock(map);
    song_timeline t = build_song_timeline(clock, 4, 60.0);
    for (size_t row = 0; row + 1 < t.row_start.size(); ++row) {
        double beat_time = clock_seconds(clock, row * quarter / 4.0);
        double half_tick = 0.5 * 2.5 / t.bpm[row > 0 ? row - 1 : 0];
        ASSERT_LE(std::fabs(t.row_start[row] - beat_time), half_tick + 1e-9) << "row " << row;
    }
    EXPECT_EQ(t.bpm[16 * 4 + 2], 115);  // 523560 us: 114.6 quarters a minute
    EXPECT_EQ(t.bpm[40 * 4 + 2], 240);
}

TEST(SongTimeline, ATimeFallsOnItsNearestTick)
{
    tempo_clock clock = make_tempo_clock(map_of(96, {}));  // 120 BPM: rows of 0.125 s
    song_timeline t = build_song_timeline(clock, 4, 2.0);
    const double tick = 2.5 / 120;
    struct near_case {
        double seconds;
        uint32_t row;
        uint32_t tick;
    };
    const near_case cases[] = {
        {0.0, 0, 0}, {0.4 * tick, 0, 0}, {0.6 * tick, 0, 1}, {0.125 + 5 * tick, 1, 5},
        {0.125 + 5.6 * tick, 2, 0},  // past the row's last tick: the next row
    };
    for (const near_case& c : cases) {
        row_tick at = nearest_row_tick(t, c.seconds);
        EXPECT_EQ(at.row, c.row) << c.seconds;
        EXPECT_EQ(at.tick, c.tick) << c.seconds;
        EXPECT_NEAR(seconds_at_row_tick(t, at), c.row * 0.125 + c.tick * tick, 1e-9);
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
        // Part 0 on channels 0 and 2, part 3 on 1 and 3.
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
