// The faithful model: how timidity plays a GUS patch, and the XI values
// that play it the same way (envelope, vibrato, tuning, which wave plays
// each note, level and panning), rather than field for field. The faithful
// conversion (conversion/faithful_conversion.cpp) writes an instrument
// from them.
#pragma once

#include <cstdint>

#include "faithful/entry_options.h"
#include "formats/gus/patch_wave.h"
#include "formats/xi/xi_instrument.h"

// ------------------------------------------------------------ tempo

// XM envelopes, the fadeout and the autovibrato count ticks, and a tick
// lasts 2.5 / BPM seconds: the faithful XI is made for the tempo of the
// song it will play in (run_options: the tempo range).
// Ticks a second at the tempo (50 at 125 BPM).
double faithful_ticks_per_second(uint32_t tempo);

// ------------------------------------------------------------ envelope

// The XI volume envelope and fadeout that play the wave's six-stage
// envelope (or its absence) as timidity does, in ticks of the tempo (BPM).
xi_volume_envelope build_faithful_envelope(const patch_wave& wave, uint32_t tempo);

// ------------------------------------------------------------ vibrato

// The autovibrato in ticks of the tempo (BPM): sweep in ticks to full
// depth, depth 0 to 15, rate 0 to 63 in 1/256 cycle per tick.
xi_vibrato build_faithful_vibrato(const patch_wave& wave, uint32_t tempo);

// ------------------------------------------------------------ tuning

struct faithful_tuning {
    int32_t relative_note;  // -96 to 95
    int32_t finetune;       // -128 to 127
};

// shift: semitones the wave is to sound higher than its root says.
faithful_tuning build_faithful_tuning(const patch_wave& wave, double shift = 0.0);

// ------------------------------------------------------------ waves

// The waves an XI holds: at most 16, as positions into wave_table in
// ascending low frequency, and for each of the 96 notes the kept wave
// (0 to kept_count - 1) that plays it.
struct faithful_layout {
    uint8_t kept[xi_max_samples];
    uint32_t kept_count;
    uint8_t key_map[xi_key_map_notes];
    uint32_t envelope_wave;  // index into wave_table of the wave whose
                             // envelope and vibrato the instrument takes
};

// timidity's frequency of MIDI note n, in milli-Hertz, rounded to a whole
// one as its table holds them (C-4, MIDI 60: 261,626); the key map's own
// table truncates some notes a few milli-Hertz lower.
double timidity_note_frequency(int32_t note);

// The wave timidity plays at a frequency, frequency_of(wave) in milli-Hertz
// (each wave's own where its scale tuning moves the note): the first in
// file order whose low to high frequency holds it, else the one whose root
// lies nearest to it (the first of equals).
template <typename wave_frequency>
uint32_t timidity_wave(const patch_wave* wave_table, uint32_t wave_count,
                       wave_frequency frequency_of)
{
    for (uint32_t i = 0; i < wave_count; ++i) {
        double frequency = frequency_of(wave_table[i]);
        if (wave_table[i].low_frequency <= frequency && frequency <= wave_table[i].high_frequency) {
            return i;
        }
    }
    uint32_t nearest = 0;
    double nearest_gap = 1.0e300;
    for (uint32_t i = 0; i < wave_count; ++i) {
        double gap = wave_table[i].root_frequency - frequency_of(wave_table[i]);
        gap = gap < 0.0 ? -gap : gap;
        if (gap < nearest_gap) {
            nearest_gap = gap;
            nearest = i;
        }
    }
    return nearest;
}

faithful_layout build_faithful_layout(const patch_wave* wave_table, uint32_t wave_count,
                                      const uint8_t* sort_order);

// ------------------------------------------------------------ entry options

// The wave as timidity holds it under the entry's options: loop and
// envelope stripped (a drum's unless keep= says otherwise, or as strip=
// says), a backward loop played forward in the reversed wave, the data
// ending at the loop end for strip=tail, the frequencies moved by tune=,
// and no scale tuning under note=. The faithful builders take this copy.
patch_wave faithful_wave(const patch_wave& wave, const entry_options& entry);

// Whether timidity plays the wave reversed (a backward loop the entry
// leaves in place): the copy faithful_wave gives then has the reversed
// wave's loop, and its data are the patch's turned back to front.
bool faithful_reverses_data(const patch_wave& wave, const entry_options& entry);

// An entry that always plays at one note (note=, or a drum's own note):
// the note, and the key of the XI it sounds right on (the drum's own note,
// else the note; within the XI's 12 to 107).
struct faithful_fixed_note {
    bool fixed;
    int32_t note;  // MIDI
    int32_t key;   // MIDI
};
faithful_fixed_note build_faithful_fixed_note(const entry_options& entry);

// The wave timidity plays at the fixed note: the first in file order
// whose low to high frequency holds the note's frequency after the wave's
// scale tuning, else the one whose root lies nearest to it.
uint32_t fixed_note_wave(const patch_wave* wave_table, uint32_t wave_count,
                         const faithful_fixed_note& fixed);

// Semitones the wave must sound above its root's keyboard pitch for the
// fixed note's key to play at timidity's pitch.
double fixed_note_shift(const patch_wave& wave, const faithful_fixed_note& fixed);

// timidity's panning of the wave (0 left to 127 right): pan=, else the
// wave's balance.
int32_t timidity_panning(const patch_wave& wave, const entry_options& entry);

// XI sample panning (0 to 255) for a timidity panning (0 to 127, held
// there), and for the wave's.
uint32_t xi_panning(int32_t timidity_pan);
uint32_t faithful_panning(const patch_wave& wave, const entry_options& entry);

// The sample volume and the peak (16-bit units) the data are scaled to
// for the wave timidity plays at its gain: amp= / 100, else 32768 / the
// wave's peak. Full scale at volume 64 stands for timidity's 32768.
struct faithful_level {
    uint32_t volume;  // 0 to 64
    uint32_t target;  // the data's new peak; the wave's own leaves them
};
bool faithful_level_needs_peak(const entry_options& entry);
faithful_level build_faithful_level(const entry_options& entry, uint32_t peak);
