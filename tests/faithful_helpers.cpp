/*
 * Makes looped sine waves of a known pitch for the tests, and looks up patch files and the sample
 * names inside an XI.
 */
#include "faithful_helpers.h"

#include <cmath>

gus_wave looped_sine(uint32_t points, uint32_t periods, int32_t peak, bool wide)
{
    gus_wave w;
    w.sample_rate = 44100;
    // The root is in thousandths of a hertz: 100 points for one period give 441000.
    w.root_frequency = static_cast<uint32_t>(std::lround(44100.0 * periods / points * 1000));
    byte_writer data;
    for (uint32_t i = 0; i < points; ++i) {
        int32_t v =
            static_cast<int32_t>(std::lround(peak * std::sin(2 * pi * periods * i / points)));
        if (wide) {
            data.u16(static_cast<uint32_t>(v));
        } else {
            data.u8(static_cast<uint32_t>(v));
        }
    }
    w.data = data.out;
    w.loop_start = 0;
    w.loop_end = static_cast<uint32_t>(w.data.size());
    w.modes = wide ? 0x65 : 0x64;  // (16-bit,) looping, sustain, envelope
    return w;
}

uint32_t sine_points(double root_hz, uint32_t periods)
{
    // Rounded to whole points, so the pitch shifts slightly: 440 Hz with one period gives 100
    // points, which is 441 Hz. More periods bring it closer.
    return static_cast<uint32_t>(std::lround(44100.0 / root_hz * periods));
}

std::string patch_named(const std::vector<std::string>& files, const std::string& name)
{
    std::string path;
    for (const std::string& f : files) {
        // The leading slash stops a match on the tail of a longer name. The last match wins.
        if (f.find("/" + name + ".pat") != std::string::npos) {
            path = f;
        }
    }
    return path;
}

std::string sample_names(const bytes& xi)
{
    std::string names;
    for (uint32_t k = 0; k < u16_at(xi, sample_count_at); ++k) {
        size_t at = first_sample_at + 40 * k + 18;
        bytes field = slice(xi, at, at + 22);
        std::string name(field.begin(), field.end());
        names += name.substr(0, name.find(' ')) + " ";
    }
    return names;
}
