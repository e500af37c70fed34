// What one run was asked to do, as the driver reads it from the command
// line: one value, handed down to every job, walker and conversion. Nothing
// below the driver reads the command line or keeps an option of its own.
#pragma once

#include <cstdint>

#include "support/platform.h"

// --tempo: the beats per minute of an XM song, the range FastTracker 2
// plays; XM ticks last 2.5 / BPM seconds.
const uint32_t default_tempo = 125;
const uint32_t min_tempo = 32;
const uint32_t max_tempo = 255;

// --rows-per-beat: 4 rows a beat make a row a sixteenth note; at most 24,
// a tick a row at the song's tempo.
const uint32_t default_rows_per_beat = 4;
const uint32_t max_rows_per_beat = 24;

enum conversion_kind {
    conversion_default,   // field for field
    conversion_faithful,  // to sound like the patch as timidity plays it
};

struct run_options {
    conversion_kind conversion = conversion_default;
    // --tempo, with --faithful: the beats per minute (min_tempo to
    // max_tempo) that the faithful envelopes are timed for.
    uint32_t tempo = default_tempo;
    // --output-dir: the folder every output goes into, as given; null:
    // each output where the job puts it without the option (a single
    // patch's beside it, the others in the current folder).
    const char* output_folder = nullptr;
    // The form in which the output folder was found (DOS names on POSIX).
    name_form output_folder_form = name_as_given;
    // --set, for a song: the GUS set its instruments come from, as given;
    // null: timidity's own configuration, else the freepats one.
    const char* set_file = nullptr;
    // --rows-per-beat, for a song: XM rows a beat (a quarter note).
    uint32_t rows_per_beat = default_rows_per_beat;
};
