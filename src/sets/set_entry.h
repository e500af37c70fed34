// One entry of a patch set, for every walker of a set (ultrasnd.ini, a
// timidity configuration): the entry as a walker finds it and hands it on,
// the set jobs' conversion of it into its numbered gmp file, and the
// account of the entries that were lost.
#pragma once

#include <cstdint>
#include <cstdio>

#include "conversion/run_context.h"
#include "faithful/entry_options.h"
#include "support/errors.h"

// One entry of a set as its walker finds it, in the order of the walk.
struct set_entry {
    bool drum;
    int32_t number;               // as the set gives it, 0 to 127
    const char* name;             // the patch as the set names it
    const char* patch_path;       // as "Converting patch" shows it
    const char* instrument_name;  // for the XI header
    const entry_options* options;
    FILE* patch;                  // open at its start; null when it is lost
    run_error error;              // why it is lost
};

// What a walk does with each entry it finds: the set jobs convert it into
// its gmp file; a song keeps the patches it plays. A handler that keeps
// the patch open sets entry.patch to null (the walker closes it otherwise);
// an error it returns stops the walk. `listed`: the walk prints the lines
// it skips ("Skipping LINE").
struct set_entry_handler {
    run_error (*handle)(set_entry& entry, void* context);
    void* context;
    bool listed;
};

// `input` is the open patch (the caller closes it), `number` the final
// program number (drums already raised by 128). Prints "\nConverting patch
// PATH", writes gmp_%02x.xi from number + 1 (in the run's output folder,
// when it has one) with the given instrument name in its header, printing
// "--> NAME", and converts the patch into it without its listing, with the
// entry's options. A gmp file that cannot be created fails before the patch
// is read.
run_error convert_set_entry(FILE* input, const char* patch_path, int32_t number,
                            const char* instrument_name, const entry_options& entry,
                            const run_context& run);

// The entries a walk has tried, and how many of them were lost.
struct set_tally {
    uint32_t tried = 0;
    uint32_t lost = 0;
};

// Settles one entry tried, whose conversion ended with `error`: counts it,
// and when the error costs this entry only (its patch missing, refused,
// unreadable or unconvertible) prints "\nNot converted: program N NAME:
// TEXT" ("drum N NAME"; N and NAME as the set gives them, NAME cut to its
// first 100 characters), counts it lost and returns no error. An error
// that every later entry would meet too (a gmp file that cannot be created
// or written, a name too long to look for) comes back to stop the walk.
run_error settle_set_entry(set_tally& tally, const run_context& run, bool drum, int32_t number,
                           const char* name, const run_error& error);

// The end of a walk that went through: "K of M entries not converted" when
// any entry was lost, else no error.
run_error set_tally_result(const set_tally& tally);

// A set job: its run and its tally.
struct set_job {
    const run_context* run;
    set_tally tally;
};

// The set jobs' handler, over a set_job: the entry into its gmp file
// (convert_set_entry), settled on the job's tally (settle_set_entry).
run_error convert_into_gmp_file(set_entry& entry, void* job);
