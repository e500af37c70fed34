// ASCII letters compared ignoring case, for names whose case a user does
// not control (files copied from a FAT disk, PIANO.PAT beside piano.pat).
// Bytes outside A-Z and a-z compare as they are.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>

inline char ascii_lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline bool equal_ignoring_case(const std::string& a, const std::string& b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) {
            return false;
        }
    }
    return true;
}

// The first place where `part` occurs in `text`; null for none.
inline const char* find_ignoring_case(const char* text, const char* part)
{
    const size_t size = std::strlen(part);
    for (; *text != 0; ++text) {
        size_t i = 0;
        while (i < size && text[i] != 0 && ascii_lower(text[i]) == ascii_lower(part[i])) {
            ++i;
        }
        if (i == size) {
            return text;
        }
    }
    return nullptr;
}
