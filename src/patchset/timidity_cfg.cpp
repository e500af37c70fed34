// A timidity configuration as walked, one line at a time. Words are
// separated by blanks, tabs or carriage returns (so CRLF line ends work); a
// word that begins with '#' starts a comment to the end of the line, except
// the word "#extension" itself, which is dropped ("#extension comm 5 x"
// reads as "comm 5 x"). Directives are case-sensitive.
//
//   line                        effect
//   dir FOLDER...               each FOLDER is searched for patches, the one
//                               added last first; then the folders of the
//                               files being read, innermost first
//   source FILE...              each FILE is read at that point, as if it
//                               stood there (bank or drum set carry in and
//                               out); a relative name is taken from the
//                               folder of the file that names it, as is a
//                               relative FOLDER of "dir"
//   bank N                      entries below are programs of melodic bank N
//   drumset N                   entries below are notes of drum set N
//   bank MAP N, drumset MAP N   a GS/XG map's bank: not converted
//   N NAME [OPTION...]          program or drum note N (0 to 127) plays the
//                               patch NAME, ".pat" added unless NAME ends in
//                               it; options are read and ignored
//   N %font FILE ..., N %sample FILE ...
//                               not a GUS patch: "Skipping LINE"
//   soundfont FILE ...          "Skipping LINE": its programs are lost
//   progbase N (N not 0)        "Skipping LINE": numbers stay as written
//   copybank N, copydrumset N   "Skipping LINE" in a converted set
//   anything else               skipped quietly (font, map, opt, comm, ...)
//
// Lines before any bank or drumset line are melodic bank 0. Only melodic
// bank 0 and drum set 0 are converted: program N becomes gmp_%02x.xi from
// N + 1, drum note N from N + 129. LINE in "Skipping LINE" is the line's
// words, one blank apart, without its comment.
//
// Limits: a line keeps its first 1023 characters; when what is cut off is
// more than white space and the kept part has no comment, the run ends. At
// most 50 files are open at once (the given one and 49 sourced below it),
// and at most 64 dir folders are known. Nothing is allocated: the tables
// below are fixed, and each open file's line lives in its own call.
#include "patchset/timidity_cfg.h"

#include <cstdint>
#include <cstring>

#include "patchset/patch_set.h"
#include "support/log.h"
#include "support/platform.h"

namespace {

const int line_capacity = 1024;
const int path_capacity = 2 * line_capacity + 8;
const int nesting_limit = 50;
const int folder_limit = 64;

// A name in a message is cut to its first 200 characters, so that the
// error line keeps its line end within the log's 255 characters.
const int message_name_limit = 200;
static_assert(message_name_limit < static_cast<int>(error_name_capacity), "a cut name fits");

run_error cfg_error(tembrix_error code, const char* name)
{
    run_error error = error_of(code, name);
    error.name[message_name_limit] = 0;
    return error;
}

enum set_kind {
    set_melodic,
    set_drum,
};

struct cfg_walk {
    const run_context* run;
    set_kind kind;
    int32_t set_number;  // -1: not a number the walk can convert
    bool set_mapped;     // "bank MAP N": a GS/XG map, not converted
    int folder_count;
    char folders[folder_limit][path_capacity];  // in the order added
    uint32_t entries_tried;  // entries of the converted sets
    uint32_t entries_lost;   // of those, the ones not converted
    int file_count;
    FILE* files[nesting_limit];  // the given file and those it sources
    char file_names[nesting_limit][path_capacity];
};

bool set_is_converted(const cfg_walk& walk)
{
    return walk.set_number == 0 && !walk.set_mapped;
}

// ------------------------------------------------------------ reading lines

bool is_separator(int c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f' || c == 0;
}

enum line_read {
    line_whole,
    line_cut,  // more than white space was dropped behind 1023 characters
    line_none,
};

line_read read_line(FILE* file, char* line)
{
    int length = 0;
    bool dropped_text = false;
    int c = host_getc(file);
    if (c == EOF) {
        return line_none;
    }
    for (; c != EOF && c != '\n'; c = host_getc(file)) {
        if (length < line_capacity - 1) {
            line[length++] = static_cast<char>(c);
        } else if (!is_separator(c)) {
            dropped_text = true;
        }
    }
    line[length] = 0;
    return dropped_text ? line_cut : line_whole;
}

// Rewrites the line in place as its words one blank apart, without its
// comment; true when it had one.
bool normalise_line(char* line)
{
    const char* from = line;
    char* to = line;
    bool comment = false;
    while (true) {
        while (*from != 0 && is_separator(*from)) {
            ++from;
        }
        if (*from == 0) {
            break;
        }
        const char* word = from;
        while (*from != 0 && !is_separator(*from)) {
            ++from;
        }
        size_t length = static_cast<size_t>(from - word);
        if (word[0] == '#') {
            if (length == 10 && std::strncmp(word, "#extension", 10) == 0) {
                continue;
            }
            comment = true;
            break;
        }
        if (to != line) {
            *to++ = ' ';
        }
        std::memmove(to, word, length);
        to += length;
    }
    *to = 0;
    return comment;
}

// The next word of a normalised line into word (line_capacity bytes);
// false when there is none.
bool next_word(const char** cursor, char* word)
{
    const char* at = *cursor;
    if (*at == ' ') {
        ++at;
    }
    size_t length = 0;
    while (at[length] != 0 && at[length] != ' ') {
        ++length;
    }
    std::memcpy(word, at, length);
    word[length] = 0;
    *cursor = at + length;
    return length > 0;
}

// A word of decimal digits with an optional sign; a value beyond 32 bits
// saturates, so it stays out of every range the walk tests.
bool read_number(const char* word, int32_t* value)
{
    bool negative = word[0] == '-';
    if (word[0] == '-' || word[0] == '+') {
        ++word;
    }
    if (*word == 0) {
        return false;
    }
    int64_t magnitude = 0;
    for (; *word != 0; ++word) {
        if (*word < '0' || *word > '9') {
            return false;
        }
        magnitude = magnitude * 10 + (*word - '0');
        if (magnitude > INT32_MAX) {
            magnitude = INT32_MAX;
        }
    }
    *value = static_cast<int32_t>(negative ? -magnitude : magnitude);
    return true;
}

// ------------------------------------------------------------ names

const char* innermost_file_name(const cfg_walk& walk)
{
    return walk.file_names[walk.file_count - 1];
}

// A name from the configuration as a host name: absolute as it stands,
// relative from the folder of the file that names it.
run_error resolve_name(const cfg_walk& walk, const char* name, char* path)
{
    char folder[path_capacity];
    const char* naming_file = innermost_file_name(walk);
    size_t length = is_absolute_name(name) ? 0 : folder_length(naming_file);
    std::memcpy(folder, naming_file, length);
    folder[length] = 0;
    if (!join_folder_and_name(path, path_capacity, folder, name)) {
        return cfg_error(error_cfg_long_name, name);
    }
    return no_error();
}

// Opens folder + name into *opened (null when it does not open); the path
// it tried goes to path. Fails when the two do not fit.
run_error open_in_folder(const char* folder, size_t folder_size, const char* name, char* path,
                         FILE** opened)
{
    char prefix[path_capacity];
    std::memcpy(prefix, folder, folder_size);
    prefix[folder_size] = 0;
    *opened = nullptr;
    if (!join_folder_and_name(path, path_capacity, prefix, name)) {
        return cfg_error(error_cfg_long_name, name);
    }
    *opened = open_user_file(path, "rb", nullptr);
    return no_error();
}

// The patch file into *patch (null when none opens): as it stands when
// absolute; else in the dir folders, the one added last first, then in the
// folders of the files being read, innermost first.
run_error find_patch(const cfg_walk& walk, const char* file_name, char* path, FILE** patch)
{
    if (is_absolute_name(file_name)) {
        return open_in_folder("", 0, file_name, path, patch);
    }
    for (int i = walk.folder_count - 1; i >= 0; --i) {
        const char* folder = walk.folders[i];
        run_error error = open_in_folder(folder, std::strlen(folder), file_name, path, patch);
        if (failed(error) || *patch != nullptr) {
            return error;
        }
    }
    for (int i = walk.file_count - 1; i >= 0; --i) {
        const char* naming_file = walk.file_names[i];
        run_error error =
            open_in_folder(naming_file, folder_length(naming_file), file_name, path, patch);
        if (failed(error) || *patch != nullptr) {
            return error;
        }
    }
    return no_error();
}

// ------------------------------------------------------------ directives

void skip_with_line(const cfg_walk& walk, const char* line)
{
    log_message(walk.run->log, "\nSkipping %s", line);
}

run_error add_folders(cfg_walk& walk, const char* rest)
{
    char word[line_capacity];
    while (next_word(&rest, word)) {
        if (walk.folder_count == folder_limit) {
            return cfg_error(error_cfg_folders, word);
        }
        run_error error = resolve_name(walk, word, walk.folders[walk.folder_count]);
        if (failed(error)) {
            return error;
        }
        ++walk.folder_count;
    }
    return no_error();
}

void select_set(cfg_walk& walk, set_kind kind, const char* rest)
{
    char first[line_capacity];
    char second[line_capacity];
    walk.kind = kind;
    walk.set_number = -1;
    walk.set_mapped = false;
    bool has_first = next_word(&rest, first);
    bool has_second = next_word(&rest, second);
    int32_t number = 0;
    if (has_first && !has_second && read_number(first, &number)) {
        walk.set_number = number;
    } else if (has_second && !read_number(first, &number) && read_number(second, &number)) {
        walk.set_number = number;
        walk.set_mapped = true;
    }
}

// An entry is lost, and the walk goes on, when its patch is missing or
// cannot be converted; a gmp file that cannot be made stops the walk, as
// every later one would fail the same way.
bool entry_may_be_lost(tembrix_error code)
{
    return code != error_create_file && code != error_write_file && code != error_cfg_long_name;
}

// "Not converted: program 84 Charang: More than 16 waves in layer", with
// the name as the configuration gives it (its first 100 characters).
void report_lost_entry(const cfg_walk& walk, int32_t number, const char* name,
                       const run_error& error)
{
    char reason[error_name_capacity];
    format_error(reason, sizeof reason, error.code, error.name);
    log_message(walk.run->log, "\nNot converted: %s %d %.100s: %s",
                walk.kind == set_drum ? "drum" : "program", number, name, reason);
}

run_error convert_entry(const cfg_walk& walk, int32_t number, const char* name,
                        const char* file_name)
{
    char path[path_capacity];
    FILE* patch = nullptr;
    run_error error = find_patch(walk, file_name, path, &patch);
    if (failed(error)) {
        return error;
    }
    if (patch == nullptr) {
        return cfg_error(error_open_named_patch, name);
    }
    char instrument_name[line_capacity + 16];
    std::snprintf(instrument_name, sizeof instrument_name, "%3d:%s", number,
                  file_name + folder_length(file_name));
    int32_t set_number = walk.kind == set_drum ? number + 128 : number;
    patch_options entry;
    entry.drum = walk.kind == set_drum;
    error = convert_set_entry(patch, path, set_number, instrument_name, entry, *walk.run);
    close_file(patch);
    return error;
}

run_error read_entry(cfg_walk& walk, int32_t number, const char* rest, const char* line)
{
    char name[line_capacity];
    if (!set_is_converted(walk) || number < 0 || number > 127 || !next_word(&rest, name)) {
        return no_error();
    }
    if (name[0] == '%') {
        skip_with_line(walk, line);
        return no_error();
    }
    char file_name[line_capacity + 8];
    size_t length = std::strlen(name);
    bool has_extension = length >= 4 && std::strcmp(name + length - 4, ".pat") == 0;
    std::snprintf(file_name, sizeof file_name, "%s%s", name, has_extension ? "" : ".pat");

    ++walk.entries_tried;
    run_error error = convert_entry(walk, number, name, file_name);
    if (failed(error) && entry_may_be_lost(error.code)) {
        report_lost_entry(walk, number, name, error);
        ++walk.entries_lost;
        return no_error();
    }
    return error;
}

run_error walk_file(cfg_walk& walk, FILE* file);

// Checks a sourced file against those still open, then walks it.
run_error walk_sourced_file(cfg_walk& walk, FILE* file, const char* path, const char* word)
{
    for (int i = 0; i < walk.file_count; ++i) {
        if (std::strcmp(walk.file_names[i], path) == 0 || same_open_file(walk.files[i], file)) {
            return cfg_error(error_cfg_source_loop, word);
        }
    }
    if (walk.file_count == nesting_limit) {
        return cfg_error(error_cfg_nesting, word);
    }
    walk.files[walk.file_count] = file;
    std::memcpy(walk.file_names[walk.file_count], path, path_capacity);
    ++walk.file_count;
    run_error error = walk_file(walk, file);
    --walk.file_count;
    return error;
}

run_error source_files(cfg_walk& walk, const char* rest)
{
    char word[line_capacity];
    while (next_word(&rest, word)) {
        char path[path_capacity];
        run_error error = resolve_name(walk, word, path);
        if (failed(error)) {
            return error;
        }
        FILE* file = open_user_file(path, "rb", nullptr);
        if (file == nullptr) {
            return cfg_error(error_open_sourced_cfg, word);
        }
        error = walk_sourced_file(walk, file, path, word);
        close_file(file);
        if (failed(error)) {
            return error;
        }
    }
    return no_error();
}

run_error read_directive(cfg_walk& walk, const char* line)
{
    char first[line_capacity];
    const char* rest = line;
    if (!next_word(&rest, first)) {
        return no_error();
    }
    char word[line_capacity];
    int32_t number = 0;
    if (read_number(first, &number)) {
        return read_entry(walk, number, rest, line);
    }
    if (std::strcmp(first, "dir") == 0) {
        return add_folders(walk, rest);
    }
    if (std::strcmp(first, "source") == 0) {
        return source_files(walk, rest);
    }
    if (std::strcmp(first, "bank") == 0) {
        select_set(walk, set_melodic, rest);
    } else if (std::strcmp(first, "drumset") == 0) {
        select_set(walk, set_drum, rest);
    } else if (std::strcmp(first, "soundfont") == 0) {
        skip_with_line(walk, line);
    } else if (std::strcmp(first, "progbase") == 0) {
        if (next_word(&rest, word) && read_number(word, &number) && number != 0) {
            skip_with_line(walk, line);
        }
    } else if (std::strcmp(first, "copybank") == 0 || std::strcmp(first, "copydrumset") == 0) {
        if (set_is_converted(walk)) {
            skip_with_line(walk, line);
        }
    }
    return no_error();
}

run_error walk_file(cfg_walk& walk, FILE* file)
{
    char line[line_capacity];
    line_read read;
    while ((read = read_line(file, line)) != line_none) {
        bool comment = normalise_line(line);
        if (read == line_cut && !comment) {
            return cfg_error(error_cfg_long_line, "");
        }
        run_error error = read_directive(walk, line);
        if (failed(error)) {
            return error;
        }
    }
    if (std::ferror(file) != 0) {
        return cfg_error(error_read_cfg, "");
    }
    return no_error();
}

}  // namespace

run_error convert_timidity_cfg(FILE* cfg, const char* cfg_name, const run_context& run)
{
    // The walk's tables (folders and open files, each name up to 2 KiB) live
    // here for the one walk; nothing else holds them.
    cfg_walk walk;
    walk.run = &run;
    walk.kind = set_melodic;
    walk.set_number = 0;
    walk.set_mapped = false;
    walk.folder_count = 0;
    walk.files[0] = cfg;
    if (std::snprintf(walk.file_names[0], path_capacity, "%s", cfg_name) >= path_capacity) {
        return cfg_error(error_cfg_long_name, cfg_name);
    }
    walk.file_count = 1;
    walk.entries_tried = 0;
    walk.entries_lost = 0;
    run_error error = walk_file(walk, cfg);
    if (failed(error)) {
        return error;
    }
    if (walk.entries_tried == 0) {
        return error_of(error_cfg_no_patch);
    }
    if (walk.entries_lost > 0) {
        char counts[32];
        std::snprintf(counts, sizeof counts, "%u of %u", static_cast<unsigned>(walk.entries_lost),
                      static_cast<unsigned>(walk.entries_tried));
        return error_of(error_cfg_entries_lost, counts);
    }
    return no_error();
}
