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

// timidity's units: a rate byte of 38 is one cycle a second, a sweep byte
// of 38 one second to full depth, and a depth byte swings 3.01 cents peak
// to peak; an XM depth step swings 3.10 cents, and an XM rate counts
// 1/256 of a cycle a tick.
const double timidity_units_per_hertz = 38.0;
const double timidity_cents_per_depth = 3.01;
const double xm_cents_per_depth = 3.10;
const double xm_rate_steps_per_cycle = 256.0;
// The largest XM rate, depth and sweep.
const uint32_t xm_rate_limit = 63;
const uint32_t xm_depth_limit = 15;
const uint32_t xm_sweep_limit = 255;

uint8_t rounded_within(double value, uint32_t limit)
{
    double rounded = std::floor(value + 0.5);
    if (rounded >= limit) {
        return static_cast<uint8_t>(limit);
    }
    return rounded < 0.0 ? 0 : static_cast<uint8_t>(rounded);
}

}  // namespace

xi_vibrato build_faithful_vibrato(const patch_wave& wave, uint32_t tempo)
{
    const double ticks_per_second = faithful_ticks_per_second(tempo);
    xi_vibrato vibrato = {0, 0, 0};
    if (wave.vibrato_rate == 0 || wave.vibrato_depth == 0) {
        return vibrato;
    }
    double hertz = wave.vibrato_rate / timidity_units_per_hertz;
    vibrato.rate = rounded_within(hertz * xm_rate_steps_per_cycle / ticks_per_second, xm_rate_limit);
    if (vibrato.rate == 0) {
        vibrato.rate = 1;
    }
    vibrato.depth = rounded_within(wave.vibrato_depth * timidity_cents_per_depth / xm_cents_per_depth,
                                   xm_depth_limit);
    if (vibrato.depth == 0) {
        vibrato.depth = 1;
    }
    vibrato.sweep = rounded_within(wave.vibrato_sweep * ticks_per_second / timidity_units_per_hertz,
                                   xm_sweep_limit);
    return vibrato;
}
