// The song's time as XM rows and ticks: a row begins on every 1 / R of a
// beat (R rows a beat, a beat a quarter note). A module is heard on three
// clocks: its own (a tick lasts 2.5 / BPM seconds) and the players', which
// count whole samples a tick (floor(rate x 2.5 / BPM)) at 44.1 and 48 kHz
// and so run a little fast. Each tempo gets one speed and, of the two whole
// BPMs around its ideal, the one that keeps the rows on the beats on the
// clocks' midway; where the clocks would part by more than a tick over the
// song, every row takes a BPM at which they all agree (125, 150 or 250, or
// 75 or 50 for long rows) and the speed that ends it nearest its beat.
// Notes are placed by the clocks' midway, so each starts within a tick of
// its time on every clock.
#pragma once

#include <cstdint>
#include <vector>

// The MIDI file's clock: ticks a quarter note (an SMPTE division too, as
// timidity reads it: its frames a second less one, times its ticks a
// frame) and the tempo from each tick on.
struct tempo_change {
    uint64_t tick;
    uint32_t microseconds_per_quarter;
};

struct tempo_map {
    uint32_t ticks_per_quarter;  // 1 at least
    std::vector<tempo_change> changes;  // in tick order; before the first: 120 BPM
};

// Seconds from the start of the song at each tempo change, for turning
// ticks into seconds.
struct tempo_clock {
    uint32_t ticks_per_quarter;
    std::vector<uint64_t> tick;           // where each tempo begins (the first at 0)
    std::vector<double> seconds;          // ... in seconds
    std::vector<double> seconds_per_tick;  // ... and its tick length
};

tempo_clock make_tempo_clock(const tempo_map& map);

// Seconds from the start of the song to a (fractional) MIDI tick.
double clock_seconds(const tempo_clock& clock, double tick);

struct song_timeline {
    std::vector<uint8_t> speed;     // ticks a row, 1 to 31, for each row
    std::vector<uint8_t> bpm;       // 32 to 255, for each row
    std::vector<double> row_start;  // seconds at each row's first tick on the
                                    // clocks' midway, and one more: where
                                    // the last row ends
};

// Rows until `end_seconds` is passed (at least one), at `rows_per_beat`
// rows a beat; at most `row_limit` + 1 rows (more than the limit: the song
// is too long for it).
song_timeline build_song_timeline(const tempo_clock& clock, uint32_t rows_per_beat,
                                  double end_seconds, uint32_t row_limit);

// Drops the rows that begin at or after `end_seconds` (keeping one at
// least).
void end_timeline_at(song_timeline& timeline, double end_seconds);

// A tick of the timeline: its row, and the tick within the row.
struct row_tick {
    uint32_t row;
    uint32_t tick;
};

// The tick nearest a time on the clocks' midway (the last row's last tick
// at most).
row_tick nearest_row_tick(const song_timeline& timeline, double seconds);

// Seconds at a row's tick.
double seconds_at_row_tick(const song_timeline& timeline, row_tick at);

// The length of one tick of a row, on the clocks' midway.
double tick_seconds(const song_timeline& timeline, uint32_t row);
