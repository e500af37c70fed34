// Every message a run can stop with, in one table (errors.cpp). The log
// prints them as "Error: <text>\n"; the tests build their expected lines
// from the table, and check that the README and the manual page name every
// entry.
#pragma once

#include <cstddef>

enum tembrix_error {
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
    error_read_cfg,
    error_cfg_source_loop,    // "%s": the sourced name
    error_cfg_nesting,
    error_cfg_folders,
    error_cfg_long_line,
    error_cfg_long_name,      // "%s": the name
    error_create_file,   // "%s": the output name
    error_write_file,    // "%s": the output name
    error_console,       // goes to standard error: standard output failed
    error_count
};

struct error_entry {
    tembrix_error code;
    const char* text;  // a printf format with at most one "%s", the name
};

// The whole table, in the order of tembrix_error.
extern const error_entry error_table[error_count];

// The format text of one error.
const char* error_text(tembrix_error code);

// The text of one error with the name put in, cut to fit `capacity`.
void format_error(char* buffer, size_t capacity, tembrix_error code, const char* name);
