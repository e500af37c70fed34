// The Standard MIDI File reader: read_midi_file reads a song of format 0 or
// 1 into one list of events in the order timidity plays them, with the
// song's division and name. It writes nothing and plays nothing: the tempo
// map, the channels and the instruments are the caller's.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "support/errors.h"

// The events timidity plays from a song, and what their data bytes hold. A
// note-on of velocity 0 is read as a note-off of velocity 0, as timidity
// reads it. Bytes a kind does not use are 0.
enum midi_event_kind : uint8_t {
    midi_note_off,          // key, velocity
    midi_note_on,           // key, velocity (1 to 127)
    midi_key_pressure,      // key, pressure
    midi_controller,        // number, value
    midi_program,           // program
    midi_channel_pressure,  // pressure
    midi_pitch_bend,        // low 7 bits, high 7 bits: pitch_bend_value
    midi_tempo,             // the three bytes of microseconds per quarter note: tempo_microseconds
};

// 16 bytes, so that the list of a dense song stays small.
struct midi_event {
    uint64_t tick;    // from the start of the song
    uint16_t track;   // the track it came from, 0 the first track chunk read
    midi_event_kind kind;
    uint8_t channel;  // 0 to 15; 0 for a tempo
    uint8_t port;     // 0 to 15: the track's last MIDI port meta event (0 before any); 0 for a tempo
    uint8_t data[3];  // 0 to 127 each, but a tempo's bytes (0 to 255)
};
static_assert(sizeof(midi_event) == 16, "midi_event is 16 bytes on every host");

// 0 to 16383, 8192 the centre.
inline uint32_t pitch_bend_value(const midi_event& bend)
{
    return bend.data[0] | static_cast<uint32_t>(bend.data[1]) << 7;
}

// 0 to 16777215; timidity plays ticks of a tempo of 0 in no time at all,
// and so does not refuse one.
inline uint32_t tempo_microseconds(const midi_event& tempo)
{
    return static_cast<uint32_t>(tempo.data[0]) << 16 | static_cast<uint32_t>(tempo.data[1]) << 8 |
           tempo.data[2];
}

// The division as timidity counts it: ticks_per_quarter is what it divides
// each tempo's quarter note by, also for an SMPTE division (frames per
// second, ticks per frame), which timidity does not play at a fixed tick
// length: it takes (frames - 1) x ticks as the ticks of a quarter note
// (readmidi.c's truncating division, so 25 frames of 40 ticks make 960)
// and the tempo events rule as in any song. Never 0: a song timidity would
// divide by 0 is refused.
struct midi_division {
    uint16_t raw;                // as the header has it
    bool smpte;                  // the high bit of raw
    uint8_t frames_per_second;   // SMPTE only: minus the high byte (24, 25, 29, 30)
    uint8_t ticks_per_frame;     // SMPTE only: the low byte
    uint32_t ticks_per_quarter;  // 1 to 32767; for SMPTE at most 127 x 255
};

// At most this many bytes of a name or text are kept; the rest is passed over.
const uint32_t midi_text_capacity = 255;

// Bytes of a meta event as the file has them: no terminator, no character
// set, control characters and all.
struct midi_text {
    uint32_t length;  // 0 when the song has none
    uint8_t bytes[midi_text_capacity];
};

// Every event of a file read (its channel messages, meta events and
// system exclusive messages) counts; a file of more is refused. Real songs
// stay far below (a dense five-minute song has about 200,000), and the
// bound keeps the event list within 64 MB (twice that while the tracks are
// merged) and the reading of an endless input finite.
const uint32_t midi_event_limit = 4000000;

struct midi_song {
    uint16_t format;            // 0 or 1
    uint16_t tracks_announced;  // the header's track count
    uint16_t track_count;       // track chunks read (format 0: at most 1)
    midi_division division;
    // In time order; events at the same tick in track order, then file order,
    // as timidity's event list holds them.
    std::vector<midi_event> events;
    uint64_t end_tick;  // the last event's tick; 0 without events
    midi_text name;     // the first track's first track name (meta 0x03) that is not empty
    midi_text text;     // the first track's first text event (meta 0x01) that is not empty
};

// Reads the song from the start of `input` into `song`. The stream is read
// once, from its start to the end of the last track read, through the stdio
// buffer; nothing is seeked. On a failure `song` holds the header's fields
// as far as they were read, and no events.
run_error read_midi_file(FILE* input, midi_song& song);
