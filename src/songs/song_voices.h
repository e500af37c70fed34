// Spreading a song's notes over the XM channels (at most 32): a note goes
// to a channel whose last note has ended, its release included; the notes
// of one MIDI channel keep to the XM channels that channel has used where
// they can (a new channel before one another MIDI channel has used), so a
// musician sees the parts. When every channel is busy a note
// gives way: one already released before one still held, and of those the
// one that began first. The note that gives way is cut where the new one
// begins.
#pragma once

#include <cstdint>
#include <vector>

// A note as the voices see it, in the order the notes begin.
struct voice_note {
    double start;         // seconds
    uint32_t row;         // the row it begins in: a channel holds one note a row
    double end;           // seconds: where its sound has ended
    double key_off;       // seconds: where its key goes up (its release begins)
    uint8_t midi_channel;
};

struct voice_plan {
    std::vector<uint8_t> channel;  // the XM channel of each note
    std::vector<double> cut_at;    // where each note was cut (its end when not)
    uint32_t channel_count;        // channels used, even, at least 2
    uint32_t notes_cut;            // notes that gave way
};

voice_plan plan_voices(const std::vector<voice_note>& notes, uint32_t max_channels);
