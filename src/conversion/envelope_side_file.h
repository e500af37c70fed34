// The side file "env": the first wave's six envelope rates, six offsets and
// six zero bytes, of the last patch read. Only that patch's envelope
// survives a run, so the driver keeps it in this record while the jobs run
// and writes the file once, when the run ends (a failed run too), not for
// every patch of a set.
#pragma once

#include <cstdint>

#include "formats/gus/patch_wave.h"
#include "support/platform.h"

struct envelope_side_file {
    uint8_t bytes[18];
    bool pending;  // a patch had a first wave: the file is to be written
};

// Keeps the envelope of the patch's first wave, when its header was read
// (also from a patch that stopped on a later wave).
void keep_envelope(envelope_side_file& env, const patch_contents& patch);

// Writes the file (named "env", in the folder the driver chooses) when a
// patch left its envelope; a failure to write it is silent.
void write_envelope_side_file(const envelope_side_file& env, const char* name, name_form form);
