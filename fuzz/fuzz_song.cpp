// A MIDI song converted as "tembrix song.mid" with a small set in memory
// (freepats.cfg, where the song job looks when no --set is given): every
// program and drum note of the song that the set holds plays one of two
// patches, with entry options that scale, pan, tune and keep loops. Whatever
// the bytes, the run ends with status 0 or 1, and a module it leaves begins
// as an XM module does.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fixtures.h"
#include "harness.h"

namespace {

std::vector<uint8_t> small_patch(bool looped, uint32_t root)
{
    gus_patch p;
    gus_wave w;
    for (int i = 0; i < 600; ++i) w.data.push_back(static_cast<uint8_t>(i * 37));
    if (looped) {
        w.modes = 0x24;  // looped, sustained
        w.loop_start = 200;
        w.loop_end = 600;
    }
    w.root_frequency = root;
    w.vibrato_rate = 30;
    w.vibrato_depth = 8;
    p.waves = {w, w};
    p.waves[1].low_frequency = 500000;
    p.waves[0].high_frequency = 499999;
    return build_patch(p);
}

const char set_text[] =
    "bank 0\n"
    "0 tone.pat\n1 tone.pat amp=40 pan=left\n24 tone.pat tune=0.5\n48 tone.pat note=60\n"
    "drumset 0\n"
    "35 hit.pat\n36 hit.pat keep=loop\n38 hit.pat pan=90 amp=200\n42 tone.pat strip=loop\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::vector<uint8_t> tone = small_patch(true, 261625);
    static const std::vector<uint8_t> hit = small_patch(false, 440000);
    std::map<std::string, std::vector<uint8_t>> files;
    files["song.mid"] = std::vector<uint8_t>(data, data + size);
    files["freepats.cfg"] = std::vector<uint8_t>(set_text, set_text + sizeof set_text - 1);
    files["tone.pat"] = tone;
    files["hit.pat"] = hit;
    fuzz_run run = run_in_memory(files, "song.mid");
    if (run.budget_spent) return 0;
    if (run.exit_status != 0 && run.exit_status != 1) std::abort();
    for (const fuzz_output& out : run.outputs) {
        if (!out.completed || out.name == "console") continue;
        if (out.name != "song.xm") std::abort();
        static const char magic[] = "Extended Module: ";
        if (out.head.size() < sizeof magic - 1 || std::memcmp(out.head.data(), magic, sizeof magic - 1) != 0) {
            std::abort();
        }
    }
    return 0;
}
