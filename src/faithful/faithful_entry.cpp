// The wave as timidity holds it under a configuration entry's options, as
// timidity 2.14 applies them when it loads a GUS patch (instrum.c):
//
//   option        what timidity does                    what the XI gets
//   tune=T        low, high and root frequency each     the wave copy's
//                 divided by 2^(T / 12), truncated      frequencies
//   note=N        plays at note N whatever the key,     one wave, tuned so
//                 the scale tuning dropped; a drum      that the entry's key
//                 plays at its own note without it      sounds at that pitch
//   drums         loop and envelope stripped unless     the wave copy's modes
//                 keep=loop / keep=env
//   strip=        loop, env: stripped; tail: the data   the wave copy's modes
//                 end at the loop end                   and size
//   (neither      timidity guesses: a wave without the  the wave copy's modes
//   keep=env nor  sustain bit loses its envelope
//   strip=env)    (looping sets the sustain bit first)
//   backward      the whole wave reversed, the loop     the wave copy's loop
//   loop (0x10)   forward at size - end .. size -       and modes; the data
//                 start (in 16-bit points: bytes / 2,   reversed (xi_samples.h)
//                 rounded down), the fractions kept,
//                 looping set, bidirectional kept;
//                 after the envelope's guess, before
//                 strip=tail. Not when strip=loop
//                 (or a drum) takes the loop away
//
// A backward loop's points are first held inside the data, as the XI
// writer holds every loop; timidity mirrors them as they are, so that a
// point past the end lands before the start of its reversed wave.
//
// The levels and panning the entry sets: faithful_mix.cpp.
#include <cmath>

#include "faithful/faithful.h"
#include "support/portable_math.h"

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
    double moved = frequency / portable_exp2(tune / 12.0);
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
    double ratio = portable_exp2((note - scale_note) * (factor - 1024) / 12288.0);
    return std::floor(frequency * ratio + 0.5);
}

// The loop of a backward-looped wave as timidity plays it once it has
// reversed the wave: the points mirrored, in whole points of the data.
void mirror_loop(patch_wave& w)
{
    uint32_t end = w.loop_end < w.wave_size ? w.loop_end : w.wave_size;
    uint32_t start = w.loop_start < end ? w.loop_start : end;
    uint32_t point_bytes = (w.modes & wave_mode_16bit) != 0 ? 2 : 1;
    w.loop_start = (w.wave_size - end) / point_bytes * point_bytes;
    w.loop_end = (w.wave_size - start) / point_bytes * point_bytes;
    w.modes = static_cast<uint8_t>((w.modes & ~wave_mode_backward) | wave_mode_looping);
}

}  // namespace

bool faithful_reverses_data(const patch_wave& wave, const entry_options& entry)
{
    return (wave.modes & wave_mode_backward) != 0 &&
           strip_setting(entry.strip_loop, entry.drum) != 1;
}

patch_wave faithful_wave(const patch_wave& wave, const entry_options& entry)
{
    patch_wave w = wave;
    const bool reversed = faithful_reverses_data(wave, entry);
    if ((w.modes & wave_mode_looping) != 0) {
        w.modes |= wave_mode_sustain;
    }
    if (strip_setting(entry.strip_loop, entry.drum) == 1 && (w.modes & loop_bits) != 0) {
        w.modes &= static_cast<uint8_t>(~loop_bits);
    }
    // Stripped, kept or guessed, the envelope is then the envelope
    // builder's to judge.
    int32_t envelope = strip_setting(entry.strip_envelope, entry.drum);
    if (envelope == 1 || (envelope == -1 && (w.modes & wave_mode_sustain) == 0)) {
        w.modes &= static_cast<uint8_t>(~wave_mode_envelope);
    }
    if (reversed) {
        mirror_loop(w);
    }
    if ((w.modes & wave_mode_looping) == 0) {
        w.loop_start = 0;
        w.loop_end = 0;
        w.fractions = 0;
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

faithful_fixed_note build_faithful_fixed_note(const entry_options& entry)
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
    return timidity_wave(wave_table, wave_count, [&fixed](const patch_wave& wave) {
        return scaled_note_frequency(wave, fixed.note);
    });
}

double fixed_note_shift(const patch_wave& wave, const faithful_fixed_note& fixed)
{
    double played = fixed.fixed ? scaled_note_frequency(wave, fixed.note) : 0.0;
    if (!(played > 0.0)) {
        return 0.0;
    }
    double key_frequency = 440000.0 * portable_exp2((fixed.key - 69) / 12.0);
    return 12.0 * portable_log2(played / key_frequency);
}
