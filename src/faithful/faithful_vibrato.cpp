// GUS vibrato bytes as timidity plays them, and the XM autovibrato that
// matches them (measured on sine waves in timidity, libopenmpt and libxmp):
//
//   byte    timidity                        XM autovibrato
//   rate    rate / 38 Hz                    rate * T / 256 Hz (0 to 63)
//   depth   3.01 cents peak to peak each    3.10 cents peak to peak each
//                                           (0 to 15)
//   sweep   full depth after sweep / 38 s   full depth after sweep ticks
//                                           (0 to 255)
//
// with T ticks a second (50 at 125 BPM, BPM / 2.5 at any tempo).
//
// A rate or depth of 0 means no vibrato. Values past the XM ranges stop at
// their ends: depths above 15 and rates above 63 * T / 256 Hz (12.3 Hz at
// 125 BPM) cannot be played.
#include <cmath>

#include "faithful/faithful.h"

namespace {

uint8_t rounded_within(double value, uint32_t limit)
{
    double rounded = std::floor(value + 0.5);
    if (rounded >= limit) {
        return static_cast<uint8_t>(limit);
    }
    return rounded < 0.0 ? 0 : static_cast<uint8_t>(rounded);
}

}  // namespace

faithful_vibrato build_faithful_vibrato(const patch_wave& wave, uint32_t tempo)
{
    const double ticks_per_second = faithful_ticks_per_second(tempo);
    faithful_vibrato vibrato = {0, 0, 0};
    if (wave.vibrato_rate == 0 || wave.vibrato_depth == 0) {
        return vibrato;
    }
    double hertz = wave.vibrato_rate / 38.0;
    vibrato.rate = rounded_within(hertz * 256.0 / ticks_per_second, 63);
    if (vibrato.rate == 0) {
        vibrato.rate = 1;
    }
    vibrato.depth = rounded_within(wave.vibrato_depth * 3.01 / 3.10, 15);
    if (vibrato.depth == 0) {
        vibrato.depth = 1;
    }
    vibrato.sweep = rounded_within(wave.vibrato_sweep * ticks_per_second / 38.0, 255);
    return vibrato;
}
