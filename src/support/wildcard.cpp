// Shell-style matching of a file's own name: '*' any run of characters,
// '?' any one, "[...]" one of a set or range ("[!...]" or "[^...]" none of
// them; a ']' first in the set is a member; a '[' without its ']' is
// itself). Bytes compare as they are: case counts.
#include "support/wildcard.h"

bool wildcard_match(const char* pattern, const char* name)
{
    while (*pattern != 0) {
        if (*pattern == '*') {
            while (*pattern == '*') {
                ++pattern;
            }
            for (const char* rest = name;; ++rest) {
                if (wildcard_match(pattern, rest)) {
                    return true;
                }
                if (*rest == 0) {
                    return false;
                }
            }
        }
        if (*name == 0) {
            return false;
        }
        if (*pattern == '[') {
            const char* at = pattern + 1;
            bool negated = *at == '!' || *at == '^';
            if (negated) {
                ++at;
            }
            bool member = false;
            const char* first = at;
            while (*at != 0 && (*at != ']' || at == first)) {
                unsigned char low = static_cast<unsigned char>(*at);
                unsigned char high = low;
                if (at[1] == '-' && at[2] != 0 && at[2] != ']') {
                    high = static_cast<unsigned char>(at[2]);
                    at += 2;
                }
                unsigned char c = static_cast<unsigned char>(*name);
                member = member || (c >= low && c <= high);
                ++at;
            }
            if (*at == ']') {
                if (member == negated) {
                    return false;
                }
                pattern = at + 1;
                ++name;
                continue;
            }
            // No closing ']': the '[' is itself.
        }
        if (*pattern != '?' && *pattern != *name) {
            return false;
        }
        ++pattern;
        ++name;
    }
    return *name == 0;
}
