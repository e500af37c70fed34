// The faithful conversion on patches of every shape the generator makes
// (testkit/render/shapes.h), two of each, at middle C, against timidity: a
// small sample of what playback_corpus runs over hundreds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures.h"

#if defined(TEMBRIX_HAVE_TRACKERS)
#include "playback.h"
#include "render.h"
#include "shapes.h"
#endif

namespace {

#if defined(TEMBRIX_HAVE_TRACKERS)

// What misses, and why where the XI format rules it out.
std::string describe_misses(const std::vector<render::wave_info>& waves,
                            const render::note_check& n, bool* ruled_out)
{
    std::string out;
    *ruled_out = true;
    for (int k = 0; k < 2; ++k) {
        if (n.compared[k].empty()) {
            *ruled_out = false;
            out += std::string(" ") + render::engine_name(render::both_engines[k]) + ": not played";
            continue;
        }
        for (size_t m = 0; m < n.compared[k].size(); ++m) {
            if (!n.compared[k][m].miss) {
                continue;
            }
            std::string why =
                render::format_limit_of(waves, n, static_cast<render::metric_id>(m), 125);
            *ruled_out = *ruled_out && !why.empty();
            out += std::string(" ") + render::engine_name(render::both_engines[k]) + ": " +
                   render::metrics[m].name + (why.empty() ? "" : " (" + why + ")");
        }
    }
    return out;
}

// Every shape converts and plays in both engines; of the 24 patches at
// least 20 play like timidity or miss only where the format rules it out
// (23 of 24 when the figure was set; the one left, a release after a quick
// two-stage fall, lasts 0.47 s against timidity's 0.78 s).
TEST(FaithfulPlayback, PatchesOfEveryShapePlayLikeTimidityOrAsNearAsAnXiCan)
{
    REQUIRE_TIMIDITY();
    int alike = 0, total = 0;
    std::string report;
    for (int s = 0; s < shapes::shape_count; ++s) {
        for (uint32_t seed = 1; seed <= 2; ++seed) {
            shapes::generated_patch g = shapes::generate(static_cast<shapes::shape>(s), seed);
            std::string dir = make_temp_dir();
            write_file(dir + "/p.pat", build_patch(g.patch));
            run_result run = run_tembrix(dir, {"--faithful", "p.pat"});
            ASSERT_EQ(run.exit_status, 0) << g.name << run.console;
            bytes xi = read_file(dir + "/p.xi");
            std::vector<render::wave_info> waves = render::read_waves(dir + "/p.pat");
            std::vector<render::note_check> checks =
                render::check_patch(dir + "/p.pat", xi, {60}, 125);
            ASSERT_EQ(checks.size(), 1u);
            ASSERT_EQ(checks[0].left_out, "") << g.name;
            bool ruled_out = true;
            std::string misses = describe_misses(waves, checks[0], &ruled_out);
            ++total;
            alike += ruled_out ? 1 : 0;
            if (!misses.empty()) {
                report += "\n  " + g.name + ":" + misses;
            }
        }
    }
    EXPECT_GE(alike, 20) << alike << " of " << total << " alike; the misses:" << report;
}

#endif  // TEMBRIX_HAVE_TRACKERS

}  // namespace
