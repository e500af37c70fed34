// The six-stage GUS envelope as timidity plays it (envelope_stages.cpp):
// the stages' speeds and levels, the key-down part to the hold, the key-up
// part from wherever the key went up, and when timidity plays a wave with
// no envelope at all. The XI envelope that follows it is built in
// envelope_points.cpp.
#pragma once

#include <cstdint>

#include "formats/gus/patch_wave.h"

// Every released note ends this many seconds after its key goes up,
// whatever it plays.
const double release_cap_seconds = 4.0;
// Levels below this count as silence, in dB of full level.
const double silence_db = -40.0;

// Offset units a second of a rate byte's stage.
double stage_speed(uint8_t rate);
// Amplitude of envelope value e (offset units, 0 to 255): linear in the
// attack (stage 1), linear in dB in every later stage.
double attack_amplitude(double e);
double held_amplitude(double e);
// Decibels of an amplitude, at least silence_db.
double level_db(double amplitude);

// One straight run of the envelope value e from `from` to `to`.
struct stage_run {
    double from;
    double to;
    double seconds;
};

stage_run make_run(double from, double to, uint8_t rate);
double run_value(const stage_run& run, double t);

// The key-down part: stages 1 to 3 from silence, then the hold.
struct attack_part {
    stage_run runs[3];
    double hold_seconds;  // when stage 3 ends
};

attack_part make_attack_part(const patch_wave& wave);
// Envelope value (offset units) t seconds after the key goes down; *stage
// gets the stage (0 to 2) it lies in.
double attack_value(const attack_part& part, double t, int* stage);
double attack_level(const attack_part& part, double t);
// The loudest 10 ms around the top of the attack (RMS of the amplitude),
// where the attack rises: the peak a level meter reads, and the one the
// rest of the note is heard against.
double loudest_ten_ms(const attack_part& part);

// The key-up part from a held value h.
struct release_part {
    stage_run runs[3];
    double held;  // amplitude at the key release
    double seconds;
};

release_part make_release_part(const patch_wave& wave, double h);
double release_level(const release_part& part, double t);
// Seconds from the key release until the release from value h lies 40 dB
// below the peak, or the note ends.
double release_crossing(const patch_wave& wave, double h, double peak);

// timidity plays the wave at full level, without its envelope.
bool timidity_drops_envelope(const patch_wave& wave);
