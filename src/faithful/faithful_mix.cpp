// The level and panning of a wave as timidity 2.14 plays it under a
// configuration entry's options (instrum.c, playmidi.c):
//
//   option        what timidity does                    what the XI gets
//   amp=A         every wave at A / 100 of its raw      the sample volume
//                 level                                 (A over 100: the data
//                                                       scaled up, at most to
//                                                       full scale)
//   (no amp=)     every wave at 32768 / its largest     the data scaled to
//                 16-bit magnitude: full peak           full scale, volume 64
//   pan=P         every wave at panning P (0 to 127)    sample panning
//   (no pan=)     the wave's balance b (0 to 15) as     sample panning
//                 (b - (b < 8 ? 7 : 8)) * 9 + 64, in
//                 an int8 (so 16 and up wrap), held
//                 within 0 to 127 when played
//
// Levels: XI full scale at volume 64 stands for timidity's level 32768
// (its gain times the wave's peak), so every wave timidity scales to full
// peak plays at full scale, and amp= of 100 plays the raw wave at volume
// 64. A wave that amp= puts above 32768 plays at full scale: an XI sample
// cannot be louder without clipping.
#include "faithful/faithful.h"

namespace {

// timidity's pan positions 0 to 127 as XI sample panning. timidity pans
// with the Sound Canvas table (tables.c sc_pan_table: left gain t[128 - p],
// right t[p]; hard left below 2, hard right at 127). FastTracker 2 and
// libopenmpt pan an XI sample x with the square-root law, left power
// 256 - x to right power x, so x = 256 t[p]^2 / (t[p]^2 + t[128 - p]^2)
// gives timidity's balance between the channels (rounded; a pan that is
// not hard left stays off 0, and 255 is as far right as an XI goes).
// libxmp pans linearly, left amplitude 256 - x to right x: there the same
// x lies twice as many dB off centre.
const uint8_t xi_pan_table[128] = {
    0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 3, 3, 4,
    4, 5, 6, 7, 7, 8, 9, 11, 12, 13, 14, 16, 17, 19, 20, 22,
    24, 26, 28, 30, 32, 34, 37, 39, 42, 45, 47, 50, 53, 56, 59, 63,
    66, 69, 73, 76, 80, 84, 88, 92, 95, 99, 103, 107, 111, 116, 120, 124,
    128, 132, 136, 140, 145, 149, 153, 157, 161, 164, 168, 172, 176, 180, 183, 187,
    190, 193, 197, 200, 203, 206, 209, 211, 214, 217, 219, 222, 224, 226, 228, 230,
    232, 234, 236, 237, 239, 240, 242, 243, 244, 245, 247, 248, 249, 249, 250, 251,
    252, 252, 253, 253, 254, 254, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
};

}  // namespace

uint32_t xi_panning(int32_t timidity_pan)
{
    return xi_pan_table[timidity_pan < 0 ? 0 : (timidity_pan > 127 ? 127 : timidity_pan)];
}

int32_t timidity_panning(const patch_wave& wave, const entry_options& entry)
{
    if (entry.pan >= 0) {
        return entry.pan & 0x7F;
    }
    int32_t b = wave.balance;
    int32_t pan = (b - (b < 8 ? 7 : 8)) * 63 / 7 + 64;
    // Kept in an int8, then held within 0 to 127 when played.
    pan = ((pan + 128) & 0xFF) - 128;
    return pan < 0 ? 0 : pan;
}

uint32_t faithful_panning(const patch_wave& wave, const entry_options& entry)
{
    return xi_panning(timidity_panning(wave, entry));
}

bool faithful_level_needs_peak(const entry_options& entry)
{
    return entry.amp < 0 || entry.amp > 100;
}

faithful_level build_faithful_level(const entry_options& entry, uint32_t peak)
{
    faithful_level level = {64, peak};
    if (entry.amp >= 0 && entry.amp <= 100) {
        level.volume = static_cast<uint32_t>((64 * entry.amp + 50) / 100);
        return level;
    }
    if (peak == 0) {
        return level;  // silence at any gain
    }
    uint64_t target = entry.amp > 100 ? (static_cast<uint64_t>(entry.amp) * peak + 50) / 100
                                      : 32768;
    level.target = target > 32768 ? 32768 : static_cast<uint32_t>(target);
    return level;
}
