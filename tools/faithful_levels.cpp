// faithful_levels: the level of one held and released note, as timidity
// plays the patch and as libopenmpt plays the default and the faithful XI,
// in 10 ms frames, as CSV for tools/plot_release.py.
//
//   usage: faithful_levels TEMBRIX PATCH MIDI_NOTE HOLD_SECONDS OUT.csv
//
// Columns: seconds, then each player's level in dB relative to its own
// peak frame (silence as -100).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "render.h"
#include "runs.h"

namespace {

render::bytes convert(const std::string& tembrix, const std::string& patch, bool faithful)
{
    std::string dir = make_temp_dir();
    write_file(dir + "/p.pat", read_file(patch));
    std::vector<std::string> args;
    if (faithful) {
        args.push_back("--faithful");
    }
    args.push_back("p.pat");
    if (run_program({tembrix}, "", dir, args).exit_status != 0) {
        std::fprintf(stderr, "tembrix failed on %s\n", patch.c_str());
        std::exit(1);
    }
    return read_file(dir + "/p.xi");
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 6) {
        std::fprintf(stderr, "usage: faithful_levels TEMBRIX PATCH MIDI_NOTE HOLD_SECONDS OUT.csv\n");
        return 2;
    }
    std::string tembrix = std::filesystem::absolute(argv[1]).string();
    std::string patch = std::filesystem::absolute(argv[2]).string();
    int note = std::atoi(argv[3]);
    render::note_timing timing{std::atof(argv[4]), std::atof(argv[4]) + 3.0};

    const render::level_curve curves[3] = {
        render::measure_levels(render::render_patch_timidity(patch, note, timing)),
        render::measure_levels(render::render_xi(render::engine::openmpt,
                                                 convert(tembrix, patch, false), note - 11,
                                                 timing)),
        render::measure_levels(render::render_xi(render::engine::openmpt,
                                                 convert(tembrix, patch, true), note - 11, timing)),
    };
    FILE* out = std::fopen(argv[5], "w");
    if (out == nullptr) {
        std::fprintf(stderr, "cannot write %s\n", argv[5]);
        return 1;
    }
    std::fprintf(out, "seconds,timidity,default,faithful,key_off\n");
    size_t frames = curves[0].db.size();
    for (const render::level_curve& c : curves) {
        frames = c.db.size() < frames ? c.db.size() : frames;
    }
    for (size_t i = 0; i < frames; ++i) {
        std::fprintf(out, "%.2f", static_cast<double>(i) * render::frame_seconds);
        for (const render::level_curve& c : curves) {
            std::fprintf(out, ",%.2f", c.db[i] < -100 ? -100.0 : c.db[i]);
        }
        std::fprintf(out, ",%.2f\n", timing.hold);
    }
    std::fclose(out);
    return 0;
}
