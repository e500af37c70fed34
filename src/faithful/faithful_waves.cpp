// Which waves the instrument keeps and which one plays each note.
//
//   rule                  what it does
//   the note's wave       as timidity picks it: the first wave in file order
//                         whose low to high frequency holds the note's
//                         frequency in timidity's table, else the one whose
//                         root lies nearest in hertz
//   more than 16 waves    waves leave one at a time, each time the one whose
//                         notes, handed to the kept wave with the nearest
//                         root in semitones (the earlier in the file of
//                         two within a thousandth of a semitone), add
//                         least transposition over the 96 notes (ties: the
//                         later wave in the file); so a wave that plays no
//                         note goes first
//   sample numbers        the kept waves in ascending low frequency
//   envelope, vibrato     from the wave that plays middle C
#include <cmath>

#include "faithful/faithful.h"
#include "support/portable_math.h"

double timidity_note_frequency(int32_t note)
{
    return std::floor(440.0 * portable_exp2((note - 69) / 12.0) * 1000.0 + 0.5);
}

namespace {

const uint32_t notes = xi_key_map_notes;
const uint32_t middle_c = 48;  // C-4, MIDI note 60

// The frequency timidity picks the wave of XM note n (C-0 is MIDI 12) by.
uint32_t note_frequency(uint32_t note)
{
    return static_cast<uint32_t>(timidity_note_frequency(static_cast<int32_t>(note) + 12));
}

// The wave timidity plays at a frequency the same for every wave.
uint32_t wave_at(const patch_wave* wave_table, uint32_t wave_count, uint32_t frequency)
{
    return timidity_wave(wave_table, wave_count,
                         [frequency](const patch_wave&) { return static_cast<double>(frequency); });
}

// Semitones from the wave's root to the note; a wave without root is far
// from every note.
double transposition(const patch_wave& wave, uint32_t frequency)
{
    if (wave.root_frequency == 0) {
        return 96.0;
    }
    return std::fabs(12.0 * portable_log2(static_cast<double>(frequency) / wave.root_frequency));
}

uint32_t nearest_kept(const patch_wave* wave_table, uint32_t wave_count, const bool* kept,
                      uint32_t frequency, uint32_t except)
{
    uint32_t best = except;
    double best_distance = 1.0e9;
    for (uint32_t i = 0; i < wave_count; ++i) {
        if (!kept[i] || i == except) {
            continue;
        }
        // A thousandth of a semitone is a tie, which the wave first in
        // the file wins: roots in whole milli-Hertz are not exact.
        double distance = transposition(wave_table[i], frequency);
        if (distance < best_distance - 1e-3) {
            best_distance = distance;
            best = i;
        }
    }
    return best;
}

// Drops waves until 16 remain; assigned[note] is the kept wave that plays it.
void keep_sixteen(const patch_wave* wave_table, uint32_t wave_count, bool* kept,
                  uint32_t* assigned)
{
    uint32_t kept_count = wave_count;
    while (kept_count > xi_max_samples) {
        uint32_t leaving = 0;
        double least = 1.0e18;
        for (uint32_t w = wave_count; w-- > 0;) {
            if (!kept[w]) {
                continue;
            }
            double added = 0.0;
            for (uint32_t note = 0; note < notes; ++note) {
                if (assigned[note] != w) {
                    continue;
                }
                uint32_t frequency = note_frequency(note);
                uint32_t other = nearest_kept(wave_table, wave_count, kept, frequency, w);
                added += transposition(wave_table[other], frequency) -
                         transposition(wave_table[w], frequency);
            }
            // A thousandth of a semitone is a tie: roots in whole
            // milli-Hertz are not exact.
            if (added < least - 1e-3) {
                least = added;
                leaving = w;
            }
        }
        for (uint32_t note = 0; note < notes; ++note) {
            if (assigned[note] == leaving) {
                assigned[note] = nearest_kept(wave_table, wave_count, kept,
                                              note_frequency(note), leaving);
            }
        }
        kept[leaving] = false;
        --kept_count;
    }
}

}  // namespace

faithful_layout build_faithful_layout(const patch_wave* wave_table, uint32_t wave_count,
                                      const uint8_t* sort_order)
{
    faithful_layout layout = {};
    if (wave_count == 0) {
        return layout;
    }
    bool kept[max_layer_waves];
    uint32_t assigned[notes];
    for (uint32_t i = 0; i < wave_count; ++i) {
        kept[i] = true;
    }
    for (uint32_t note = 0; note < notes; ++note) {
        assigned[note] = wave_at(wave_table, wave_count, note_frequency(note));
    }
    keep_sixteen(wave_table, wave_count, kept, assigned);

    uint32_t sample_of[max_layer_waves] = {};
    for (uint32_t k = 0; k < wave_count; ++k) {
        uint32_t i = sort_order[k];
        if (kept[i]) {
            sample_of[i] = layout.kept_count;
            layout.kept[layout.kept_count++] = static_cast<uint8_t>(i);
        }
    }
    for (uint32_t note = 0; note < notes; ++note) {
        layout.key_map[note] = static_cast<uint8_t>(sample_of[assigned[note]]);
    }
    layout.envelope_wave = assigned[middle_c];
    return layout;
}
