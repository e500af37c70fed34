// An entry's options, as timidity reads them: amp=, pan=, tune=, note=,
// keep= and strip= into the entry's entry_options; the other options that
// timidity knows are read and ignored; any other word is refused.
#include "sets/cfg_entry_options.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "sets/cfg_words.h"

namespace {

// C's atof over the decimal number at the start of a word ("-1.5,2" reads
// -1.5); a word without one reads 0, and the value keeps within a million.
double read_decimal(const char* word)
{
    char number[64];
    size_t length = 0;
    const char* at = word;
    auto take = [&](bool (*fits)(char)) {
        while (fits(*at) && length < sizeof number - 1) {
            number[length++] = *at++;
        }
    };
    auto is_sign = [](char c) { return c == '+' || c == '-'; };
    auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
    if (is_sign(*at)) {
        number[length++] = *at++;
    }
    take(is_digit);
    if (*at == '.') {
        number[length++] = *at++;
        take(is_digit);
    }
    if ((*at == 'e' || *at == 'E') &&
        (is_digit(at[1]) || (is_sign(at[1]) && is_digit(at[2])))) {
        number[length++] = *at++;
        if (is_sign(*at)) {
            number[length++] = *at++;
        }
        take(is_digit);
    }
    number[length] = 0;
    double value = std::strtod(number, nullptr);
    if (!(value > -1e6)) {
        return std::isnan(value) ? 0.0 : -1e6;
    }
    return value < 1e6 ? value : 1e6;
}

bool is_ignored_option(const char* key)
{
    static const char* const keys[] = {
        "rate",    "offset",  "tremolo",   "vibrato", "sclnote",  "scltune", "comm",
        "modrate", "modoffset", "envkeyf", "envvelf", "modkeyf",  "modvelf", "trempitch",
        "tremfc",  "modpitch", "modfc",    "fc",      "q",        "fckeyf",  "fcvelf",
        "qvelf",
    };
    for (const char* known : keys) {
        if (std::strcmp(key, known) == 0) {
            return true;
        }
    }
    return false;
}


}  // namespace

bool read_timidity_option(const char* option, entry_options& entry)
{
    const char* equals = std::strchr(option, '=');
    if (equals == nullptr) {
        return false;
    }
    // The key, cut short where a longer one could not be one timidity knows.
    char key[16];
    size_t key_length = static_cast<size_t>(equals - option);
    if (key_length >= sizeof key) {
        return false;
    }
    std::memcpy(key, option, key_length);
    key[key_length] = 0;
    const char* value = equals + 1;
    int32_t number = read_cfg_number(value);
    if (std::strcmp(key, "amp") == 0) {
        if (!cfg_starts_with_digit(value) || number < 0 || number > 800) {
            return false;
        }
        entry.amp = number;
    } else if (std::strcmp(key, "note") == 0) {
        if (!cfg_starts_with_digit(value) || number < 0 || number > 127) {
            return false;
        }
        entry.note = number;
    } else if (std::strcmp(key, "pan") == 0) {
        int64_t pan = 0;
        if (std::strcmp(value, "center") == 0) {
            pan = 64;
        } else if (std::strcmp(value, "left") == 0) {
            pan = 0;
        } else if (std::strcmp(value, "right") == 0) {
            pan = 127;
        } else {
            // -100 to 100 onto 0 to 127, as timidity divides (0 is 63).
            pan = (static_cast<int64_t>(number) + 100) * 100 / 157;
            if (pan < 0 || pan > 127 || (pan == 0 && *value != '-' && !cfg_starts_with_digit(value))) {
                return false;
            }
        }
        entry.pan = static_cast<int32_t>(pan);
    } else if (std::strcmp(key, "tune") == 0) {
        entry.tune = read_decimal(value);  // the first of a list: all samples
    } else if (std::strcmp(key, "keep") == 0) {
        if (std::strcmp(value, "env") == 0) {
            entry.strip_envelope = 0;
        } else if (std::strcmp(value, "loop") == 0) {
            entry.strip_loop = 0;
        } else {
            return false;
        }
    } else if (std::strcmp(key, "strip") == 0) {
        if (std::strcmp(value, "env") == 0) {
            entry.strip_envelope = 1;
        } else if (std::strcmp(value, "loop") == 0) {
            entry.strip_loop = 1;
        } else if (std::strcmp(value, "tail") == 0) {
            entry.strip_tail = true;
        } else {
            return false;
        }
    } else {
        return is_ignored_option(key);
    }
    return true;
}
