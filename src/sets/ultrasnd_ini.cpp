// ultrasnd.ini as walked, one line at a time (at most 199 characters; a
// longer line comes in pieces that count as lines of their own). The first
// row that fits a line decides:
//
//   row  the line                               effect
//     1  begins with '#' or is empty text       comment
//     2  contains "[Melodic Bank"               melodic section, bank from
//                                               "[Melodic Bank %d" or 0
//     3  contains "[Drum Bank"                  drum section, bank from
//                                               "[Drum Bank %d" or 0
//     4  contains "PatchDir="                   directory from
//                                               "PatchDir=%s" or empty
//     5  contains "Patches]"                    no section
//     6  contains "BankName"                    ignored
//     7  no section, or a bank other than 0     ignored
//     8  reads as "%d=%s"                       an entry, converted at once
//     9  anything else                          ignored
//
// The reads follow C's formatted-input rules: a blank in a format matches
// any run of white space, also none; %d skips white space and takes an
// optionally signed decimal number; %s skips white space and takes the run
// of characters up to the next white space.
#include "sets/ultrasnd_ini.h"

#include <cstdint>
#include <cstring>

#include "sets/set_entry.h"
#include "support/log.h"
#include "support/platform.h"
#include "support/stream.h"

namespace {

const int line_capacity = 200;
// A word of a line holds at most 199 characters, so a path built of two of
// them with a separator and ".pat" fits.
const int path_capacity = 2 * line_capacity + 8;

enum section_kind {
    section_none,
    section_melodic,
    section_drum,
};

enum number_read {
    number_missing,
    number_out_of_range,
    number_read_ok,
};

bool is_scan_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

const char* skip_space(const char* text)
{
    while (is_scan_space(*text)) {
        ++text;
    }
    return text;
}

// Matches the literal part of a format at the start of *text; a blank in the
// literal matches any run of white space. Moves *text behind the match.
bool match_literal(const char** text, const char* literal)
{
    const char* at = *text;
    for (; *literal != 0; ++literal) {
        if (*literal == ' ') {
            at = skip_space(at);
        } else if (*at == *literal) {
            ++at;
        } else {
            return false;
        }
    }
    *text = at;
    return true;
}

// %d: an out-of-range number saturates, so it never reads as bank 0.
number_read scan_number(const char** text, int32_t* value)
{
    const char* at = skip_space(*text);
    bool negative = false;
    if (*at == '+' || *at == '-') {
        negative = *at == '-';
        ++at;
    }
    if (*at < '0' || *at > '9') {
        return number_missing;
    }
    const int64_t limit = negative ? -static_cast<int64_t>(INT32_MIN) : INT32_MAX;
    int64_t magnitude = 0;
    bool in_range = true;
    for (; *at >= '0' && *at <= '9'; ++at) {
        magnitude = magnitude * 10 + (*at - '0');
        if (magnitude > limit) {
            in_range = false;
            magnitude = limit;
        }
    }
    *value = static_cast<int32_t>(negative ? -magnitude : magnitude);
    *text = at;
    return in_range ? number_read_ok : number_out_of_range;
}

// %s into a buffer of line_capacity bytes; false when there is no word.
bool scan_word(const char** text, char* word)
{
    const char* at = skip_space(*text);
    int length = 0;
    while (*at != 0 && !is_scan_space(*at) && length < line_capacity - 1) {
        word[length++] = *at++;
    }
    word[length] = 0;
    *text = at;
    return length > 0;
}

int32_t read_bank_number(const char* line, const char* format_literal)
{
    int32_t bank = 0;
    if (!match_literal(&line, format_literal) || scan_number(&line, &bank) == number_missing) {
        return 0;
    }
    return bank;
}

void read_patch_directory(const char* line, char* directory)
{
    directory[0] = 0;
    if (match_literal(&line, "PatchDir=")) {
        scan_word(&line, directory);
    }
}

// "%d=%s": true when both the number and the name are there.
bool read_entry(const char* line, int32_t* number, char* name)
{
    if (scan_number(&line, number) != number_read_ok) {
        return false;
    }
    if (*line != '=') {
        return false;
    }
    ++line;
    return scan_word(&line, name);
}

void build_patch_path(char* path, const char* directory, const char* name)
{
    path[0] = 0;
    std::strcat(path, directory);
    size_t length = std::strlen(directory);
    if (length > 0 && directory[length - 1] != '\\') {
        std::strcat(path, "\\");
    }
    std::strcat(path, name);
    std::strcat(path, ".pat");
}

run_error convert_entry(int32_t number, const char* name, section_kind section,
                        const char* directory, const run_context& run)
{
    char patch_path[path_capacity];
    build_patch_path(patch_path, directory, name);
    if (section == section_drum) {
        number = as_signed32(static_cast<uint32_t>(number) + 128u);
    }

    open_failure why = open_not_found;
    FILE* input = open_user_file(patch_path, "rb", nullptr, &why);
    if (input == nullptr) {
        return why == open_not_regular ? error_of(error_not_regular_file, patch_path)
                                       : error_of(error_open_patch);
    }
    char instrument_name[path_capacity];
    std::snprintf(instrument_name, sizeof instrument_name, "%3d:%s.pat", number, name);
    run_error error =
        convert_set_entry(input, patch_path, number, instrument_name, entry_options(), run);
    close_file(input);
    return error;
}

}  // namespace

run_error convert_ultrasnd_ini(FILE* ini, const run_context& run)
{
    char line[line_capacity];
    char directory[line_capacity] = "";
    section_kind section = section_none;
    int32_t bank = 0;

    while (std::fgets(line, sizeof line, ini) != nullptr) {
        char name[line_capacity];
        int32_t number = 0;
        if (line[0] == '#' || line[0] == 0) {
            continue;
        }
        if (std::strstr(line, "[Melodic Bank") != nullptr) {
            section = section_melodic;
            bank = read_bank_number(line, "[Melodic Bank ");
        } else if (std::strstr(line, "[Drum Bank") != nullptr) {
            section = section_drum;
            bank = read_bank_number(line, "[Drum Bank ");
        } else if (std::strstr(line, "PatchDir=") != nullptr) {
            read_patch_directory(line, directory);
        } else if (std::strstr(line, "Patches]") != nullptr) {
            section = section_none;
        } else if (std::strstr(line, "BankName") != nullptr) {
            continue;
        } else if (section == section_none || bank != 0) {
            continue;
        } else if (read_entry(line, &number, name)) {
            run_error error = convert_entry(number, name, section, directory, run);
            if (failed(error)) {
                return error;
            }
        }
    }
    if (stream_failed(ini)) {
        return error_of(error_read_ini);
    }
    return no_error();
}
