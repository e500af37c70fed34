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
// 7.2 s in all; and held 6 s. The measures, the limits and the patch
// fields read are the playback checks' (testkit/render/playback.h).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "corpus.h"
#include "playback.h"
#include "runs.h"

namespace {

using render::bytes;
using render::note_check;
using render::metric_count;
using render::metrics;
using render::note_measure;

// ------------------------------------------------------------ one patch

struct patch_result {
    // main fills path, name and drum before the workers start; measure_patch fills the rest.
    std::string path, name;
    bool drum = false;
    // Stays -1 when an exception comes before the conversion has finished, and print_summary then
    // lists the patch as not converted with status -1.
    int exit_status = -1;
    // Indexed like render::both_engines, as are played and compared in each note_check.
    bool loads[2] = {false, false};
    std::string failure;  // a render that went wrong
    // Can hold fewer notes than were asked for: those measured before a failure are kept and still
    // reported.
    std::vector<note_check> notes;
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

// Runs on a worker thread. It writes only to its own result and works in its own temporary
// directory, so patches can be measured side by side. Exceptions from outside the note loop pass
// to the caller, which must catch them.
void measure_patch(const options& opt, patch_result& result)
{
    std::vector<render::wave_info> waves = render::read_waves(result.path);
    std::string dir = make_temp_dir();
    std::filesystem::copy_file(result.path, dir + "/p.pat");
    std::vector<std::string> options;
    if (opt.faithful) {
        options.push_back("--faithful");
    }
    conversion converted = convert_patch(opt.tembrix, dir, options);
    result.exit_status = converted.exit_status;
    const bytes& xi = converted.xi;
    // The XI bytes are already in memory, so the directory can go before the renders start.
    remove_temp_dir(dir);
    // A failed conversion, or an XI under 298 bytes, ends here with both loads false and no notes.
    // With exit status 0 the patch still counts as converted and appears under "not loaded" for
    // both engines.
    if (result.exit_status != 0 || xi.size() < 298) {
        return;
    }
    // Found once for the patch and passed to check_note for each of its notes.
    for (int e = 0; e < 2; ++e) {
        result.loads[e] = render::engine_loads_xi(render::both_engines[e], xi);
    }
    if (waves.empty()) {
        result.failure = "no waves read";
        return;
    }

    std::vector<int> notes = {48, 60, 72};
    if (result.drum) {
        notes = {render::root_note_of_first_wave(waves)};
    }
    const render::check_timing timing = render::timing_at(125);
    for (int midi_note : notes) {
        // Catching here, not only in main, keeps the notes already measured. If note 60 throws,
        // note 48 stays in the result and 72 is not tried.
        try {
            result.notes.push_back(render::check_note(result.path, waves, xi, result.loads,
                                                      midi_note, timing, opt.tracker));
        } catch (const std::exception& error) {
            result.failure = error.what();
            return;
        }
    }
}

// --------------------------------------------------------------- report

double percentile_of(std::vector<double> v, double p)
{
    // v is the function's own copy, so sorting leaves the caller's order alone. It must not be
    // empty, since v.size() - 1 would wrap around; print_summary skips metrics without errors for
    // this reason.
    std::sort(v.begin(), v.end());
    // The rank falls between two sorted values, which are then interpolated. With four values and
    // p = 0.9, at is 2.7, low is 2 and high is 3, giving v[2] + 0.7 * (v[3] - v[2]).
    double at = p * (v.size() - 1);
    size_t low = static_cast<size_t>(std::floor(at));
    // The limit matters when low is already the last index, as with a single value, where low + 1
    // would be past the end.
    size_t high = std::min(v.size() - 1, low + 1);
    return v[low] + (at - low) * (v[high] - v[low]);
}

std::string note_label(const patch_result& p, const note_check& n)
{
    return p.name + "@" + std::to_string(n.midi_note);
}

// Makes one pass over the results for the counts and name lists, then one pass for each engine and
// metric to gather the errors behind each table row. It only reads, so it must run after all
// workers have ended.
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
                // A patch that was not converted is left out of the "not loaded" lists, so one
                // failed conversion is not reported again for each engine.
                ++loads[e];
            } else if (p.exit_status == 0) {
                not_loaded[e].push_back(p.name);
            }
        }
        if (!p.failure.empty()) {
            failed.push_back(p.name + ": " + p.failure);
        }
        for (const note_check& n : p.notes) {
            (n.left_out.empty() ? played : left_out) += 1;
            // Clipping in any one of the three players lists the note, and lists it once.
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
        std::printf("loaded by %s: %zu\n", render::engine_name(render::both_engines[e]),
                    loads[e]);
        list("not loaded", not_loaded[e]);
    }
    list("render failed", failed);
    std::printf("notes played: %zu, left out: %zu\n", played, left_out);
    list("clipped at full scale (levels near the peak are not to be trusted)", clipped);
    for (const patch_result& p : results) {
        for (const note_check& n : p.notes) {
            if (!n.left_out.empty()) {
                std::printf("  left out %s: %s\n", note_label(p, n).c_str(), n.left_out.c_str());
            }
        }
    }

    for (int e = 0; e < 2; ++e) {
        std::printf("\n%s against timidity\n", render::engine_name(render::both_engines[e]));
        std::printf("  %-16s %5s %9s %9s %9s %6s\n", "metric", "count", "median", "90th",
                    "worst", "misses");
        for (int m = 0; m < metric_count; ++m) {
            std::vector<double> errors;
            std::vector<std::string> misses;
            for (const patch_result& p : results) {
                for (const note_check& n : p.notes) {
                    // compared[e] can be empty, so that is tested before indexing it by metric.
                    // Because uncounted metrics are skipped too, the count column can differ
                    // between rows and be lower than the notes played.
                    if (n.compared[e].empty() || !n.compared[e][m].counted) {
                        continue;
                    }
                    errors.push_back(n.compared[e][m].error);
                    if (n.compared[e][m].miss) {
                        misses.push_back(note_label(p, n));
                    }
                }
            }
            // Prints a bare zero row; percentile_of and max_element both need at least one error.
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
                // Tracks the columns used, so that a line breaks before a name that would take it
                // past 100. At width 95 a 7-character name gives 103, so it moves to a new line
                // and width becomes 11 + 8 = 19.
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

// Writes the comma with or without a value, so a missing measurement leaves an empty cell and
// later columns stay in place: 1.25 gives ",1.250", none gives ",".
void csv_optional(FILE* f, std::optional<double> v)
{
    if (v) {
        std::fprintf(f, ",%.3f", *v);
    } else {
        std::fprintf(f, ",");
    }
}

// Writes one row for each played note and engine, and a single row for a note left out. A file
// that cannot be opened ends the program with status 1.
void write_csv(const std::vector<patch_result>& results, const std::string& path)
{
    FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr) {
        std::fprintf(stderr, "fidelity_report: cannot write %s\n", path.c_str());
        std::exit(1);
    }
    std::fprintf(f, "patch,drum,midi_note,xm_note,wave,xi_sample,relative_note,finetune,engine,"
                    "left_out");
    // The order here must match the order of the writes below. Each field becomes two columns,
    // timidity first, so a row has 10 leading columns, 22 measurements and the misses: 33 in all.
    const char* fields[] = {"below6", "below12", "below20", "below30", "before_key_off",
                            "release", "held_level", "pitched", "pitch_cents",
                            "vibrato_depth", "vibrato_rate"};
    for (const char* field : fields) {
        std::fprintf(f, ",%s_timidity,%s_engine", field, field);
    }
    std::fprintf(f, ",misses\n");
    for (const patch_result& p : results) {
        for (const note_check& n : p.notes) {
            for (int e = 0; e < 2; ++e) {
                // A played note with no comparison for this engine gets no row for it.
                if (n.left_out.empty() && n.compared[e].empty()) {
                    continue;
                }
                // The reason for leaving a note out does not depend on the engine, so it is
                // written once, at e = 0, with the engine cell blank.
                if (!n.left_out.empty() && e > 0) {
                    continue;
                }
                std::fprintf(f, "%s,%d,%d,%d,%d,%d,%d,%d,%s,%s", p.name.c_str(), p.drum ? 1 : 0,
                             n.midi_note, n.midi_note - 11, n.wave, n.xi_sample, n.relative_note,
                             n.finetune,
                             n.left_out.empty() ? render::engine_name(render::both_engines[e])
                                                : "",
                             n.left_out.c_str());
                if (!n.left_out.empty()) {
                    // Pads the row to full width: 2 * 11 + 1 = 23 commas after the 10 leading
                    // cells make the 33 columns of the header.
                    std::fprintf(f, "%s\n", std::string(2 * std::size(fields) + 1, ',').c_str());
                    continue;
                }
                // Timidity comes first, to match the column pairs in the header.
                const note_measure* two[2] = {&n.timidity, &n.played[e]};
                // k runs over below6, below12, below20 and below30, in that order.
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
                std::fprintf(f, ",%s\n", render::misses_of(n, e).c_str());
            }
        }
    }
    std::fclose(f);
}

// Writes one row per frame and player, so curves of different lengths need no padding. Like
// write_csv, it exits with status 1 when the file cannot be opened.
void write_levels(const std::vector<patch_result>& results, const std::string& path)
{
    FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr) {
        std::fprintf(stderr, "fidelity_report: cannot write %s\n", path.c_str());
        std::exit(1);
    }
    std::fprintf(f, "patch,midi_note,player,seconds,db\n");
    for (const patch_result& p : results) {
        for (const note_check& n : p.notes) {
            if (!n.left_out.empty()) {
                continue;
            }
            const note_measure* players[3] = {&n.timidity, &n.played[0], &n.played[1]};
            const char* names[3] = {"timidity", render::engine_name(render::both_engines[0]),
                                    render::engine_name(render::both_engines[1])};
            for (int k = 0; k < 3; ++k) {
                // Player 0 is timidity, which has no load flag; player k is engine k - 1. An
                // engine that did not load the XI gets no rows.
                if (k > 0 && !p.loads[k - 1]) {
                    continue;
                }
                const std::vector<double>& db = players[k]->short_levels;
                for (size_t i = 0; i < db.size(); ++i) {
                    // Levels are floored at -100 dB, so a frame at -132.5 is written as -100.00.
                    std::fprintf(f, "%s,%d,%s,%.2f,%.2f\n", p.name.c_str(), n.midi_note, names[k],
                                 i * render::frame_seconds, std::max(db[i], -100.0));
                }
            }
        }
    }
    std::fclose(f);
}

// Must not return: for_each_option calls it when an option's value is missing and would otherwise
// go on to read beyond the last argument.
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

// Options are applied in order, so a repeated one takes its last value. An unknown word makes the
// handler return false, which ends in usage().
options parse_options(int argc, char** argv)
{
    options opt;
    for_each_option(argc, argv, usage, [&](const std::string& a, const option_value& value) {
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
            // Text that atoi cannot read as a number gives 0, which for_each_patch takes as its
            // default thread count.
            opt.jobs = static_cast<unsigned>(std::atoi(value().c_str()));
        } else {
            return false;
        }
        return true;
    });
    // convert_patch runs the program in a temporary directory, where a relative path would no
    // longer lead to it. This has to happen here, while the user's working directory still
    // applies.
    opt.tembrix = std::filesystem::absolute(opt.tembrix).string();
    return opt;
}

}  // namespace

// Picks the patches, measures them in parallel, then reports from this thread alone. The exit
// status is 0 even when there are misses or failed patches; 1 means that timidity, the patches or
// an output file could not be had, and 2 a bad command line.
int main(int argc, char** argv)
{
    options opt = parse_options(argc, argv);
    if (!render::timidity_available()) {
        std::fprintf(stderr, "fidelity_report: timidity is not installed\n");
        return 1;
    }
    std::vector<std::string> paths;
    // An existing file wins over a name search, so a NAME that is also a file in the working
    // directory selects just that file.
    if (!opt.patch.empty() && std::filesystem::is_regular_file(opt.patch)) {
        // Made absolute so that the parent directory is known: for a bare "x.pat" given inside
        // Drum_000, the drum test below would otherwise see an empty parent.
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

    // Sized in full before the threads start and not resized after, so each worker can write to
    // its own element without a lock or a moved reference.
    std::vector<patch_result> results(paths.size());
    for (size_t i = 0; i < paths.size(); ++i) {
        std::filesystem::path p(paths[i]);
        results[i].path = paths[i];
        results[i].name = p.stem().string();
        // rfind with position 0 matches only at the start: "Drum_000" is a drum directory,
        // "MyDrum" is not.
        results[i].drum = p.parent_path().filename().string().rfind("Drum", 0) == 0;
    }
    for_each_patch(results.size(), opt.jobs, [&](size_t i) {
        // for_each_patch needs work that does not throw, as an exception leaving a thread ends the
        // whole process. Caught here, it costs only this patch, which is reported under "render
        // failed".
        try {
            measure_patch(opt, results[i]);
        } catch (const std::exception& error) {
            results[i].failure = error.what();
        }
    });
    // Printed before the files are written, so an output path that cannot be opened does not lose
    // the summary of a long run.
    print_summary(results, opt);
    if (!opt.csv.empty()) {
        write_csv(results, opt.csv);
    }
    if (!opt.levels.empty()) {
        write_levels(results, opt.levels);
    }
    return 0;
}
