// What a timidity configuration entry says about the sound, as timidity
// 2.14 applies it when it loads a GUS patch (instrum.c, playmidi.c):
//
//   option        what timidity does                    what the XI gets
//   amp=A         every wave at A / 100 of its raw      the sample volume
//                 level                                 (A over 100: the data
//                                                       scaled up, at most to
//                                                       full scale)
//   (no amp=)     every wave at 32768 / its largest     the data scaled to
//                 16-bit magnitude: full peak           full scale, volume 64
//   pan=P         every wave at panning P (0 to 127)    sample panning
//   (no pan=)     the wave's balance b (0 to 15) as     sample panning
//                 (b - (b < 8 ? 7 : 8)) * 9 + 64, in
//                 an int8 (so 16 and up wrap), held
//                 within 0 to 127 when played
//   tune=T        low, high and root frequency each     the wave copy's
//                 divided by 2^(T / 12), truncated      frequencies
//   note=N        plays at note N whatever the key,     one wave, tuned so
//                 the scale tuning dropped; a drum      that the entry's key
//                 plays at its own note without it      sounds at that pitch
//   drums         loop and envelope stripped unless     the wave copy's modes
//                 keep=loop / keep=env
//   strip=        loop, env: stripped; tail: the data   the wave copy's modes
//                 end at the loop end                   and size
//
// Levels: XI full scale at volume 64 stands for timidity's level 32768
// (its gain times the wave's peak), so every wave timidity scales to full
// peak plays at full scale, and amp= of 100 plays the raw wave at volume
// 64. A wave that amp= puts above 32768 plays at full scale: an XI sample
// cannot be louder without clipping.
#include <cmath>

#include "faithful/faithful.h"

namespace {

const uint8_t loop_bits =
    wave_mode_sustain | wave_mode_looping | wave_mode_bidirectional | wave_mode_backward;

int32_t strip_setting(int8_t given, bool drum)
{
    if (given == 0 || given == 1) {
        return given;
    }
    return drum ? 1 : -1;
}

// f / 2^(tune / 12) truncated, as timidity moves a frequency by tune=.
uint32_t tuned_frequency(uint32_t frequency, double tune)
{
    double moved = frequency / std::pow(2.0, tune / 12.0);
    if (!(moved >= 0.0)) {
        return 0;
    }
    if (moved >= 4294967295.0) {
        return UINT32_MAX;
    }
    return static_cast<uint32_t>(moved);
}

// The note's frequency after the wave's scale tuning, as timidity picks
// and plays a wave at a fixed note.
double scaled_note_frequency(const patch_wave& wave, int32_t note)
{
    double frequency = timidity_note_frequency(note);
    // Both are int16 in timidity.
    int32_t factor = wave.scale_factor < 0x8000 ? wave.scale_factor : wave.scale_factor - 0x10000;
    if (factor == 1024) {
        return frequency;
    }
    int32_t scale_note =
        wave.scale_frequency < 0x8000 ? wave.scale_frequency : wave.scale_frequency - 0x10000;
    double ratio = std::pow(2.0, (note - scale_note) * (factor - 1024) / 12288.0);
    return std::floor(frequency * ratio + 0.5);
}

// timidity's pan positions 0 to 127 as XI sample panning. timidity pans
// with the Sound Canvas table (tables.c sc_pan_table: left gain t[128 - p],
// right t[p]; hard left below 2, hard right at 127). FastTracker 2 and
// libopenmpt pan an XI sample x with the square-root law, left power
// 256 - x to right power x, so x = 256 t[p]^2 / (t[p]^2 + t[128 - p]^2)
// gives timidity's balance between the channels (rounded; a pan that is
// not hard left stays off 0, and 255 is as far right as an XI goes).
// libxmp pans linearly, left amplitude 256 - x to right x: there the same
// x lies twice as many dB off centre.
const uint8_t xi_pan_table[128] = {
    0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 3, 3, 4,
    4, 5, 6, 7, 7, 8, 9, 11, 12, 13, 14, 16, 17, 19, 20, 22,
    24, 26, 28, 30, 32, 34, 37, 39, 42, 45, 47, 50, 53, 56, 59, 63,
    66, 69, 73, 76, 80, 84, 88, 92, 95, 99, 103, 107, 111, 116, 120, 124,
    128, 132, 136, 140, 145, 149, 153, 157, 161, 164, 168, 172, 176, 180, 183, 187,
    190, 193, 197, 200, 203, 206, 209, 211, 214, 217, 219, 222, 224, 226, 228, 230,
    232, 234, 236, 237, 239, 240, 242, 243, 244, 245, 247, 248, 249, 249, 250, 251,
    252, 252, 253, 253, 254, 254, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
};

uint32_t xi_panning(int32_t timidity_pan)
{
    return xi_pan_table[timidity_pan < 0 ? 0 : (timidity_pan > 127 ? 127 : timidity_pan)];
}

}  // namespace

patch_wave faithful_wave(const patch_wave& wave, const patch_options& entry)
{
    patch_wave w = wave;
    if ((w.modes & wave_mode_looping) != 0) {
        w.modes |= wave_mode_sustain;
    }
    if (strip_setting(entry.strip_loop, entry.drum) == 1 && (w.modes & loop_bits) != 0) {
        w.modes &= static_cast<uint8_t>(~loop_bits);
    }
    if ((w.modes & wave_mode_looping) == 0) {
        w.loop_start = 0;
        w.loop_end = 0;
        w.fractions = 0;
    }
    // Kept or guessed, the envelope is the envelope builder's to judge.
    if (strip_setting(entry.strip_envelope, entry.drum) == 1) {
        w.modes &= static_cast<uint8_t>(~wave_mode_envelope);
    }
    if (entry.strip_tail && (w.modes & wave_mode_looping) != 0 && w.loop_end < w.wave_size) {
        w.wave_size = w.loop_end;
    }
    if (entry.tune != 0.0) {
        w.low_frequency = tuned_frequency(w.low_frequency, entry.tune);
        w.high_frequency = tuned_frequency(w.high_frequency, entry.tune);
        w.root_frequency = tuned_frequency(w.root_frequency, entry.tune);
    }
    if (entry.note > 0) {
        w.scale_factor = 1024;
    }
    return w;
}

faithful_fixed_note build_faithful_fixed_note(const patch_options& entry)
{
    faithful_fixed_note fixed = {false, 0, 0};
    int32_t note = -1;
    int32_t key = -1;
    if (entry.note > 0 && entry.note <= 127) {
        note = entry.note;
        key = entry.note;
    }
    if (entry.drum && entry.drum_note >= 0 && entry.drum_note <= 127) {
        note = note < 0 ? entry.drum_note : note;
        key = entry.drum_note;
    }
    if (note < 0) {
        return fixed;
    }
    // The key a tracker plays it on: within the 96 notes of an XI.
    fixed.fixed = true;
    fixed.note = note;
    fixed.key = key < 12 ? 12 : (key > 107 ? 107 : key);
    return fixed;
}

uint32_t fixed_note_wave(const patch_wave* wave_table, uint32_t wave_count,
                         const faithful_fixed_note& fixed)
{
    for (uint32_t i = 0; i < wave_count; ++i) {
        double frequency = scaled_note_frequency(wave_table[i], fixed.note);
        if (wave_table[i].low_frequency <= frequency && frequency <= wave_table[i].high_frequency) {
            return i;
        }
    }
    uint32_t nearest = 0;
    double nearest_gap = 1.0e300;
    for (uint32_t i = 0; i < wave_count; ++i) {
        double gap = std::fabs(wave_table[i].root_frequency -
                               scaled_note_frequency(wave_table[i], fixed.note));
        if (gap < nearest_gap) {
            nearest_gap = gap;
            nearest = i;
        }
    }
    return nearest;
}

double fixed_note_shift(const patch_wave& wave, const faithful_fixed_note& fixed)
{
    double played = fixed.fixed ? scaled_note_frequency(wave, fixed.note) : 0.0;
    if (!(played > 0.0)) {
        return 0.0;
    }
    double key_frequency = 440000.0 * std::pow(2.0, (fixed.key - 69) / 12.0);
    return 12.0 * std::log2(played / key_frequency);
}

uint32_t faithful_panning(const patch_wave& wave, const patch_options& entry)
{
    if (entry.pan >= 0) {
        return xi_panning(entry.pan & 0x7F);
    }
    int32_t b = wave.balance;
    int32_t pan = (b - (b < 8 ? 7 : 8)) * 63 / 7 + 64;
    // Kept in an int8, then held within 0 to 127 when played.
    pan = ((pan + 128) & 0xFF) - 128;
    return xi_panning(pan < 0 ? 0 : pan);
}

bool faithful_level_needs_peak(const patch_options& entry)
{
    return entry.amp < 0 || entry.amp > 100;
}

faithful_level build_faithful_level(const patch_options& entry, uint32_t peak)
{
    faithful_level level = {64, peak};
    if (entry.amp >= 0 && entry.amp <= 100) {
        level.volume = static_cast<uint32_t>((64 * entry.amp + 50) / 100);
        return level;
    }
    if (peak == 0) {
        return level;  // silence at any gain
    }
    uint64_t target = entry.amp > 100 ? (static_cast<uint64_t>(entry.amp) * peak + 50) / 100
                                      : 32768;
    level.target = target > 32768 ? 32768 : static_cast<uint32_t>(target);
    return level;
}
