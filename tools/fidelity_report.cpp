// fidelity_report: how closely converted instruments play like their GUS
// patches. Every freepats patch is converted by the given tembrix binary,
// and its notes are played by libopenmpt and libxmp (the XI file) and by
// timidity (the patch), then compared frame by frame.
//
//   fidelity_report [--tembrix PATH] [--faithful] [--patch NAME]
//                   [--csv FILE] [--levels FILE] [--tracker NAME] [--jobs N]
//
// The notes: MIDI 48, 60 and 72 for a melodic patch; for a drum (a patch
// of freepats' Drum_000) the MIDI note nearest the root frequency of its
// first wave (the lowest low frequency), played as program 0 like any other
// instrument. MIDI note m is XM note m - 11 and key-map entry m - 12. A note
// is left out when the wave timidity plays for it has a scale factor other
// than 1024, or when its XM note plus the relative note of the sample that
// the key map gives passes B-9: with XM notes counted from 1 = C-0, a sum of
// 120 or more, where libopenmpt and libxmp both play nothing (119 still
// sounds).
//
// Each note is rendered twice by each player: held 1.2 s, then released,
// 7.2 s in all; and held 6 s. The limits:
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
// GUS patch layout read here (little-endian): patch header 129 bytes,
// instrument header 63, layer header 47 (wave count at layer offset 6, file
// offset 198), then per wave a 96-byte header and its data:
//
//   wave offset  8 size (4)   20 sample rate (2)   22 low frequency (4)
//               26 high (4)   30 root frequency (4), frequencies in mHz
//               58 scale factor (2)
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "render.h"
#include "runs.h"

namespace {

using render::bytes;
using render::engine;
using render::note_timing;

// ------------------------------------------------------------ the patch

struct wave_info {
    uint32_t low_frequency = 0, high_frequency = 0, root_frequency = 0;
    uint16_t sample_rate = 0, scale_factor = 0;
};

uint32_t le(const uint8_t* p, int width)
{
    uint32_t v = 0;
    for (int i = width - 1; i >= 0; --i) {
        v = (v << 8) | p[i];
    }
    return v;
}

// The waves of a patch file, in file order; empty when it cannot be read.
std::vector<wave_info> read_waves(const std::string& path)
{
    std::vector<wave_info> waves;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        return waves;
    }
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
            waves.push_back(w);
            if (std::fseek(f, static_cast<long>(le(h + 8, 4)), SEEK_CUR) != 0) {
                break;
            }
        }
    }
    std::fclose(f);
    return waves;
}

// The wave timidity plays for a note: the first whose range holds the
// note's frequency, else the one whose root lies nearest.
const wave_info* wave_for_note(const std::vector<wave_info>& waves, int midi_note)
{
    double f = render::midi_note_hz(midi_note) * 1000;
    for (const wave_info& w : waves) {
        if (w.low_frequency <= f && f <= w.high_frequency) {
            return &w;
        }
    }
    const wave_info* nearest = nullptr;
    for (const wave_info& w : waves) {
        if (nearest == nullptr || std::fabs(w.root_frequency - f) <
                                      std::fabs(nearest->root_frequency - f)) {
            nearest = &w;
        }
    }
    return nearest;
}

int root_note_of_first_wave(const std::vector<wave_info>& waves)
{
    const wave_info* first = &waves[0];
    for (const wave_info& w : waves) {
        if (w.low_frequency < first->low_frequency) {
            first = &w;
        }
    }
    if (first->root_frequency == 0) {
        return -1;
    }
    return static_cast<int>(std::lround(69 + 12 * std::log2(first->root_frequency / 440000.0)));
}

// --------------------------------------------------------- measurements

const note_timing short_note = {1.2, 7.2};
const note_timing long_note = {6.0, 6.0};

// What one player made of one note.
struct note_measure {
    render::level_summary levels;
    double held_level = 0;  // 4.5-5.5 s of the long note
    render::pitch_summary pitch;
    bool clipped = false;  // a sample of either render at full scale
    std::vector<double> short_levels;  // dB, 10 ms frames of the released note
};

bool reaches_full_scale(const render::samples& s)
{
    for (float v : s) {
        if (std::fabs(v) >= 0.999f) {
            return true;
        }
    }
    return false;
}

note_measure measure(const render::samples& short_render, const render::samples& long_render,
                     int midi_note)
{
    note_measure m;
    render::level_curve short_levels = render::measure_levels(short_render);
    m.levels = render::summarize_levels(short_levels, short_note);
    m.short_levels = short_levels.db;
    render::level_curve long_levels = render::measure_levels(long_render);
    m.held_level = render::mean_level(long_render, long_levels, 4.5, 5.5);
    std::vector<render::pitch_point> track = render::track_pitch(
        long_render, long_levels, render::midi_note_hz(midi_note), 0.1, long_note.hold);
    m.pitch = render::summarize_pitch(track, 0.1, long_note.hold);
    m.clipped = reaches_full_scale(short_render) || reaches_full_scale(long_render);
    return m;
}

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

const metric_info metrics[metric_count] = {
    {"below -6 dB", "s"},   {"below -12 dB", "s"},    {"below -20 dB", "s"},
    {"below -30 dB", "s"},  {"before key-off", "dB"}, {"release", "s"},
    {"level 4.5-5.5 s", "dB"}, {"vibrato depth", "c"}, {"vibrato rate", "%"},
    {"pitch", "c"},
};

// One comparison: the error in the metric's unit, and whether it misses.
struct comparison {
    bool counted = false;
    double error = 0;
    bool miss = false;
};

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
    return std::fabs(std::max(played, -60.0) - std::max(reference, -60.0));
}

std::vector<comparison> compare(const note_measure& reference, const note_measure& played)
{
    std::vector<comparison> out(metric_count);
    for (int k = 0; k < 4; ++k) {
        out[below_6 + k] = compare_time(reference.levels.first_below[k],
                                        played.levels.first_below[k], short_note.hold, 0.03, 0.25);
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
    double longest = short_note.total - short_note.hold;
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
        c.error = played.pitch.pitched
                      ? std::fabs(played.pitch.mean_cents - reference.pitch.mean_cents)
                      : 1200;
        c.miss = c.error > 3.5;
        if (reference.pitch.depth_cents >= 6) {
            comparison& d = out[vibrato_depth];
            d.counted = true;
            d.error = std::fabs(played.pitch.depth_cents - reference.pitch.depth_cents);
            d.miss = d.error > std::max(4.0, 0.35 * reference.pitch.depth_cents);
            comparison& r = out[vibrato_rate];
            r.counted = true;
            r.error = reference.pitch.rate_hz > 0
                          ? 100 * std::fabs(played.pitch.rate_hz - reference.pitch.rate_hz) /
                                reference.pitch.rate_hz
                          : (played.pitch.rate_hz > 0 ? 100.0 : 0.0);
            r.miss = r.error > 25;
        }
    }
    return out;
}

// ------------------------------------------------------------ one patch

struct note_result {
    int midi_note = 0;
    std::string left_out;  // why the note was not played; empty when it was
    int wave = -1;         // the wave timidity plays, in file order
    int xi_sample = -1;    // the sample the XI key map gives
    int relative_note = 0, finetune = 0;  // of that sample
    note_measure timidity;
    note_measure played[2];
    std::vector<comparison> compared[2];
};

struct patch_result {
    std::string path, name;
    bool drum = false;
    int exit_status = -1;
    bool loads[2] = {false, false};
    std::string failure;  // a render that went wrong
    std::vector<note_result> notes;
};

struct options {
    std::string tembrix = TEMBRIX_EXE;
    bool faithful = false;
    std::string patch;
    std::string csv;
    std::string levels;
    std::string tracker = render::ft2_tracker_name;
    unsigned jobs = 0;
};

const engine engines[2] = {engine::openmpt, engine::xmp};

void measure_patch(const options& opt, patch_result& result)
{
    std::vector<wave_info> waves = read_waves(result.path);
    std::string dir = make_temp_dir();
    std::filesystem::copy_file(result.path, dir + "/p.pat");
    run_request run;
    run.command = {opt.tembrix};
    if (opt.faithful) {
        run.args.push_back("--faithful");
    }
    run.args.push_back("p.pat");
    run.dir = dir;
    result.exit_status = run_program(run).exit_status;
    bytes xi = read_file(dir + "/p.xi");
    remove_temp_dir(dir);
    if (result.exit_status != 0 || xi.size() < 298) {
        return;
    }
    for (int e = 0; e < 2; ++e) {
        result.loads[e] = render::engine_loads_xi(engines[e], xi);
    }
    if (waves.empty()) {
        result.failure = "no waves read";
        return;
    }

    std::vector<int> notes = {48, 60, 72};
    if (result.drum) {
        notes = {root_note_of_first_wave(waves)};
    }
    uint32_t sample_count = xi[296] | (xi[297] << 8);
    for (int midi_note : notes) {
        note_result n;
        n.midi_note = midi_note;
        int xm_note = midi_note - 11;
        const wave_info* wave = wave_for_note(waves, midi_note);
        n.wave = static_cast<int>(wave - waves.data());
        if (xm_note < 1 || xm_note > 96) {
            n.left_out = "outside the XM keyboard";
        } else if (wave->scale_factor != 1024) {
            n.left_out = "scale factor " + std::to_string(wave->scale_factor);
        } else {
            size_t sample = xi[66 + xm_note - 1];
            n.xi_sample = static_cast<int>(sample);
            if (sample < sample_count && 298 + 40 * sample + 16 < xi.size()) {
                int relative = static_cast<int8_t>(xi[298 + 40 * sample + 16]);
                n.relative_note = relative;
                n.finetune = static_cast<int8_t>(xi[298 + 40 * sample + 13]);
                if (xm_note + relative >= 120) {
                    n.left_out = "XM note plus relative note passes B-9";
                }
            }
        }
        if (n.left_out.empty()) {
            try {
                n.timidity =
                    measure(render::render_patch_timidity(result.path, midi_note, short_note),
                            render::render_patch_timidity(result.path, midi_note, long_note),
                            midi_note);
                for (int e = 0; e < 2; ++e) {
                    if (!result.loads[e]) {
                        continue;
                    }
                    n.played[e] = measure(
                        render::render_xi(engines[e], xi, xm_note, short_note, opt.tracker),
                        render::render_xi(engines[e], xi, xm_note, long_note, opt.tracker),
                        midi_note);
                    n.compared[e] = compare(n.timidity, n.played[e]);
                }
            } catch (const std::exception& error) {
                result.failure = error.what();
                return;
            }
        }
        result.notes.push_back(n);
    }
}

// --------------------------------------------------------------- report

double percentile_of(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    double at = p * (v.size() - 1);
    size_t low = static_cast<size_t>(std::floor(at));
    size_t high = std::min(v.size() - 1, low + 1);
    return v[low] + (at - low) * (v[high] - v[low]);
}

std::string note_label(const patch_result& p, const note_result& n)
{
    return p.name + "@" + std::to_string(n.midi_note);
}

void print_summary(const std::vector<patch_result>& results, const options& opt)
{
    std::printf("tembrix %s%s, %zu patches, modules under the tracker name \"%s\"\n",
                opt.tembrix.c_str(), opt.faithful ? " --faithful" : "", results.size(),
                opt.tracker.c_str());
    size_t converted = 0, loads[2] = {0, 0}, played = 0, left_out = 0;
    std::vector<std::string> not_converted, not_loaded[2], failed, clipped;
    for (const patch_result& p : results) {
        if (p.exit_status == 0) {
            ++converted;
        } else {
            not_converted.push_back(p.name + " (status " + std::to_string(p.exit_status) + ")");
        }
        for (int e = 0; e < 2; ++e) {
            if (p.loads[e]) {
                ++loads[e];
            } else if (p.exit_status == 0) {
                not_loaded[e].push_back(p.name);
            }
        }
        if (!p.failure.empty()) {
            failed.push_back(p.name + ": " + p.failure);
        }
        for (const note_result& n : p.notes) {
            (n.left_out.empty() ? played : left_out) += 1;
            if (n.timidity.clipped || n.played[0].clipped || n.played[1].clipped) {
                clipped.push_back(note_label(p, n));
            }
        }
    }
    auto list = [](const char* what, const std::vector<std::string>& names) {
        if (names.empty()) {
            return;
        }
        std::printf("  %s:", what);
        for (const std::string& n : names) {
            std::printf(" %s", n.c_str());
        }
        std::printf("\n");
    };
    std::printf("converted with exit status 0: %zu of %zu\n", converted, results.size());
    list("not converted", not_converted);
    for (int e = 0; e < 2; ++e) {
        std::printf("loaded by %s: %zu\n", render::engine_name(engines[e]), loads[e]);
        list("not loaded", not_loaded[e]);
    }
    list("render failed", failed);
    std::printf("notes played: %zu, left out: %zu\n", played, left_out);
    list("clipped at full scale (levels near the peak are not to be trusted)", clipped);
    for (const patch_result& p : results) {
        for (const note_result& n : p.notes) {
            if (!n.left_out.empty()) {
                std::printf("  left out %s: %s\n", note_label(p, n).c_str(), n.left_out.c_str());
            }
        }
    }

    for (int e = 0; e < 2; ++e) {
        std::printf("\n%s against timidity\n", render::engine_name(engines[e]));
        std::printf("  %-16s %5s %9s %9s %9s %6s\n", "metric", "count", "median", "90th",
                    "worst", "misses");
        for (int m = 0; m < metric_count; ++m) {
            std::vector<double> errors;
            std::vector<std::string> misses;
            for (const patch_result& p : results) {
                for (const note_result& n : p.notes) {
                    if (n.compared[e].empty() || !n.compared[e][m].counted) {
                        continue;
                    }
                    errors.push_back(n.compared[e][m].error);
                    if (n.compared[e][m].miss) {
                        misses.push_back(note_label(p, n));
                    }
                }
            }
            if (errors.empty()) {
                std::printf("  %-16s %5d\n", metrics[m].name, 0);
                continue;
            }
            std::printf("  %-16s %5zu %7.2f %-1s %7.2f %-1s %7.2f %-1s %6zu\n", metrics[m].name,
                        errors.size(), percentile_of(errors, 0.5), metrics[m].unit,
                        percentile_of(errors, 0.9), metrics[m].unit,
                        *std::max_element(errors.begin(), errors.end()), metrics[m].unit,
                        misses.size());
            if (!misses.empty()) {
                std::printf("    misses:");
                size_t width = 12;
                for (const std::string& name : misses) {
                    if (width + name.size() + 1 > 100) {
                        std::printf("\n           ");
                        width = 11;
                    }
                    std::printf(" %s", name.c_str());
                    width += name.size() + 1;
                }
                std::printf("\n");
            }
        }
    }
}

void csv_optional(FILE* f, std::optional<double> v)
{
    if (v) {
        std::fprintf(f, ",%.3f", *v);
    } else {
        std::fprintf(f, ",");
    }
}

void write_csv(const std::vector<patch_result>& results, const std::string& path)
{
    FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr) {
        std::fprintf(stderr, "fidelity_report: cannot write %s\n", path.c_str());
        std::exit(1);
    }
    std::fprintf(f, "patch,drum,midi_note,xm_note,wave,xi_sample,relative_note,finetune,engine,"
                    "left_out");
    const char* fields[] = {"below6", "below12", "below20", "below30", "before_key_off",
                            "release", "held_level", "pitched", "pitch_cents",
                            "vibrato_depth", "vibrato_rate"};
    for (const char* field : fields) {
        std::fprintf(f, ",%s_timidity,%s_engine", field, field);
    }
    std::fprintf(f, ",misses\n");
    for (const patch_result& p : results) {
        for (const note_result& n : p.notes) {
            for (int e = 0; e < 2; ++e) {
                if (n.left_out.empty() && n.compared[e].empty()) {
                    continue;
                }
                if (!n.left_out.empty() && e > 0) {
                    continue;
                }
                std::fprintf(f, "%s,%d,%d,%d,%d,%d,%d,%d,%s,%s", p.name.c_str(), p.drum ? 1 : 0,
                             n.midi_note, n.midi_note - 11, n.wave, n.xi_sample, n.relative_note,
                             n.finetune, n.left_out.empty() ? render::engine_name(engines[e]) : "",
                             n.left_out.c_str());
                if (!n.left_out.empty()) {
                    std::fprintf(f, "%s\n", std::string(2 * std::size(fields) + 1, ',').c_str());
                    continue;
                }
                const note_measure* two[2] = {&n.timidity, &n.played[e]};
                for (int k = 0; k < 4; ++k) {
                    for (const note_measure* m : two) {
                        csv_optional(f, m->levels.first_below[k]);
                    }
                }
                for (const note_measure* m : two) {
                    std::fprintf(f, ",%.2f", m->levels.level_before_key_off);
                }
                for (const note_measure* m : two) {
                    csv_optional(f, m->levels.release);
                }
                for (const note_measure* m : two) {
                    std::fprintf(f, ",%.2f", m->held_level);
                }
                for (const note_measure* m : two) {
                    std::fprintf(f, ",%d", m->pitch.pitched ? 1 : 0);
                }
                for (const note_measure* m : two) {
                    std::fprintf(f, ",%.2f", m->pitch.mean_cents);
                }
                for (const note_measure* m : two) {
                    std::fprintf(f, ",%.2f", m->pitch.depth_cents);
                }
                for (const note_measure* m : two) {
                    std::fprintf(f, ",%.2f", m->pitch.rate_hz);
                }
                std::string missed;
                for (int m = 0; m < metric_count; ++m) {
                    if (n.compared[e][m].miss) {
                        missed += (missed.empty() ? "" : ";") + std::string(metrics[m].name);
                    }
                }
                std::fprintf(f, ",%s\n", missed.c_str());
            }
        }
    }
    std::fclose(f);
}

void write_levels(const std::vector<patch_result>& results, const std::string& path)
{
    FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr) {
        std::fprintf(stderr, "fidelity_report: cannot write %s\n", path.c_str());
        std::exit(1);
    }
    std::fprintf(f, "patch,midi_note,player,seconds,db\n");
    for (const patch_result& p : results) {
        for (const note_result& n : p.notes) {
            if (!n.left_out.empty()) {
                continue;
            }
            const note_measure* players[3] = {&n.timidity, &n.played[0], &n.played[1]};
            const char* names[3] = {"timidity", render::engine_name(engines[0]),
                                    render::engine_name(engines[1])};
            for (int k = 0; k < 3; ++k) {
                if (k > 0 && !p.loads[k - 1]) {
                    continue;
                }
                const std::vector<double>& db = players[k]->short_levels;
                for (size_t i = 0; i < db.size(); ++i) {
                    std::fprintf(f, "%s,%d,%s,%.2f,%.2f\n", p.name.c_str(), n.midi_note, names[k],
                                 i * render::frame_seconds, std::max(db[i], -100.0));
                }
            }
        }
    }
    std::fclose(f);
}

[[noreturn]] void usage()
{
    std::fprintf(stderr,
                 "usage: fidelity_report [--tembrix PATH] [--faithful] [--patch NAME]\n"
                 "                       [--csv FILE] [--levels FILE] [--tracker NAME]\n"
                 "                       [--jobs N]\n"
                 "  --patch NAME   only the freepats patches whose file name contains NAME,\n"
                 "                 or the patch file NAME itself\n"
                 "  --csv FILE     every note's measurements, one line per note and engine\n"
                 "  --levels FILE  the level curves of the released notes: patch, MIDI\n"
                 "                 note, player, seconds, dB below the peak\n"
                 "  --tracker NAME the tracker name in the XM modules (default \"%s\"):\n"
                 "                 libopenmpt follows FT2's quirks only under FT2's name\n",
                 render::ft2_tracker_name.c_str());
    std::exit(2);
}

options parse_options(int argc, char** argv)
{
    options opt;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                usage();
            }
            return argv[++i];
        };
        if (a == "--tembrix") {
            opt.tembrix = value();
        } else if (a == "--faithful") {
            opt.faithful = true;
        } else if (a == "--patch") {
            opt.patch = value();
        } else if (a == "--csv") {
            opt.csv = value();
        } else if (a == "--levels") {
            opt.levels = value();
        } else if (a == "--tracker") {
            opt.tracker = value();
        } else if (a == "--jobs") {
            opt.jobs = static_cast<unsigned>(std::atoi(value().c_str()));
        } else {
            usage();
        }
    }
    opt.tembrix = std::filesystem::absolute(opt.tembrix).string();
    return opt;
}

}  // namespace

int main(int argc, char** argv)
{
    options opt = parse_options(argc, argv);
    if (!render::timidity_available()) {
        std::fprintf(stderr, "fidelity_report: timidity is not installed\n");
        return 1;
    }
    std::vector<std::string> paths;
    if (!opt.patch.empty() && std::filesystem::is_regular_file(opt.patch)) {
        paths.push_back(std::filesystem::absolute(opt.patch).string());
    } else {
        for (const std::string& path : freepats_patches()) {
            std::string name = std::filesystem::path(path).filename().string();
            if (opt.patch.empty() || name.find(opt.patch) != std::string::npos) {
                paths.push_back(path);
            }
        }
    }
    if (paths.empty()) {
        std::fprintf(stderr, "fidelity_report: no patch found (is freepats installed?)\n");
        return 1;
    }

    std::vector<patch_result> results(paths.size());
    for (size_t i = 0; i < paths.size(); ++i) {
        std::filesystem::path p(paths[i]);
        results[i].path = paths[i];
        results[i].name = p.stem().string();
        results[i].drum = p.parent_path().filename().string().rfind("Drum", 0) == 0;
    }
    unsigned jobs = opt.jobs != 0 ? opt.jobs : std::min(8u, std::max(1u, std::thread::hardware_concurrency()));
    std::atomic<size_t> next{0};
    std::atomic<size_t> done{0};
    std::mutex progress;
    std::vector<std::thread> workers;
    for (unsigned j = 0; j < jobs; ++j) {
        workers.emplace_back([&]() {
            for (size_t i; (i = next++) < results.size();) {
                try {
                    measure_patch(opt, results[i]);
                } catch (const std::exception& error) {
                    results[i].failure = error.what();
                }
                std::lock_guard<std::mutex> lock(progress);
                std::fprintf(stderr, "\r%zu/%zu patches", ++done, results.size());
            }
        });
    }
    for (std::thread& w : workers) {
        w.join();
    }
    std::fprintf(stderr, "\n");
    print_summary(results, opt);
    if (!opt.csv.empty()) {
        write_csv(results, opt.csv);
    }
    if (!opt.levels.empty()) {
        write_levels(results, opt.levels);
    }
    return 0;
}
