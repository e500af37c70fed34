#include "support/errors.h"

#include <cstdio>

const error_entry error_table[error_count] = {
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
    {error_read_cfg, "Could not read cfg file"},
    {error_cfg_source_loop, "Source loop: %s"},
    {error_cfg_nesting, "More than 50 nested cfg files"},
    {error_cfg_folders, "More than 64 dir folders"},
    {error_cfg_long_line, "Line of more than 1023 characters in cfg file"},
    {error_cfg_long_name, "Name too long in cfg file: %s"},
    {error_create_file, "Could not create %s"},
    {error_write_file, "Could not write %s"},
    {error_console, "Could not write the console output"},
};

const char* error_text(tembrix_error code)
{
    return error_table[code].text;
}

void format_error(char* buffer, size_t capacity, tembrix_error code, const char* name)
{
    std::snprintf(buffer, capacity, error_text(code), name != nullptr ? name : "");
}
