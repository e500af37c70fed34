// XM pitch: the notes of the key map and the default reading of a wave's
// root frequency and sample rate as relative note and finetune.
#include "formats/xi/xm_tuning.h"

#include <cmath>

const uint32_t note_frequency_table[xi_key_map_notes] = {
    16351,   17323,   18354,   19445,   20601,   21826,   23124,   24499,   25956,   27500,   29135,   30867,
    32703,   34647,   36708,   38890,   41203,   43653,   46249,   48999,   51913,   54999,   58270,   61735,
    65406,   69295,   73416,   77781,   82406,   87306,   92498,   97998,   103826,  109999,  116540,  123470,
    130812,  138591,  146832,  155563,  164813,  174614,  184997,  195997,  207652,  219999,  233081,  246941,
    261625,  277182,  293664,  311126,  329627,  349228,  369994,  391995,  415304,  440000,  466163,  493883,
    523251,  554365,  587329,  622254,  659255,  698456,  739989,  783991,  830609,  880000,  932328,  987767,
    1046503, 1108731, 1174660, 1244509, 1318511, 1396914, 1479979, 1567983, 1661220, 1760002, 1864657, 1975536,
    2093007, 2217464, 2349321, 2489019, 2637024, 2793830, 2959960, 3135968, 3322443, 3520006, 3729316, 3951073,
};

// 12 * log2((rate / 8363) / (root / C4)): how far the wave's root, played
// at its own rate, lies from the note an XM engine plays at 8363 Hz.
semitone_offset xm_tuning_of(uint32_t root_frequency, uint32_t sample_rate)
{
    semitone_offset tuning = {0, 0};
    if (root_frequency == 0 || sample_rate == 0) {
        return tuning;  // no pitch to measure: leave the sample at C4
    }
    // Read to the hundredth of a milli-Hertz: 261,625.56.
    const double c4_millihertz = std::floor(middle_c_millihertz * 100.0) / 100.0;
    const double ln_2 = std::log(2.0);
    float semitones = 0.0f;
    double root_part =
        std::log(static_cast<double>(root_frequency) / c4_millihertz) / ln_2 * 12.0;
    semitones = static_cast<float>(static_cast<double>(semitones) - root_part);
    double rate_part = std::log(static_cast<double>(sample_rate) / xm_middle_c_rate) / ln_2 * 12.0;
    semitones = static_cast<float>(static_cast<double>(semitones) + rate_part);

    double whole = std::floor(static_cast<double>(semitones));
    float fraction = static_cast<float>(static_cast<double>(semitones) - whole);
    uint32_t finetune = static_cast<uint32_t>(fraction * 128.0f);
    tuning.finetune = finetune > 127 ? 127 : finetune;

    // 256 + s is exact in double; in single precision it could round up to
    // the next semitone when s lies just below a whole number.
    int32_t note = semitones >= 0.0f
                       ? static_cast<int32_t>(whole)
                       : static_cast<int32_t>(256.0 + static_cast<double>(semitones));
    tuning.relative_note = static_cast<uint32_t>(note) & 0xFFu;
    return tuning;
}
