// What a timidity configuration says about how one of its patches sounds:
// the options of its entry ("amp=30 pan=left keep=loop ..."), and whether
// the entry is a drum. The faithful conversion plays the patch with them as
// timidity does; the default conversion takes none of them. A patch given
// alone, or from ultrasnd.ini, has the defaults below.
#pragma once

#include <cstdint>

struct entry_options {
    bool drum = false;          // a drum set entry
    int32_t drum_note = -1;     // a drum entry's own note, 0 to 127: the key
                                // it is played on; -1: none given
    int32_t amp = -1;           // 0 to 800, % of the raw wave; -1: full-peak scaling
    int32_t pan = -1;           // 0 (left) to 127 (right); -1: the patch's own balance
    double tune = 0.0;          // semitones the pitch moves up
    int32_t note = 0;           // 1 to 127: the note it always plays at; 0: none
    int8_t strip_loop = -1;     // 1: strip, 0: keep, -1: as the entry's kind says
    int8_t strip_envelope = -1; // 1: strip, 0: keep, -1: as the entry's kind says
    bool strip_tail = false;    // the data end at the loop's end
};
