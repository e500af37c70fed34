#include "support/errors.h"

#include <cstdio>

const error_entry error_table[error_count] = {
    {error_open_patch, "Could not open patch",
     "the patch, or a patch that ultrasnd.ini names, is missing, unreadable or a directory"},
    {error_open_ini, "Could not open ini file", "ultrasnd.ini is missing, unreadable or a directory"},
    {error_open_fff, "Could not open FFF file", "the FFF file is missing, unreadable or a directory"},
    {error_read_patch, "Could not read patch",
     "reading a patch failed, or its sample data cannot be passed over (a pipe)"},
    {error_read_ini, "Could not read ini file", "reading ultrasnd.ini failed"},
    {error_read_fff, "Could not read FFF file", "reading the FFF file failed"},
    {error_wrong_patch, "Wrong patch",
     "the file is too short to be a patch, or ends inside a wave header or its sample data"},
    {error_more_instruments, "More than 1 instrument", "a patch that an XI file cannot hold"},
    {error_more_layers, "More than 1 layer", "a patch that an XI file cannot hold"},
    {error_more_waves, "More than 16 waves in layer", "a patch that an XI file cannot hold"},
    {error_fff_ends_inside_chunk, "FFF file ends inside a chunk",
     "the FFF file is cut short"},
    {error_create_file, "Could not create %s",
     "the folder is not writable, or the name is held by a directory or a read-only file"},
    {error_write_file, "Could not write %s", "writing, flushing or closing the file failed (disk full)"},
    {error_console, "Could not write the console output",
     "standard output is closed or full; printed on standard error"},
};

const char* error_text(tembrix_error code)
{
    return error_table[code].text;
}

void format_error(char* buffer, size_t capacity, tembrix_error code, const char* name)
{
    std::snprintf(buffer, capacity, error_text(code), name != nullptr ? name : "");
}
