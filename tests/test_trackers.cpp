// Converted instruments in real XM engines: libxmp's view of every freepats
// instrument against the XI file, and libopenmpt playing converted sine
// waves at equal-tempered pitch.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>

#include "fixtures.h"
#include "xm_module.h"

#if defined(TEMBRIX_HAVE_TRACKERS)
#include <xmp.h>

#include <libopenmpt/libopenmpt.hpp>
#endif

namespace {

#define REQUIRE_TRACKERS()                                                                 \
    do {                                                                                   \
        if (!trackers_available()) {                                                       \
            GTEST_SKIP() << "built without the XM engines: apt-get install libopenmpt-dev " \
                            "libxmp-dev";                                                  \
        }                                                                                  \
    } while (0)

bool trackers_available()
{
#if defined(TEMBRIX_HAVE_TRACKERS)
    return true;
#else
    return false;
#endif
}

[[maybe_unused]] bytes convert(const bytes& patch)
{
    std::string dir = make_temp_dir();
    write_file(dir + "/p.pat", patch);
    run_result r = run_tembrix(dir, {"p.pat"});
    return r.exit_status == 0 ? read_file(dir + "/p.xi") : bytes{};
}

// The XI file as the tests read it back.
struct xi_view {
    uint8_t key_map[96];
    uint16_t points[12][2];
    uint8_t volume_type, vibrato_sweep, vibrato_depth, vibrato_rate;
    uint16_t fadeout;
    struct sample {
        uint32_t length, loop_start, loop_length;
        uint8_t volume;
        int8_t finetune;
        uint8_t type, panning;
        int8_t relative_note;
    };
    std::vector<sample> samples;
};

[[maybe_unused]] xi_view read_xi(const bytes& xi)
{
    xi_view v = {};
    std::copy(xi.begin() + 66, xi.begin() + 162, v.key_map);
    for (int k = 0; k < 12; ++k) {
        v.points[k][0] = static_cast<uint16_t>(u16_at(xi, 162 + 4 * k));
        v.points[k][1] = static_cast<uint16_t>(u16_at(xi, 164 + 4 * k));
    }
    v.volume_type = xi[266];
    v.vibrato_sweep = xi[269];
    v.vibrato_depth = xi[270];
    v.vibrato_rate = xi[271];
    v.fadeout = static_cast<uint16_t>(u16_at(xi, 272));
    for (uint32_t k = 0; k < u16_at(xi, 296); ++k) {
        size_t at = 298 + 40 * k;
        v.samples.push_back({u32_at(xi, at), u32_at(xi, at + 4), u32_at(xi, at + 8), xi[at + 12],
                             static_cast<int8_t>(xi[at + 13]), xi[at + 14], xi[at + 15],
                             static_cast<int8_t>(xi[at + 16])});
    }
    return v;
}

#if defined(TEMBRIX_HAVE_TRACKERS)

// libxmp's instrument against the XI file it was loaded from. libxmp keeps
// keys from C-0 at map index 12, fadeout doubled and vibrato depth times 4.
void expect_xmp_view_matches(const bytes& xi, const std::string& what)
{
    xi_view v = read_xi(xi);
    bytes xm = wrap_xi_in_xm(xi, {{49}});
    xmp_context context = xmp_create_context();
    ASSERT_EQ(xmp_load_module_from_memory(context, xm.data(), static_cast<long>(xm.size())), 0)
        << what;
    xmp_module_info info;
    xmp_get_module_info(context, &info);
    const xmp_instrument& ins = info.mod->xxi[0];
    EXPECT_EQ(ins.nsm, static_cast<int>(v.samples.size())) << what;
    for (int k = 0; k < 96; ++k) {
        EXPECT_EQ(ins.map[12 + k].ins, v.key_map[k]) << what << " key " << k;
    }
    EXPECT_EQ(ins.aei.npt, 4) << what;
    EXPECT_EQ(ins.aei.sus, 2) << what;
    EXPECT_EQ(ins.aei.flg & (XMP_ENVELOPE_ON | XMP_ENVELOPE_SUS), v.volume_type & 3) << what;
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(ins.aei.data[2 * k], v.points[k][0]) << what << " point " << k;
        EXPECT_EQ(ins.aei.data[2 * k + 1], v.points[k][1]) << what << " point " << k;
    }
    EXPECT_EQ(ins.rls, 2 * v.fadeout) << what;
    for (size_t s = 0; s < v.samples.size(); ++s) {
        const xi_view::sample& x = v.samples[s];
        const xmp_subinstrument& sub = ins.sub[s];
        const xmp_sample& smp = info.mod->xxs[sub.sid];
        std::string where = what + " sample " + std::to_string(s);
        EXPECT_EQ(sub.xpo, x.relative_note) << where;
        EXPECT_EQ(sub.fin, x.finetune) << where;
        EXPECT_EQ(sub.pan, x.panning) << where;
        EXPECT_EQ(sub.vol, x.volume) << where;
        EXPECT_EQ(sub.vsw, v.vibrato_sweep) << where;
        EXPECT_EQ(sub.vde, 4 * v.vibrato_depth) << where;
        EXPECT_EQ(sub.vra, v.vibrato_rate) << where;
        uint32_t width = (x.type & 0x10) != 0 ? 2 : 1;
        EXPECT_EQ(smp.len, static_cast<int>(x.length / width)) << where;
        EXPECT_EQ((smp.flg & XMP_SAMPLE_16BIT) != 0, width == 2) << where;
        int loop = x.type & 3;
        bool looped = loop != 0 && x.loop_length > 0 &&
                      x.loop_start + x.loop_length <= x.length;
        if (looped) {
            EXPECT_EQ(smp.lps, static_cast<int>(x.loop_start / width)) << where;
            EXPECT_EQ(smp.lpe, static_cast<int>((x.loop_start + x.loop_length) / width)) << where;
            EXPECT_NE(smp.flg & XMP_SAMPLE_LOOP, 0) << where;
            EXPECT_EQ((smp.flg & XMP_SAMPLE_LOOP_BIDIR) != 0, loop == 2) << where;
        } else if (loop == 0) {
            EXPECT_EQ(smp.flg & XMP_SAMPLE_LOOP, 0) << where;
        }
    }
    xmp_release_module(context);
    xmp_free_context(context);
}

// Mono frames at 48 kHz from the start of the module.
std::vector<float> render(const bytes& xm, double seconds)
{
    openmpt::module module(xm);
    module.set_repeat_count(0);
    std::vector<float> frames(static_cast<size_t>(48000 * seconds));
    size_t done = 0;
    while (done < frames.size()) {
        size_t n = module.read(48000, frames.size() - done, frames.data() + done);
        if (n == 0) break;
        done += n;
    }
    frames.resize(done);
    return frames;
}

// The same from libxmp, which keeps the finetune at its full 1/128 semitone.
std::vector<float> render_with_xmp(const bytes& xm, double seconds)
{
    xmp_context context = xmp_create_context();
    std::vector<float> frames;
    if (xmp_load_module_from_memory(context, xm.data(), static_cast<long>(xm.size())) == 0) {
        xmp_start_player(context, 48000, XMP_FORMAT_MONO);
        std::vector<int16_t> pcm(static_cast<size_t>(48000 * seconds));
        xmp_play_buffer(context, pcm.data(), static_cast<int>(pcm.size() * 2), 0);
        for (int16_t v : pcm) frames.push_back(v / 32768.0f);
        xmp_end_player(context);
        xmp_release_module(context);
    }
    xmp_free_context(context);
    return frames;
}

double rms(const std::vector<float>& frames, size_t from, size_t to)
{
    double sum = 0;
    for (size_t i = from; i < to && i < frames.size(); ++i) sum += frames[i] * frames[i];
    return to > from ? std::sqrt(sum / static_cast<double>(to - from)) : 0;
}

// Frequency from the rising zero crossings of frames [from, to), each placed
// between its two frames; a crossing counts only once the signal has been
// well below zero since the one before.
double measured_frequency(const std::vector<float>& frames, size_t from, size_t to)
{
    float peak = 0;
    for (size_t i = from; i < to; ++i) peak = std::max(peak, std::fabs(frames[i]));
    double first = -1, last = -1;
    int crossings = 0;
    bool armed = false;
    for (size_t i = from + 1; i < to; ++i) {
        if (frames[i] < -0.3f * peak) armed = true;
        if (armed && frames[i - 1] < 0 && frames[i] >= 0) {
            double at = static_cast<double>(i - 1) + frames[i - 1] / (frames[i - 1] - frames[i]);
            if (first < 0) first = at;
            last = at;
            ++crossings;
            armed = false;
        }
    }
    return crossings > 1 ? 48000.0 * (crossings - 1) / (last - first) : 0;
}

#endif

TEST(Trackers, EveryFreepatsInstrumentLoadsAsItIsWritten)
{
    REQUIRE_TRACKERS();
    std::vector<std::string> patches = freepats_patches();
    if (patches.empty()) GTEST_SKIP() << "freepats is not installed: apt-get install freepats";
#if defined(TEMBRIX_HAVE_TRACKERS)
    int loaded = 0;
    for (const std::string& path : patches) {
        bytes xi = convert(read_file(path));
        if (xi.empty()) continue;  // the one patch of 21 waves
        std::string what = path.substr(path.rfind('/') + 1);
        expect_xmp_view_matches(xi, what);
        // libopenmpt loads it too and plays C-4 audibly.
        std::vector<xm_row> rows(64);
        rows[0].note = 49;
        bytes xm = wrap_xi_in_xm(xi, rows);
        openmpt::module module(xm);
        EXPECT_EQ(module.get_num_instruments(), 1) << what;
        EXPECT_EQ(module.get_num_samples(), static_cast<int>(read_xi(xi).samples.size())) << what;
        // A looped sample keeps sounding; a short one-shot (a click) may be
        // over before the envelope has risen from its first point at 0.
        xi_view v = read_xi(xi);
        if ((v.samples[v.key_map[48]].type & 3) != 0) {
            std::vector<float> frames = render(xm, 0.3);
            EXPECT_GT(rms(frames, 0, frames.size()), 1e-4) << what;
        }
        ++loaded;
    }
    std::cout << "[ figures  ] freepats instruments loaded in libxmp and libopenmpt: " << loaded
              << "\n";
    EXPECT_GT(loaded, 100);
#endif
}

TEST(Trackers, FreepatsPatchSetLoadsTheSameWay)
{
    REQUIRE_TRACKERS();
    if (freepats_patches().empty()) GTEST_SKIP() << "freepats is not installed: apt-get install freepats";
#if defined(TEMBRIX_HAVE_TRACKERS)
    std::string ini = freepats_ini(true).ini;
    std::string dir = make_temp_dir();
    write_text_file(dir + "/ultrasnd.ini", ini);
    ASSERT_EQ(run_tembrix(dir, {"ultrasnd.ini"}).exit_status, 0);
    int loaded = 0;
    for (const std::string& name : list_files(dir)) {
        if (name.compare(0, 4, "gmp_") != 0) continue;
        bytes xi = read_file(dir + "/" + name);
        expect_xmp_view_matches(xi, name);
        std::vector<xm_row> rows(64);
        rows[0].note = 49;
        openmpt::module module(wrap_xi_in_xm(xi, rows));
        EXPECT_EQ(module.get_num_samples(), static_cast<int>(read_xi(xi).samples.size())) << name;
        ++loaded;
    }
    std::cout << "[ figures  ] gmp files of the freepats patch set loaded: " << loaded << "\n";
    EXPECT_GT(loaded, 100);
#endif
}

// Four sine waves of known frequency across the keyboard, one of each
// sample format, each a whole number of periods looped over its length.
struct sine_wave {
    uint8_t modes;
    uint16_t sample_rate;
    uint32_t period;  // samples
    uint32_t high_frequency;
};

const sine_wave sine_waves[] = {
    {0x00 | 0x04, 22050, 200, 220000},        // 8-bit signed, 110.25 Hz
    {0x02 | 0x04, 44100, 100, 880000},        // 8-bit unsigned, 441 Hz
    {0x01 | 0x0C, 44100, 50, 1760000},        // 16-bit signed, ping-pong, 882 Hz
    {0x03 | 0x04, 48000, 24, 4294967295u},    // 16-bit unsigned, 2000 Hz
};

[[maybe_unused]] bytes sine_patch()
{
    gus_patch p;
    uint32_t low = 0;
    for (const sine_wave& s : sine_waves) {
        gus_wave w;
        w.name = "sine";
        w.sample_rate = s.sample_rate;
        w.root_frequency = static_cast<uint32_t>(1000ull * s.sample_rate / s.period);
        w.low_frequency = low;
        w.high_frequency = s.high_frequency;
        low = s.high_frequency + 1;
        w.modes = static_cast<uint8_t>(s.modes | 0x60);  // envelope with sustain
        w.envelope_rates = {0x3F, 0x3F, 0x3F, 0x08, 0x08, 0x08};
        w.envelope_offsets = {250, 245, 240, 0, 0, 0};
        bool wide = (s.modes & 1) != 0, is_unsigned = (s.modes & 2) != 0;
        // A ping-pong loop turns on a peak: a cosine from peak to peak,
        // end point included, mirrors into itself.
        bool ping_pong = (s.modes & 0x08) != 0;
        uint32_t count = s.period * 40 + (ping_pong ? 1 : 0);
        for (uint32_t i = 0; i < count; ++i) {
            double phase = 2 * 3.14159265358979323846 * i / s.period;
            double v = ping_pong ? std::cos(phase) : std::sin(phase);
            if (wide) {
                int32_t value = static_cast<int32_t>(std::lround(30000 * v)) + (is_unsigned ? 32768 : 0);
                w.data.push_back(static_cast<uint8_t>(value & 0xFF));
                w.data.push_back(static_cast<uint8_t>((value >> 8) & 0xFF));
            } else {
                int32_t value = static_cast<int32_t>(std::lround(120 * v)) + (is_unsigned ? 128 : 0);
                w.data.push_back(static_cast<uint8_t>(value & 0xFF));
            }
        }
        w.loop_start = 0;
        w.loop_end = static_cast<uint32_t>(w.data.size());
        p.waves.push_back(w);
    }
    return build_patch(p);
}

// libxmp plays the finetune at its full 1/128 semitone: every note must be
// within 5 cents of equal temperament. libopenmpt plays XM as FT2 does, with
// the finetune cut to whole 1/16 semitones (up to 6.25 cents flat): every
// note must be within 5 cents of the pitch the XI file states at that step.
TEST(Trackers, EveryNotePlaysAtItsEqualTemperedPitch)
{
    REQUIRE_TRACKERS();
#if defined(TEMBRIX_HAVE_TRACKERS)
    bytes xi = convert(sine_patch());
    ASSERT_FALSE(xi.empty());
    xi_view v = read_xi(xi);
    double worst_xmp = 0, worst_openmpt = 0, worst_openmpt_stated = 0;
    for (int note = 0; note < 96; ++note) {
        std::vector<xm_row> rows(64);
        rows[0].note = static_cast<uint8_t>(note + 1);
        bytes xm = wrap_xi_in_xm(xi, rows);
        double equal_tempered = 261.6255653 * std::pow(2.0, (note - 48) / 12.0);
        int finetune = v.samples[v.key_map[note]].finetune;
        double ft2_step = std::pow(2.0, ((finetune & ~7) - finetune) / 1536.0);

        std::vector<float> by_xmp = render_with_xmp(xm, 1.6);
        std::vector<float> by_openmpt = render(xm, 1.6);
        ASSERT_GE(by_xmp.size(), 76800u) << note;
        ASSERT_GE(by_openmpt.size(), 76800u) << note;
        double xmp_cents = 1200 * std::log2(measured_frequency(by_xmp, 9600, 76800) / equal_tempered);
        double openmpt_hz = measured_frequency(by_openmpt, 9600, 76800);
        double openmpt_cents = 1200 * std::log2(openmpt_hz / equal_tempered);
        double openmpt_stated = 1200 * std::log2(openmpt_hz / (equal_tempered * ft2_step));
        EXPECT_LE(std::fabs(xmp_cents), 5.0) << "libxmp, note " << note;
        EXPECT_LE(std::fabs(openmpt_stated), 5.0) << "libopenmpt, note " << note;
        if (std::fabs(xmp_cents) > std::fabs(worst_xmp)) worst_xmp = xmp_cents;
        if (std::fabs(openmpt_cents) > std::fabs(worst_openmpt)) worst_openmpt = openmpt_cents;
        if (std::fabs(openmpt_stated) > std::fabs(worst_openmpt_stated))
            worst_openmpt_stated = openmpt_stated;
    }
    std::cout << "[ figures  ] 96 notes rendered by each engine; worst deviation from equal "
                 "temperament: libxmp "
              << worst_xmp << " cents, libopenmpt " << worst_openmpt
              << " cents (from the FT2 finetune step: " << worst_openmpt_stated << ")\n";
#endif
}

TEST(Trackers, ALoopedSustainedNoteSoundsAsLongAsItIsHeld)
{
    REQUIRE_TRACKERS();
#if defined(TEMBRIX_HAVE_TRACKERS)
    bytes xi = convert(sine_patch());
    ASSERT_FALSE(xi.empty());
    // One note in each wave's range, held for 12 s (0.62 s a row). With a
    // key-off in row 4 the fadeout of 128 ends the note some 10 s later.
    for (int note : {24, 52, 64, 84}) {
        std::vector<xm_row> rows(64);
        rows[0].note = static_cast<uint8_t>(note + 1);
        std::vector<float> held = render(wrap_xi_in_xm(xi, rows, 31, 125), 15.0);
        ASSERT_GE(held.size(), 15u * 48000) << note;
        double early = rms(held, 48000, 96000);
        double late = rms(held, 14 * 48000, 15 * 48000);
        EXPECT_GT(early, 0.01) << note;
        EXPECT_GT(late, 0.8 * early) << "note " << note << " died away while held";

        rows[4].note = xm_key_off;
        std::vector<float> released = render(wrap_xi_in_xm(xi, rows, 31, 125), 15.0);
        EXPECT_LT(rms(released, 14 * 48000, 15 * 48000), 0.01 * early)
            << "note " << note << " still sounds after its key-off";
    }
#endif
}

}  // namespace
