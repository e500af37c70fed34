// A timidity configuration's lines and words, as timidity splits them.
//
// Lines end at LF, CR or CRLF; a UTF-8 byte-order mark before a file's first
// line is skipped. A line that begins with "#extension" (at its very first
// byte) is read from behind those ten bytes. Words are separated by blanks,
// tabs, CR, VT, FF and the byte 0xA0; a NUL byte reads as a blank.
//   - a word that begins with '#' starts a comment to the end of the line;
//   - a word that ends in '#' followed by a blank or tab loses its '#'s,
//     and the rest of the line is a comment ("1 pb# x" is "1 pb");
//   - any other '#' is part of its word ("acpiano#1" names acpiano#1);
//   - a word (not the first) that begins with '"' or '\'' runs to the same
//     quote later in the line, blanks and '#' included; that quote must be
//     followed by white space or the line's end, else the line is not read.
//   - at most 130 words; the rest of the line is ignored.
// Before the words are split, "$basedir" and "${basedir}" become the folder
// of the file being read ("." when it was named relatively: relative names
// are read from that folder); any other "$NAME" becomes nothing.
// Numbers read as C's atoi reads them: an optional sign, the digits up to
// the first other byte ("12abc" is 12, "x" is 0); beyond 32 bits they
// saturate. Directives are case-sensitive.
#include "sets/cfg_words.h"

#include <cstdio>
#include <cstring>

#include "support/platform.h"

namespace {

bool is_name_character(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

run_error cfg_error(tembrix_error code, const char* name)
{
    run_error error = error_of(code, name);
    error.name[cfg_message_name_limit] = 0;
    return error;
}

bool cfg_starts_with_digit(const char* word)
{
    return *word >= '0' && *word <= '9';
}

// C's atoi over a word: an optional sign and the digits up to the first
// other byte; none reads as 0. Saturates beyond 32 bits, so that a huge
// number stays out of every range the walk tests.
int32_t read_cfg_number(const char* word)
{
    bool negative = *word == '-';
    if (*word == '-' || *word == '+') {
        ++word;
    }
    int64_t magnitude = 0;
    for (; *word >= '0' && *word <= '9'; ++word) {
        magnitude = magnitude * 10 + (*word - '0');
        if (magnitude > INT32_MAX) {
            magnitude = INT32_MAX;
        }
    }
    return static_cast<int32_t>(negative ? -magnitude : magnitude);
}

bool is_cfg_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f' ||
           c == '\xA0';
}

cfg_line_read read_cfg_line(FILE* file, char* line)
{
    int length = 0;
    bool dropped_text = false;
    int c = host_getc(file);
    if (c == EOF) {
        return cfg_line_none;
    }
    for (; c != EOF && c != '\n' && c != '\r'; c = host_getc(file)) {
        if (c == 0) {
            c = ' ';
        }
        if (length < cfg_line_capacity - 1) {
            line[length++] = static_cast<char>(c);
        } else if (!is_cfg_blank(static_cast<char>(c))) {
            dropped_text = true;
        }
    }
    line[length] = 0;
    return dropped_text ? cfg_line_cut : cfg_line_whole;
}

// A line of words: timidity passes over one that is empty or a comment
// before it puts in variables.
bool cfg_line_has_words(const char* text)
{
    if (std::strncmp(text, "#extension", 10) == 0) {
        text += 10;
    }
    while (*text != 0 && is_cfg_blank(*text)) {
        ++text;
    }
    return *text != 0 && *text != '#';
}

// Puts in the variables as timidity does: "$basedir" and "${basedir}" become
// the folder of the file being read (its name up to its last separator; "."
// when that is relative, as relative names are read from there), any other
// "$NAME" or "${NAME}" nothing; a '$' that begins no name stays, and "${"
// without its '}' reads as "${{".
run_error expand_cfg_variables(cfg_line& line, const char* file)
{
    if (std::strchr(line.text, '$') == nullptr || !cfg_line_has_words(line.text)) {
        return no_error();
    }
    char raw[cfg_line_capacity];
    std::memcpy(raw, line.text, cfg_line_capacity);
    raw[cfg_line_capacity - 1] = 0;
    size_t folder = folder_length(file);
    // A relative name here is taken from the folder of the file that names
    // it, so the folder of a file named relatively is ".".
    char basedir[cfg_path_capacity];
    if (folder == 0 || !is_absolute_name(file)) {
        std::snprintf(basedir, sizeof basedir, ".");
    } else {
        std::memcpy(basedir, file, folder - 1);
        basedir[folder - 1] = 0;
    }
    size_t length = 0;
    bool fits = true;
    auto append = [&](const char* from, size_t count) {
        if (count >= sizeof line.text - length) {
            fits = false;
            return;
        }
        std::memcpy(line.text + length, from, count);
        length += count;
    };
    const char* at = raw;
    while (*at != 0 && fits) {
        if (*at != '$') {
            const char* next = std::strchr(at, '$');
            size_t count = next == nullptr ? std::strlen(at) : static_cast<size_t>(next - at);
            append(at, count);
            at += count;
            continue;
        }
        ++at;
        bool braced = *at == '{';
        const char* end = at;
        if (braced) {
            const char* close = std::strchr(at + 1, '}');
            if (close != nullptr) {
                ++at;
                end = close;
            }
        } else {
            while (is_name_character(*end)) {
                ++end;
            }
        }
        if (end == at) {
            append("${", braced ? 2 : 1);  // at stays: its '{' is copied again
            continue;
        }
        if (end - at == 7 && std::memcmp(at, "basedir", 7) == 0) {
            append(basedir, std::strlen(basedir));
        }
        at = end + (braced ? 1 : 0);
    }
    line.text[length] = 0;
    if (!fits) {
        return cfg_error(error_cfg_long_name, raw);
    }
    return no_error();
}

// Splits line.text into its words, in place.
void split_cfg_line(cfg_line& line)
{
    char* at = line.text;
    line.count = 0;
    line.comment = false;
    line.unreadable = false;
    if (std::strncmp(at, "#extension", 10) == 0) {
        at += 10;
    }
    while (line.count < cfg_word_limit) {
        while (*at != 0 && is_cfg_blank(*at)) {
            ++at;
        }
        if (*at == 0) {
            return;
        }
        if (*at == '#') {
            line.comment = true;
            return;
        }
        if (line.count > 0 && (*at == '"' || *at == '\'')) {
            char* close = std::strchr(at + 1, *at);
            if (close != nullptr) {
                if (close[1] != 0 && !is_cfg_blank(close[1])) {
                    line.unreadable = true;
                    return;
                }
                *close = 0;
                line.words[line.count++] = at + 1;
                at = close + 1;
                continue;
            }
        }
        char* word = at;
        while (*at != 0 && !is_cfg_blank(*at)) {
            ++at;
        }
        // The word does not begin with '#', so its '#'s end before it does.
        bool comment_follows = at[-1] == '#' && (*at == ' ' || *at == '\t');
        char* end = at;
        if (comment_follows) {
            while (end[-1] == '#') {
                --end;
            }
        }
        bool last = *at == 0 || comment_follows;
        *end = 0;
        line.words[line.count++] = word;
        if (last) {
            line.comment = comment_follows;
            return;
        }
        at = at + 1;
    }
}

// The words of a line one blank apart, for "Skipping LINE".
void join_cfg_words(const cfg_line& line, char* text, size_t capacity)
{
    size_t length = 0;
    text[0] = 0;
    for (int i = 0; i < line.count; ++i) {
        int written = std::snprintf(text + length, capacity - length, "%s%s", i > 0 ? " " : "",
                                    line.words[i]);
        if (written < 0 || static_cast<size_t>(written) >= capacity - length) {
            return;
        }
        length += static_cast<size_t>(written);
    }
}
