// A timidity configuration's lines and words, as timidity splits them
// (the rules at the top of cfg_words.cpp), and the numbers in them.
#pragma once

#include <cstdint>
#include <cstdio>

#include "support/errors.h"

const int cfg_line_capacity = 1024;  // a line keeps its first 1023 characters
const int cfg_path_capacity = 2 * cfg_line_capacity + 16;
// A line's text after $basedir is put in: the line and one folder name.
const int cfg_text_capacity = cfg_line_capacity + cfg_path_capacity;
const int cfg_word_limit = 130;

// A name in a message is cut to its first 200 characters, so that the
// error line keeps its line end within the log's 255 characters.
const int cfg_message_name_limit = 200;
static_assert(cfg_message_name_limit < static_cast<int>(error_name_capacity), "a cut name fits");

// The error with its name cut to cfg_message_name_limit characters.
run_error cfg_error(tembrix_error code, const char* name);

enum cfg_line_read {
    cfg_line_whole,
    cfg_line_cut,  // more than white space was dropped behind 1023 characters
    cfg_line_none,
};

// One line into `line` (cfg_line_capacity bytes), without its line end.
cfg_line_read read_cfg_line(FILE* file, char* line);

struct cfg_line {
    char text[cfg_text_capacity];
    char* words[cfg_word_limit];
    int count;
    bool comment;     // the line had a comment
    bool unreadable;  // a quoted word ran into the next one
};

// A line of words: timidity passes over one that is empty or a comment
// before it puts in variables.
bool cfg_line_has_words(const char* text);

// Puts "$basedir" into line.text, for a line of the file named `file`.
run_error expand_cfg_variables(cfg_line& line, const char* file);

// Splits line.text into its words, in place.
void split_cfg_line(cfg_line& line);

// The words of a line one blank apart, for "Skipping LINE".
void join_cfg_words(const cfg_line& line, char* text, size_t capacity);

bool is_cfg_blank(char c);
bool cfg_starts_with_digit(const char* word);
// C's atoi over a word, saturating beyond 32 bits.
int32_t read_cfg_number(const char* word);
