// The playback checks: one patch file and the XI made from it, played note
// by note in libopenmpt and libxmp (the XI, in a module of the given tempo)
// and in timidity (the patch), and the measures compared against
// timidity's, within these limits (fidelity_report's too):
//
//   below -6/-12/-20/-30 dB   first time after the peak while held, within
//                             max(30 ms, 25 %) of timidity's
//   level before key-off      within 3 dB, where timidity's is above -40 dB
//                             (levels below -60 dB count as -60 dB)
//   release                   key-off until 40 dB below the peak for good,
//                             within max(0.15 s, 35 %)
//   level at 4.5-5.5 s        of the 6 s note, within 3 dB (levels below
//                             -60 dB count as -60 dB)
//   vibrato depth, rate       where timidity's depth is 6 cents or more:
//                             depth within max(4 cents, 35 %), rate 25 %
//   pitch                     mean of the 6 s note, within 3.5 cents, where
//                             timidity's has a clear period
//
// Each note is played twice: held 1.2 s (the nearest whole number of rows
// at the tempo), then released, 7.2 s in all; and held 6 s. A note is left
// out when the wave timidity plays for it has a scale factor other than
// 1024 (an XI sample follows the keyboard), or when its XM note plus the
// sample's relative note passes B-9 (both engines play nothing there).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "render.h"

namespace render {

enum metric_id {
    below_6,
    below_12,
    below_20,
    below_30,
    before_key_off,
    release_time,
    held_level,
    vibrato_depth,
    vibrato_rate,
    pitch_mean,
    metric_count
};

struct metric_info {
    const char* name;
    const char* unit;
};
extern const metric_info metrics[metric_count];

const engine both_engines[2] = {engine::openmpt, engine::xmp};

// What one player made of one note.
struct note_measure {
    level_summary levels;
    double held_level = 0;  // 4.5-5.5 s of the long note
    pitch_summary pitch;
    bool clipped = false;  // a sample of either render at full scale
    std::vector<double> short_levels;  // dB, 10 ms frames of the released note
};

// One comparison: the error in the metric's unit, and whether it misses.
struct comparison {
    bool counted = false;
    double error = 0;
    bool miss = false;
};

// The two notes of a check at a tempo.
struct check_timing {
    note_timing released;
    note_timing held;
};
check_timing timing_at(int tempo);

note_measure measure_note(const samples& released, const samples& held, int midi_note,
                          const check_timing& timing);
std::vector<comparison> compare_notes(const note_measure& reference, const note_measure& played,
                                      const check_timing& timing);

// The waves of a patch file as far as the checks need them, in file order;
// empty when it cannot be read.
struct wave_info {
    uint32_t low_frequency = 0, high_frequency = 0, root_frequency = 0;
    uint16_t sample_rate = 0, scale_factor = 0;
    uint8_t modes = 0;
    uint8_t fractions = 0;
    uint32_t loop_start = 0, loop_end = 0;  // bytes
    uint8_t rates[6] = {}, offsets[6] = {};
    uint8_t vibrato_sweep = 0, vibrato_rate = 0, vibrato_depth = 0;
    uint8_t tremolo_rate = 0, tremolo_depth = 0;
};
std::vector<wave_info> read_waves(const std::string& patch_path);
// The wave timidity plays for a note: the first whose range holds the
// note's frequency (rounded to a whole milli-Hertz, as timidity's table
// holds it), else the one whose root lies nearest; null when none.
const wave_info* wave_for_note(const std::vector<wave_info>& waves, int midi_note);
// The MIDI note nearest the root of the wave with the lowest range; -1
// when it has no root.
int root_note_of_first_wave(const std::vector<wave_info>& waves);

struct note_check {
    int midi_note = 0;
    std::string left_out;  // why the note was not played; empty when it was
    note_measure timidity;
    note_measure played[2];
    std::vector<comparison> compared[2];  // empty when the engine was not played
    int wave = -1;                        // the wave timidity plays, in file order
    int xi_sample = -1;                   // the sample the XI key map gives
    int relative_note = 0, finetune = 0;  // of that sample
};

// The checks of one note of a patch whose waves are read and whose XI has
// at least its header: `loads` says which of both_engines load the XI.
// Throws std::runtime_error when a render fails.
note_check check_note(const std::string& patch_path, const std::vector<wave_info>& waves,
                      const bytes& xi, const bool loads[2], int midi_note,
                      const check_timing& timing, const std::string& tracker = ft2_tracker_name);

// Every check of the notes; throws std::runtime_error when a render fails.
std::vector<note_check> check_patch(const std::string& patch_path, const bytes& xi,
                                    const std::vector<int>& midi_notes, int tempo,
                                    const std::string& tracker = ft2_tracker_name);

// The names of the metrics that miss, joined by ";"; empty when none does.
std::string misses_of(const note_check& note, int engine_index);

// Why a miss of the metric on the note is one that an XI cannot avoid, from
// what the patch holds (timidity's model of it, as the faithful conversion
// reads it); empty when nothing rules it out:
//
//   one envelope per wave   a level or release of a note whose wave has
//                           another envelope than the wave at middle C
//   tremolo                 a level (not the release) of a note whose wave
//                           has a tremolo: XM instruments have none
//   release in the decay    the key goes up before the hold (stage 3's end)
//   loop after the key-off  a looped wave without envelope: timidity plays
//                           out the loop's pass, the XI one tail for all
//   past the x limit        the held level, where the hold lies beyond 324
//                           ticks at the tempo
//   pitch step              timidity truncates its step through the wave to
//                           1/4096 of a point, 1 cent or more off at the note
//   finetune floor          the sample's tuning lies 2.5 cents or more off
//                           the wave's pitch (its loop's, for a loop of
//                           fractional length) in a reading of the one-byte
//                           finetune (1/16 semitone in FT2's), and timidity's
//                           step takes the note past the limit
//   low y                   a level check where the hold lies so low that
//                           the whole y nearest it is 1 dB or more off
//   vibrato range           a rate above 63/256 of a cycle a tick or a depth
//                           above 15
//   loop fractions          a swing that timidity's loop of fractional length
//                           plays on a wave without vibrato
//   libxmp's rate steps     a vibrato miss in libxmp alone, where libxmp's
//                           rounding of the rate to a multiple of 4 lies
//                           more than 25 % off timidity's
//   level at the threshold  a decay-time check where timidity's level stays
//                           within 1 dB of the threshold from the first
//                           crossing to the key-off
std::string format_limit_of(const std::vector<wave_info>& waves, const note_check& note,
                            metric_id metric, int tempo);

}  // namespace render
