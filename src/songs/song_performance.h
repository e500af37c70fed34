// What a MIDI song plays, as timidity 2.14 plays it (playmidi.c): every
// note with the times of its key and of its release, its instrument and its
// level at the start, and for each MIDI channel the changes that reach the
// notes while they sound (pitch bend, level, panning).
//
//   event                     what timidity does
//   note-on                   a new note, on top of any that sound on its
//                             key (a drum key keeps two: a third cuts the
//                             oldest)
//   note-off                  the oldest note of that key still held is
//                             released; with the pedal down it is held by
//                             the pedal instead; a drum ignores it (one
//                             that keeps its loop does not)
//   CC 64 (>= 64 down)        pedal up releases every note it holds
//   CC 7, CC 11               the level of the notes held (not released)
//   CC 10                     the panning of the notes held, from then on
//   pitch bend                every sounding note of the channel, by
//                             2^((|u| >> 5) / 3072), u = (bend - 8192) x
//                             the range of RPN 0 (default 2, at most 24)
//   CC 120                    every note of the channel cut
//   CC 121                    level 90 and expression 127, pedal up (the
//                             notes it holds stay held), bend centred
//   CC 123                    every held note released (held by the pedal
//                             when it is down)
//   program change            the program of the channel's later notes
//
// A note's level is c(velocity) x c(CC 7) x c(CC 11), c(x) = (x/127)^1.661
// (the channel level starts at 90, expression at 127). The song ends as
// timidity ends it: a second after its last event every note still held is
// released, and four seconds after it every sound is cut.
#pragma once

#include <cstdint>
#include <vector>

#include "formats/midi/midi_file.h"
#include "songs/song_timeline.h"

// timidity's channels: 16 of each of two MIDI ports (the track's port meta
// event), channel 10 of each its drum channel; a channel of a later port
// moves to one of these that the song leaves free.
const uint32_t midi_channel_count = 32;
const uint32_t channels_per_port = 16;
const uint8_t midi_drum_channel = 9;  // channel 10, and 16 + 9 on the second port

bool is_drum_channel(uint32_t channel);

// A program (0 to 127) or a drum note (128 + the key): a slot of the set.
const uint32_t set_slot_count = 256;

struct performed_note {
    double start;        // seconds
    double release;      // seconds: where its release begins (the key up,
                         // or the pedal that held it up)
    double pedal_held;   // seconds: where the pedal began to hold it (its
                         // key up under the pedal), else the release
    double cut;          // seconds: where timidity cuts it at the latest
    uint8_t channel;     // MIDI channel, 0 to 31 (the second port's 16 up)
    uint8_t key;         // MIDI key
    uint16_t slot;       // program, or 128 + the drum key
    double velocity_level;  // c(velocity)
    double channel_level;   // c(CC 7) x c(CC 11) at its start
    int32_t pan_offset;  // CC 10 - 64 at its start, once CC 10 was sent
    bool panned;         // CC 10 was sent on its channel
};

enum channel_change_kind : uint8_t {
    change_bend,   // value: cents
    change_level,  // value: c(CC 7) x c(CC 11) from then on
    change_pan,    // value: CC 10 - 64
};

struct channel_change {
    double time;
    channel_change_kind kind;
    uint8_t channel;
    double value;
};

struct song_performance {
    std::vector<performed_note> notes;     // in the order they begin
    std::vector<channel_change> changes;   // in time order
    double last_event;  // seconds of the song's last event
    double cut_at;      // where every note is cut, 4 s after it
};

// Whether a drum note of the set honours a note-off: one that keeps its
// loop (keep=loop) does, the others play their wave to its end.
typedef bool (*drum_honours_note_off)(uint32_t key, const void* context);

song_performance perform_song(const midi_song& song, const tempo_clock& clock,
                              drum_honours_note_off honours, const void* context);

// The tempo map of the song's tempo events.
tempo_map tempo_map_of(const midi_song& song);
