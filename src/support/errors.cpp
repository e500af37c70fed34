#include "support/errors.h"

#include <cstdio>

namespace {

// Each row stands at the place of its code: a row moved or left out stops
// the build.
constexpr bool table_in_enum_order()
{
    for (int i = 0; i < error_count; ++i) {
        if (error_table[i].code != i || error_table[i].text == nullptr) {
            return false;
        }
    }
    return true;
}
static_assert(table_in_enum_order(), "error_table rows must follow tembrix_error");

}  // namespace

const char* error_text(tembrix_error code)
{
    return error_table[code].text;
}

void format_error(char* buffer, size_t capacity, tembrix_error code, const char* name)
{
    std::snprintf(buffer, capacity, error_text(code), name != nullptr ? name : "");
}

run_error no_error()
{
    run_error error;
    error.code = error_none;
    error.name[0] = 0;
    return error;
}

run_error error_of(tembrix_error code, const char* name)
{
    run_error error;
    error.code = code;
    std::snprintf(error.name, sizeof error.name, "%s", name != nullptr ? name : "");
    return error;
}
