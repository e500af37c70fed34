#include "driver/driver.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "fff/fff_list.h"
#include "patch/faithful.h"
#include "patch/gus_patch.h"
#include "patch/xi_file.h"
#include "patchset/patch_set.h"
#include "patchset/timidity_cfg.h"
#include "support/log.h"
#include "support/platform.h"
#include "support/version.h"

void print_usage(const char* invocation_name)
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
    write_console_text(stdout, text.c_str());
    end_run(1);
}

namespace {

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

struct job_streams {
    FILE* input = nullptr;
    FILE* companion = nullptr;
};

void run_patch_job(const char* argument, job_streams& streams)
{
    name_form form = name_as_given;
    streams.input = open_user_file(argument, "rb", &form);
    if (streams.input == nullptr) {
        fatal_error(error_open_patch);
    }
    std::string output_name = replace_extension(argument, ".pat", ".xi");
    convert_patch_to_xi_file(streams.input, output_name.c_str(), form,
                             instrument_name_of(argument), xi_for_single_patch);
}

void run_fff_job(const char* argument, job_streams& streams)
{
    name_form form = name_as_given;
    streams.input = open_user_file(argument, "rb", &form);
    if (streams.input == nullptr) {
        fatal_error(error_open_fff);
    }
    std::string companion_name = replace_extension(argument, ".fff", ".dat");
    streams.companion = open_file_in_form(companion_name.c_str(), "rb", form);
    list_fff(streams.input, streams.companion);
}

void run_patch_set_job(const char* argument, job_streams& streams)
{
    streams.input = open_user_file(argument, "r", nullptr);
    if (streams.input == nullptr) {
        fatal_error(error_open_ini);
    }
    convert_patch_set(streams.input);
}

void run_timidity_cfg_job(const char* argument, job_streams& streams)
{
    streams.input = open_user_file(argument, "rb", nullptr);
    if (streams.input == nullptr) {
        fatal_error(error_open_cfg);
    }
    convert_timidity_cfg(streams.input, argument);
}

void close_if_open(FILE* stream)
{
    if (stream != nullptr) {
        close_file(stream);
    }
}

}  // namespace

int tembrix_main(int argc, char** argv)
{
    prepare_process();
    log_stream = stdout;
    const char* invocation_name = argc > 0 ? argv[0] : "tembrix";
    // "--faithful NAME" is the one other command line the tool takes.
    if (argc == 3 && std::strcmp(argv[1], "--faithful") == 0) {
        faithful_on = 1;
    } else if (argc != 2) {
        print_usage(invocation_name);
    }
    const char* argument = argv[argc - 1];

    job_streams streams;
    if (std::strstr(argument, ".pat") != nullptr) {
        run_patch_job(argument, streams);
    } else if (std::strstr(argument, ".fff") != nullptr) {
        run_fff_job(argument, streams);
    } else if (std::strstr(argument, ".ini") != nullptr) {
        run_patch_set_job(argument, streams);
    } else if (std::strstr(argument, ".cfg") != nullptr) {
        run_timidity_cfg_job(argument, streams);
    } else {
        print_usage(invocation_name);
    }

    close_if_open(streams.input);
    close_if_open(streams.companion);
    return finish_run(0);
}
