// Every message a run can stop with, in one table (errors.cpp), and the
// value by which a reader or writer hands a failure to its caller. The job
// that receives one decides what follows: the log prints it as
// "Error: <text>\n", and the run stops or, where the job says so, goes on.
// A wrong call's reason goes to standard error as "tembrix: <text>\n",
// before the usage text.
#pragma once

#include <cstddef>

enum tembrix_error {
    error_none,          // nothing failed; no text
    error_open_patch,
    error_open_ini,
    error_open_fff,
    error_read_patch,
    error_read_ini,
    error_read_fff,
    error_wrong_patch,
    error_more_instruments,
    error_more_layers,
    error_more_waves,
    error_fff_ends_inside_chunk,
    error_open_cfg,
    error_open_sourced_cfg,   // "%s": the name as the configuration gives it
    error_open_named_patch,   // "%s": the patch as the configuration names it
    error_read_compressed_patch,  // "%s": "NAME.gz: it <why>"
    error_read_cfg,
    error_cfg_source_loop,    // "%s": the sourced name
    error_cfg_nesting,
    error_cfg_folders,
    error_cfg_long_line,
    error_cfg_long_name,      // "%s": the name
    error_cfg_no_patch,
    error_cfg_entries_lost,   // "%s": "N of M"
    error_create_file,   // "%s": the output name
    error_write_file,    // "%s": the output name
    error_output_folder_missing,       // "%s": the folder as given
    error_output_folder_not_folder,    // "%s": the folder as given
    error_output_folder_not_writable,  // "%s": the folder as given
    error_console,       // goes to standard error: standard output failed
    error_not_regular_file,  // "%s": the name as given or as built
    error_not_midi,
    error_read_midi,
    error_midi_format,        // "%s": the format number
    error_midi_division,
    error_midi_cut,           // "%s": the track's number, 1 the first
    error_midi_no_status,     // "%s": the track's number, 1 the first
    error_midi_long_number,   // "%s": the track's number, 1 the first
    error_midi_events,
    // A wrong call, told on standard error as "tembrix: <text>":
    error_unrecognized_option,    // "%s": the word as given
    error_option_needs_value,     // "%s": the option
    error_option_takes_no_value,  // "%s": the option
    error_invalid_tempo,          // "%s": the value as given
    error_tempo_without_faithful,
    error_no_name,
    error_names_no_job,           // "%s": the name
    error_cfg_files_read,    // a walk would read more files than its bound
    error_cfg_lines_read,    // ... more lines
    error_open_midi,
    error_song_tempo,  // "%s": the tempo
    error_song_no_set,
    error_song_not_a_set,  // "%s": the name
    error_song_open_set,  // "%s": the name
    error_song_set_without_patch,  // "%s": the name
    error_song_instruments,
    error_song_too_long,
    error_song_instruments_lost,  // "%s": "N of M"
    error_invalid_rows_per_beat,  // "%s": the value as given
    error_count
};

struct error_entry {
    tembrix_error code;
    const char* text;  // a printf format with at most one "%s", the name
};

// The whole table, in the order of tembrix_error (errors.cpp checks the
// order when it compiles).
inline constexpr error_entry error_table[error_count] = {
    {error_none, ""},
    {error_open_patch, "Could not open patch"},
    {error_open_ini, "Could not open ini file"},
    {error_open_fff, "Could not open FFF file"},
    {error_read_patch, "Could not read patch"},
    {error_read_ini, "Could not read ini file"},
    {error_read_fff, "Could not read FFF file"},
    {error_wrong_patch, "Wrong patch"},
    {error_more_instruments, "More than 1 instrument"},
    {error_more_layers, "More than 1 layer"},
    {error_more_waves, "More than 16 waves in layer"},
    {error_fff_ends_inside_chunk, "FFF file ends inside a chunk"},
    {error_open_cfg, "Could not open cfg file"},
    {error_open_sourced_cfg, "Could not open cfg file %s"},
    {error_open_named_patch, "Could not open patch %s"},
    {error_read_compressed_patch, "Could not read compressed patch %s"},
    {error_read_cfg, "Could not read cfg file"},
    {error_cfg_source_loop, "Source loop: %s"},
    {error_cfg_nesting, "More than 50 nested cfg files"},
    {error_cfg_folders, "More than 64 dir folders"},
    {error_cfg_long_line, "Line of more than 1023 characters in cfg file"},
    {error_cfg_long_name, "Name too long in cfg file: %s"},
    {error_cfg_no_patch, "No GUS patch in cfg file"},
    {error_cfg_entries_lost, "%s entries not converted"},
    {error_create_file, "Could not create %s"},
    {error_write_file, "Could not write %s"},
    {error_output_folder_missing, "Output folder %s does not exist"},
    {error_output_folder_not_folder, "Output folder %s is not a folder"},
    {error_output_folder_not_writable, "Output folder %s is not writable"},
    {error_console, "Could not write the console output"},
    {error_not_regular_file, "Not a regular file: %s"},
    {error_not_midi, "Not a MIDI file"},
    {error_read_midi, "Could not read MIDI file"},
    {error_midi_format, "Unsupported MIDI file format %s"},
    {error_midi_division, "MIDI file with a division of 0 ticks"},
    {error_midi_cut, "MIDI file ends inside track %s"},
    {error_midi_no_status, "Running status without a status byte in MIDI track %s"},
    {error_midi_long_number, "Number of more than 4 bytes in MIDI track %s"},
    {error_midi_events, "More than 4000000 events in MIDI file"},
    {error_unrecognized_option, "unrecognized option '%s'"},
    {error_option_needs_value, "option '%s' requires an argument"},
    {error_option_takes_no_value, "option '%s' doesn't allow an argument"},
    {error_invalid_tempo, "invalid tempo '%s' (a whole number from 32 to 255)"},
    {error_tempo_without_faithful, "--tempo goes with --faithful"},
    {error_no_name, "no NAME given"},
    {error_names_no_job, "%s: names no job (its name holds none of .pat, .fff, .ini, .cfg, .mid)"},
    {error_cfg_files_read, "More than 1000 cfg files read"},
    {error_cfg_lines_read, "More than 1000000 cfg lines read"},
    {error_open_midi, "Could not open MIDI file"},
    {error_song_tempo, "MIDI file with a tempo of %s microseconds a quarter note"},
    {error_song_no_set, "No GUS patch set found: name one with --set FILE"},
    {error_song_not_a_set, "Not a GUS patch set (.ini or .cfg): %s"},
    {error_song_open_set, "Could not open set %s"},
    {error_song_set_without_patch, "No GUS patch in set %s"},
    {error_song_instruments, "More than 128 instruments in the song"},
    {error_song_too_long, "Song too long for an XM module (more than 65536 rows)"},
    {error_song_instruments_lost, "%s instruments not converted"},
    {error_invalid_rows_per_beat, "invalid rows per beat '%s' (a whole number from 1 to 24)"},
};

// The format text of one error.
const char* error_text(tembrix_error code);

// The text of one error with the name put in, cut to fit `capacity`.
void format_error(char* buffer, size_t capacity, tembrix_error code, const char* name);

// A failure on its way up to the job: the error and the name for its "%s".
// A message holds at most 255 characters, so a longer name is cut there.
const size_t error_name_capacity = 256;

struct run_error {
    tembrix_error code;
    char name[error_name_capacity];
};

// Nothing failed.
run_error no_error();
// The error, with `name` (may be null) for its "%s".
run_error error_of(tembrix_error code, const char* name = nullptr);
inline bool failed(const run_error& error)
{
    return error.code != error_none;
}
