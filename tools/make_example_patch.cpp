// Writes the example patch that ships in examples/: three waves across the
// keyboard, each in another sample format, with a six-stage envelope and
// vibrato, as a GUS patch editor would have saved them.
//
//   usage: make_example_patch OUTPUT.pat
#include <cmath>
#include <cstdio>

#include "fixtures.h"

namespace {

const double pi = 3.14159265358979323846;
const uint16_t sample_rate = 22050;

// Whole periods of a tone, so a loop over all of them joins without a click.
std::vector<double> tone(double hertz, int periods, double (*shape)(double phase))
{
    int count = static_cast<int>(std::lround(periods * sample_rate / hertz));
    std::vector<double> points;
    for (int i = 0; i < count; ++i) {
        points.push_back(shape(std::fmod(i * hertz / sample_rate, 1.0)));
    }
    return points;
}

double saw(double phase) { return 2.0 * phase - 1.0; }
double mellow(double phase)
{
    return 0.8 * std::sin(2 * pi * phase) + 0.2 * std::sin(6 * pi * phase);
}

gus_wave shaped(const std::string& name, uint32_t low, uint32_t high, uint32_t root)
{
    gus_wave w;
    w.name = name;
    w.sample_rate = sample_rate;
    w.low_frequency = low;
    w.high_frequency = high;
    w.root_frequency = root;
    w.balance = 7;
    // Attack, decay, sustain level held at point 3, then release.
    w.envelope_rates = {0x3F, 0x30, 0x28, 0x1F, 0x1F, 0x3F};
    w.envelope_offsets = {250, 230, 210, 180, 20, 0};
    w.vibrato_sweep = 30;
    w.vibrato_rate = 40;
    w.vibrato_depth = 20;
    return w;
}

// Low range: 8-bit unsigned saw, looped forward over all of it.
gus_wave low_wave()
{
    gus_wave w = shaped("low saw", 0, 195997, 130812);
    w.modes = 0x02 | 0x04 | 0x20 | 0x40;
    for (double v : tone(130.812, 12, saw)) w.data.push_back(static_cast<uint8_t>(128 + 100 * v));
    w.loop_start = 0;
    w.loop_end = static_cast<uint32_t>(w.data.size());
    return w;
}

// Middle range: 16-bit signed, a ping-pong loop over its second half.
gus_wave middle_wave()
{
    gus_wave w = shaped("mid", 195998, 523251, 261625);
    w.modes = 0x01 | 0x04 | 0x08 | 0x20 | 0x40;
    std::vector<double> points = tone(261.625, 24, mellow);
    for (double v : points) {
        int32_t value = static_cast<int32_t>(std::lround(26000 * v));
        w.data.push_back(static_cast<uint8_t>(value & 0xFF));
        w.data.push_back(static_cast<uint8_t>((value >> 8) & 0xFF));
    }
    w.loop_start = static_cast<uint32_t>(2 * (points.size() / 2));
    w.loop_end = static_cast<uint32_t>(w.data.size());
    return w;
}

// High range: an 8-bit signed plucked tone that dies away, no loop.
gus_wave high_wave()
{
    gus_wave w = shaped("pluck", 523252, 12543853, 523251);
    w.modes = 0x20 | 0x40;
    std::vector<double> points = tone(523.251, 200, mellow);
    for (size_t i = 0; i < points.size(); ++i) {
        double fade = std::exp(-4.0 * static_cast<double>(i) / static_cast<double>(points.size()));
        int32_t value = static_cast<int32_t>(std::lround(110 * fade * points[i]));
        w.data.push_back(static_cast<uint8_t>(value & 0xFF));
    }
    return w;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_example_patch OUTPUT.pat\n");
        return 2;
    }
    gus_patch p;
    p.description = "Tembrix example: saw, mellow tone, pluck";
    p.instrument_name = "example";
    p.master_volume = 127;
    // Stored out of pitch order, as many editors saved them.
    p.waves = {middle_wave(), low_wave(), high_wave()};
    uint32_t data_size = 0;
    for (const gus_wave& w : p.waves) data_size += static_cast<uint32_t>(96 + w.data.size());
    p.data_size = data_size + 47 + 63;
    p.instrument_size = data_size + 47;
    p.layer_size = data_size;
    bytes out = build_patch(p);
    FILE* f = std::fopen(argv[1], "wb");
    if (f == nullptr || std::fwrite(out.data(), 1, out.size(), f) != out.size()) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    std::fclose(f);
    return 0;
}
