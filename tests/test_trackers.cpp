// Converted instruments in real XM engines: what libxmp and libopenmpt read
// from every freepats instrument and from a varied patch, against what the
// patch itself states, and both engines playing converted sine waves at
// equal-tempered pitch.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <sstream>

#include "runs.h"
#include "xm_module.h"

#if defined(TEMBRIX_HAVE_TRACKERS)
#include <xmp.h>

#include <libopenmpt/libopenmpt.hpp>
#endif

namespace {

#define REQUIRE_TRACKERS()                                                             \
    REQUIRE_OR_SKIP(trackers_available(), "built without the XM engines: apt-get install " \
                                          "libopenmpt-dev libxmp-dev")

bool trackers_available()
{
#if defined(TEMBRIX_HAVE_TRACKERS)
    return true;
#else
    return false;
#endif
}

// A patch converted by the tool: the XI file, and the order in which the
// listing says the waves became samples.
struct conversion {
    bytes xi;
    std::vector<uint32_t> sort_order;
};

[[maybe_unused]] conversion convert(const bytes& patch)
{
    std::string dir = make_temp_dir();
    write_file(dir + "/p.pat", patch);
    run_result r = run_tembrix(dir, {"p.pat"});
    conversion c;
    size_t sort = r.console.rfind("\nSort:");
    if (r.exit_status != 0 || sort == std::string::npos) return c;
    c.xi = read_file(dir + "/p.xi");
    std::istringstream order(r.console.substr(sort + 6));
    for (uint32_t index; order >> index;) c.sort_order.push_back(index);
    return c;
}

// What a GUS patch states, read from its bytes: the waves in file order.
struct wave_facts {
    std::string name;
    uint32_t size, loop_start, loop_end, sample_rate;
    uint32_t low_frequency, high_frequency, root_frequency;
    uint32_t balance, modes, vibrato_sweep, vibrato_rate, vibrato_depth;
    uint32_t envelope_offsets[6];
};

struct patch_facts {
    uint32_t master_volume;
    std::vector<wave_facts> waves;
};

[[maybe_unused]] patch_facts read_patch_facts(const bytes& patch)
{
    patch_facts facts;
    facts.master_volume = u16_at(patch, 87);
    uint32_t count = u8_at(patch, 198);
    size_t at = 239;
    for (uint32_t k = 0; k < count; ++k) {
        wave_facts w;
        bytes name = slice(patch, at, at + 7);
        w.name.assign(name.begin(), std::find(name.begin(), name.end(), 0));
        w.size = u32_at(patch, at + 8);
        w.loop_start = u32_at(patch, at + 12);
        w.loop_end = u32_at(patch, at + 16);
        w.sample_rate = u16_at(patch, at + 20);
        w.low_frequency = u32_at(patch, at + 22);
        w.high_frequency = u32_at(patch, at + 26);
        w.root_frequency = u32_at(patch, at + 30);
        w.balance = u8_at(patch, at + 36);
        for (size_t i = 0; i < 6; ++i) w.envelope_offsets[i] = u8_at(patch, at + 43 + i);
        w.vibrato_sweep = u8_at(patch, at + 52);
        w.vibrato_rate = u8_at(patch, at + 53);
        w.vibrato_depth = u8_at(patch, at + 54);
        w.modes = u8_at(patch, at + 55);
        facts.waves.push_back(w);
        at += 96 + size_t{w.size};
    }
    return facts;
}

// Note frequencies in mHz from C0, as FT2's key map is laid out for GUS
// wave ranges: a note takes the next wave once the current one's range lies
// below it, one wave at most per note.
const uint32_t note_frequencies[96] = {
    16351,   17323,   18354,   19445,   20601,   21826,   23124,   24499,   25956,   27500,   29135,   30867,
    32703,   34647,   36708,   38890,   41203,   43653,   46249,   48999,   51913,   54999,   58270,   61735,
    65406,   69295,   73416,   77781,   82406,   87306,   92498,   97998,   103826,  109999,  116540,  123470,
    130812,  138591,  146832,  155563,  164813,  174614,  184997,  195997,  207652,  219999,  233081,  246941,
    261625,  277182,  293664,  311126,  329627,  349228,  369994,  391995,  415304,  440000,  466163,  493883,
    523251,  554365,  587329,  622254,  659255,  698456,  739989,  783991,  830609,  880000,  932328,  987767,
    1046503, 1108731, 1174660, 1244509, 1318511, 1396914, 1479979, 1567983, 1661220, 1760002, 1864657, 1975536,
    2093007, 2217464, 2349321, 2489019, 2637024, 2793830, 2959960, 3135968, 3322443, 3520006, 3729316, 3951073,
};

[[maybe_unused]] std::vector<uint32_t> key_map_of(const std::vector<const wave_facts*>& sorted)
{
    std::vector<uint32_t> map;
    uint32_t p = 0;
    for (uint32_t frequency : note_frequencies) {
        if (p + 1 < sorted.size() && sorted[p]->high_frequency < frequency) ++p;
        map.push_back(p);
    }
    return map;
}

// The pitch a sample must have against C-4 at 8363 Hz, in 1/128 semitones:
// 12 * log2((rate / 8363) / (root / C4)). A wave without a root or a rate
// stays at C-4.
[[maybe_unused]] double pitch_of(const wave_facts& w)
{
    if (w.root_frequency == 0 || w.sample_rate == 0) return 0;
    return 128 * 12 * std::log2((w.sample_rate / 8363.0) / (w.root_frequency / 261625.56));
}

#if defined(TEMBRIX_HAVE_TRACKERS)

// A module loaded into libxmp, released however the test ends.
struct xmp_loaded {
    xmp_context context = xmp_create_context();
    bool loaded;
    explicit xmp_loaded(const bytes& xm)
        : loaded(xmp_load_module_from_memory(context, xm.data(), static_cast<long>(xm.size())) == 0)
    {
    }
    ~xmp_loaded()
    {
        if (loaded) xmp_release_module(context);
        xmp_free_context(context);
    }
    xmp_loaded(const xmp_loaded&) = delete;
    xmp_loaded& operator=(const xmp_loaded&) = delete;
};

// libxmp's and libopenmpt's reading of the converted instrument against what
// the patch states, worked out here from the patch's own bytes: a wrong
// value in the XI file fails even when it is written consistently. libxmp
// keeps keys from C-0 at map index 12, the fadeout doubled and the vibrato
// depth times 4.
void expect_engines_read_the_patch(const bytes& patch, const conversion& converted,
                                   const std::string& what)
{
    patch_facts facts = read_patch_facts(patch);
    ASSERT_EQ(converted.sort_order.size(), facts.waves.size()) << what;
    std::vector<const wave_facts*> sorted;
    for (uint32_t index : converted.sort_order) {
        ASSERT_LT(index, facts.waves.size()) << what;
        sorted.push_back(&facts.waves[index]);
    }
    ASSERT_FALSE(sorted.empty()) << what;
    const wave_facts& first = *sorted[0];

    bytes xm = wrap_xi_in_xm(converted.xi, {{49}});
    xmp_loaded context(xm);
    ASSERT_TRUE(context.loaded) << what;
    xmp_module_info info;
    xmp_get_module_info(context.context, &info);
    ASSERT_EQ(info.mod->ins, 1) << what;
    const xmp_instrument& ins = info.mod->xxi[0];
    ASSERT_EQ(ins.nsm, static_cast<int>(sorted.size())) << what;
    std::vector<uint32_t> key_map = key_map_of(sorted);
    for (int k = 0; k < 96; ++k) {
        EXPECT_EQ(ins.map[12 + k].ins, key_map[k]) << what << " key " << k;
    }
    // Four points, sustain at point 2, on and sustained as the GUS modes
    // say; each point's level is the stage's offset / 4, its time rising.
    EXPECT_EQ(ins.aei.npt, 4) << what;
    EXPECT_EQ(ins.aei.sus, 2) << what;
    EXPECT_EQ((ins.aei.flg & XMP_ENVELOPE_ON) != 0, (first.modes & 0x40) != 0) << what;
    EXPECT_EQ((ins.aei.flg & XMP_ENVELOPE_SUS) != 0, (first.modes & 0x20) != 0) << what;
    EXPECT_EQ(ins.aei.data[0], 0) << what;
    EXPECT_EQ(ins.aei.data[1], 0) << what;
    for (int k = 1; k < 4; ++k) {
        EXPECT_GE(ins.aei.data[2 * k], std::max<int>(1, ins.aei.data[2 * k - 2])) << what;
        EXPECT_LE(ins.aei.data[2 * k], 324) << what;
        EXPECT_EQ(ins.aei.data[2 * k + 1], static_cast<int>(first.envelope_offsets[k - 1] >> 2))
            << what << " point " << k;
    }
    EXPECT_EQ(ins.rls, 2 * 128) << what;
    int volume = static_cast<int>(std::min<uint32_t>(facts.master_volume, 127) + 1) / 2;
    for (size_t s = 0; s < sorted.size(); ++s) {
        const wave_facts& w = *sorted[s];
        const xmp_subinstrument& sub = ins.sub[s];
        const xmp_sample& smp = info.mod->xxs[sub.sid];
        std::string where = what + " sample " + std::to_string(s) + " (" + w.name + ")";
        EXPECT_NEAR(128 * sub.xpo + sub.fin, pitch_of(w), 1.01) << where;
        EXPECT_EQ(sub.pan, static_cast<int>((w.balance * 16) & 0xFF)) << where;
        EXPECT_EQ(sub.vol, volume) << where;
        EXPECT_EQ(sub.vsw, static_cast<int>(first.vibrato_sweep)) << where;
        EXPECT_EQ(sub.vde, 4 * static_cast<int>(first.vibrato_depth)) << where;
        EXPECT_EQ(sub.vra, static_cast<int>(first.vibrato_rate)) << where;
        bool wide = (w.modes & 0x01) != 0;
        uint32_t width = wide ? 2 : 1;
        EXPECT_EQ(smp.len, static_cast<int>(w.size / width)) << where;
        EXPECT_EQ((smp.flg & XMP_SAMPLE_16BIT) != 0, wide) << where;
        uint32_t loop_bits = w.modes & 0x1C;
        bool forward = loop_bits == 0x04, ping_pong = (loop_bits & 0x0C) == 0x0C;
        uint32_t loop_length = w.loop_end - w.loop_start;
        if ((forward || ping_pong) && loop_length > 0 && w.loop_end <= w.size) {
            EXPECT_EQ(smp.lps, static_cast<int>(w.loop_start / width)) << where;
            EXPECT_EQ(smp.lpe, static_cast<int>(w.loop_end / width)) << where;
            EXPECT_NE(smp.flg & XMP_SAMPLE_LOOP, 0) << where;
            EXPECT_EQ((smp.flg & XMP_SAMPLE_LOOP_BIDIR) != 0, ping_pong) << where;
        } else if (!forward && !ping_pong) {
            EXPECT_EQ(smp.flg & XMP_SAMPLE_LOOP, 0) << where;
        }
    }

    // libopenmpt: one instrument, a sample for each wave under the wave's
    // name (blank-padded, so trailing blanks do not count).
    openmpt::module module(xm);
    EXPECT_EQ(module.get_num_instruments(), 1) << what;
    std::vector<std::string> names = module.get_sample_names();
    ASSERT_EQ(names.size(), sorted.size()) << what;
    auto trimmed = [](std::string name) {
        while (!name.empty() && name.back() == ' ') name.pop_back();
        return name;
    };
    for (size_t s = 0; s < sorted.size(); ++s) {
        EXPECT_EQ(trimmed(names[s]), trimmed(sorted[s]->name)) << what << " sample " << s;
    }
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

TEST(Trackers, EveryFreepatsInstrumentLoadsAsThePatchStates)
{
    REQUIRE_TRACKERS();
    REQUIRE_FREEPATS();
    std::vector<std::string> patches = freepats_patches();
#if defined(TEMBRIX_HAVE_TRACKERS)
    int loaded = 0;
    for (const std::string& path : patches) {
        bytes patch = read_file(path);
        conversion converted = convert(patch);
        if (converted.xi.empty()) continue;  // the one patch of 21 waves
        std::string what = path.substr(path.rfind('/') + 1);
        expect_engines_read_the_patch(patch, converted, what);
        // A looped sample keeps sounding in libopenmpt; a short one-shot (a
        // click) may be over before the envelope has risen from its first
        // point at 0.
        patch_facts facts = read_patch_facts(patch);
        std::vector<const wave_facts*> sorted;
        for (uint32_t index : converted.sort_order) sorted.push_back(&facts.waves.at(index));
        uint32_t loop_bits = sorted.at(key_map_of(sorted)[48])->modes & 0x1C;
        if (loop_bits == 0x04 || (loop_bits & 0x0C) == 0x0C) {
            std::vector<xm_row> rows(64);
            rows[0].note = 49;
            std::vector<float> frames = render(wrap_xi_in_xm(converted.xi, rows), 0.3);
            EXPECT_GT(rms(frames, 0, frames.size()), 1e-4) << what;
        }
        ++loaded;
    }
    std::cout << "[ figures  ] freepats instruments loaded in libxmp and libopenmpt: " << loaded
              << "\n";
    EXPECT_GT(loaded, 100);
#endif
}

TEST(Trackers, FreepatsPatchSetLoadsAsThePatchesState)
{
    REQUIRE_TRACKERS();
    REQUIRE_FREEPATS();
#if defined(TEMBRIX_HAVE_TRACKERS)
    freepats_set set = freepats_ini(true);
    std::string dir = make_temp_dir();
    write_text_file(dir + "/ultrasnd.ini", set.ini);
    ASSERT_EQ(run_tembrix(dir, {"ultrasnd.ini"}).exit_status, 0);
    int loaded = 0;
    for (const auto& [gmp, path] : set.expected) {
        bytes patch = read_file(path);
        conversion converted = convert(patch);  // for the sort order of the listing
        converted.xi = read_file(dir + "/" + gmp);
        expect_engines_read_the_patch(patch, converted, gmp);
        ++loaded;
    }
    std::cout << "[ figures  ] gmp files of the freepats patch set loaded: " << loaded << "\n";
    EXPECT_GT(loaded, 100);
#endif
}

// Three waves whose file order is not their sorted order, each with its own
// balance, sample format, loop and tuning; the lowest carries vibrato bytes
// that differ from each other.
[[maybe_unused]] bytes varied_patch()
{
    gus_patch p;
    p.master_volume = 90;
    gus_wave high;
    high.name = "high";
    high.low_frequency = 600000;
    high.high_frequency = 4294967295u;
    high.root_frequency = 880000;
    high.sample_rate = 32000;
    high.balance = 15;
    high.modes = 0x0D;  // 16-bit, ping-pong
    high.data = bytes(64, 0x40);
    high.loop_start = 8;
    high.loop_end = 56;
    gus_wave low;
    low.name = "low";
    low.low_frequency = 0;
    low.high_frequency = 277182;  // exactly C#4: that note stays on this wave
    low.root_frequency = 130812;
    low.sample_rate = 11025;
    low.balance = 3;
    low.modes = 0x64;  // envelope, sustain, forward loop
    low.envelope_offsets = {252, 200, 120, 40, 8, 0};
    low.vibrato_sweep = 17;
    low.vibrato_rate = 9;
    low.vibrato_depth = 5;
    low.data = bytes(40, 0x10);
    low.loop_start = 4;
    low.loop_end = 36;
    gus_wave mid;
    mid.name = "mid";
    mid.low_frequency = 277183;
    mid.high_frequency = 599999;
    mid.root_frequency = 311127;
    mid.sample_rate = 8363;
    mid.balance = 9;
    mid.modes = 0x16;  // unsigned, looping backward: no loop
    mid.data = bytes(30, 0x80);
    mid.loop_end = 30;
    p.waves = {high, low, mid};
    return build_patch(p);
}

TEST(Trackers, EnginesReadWhatThePatchStates)
{
    REQUIRE_TRACKERS();
#if defined(TEMBRIX_HAVE_TRACKERS)
    bytes patch = varied_patch();
    conversion converted = convert(patch);
    ASSERT_FALSE(converted.xi.empty());
    EXPECT_EQ(converted.sort_order, (std::vector<uint32_t>{1, 2, 0}));
    expect_engines_read_the_patch(patch, converted, "varied patch");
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
    bytes patch = sine_patch();
    conversion converted = convert(patch);
    const bytes& xi = converted.xi;
    ASSERT_FALSE(xi.empty());
    expect_engines_read_the_patch(patch, converted, "sine patch");
    patch_facts facts = read_patch_facts(patch);
    std::vector<const wave_facts*> sorted;
    for (uint32_t index : converted.sort_order) sorted.push_back(&facts.waves.at(index));
    std::vector<uint32_t> key_map = key_map_of(sorted);
    double worst_xmp = 0, worst_openmpt = 0, worst_openmpt_stated = 0;
    for (int note = 0; note < 96; ++note) {
        std::vector<xm_row> rows(64);
        rows[0].note = static_cast<uint8_t>(note + 1);
        bytes xm = wrap_xi_in_xm(xi, rows);
        double equal_tempered = 261.6255653 * std::pow(2.0, (note - 48) / 12.0);
        double pitch = pitch_of(*sorted[key_map[note]]);
        int finetune = static_cast<int>(pitch - 128 * std::floor(pitch / 128));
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
    bytes xi = convert(sine_patch()).xi;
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
