// Playing instruments the way a listener hears them, and measuring what
// comes out: an XI file in libopenmpt and libxmp, a GUS patch in timidity,
// then level curves, decay, release and pitch of the one note played.
//
// Notes and timing, the same for every player:
//
//   MIDI note m        timidity plays m at 440 * 2^((m - 69) / 12) Hz
//   XM note m - 11     1 = C-0 ... 96 = B-7; XM note 49 (C-4) is MIDI 60,
//                      middle C, the pitch a sample with relative note 0
//                      and finetune 0 plays at 8363 Hz
//   key map m - 12     an XI key map starts at C-0, so index 48 is C-4
//
//   the note starts at 0 s; the key-off comes after `hold` seconds
//   (a whole number of XM rows of 6 ticks: 0.12 s at 125 BPM, 15 / BPM s
//   at the timing's tempo); the render
//   lasts `total` seconds, mono at 44.1 kHz, silence padded after the end.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "runs.h"

namespace render {

using bytes = std::vector<uint8_t>;
using samples = std::vector<float>;

const int sample_rate = 44100;
const double row_seconds = 0.12;  // 6 ticks of 20 ms at 125 BPM

// A note to play: held for `hold` seconds, rendered for `total` seconds.
// A hold of at least `total` plays without a key-off.
struct note_timing {
    double hold = 1.2;
    double total = 8.4;
    int tempo = 125;  // BPM of the XM module (32 to 255); timidity has none
};

// A row of 6 ticks at the tempo: 15 / BPM seconds.
double row_seconds_at(int tempo);
// The whole number of rows at the tempo nearest `seconds`, at least one, in
// seconds: a hold that the XM module can play.
double whole_rows(double seconds, int tempo);

// Which XM engine plays the XI file.
enum class engine { openmpt, xmp };
const char* engine_name(engine e);

// The tracker name FastTracker 2 writes into its modules. libopenmpt plays
// a module under this name with all of FT2's quirks, among them a volume
// ramp over the first 5 ms of a note; under a name it does not know it
// starts the note at full volume. libxmp plays both alike.
const std::string ft2_tracker_name = "FastTracker v2.00";

// The XI file as instrument 1 of a one-channel XM at the timing's tempo
// (125 BPM unless told), speed 6,
// linear frequencies, under the given tracker name; `xm_note` (1 to 96) on
// row 0, key-off on the row where the hold ends. libopenmpt renders with
// its default 8-tap windowed-sinc interpolation and volume ramping
// (OpenMPT's defaults); libxmp with its default linear interpolation, as
// FastTracker 2 and MilkyTracker play by default. Throws std::runtime_error when the engine
// refuses the module.
samples render_xi(engine e, const bytes& xi, int xm_note, const note_timing& timing,
                  const std::string& tracker = ft2_tracker_name);

// The same in stereo, left and right (libopenmpt at its default stereo
// separation, libxmp at 100 %).
struct stereo {
    samples left;
    samples right;
};
stereo render_xi_stereo(engine e, const bytes& xi, int xm_note, const note_timing& timing,
                        const std::string& tracker = ft2_tracker_name);

// Whether the engine loads the XI file wrapped as above.
bool engine_loads_xi(engine e, const bytes& xi);

// The GUS patch file through timidity (found on PATH): a config that names
// just this patch as program 0 of bank 0, effects off, and a one-note MIDI
// file on channel 1 at velocity 127. Throws std::runtime_error when
// timidity cannot be run or writes no sound.
samples render_patch_timidity(const std::string& patch_path, int midi_note,
                              const note_timing& timing);

// One note of a configuration through timidity, in stereo: `config` is a
// file in `dir` (its own dir lines say where the patches are). A program
// plays on channel 1 (bank 0, program change to `program`), a drum on
// channel 10, the note at the given velocity; effects off as above.
//
// timidity holds a voice's amplitude at most 2 (mix.c, MAX_AMP_VALUE in
// 12-bit units): each channel at most 3 dB below the raw wave. At velocity
// 127 and the default channel volume that holds a wave back once its gain
// times its envelope level passes 3.2 (a full-peak scaled wave whose peak
// lies 10 dB below full scale); at velocity 64, past 10.
stereo render_config_timidity(const std::string& dir, const std::string& config, bool drum,
                              int program, int midi_note, const note_timing& timing,
                              int velocity = 127);

// Whether timidity can be run at all.
bool timidity_available();

#define REQUIRE_TIMIDITY() \
    REQUIRE_OR_SKIP(render::timidity_available(), "timidity is not installed: apt-get install timidity")

// ------------------------------------------------------------- analysis

const double frame_seconds = 0.01;

// RMS level of 10 ms frames in dB relative to the loudest frame; a silent
// frame reads as -200 dB.
struct level_curve {
    std::vector<double> db;
    size_t peak_frame = 0;
    double peak_rms = 0;  // linear, of the loudest frame
};
level_curve measure_levels(const samples& s);

// The thresholds, in dB below the peak, whose first crossing is timed.
const double decay_thresholds[4] = {-6, -12, -20, -30};

struct level_summary {
    // Start of the first frame after the peak, before the key-off, that
    // lies below each threshold; none when the level stays above it.
    std::optional<double> first_below[4];
    // The last whole frame before the key-off.
    double level_before_key_off = 0;
    // From the key-off until the level stays 40 dB below the peak; none
    // when it is still above at the end of the render.
    std::optional<double> release;
};
level_summary summarize_levels(const level_curve& levels, const note_timing& timing);

// Level of [from, to) seconds as one RMS, in dB of full scale (-200 for
// silence).
double rms_db(const samples& s, double from, double to);

// Level of [from, to) seconds as one RMS, in dB relative to the peak frame.
double mean_level(const samples& s, const level_curve& levels, double from, double to);

const double pitch_step_seconds = 0.005;

// Pitch every 5 ms from the normalized autocorrelation of 3 periods, searched within
// half an octave of `expected_hz`; frames that are quieter than 30 dB below
// the peak are left out, frames without a clear period are marked.
struct pitch_point {
    double seconds;
    double cents;  // 100 per MIDI note: 6900 is 440 Hz
    bool clear;    // a clear period was found; cents is 0 otherwise
};
std::vector<pitch_point> track_pitch(const samples& s, const level_curve& levels,
                                     double expected_hz, double from, double to);

struct pitch_summary {
    bool pitched = false;  // most frames of [from, to) have a clear period
    double mean_cents = 0;
    // The vibrato, from `vibrato_from` to half a second before the end:
    // the track smoothed over 15 ms, less its slow drift (a Hann-weighted
    // moving average of 1 s); its depth from the 5th to the 95th percentile, its rate
    // from the upward swings.
    double depth_cents = 0;
    double rate_hz = 0;  // 0 when there are fewer than three swings
};
const double vibrato_from = 1.0;
pitch_summary summarize_pitch(const std::vector<pitch_point>& track, double from, double to);

double midi_note_hz(double note);

}  // namespace render
