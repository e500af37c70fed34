#include "songs/song_timeline.h"

#include <algorithm>
#include <cmath>

#include "support/run_options.h"

namespace {

const uint32_t default_microseconds_per_quarter = 500000;  // 120 BPM
// An XM tick lasts 2.5 / BPM seconds.
const double tick_beats = 2.5;
// A quarter of this many ticks: speed 6 at R = 4 makes the BPM the song's
// own quarter notes a minute.
const double ticks_per_quarter_at_song_bpm = 24.0;
const uint32_t max_speed = 31;
// An SMPTE clock has no beats: rows of 6 ticks at 125 BPM.
const uint32_t smpte_speed = 6;
const uint32_t smpte_bpm = default_tempo;

double xm_seconds(uint32_t speed, uint32_t bpm)
{
    return speed * tick_beats / bpm;
}

// The BPM of rows of `speed` ticks that last `seconds`.
double ideal_bpm(uint32_t speed, double seconds)
{
    return seconds > 0.0 ? speed * tick_beats / seconds : max_tempo;
}

bool bpm_fits(double bpm)
{
    return bpm >= min_tempo && bpm <= max_tempo;
}

// Within a hundredth of a whole BPM.
bool nearly_whole(double bpm)
{
    return std::fabs(bpm - std::floor(bpm + 0.5)) < 0.01;
}

// The speed for rows of `seconds`: the row before's while it still fits,
// else 24 / R where that fits, else the one nearest it whose BPM is nearly
// whole, else the nearest that fits.
uint32_t speed_for(double seconds, uint32_t rows_per_beat, uint32_t previous)
{
    if (previous != 0 && bpm_fits(ideal_bpm(previous, seconds))) {
        return previous;
    }
    long wanted = std::lround(ticks_per_quarter_at_song_bpm / rows_per_beat);
    uint32_t usual = static_cast<uint32_t>(std::min<long>(std::max<long>(wanted, 1), max_speed));
    if (bpm_fits(ideal_bpm(usual, seconds))) {
        return usual;
    }
    uint32_t best = 0;
    uint32_t best_whole = 0;
    for (uint32_t distance = 1; distance <= max_speed; ++distance) {
        for (int sign = -1; sign <= 1; sign += 2) {
            long speed = static_cast<long>(usual) + sign * static_cast<long>(distance);
            if (speed < 1 || speed > static_cast<long>(max_speed)) {
                continue;
            }
            double bpm = ideal_bpm(static_cast<uint32_t>(speed), seconds);
            if (!bpm_fits(bpm)) {
                continue;
            }
            best = best == 0 ? static_cast<uint32_t>(speed) : best;
            if (best_whole == 0 && nearly_whole(bpm)) {
                best_whole = static_cast<uint32_t>(speed);
            }
        }
    }
    if (best_whole != 0) {
        return best_whole;
    }
    if (best != 0) {
        return best;
    }
    // Rows too long or too short for any speed: the nearest end of the range.
    return ideal_bpm(usual, seconds) > max_tempo ? 1 : max_speed;
}

uint32_t within_tempo_range(double bpm)
{
    if (!(bpm >= min_tempo)) {
        return min_tempo;
    }
    return bpm > max_tempo ? max_tempo : static_cast<uint32_t>(bpm);
}

// The BPM of a row of `speed` ticks that begins at `start` and should end
// at `target`, for a tempo whose ideal BPM is `ideal`: of the two whole
// BPMs around it, the row before's while the row ends within half a tick of
// its beat, else the one that ends it nearer.
uint32_t bpm_for(uint32_t speed, double ideal, double start, double target, uint32_t previous)
{
    const uint32_t low = within_tempo_range(std::floor(ideal));
    const uint32_t high = within_tempo_range(std::ceil(ideal));
    if (previous == low || previous == high) {
        double end = start + xm_seconds(speed, previous);
        if (std::fabs(end - target) <= 0.5 * xm_seconds(1, previous)) {
            return previous;
        }
    }
    double low_miss = std::fabs(start + xm_seconds(speed, low) - target);
    double high_miss = std::fabs(start + xm_seconds(speed, high) - target);
    return high_miss < low_miss ? high : low;
}

}  // namespace

tempo_clock make_tempo_clock(const tempo_map& map)
{
    tempo_clock clock;
    clock.ticks_per_quarter = map.ticks_per_quarter;
    clock.smpte_tick_seconds = map.smpte_tick_seconds;
    if (map.ticks_per_quarter == 0) {
        return clock;
    }
    const double quarter = static_cast<double>(map.ticks_per_quarter);
    clock.tick.push_back(0);
    clock.seconds.push_back(0.0);
    clock.seconds_per_tick.push_back(default_microseconds_per_quarter / 1e6 / quarter);
    for (const tempo_change& change : map.changes) {
        double at = clock.seconds.back() +
                    (change.tick - clock.tick.back()) * clock.seconds_per_tick.back();
        double per_tick = change.microseconds_per_quarter / 1e6 / quarter;
        if (change.tick == clock.tick.back()) {
            clock.seconds_per_tick.back() = per_tick;  // the later one at a tick holds
            continue;
        }
        clock.tick.push_back(change.tick);
        clock.seconds.push_back(at);
        clock.seconds_per_tick.push_back(per_tick);
    }
    return clock;
}

double clock_seconds(const tempo_clock& clock, double tick)
{
    if (clock.ticks_per_quarter == 0) {
        return tick * clock.smpte_tick_seconds;
    }
    // The last tempo that begins at or before the tick.
    auto after = std::upper_bound(clock.tick.begin(), clock.tick.end(), tick,
                                  [](double t, uint64_t begins) { return t < begins; });
    size_t k = static_cast<size_t>(after - clock.tick.begin()) - 1;
    return clock.seconds[k] + (tick - static_cast<double>(clock.tick[k])) * clock.seconds_per_tick[k];
}

song_timeline build_song_timeline(const tempo_clock& clock, uint32_t rows_per_beat,
                                  double end_seconds)
{
    song_timeline timeline;
    timeline.row_start.push_back(0.0);
    const bool smpte = clock.ticks_per_quarter == 0;
    const double ticks_per_row = smpte ? 0.0 : static_cast<double>(clock.ticks_per_quarter) / rows_per_beat;
    uint32_t speed = 0;
    uint32_t bpm = 0;
    for (uint32_t row = 0; timeline.row_start.back() < end_seconds || row == 0; ++row) {
        const double start = timeline.row_start.back();
        if (smpte) {
            speed = smpte_speed;
            bpm = smpte_bpm;
        } else {
            double beat_start = clock_seconds(clock, row * ticks_per_row);
            double target = clock_seconds(clock, (row + 1) * ticks_per_row);
            speed = speed_for(target - beat_start, rows_per_beat, speed);
            bpm = bpm_for(speed, ideal_bpm(speed, target - beat_start), start, target, bpm);
        }
        timeline.speed.push_back(static_cast<uint8_t>(speed));
        timeline.bpm.push_back(static_cast<uint8_t>(bpm));
        timeline.row_start.push_back(start + xm_seconds(speed, bpm));
    }
    return timeline;
}

double tick_seconds(const song_timeline& timeline, uint32_t row)
{
    return xm_seconds(1, timeline.bpm[row]);
}

row_tick nearest_row_tick(const song_timeline& timeline, double seconds)
{
    const uint32_t rows = static_cast<uint32_t>(timeline.speed.size());
    auto after = std::upper_bound(timeline.row_start.begin(), timeline.row_start.begin() + rows,
                                  seconds);
    uint32_t row = after == timeline.row_start.begin()
                       ? 0
                       : static_cast<uint32_t>(after - timeline.row_start.begin()) - 1;
    double into = seconds - timeline.row_start[row];
    long tick = std::lround(into / tick_seconds(timeline, row));
    if (tick < 0) {
        tick = 0;
    }
    if (tick >= timeline.speed[row]) {
        if (row + 1 < rows) {
            return {row + 1, 0};
        }
        tick = timeline.speed[row] - 1;
    }
    return {row, static_cast<uint32_t>(tick)};
}

double seconds_at_row_tick(const song_timeline& timeline, row_tick at)
{
    return timeline.row_start[at.row] + at.tick * tick_seconds(timeline, at.row);
}
