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

// Players count a tick in whole output samples: FastTracker 2, libopenmpt
// and libxmp play floor(rate x 2.5 / BPM) samples a tick, so a module runs
// a little faster in them than its BPM says (at 120 BPM and 44.1 kHz 918
// samples instead of 918.75: 0.08 %, a tick early after 25 s). A module is
// heard on three clocks: its own (2.5 / BPM seconds a tick) and the
// players' at the two usual rates, 44.1 kHz and 48 kHz.
const uint32_t player_rates[2] = {44100, 48000};

double player_tick_seconds(uint32_t bpm, uint32_t rate)
{
    const uint32_t samples = rate * 5 / (2 * bpm);  // floor(rate x 2.5 / BPM)
    return static_cast<double>(samples) / rate;
}

// Where the three clocks stand.
struct clocks {
    double at[3];  // the module's own, 44.1 kHz, 48 kHz
};

clocks after_row(clocks c, uint32_t speed, uint32_t bpm)
{
    c.at[0] += speed * tick_beats / bpm;
    c.at[1] += speed * player_tick_seconds(bpm, player_rates[0]);
    c.at[2] += speed * player_tick_seconds(bpm, player_rates[1]);
    return c;
}

// The earliest and the latest of the clocks.
struct clock_range {
    double low;
    double high;
};

clock_range range_of(const clocks& c)
{
    return {std::min(std::min(c.at[0], c.at[1]), c.at[2]), std::max(std::max(c.at[0], c.at[1]), c.at[2])};
}

// The time the song places its notes by: halfway between the clocks that
// lie furthest apart (the module's own and the faster rate's).
double midway(const clocks& c)
{
    clock_range r = range_of(c);
    return 0.5 * (r.low + r.high);
}

double spread(const clocks& c)
{
    clock_range r = range_of(c);
    return r.high - r.low;
}

// The BPM of rows of `speed` ticks that last `seconds`, to a millionth (so
// that the rounding of the rows' times never moves a whole BPM off it).
double ideal_bpm(uint32_t speed, double seconds)
{
    if (!(seconds > 0.0)) {
        return max_tempo;
    }
    return std::round(speed * tick_beats / seconds * 1e6) / 1e6;
}

bool bpm_fits(double bpm)
{
    return bpm >= min_tempo && bpm <= max_tempo;
}

uint32_t within_tempo_range(double bpm)
{
    if (!(bpm >= min_tempo)) {
        return min_tempo;
    }
    return bpm > max_tempo ? max_tempo : static_cast<uint32_t>(bpm);
}

// ---------------------------------------------------- rows of one speed
//
// Each tempo gets one speed, and a BPM of the two whole ones around its
// ideal, so that the rows fall on the beats and the pattern changes BPM
// only as often as the ideal is not whole.

// Speeds the rows may take: from a row of 2 ticks to 16 (and 24 / R), at
// a BPM whose ticks are fine enough to place a note by (12.5 ms to 25 ms:
// 100 to 200 BPM) where one is.
const uint32_t fewest_ticks = 2;
const uint32_t most_ticks = 16;
const double least_fine_bpm = 100.0;
const double most_fine_bpm = 200.0;

bool speed_fits(uint32_t speed, double seconds, uint32_t usual)
{
    const bool in_range = (speed >= fewest_ticks && speed <= most_ticks) || speed == usual;
    return in_range && bpm_fits(ideal_bpm(speed, seconds));
}

bool speed_fine(uint32_t speed, double seconds)
{
    const double bpm = ideal_bpm(speed, seconds);
    return bpm >= least_fine_bpm && bpm <= most_fine_bpm;
}

// How fast the clocks part at a BPM: the share of a tick the faster rate
// loses.
double clocks_part(uint32_t bpm)
{
    double worst = 0.0;
    for (uint32_t rate : player_rates) {
        double samples = rate * tick_beats / bpm;
        worst = std::max(worst, (samples - std::floor(samples)) / samples);
    }
    return worst;
}

// What a speed costs for rows of `seconds`: how fast the clocks part at
// the whole BPM nearest its ideal, and how often the rows change BPM (an
// ideal that is not whole).
double speed_drift(uint32_t speed, double seconds)
{
    double bpm = ideal_bpm(speed, seconds);
    double whole = std::floor(bpm + 0.5);
    return clocks_part(within_tempo_range(whole)) + std::fabs(bpm - whole) / bpm;
}

// The first tempo's speed: of those whose drift is no more than this more
// than the least, the one whose BPM lies nearest the usual 125 (ticks of
// 20 ms, envelopes of 6.5 s). A later tempo's: the one whose BPM lies
// nearest the first's, of those within this many BPM the one that drifts
// least.
const double drift_alike = 1e-4;
const double bpm_alike = 0.5;

uint32_t speed_for(double seconds, uint32_t rows_per_beat, uint32_t previous, uint32_t instruments_bpm)
{
    long wanted = std::lround(ticks_per_quarter_at_song_bpm / rows_per_beat);
    uint32_t usual = static_cast<uint32_t>(std::min<long>(std::max<long>(wanted, 1), max_speed));
    bool any_fine = false;
    for (uint32_t speed = 1; speed <= max_speed; ++speed) {
        any_fine = any_fine || (speed_fits(speed, seconds, usual) && speed_fine(speed, seconds));
    }
    auto may = [&](uint32_t speed) {
        return speed_fits(speed, seconds, usual) && (!any_fine || speed_fine(speed, seconds));
    };
    if (instruments_bpm != 0) {
        // A later tempo: the speed that keeps the BPM nearest the one the
        // instruments' envelopes are timed for (an XM envelope moves a
        // point a tick), the row before's where it is as near.
        uint32_t best = 0;
        double best_distance = 0.0;
        for (uint32_t speed = 1; speed <= max_speed; ++speed) {
            if (!may(speed)) continue;
            double distance = std::fabs(ideal_bpm(speed, seconds) - instruments_bpm);
            if (best == 0 || distance < best_distance - bpm_alike) {
                best = speed;
                best_distance = distance;
            } else if (std::fabs(distance - best_distance) <= bpm_alike &&
                       speed_drift(speed, seconds) < speed_drift(best, seconds)) {
                best = speed;
            }
        }
        if (previous != 0 && may(previous) &&
            std::fabs(ideal_bpm(previous, seconds) - instruments_bpm) <= best_distance + bpm_alike) {
            return previous;
        }
        if (best != 0) {
            return best;
        }
    }
    double least = -1.0;
    for (uint32_t speed = 1; speed <= max_speed; ++speed) {
        if (may(speed)) {
            double drift = speed_drift(speed, seconds);
            least = least < 0.0 ? drift : std::min(least, drift);
        }
    }
    uint32_t best = 0;
    double best_distance = 0.0;
    for (uint32_t speed = 1; speed <= max_speed; ++speed) {
        if (!may(speed) || speed_drift(speed, seconds) > least + drift_alike) {
            continue;
        }
        double distance = std::fabs(ideal_bpm(speed, seconds) - default_tempo);
        if (best == 0 || distance < best_distance) {
            best = speed;
            best_distance = distance;
        }
    }
    if (best != 0) {
        return best;
    }
    for (uint32_t speed = 1; speed <= max_speed; ++speed) {
        if (bpm_fits(ideal_bpm(speed, seconds))) {
            return speed;
        }
    }
    return ideal_bpm(usual, seconds) > max_tempo ? 1 : max_speed;
}

// The BPM of a row of `speed` ticks from `start` that should end at
// `target`, for a tempo whose ideal BPM is `ideal`: of the two whole BPMs
// around it, the row before's while the row ends within half a tick of its
// beat, else the one that ends it nearer.
uint32_t bpm_for(uint32_t speed, double ideal, const clocks& start, double target, uint32_t previous)
{
    const uint32_t low = within_tempo_range(std::floor(ideal));
    const uint32_t high = within_tempo_range(std::ceil(ideal));
    if (previous == low || previous == high) {
        double end = midway(after_row(start, speed, previous));
        if (std::fabs(end - target) <= 0.5 * tick_beats / previous) {
            return previous;
        }
    }
    double low_miss = std::fabs(midway(after_row(start, speed, low)) - target);
    double high_miss = std::fabs(midway(after_row(start, speed, high)) - target);
    return high_miss < low_miss ? high : low;
}

// ------------------------------------------------- rows of one BPM
//
// Where the clocks would part by more than this much of a tick over the
// song, the rows keep a BPM at which every clock agrees (2.5 / BPM seconds
// is a whole number of samples at both rates) and change their speed
// instead.
const double most_spread_ticks = 1.0;
// Of these, with ticks of 20, 16.7 and 10 ms, the one whose rows of the
// tempo change speed least often (a row of 6.8 ticks takes 7 and now and
// then 6) with at least 2 ticks a row and at most 31; failing that, 75 or
// 50 for longer rows, 250 for shorter.
const uint32_t agreed_bpms[3] = {125, 150, 250};
const uint32_t slow_agreed_bpms[2] = {75, 50};
const uint32_t fine_agreed_bpm = 250;

uint32_t agreed_bpm_for(double seconds)
{
    uint32_t best = 0;
    double best_changes = 0.0;
    for (uint32_t bpm : agreed_bpms) {
        double ticks = seconds * bpm / tick_beats;
        if (ticks < fewest_ticks || ticks > max_speed + 0.5) {
            continue;
        }
        double part = ticks - std::floor(ticks);
        double changes = std::round(2e6 * std::min(part, 1.0 - part)) / 1e6;
        if (best == 0 || changes < best_changes) {
            best = bpm;
            best_changes = changes;
        }
    }
    if (best != 0) {
        return best;
    }
    if (seconds * fine_agreed_bpm / tick_beats < fewest_ticks) {
        return fine_agreed_bpm;
    }
    for (uint32_t bpm : slow_agreed_bpms) {
        if (seconds <= (max_speed + 0.5) * tick_beats / bpm) {
            return bpm;
        }
    }
    return slow_agreed_bpms[1];
}

// The speed that ends a row from `start` nearest `target`, 1 to 31.
uint32_t agreed_speed_for(uint32_t bpm, double start, double target)
{
    long ticks = std::lround((target - start) * bpm / tick_beats);
    return static_cast<uint32_t>(std::min<long>(std::max<long>(ticks, 1), max_speed));
}

// The row's beat and the beat after it.
struct row_beats {
    double start;
    double end;
};

row_beats beats_of_row(const tempo_clock& clock, uint32_t row, uint32_t rows_per_beat)
{
    const double ticks_per_row = static_cast<double>(clock.ticks_per_quarter) / rows_per_beat;
    return {clock_seconds(clock, row * ticks_per_row), clock_seconds(clock, (row + 1) * ticks_per_row)};
}

void add_row(song_timeline& timeline, clocks& at, uint32_t speed, uint32_t bpm)
{
    at = after_row(at, speed, bpm);
    timeline.speed.push_back(static_cast<uint8_t>(speed));
    timeline.bpm.push_back(static_cast<uint8_t>(bpm));
    timeline.row_start.push_back(midway(at));
}

// Rows of one speed a tempo; how far the clocks part, in ticks, at most.
song_timeline rows_of_one_speed(const tempo_clock& clock, uint32_t rows_per_beat, double end_seconds,
                                uint32_t row_limit, double& most_spread)
{
    song_timeline timeline;
    timeline.row_start.push_back(0.0);
    uint32_t speed = 0;
    uint32_t bpm = 0;
    double last_row_seconds = 0.0;
    clocks at{{0.0, 0.0, 0.0}};
    most_spread = 0.0;
    for (uint32_t row = 0; (timeline.row_start.back() < end_seconds || row == 0) && row <= row_limit; ++row) {
        row_beats beats = beats_of_row(clock, row, rows_per_beat);
        const double row_seconds = beats.end - beats.start;
        // The speed is chosen where the tempo changes.
        if (speed == 0 || std::fabs(row_seconds - last_row_seconds) > 1e-9 * row_seconds) {
            speed = speed_for(row_seconds, rows_per_beat, speed, timeline.bpm.empty() ? 0 : timeline.bpm[0]);
        }
        last_row_seconds = row_seconds;
        bpm = bpm_for(speed, ideal_bpm(speed, row_seconds), at, beats.end, bpm);
        add_row(timeline, at, speed, bpm);
        most_spread = std::max(most_spread, spread(at) * bpm / tick_beats);
    }
    return timeline;
}

// Rows at BPMs where the clocks agree, each of the speed that ends it
// nearest its beat.
song_timeline rows_of_agreed_bpm(const tempo_clock& clock, uint32_t rows_per_beat, double end_seconds,
                                 uint32_t row_limit)
{
    song_timeline timeline;
    timeline.row_start.push_back(0.0);
    clocks at{{0.0, 0.0, 0.0}};
    // One BPM for the song, the first tempo's, which the instruments are
    // timed for; another only where a tempo's rows would not fit in 2 to
    // 31 of its ticks.
    row_beats first = beats_of_row(clock, 0, rows_per_beat);
    const uint32_t song_bpm = agreed_bpm_for(first.end - first.start);
    for (uint32_t row = 0; (timeline.row_start.back() < end_seconds || row == 0) && row <= row_limit; ++row) {
        row_beats beats = beats_of_row(clock, row, rows_per_beat);
        const double ticks = (beats.end - beats.start) * song_bpm / tick_beats;
        uint32_t bpm = ticks >= fewest_ticks && ticks <= max_speed + 0.5 ? song_bpm
                                                                        : agreed_bpm_for(beats.end - beats.start);
        add_row(timeline, at, agreed_speed_for(bpm, timeline.row_start.back(), beats.end), bpm);
    }
    return timeline;
}

}  // namespace

tempo_clock make_tempo_clock(const tempo_map& map)
{
    tempo_clock clock;
    clock.ticks_per_quarter = std::max<uint32_t>(map.ticks_per_quarter, 1);
    const double quarter = static_cast<double>(clock.ticks_per_quarter);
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
    // The last tempo that begins at or before the tick.
    auto after = std::upper_bound(clock.tick.begin(), clock.tick.end(), tick,
                                  [](double t, uint64_t begins) { return t < begins; });
    size_t k = static_cast<size_t>(after - clock.tick.begin()) - 1;
    return clock.seconds[k] + (tick - static_cast<double>(clock.tick[k])) * clock.seconds_per_tick[k];
}

song_timeline build_song_timeline(const tempo_clock& clock, uint32_t rows_per_beat,
                                  double end_seconds, uint32_t row_limit)
{
    double most_spread = 0.0;
    song_timeline timeline = rows_of_one_speed(clock, rows_per_beat, end_seconds, row_limit, most_spread);
    if (most_spread <= most_spread_ticks) {
        return timeline;
    }
    return rows_of_agreed_bpm(clock, rows_per_beat, end_seconds, row_limit);
}

void end_timeline_at(song_timeline& timeline, double end_seconds)
{
    size_t rows = 1;
    while (rows < timeline.speed.size() && timeline.row_start[rows] < end_seconds) {
        ++rows;
    }
    timeline.speed.resize(rows);
    timeline.bpm.resize(rows);
    timeline.row_start.resize(rows + 1);
}

double tick_seconds(const song_timeline& timeline, uint32_t row)
{
    const uint32_t bpm = timeline.bpm[row];
    clocks one = after_row(clocks{{0.0, 0.0, 0.0}}, 1, bpm);
    return midway(one);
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
