// playback_corpus: the playback checks over a whole corpus of patches, the
// generated shapes (testkit/render/shapes.h) or the freepats collection.
// Each patch is converted by the given tembrix binary, and each of its
// notes is played by libopenmpt and libxmp (the XI, in a module at the
// tempo) and by timidity (the patch). A patch passes in an engine when
// every note passes every check there (render/playback.h).
//
//   playback_corpus [--tembrix PATH] [--default] [--tempo BPM]
//                   [--freepats | --shapes COUNT] [--first SEED]
//                   [--shape NAME] [--patch NAME] [--keep DIR]
//                   [--jobs N] [--verbose]
//
// --shapes COUNT makes COUNT patches of each shape, seeds FIRST onward;
// --tempo passes --tempo BPM to a faithful conversion and plays the
// modules at that tempo; --keep writes every generated patch into DIR.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "corpus.h"
#include "playback.h"
#include "shapes.h"

namespace {

// The settings of one run. parse_options fills them once; make_entries then picks the patches by
// them, run_entry converts and plays each patch by them, and print_report judges the stored checks
// at the same tempo. The calls made through for_each_patch share one const object.
struct options {
    std::string tembrix = TEMBRIX_EXE;
    bool faithful = true;
    int tempo = 125;
    // Kept apart from the value: without the flag a faithful conversion gets no --tempo argument,
    // though the checks still play at 125. With --default the tempo goes to the checks alone.
    bool tempo_given = false;
    bool freepats = false;
    int per_shape = 10;
    uint32_t first = 1;
    std::string shape;
    std::string patch;
    std::string keep;
    unsigned jobs = 0;
    bool verbose = false;
};

// One patch from its selection to its results. make_entries fills the group, name, source and
// notes, run_entry the rest. A non-empty failure fails the patch in both engines, whatever else is
// filled in.
struct entry {
    std::string group;  // the shape, or freepats' folder
    std::string name;
    std::string path;   // a freepats patch; empty for a generated one
    shapes::generated_patch generated;
    // May start empty, as it does for freepats folders that begin with "Drum"; run_entry then puts
    // the root note of the first wave here.
    std::vector<int> notes;
    std::string failure;
    bool loads[2] = {false, false};
    std::vector<render::note_check> checks;
    // Read from the patch and kept, because format_limit_of needs them again for the report, when
    // the temporary patch is gone.
    std::vector<render::wave_info> waves;
};

// Whether the patch passes in the engine; with `ruled_out`, misses that
// the XI format rules out (render::format_limit_of) count as passes.
bool passes(const options& opt, const entry& e, int engine, bool ruled_out = false)
{
    // A patch that was not converted has no checks, so without this test it would run through the
    // loop and count as a pass.
    if (!e.failure.empty() || !e.loads[engine]) {
        return false;
    }
    for (const render::note_check& n : e.checks) {
        if (!n.left_out.empty()) {
            continue;
        }
        // The index doubles as the metric_id, so compared has to keep the order of that enum.
        for (size_t m = 0; m < n.compared[engine].size(); ++m) {
            // One miss decides. With ruled_out a miss is forgiven when format_limit_of gives a
            // reason, an empty string being none; a note with two misses and a reason for only one
            // still fails.
            if (n.compared[engine][m].miss &&
                (!ruled_out || render::format_limit_of(e.waves, n,
                                                       static_cast<render::metric_id>(m),
                                                       opt.tempo)
                                   .empty())) {
                return false;
            }
        }
    }
    return true;
}

// Puts the patch into a fresh folder as p.pat, has tembrix convert it there and hands the patch
// and the XI to the checks. It changes only its own entry, which lets main run it for several
// patches at once.
void run_entry(const options& opt, entry& e)
{
    std::string dir = make_temp_dir();
    std::string patch_path = dir + "/p.pat";
    if (e.path.empty()) {
        write_file(patch_path, build_patch(e.generated.patch));
        if (!opt.keep.empty()) {
            write_file(opt.keep + "/" + e.name + ".pat", build_patch(e.generated.patch));
        }
    } else {
        std::filesystem::copy_file(e.path, patch_path);
    }
    // From here on the name options means this list of arguments and hides the struct.
    std::vector<std::string> options;
    if (opt.faithful) {
        options.push_back("--faithful");
        if (opt.tempo_given) {
            options.push_back("--tempo");
            options.push_back(std::to_string(opt.tempo));
        }
    }
    conversion converted = convert_patch(opt.tembrix, dir, options);
    int status = converted.exit_status;
    const render::bytes& xi = converted.xi;
    // Exit status 0 is not enough: an XI under 298 bytes fails too, and the message then reads
    // "tembrix status 0".
    if (status != 0 || xi.size() < 298) {
        e.failure = "tembrix status " + std::to_string(status);
        remove_temp_dir(dir);
        return;
    }
    for (int k = 0; k < 2; ++k) {
        e.loads[k] = render::engine_loads_xi(render::both_engines[k], xi);
    }
    if (e.notes.empty()) {
        int root = render::root_note_of_first_wave(render::read_waves(patch_path));
        e.notes = {root};
    }
    // Has to happen before the folder is removed, since patch_path lies in it.
    e.waves = render::read_waves(patch_path);
    e.checks = render::check_patch(patch_path, xi, e.notes, opt.tempo);
    remove_temp_dir(dir);
}

// Being noreturn matters to callers such as the tempo check, which would otherwise carry on with
// the refused value.
[[noreturn]] void usage()
{
    std::fprintf(stderr,
                 "usage: playback_corpus [--tembrix PATH] [--default] [--tempo BPM]\n"
                 "                       [--freepats | --shapes COUNT] [--first SEED]\n"
                 "                       [--shape NAME] [--patch NAME] [--keep DIR]\n"
                 "                       [--jobs N] [--verbose]\n");
    std::exit(2);
}

options parse_options(int argc, char** argv)
{
    options opt;
    for_each_option(argc, argv, usage, [&](const std::string& a, const option_value& value) {
        if (a == "--tembrix") {
            opt.tembrix = value();
        } else if (a == "--default") {
            opt.faithful = false;
        } else if (a == "--tempo") {
            opt.tempo = std::atoi(value().c_str());
            opt.tempo_given = true;
            // Both ends are allowed. atoi gives 0 for a word that is no number, so "--tempo fast"
            // is refused here as well.
            if (opt.tempo < 32 || opt.tempo > 255) {
                usage();
            }
        } else if (a == "--freepats") {
            opt.freepats = true;
        } else if (a == "--shapes") {
            // A count of 0, which atoi also gives for a word that is no number, makes no entries,
            // and main then stops with "no patch to play".
            opt.per_shape = std::atoi(value().c_str());
        } else if (a == "--first") {
            opt.first = static_cast<uint32_t>(std::atol(value().c_str()));
        } else if (a == "--shape") {
            opt.shape = value();
        } else if (a == "--patch") {
            opt.patch = value();
        } else if (a == "--keep") {
            opt.keep = value();
        } else if (a == "--jobs") {
            opt.jobs = static_cast<unsigned>(std::atoi(value().c_str()));
        } else if (a == "--verbose") {
            opt.verbose = true;
        } else {
            return false;
        }
        return true;
    });
    // Resolved against the folder the tool was started in, so that a relative path keeps its
    // meaning wherever the converter runs. A bare name also becomes a file in that folder and is
    // not looked up on PATH.
    opt.tembrix = std::filesystem::absolute(opt.tembrix).string();
    return opt;
}

std::vector<entry> make_entries(const options& opt)
{
    std::vector<entry> entries;
    if (opt.freepats) {
        for (const std::string& path : freepats_patches()) {
            std::filesystem::path p(path);
            entry e;
            e.name = p.stem().string();
            // Part of the name is enough here, so one word can pick several patches; a generated
            // patch has to match --patch in full.
            if (!opt.patch.empty() && e.name.find(opt.patch) == std::string::npos) {
                continue;
            }
            e.path = path;
            e.group = p.parent_path().filename().string();
            // rfind from position 0 tests for a prefix. Folders without it get three notes, an
            // octave apart.
            if (e.group.rfind("Drum", 0) != 0) {
                e.notes = {48, 60, 72};
            }
            entries.push_back(e);
        }
        return entries;
    }
    for (int s = 0; s < shapes::shape_count; ++s) {
        shapes::shape kind = static_cast<shapes::shape>(s);
        if (!opt.shape.empty() && opt.shape != shapes::shape_name(kind)) {
            continue;
        }
        for (int k = 0; k < opt.per_shape; ++k) {
            entry e;
            // With --first 5 --shapes 3 each shape gets the seeds 5, 6 and 7. The patch is
            // generated before the --patch test because its name comes from the generator.
            e.generated = shapes::generate(kind, opt.first + static_cast<uint32_t>(k));
            e.name = e.generated.name;
            if (!opt.patch.empty() && e.name != opt.patch) {
                continue;
            }
            e.group = shapes::shape_name(kind);
            e.notes = e.generated.midi_notes;
            entries.push_back(e);
        }
    }
    return entries;
}

// Prints a line for each patch that fails in an engine, or for every patch with --verbose, then
// the table by group. A patch that passes in libopenmpt, and whose libxmp misses are all ruled
// out, adds the row 1, 1, 0, 0, 1.
void print_report(const options& opt, const std::vector<entry>& entries)
{
    std::printf("tembrix %s%s, tempo %d, %zu patches\n", opt.tembrix.c_str(),
                opt.faithful ? " --faithful" : "", opt.tempo, entries.size());
    // patches, openmpt, xmp, both, both with the misses the format rules out
    std::map<std::string, int[5]> groups;
    int total[5] = {0, 0, 0, 0, 0};
    for (const entry& e : entries) {
        // A group seen for the first time starts with five zeros, since the map value-initialises
        // a new array.
        int* g = groups[e.group];
        bool a = passes(opt, e, 0), b = passes(opt, e, 1);
        bool c = passes(opt, e, 0, true) && passes(opt, e, 1, true);
        int row[5] = {1, a, b, a && b, c};
        for (int k = 0; k < 5; ++k) {
            g[k] += row[k];
            total[k] += row[k];
        }
        // Ruled-out misses do not hide a patch: it is still listed, with the reasons.
        if (a && b && !opt.verbose) {
            continue;
        }
        std::printf("  %s:", e.name.c_str());
        if (!e.failure.empty()) {
            std::printf(" %s", e.failure.c_str());
        }
        for (const render::note_check& n : e.checks) {
            if (!n.left_out.empty()) {
                std::printf(" @%d left out (%s)", n.midi_note, n.left_out.c_str());
                continue;
            }
            for (int k = 0; k < 2; ++k) {
                std::string m;
                // This c is the metric's index and hides the pass flag c of the outer loop.
                for (size_t c = 0; c < n.compared[k].size(); ++c) {
                    if (!n.compared[k][c].miss) {
                        continue;
                    }
                    std::string why = render::format_limit_of(
                        e.waves, n, static_cast<render::metric_id>(c), opt.tempo);
                    m += (m.empty() ? "" : ";") + std::string(render::metrics[c].name) +
                         (why.empty() ? "" : " (" + why + ")");
                }
                if (!m.empty()) {
                    std::printf(" @%d %s: %s", n.midi_note,
                                render::engine_name(render::both_engines[k]), m.c_str());
                }
            }
            if (opt.verbose) {
                // Optional measures without a value print as -1, for instance when the level was
                // not seen to fall that far.
                const render::note_measure& t = n.timidity;
                std::printf(" @%d timidity before key-off %.1f dB release %.2f s held %.1f dB"
                            " pitch %.1f c below -6/-12 %.2f %.2f",
                            n.midi_note, t.levels.level_before_key_off,
                            t.levels.release.value_or(-1), t.held_level, t.pitch.mean_cents,
                            t.levels.first_below[0].value_or(-1),
                            t.levels.first_below[1].value_or(-1));
                std::printf(" vibrato %.1f c %.2f Hz", t.pitch.depth_cents, t.pitch.rate_hz);
                for (int k = 0; k < 2; ++k) {
                    const render::note_measure& p = n.played[k];
                    std::printf(" | %s %.1f %.2f %.1f %.1f %.2f %.2f",
                                render::engine_name(render::both_engines[k]),
                                p.levels.level_before_key_off, p.levels.release.value_or(-1),
                                p.held_level, p.pitch.mean_cents,
                                p.levels.first_below[0].value_or(-1),
                                p.levels.first_below[1].value_or(-1));
                    std::printf(" vibrato %.1f c %.2f Hz", p.pitch.depth_cents, p.pitch.rate_hz);
                }
            }
        }
        std::printf("\n");
    }
    std::printf("\n  %-18s %8s %11s %8s %6s %10s\n", "group", "patches", "libopenmpt", "libxmp",
                "both", "ruled out");
    for (const auto& [name, g] : groups) {
        // g[4] includes the patches of g[3], so the difference is those that pass only with the
        // ruled-out misses forgiven: 7 in both and 9 with forgiveness print 2.
        std::printf("  %-18s %8d %11d %8d %6d %10d\n", name.c_str(), g[0], g[1], g[2], g[3],
                    g[4] - g[3]);
    }
    std::printf("  %-18s %8d %11d %8d %6d %10d\n", "all", total[0], total[1], total[2], total[3],
                total[4] - total[3]);
    std::printf("  (ruled out: patches whose every miss is one the XI format rules out)\n");
}

}  // namespace

// The verdicts do not touch the exit status: it is 0 once the report is printed, 1 when timidity
// or patches are lacking, 2 from usage.
int main(int argc, char** argv)
{
    options opt = parse_options(argc, argv);
    if (!render::timidity_available()) {
        std::fprintf(stderr, "playback_corpus: timidity is not installed\n");
        return 1;
    }
    std::vector<entry> entries = make_entries(opt);
    if (entries.empty()) {
        std::fprintf(stderr, "playback_corpus: no patch to play\n");
        return 1;
    }
    // entries has its final size by now and each call writes only entries[i], so no lock is
    // needed. A caught exception becomes that patch's failure and the other patches go on.
    for_each_patch(entries.size(), opt.jobs, [&](size_t i) {
        try {
            run_entry(opt, entries[i]);
        } catch (const std::exception& error) {
            entries[i].failure = error.what();
        }
    });
    print_report(opt, entries);
    return 0;
}
