// A GUS wave as an XI sample: the header fields and the data source that
// follow from the wave itself, the same in the default and the faithful
// conversion; the fields that say how it sounds are the conversion's.
#pragma once

#include <cstdint>

#include "formats/gus/patch_wave.h"
#include "formats/xi/xi_samples.h"

// What a conversion chooses of a sample header.
struct xi_sample_sound {
    uint32_t volume;         // 0 to 64
    uint32_t panning;        // 0 to 255
    uint32_t relative_note;  // low 8 bits written
    uint32_t finetune;       // low 8 bits written
};

// The header of the wave's sample: its length (16-bit data in whole values),
// loop and type from the wave, the sound as given, the wave's name.
xi_sample_header sample_header_of(const patch_wave& wave, const xi_sample_sound& sound);

// Where the wave's data lie in the patch, and how they are stored.
xi_sample_source sample_source_of(const patch_wave& wave);

// The wave's data turned back to front as timidity turns the wave of a
// backward loop (xi_samples.h), of which the first `length` bytes are
// written (at most the wave's data).
xi_sample_source reversed_sample_source_of(const patch_wave& wave, uint32_t length);
