// ultrasnd.ini as walked, one line at a time. A line is read whole, at any
// length: its first 199 characters (its line end among them when it comes
// within) are matched, the rest of it is dropped. The first row that fits a
// line decides:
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
//     8  reads as "%d=%s"                       an entry N=NAME: converted
//                                               at once when N is 0 to 127,
//                                               else "Skipping LINE"
//     9  anything else                          ignored
//
// The reads follow C's formatted-input rules: a blank in a format matches
// any run of white space, also none; %d skips white space and takes an
// optionally signed decimal number (one beyond 32 bits is out of range as
// well); %s skips white space and takes the run of characters up to the
// next white space. LINE in "Skipping LINE" is the line as matched, without
// its line end ("\n" or "\r\n").
//
// Entry N=NAME of the melodic section becomes gmp_%02x.xi from N + 1, of the
// drum section from N + 129, with the instrument name "%3d:NAME.pat" (the
// drum's number raised by 128). Its patch is the path as built: the
// directory, a '\' unless the directory is empty or ends in one, NAME and
// ".pat"; "Converting patch PATH" shows it so. A DOS folder keeps working
// where it is copied to: the patch is looked for
//   1. at the path as built: as given, then with '/' for every '\', then
//      with case folding;
//   2. under the ini file's own folder (the folder part of its name, with
//      '/' for '\' when it does not exist as written, "." when there is
//      none): the PatchDir's last folders, longest first, its drive ("C:")
//      dropped, then that folder itself; each as written, then with case
//      folding.
// Case folding: every part of the path not found as written matches the
// first entry of its folder, in byte order, that equals it ignoring ASCII
// case. The first file found converts; a FIFO or a device found refuses
// the entry ("Not a regular file: PATH", PATH where it was found; the path
// as built in place 1). A patch found nowhere is "Could not open patch
// PATH", PATH as built.
//
// An entry whose patch is missing, refused, or fails while it is read or
// converted is lost: "Not converted: program N NAME: TEXT" ("drum N NAME"),
// no gmp file of it, and the walk goes on; at the end "K of M entries not
// converted" (M the entries tried). A gmp file that cannot be created or
// written stops the walk with its error.
#include "sets/ultrasnd_ini.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "sets/set_entry.h"
#include "support/ascii.h"
#include "support/log.h"
#include "support/platform.h"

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

// "%d=%s": true when both the number and the name are there. A number
// beyond 32 bits reads saturated, outside every range an entry may take.
bool read_entry(const char* line, int32_t* number, char* name)
{
    if (scan_number(&line, number) == number_missing) {
        return false;
    }
    if (*line != '=') {
        return false;
    }
    ++line;
    return scan_word(&line, name);
}

// One line of the file, read whole.
struct ini_line {
    char text[line_capacity];  // its first 199 characters, the line end among them
                               // when it comes within
    int shown;                 // how many of them come before the line end
};

// The next line into `line`; false at the end of the file or when a read
// fails (the caller tells which).
bool read_ini_line(FILE* ini, ini_line& line)
{
    const int count_limit = line_capacity + 1;  // enough to compare with 199
    int kept = 0;
    int before_end = 0;  // characters before the line end, counted up to count_limit
    bool read_any = false;
    bool carriage_return_last = false;
    int c = 0;
    while ((c = host_getc(ini)) != EOF) {
        read_any = true;
        if (kept < line_capacity - 1) {
            line.text[kept++] = static_cast<char>(c);
        }
        if (c == '\n') {
            if (carriage_return_last) {
                --before_end;
            }
            break;
        }
        carriage_return_last = c == '\r';
        if (before_end < count_limit) {
            ++before_end;
        }
    }
    line.text[kept] = 0;
    line.shown = before_end < kept ? before_end : kept;
    return read_any && !stream_failed(ini);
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

// ------------------------------------------------------------ finding a patch

bool is_separator(char c)
{
    return c == '/' || c == '\\';
}

std::string with_slashes(std::string name)
{
    for (char& c : name) {
        if (c == '\\') {
            c = '/';
        }
    }
    return name;
}

// A folder and a name in it, joined as the host joins them.
std::string join_path(const std::string& folder, const std::string& name)
{
    std::vector<char> joined(folder.size() + name.size() + 2);
    join_folder_and_name(joined.data(), joined.size(), folder.c_str(), name.c_str());
    return joined.data();
}

// base and rest joined, with every part of rest (parted by '/' or '\\')
// that its folder does not hold as written replaced by the first of the
// folder's entries, in byte order, that equals it ignoring ASCII case; base
// stands as it is. False when a part matches no entry or its folder cannot
// be listed.
bool fold_case(const std::string& base, const std::string& rest, std::string& folded)
{
    folded = base;
    std::vector<std::string> names;
    size_t at = 0;
    while (at < rest.size()) {
        size_t end = at;
        while (end < rest.size() && !is_separator(rest[end])) {
            ++end;
        }
        std::string part = rest.substr(at, end - at);
        at = end + 1;
        if (part.empty()) {
            continue;
        }
        const std::string* match = nullptr;
        if (part != "." && part != "..") {
            if (!list_folder(folded, names)) {
                return false;
            }
            for (const std::string& name : names) {
                if (name == part) {
                    match = &name;
                    break;
                }
            }
            for (size_t i = 0; match == nullptr && i < names.size(); ++i) {
                if (equal_ignoring_case(names[i], part)) {
                    match = &names[i];
                }
            }
            if (match == nullptr) {
                return false;
            }
        }
        folded = join_path(folded, match != nullptr ? *match : part);
    }
    return true;
}

// The ini file's own folder, as the patches under it are looked for.
std::string ini_folder_of(const char* ini_name)
{
    std::string folder(ini_name, folder_length(ini_name));
    if (folder.empty()) {
        return ".";
    }
    name_form form = name_as_given;
    if (output_folder_state(folder.c_str(), &form) == folder_missing ||
        form == name_with_slashes) {
        folder = with_slashes(folder);
    }
    return folder;
}

enum place_result {
    place_missing,
    place_found,
    place_refused,  // a FIFO, a device or a socket: *where names it
};

// One place a patch may be: `written` as written (as given, then with '/'
// for every '\\'), then base + rest with case folding.
place_result look_in_place(const std::string& written, const std::string& base,
                           const std::string& rest, FILE** file, std::string* where)
{
    open_failure why = open_not_found;
    *file = open_user_file(written.c_str(), "rb", nullptr, &why);
    if (*file != nullptr) {
        return place_found;
    }
    if (why == open_not_regular) {
        *where = written;
        return place_refused;
    }
    std::string folded;
    if (!fold_case(base, rest, folded) || folded == written) {
        return place_missing;
    }
    *file = open_file_in_form(folded.c_str(), "rb", name_as_given, &why);
    if (*file != nullptr) {
        return place_found;
    }
    if (why == open_not_regular) {
        *where = folded;
        return place_refused;
    }
    return place_missing;
}

// The patch of an entry, into *file: at the path as built, then under the
// ini file's folder (see the top of this file).
run_error find_patch(const std::string& ini_folder, const char* patch_path,
                     const char* directory, const char* name, FILE** file)
{
    std::string where;
    std::string built = with_slashes(patch_path);
    size_t root = 0;
    while (root < built.size() && built[root] == '/') {
        ++root;
    }
    place_result result = look_in_place(patch_path, built.substr(0, root), built.substr(root),
                                        file, &where);
    if (result == place_refused) {
        return error_of(error_not_regular_file, patch_path);
    }

    // The PatchDir's folders, its drive dropped.
    const char* folders = directory;
    char first = ascii_lower(folders[0]);
    if (first >= 'a' && first <= 'z' && folders[1] == ':') {
        folders += 2;
    }
    std::vector<std::string> parts;
    std::string part;
    for (const char* c = folders;; ++c) {
        if (*c == 0 || is_separator(*c)) {
            if (!part.empty()) {
                parts.push_back(part);
            }
            part.clear();
            if (*c == 0) {
                break;
            }
        } else {
            part += *c;
        }
    }
    const std::string file_name = with_slashes(std::string(name) + ".pat");
    for (size_t first = 0; result == place_missing && first <= parts.size(); ++first) {
        std::string rest;
        for (size_t i = first; i < parts.size(); ++i) {
            rest += parts[i] + "/";
        }
        rest += file_name;
        result = look_in_place(join_path(ini_folder, rest), ini_folder, rest, file, &where);
    }
    if (result == place_refused) {
        return error_of(error_not_regular_file, where.c_str());
    }
    if (result == place_missing) {
        return error_of(error_open_named_patch, patch_path);
    }
    return no_error();
}

// One entry, N as written (0 to 127), handed on with its patch found or
// the reason it is lost.
run_error hand_on_entry(const std::string& ini_folder, int32_t number, const char* name, bool drum,
                        const char* directory, const set_entry_handler& handler)
{
    char patch_path[path_capacity];
    build_patch_path(patch_path, directory, name);
    int32_t set_number = drum ? number + 128 : number;
    char instrument_name[path_capacity];
    std::snprintf(instrument_name, sizeof instrument_name, "%3d:%s.pat", set_number, name);
    const entry_options options;
    set_entry entry = {drum, number, name, patch_path, instrument_name, &options, nullptr,
                       no_error()};
    entry.error = find_patch(ini_folder, patch_path, directory, name, &entry.patch);
    run_error error = handler.handle(entry, handler.context);
    if (entry.patch != nullptr) {
        close_file(entry.patch);
    }
    return error;
}

}  // namespace

run_error walk_ultrasnd_ini(FILE* ini, const char* ini_name, const run_context& run,
                            const set_entry_handler& handler)
{
    const std::string ini_folder = ini_folder_of(ini_name);
    ini_line line;
    char directory[line_capacity] = "";
    section_kind section = section_none;
    int32_t bank = 0;
    const listing skipped = {&run.log, handler.listed};

    while (read_ini_line(ini, line)) {
        const char* text = line.text;
        char name[line_capacity];
        int32_t number = 0;
        if (text[0] == '#' || text[0] == 0) {
            continue;
        }
        if (std::strstr(text, "[Melodic Bank") != nullptr) {
            section = section_melodic;
            bank = read_bank_number(text, "[Melodic Bank ");
        } else if (std::strstr(text, "[Drum Bank") != nullptr) {
            section = section_drum;
            bank = read_bank_number(text, "[Drum Bank ");
        } else if (std::strstr(text, "PatchDir=") != nullptr) {
            read_patch_directory(text, directory);
        } else if (std::strstr(text, "Patches]") != nullptr) {
            section = section_none;
        } else if (std::strstr(text, "BankName") != nullptr) {
            continue;
        } else if (section == section_none || bank != 0) {
            continue;
        } else if (read_entry(text, &number, name)) {
            if (number < 0 || number > 127) {
                list_message(skipped, "\nSkipping %.*s", line.shown, text);
                continue;
            }
            bool drum = section == section_drum;
            run_error error = hand_on_entry(ini_folder, number, name, drum, directory, handler);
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

run_error convert_ultrasnd_ini(FILE* ini, const char* ini_name, const run_context& run)
{
    set_job job = {&run, set_tally()};
    run_error error = walk_ultrasnd_ini(ini, ini_name, run, {convert_into_gmp_file, &job, true});
    return failed(error) ? error : set_tally_result(job.tally);
}
