// One run, from the command line to the exit status:
//
//   1. the options: "--faithful NAME" or "NAME" (else the usage text);
//   2. the job, by the first of ".pat", ".fff", ".ini", ".cfg" in NAME;
//   3. the job opens its input and runs; a failure comes back as a value;
//   4. the error, if any, is printed; "env" is written; the exit status.
#include "driver/driver.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "fff/fff_list.h"
#include "patch/envelope_side_file.h"
#include "patch/xi_file.h"
#include "patchset/patch_set.h"
#include "patchset/timidity_cfg.h"
#include "support/platform.h"
#include "support/version.h"

int print_usage(console_log& log, const char* invocation_name)
{
    std::string text = "\nTembrix version " TEMBRIX_VERSION " by the Tembrix developers\n";
    text += " Usage: ";
    text += invocation_name;
    text += " infile\n";
    text += "    with infile either a single GUS .pat file (no wildcards!)\n";
    text += "    or ultrasnd.ini (with complete path or use a copy!) \n";
    text += "output is a single .xi file with a base name equal the original .pat\n";
    text += "    or a set gmp_01.xi...gmp_80.xi (hexnumbered) for melodic patches\n";
    text += "         and gmp_81.xi...gmp_ff.xi (only assigned ones) for drums\n";
    text += "!!! existing files will be overwritten without warning !!!\n";
    write_console_text(log, text.c_str());
    return finish_run(1);
}

namespace {

enum job_kind {
    job_none,
    job_patch,
    job_fff,
    job_patch_set,
    job_timidity_cfg,
};

// The first of the extensions that occurs anywhere in the name decides.
job_kind job_of(const char* argument)
{
    if (std::strstr(argument, ".pat") != nullptr) {
        return job_patch;
    }
    if (std::strstr(argument, ".fff") != nullptr) {
        return job_fff;
    }
    if (std::strstr(argument, ".ini") != nullptr) {
        return job_patch_set;
    }
    if (std::strstr(argument, ".cfg") != nullptr) {
        return job_timidity_cfg;
    }
    return job_none;
}

// The argument up to its first `extension`, with `replacement` in its place.
std::string replace_extension(const char* argument, const char* extension,
                              const char* replacement)
{
    const char* found = std::strstr(argument, extension);
    std::string name(argument, static_cast<size_t>(found - argument));
    name += replacement;
    return name;
}

// The argument behind its last backslash: the name a DOS user sees.
const char* instrument_name_of(const char* argument)
{
    const char* separator = std::strrchr(argument, '\\');
    return separator != nullptr ? separator + 1 : argument;
}

// The patch is listed whether or not its XI file can be created; one that
// cannot fails after the listing.
run_error run_patch_job(const char* argument, const run_context& run)
{
    name_form form = name_as_given;
    FILE* input = open_user_file(argument, "rb", &form);
    if (input == nullptr) {
        return error_of(error_open_patch);
    }
    std::string output_name = replace_extension(argument, ".pat", ".xi");
    FILE* output = create_output(output_name.c_str(), form);
    run_error error = convert_patch_to_xi_file(input, output, output_name.c_str(),
                                               instrument_name_of(argument), patch_options(),
                                               run, true);
    close_file(input);
    return error;
}

run_error run_fff_job(const char* argument, const run_context& run)
{
    FILE* input = open_user_file(argument, "rb", nullptr);
    if (input == nullptr) {
        return error_of(error_open_fff);
    }
    run_error error = list_fff(input, run.log);
    close_file(input);
    return error;
}

run_error run_patch_set_job(const char* argument, const run_context& run)
{
    FILE* input = open_user_file(argument, "r", nullptr);
    if (input == nullptr) {
        return error_of(error_open_ini);
    }
    run_error error = convert_patch_set(input, run);
    close_file(input);
    return error;
}

run_error run_timidity_cfg_job(const char* argument, const run_context& run)
{
    FILE* input = open_user_file(argument, "rb", nullptr);
    if (input == nullptr) {
        return error_of(error_open_cfg);
    }
    run_error error = convert_timidity_cfg(input, argument, run);
    close_file(input);
    return error;
}

run_error run_job(job_kind job, const char* argument, const run_context& run)
{
    switch (job) {
    case job_patch:
        return run_patch_job(argument, run);
    case job_fff:
        return run_fff_job(argument, run);
    case job_patch_set:
        return run_patch_set_job(argument, run);
    case job_timidity_cfg:
        return run_timidity_cfg_job(argument, run);
    case job_none:
        break;
    }
    return no_error();
}

}  // namespace

int tembrix_main(int argc, char** argv)
{
    prepare_process();
    console_log log = open_console_log(stdout);
    const char* invocation_name = argc > 0 ? argv[0] : "tembrix";

    // "--faithful NAME" is the one other command line the tool takes.
    run_options options;
    if (argc == 3 && std::strcmp(argv[1], "--faithful") == 0) {
        options.conversion = conversion_faithful;
    } else if (argc != 2) {
        return print_usage(log, invocation_name);
    }
    const char* argument = argv[argc - 1];
    job_kind job = job_of(argument);
    if (job == job_none) {
        return print_usage(log, invocation_name);
    }

    envelope_side_file env = {};
    run_context run = {options, log, env};
    run_error error = run_job(job, argument, run);
    if (failed(error)) {
        log_error(log, error);
    }
    write_envelope_side_file(env);
    return finish_run(failed(error) ? 1 : 0);
}
