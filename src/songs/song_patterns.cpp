#include "songs/song_patterns.h"

#include <algorithm>
#include <cmath>

#include "faithful/faithful.h"
#include "songs/song_voices.h"

#include "songs/song_performance.h"
#include "support/portable_math.h"

namespace {

// XM effects (the effect column) and their sub-commands.
const uint8_t effect_porta_up = 0x1;
const uint8_t effect_porta_down = 0x2;
const uint8_t effect_panning = 0x8;
const uint8_t effect_extended = 0xE;
const uint8_t extended_fine_porta_up = 0x10;
const uint8_t extended_fine_porta_down = 0x20;
const uint8_t extended_note_delay = 0xD0;
const uint8_t effect_speed = 0xF;
const uint8_t effect_key_off = 0x14;          // K
const uint8_t effect_extra_fine_porta = 0x21;  // X1x up, X2x down
const uint8_t extra_fine_up = 0x10;
const uint8_t extra_fine_down = 0x20;

// Pitch in 1/64 semitone (linear XM periods), 100/64 cents each.
const double cents_per_unit = 100.0 / 64.0;
// A note held by the pedal falls this far in this long, then ends.
const double pedal_fall_db = 36.0;
const double pedal_fall_seconds = 5.0;
// An XM sample plays at 8363 Hz on C-4 (note 49) with relative note 0.
const double c4_rate = 8363.0;
const uint32_t c4_note = 49;
const uint32_t xm_first_note = 1;
const uint32_t xm_last_note = 96;
// MIDI key m is XM note m - 11.
const int32_t midi_to_xm = 11;
const uint32_t midi_channels = midi_channel_count;

// ------------------------------------------------------------ notes

// The XM note of a MIDI key, brought into C-0 to B-7 by octaves.
uint32_t xm_note_of(int32_t key)
{
    int32_t note = key - midi_to_xm;
    while (note < static_cast<int32_t>(xm_first_note)) {
        note += 12;
    }
    while (note > static_cast<int32_t>(xm_last_note)) {
        note -= 12;
    }
    return static_cast<uint32_t>(note);
}

uint32_t note_of(const performed_note& note, const song_instrument& instrument)
{
    return xm_note_of(instrument.fixed_key >= 0 ? instrument.fixed_key : note.key);
}

// Seconds the sample plays for at the note, from its start to its data's
// end (an XM engine plays C-4 of relative note 0 at 8363 Hz).
double sample_seconds(const song_sample& sample, uint32_t xm_note)
{
    double semitones = static_cast<double>(xm_note) - c4_note + sample.relative_note +
                       sample.finetune / 128.0;
    double rate = c4_rate * portable_exp2(semitones / 12.0);
    return sample.points / rate;
}

// Ticks from the key-off until the instrument is silent: its envelope's
// fall after the sustain point, or its fadeout; a very long time when
// neither ends it.
double release_ticks(const xi_volume_envelope& envelope)
{
    double ticks = 1.0e9;
    if ((envelope.type & 0x01) != 0 && envelope.point_count > 0) {
        uint32_t last = envelope.point_count - 1u;
        if (envelope.y[last] == 0 && last >= envelope.sustain_point) {
            ticks = envelope.x[last] - envelope.x[envelope.sustain_point];
        }
    }
    if (envelope.fadeout > 0) {
        double fade = std::ceil(32768.0 / envelope.fadeout);
        ticks = fade < ticks ? fade : ticks;
    }
    return ticks;
}

// The seconds of the note's hold: its envelope's sustain point.
double hold_seconds(const xi_volume_envelope& envelope, double tick)
{
    if ((envelope.type & 0x01) == 0 || envelope.point_count == 0) {
        return 0.0;
    }
    return envelope.x[envelope.sustain_point] * tick;
}

// Where a pedal-held note's fall begins: at its hold, not before its key
// went up under the pedal.
double pedal_fall_start(const performed_note& note, const song_instrument& instrument, double tick)
{
    double hold = note.start + hold_seconds(instrument.envelope, tick);
    return note.pedal_held > hold ? note.pedal_held : hold;
}

// Where the note's sound ends: its release done or its data played out
// (its own end), or earlier where timidity cuts it or the pedal's fall
// ends it (a cut).
struct note_end {
    double at;
    bool cut;
};

note_end end_of(const performed_note& note, const song_instrument& instrument, double tick)
{
    const uint32_t xm_note = note_of(note, instrument);
    const song_sample& sample = instrument.samples[instrument.key_map[xm_note - 1]];
    double own = 1.0e30;
    if (!sample.looped) {
        own = note.start + sample_seconds(sample, xm_note);
    }
    double cut = note.cut;
    if (instrument.note_offs) {
        own = std::min(own, note.release + release_ticks(instrument.envelope) * tick);
        if (note.pedal_held < note.release) {
            cut = std::min(cut, pedal_fall_start(note, instrument, tick) + pedal_fall_seconds);
        }
    }
    note_end end = {own <= cut ? own : cut, cut < own};
    if (end.at < note.start) {
        end.at = note.start;
    }
    return end;
}

// ------------------------------------------------------------ the grid

struct grid {
    uint32_t rows;
    uint32_t channels;
    std::vector<xm_cell> cells;
    xm_cell& at(uint32_t row, uint32_t channel) { return cells[row * channels + channel]; }
};

bool effect_free(const xm_cell& cell)
{
    return cell.effect == 0 && cell.parameter == 0;
}

void set_effect(xm_cell& cell, uint8_t effect, uint8_t parameter)
{
    cell.effect = effect;
    cell.parameter = parameter;
}

uint8_t volume_column(double volume)
{
    long v = std::lround(volume);
    v = v < 0 ? 0 : (v > 64 ? 64 : v);
    return static_cast<uint8_t>(xm_set_volume + v);
}

// One note as the grid takes it.
struct placed_note {
    size_t performed;
    uint32_t instrument;  // 1 up
    uint32_t xm_note;
    uint32_t sample;
    double end;           // sound end, or where the next note on its channel cuts it
    bool cut;             // it ends by a cut, not its own release or data
    uint32_t channel;
    row_tick start;
};

// The channel changes of one kind for one MIDI channel, in time order.
struct change_list {
    std::vector<double> time;
    std::vector<double> value;
    double initial;
    double at(double t) const
    {
        auto after = std::upper_bound(time.begin(), time.end(), t);
        if (after == time.begin()) {
            return initial;
        }
        return value[static_cast<size_t>(after - time.begin()) - 1];
    }
};

struct channel_changes {
    change_list bend[midi_channels];
    change_list level[midi_channels];
    change_list pan[midi_channels];
};

channel_changes sort_changes(const song_performance& performance)
{
    channel_changes lists;
    for (uint32_t c = 0; c < midi_channels; ++c) {
        lists.bend[c].initial = 0.0;
        lists.level[c].initial = -1.0;  // the note's own
        lists.pan[c].initial = 0.0;
    }
    for (const channel_change& change : performance.changes) {
        change_list* list = change.kind == change_bend    ? lists.bend
                            : change.kind == change_level ? lists.level
                                                          : lists.pan;
        list[change.channel % midi_channels].time.push_back(change.time);
        list[change.channel % midi_channels].value.push_back(change.value);
    }
    return lists;
}

// ------------------------------------------------------------ placing

void place_note_start(grid& g, const placed_note& p, double volume)
{
    xm_cell& cell = g.at(p.start.row, p.channel);
    cell.note = static_cast<uint8_t>(p.xm_note);
    cell.instrument = static_cast<uint8_t>(p.instrument);
    cell.volume = volume_column(volume);
    set_effect(cell, 0, 0);
    if (p.start.tick > 0) {
        set_effect(cell, effect_extended, static_cast<uint8_t>(extended_note_delay | p.start.tick));
    }
}

// The key-off on the tick nearest the release: the note column (97) on a
// row's first tick, else K(tick); never in the note's own cell (a note that
// a reader of the cells could take for no note at all): a release inside
// the note's first row waits for the next row's first tick.
void place_key_off(grid& g, const song_timeline& timeline, const placed_note& p, double release)
{
    row_tick at = nearest_row_tick(timeline, release);
    if (at.row <= p.start.row) {
        at = {p.start.row + 1, 0};
    }
    if (at.row >= g.rows) {
        return;
    }
    xm_cell& cell = g.at(at.row, p.channel);
    if (cell.note != 0) {
        return;  // the next note of the channel is there
    }
    if (at.tick == 0) {
        cell.note = xm_key_off;
    } else if (effect_free(cell)) {
        set_effect(cell, effect_key_off, static_cast<uint8_t>(at.tick));
    } else {
        cell.note = xm_key_off;
    }
}

void place_tempo(grid& g, const song_timeline& timeline, uint32_t tempo_channel)
{
    for (uint32_t row = 1; row < g.rows; ++row) {
        const bool speed_changes = timeline.speed[row] != timeline.speed[row - 1];
        const bool bpm_changes = timeline.bpm[row] != timeline.bpm[row - 1];
        uint32_t placed = 0;
        for (uint32_t c = 0; c < g.channels && (speed_changes || bpm_changes); ++c) {
            uint32_t channel = (tempo_channel + c) % g.channels;
            xm_cell& cell = g.at(row, channel);
            if (!effect_free(cell)) {
                continue;
            }
            if (speed_changes && placed == 0) {
                set_effect(cell, effect_speed, timeline.speed[row]);
                placed = 1;
                if (!bpm_changes) {
                    break;
                }
                continue;
            }
            set_effect(cell, effect_speed, timeline.bpm[row]);
            break;
        }
    }
}

// A slide of the channel's pitch by `units` (1/64 semitone) within a row of
// `speed` ticks: the effect and how far it goes.
struct slide {
    uint8_t effect;
    uint8_t parameter;
    int32_t units;
};

slide slide_for(int32_t units, uint32_t speed)
{
    const bool up = units > 0;
    const int32_t size = up ? units : -units;
    if (size <= 15) {
        return {effect_extra_fine_porta,
                static_cast<uint8_t>((up ? extra_fine_up : extra_fine_down) | size), units};
    }
    if (size <= 62 || speed < 2) {
        int32_t steps = (size + 2) / 4;
        steps = steps > 15 ? 15 : steps;
        return {effect_extended,
                static_cast<uint8_t>((up ? extended_fine_porta_up : extended_fine_porta_down) | steps),
                (up ? 1 : -1) * 4 * steps};
    }
    int32_t per_tick = 4 * static_cast<int32_t>(speed - 1);
    int32_t steps = (size + per_tick / 2) / per_tick;
    steps = steps < 1 ? 1 : (steps > 255 ? 255 : steps);
    return {up ? effect_porta_up : effect_porta_down, static_cast<uint8_t>(steps),
            (up ? 1 : -1) * steps * per_tick};
}

// The state of one XM channel as the rows go by.
struct channel_follow {
    int note = -1;          // index into placed, the note that sounds
    int32_t pitch = 0;      // units the channel's pitch stands off the note's
    double volume = -1.0;   // the volume last set
    int32_t pan = -1;       // the panning last set, -1: the sample's own
    bool pan_pending = false;
};

// ------------------------------------------------------------ following

struct arranger {
    const song_performance& performance;
    const song_timeline& timeline;
    const std::vector<song_instrument>& instruments;
    channel_changes changes;
    std::vector<placed_note> placed;
    double volume_scale;  // note levels onto 0 to 64
    double tick;          // the instruments' tick
};

const performed_note& performed_of(const arranger& a, const placed_note& p)
{
    return a.performance.notes[p.performed];
}

const song_instrument& instrument_of_note(const arranger& a, const placed_note& p)
{
    return a.instruments[p.instrument - 1];
}

// The note's volume at a time: its velocity's level times the channel's
// level while it is held (a released note keeps the level it had), less
// the pedal's fall.
double volume_at(const arranger& a, const placed_note& p, double t)
{
    const performed_note& note = performed_of(a, p);
    double until = t < note.release ? t : note.release;
    double channel_level = a.changes.level[note.channel].at(until);
    if (channel_level < 0.0 || until <= note.start) {
        channel_level = note.channel_level;
    }
    double fall = 1.0;
    if (note.pedal_held < note.release) {
        double from = pedal_fall_start(note, instrument_of_note(a, p), a.tick);
        if (until > from) {
            fall = portable_pow(10.0, -pedal_fall_db / 20.0 * (until - from) / pedal_fall_seconds);
        }
    }
    return 64.0 * note.velocity_level * channel_level * fall * a.volume_scale;
}

int32_t pan_at(const arranger& a, const placed_note& p, double t)
{
    const performed_note& note = performed_of(a, p);
    const song_sample& sample = instrument_of_note(a, p).samples[p.sample];
    double until = t < note.release ? t : note.release;
    double offset = until <= note.start ? note.pan_offset : a.changes.pan[note.channel].at(until);
    return static_cast<int32_t>(xi_panning(sample.pan + static_cast<int32_t>(offset)));
}

int32_t bend_units_at(const arranger& a, const placed_note& p, double t)
{
    const performed_note& note = performed_of(a, p);
    return static_cast<int32_t>(std::lround(a.changes.bend[note.channel].at(t) / cents_per_unit));
}

// One channel on one row: the note that sounds there gets what changed.
void follow_row(arranger& a, grid& g, uint32_t row, uint32_t channel, channel_follow& state)
{
    const placed_note& p = a.placed[static_cast<size_t>(state.note)];
    const performed_note& note = performed_of(a, p);
    const double t = a.timeline.row_start[row];
    // A change of level or panning reaches the row when it falls before
    // the row's first tick or within half a tick after it.
    const double changed_by = t + 0.5 * tick_seconds(a.timeline, row);
    xm_cell& cell = g.at(row, channel);
    const bool starts_here = p.start.row == row;
    if (starts_here) {
        // A new note plays at its sample's own panning.
        state.pitch = 0;
        state.volume = volume_at(a, p, note.start);
        state.pan = static_cast<int32_t>(
            xi_panning(instrument_of_note(a, p).samples[p.sample].pan));
        state.pan_pending = note.panned && pan_at(a, p, note.start) != state.pan;
    } else if (t < p.end) {
        double volume = volume_at(a, p, changed_by);
        if (cell.volume == 0 && std::fabs(volume - state.volume) >= 0.5) {
            cell.volume = volume_column(volume);
            state.volume = volume;
        }
    }
    if (note.panned && (state.pan_pending || t < note.release)) {
        int32_t pan = pan_at(a, p, starts_here ? note.start : changed_by);
        if ((state.pan_pending || pan != state.pan) && effect_free(cell) &&
            (!starts_here || p.start.tick == 0)) {
            set_effect(cell, effect_panning, static_cast<uint8_t>(pan));
            state.pan = pan;
            state.pan_pending = false;
        }
    }
    if (starts_here && p.start.tick > 0) {
        return;  // the delay holds the effect column
    }
    // A slide reaches its pitch at the row's last tick: the bend then.
    const double last_tick = t + (a.timeline.speed[row] - 1) * tick_seconds(a.timeline, row);
    int32_t wanted = bend_units_at(a, p, std::max(last_tick, note.start)) - state.pitch;
    if (wanted != 0 && effect_free(cell)) {
        slide s = slide_for(wanted, a.timeline.speed[row]);
        set_effect(cell, s.effect, s.parameter);
        state.pitch += s.units;
    }
}

// Each channel's notes in turn, row by row.
void follow_channels(arranger& a, grid& g, const std::vector<std::vector<size_t>>& by_channel)
{
    for (uint32_t channel = 0; channel < by_channel.size(); ++channel) {
        const std::vector<size_t>& notes = by_channel[channel];
        channel_follow state;
        size_t next = 0;
        for (uint32_t row = 0; row < g.rows; ++row) {
            while (next < notes.size() && a.placed[notes[next]].start.row <= row) {
                state.note = static_cast<int>(notes[next]);
                ++next;
            }
            if (state.note < 0) {
                continue;
            }
            const placed_note& p = a.placed[static_cast<size_t>(state.note)];
            if (p.start.row != row && a.timeline.row_start[row] >= p.end) {
                state.note = -1;
                continue;
            }
            follow_row(a, g, row, channel, state);
        }
    }
}

// A note cut before its sound has ended, where no later note takes its
// channel (`next_row`: where the channel's next note begins): the volume
// column set to 0 on the first row after the cut.
void place_cut(grid& g, const song_timeline& timeline, const placed_note& p, uint32_t next_row)
{
    row_tick at = nearest_row_tick(timeline, p.end);
    if (at.tick > 0) {
        at = {at.row + 1, 0};
    }
    if (at.row <= p.start.row || at.row >= g.rows || at.row >= next_row) {
        return;
    }
    xm_cell& cell = g.at(at.row, p.channel);
    if (cell.note == 0 || cell.note == xm_key_off) {
        cell.volume = volume_column(0.0);
    }
}

double largest_level(const song_performance& performance, const std::vector<uint32_t>& instrument_of)
{
    double largest = 0.0;
    for (const performed_note& note : performance.notes) {
        if (instrument_of[note.slot] != 0) {
            largest = std::max(largest, note.velocity_level * note.channel_level);
        }
    }
    return largest;
}

}  // namespace

double song_sound_end(const song_performance& performance,
                      const std::vector<uint32_t>& instrument_of,
                      const std::vector<song_instrument>& instruments, uint32_t tempo)
{
    const double tick = 2.5 / tempo;
    double end = 0.0;
    for (const performed_note& note : performance.notes) {
        uint32_t instrument = instrument_of[note.slot];
        if (instrument != 0) {
            end = std::max(end, end_of(note, instruments[instrument - 1], tick).at);
        }
    }
    return end;
}

song_arrangement arrange_song(const song_performance& performance, const song_timeline& timeline,
                              const std::vector<uint32_t>& instrument_of,
                              const std::vector<song_instrument>& instruments,
                              uint32_t rows_per_pattern)
{
    arranger a{performance, timeline, instruments, sort_changes(performance), {}, 1.0,
               2.5 / timeline.bpm[0]};
    double largest = largest_level(performance, instrument_of);
    a.volume_scale = largest > 0.0 ? 1.0 / largest : 1.0;

    // The notes the module plays, where they begin and end.
    std::vector<voice_note> voices;
    for (size_t i = 0; i < performance.notes.size(); ++i) {
        const performed_note& note = performance.notes[i];
        uint32_t instrument = instrument_of[note.slot];
        if (instrument == 0) {
            continue;
        }
        const song_instrument& ins = instruments[instrument - 1];
        placed_note p;
        p.performed = i;
        p.instrument = instrument;
        p.xm_note = note_of(note, ins);
        p.sample = ins.key_map[p.xm_note - 1];
        note_end end = end_of(note, ins, a.tick);
        p.end = end.at;
        p.cut = end.cut;
        p.channel = 0;
        p.start = nearest_row_tick(timeline, note.start);
        voices.push_back({note.start, p.start.row, p.end, ins.note_offs ? note.release : p.end,
                          note.channel});
        a.placed.push_back(p);
    }
    voice_plan plan = plan_voices(voices, xm_max_channels);

    grid g;
    g.rows = static_cast<uint32_t>(timeline.speed.size());
    g.channels = xm_max_channels;
    g.cells.assign(static_cast<size_t>(g.rows) * g.channels, xm_cell{0, 0, 0, 0, 0});
    std::vector<std::vector<size_t>> by_channel(xm_max_channels);
    for (size_t k = 0; k < a.placed.size(); ++k) {
        placed_note& p = a.placed[k];
        p.channel = plan.channel[k];
        p.end = std::min(p.end, plan.cut_at[k]);
        by_channel[p.channel].push_back(k);
        place_note_start(g, p, volume_at(a, p, performed_of(a, p).start));
    }
    // Where the next note of each note's channel begins.
    std::vector<uint32_t> next_row(a.placed.size(), g.rows);
    for (const std::vector<size_t>& notes : by_channel) {
        for (size_t i = 0; i + 1 < notes.size(); ++i) {
            next_row[notes[i]] = a.placed[notes[i + 1]].start.row;
        }
    }
    for (size_t k = 0; k < a.placed.size(); ++k) {
        const placed_note& p = a.placed[k];
        const performed_note& note = performed_of(a, p);
        const song_instrument& ins = instrument_of_note(a, p);
        if (ins.note_offs && note.release < p.end) {
            place_key_off(g, timeline, p, note.release);
        }
        if (p.cut) {
            place_cut(g, timeline, p, next_row[k]);
        }
    }
    place_tempo(g, timeline, 0);
    follow_channels(a, g, by_channel);

    // The channels the notes and the tempo used, even.
    uint32_t used = 2;
    for (uint32_t row = 0; row < g.rows; ++row) {
        for (uint32_t c = 0; c < g.channels; ++c) {
            const xm_cell& cell = g.at(row, c);
            if (cell.note != 0 || cell.volume != 0 || !effect_free(cell)) {
                used = std::max(used, c + 1);
            }
        }
    }
    used += used % 2;

    song_arrangement out;
    out.channel_count = used;
    out.notes_cut = plan.notes_cut;
    out.notes_placed = static_cast<uint32_t>(a.placed.size());
    out.rows = g.rows;
    for (uint32_t first = 0; first < g.rows; first += rows_per_pattern) {
        xm_pattern pattern;
        pattern.rows = std::min(rows_per_pattern, g.rows - first);
        for (uint32_t row = first; row < first + pattern.rows; ++row) {
            for (uint32_t c = 0; c < used; ++c) {
                pattern.cells.push_back(g.at(row, c));
            }
        }
        out.patterns.push_back(pattern);
    }
    return out;
}
