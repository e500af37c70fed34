// A timidity configuration as timidity reads it, for everything that decides
// which patch file plays a program or a drum note.
//
// Lines and words are read as timidity splits them (cfg_words.cpp), and an
// entry's options as timidity reads them (cfg_entry_options.cpp).
//
// Records, by their first word:
//
//   line                      effect
//   dir FOLDER...             each FOLDER, in order, becomes the newest dir
//                             folder (one already known moves there); a
//                             relative FOLDER is taken from the folder of
//                             the file that names it
//   source FILE...            each FILE is read at that point; a relative
//   trysource FILE...         FILE is looked for in the dir folders known
//                             then, newest first, then in the folders of the
//                             files being read, innermost first; trysource
//                             passes over a FILE that is not found. A FILE
//                             that is one still open is a loop. A FILE
//                             named NAME.gz is inflated first (as is the
//                             given one).
//   bank N                    the entries below in this file are programs
//                             of melodic bank N
//   drumset N                 ... notes of drum set N - progbase
//   bank MAP N, drumset MAP N a GS/XG map's bank: not converted
//   bank N PROG NAME [OPT...] one entry: program PROG - progbase of bank N
//   drumset N NOTE NAME [OPT...]
//                             one entry: note NOTE of drum set N - progbase;
//                             neither changes the bank of the lines below
//   PROG NAME [OPT...]        an entry of the file's bank: program
//                             PROG - progbase, or drum note PROG; PROG
//                             begins with a digit, the result is 0 to 127
//   undef N                   program (or drum note) N of the file's bank,
//                             N as written (no progbase), plays nothing
//   progbase N                N (beginning with a digit) is taken from the
//                             program numbers of every line below, in this
//                             file and in those that follow
//   PROG %font ..., PROG %sample ...
//                             not a GUS patch: "Skipping LINE"
//   soundfont FILE ...        "Skipping LINE": its programs are lost
//   copybank N, copydrumset N "Skipping LINE" in a converted set
//   anything else             skipped quietly (font, map, opt, comm, ...)
//
// Each file has its own bank: the given file starts in melodic bank 0, a
// sourced file with none (its entries before its first bank or drumset
// line print "Skipping LINE"), and a file goes on with its own bank when a
// file it sources ends. progbase and the dir folders stay as a sourced file
// leaves them.
//
// Only melodic bank 0 and drum set 0 are converted, and of each program or
// drum note the entry that holds it when the whole configuration has been
// read (a later entry for it replaces an earlier one, undef empties it),
// in the order of those entries: program N becomes gmp_%02x.xi from N + 1,
// drum note N from N + 129, with the instrument name "%3d:" N and the patch
// file's own name (without ".gz"). LINE in "Skipping LINE" is the line's words,
// one blank apart, without its comment.
//
// An entry's patch NAME is tried as written, then with ".pat", ".gz" and
// ".pat.gz" added (an ending NAME already has is not added again); each
// name in the dir folders known at the end, newest first, then in the
// folders of the files being read at the entry, innermost first, before
// the next name; an absolute name as it stands. A name found that ends in
// ".gz" (in any case) is inflated and converted as its uncompressed bytes.
// The entry's options (KEY=VALUE) go with it to the conversion: amp=, pan=,
// tune=, note=, keep= and strip= as timidity reads them; an option timidity
// would refuse prints "Skipping OPTION in LINE" and is left out; the other
// options timidity knows are read and ignored.
//
// The walk reads the configuration twice: the first time for which entry
// holds each program and drum note, and which dir folders are known at the
// end; the second time it converts. Only regular files are read (a FIFO or
// a device is refused before it is opened), so the given file can always be
// read again.
//
// Limits: a line keeps its first 1023 characters; when what is cut off is
// more than white space and the kept part has no comment, the run ends. At
// most 50 files are open at once (the given one and 49 sourced below it),
// and at most 64 dir folders are known. A line with its variables put in
// holds 1023 characters and one folder name at most ("Name too long"). A
// compressed configuration inflates to 64 MiB at most, a compressed patch
// to 1 GiB. The walk's tables are fixed, made once for the walk, and each
// open file's line lives in its own call.
//
// The work is bounded too: one pass reads at most 1000 files (the given one
// and every file sourced, each time it is sourced) and 1,000,000 lines, so
// that files sourcing each other more than once (31 files, each sourcing
// the next twice, read 2^31 files) end the run at once instead of keeping
// it busy for ever. A file sourced again is read again, as timidity reads
// it: its entries take their slots back from those read in between, its dir
// lines move their folders to the front again, its progbase comes back.
// Real collections (freepats, eawpats, Debian's timidity.cfg) read a
// handful of files and a few thousand lines.
#include "sets/timidity_cfg.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "sets/cfg_entry_options.h"
#include "sets/cfg_words.h"
#include "sets/set_entry.h"
#include "support/gzip.h"
#include "support/log.h"
#include "support/platform.h"

namespace {

const int line_capacity = cfg_line_capacity;
const int path_capacity = cfg_path_capacity;
const int text_capacity = cfg_text_capacity;
const int nesting_limit = 50;
const uint32_t files_read_limit = 1000;   // in one pass: the given file and every source read
const uint32_t lines_read_limit = 1000000;  // in one pass, of every file read
const int folder_limit = 64;
const int slot_count = 256;  // 128 programs of bank 0, then 128 notes of drum set 0
const uint32_t no_assignment = UINT32_MAX;
// A compressed configuration inflates to this size at most.
const uint64_t inflated_cfg_limit = uint64_t(64) << 20;


enum set_kind {
    set_melodic,
    set_drum,
};

// The bank that a file's entries go to.
struct file_bank {
    bool chosen;         // false in a sourced file before its first bank line
    set_kind kind;
    int32_t number;      // -1: not a number the walk converts
    bool mapped;         // "bank MAP N": a GS/XG map, not converted
};

struct folder_list {
    int count;
    char folders[folder_limit][path_capacity];  // the oldest first
};

enum walk_pass {
    pass_find_entries,  // which entry holds each slot; the dir folders at the end
    pass_convert,
};

struct cfg_walk {
    const run_context* run;
    const set_entry_handler* handler;  // takes each entry of the second pass
    walk_pass pass;
    int32_t progbase;
    folder_list folders;        // the dir folders known so far
    folder_list last_folders;   // those known at the end: where patches are found
    uint32_t assignments;       // entries of the converted sets read so far
    uint32_t slot_holder[slot_count];  // the assignment that holds each slot at the end
    uint32_t entries;           // entries handed on in the second pass
    uint32_t files_read;        // in this pass, the given one included
    uint32_t lines_read;        // in this pass
    int file_count;
    FILE* files[nesting_limit];  // the given file and those it sources
    char file_names[nesting_limit][path_capacity];
};

bool is_converted(const file_bank& bank)
{
    return bank.chosen && bank.number == 0 && !bank.mapped;
}

bool ends_with(const char* text, const char* ending)
{
    size_t length = std::strlen(text);
    size_t ending_length = std::strlen(ending);
    return length >= ending_length && std::strcmp(text + length - ending_length, ending) == 0;
}

// ".gz" in any case, as timidity decides to inflate.
bool ends_in_gz(const char* text)
{
    size_t length = std::strlen(text);
    if (length < 3) {
        return false;
    }
    const char* tail = text + length - 3;
    return tail[0] == '.' && (tail[1] == 'g' || tail[1] == 'G') && (tail[2] == 'z' || tail[2] == 'Z');
}

void skip_with_line(const cfg_walk& walk, const cfg_line& line)
{
    if (walk.pass != pass_convert) {
        return;
    }
    char text[line_capacity];
    join_cfg_words(line, text, sizeof text);
    list_message({&walk.run->log, walk.handler->listed}, "\nSkipping %s", text);
}

// ------------------------------------------------------------ names

const char* innermost_file_name(const cfg_walk& walk)
{
    return walk.file_names[walk.file_count - 1];
}

// A folder from the configuration as a host name: absolute as it stands,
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
// it tried goes to path. Fails when the two do not fit, or when the path
// names a FIFO or a device.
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
    open_failure why = open_not_found;
    *opened = open_user_file(path, "rb", nullptr, &why);
    if (why == open_not_regular) {
        return cfg_error(error_not_regular_file, path);
    }
    return no_error();
}

// A name into *file (null when none opens): as it stands when absolute;
// else in the given dir folders, newest first, then in the folders of the
// files being read, innermost first.
run_error find_file(const cfg_walk& walk, const folder_list& folders, const char* name,
                    char* path, FILE** file)
{
    if (is_absolute_name(name)) {
        return open_in_folder("", 0, name, path, file);
    }
    for (int i = folders.count - 1; i >= 0; --i) {
        const char* folder = folders.folders[i];
        run_error error = open_in_folder(folder, std::strlen(folder), name, path, file);
        if (failed(error) || *file != nullptr) {
            return error;
        }
    }
    for (int i = walk.file_count - 1; i >= 0; --i) {
        const char* naming_file = walk.file_names[i];
        run_error error = open_in_folder(naming_file, folder_length(naming_file), name, path, file);
        if (failed(error) || *file != nullptr) {
            return error;
        }
    }
    return no_error();
}

// A patch found for an entry: the open file (inflated when compressed),
// the path it was found at, and the name it was found by.
struct found_patch {
    FILE* file;
    char path[path_capacity];
    char name[text_capacity + 16];
};

// The patch NAME as written, then NAME.pat, NAME.gz and NAME.pat.gz, each
// through every folder before the next. A compressed one that does not
// inflate fails the entry.
run_error find_patch(const cfg_walk& walk, const char* name, found_patch& found)
{
    static const char* const endings[] = {"", ".pat", ".gz", ".pat.gz"};
    found.file = nullptr;
    for (const char* ending : endings) {
        if (*ending != 0 && ends_with(name, ending)) {
            continue;
        }
        std::snprintf(found.name, sizeof found.name, "%s%s", name, ending);
        run_error error = find_file(walk, walk.last_folders, found.name, found.path, &found.file);
        if (failed(error)) {
            return error;
        }
        if (found.file == nullptr) {
            continue;
        }
        if (!ends_in_gz(found.name)) {
            return no_error();
        }
        gzip_failure why = gzip_no_failure;
        FILE* inflated = inflate_gzip(found.file, gzip_default_limit, &why);
        close_file(found.file);
        found.file = inflated;
        if (inflated == nullptr) {
            char reason[error_name_capacity];
            std::snprintf(reason, sizeof reason, "%.150s: it %s", found.name,
                          gzip_failure_text(why));
            return error_of(error_read_compressed_patch, reason);
        }
        return no_error();
    }
    return cfg_error(error_open_named_patch, name);
}


// ------------------------------------------------------------ entries

// The entry handed on with its patch found, or the reason it is lost.
run_error hand_on_entry(cfg_walk& walk, set_kind kind, int32_t number, const char* name,
                        const entry_options& options)
{
    found_patch found;
    set_entry entry = {kind == set_drum, number, name, found.path, nullptr, &options, nullptr,
                       no_error()};
    entry.error = find_patch(walk, name, found);
    // The instrument name is the file's own, as the uncompressed file has it.
    char instrument_name[line_capacity + 32];
    if (!failed(entry.error)) {
        char* file_name = found.name + folder_length(found.name);
        if (ends_in_gz(file_name)) {
            file_name[std::strlen(file_name) - 3] = 0;
        }
        std::snprintf(instrument_name, sizeof instrument_name, "%3d:%s", number, file_name);
        entry.instrument_name = instrument_name;
        entry.patch = found.file;
    }
    ++walk.entries;
    run_error error = walk.handler->handle(entry, walk.handler->context);
    if (entry.patch != nullptr) {
        close_file(entry.patch);
    }
    return error;
}

// An entry: `words` are "PROG NAME [OPTION...]" of `line`, for the given
// bank (set_number already less progbase).
run_error read_entry(cfg_walk& walk, const file_bank& bank, char* const* words, int count,
                     const cfg_line& line)
{
    int64_t number = read_cfg_number(words[0]);
    if (bank.kind == set_melodic) {
        number -= walk.progbase;
    }
    if (number < 0 || number > 127) {
        return no_error();
    }
    if (!bank.chosen) {
        skip_with_line(walk, line);  // timidity asks for a bank first
        return no_error();
    }
    if (!is_converted(bank)) {
        return no_error();
    }
    int slot = static_cast<int>(number) + (bank.kind == set_drum ? 128 : 0);
    uint32_t assignment = walk.assignments++;
    if (walk.pass == pass_find_entries) {
        walk.slot_holder[slot] = assignment;
        return no_error();
    }
    if (walk.slot_holder[slot] != assignment) {
        return no_error();  // a later line takes the slot
    }
    const char* name = words[1];
    if (name[0] == '%') {
        skip_with_line(walk, line);
        return no_error();
    }
    entry_options entry;
    entry.drum = bank.kind == set_drum;
    if (entry.drum) {
        entry.drum_note = static_cast<int32_t>(number);  // the key it plays on
    }
    for (int i = 2; i < count; ++i) {
        if (!read_timidity_option(words[i], entry)) {
            char text[line_capacity];
            join_cfg_words(line, text, sizeof text);
            list_message({&walk.run->log, walk.handler->listed}, "\nSkipping %.100s in %s",
                         words[i], text);
        }
    }

    return hand_on_entry(walk, bank.kind, static_cast<int32_t>(number), name, entry);
}

void undefine(cfg_walk& walk, const file_bank& bank, const char* word)
{
    int32_t number = read_cfg_number(word);
    if (number < 0 || number > 127 || !is_converted(bank) || walk.pass != pass_find_entries) {
        return;
    }
    walk.slot_holder[number + (bank.kind == set_drum ? 128 : 0)] = no_assignment;
}

// ------------------------------------------------------------ directives

run_error add_folders(cfg_walk& walk, const cfg_line& line)
{
    folder_list& list = walk.folders;
    for (int w = 1; w < line.count; ++w) {
        char path[path_capacity];
        run_error error = resolve_name(walk, line.words[w], path);
        if (failed(error)) {
            return error;
        }
        int known = 0;
        while (known < list.count && std::strcmp(list.folders[known], path) != 0) {
            ++known;
        }
        if (known == list.count) {
            if (list.count == folder_limit) {
                return cfg_error(error_cfg_folders, line.words[w]);
            }
            ++list.count;
        }
        // Known or new, it becomes the newest.
        for (int i = known; i + 1 < list.count; ++i) {
            std::memcpy(list.folders[i], list.folders[i + 1], path_capacity);
        }
        std::memcpy(list.folders[list.count - 1], path, path_capacity);
    }
    return no_error();
}

// "bank ..." and "drumset ...": a new bank for the file, or one entry.
run_error read_bank_line(cfg_walk& walk, file_bank& bank, set_kind kind, const cfg_line& line)
{
    if (line.count < 2) {
        bank = {true, kind, -1, false};
        return no_error();
    }
    if (line.count != 2 && !cfg_starts_with_digit(line.words[1])) {
        // A map's bank, or an entry of one: not converted.
        if (line.count == 3) {
            bank = {true, kind, -1, true};
        }
        return no_error();
    }
    int64_t number = read_cfg_number(line.words[1]);
    if (kind == set_drum) {
        number -= walk.progbase;
    }
    int32_t set_number = number >= 0 && number <= 127 ? static_cast<int32_t>(number) : -1;
    if (line.count == 2) {
        bank = {true, kind, set_number, false};
        return no_error();
    }
    if (line.count < 4 || !cfg_starts_with_digit(line.words[2])) {
        bank = {true, kind, -1, false};
        return no_error();
    }
    file_bank single = {true, kind, set_number, false};
    return read_entry(walk, single, line.words + 2, line.count - 2, line);
}

run_error walk_file(cfg_walk& walk, FILE* file, file_bank bank);

// A compressed configuration (NAME.gz) inflated into *text, which the
// caller closes.
run_error inflate_configuration(FILE* compressed, const char* name, FILE** text)
{
    gzip_failure why = gzip_no_failure;
    *text = inflate_gzip(compressed, inflated_cfg_limit, &why);
    if (*text == nullptr) {
        char reason[error_name_capacity];
        std::snprintf(reason, sizeof reason, "%.150s: it %s", name, gzip_failure_text(why));
        return error_of(error_open_sourced_cfg, reason);
    }
    return no_error();
}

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
    if (walk.files_read == files_read_limit) {
        return error_of(error_cfg_files_read);
    }
    ++walk.files_read;
    FILE* text = file;
    if (ends_in_gz(path)) {
        run_error error = inflate_configuration(file, word, &text);
        if (failed(error)) {
            return error;
        }
    }
    walk.files[walk.file_count] = file;
    std::memcpy(walk.file_names[walk.file_count], path, path_capacity);
    ++walk.file_count;
    run_error error = walk_file(walk, text, file_bank{false, set_melodic, -1, false});
    --walk.file_count;
    if (text != file) {
        close_file(text);
    }
    return error;
}

run_error source_files(cfg_walk& walk, const cfg_line& line, bool must_exist)
{
    for (int w = 1; w < line.count; ++w) {
        const char* word = line.words[w];
        char path[path_capacity];
        FILE* file = nullptr;
        run_error error = find_file(walk, walk.folders, word, path, &file);
        if (failed(error)) {
            return error;
        }
        if (file == nullptr) {
            if (must_exist) {
                return cfg_error(error_open_sourced_cfg, word);
            }
            continue;
        }
        error = walk_sourced_file(walk, file, path, word);
        close_file(file);
        if (failed(error)) {
            return error;
        }
    }
    return no_error();
}

run_error read_directive(cfg_walk& walk, file_bank& bank, const cfg_line& line)
{
    if (line.count == 0) {
        return no_error();
    }
    const char* first = line.words[0];
    if (cfg_starts_with_digit(first)) {
        return line.count >= 2 ? read_entry(walk, bank, line.words, line.count, line) : no_error();
    }
    if (std::strcmp(first, "dir") == 0) {
        return add_folders(walk, line);
    }
    if (std::strcmp(first, "source") == 0 || std::strcmp(first, "trysource") == 0) {
        return source_files(walk, line, first[0] == 's');
    }
    if (std::strcmp(first, "bank") == 0) {
        return read_bank_line(walk, bank, set_melodic, line);
    }
    if (std::strcmp(first, "drumset") == 0) {
        return read_bank_line(walk, bank, set_drum, line);
    }
    if (std::strcmp(first, "progbase") == 0) {
        if (line.count >= 2 && cfg_starts_with_digit(line.words[1])) {
            walk.progbase = read_cfg_number(line.words[1]);
        }
    } else if (std::strcmp(first, "undef") == 0) {
        if (line.count >= 2) {
            undefine(walk, bank, line.words[1]);
        }
    } else if (std::strcmp(first, "soundfont") == 0) {
        skip_with_line(walk, line);
    } else if (std::strcmp(first, "copybank") == 0 || std::strcmp(first, "copydrumset") == 0) {
        if (is_converted(bank)) {
            skip_with_line(walk, line);
        }
    }
    return no_error();
}

run_error walk_file(cfg_walk& walk, FILE* file, file_bank bank)
{
    cfg_line line;
    cfg_line_read read;
    bool first_line = true;
    while ((read = read_cfg_line(file, line.text)) != cfg_line_none) {
        if (walk.lines_read == lines_read_limit) {
            return error_of(error_cfg_lines_read);
        }
        ++walk.lines_read;
        if (first_line && std::strncmp(line.text, "\xEF\xBB\xBF", 3) == 0) {
            std::memmove(line.text, line.text + 3, std::strlen(line.text + 3) + 1);
        }
        first_line = false;
        run_error error = expand_cfg_variables(line, walk.file_names[walk.file_count - 1]);
        if (failed(error)) {
            return error;
        }
        split_cfg_line(line);
        if (read == cfg_line_cut && !line.comment) {
            return cfg_error(error_cfg_long_line, "");
        }
        if (line.unreadable) {
            continue;
        }
        error = read_directive(walk, bank, line);
        if (failed(error)) {
            return error;
        }
    }
    if (std::ferror(file) != 0) {
        return cfg_error(error_read_cfg, "");
    }
    return no_error();
}

// One pass over the given file: `cfg` is the file read, `given` the one
// opened by its name (another when cfg is inflated from it).
run_error walk_pass_over(cfg_walk& walk, walk_pass pass, FILE* cfg, FILE* given)
{
    walk.pass = pass;
    walk.progbase = 0;
    walk.folders.count = 0;
    walk.assignments = 0;
    walk.files_read = 1;
    walk.lines_read = 0;
    walk.file_count = 1;
    walk.files[0] = given;
    return walk_file(walk, cfg, file_bank{true, set_melodic, 0, false});
}

}  // namespace

run_error walk_timidity_cfg(FILE* cfg, const char* cfg_name, const run_context& run,
                            const set_entry_handler& handler, uint32_t* entries)
{
    // The walk's tables (folders and open files, each name up to 2 KiB) are
    // made here for the one walk; nothing else holds them.
    std::unique_ptr<cfg_walk> walk_table(new cfg_walk);
    cfg_walk& walk = *walk_table;
    walk.run = &run;
    walk.handler = &handler;
    walk.entries = 0;
    *entries = 0;
    if (std::snprintf(walk.file_names[0], path_capacity, "%s", cfg_name) >= path_capacity) {
        return cfg_error(error_cfg_long_name, cfg_name);
    }
    FILE* given = cfg;
    FILE* inflated = nullptr;
    if (ends_in_gz(cfg_name)) {
        run_error error = inflate_configuration(cfg, cfg_name, &inflated);
        if (failed(error)) {
            return error;
        }
        cfg = inflated;
    }
    for (uint32_t& holder : walk.slot_holder) {
        holder = no_assignment;
    }
    // The first pass ends where the second will: at its end or at the same
    // failure, which the second pass reports.
    walk_pass_over(walk, pass_find_entries, cfg, given);
    walk.last_folders = walk.folders;
    run_error error = no_error();
    if (std::fseek(cfg, 0, SEEK_SET) != 0) {
        error = error_of(error_read_cfg);
    } else {
        std::clearerr(cfg);
        error = walk_pass_over(walk, pass_convert, cfg, given);
    }
    if (inflated != nullptr) {
        close_file(inflated);
    }
    *entries = walk.entries;
    return error;
}

run_error convert_timidity_cfg(FILE* cfg, const char* cfg_name, const run_context& run)
{
    set_job job = {&run, set_tally()};
    uint32_t entries = 0;
    run_error error =
        walk_timidity_cfg(cfg, cfg_name, run, {convert_into_gmp_file, &job, true}, &entries);
    if (failed(error)) {
        return error;
    }
    if (entries == 0) {
        return error_of(error_cfg_no_patch);
    }
    return set_tally_result(job.tally);
}
