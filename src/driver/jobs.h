// The jobs a name on the command line can choose, one row each: how it is
// recognised in the file's own name, how its input is opened and what
// refuses it, the function that runs it, and its lines of the usage text.
// A new input is one row here and the files of its own.
#pragma once

#include <cstdio>
#include <string>

#include "conversion/run_context.h"
#include "support/errors.h"
#include "support/platform.h"

// A job's input as the driver opened it.
struct job_input {
    const char* argument;   // the name as given
    std::string extension;  // the extension that chose the job, as the
                            // file's own name writes it (".PAT")
    FILE* file;             // open in the row's mode; the driver closes it
    name_form form;         // the form in which it opened
};

struct job_row {
    const char* extension;     // chosen when the file's own name holds it,
                               // in any case
    const char* open_mode;     // how the input is opened
    tembrix_error open_error;  // when it does not open
    run_error (*run)(const job_input& input, const run_context& run);
    // Its lines in the usage text's list of jobs: the name shown (with the
    // extension behind it) and what the job does; `usage_rank` orders them.
    const char* usage_name;
    const char* usage;
    int usage_rank;
};

// The job's lines of the usage text.
std::string job_usage(const job_row& job);

extern const job_row job_table[];
extern const int job_count;

// The job of a name: the first row whose extension occurs anywhere in the
// file's own name, ASCII letters in any case (a dot in its folders does
// not count); null for none.
const job_row* job_of(const char* name);

// Opens the input and runs the job on it.
run_error run_job(const job_row& job, const char* argument, const run_context& run);
