// The playback checks (see playback.h).
//
// GUS patch layout read here (little-endian): patch header 129 bytes,
// instrument header 63, layer header 47 (wave count at layer offset 6, file
// offset 198), then per wave a 96-byte header and its data:
//
//   wave offset  7 loop fractions (1)   8 size (4)   20 sample rate (2)   22 low frequency (4)
//               26 high (4)   30 root frequency (4), frequencies in mHz
//               37 envelope rates (6)   43 envelope offsets (6)
//               52 vibrato sweep, rate, depth (1 each)   55 modes (1)
//               58 scale factor (2)
#include "playback.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace render {

// Judges how closely libopenmpt and libxmp play a converted instrument by measuring the same note
// in their renders and in timidity's. check_patch reads the patch's waves, finds out which engines
// load the XI and calls check_note for each note; that renders two lengths, passes them to
// measure_note and hands the results to compare_notes. The verdicts sit in vectors indexed by
// metric_id, so this table, the enum and the decay thresholds must keep one order. misses_of and
// format_limit_of work afterwards on the finished note_check, the second to tell whether a miss
// comes from the format.
const metric_info metrics[metric_count] = {
    {"below -6 dB", "s"},      {"below -12 dB", "s"},    {"below -20 dB", "s"},
    {"below -30 dB", "s"},     {"before key-off", "dB"}, {"release", "s"},
    {"level 4.5-5.5 s", "dB"}, {"vibrato depth", "c"},   {"vibrato rate", "%"},
    {"pitch", "c"},
};

check_timing timing_at(int tempo)
{
    check_timing t;
    t.released = {whole_rows(1.2, tempo), 7.2, tempo};
    t.held = {6.0, 6.0, tempo};
    return t;
}

namespace {

// The largest positive 16-bit sample becomes 32767 / 32768, just under 1, so the test has to sit a
// little below full scale.
bool reaches_full_scale(const samples& s)
{
    for (float v : s) {
        if (std::fabs(v) >= 0.999f) {
            return true;
        }
    }
    return false;
}

// A time that was not reached on one side is replaced by `otherwise`; when both are absent the
// comparison stays uncounted. With 0.40 s against 0.52 s, a floor of 0.03 and a fraction of 0.25,
// the limit is max(0.03, 0.10) and the error of 0.12 misses.
comparison compare_time(std::optional<double> reference, std::optional<double> played,
                        double otherwise, double floor, double fraction)
{
    comparison c;
    if (!reference && !played) {
        return c;
    }
    double r = reference.value_or(otherwise);
    double p = played.value_or(otherwise);
    c.counted = true;
    c.error = std::fabs(p - r);
    c.miss = c.error > std::max(floor, fraction * r);
    return c;
}

// Levels below -60 dB count as -60 dB: a silent engine against a quiet
// timidity is a miss, but not one of a hundred decibels.
double level_error(double played, double reference)
{
    // Both sides are raised to the floor before subtracting: -200 (silence) against -58 gives 2
    // dB, and -70 against -65 gives 0.
    return std::fabs(std::max(played, -60.0) - std::max(reference, -60.0));
}

// Starts at the last byte, the most significant one, and shifts it up: 44 AC becomes 0xAC44, or
// 44100. A width above 4 would push bytes out of the result.
uint32_t le(const uint8_t* p, int width)
{
    uint32_t v = 0;
    for (int i = width - 1; i >= 0; --i) {
        v = (v << 8) | p[i];
    }
    return v;
}

}  // namespace

// Decay and release come from the released note, the steady level and pitch from the held one.
// Each level is relative to the peak of its own render, so a player that is louder overall
// measures the same.
note_measure measure_note(const samples& released, const samples& held, int midi_note,
                          const check_timing& timing)
{
    note_measure m;
    level_curve short_levels = measure_levels(released);
    m.levels = summarize_levels(short_levels, timing.released);
    m.short_levels = short_levels.db;
    level_curve long_levels = measure_levels(held);
    m.held_level = mean_level(held, long_levels, 4.5, 5.5);
    // The expected frequency sets the range of periods searched and not the result. The first 0.1
    // s is left out here and again in the summary.
    std::vector<pitch_point> track =
        track_pitch(held, long_levels, midi_note_hz(midi_note), 0.1, timing.held.hold);
    m.pitch = summarize_pitch(track, 0.1, timing.held.hold);
    m.clipped = reaches_full_scale(released) || reaches_full_scale(held);
    return m;
}

// The result has one entry for each metric_id. An entry whose condition fails below keeps counted
// and miss false, so misses_of passes over it.
std::vector<comparison> compare_notes(const note_measure& reference, const note_measure& played,
                                      const check_timing& timing)
{
    std::vector<comparison> out(metric_count);
    const double hold = timing.released.hold;
    // below_6 + k relies on the four decay metrics standing first and in the order of
    // decay_thresholds.
    for (int k = 0; k < 4; ++k) {
        // A level that is never crossed counts as crossed at the key-off. If timidity crosses at
        // 1.1 s and the engine never does in a hold of 1.2 s, the error is 0.1 s against a limit
        // of 0.275 s, no miss.
        out[below_6 + k] = compare_time(reference.levels.first_below[k],
                                        played.levels.first_below[k], hold, 0.03, 0.25);
    }
    if (reference.levels.level_before_key_off > -40) {
        comparison& c = out[before_key_off];
        c.counted = true;
        c.error = level_error(played.levels.level_before_key_off,
                              reference.levels.level_before_key_off);
        c.miss = c.error > 3;
    }
    // A release still sounding at the end of the render counts as lasting
    // to the end.
    double longest = timing.released.total - hold;
    // Both values are filled in before the call, so a release is counted for every note; two
    // sounds that both last to the end differ by 0.
    out[release_time] = compare_time(reference.levels.release.value_or(longest),
                                     played.levels.release.value_or(longest), longest, 0.15, 0.35);
    {
        comparison& c = out[held_level];
        c.counted = true;
        c.error = level_error(played.held_level, reference.held_level);
        c.miss = c.error > 3;
    }
    if (reference.pitch.pitched) {
        comparison& c = out[pitch_mean];
        c.counted = true;
        // Without a clear pitch in the engine there is no mean to subtract, so the error is set to
        // an octave, far past the limit.
        c.error = played.pitch.pitched
                      ? std::fabs(played.pitch.mean_cents - reference.pitch.mean_cents)
                      : 1200;
        c.miss = c.error > 3.5;
        if (reference.pitch.depth_cents >= 6) {
            comparison& d = out[vibrato_depth];
            d.counted = true;
            d.error = std::fabs(played.pitch.depth_cents - reference.pitch.depth_cents);
            // The 4 cent floor rules for small swings: a depth of 8 cents allows 4, a depth of 20
            // allows 7.
            d.miss = d.error > std::max(4.0, 0.35 * reference.pitch.depth_cents);
            comparison& r = out[vibrato_rate];
            r.counted = true;
            // The error is in percent of timidity's rate. When timidity has no measured rate there
            // is nothing to divide by, and a rate in the engine then counts as 100 %, a miss.
            r.error = reference.pitch.rate_hz > 0
                          ? 100 * std::fabs(played.pitch.rate_hz - reference.pitch.rate_hz) /
                                reference.pitch.rate_hz
                          : (played.pitch.rate_hz > 0 ? 100.0 : 0.0);
            r.miss = r.error > 25;
        }
    }
    return out;
}

// Reads the file front to back. A file that cannot be opened or is shorter than its headers gives
// no waves; one that breaks off later gives the waves whose headers were complete.
std::vector<wave_info> read_waves(const std::string& patch_path)
{
    std::vector<wave_info> waves;
    FILE* f = std::fopen(patch_path.c_str(), "rb");
    if (f == nullptr) {
        return waves;
    }
    // 129 + 63 + 47 bytes, the three headers in one read; the wave count at 198 is byte 6 of the
    // layer header, which starts at 192.
    uint8_t head[239];
    if (std::fread(head, 1, sizeof head, f) == sizeof head) {
        int count = head[198];
        for (int k = 0; k < count; ++k) {
            uint8_t h[96];
            if (std::fread(h, 1, sizeof h, f) != sizeof h) {
                break;
            }
            wave_info w;
            w.sample_rate = static_cast<uint16_t>(le(h + 20, 2));
            w.low_frequency = le(h + 22, 4);
            w.high_frequency = le(h + 26, 4);
            w.root_frequency = le(h + 30, 4);
            w.scale_factor = static_cast<uint16_t>(le(h + 58, 2));
            for (int k = 0; k < 6; ++k) {
                w.rates[k] = h[37 + k];
                w.offsets[k] = h[43 + k];
            }
            w.fractions = h[7];
            w.tremolo_rate = h[50];
            w.tremolo_depth = h[51];
            w.loop_start = le(h + 12, 4);
            w.loop_end = le(h + 16, 4);
            w.vibrato_sweep = h[52];
            w.vibrato_rate = h[53];
            w.vibrato_depth = h[54];
            w.modes = h[55];
            waves.push_back(w);
            // The size at offset 8 leads over the sample data to the next wave header. A seek past
            // the end of the file can succeed; the short read of the next header then ends the
            // loop.
            if (std::fseek(f, static_cast<long>(le(h + 8, 4)), SEEK_CUR) != 0) {
                break;
            }
        }
    }
    std::fclose(f);
    return waves;
}

const wave_info* wave_for_note(const std::vector<wave_info>& waves, int midi_note)
{
    // timidity's table holds the frequency rounded to a whole milli-Hertz.
    double f = std::floor(midi_note_hz(midi_note) * 1000 + 0.5);
    // Both ends of a range belong to it, and where ranges overlap the earlier wave in the file
    // wins. The pointer returned leads into `waves`, so it holds only as long as that vector is
    // unchanged.
    for (const wave_info& w : waves) {
        if (w.low_frequency <= f && f <= w.high_frequency) {
            return &w;
        }
    }
    // No range holds the note, so the distance of the roots decides, in milli-Hertz and not in
    // semitones. The strict comparison keeps the earlier of two equally near waves.
    const wave_info* nearest = nullptr;
    for (const wave_info& w : waves) {
        if (nearest == nullptr ||
            std::fabs(w.root_frequency - f) < std::fabs(nearest->root_frequency - f)) {
            nearest = &w;
        }
    }
    return nearest;
}

// First means the lowest start of a range, whatever the order in the file; among equal starts the
// earlier wave stays.
int root_note_of_first_wave(const std::vector<wave_info>& waves)
{
    if (waves.empty()) {
        return -1;
    }
    const wave_info* first = &waves[0];
    for (const wave_info& w : waves) {
        if (w.low_frequency < first->low_frequency) {
            first = &w;
        }
    }
    // A root of 0 has no logarithm to take a note from.
    if (first->root_frequency == 0) {
        return -1;
    }
    // The root is in milli-Hertz: 440000 gives 69, and 261626 lies 12 * 0.75 semitones lower,
    // which gives 60.
    return static_cast<int>(std::lround(69 + 12 * std::log2(first->root_frequency / 440000.0)));
}

// `waves` must not be empty and `xi` must hold at least 298 bytes, as check_patch makes sure: the
// wave is dereferenced and the sample count read without another test. The reasons to leave a note
// out are settled before a render is started.
note_check check_note(const std::string& patch_path, const std::vector<wave_info>& waves,
                      const bytes& xi, const bool loads[2], int midi_note,
                      const check_timing& timing, const std::string& tracker)
{
    note_check n;
    n.midi_note = midi_note;
    // XM counts its notes from 1 at a lower octave: MIDI note 60 is XM note 49.
    int xm_note = midi_note - 11;
    const wave_info* wave = wave_for_note(waves, midi_note);
    // The index comes from the distance to the start of the vector, which works because
    // wave_for_note points into this very vector.
    n.wave = static_cast<int>(wave - waves.data());
    uint32_t sample_count = xi[296] | (xi[297] << 8);
    if (xm_note < 1 || xm_note > 96) {
        n.left_out = "outside the XM keyboard";
    } else if (wave->scale_factor != 1024) {
        n.left_out = "scale factor " + std::to_string(wave->scale_factor);
    } else {
        // The key map starts at offset 66 with one byte a note, so XM note 49 reads byte 114. The
        // sample headers follow from 298, 40 bytes each; the relative note of sample 1 is at 298 +
        // 40 + 16 = 354. The size is tested before these bytes are read.
        size_t sample = xi[66 + xm_note - 1];
        n.xi_sample = static_cast<int>(sample);
        if (sample < sample_count && 298 + 40 * sample + 16 < xi.size()) {
            // The byte is signed: F4 is -12, an octave down.
            int relative = static_cast<int8_t>(xi[298 + 40 * sample + 16]);
            n.relative_note = relative;
            n.finetune = static_cast<int8_t>(xi[298 + 40 * sample + 13]);
            // XM note 96 with a relative note of 23 gives 119 and is still played; with 24 it is
            // left out.
            if (xm_note + relative >= 120) {
                n.left_out = "XM note plus relative note passes B-9";
            }
        }
    }
    if (n.left_out.empty()) {
        n.timidity = measure_note(render_patch_timidity(patch_path, midi_note, timing.released),
                                  render_patch_timidity(patch_path, midi_note, timing.held),
                                  midi_note, timing);
        for (int e = 0; e < 2; ++e) {
            // An engine that does not load the XI keeps an empty compared[e], which misses_of,
            // sits_at_threshold and format_limit_of take as not played.
            if (!loads[e]) {
                continue;
            }
            n.played[e] =
                measure_note(render_xi(both_engines[e], xi, xm_note, timing.released, tracker),
                             render_xi(both_engines[e], xi, xm_note, timing.held, tracker),
                             midi_note, timing);
            n.compared[e] = compare_notes(n.timidity, n.played[e], timing);
        }
    }
    return n;
}

std::vector<note_check> check_patch(const std::string& patch_path, const bytes& xi,
                                    const std::vector<int>& midi_notes, int tempo,
                                    const std::string& tracker)
{
    std::vector<note_check> checks;
    std::vector<wave_info> waves = read_waves(patch_path);
    // check_note depends on both conditions, so they are settled once, before the engines are
    // tried and a note is rendered.
    if (waves.empty() || xi.size() < 298) {
        throw std::runtime_error("no waves read, or no XI file");
    }
    const check_timing timing = timing_at(tempo);
    bool loads[2];
    for (int e = 0; e < 2; ++e) {
        loads[e] = engine_loads_xi(both_engines[e], xi);
    }
    for (int midi_note : midi_notes) {
        checks.push_back(check_note(patch_path, waves, xi, loads, midi_note, timing, tracker));
    }
    return checks;
}

// An engine that was not played has an empty vector and so no misses. A note that misses two
// metrics gives, for example, "release;pitch", in metric_id order.
std::string misses_of(const note_check& note, int engine_index)
{
    std::string missed;
    const std::vector<comparison>& c = note.compared[engine_index];
    for (size_t m = 0; m < c.size(); ++m) {
        if (c[m].miss) {
            missed += (missed.empty() ? "" : ";") + std::string(metrics[m].name);
        }
    }
    return missed;
}

namespace {

// timidity's stage speed: offset units a second.
double units_per_second(uint8_t rate)
{
    // The two top bits choose the range, each step 8 times slower, and the low six bits count
    // within it. Rate 63 is 63 << 9 = 32256 steps, about 173644 units a second; rate 129 is 1 << 3
    // = 8 steps, about 43. Low bits of zero give a speed of 0.
    uint32_t shift = 3 * (3 - (rate >> 6));
    return static_cast<double>((rate & 63u) << shift) * 44100.0 * 512.0 / 4194304.0;
}

bool drops_envelope(const wave_info& w)
{
    // Bit 0x04 is the loop and 0x40 the envelope; without either one the envelope is taken as
    // dropped.
    if ((w.modes & 0x04) == 0 || (w.modes & 0x40) == 0) {
        return true;
    }
    // Rate 63 is the fastest the byte can express, so six of them leave no shape in time. A last
    // offset of 100 or more drops the envelope as well.
    bool all_fastest = true;
    for (uint8_t rate : w.rates) {
        all_fastest = all_fastest && rate == 63;
    }
    return all_fastest || w.offsets[5] >= 100;
}

// Seconds from the key until the end of stage 3.
double hold_seconds(const wave_info& w)
{
    // Adds up the time of three stages, each starting at the offset where the one before ended. A
    // stage that has nowhere to go takes no time, even at speed 0; one that has to move at speed 0
    // counts as a million seconds, so it is longer than any hold. A way of 100 units at rate 129
    // takes about 2.3 s.
    double e = 0, seconds = 0;
    for (int k = 0; k < 3; ++k) {
        double speed = units_per_second(w.rates[k]);
        double distance = std::fabs(w.offsets[k] - e);
        seconds += distance > 0 ? (speed > 0 ? distance / speed : 1e6) : 0;
        e = w.offsets[k];
    }
    return seconds;
}

// From the first crossing of the threshold (timidity's or an engine's)
// to the key-off, timidity's level stays within 1 dB of it: the held
// level sits on the threshold, and when it is crossed turns on tenths of
// a decibel (a whole y is 0.27 dB at -6 dB).
bool sits_at_threshold(const note_check& note, metric_id metric, double key_off)
{
    // This is an index into the four thresholds, so the metric must be one of below_6 to below_30.
    const int k = metric - below_6;
    std::optional<double> first = note.timidity.levels.first_below[k];
    for (int e = 0; e < 2; ++e) {
        std::optional<double> t = note.played[e].levels.first_below[k];
        // The earliest crossing of the three players starts the stretch; without one there is
        // nothing to judge.
        if (!note.compared[e].empty() && t && (!first || *t < *first)) {
            first = t;
        }
    }
    const std::vector<double>& db = note.timidity.short_levels;
    if (!first || db.empty()) {
        return false;
    }
    // The crossing was stored as a frame number times frame_seconds, and rounding gets the number
    // back. With 10 ms frames, 0.35 s and a key-off at 1.2 s test frames 35 to 119.
    size_t from = static_cast<size_t>(std::llround(*first / frame_seconds));
    size_t to = std::min(db.size(), static_cast<size_t>(std::llround(key_off / frame_seconds)));
    // With an empty stretch the loop below would find no frame out of range and answer true.
    if (from >= to) {
        return false;
    }
    for (size_t i = from; i < to; ++i) {
        if (std::fabs(db[i] - decay_thresholds[k]) > 1.0) {
            return false;
        }
    }
    return true;
}

// The mode bits compared are the two that drops_envelope reads, so waves that are equal here also
// keep or drop their envelopes alike.
bool same_envelope(const wave_info& a, const wave_info& b)
{
    for (int k = 0; k < 6; ++k) {
        if (a.rates[k] != b.rates[k] || a.offsets[k] != b.offsets[k]) {
            return false;
        }
    }
    return (a.modes & 0x44) == (b.modes & 0x44);
}

}  // namespace

// The first reason that fits is returned, so the order of the tests decides where several would
// apply. `waves` must come from the patch the note was checked with.
std::string format_limit_of(const std::vector<wave_info>& waves, const note_check& note,
                            metric_id metric, int tempo)
{
    const int midi_note = note.midi_note;
    const wave_info* wave = wave_for_note(waves, midi_note);
    const wave_info* lead = wave_for_note(waves, 60);
    if (wave == nullptr || lead == nullptr) {
        return "";
    }
    // An XM tick lasts 2.5 / tempo seconds: 50 ticks a second at 125 BPM.
    const double ticks_per_second = tempo / 2.5;
    // Holds for the levels, decay times and release because they stand before the vibrato and
    // pitch metrics in the enum.
    const bool level = metric <= held_level;
    if (level && !same_envelope(*wave, *lead)) {
        return "one envelope per wave";
    }
    if (level && metric != release_time && wave->tremolo_rate != 0 && wave->tremolo_depth != 0) {
        return "tremolo";
    }
    if (metric == release_time && !drops_envelope(*wave) &&
        hold_seconds(*wave) > timing_at(tempo).released.hold) {
        return "release in the decay";
    }
    if (metric == release_time && drops_envelope(*wave) && (wave->modes & 0x04) != 0) {
        return "loop after the key-off";
    }
    // At 125 BPM the bound is 323 / 50 = 6.46 s.
    if (metric == held_level && !drops_envelope(*wave) &&
        hold_seconds(*wave) > 323.0 / ticks_per_second) {
        return "past the x limit";
    }
    if (metric == pitch_mean && wave->root_frequency > 0 && wave->sample_rate > 0) {
        double f = static_cast<int32_t>(440000.0 * std::pow(2.0, (midi_note - 69) / 12.0));
        // The step through the wave for each output sample, in 1/4096 of a point. A step of 500.5
        // cut to 500 is 1.7 cents flat; a whole number loses nothing.
        double a = wave->sample_rate * f / (wave->root_frequency * 44100.0) * 4096.0;
        double step = a >= 1 ? std::fabs(1200 * std::log2(std::floor(a) / a)) : 0.0;
        if (step >= 1.0) {
            return "pitch step";
        }
        // The sample's pitch in cents above 8363 Hz at C-4, wanted and
        // written, in both readings of the finetune.
        double wanted = 1200 * std::log2((wave->sample_rate / 8363.0) /
                                         (wave->root_frequency / 261625.565));
        // Rounds down to sixteenths, also below zero, where plain division would round up: 15
        // gives 1, -1 gives -1 and -9 gives -2.
        int sixteenths = note.finetune >= 0 ? note.finetune / 8 : -((-note.finetune + 7) / 8);
        double fine = 100.0 * note.relative_note + note.finetune * 100.0 / 128;
        double ft2 = 100.0 * note.relative_note + sixteenths * 100.0 / 16;
        // A loop of fractional length plays the held sound higher or lower
        // (timidity's loop runs (end - start) / 16 of a point longer), and
        // the sample is tuned to that.
        if (wave->fractions != 0 && (wave->modes & 0x04) != 0 && wave->loop_end > wave->loop_start) {
            // The loop is given in bytes, two to a point when mode bit 0x01 marks 16-bit data.
            // With 100 points and fractions of 0x80 the pass is 0.5 of a point longer, which
            // lowers the wanted pitch by 8.6 cents.
            double points = (wave->loop_end - wave->loop_start) / ((wave->modes & 0x01) ? 2.0 : 1.0);
            double stretch = ((wave->fractions >> 4) - (wave->fractions & 0x0F)) / 16.0;
            if (points >= 1 && points + stretch > 0) {
                wanted += 1200 * std::log2(points / (points + stretch));
            }
        }
        // The worse reading of the finetune counts. 3.5 is the pitch limit of compare_notes, less
        // a margin of 0.5: a floor of 2.6 with a step of 0.3 stays below 3.0, with a step of 0.5
        // it passes.
        double floor = std::max(std::fabs(fine - wanted), std::fabs(ft2 - wanted));
        if (floor >= 2.5 && floor + step > 3.5 - 0.5) {
            return "finetune floor";
        }
    }
    if ((metric <= below_30 || metric == before_key_off || metric == held_level) &&
        !drops_envelope(*wave)) {
        // Offset 54 gives a hold of about 2.41 on the scale of 64. Its square, 5.79, is below 2 *
        // 3, so 2 is the nearer whole y in decibels, and it lies 1.6 dB off.
        double hold = std::pow(2.0, 6.0 * (wave->offsets[2] * 4.0 / 1023.0 - 1.0)) * 64.0;
        double low = std::floor(hold);
        double y = hold * hold < low * (low + 1) ? low : low + 1;
        if (low >= 1 && hold < 16 && std::fabs(20 * std::log10(y / hold)) >= 1.0) {
            return "low y";
        }
    }
    // Without a vibrato of its own, a loop whose points carry sixteenths
    // warbles in timidity: each pass starts a fraction of a point later.
    if ((metric == vibrato_rate || metric == vibrato_depth) &&
        (wave->vibrato_rate == 0 || wave->vibrato_depth == 0) && wave->fractions != 0 &&
        (wave->modes & 0x04) != 0) {
        return "loop fractions";
    }
    // At 125 BPM the rate bound is 12.3 Hz, above the 6.7 Hz of rate 255, so only slower tempos
    // can reach it. The depth test first holds at 16, which gives 15.54.
    if ((metric == vibrato_rate || metric == vibrato_depth) &&
        (wave->vibrato_rate / 38.0 > 63 * ticks_per_second / 256 ||
         wave->vibrato_depth * 3.01 / 3.10 > 15.5)) {
        return "vibrato range";
    }
    // libxmp rounds an XM vibrato rate to a multiple of 4: a rate far from
    // one swings too fast or too slow there, and its depth is measured
    // over another share of a cycle. FT2's reading plays it.
    if ((metric == vibrato_rate || metric == vibrato_depth) && wave->vibrato_rate != 0 &&
        !note.compared[0].empty() && !note.compared[0][metric].miss) {
        // Rate 44 at 125 BPM wants 5.93 and is written as 6; (6 + 2) >> 2 times 4 makes 8, which
        // is 2.07 off where a quarter is 1.48.
        double wanted = wave->vibrato_rate / 38.0 * 256 / ticks_per_second;
        double rate = std::min(63.0, std::max(1.0, std::floor(wanted + 0.5)));
        double as_libxmp = ((static_cast<int>(rate) + 2) >> 2) * 4;
        if (std::fabs(as_libxmp - wanted) > 0.25 * wanted) {
            return "libxmp's rate steps";
        }
    }
    if (metric <= below_30 && sits_at_threshold(note, metric, timing_at(tempo).released.hold)) {
        return "level at the threshold";
    }
    return "";
}

}  // namespace render
