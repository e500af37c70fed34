// One run, from the command line to the exit status:
//
//   1. the options and the names; on Windows the names' wildcards are
//      expanded here, as a Unix shell would have; a wrong call prints its
//      reason on standard error ("tembrix: ..."), then the usage text;
//   2. the output folder, when given, is checked before anything is read;
//   3. for each name in turn, its job, by the first extension of the
//      table of jobs (jobs.cpp) in the file's own name (its folders do
//      not count);
//      the job opens its input and runs; a failure comes back as a value
//      and is printed, and the run goes on with the next name;
//   4. "env" is written; the exit status: 1 when any name failed.
//
// One name runs as it always has: no heading, its error as "Error: TEXT".
// Several names each get a heading line "==> NAME <==" and an error names
// its name ("Error: NAME: TEXT"). On every output an error starts a line
// of its own and the run's output ends with a line feed (console_log).
#include "driver/driver.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "conversion/outputs.h"
#include "conversion/run_context.h"
#include "driver/jobs.h"
#include "support/platform.h"
#include "support/version.h"

namespace {

const char version_line[] = "Tembrix version " TEMBRIX_VERSION " by the Tembrix developers\n";

}  // namespace

int print_usage(console_log& log, const char* invocation_name, int status)
{
    std::string text = "\n";
    text += version_line;
    text += "Usage: ";
    text += invocation_name;
    text += " [OPTION]... NAME...\n"
            "Converts Gravis UltraSound patches into FastTracker 2 extended instruments,\n"
            "and MIDI songs into XM modules that play them.\n"
            "Each NAME is one job, chosen by the file's own name (matched in any case):\n";
    for (int rank = 0; rank < job_count; ++rank) {
        for (int j = 0; j < job_count; ++j) {
            if (job_table[j].usage_rank == rank) {
                text += job_usage(job_table[j]);
            }
        }
    }
    text += "Options:\n"
            "  --faithful            build each instrument to sound as timidity plays the\n"
            "                        patch; a patch of more than 16 waves keeps 16 (the\n"
            "                        default conversion stops at it)\n"
            "  --tempo BPM           with --faithful: time the envelopes for BPM beats a\n"
            "                        minute (32 to 255; default 125)\n"
            "  --set FILE            for a song: the GUS set (a timidity configuration or\n"
            "                        ultrasnd.ini) of its instruments; default: timidity's\n"
            "                        own configuration, else the freepats one\n"
            "  --rows-per-beat N     for a song: XM rows a beat (1 to 24; default 4)\n"
            "  -o, --output-dir DIR  write the .xi, .xm and env files into DIR, which\n"
            "                        must exist\n"
            "  -h, --help            print this text and exit\n"
            "      --version         print the version line and exit\n"
            "  --                    end the options: every word behind it is a NAME\n"
            "Several NAMEs are converted one after the other; a NAME that fails is\n"
            "reported and the run goes on. Existing files are replaced without warning.\n"
            "Exit status: 0 when every NAME was done, 1 when one failed or the command\n"
            "line was not understood.\n";
    write_console_text(log, text.c_str());
    return finish_run(status);
}

namespace {

// ------------------------------------------------------------ command line

enum request_kind {
    request_run,
    request_usage,    // not understood: the usage text, exit status 1
    request_help,     // --help: the usage text, exit status 0
    request_version,  // --version
};

struct command_line {
    request_kind request = request_run;
    // For request_usage: the first thing found wrong, and the word its
    // message names.
    tembrix_error wrong = error_none;
    std::string wrong_word;
    run_options options;
    bool tempo_given = false;
    std::vector<const char*> names;  // as given, before any expansion
};

// The call is wrong; the first reason found is the one told.
void call_is_wrong(command_line& line, tembrix_error why, const char* word = "")
{
    if (line.request == request_usage) {
        return;
    }
    line.request = request_usage;
    line.wrong = why;
    line.wrong_word = word;
}

void ask_for(command_line& line, request_kind request)
{
    if (line.request == request_run) {
        line.request = request;
    }
}

// A decimal number from `least` to `most`.
bool read_whole_number(const char* text, uint32_t least, uint32_t most, uint32_t* number)
{
    if (*text == 0) {
        return false;
    }
    uint32_t value = 0;
    for (; *text != 0; ++text) {
        if (*text < '0' || *text > '9') {
            return false;
        }
        value = value * 10 + static_cast<uint32_t>(*text - '0');
        if (value > most) {
            return false;
        }
    }
    if (value < least) {
        return false;
    }
    *number = value;
    return true;
}

// "--name" alone or "--name=VALUE".
bool is_long_option(const char* word, const char* name)
{
    size_t size = std::strlen(name);
    return std::strncmp(word, name, size) == 0 && (word[size] == 0 || word[size] == '=');
}

// The value of the option word argv[*index]: "--name=VALUE", "-oVALUE"
// (behind the name_size characters of the option's name), or else the next
// word, which it takes. Null when there is none.
const char* option_value(int argc, char** argv, int* index, size_t name_size)
{
    const char* word = argv[*index];
    if (word[name_size] != 0) {
        return word + name_size + (word[1] == '-' ? 1 : 0);
    }
    if (*index + 1 >= argc) {
        return nullptr;
    }
    ++*index;
    return argv[*index];
}

// The options that take no value.
const char* const flag_options[] = {"--faithful", "--help", "--version"};

const char* flag_option_of(const char* word)
{
    for (const char* flag : flag_options) {
        if (is_long_option(word, flag)) {
            return flag;
        }
    }
    return nullptr;
}

// One option word (and its value, when it takes the next word).
void read_option(command_line& line, int argc, char** argv, int* index)
{
    const char* word = argv[*index];
    const char* value = nullptr;
    const char* flag = flag_option_of(word);
    if (flag != nullptr) {
        if (word[std::strlen(flag)] == '=') {
            call_is_wrong(line, error_option_takes_no_value, flag);
        } else if (std::strcmp(flag, "--faithful") == 0) {
            line.options.conversion = conversion_faithful;
        } else {
            ask_for(line, std::strcmp(flag, "--help") == 0 ? request_help : request_version);
        }
    } else if (std::strcmp(word, "-h") == 0) {
        ask_for(line, request_help);
    } else if (word[1] == 'o' || is_long_option(word, "--output-dir")) {
        // "-o DIR" and "-oDIR", as getopt reads them.
        const char* name = word[1] == 'o' ? "-o" : "--output-dir";
        value = option_value(argc, argv, index, std::strlen(name));
        if (value == nullptr) {
            call_is_wrong(line, error_option_needs_value, name);
        } else {
            line.options.output_folder = value;
        }
    } else if (is_long_option(word, "--tempo")) {
        value = option_value(argc, argv, index, std::strlen("--tempo"));
        line.tempo_given = true;
        if (value == nullptr) {
            call_is_wrong(line, error_option_needs_value, "--tempo");
        } else if (!read_whole_number(value, min_tempo, max_tempo, &line.options.tempo)) {
            call_is_wrong(line, error_invalid_tempo, value);
        }
    } else if (is_long_option(word, "--set")) {
        value = option_value(argc, argv, index, std::strlen("--set"));
        if (value == nullptr) {
            call_is_wrong(line, error_option_needs_value, "--set");
        } else {
            line.options.set_file = value;
        }
    } else if (is_long_option(word, "--rows-per-beat")) {
        value = option_value(argc, argv, index, std::strlen("--rows-per-beat"));
        if (value == nullptr) {
            call_is_wrong(line, error_option_needs_value, "--rows-per-beat");
        } else if (!read_whole_number(value, 1, max_rows_per_beat, &line.options.rows_per_beat)) {
            call_is_wrong(line, error_invalid_rows_per_beat, value);
        }
    } else if (job_of(word) != nullptr) {
        line.names.push_back(word);
    } else {
        call_is_wrong(line, error_unrecognized_option, word);
    }
}

// Options stand anywhere before "--", in any order. A word that begins with
// '-' and is no option is a name when it names a job (as "-x.pat" always
// has); else the call is wrong. --help and --version are answered when
// nothing in the call is wrong, whatever else it holds.
command_line read_command_line(int argc, char** argv)
{
    command_line line;
    bool options_ended = false;
    for (int i = 1; i < argc; ++i) {
        const char* word = argv[i];
        if (options_ended || word[0] != '-' || word[1] == 0) {
            line.names.push_back(word);
        } else if (std::strcmp(word, "--") == 0) {
            options_ended = true;
        } else {
            read_option(line, argc, argv, &i);
        }
    }
    if (line.request != request_run) {
        return line;
    }
    if (line.tempo_given && line.options.conversion != conversion_faithful) {
        call_is_wrong(line, error_tempo_without_faithful);
    } else if (line.names.empty()) {
        call_is_wrong(line, error_no_name);
    }
    return line;
}

// A wrong call: its reason on standard error, then the usage text.
int refuse_call(console_log& log, const char* invocation_name, tembrix_error why,
                const char* word)
{
    tell_wrong_call(why, word);
    return print_usage(log, invocation_name, 1);
}

run_error check_output_folder(const char* folder, name_form* form_used)
{
    switch (output_folder_state(folder, form_used)) {
    case folder_writable:
        break;
    case folder_missing:
        return error_of(error_output_folder_missing, folder);
    case folder_not_folder:
        return error_of(error_output_folder_not_folder, folder);
    case folder_not_writable:
        return error_of(error_output_folder_not_writable, folder);
    }
    return no_error();
}

// The heading of one of several names: a line of its own, the names after
// the first a blank line apart.
void print_heading(console_log& log, const std::string& name, bool first)
{
    end_console_line(log);
    write_console_text(log, first ? "==> " : "\n==> ");
    write_console_text(log, name.c_str());
    log_message(log, " <==\n");
}

}  // namespace

int tembrix_main(int argc, char** argv)
{
    prepare_process();
    console_log log = open_console_log(stdout);
    const char* invocation_name = argc > 0 ? argv[0] : "tembrix";

    command_line line = read_command_line(argc, argv);
    switch (line.request) {
    case request_run:
        break;
    case request_usage:
        return refuse_call(log, invocation_name, line.wrong, line.wrong_word.c_str());
    case request_help:
        return print_usage(log, invocation_name, 0);
    case request_version:
        write_console_text(log, version_line);
        return finish_run(0);
    }

    std::vector<std::string> names;
    for (const char* name : line.names) {
        expand_wildcards(name, names);
    }
    for (const std::string& name : names) {
        if (job_of(name.c_str()) == nullptr) {
            return refuse_call(log, invocation_name, error_names_no_job, name.c_str());
        }
    }
    const bool several = names.size() > 1;

    if (line.options.output_folder != nullptr) {
        run_error error =
            check_output_folder(line.options.output_folder, &line.options.output_folder_form);
        if (failed(error)) {
            log_error(log, error);
            return finish_run(1);
        }
    }

    const run_options& options = line.options;
    envelope_side_file env = {};
    run_context run = {options, log, env};
    bool any_failed = false;
    for (size_t i = 0; i < names.size(); ++i) {
        const char* name = names[i].c_str();
        if (several) {
            print_heading(log, names[i], i == 0);
        }
        run_error error = run_job(*job_of(name), name, run);
        if (failed(error)) {
            any_failed = true;
            log_error(log, error, several ? name : nullptr);
        }
    }
    write_envelope_side_file(env, envelope_side_file_output(options).c_str(),
                             options.output_folder_form);
    end_console_line(log);
    return finish_run(any_failed ? 1 : 0);
}
