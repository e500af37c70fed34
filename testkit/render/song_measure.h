// The measures that judge an XM module made from a MIDI file
// (song_render.h reads and plays both):
//
//   note match   every MIDI note-on against the module's note starts: the
//                same key (XM note = MIDI key - 11, drums too) within one
//                tick of the module at that point (its tick, 2.5 / BPM s,
//                on the module's clock; libopenmpt's tick on its clock)
//   length       the module's playing time against the MIDI file's last
//                event: no more than min(2 %, 1 s) shorter, at most 5 s
//                longer
//   timbre       frame by frame (4096-point Hann windows every 1024
//                samples, 23 ms, of the mix of both sides), the shape of
//                the spectrum in 26 third-octave bands from 50 Hz to
//                16 kHz: each band's share of the frame's energy in dB
//                (floored at -60 dB), the RMS over the bands of the
//                difference between two renders, averaged over the frames
//                weighted by loudness (1 at the render's mean level, 0 at
//                50 dB below it, the louder render's level counting; a
//                frame 50 dB below its render's mean is silent and its
//                shape is the floor in every band). In dB: 0 is the same
//                shape; a silent render against a sounding one gives
//                26 to 42; see song_report --calibrate for the figures
//                of reference renders
//   registers    per octave band (63 Hz to 16 kHz, 9 bands), its level in
//                dB of the render's mean energy (floored at -60) frame by
//                frame: the correlation of the two renders' curves over
//                the frames where either sounds; their mean weighted by
//                the bands' shares of the energy, and the least over the
//                bands that hold 1 % of it or more. 1 rises and falls
//                alike; 0 unrelated
//   loudness     the same correlation for the whole band, and the lag
//                (within 1 s) at which it is highest: positive when the
//                second render comes late
//
// Both renders are compared at their own level (each frame against the
// render's mean frame energy), so a render that is quieter or louder as a
// whole measures the same.
//
// What reference renders measure against `timidity -c freepats.cfg` (its
// effects on), over 20 songs of games, demos and notation programs (min /
// median / max; song_report --calibrate):
//
//   render                      timbre dB          registers
//   timidity again              0 / 0 / 0          1 / 1 / 1
//   its effects off             0.05 / 1.4 / 3.7   0.93 / 0.99 / 1.00
//   50 ms late                  2.9 / 4.3 / 7.0    0.68 / 0.88 / 0.96
//   250 ms late                 4.5 / 7.1 / 10.9   0.38 / 0.61 / 0.86
//   FluidR3                     5.4 / 7.6 / 13.3   0.68 / 0.85 / 0.90
//   each program on another     5.7 / 12.3 / 18.7  0.62 / 0.70 / 0.87
//     freepats patch
//   a module sketched from the  1.8 / 4.2 / 12.6   0.68 / 0.91 / 0.99
//     notes (sketch_module)
//   silence                     26 / 37 / 42       0 / 0 / 0
//
// Against the set alone (timidity_with_set_only) the sketched module lies
// nearer than FluidR3 in both on all 20 (timbre 1.8 / 3.1 / 7.9 against
// 5.9 / 9.7 / 13.8; registers 0.84 / 0.93 / 0.99 against 0.50 / 0.79 /
// 0.90); against `-c freepats.cfg` it does not on the songs whose
// programs or drum kits the system's FluidR3 plays there.
#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "song_render.h"

namespace render {

// ------------------------------------------------------------ note match

enum class xm_clock { module, openmpt };
const char* clock_name(xm_clock clock);

struct note_offset {
    midi_note_on midi;
    bool matched = false;
    bool playable = true;  // the key lies within MIDI 12 to 107 (XM notes 1 to 96)
    // The nearest XM note start on the key (within 2 s), its time less the
    // MIDI note's, in seconds and in the module's ticks there; none found:
    // `found` false.
    bool found = false;
    double offset_seconds = 0;
    double offset_ticks = 0;
    uint8_t xm_instrument = 0;
};

struct note_match {
    xm_clock clock = xm_clock::module;
    size_t note_ons = 0;
    size_t matched = 0;
    size_t unplayable = 0;      // keys no XM note holds
    size_t silent_matches = 0;  // matched to a note whose instrument plays nothing there
    size_t extra_xm_notes = 0;  // XM note starts that no MIDI note-on claims
    double percent = 0;         // matched of note_ons, 100 when there are none
    double max_matched_ticks = 0;  // the largest offset of a matched note, in ticks
    // The worst notes: the unmatched first (the nearest XM note found on
    // the key, if any), then the matched by the size of their offset.
    std::vector<note_offset> worst;
    // Each MIDI part (a melodic program, "program N", or a drum key,
    // "drum N") and the XM instruments its matched notes start with, how
    // often; `instrument_strays` the matched notes whose instrument is not
    // the one their part uses most.
    std::map<std::string, std::map<int, size_t>> part_instruments;
    size_t instrument_strays = 0;
    // For each MIDI note-on, the XM note start it matched (an index into
    // the timeline's notes), -1 for none.
    std::vector<long> xm_of_note;
};

// The match: each MIDI note-on to at most one XM note start and each XM
// note start to at most one note-on, as many as can be within the
// tolerance (ticks of the XM note's row, on the given clock), a part's
// most used instrument taken first among equal candidates. `worst_count`
// notes are kept in `worst`.
note_match match_notes(const midi_song& midi, const xm_timeline& xm, xm_clock clock,
                       double tolerance_ticks = 1.0, size_t worst_count = 10);

// ----------------------------------------------------- pitch and level

// Every row a matched note sounds through before its key-off (the
// timeline's pitch rows), its pitch against the MIDI channel's bend in
// effect at the start of the row's last tick (song_render.h's midi_bend):
// within `tolerance_cents`. Rows where the XM pitch moves within the row
// (vibrato, arpeggio) are counted apart; without linear frequencies
// nothing is judged.
struct pitch_check {
    bool judged = false;
    size_t rows = 0;      // steady rows of matched notes
    size_t within = 0;
    size_t bent = 0;      // of `rows`, those where the MIDI bend is not 0
    size_t unsteady = 0;  // left out
    double percent = 100;
    double worst_cents = 0;  // XM less MIDI, the largest either way
    double worst_seconds = 0;
    int worst_channel = -1;  // the MIDI channel, 0 to 15
};
pitch_check check_pitch(const midi_song& midi, const xm_timeline& xm, const note_match& match,
                        double tolerance_cents = 10);

// Each matched note's start volume (xm_note_start::start_volume, linear
// in FastTracker 2) against timidity's level for its velocity, channel
// volume and expression, as measured on timidity:
//
//   timidity   (velocity * volume * expression / 127^3)^1.661
//   XM         start volume / 64
//
// both in dB (floored at -80), their difference less its median over the
// note's part (a program or drum key: an instrument's gain is its own),
// within `tolerance_db` and half a volume step.
struct level_check {
    size_t notes = 0;  // matched, with a known start volume
    size_t within = 0;
    double percent = 100;
    double worst_db = 0;  // the difference less the part's median
    midi_note_on worst;
};
level_check check_levels(const midi_song& midi, const xm_timeline& xm, const note_match& match,
                         double tolerance_db = 1.0);

// ---------------------------------------------------------------- length

struct length_check {
    double song_seconds = 0;           // the MIDI file's last event
    double last_note_off_seconds = 0;  // its last key-up
    double module_seconds = 0;         // the walk, the module's clock
    double openmpt_seconds = 0;        // the walk, libopenmpt's clock
    double openmpt_estimate = 0;       // libopenmpt's get_duration_seconds; 0 when not had
    double shortest = 0, longest = 0;  // the window the lengths must lie in
    bool long_enough = false;          // every length at least `shortest`
    bool not_too_long = false;         // every length at most `longest`
    // The same window from the last key-up (timidity's own playing ends
    // behind the last note, leaving out the events after it that sound
    // nothing): whether every length lies in it too.
    double shortest_by_key_up = 0, longest_by_key_up = 0;
    bool fits_key_up = false;
};
length_check check_length(const midi_song& midi, const xm_timeline& xm, double openmpt_estimate);

// ---------------------------------------------------------------- sound

const size_t band_count = 26;     // third octaves, 50 Hz to 16 kHz
const size_t register_count = 9;  // octaves, 63 Hz to 16 kHz
const size_t analysis_window = 4096;
const size_t analysis_hop = 1024;
const double analysis_hop_seconds = 1024.0 / 44100;
// The centre of each third-octave band (1000 * 2^((b - 13) / 3) Hz) and of
// each octave (three third octaves; the highest two).
double band_centre_hz(size_t band);
double register_centre_hz(size_t reg);

struct sound_features {
    std::vector<std::array<float, band_count>> bands;  // each frame's energy in each band
    double mean_energy = 0;                            // of the frames, all bands
};
// The features of the mix of both sides, frame k centred on sample
// k * 1024, for `seconds` (the render cut or padded with silence; 0: as
// long as it is).
sound_features analyse_sound(const stereo& audio, double seconds = 0);

struct sound_comparison {
    double timbre_db = 0;
    std::array<double, register_count> register_correlation = {};  // NaN: neither sounds there
    std::array<double, register_count> register_share = {};
    double register_mean = 0;
    double register_min = 0;
    double loudness_correlation = 0;
    double lag_seconds = 0;
};
// `other` against `reference`; the shorter is padded with silence.
sound_comparison compare_sounds(const sound_features& reference, const sound_features& other);

// The render `seconds` later (silence in front), as long as before.
stereo delayed(const stereo& audio, double seconds);

}  // namespace render
