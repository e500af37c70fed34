// The song job: a Standard MIDI File into an XM module that plays it with a
// GUS set's faithful instruments, as timidity plays the song with that set.
#pragma once

#include <cstdio>

#include "conversion/run_context.h"
#include "support/errors.h"
#include "support/platform.h"

// `midi` is the song as opened from `argument` (in `form`), whose own name
// holds `extension` (".mid" as written there): the module is written beside
// it, or in the run's output folder, as NAME.xm.
run_error convert_song(FILE* midi, const char* argument, const char* extension, name_form form,
                       const run_context& run);
