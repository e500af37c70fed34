/*
 * Plays a MIDI song's events in order and records when each note starts, is released, passes to
 * the pedal and is cut, along with each channel's timed changes of level, panning and bend.
 * perform_song turns each event's tick into seconds, maps its channel and hands it to play_event,
 * which updates the channel's state and, through it, the notes. A note copies the channel's state
 * at its start; what changes later goes to a separate list. The handlers expect times that never
 * go back, since they decide what still sounds by comparing a note's times with the current one. A
 * last pass gives an end to the notes that the events left open.
 */
#include "songs/song_performance.h"

#include <cmath>
#include <deque>
#include "support/portable_math.h"

namespace {

// Stands for an end not yet known. It is later than any song time, so tests such as release > time
// hold without a special case; perform_song replaces it before the notes are returned.
const double never = 1.0e30;
// timidity's curve of velocity, volume and expression (perceived_vol_table).
const double level_curve_power = 1.66096404744;
const uint8_t default_volume = 90;
const uint8_t default_expression = 127;
const uint32_t default_bend_range = 2;
const uint32_t max_bend_range = 24;
// A second after the last event every held note is released; three more
// and every sound is cut.
const double release_after_last_event = 1.0;
const double cut_after_last_event = 4.0;
// A drum key sounds twice at most: a third note cuts the oldest.
const size_t drum_voices_per_key = 2;

// Controllers timidity plays.
enum controller_number : uint8_t {
    cc_data_entry = 6,
    cc_volume = 7,
    cc_pan = 10,
    cc_expression = 11,
    cc_sustain = 64,
    cc_data_increment = 96,
    cc_data_decrement = 97,
    cc_nrpn_lsb = 98,
    cc_nrpn_msb = 99,
    cc_rpn_lsb = 100,
    cc_rpn_msb = 101,
    cc_all_sound_off = 120,
    cc_reset_controllers = 121,
    cc_all_notes_off = 123,
};

// Maps 0 to 127 onto 0.0 to 1.0: 127 gives 1, 64 about 0.32, and 0 silence.
double curve(uint32_t value)
{
    return portable_pow(value / 127.0, level_curve_power);
}

// What the events so far have set on one channel. A bend of 8192 and tunings of 64 are the
// centres, which bend_cents turns into no shift at all.
struct channel_state {
    uint8_t program = 0;
    uint8_t volume = default_volume;
    uint8_t expression = default_expression;
    bool panned = false;
    int32_t pan_offset = 0;
    bool sustain = false;
    uint32_t bend = 8192;
    uint32_t bend_range = default_bend_range;
    uint32_t fine_tune = 64;    // RPN 0/1
    uint32_t coarse_tune = 64;  // RPN 0/2
    bool nrpn_selected = false;
    uint8_t rpn_msb = 0;        // after a reset the current RPN is 0/0
    uint8_t rpn_lsb = 0;
    bool data_entry_off = false;  // an RPN 127/127 took a data entry
    // The notes of each key that sound, oldest first: indices into notes.
    std::deque<size_t> sounding[128];
};

// The product of both curves, so either controller at 0 silences the channel. The defaults, 90 and
// 127, give about 0.56.
double level_of(const channel_state& c)
{
    return curve(c.volume) * curve(c.expression);
}

// Cents of the channel's bend, as timidity turns it into a frequency ratio:
// u = (bend - 8192) x range + tuning, in 1/8192 semitone, truncated to
// 1/256 semitone toward zero.
double bend_cents(const channel_state& c)
{
    // One semitone is 8192 here: with range 2, a bend of 12288 gives 4096 x 2 = 8192, which is 256
    // steps or 100 cents. A fine tune of 96 adds 32 x 128 = 4096, half a semitone.
    int64_t u = (static_cast<int64_t>(c.bend) - 8192) * c.bend_range +
                (static_cast<int64_t>(c.fine_tune) - 64) * 128 +
                (static_cast<int64_t>(c.coarse_tune) - 64) * 8192;
    // The shift works on the magnitude and the sign comes back afterwards, because shifting a
    // negative value would round away from zero: -31 must give 0 steps, not -1.
    int64_t steps = (u < 0 ? -u : u) >> 5;
    double cents = steps * 100.0 / 256.0;
    return u < 0 ? -cents : cents;
}

// The channel each event plays on, as timidity numbers them: channel + 16
// x port, and one of a port past the second moved to the first of channel
// % 16, then + 16, that no event of the first two ports uses
// (readmidi.c move_channels).
struct channel_map {
    int16_t of[256];
};

channel_map map_channels(const midi_song& song)
{
    channel_map map;
    // Tempo events are left out of this count, as they play on no channel and must not keep a free
    // one from being taken.
    bool used[midi_channel_count] = {};
    for (const midi_event& event : song.events) {
        uint32_t channel = (event.channel & 0x0F) + channels_per_port * (event.port & 0x0F);
        if (event.kind != midi_tempo && channel < midi_channel_count) {
            used[channel] = true;
        }
    }
    for (uint32_t channel = 0; channel < 256; ++channel) {
        map.of[channel] = channel < midi_channel_count ? static_cast<int16_t>(channel) : -1;
    }
    for (uint32_t channel = midi_channel_count; channel < 256; ++channel) {
        for (uint32_t free = channel % channels_per_port; free < midi_channel_count;
             free += channels_per_port) {
            if (!used[free]) {
                map.of[channel] = static_cast<int16_t>(free);
                // Marks the channel as taken, so that two moved channels do not share it while
                // another is free.
                used[free] = true;
                break;
            }
        }
        // With no free channel left, the moved one shares: channel 35 tries 3, then 19, and falls
        // back to 3. Every entry is thus a valid index into the performer's channels.
        if (map.of[channel] < 0) {
            map.of[channel] = static_cast<int16_t>(channel % midi_channel_count);
        }
    }
    return map;
}

// Notes are only ever appended to out.notes, and the channels refer to them by index, which stays
// valid when the vector grows; a pointer or reference would not.
struct performer {
    song_performance out;
    channel_state channels[midi_channel_count];
    drum_honours_note_off honours;
    const void* context;
};

void add_change(performer& p, double time, channel_change_kind kind, uint8_t channel, double value)
{
    p.out.changes.push_back(channel_change{time, kind, channel, value});
}

// True while the key is down. Under the pedal only pedal_held has passed; after a release or a cut
// both times have.
bool is_held(const performed_note& note, double time)
{
    return note.release > time && note.pedal_held > time;
}

// The note's key goes up: under the pedal it is held by it, else released.
void release_note(performer& p, performed_note& note, double time)
{
    // Under the pedal, release stays open until the pedal goes up; pedal_held keeps the moment the
    // key did, from which the held note's decay is counted.
    if (p.channels[note.channel].sustain) {
        note.pedal_held = time;
    } else {
        note.release = time;
        note.pedal_held = time;
    }
}

// Only moves times earlier, so a note released at 2 s and cut at 3 s keeps its release at 2 s.
void cut_note(performed_note& note, double time)
{
    if (note.cut > time) {
        note.cut = time;
    }
    if (note.release > time) {
        note.release = time;
    }
    if (note.pedal_held > time) {
        note.pedal_held = time;
    }
}

// Keeps the notes of a key that are still held, oldest first.
void forget_ended(performer& p, std::deque<size_t>& sounding, double time)
{
    // The test is strict, so a note cut at this very moment is dropped too; note_on relies on that
    // after cutting the old notes of a key.
    std::deque<size_t> held;
    for (size_t index : sounding) {
        if (p.out.notes[index].cut > time) {
            held.push_back(index);
        }
    }
    sounding.swap(held);
}

void note_on(performer& p, uint8_t channel, uint8_t key, uint8_t velocity, double time)
{
    channel_state& c = p.channels[channel];
    const bool drum = is_drum_channel(channel);
    std::deque<size_t>& sounding = c.sounding[key];
    // A note of the key already released or held by the pedal is cut; a
    // drum key keeps two.
    for (size_t index : sounding) {
        performed_note& old = p.out.notes[index];
        // A melodic note whose key is still down is left alone, so two note-ons of one key without
        // a note-off sound together.
        if (!is_held(old, time)) {
            cut_note(old, time);
        }
    }
    // Must come before the count below, or notes just cut would take up a drum key's two places.
    forget_ended(p, sounding, time);
    while (drum && sounding.size() >= drum_voices_per_key) {
        cut_note(p.out.notes[sounding.front()], time);
        sounding.pop_front();
    }
    performed_note note;
    note.start = time;
    note.release = never;
    note.pedal_held = never;
    note.cut = never;
    note.channel = channel;
    note.key = key;
    // Drum slots run from 128 to 255 by key, melodic ones from 0 to 127 by program. A later
    // program change does not touch this note.
    note.slot = static_cast<uint16_t>(drum ? 128 + key : c.program);
    note.velocity_level = curve(velocity);
    note.channel_level = level_of(c);
    note.pan_offset = c.pan_offset;
    note.panned = c.panned;
    // The size before the push is the index the new note is about to get, so this line has to stay
    // ahead of the push_back.
    sounding.push_back(p.out.notes.size());
    p.out.notes.push_back(note);
}

void note_off(performer& p, uint8_t channel, uint8_t key, double time)
{
    channel_state& c = p.channels[channel];
    // A drum that ignores note-offs sounds on until something cuts it or the song's end releases
    // it.
    if (is_drum_channel(channel) && !p.honours(key, p.context)) {
        return;
    }
    for (size_t index : c.sounding[key]) {
        performed_note& note = p.out.notes[index];
        // One note-off ends one note: if a key was struck twice, the first note-off releases the
        // earlier note and the second the later.
        if (is_held(note, time) && note.cut > time) {
            release_note(p, note, time);
            return;  // the oldest held one
        }
    }
}

// Applies act to the channel's notes that are not cut yet, released ones included, so act must
// test for the state it wants. It may change a note's times, but not the lists being walked.
void for_each_sounding(performer& p, uint8_t channel, void (*act)(performer&, performed_note&, double),
                       double time)
{
    for (std::deque<size_t>& sounding : p.channels[channel].sounding) {
        for (size_t index : sounding) {
            performed_note& note = p.out.notes[index];
            if (note.cut > time) {
                act(p, note, time);
            }
        }
    }
}

// Goes through release_note, so with the pedal down the notes pass to the pedal rather than end.
void release_if_held(performer& p, performed_note& note, double time)
{
    if (is_held(note, time)) {
        release_note(p, note, time);
    }
}

// Called when the pedal goes up: ends the notes whose key is already up and leaves those whose key
// is still down.
void release_if_pedal_held(performer&, performed_note& note, double time)
{
    if (note.pedal_held <= time && note.release > time) {
        note.release = time;
    }
}

void cut_sounding(performer&, performed_note& note, double time)
{
    cut_note(note, time);
}

// A step of 0 sets the selected parameter to value; otherwise step is added to it and value is
// ignored. With a bend range of 2, an increment gives 3. Parameters other than RPN 0/0, 0/1 and
// 0/2 are ignored.
void data_entry(channel_state& c, int32_t step, uint8_t value)
{
    if (c.data_entry_off || c.nrpn_selected) {
        return;
    }
    if (c.rpn_msb == 127 && c.rpn_lsb == 127) {
        c.data_entry_off = true;
        return;
    }
    if (c.rpn_msb != 0) {
        return;
    }
    uint32_t* target = c.rpn_lsb == 0 ? &c.bend_range
                       : c.rpn_lsb == 1 ? &c.fine_tune
                       : c.rpn_lsb == 2 ? &c.coarse_tune
                                        : nullptr;
    if (target == nullptr) {
        return;
    }
    int32_t next = step == 0 ? value : static_cast<int32_t>(*target) + step;
    if (next < 0) {
        next = 0;
    }
    if (next > 127) {
        next = 127;
    }
    *target = static_cast<uint32_t>(next);
    // The bend range has a lower ceiling than the 127 the tunings may reach: a data entry of 48
    // leaves 24.
    if (c.bend_range > max_bend_range) {
        c.bend_range = max_bend_range;
    }
}

void controller(performer& p, uint8_t channel, uint8_t number, uint8_t value, double time)
{
    channel_state& c = p.channels[channel];
    switch (number) {
    case cc_volume:
    case cc_expression:
        (number == cc_volume ? c.volume : c.expression) = value;
        // Records the combined level, not the controller's value, so a reader of the changes needs
        // no knowledge of the other controller.
        add_change(p, time, change_level, channel, level_of(c));
        break;
    case cc_pan:
        c.panned = true;
        c.pan_offset = static_cast<int32_t>(value) - 64;
        add_change(p, time, change_pan, channel, c.pan_offset);
        break;
    case cc_sustain:
        c.sustain = value >= 64;
        if (!c.sustain) {
            for_each_sounding(p, channel, release_if_pedal_held, time);
        }
        break;
    case cc_rpn_msb:
    case cc_rpn_lsb:
        (number == cc_rpn_msb ? c.rpn_msb : c.rpn_lsb) = value;
        // Either half of an RPN number makes data entries count again after an NRPN had turned
        // them away.
        c.nrpn_selected = false;
        break;
    case cc_nrpn_msb:
    case cc_nrpn_lsb:
        c.nrpn_selected = true;
        break;
    case cc_data_entry:
        data_entry(c, 0, value);
        // Range and tuning alter the pitch even when the wheel rests, so the bend is worked out
        // afresh. A data entry that was ignored just repeats the old value.
        add_change(p, time, change_bend, channel, bend_cents(c));
        break;
    case cc_data_increment:
    case cc_data_decrement:
        data_entry(c, number == cc_data_increment ? 1 : -1, 0);
        add_change(p, time, change_bend, channel, bend_cents(c));
        break;
    case cc_all_sound_off:
        for_each_sounding(p, channel, cut_sounding, time);
        break;
    case cc_reset_controllers:
        c.volume = default_volume;
        c.expression = default_expression;
        c.sustain = false;
        c.bend = 8192;
        break;
    case cc_all_notes_off:
        for_each_sounding(p, channel, release_if_held, time);
        break;
    default:
        break;
    }
}

void play_event(performer& p, const midi_event& event, uint8_t channel, double time)
{
    switch (event.kind) {
    case midi_note_on:
        // The mask keeps the key within the 128 lists of the channel.
        note_on(p, channel, event.data[0] & 0x7F, event.data[1], time);
        break;
    case midi_note_off:
        note_off(p, channel, event.data[0] & 0x7F, time);
        break;
    case midi_controller:
        controller(p, channel, event.data[0], event.data[1], time);
        break;
    case midi_program:
        // Needs no change record, since the program matters only to notes that start later.
        p.channels[channel].program = event.data[0] & 0x7F;
        break;
    case midi_pitch_bend:
        p.channels[channel].bend = pitch_bend_value(event);
        add_change(p, time, change_bend, channel, bend_cents(p.channels[channel]));
        break;
    default:
        break;
    }
}

}  // namespace

bool is_drum_channel(uint32_t channel)
{
    return channel % channels_per_port == midi_drum_channel;
}

// Collects the tempo events, which play_event passes over, in the order of the song.
tempo_map tempo_map_of(const midi_song& song)
{
    tempo_map map;
    map.ticks_per_quarter = song.division.ticks_per_quarter;
    for (const midi_event& event : song.events) {
        if (event.kind == midi_tempo) {
            map.changes.push_back(tempo_change{event.tick, tempo_microseconds(event)});
        }
    }
    return map;
}

song_performance perform_song(const midi_song& song, const tempo_clock& clock,
                              drum_honours_note_off honours, const void* context)
{
    performer p;
    p.honours = honours;
    p.context = context;
    p.out.last_event = 0.0;
    const channel_map map = map_channels(song);
    for (const midi_event& event : song.events) {
        double time = clock_seconds(clock, static_cast<double>(event.tick));
        uint32_t channel = (event.channel & 0x0F) + channels_per_port * (event.port & 0x0F);
        play_event(p, event, static_cast<uint8_t>(map.of[channel]), time);
        // Ends up as the time of the final event of any kind, tempo events included; a song
        // without events keeps 0.
        p.out.last_event = time;
    }
    const double release_at = p.out.last_event + release_after_last_event;
    const double cut_at = p.out.last_event + cut_after_last_event;
    p.out.cut_at = cut_at;
    for (performed_note& note : p.out.notes) {
        // If the last event falls at 60 s, notes still open are released at 61 s and cut at 64 s.
        if (note.release > release_at) {
            note.release = release_at;
        }
        // Makes pedal_held equal to release for a note the pedal never held, while one held from
        // 58 s keeps that time.
        if (note.pedal_held > note.release) {
            note.pedal_held = note.release;
        }
        if (note.cut > cut_at) {
            note.cut = cut_at;
        }
    }
    return p.out;
}
