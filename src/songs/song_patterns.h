// The song's notes as XM pattern cells: each note on the channel the voices
// gave it, on the tick nearest its time (a note delay inside its row), with
// its volume, panning and pitch bend followed row by row, its key-off where
// timidity releases it, the pedal's hold and the tempo's changes.
//
//   what                  where it goes
//   a note                note, instrument and volume columns; ED(tick)
//                         when it begins after the row's first tick
//   its panning           8xx, when CC 10 has been sent on its channel
//                         (timidity adds CC 10 - 64 to the wave's own)
//   its key-off           the note column (97) on the row's first tick,
//                         else K(tick); never for a drum that ignores
//                         note-offs
//   a cut                 the volume column set to 0 (a note timidity cuts
//                         and no later note replaces)
//   level changes         the volume column on the rows that follow, while
//                         the note is held (CC 7, CC 11; a released note
//                         keeps its level, as in timidity); a note held by
//                         the pedal falls 36 dB in 5 s from its hold on,
//                         in a straight line in dB, and ends there
//   pitch bend            slides that bring the channel to the bend at each
//                         row's start: X1x/X2x (1/64 semitone) or E1x/E2x
//                         (1/16 semitone) on the row's first tick, 1xx/2xx
//                         over its ticks for more
//   speed and BPM         Fxx where they change, on a channel whose effect
//                         column is free in that row
//
// A row holds one effect a channel: the note delay comes first, then the
// panning, then the key-off, then the bend; what does not fit waits for the
// next row.
#pragma once

#include <cstdint>
#include <vector>

#include "formats/xi/xi_instrument.h"
#include "formats/xm/xm_module.h"
#include "songs/song_performance.h"
#include "songs/song_timeline.h"

// What the arrangement needs to know of one instrument of the module.
struct song_sample {
    uint32_t points;        // of its data
    bool looped;
    int32_t relative_note;  // semitones
    int32_t finetune;       // 1/128 semitone
    int32_t pan;            // timidity's panning of the wave, 0 to 127
};

struct song_instrument {
    uint8_t key_map[xi_key_map_notes];
    xi_volume_envelope envelope;
    uint32_t sample_count;
    song_sample samples[xi_max_samples];
    int32_t fixed_key;    // a drum's own key (MIDI), that every note plays; -1: none
    bool note_offs;       // its notes take their key-offs
};

struct song_arrangement {
    std::vector<xm_pattern> patterns;
    uint32_t channel_count;
    uint32_t notes_cut;        // notes that gave way for want of a channel
    uint32_t notes_placed;
    uint32_t rows;
};

// `instrument_of[slot]`: the XM instrument number (1 up) of each set slot,
// 0 for a slot without one (its notes are left out); `instruments[n - 1]`
// instrument n. `rows_per_pattern` rows make a pattern (the last one is
// cut where the song ends).
song_arrangement arrange_song(const song_performance& performance, const song_timeline& timeline,
                              const std::vector<uint32_t>& instrument_of,
                              const std::vector<song_instrument>& instruments,
                              uint32_t rows_per_pattern);

// The seconds after which the last sound of the song has ended: its last
// note's end, as arranged, cut where timidity cuts every sound.
double song_sound_end(const song_performance& performance,
                      const std::vector<uint32_t>& instrument_of,
                      const std::vector<song_instrument>& instruments, uint32_t tempo);
