/*
 * Turns run options and input names into output names as strings, without opening a file. The
 * three builders of names form an own name and leave the choice of folder to output_path, so the
 * output folder setting acts in one place.
 */
#include "conversion/outputs.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "support/platform.h"

const char* container_extension(instrument_container container)
{
    return container == container_xm_module ? ".xm" : ".xi";
}

std::string output_path(const run_options& options, const char* own_name, const char* otherwise)
{
    if (options.output_folder == nullptr) {
        return otherwise;
    }
    // The two extra bytes leave room for a separator and the terminating zero: "out" and "a.xi"
    // need 3 + 4 + 2 = 9.
    std::vector<char> path(std::strlen(options.output_folder) + std::strlen(own_name) + 2);
    join_folder_and_name(path.data(), path.size(), options.output_folder, own_name);
    return path.data();
}

namespace {

// An extension written in capitals, as a DOS folder keeps them (".PAT").
bool written_in_capitals(const char* extension)
{
    // An extension without letters does not count as capitals.
    bool letters = false;
    for (const char* c = extension; *c != 0; ++c) {
        if (*c >= 'a' && *c <= 'z') {
            return false;
        }
        letters = letters || (*c >= 'A' && *c <= 'Z');
    }
    return letters;
}

std::string in_capitals(const char* text)
{
    std::string capitals = text;
    for (char& c : capitals) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return capitals;
}

}  // namespace

std::string output_beside_input(const run_options& options, const char* argument,
                                const char* extension, instrument_container container)
{
    const size_t folder_size = folder_length(argument);
    const char* own_name = argument + folder_size;
    // The search respects case and takes the first match, so "a.pat.pat" with ".pat" gives "a.xi".
    // Without a match the whole name stays and the new extension is appended.
    const char* found = std::strstr(own_name, extension);
    std::string own_output(own_name, found != nullptr ? static_cast<size_t>(found - own_name)
                                                      : std::strlen(own_name));
    own_output += written_in_capitals(extension) ? in_capitals(container_extension(container))
                                                 : container_extension(container);
    std::string beside = std::string(argument, folder_size) + own_output;
    return output_path(options, own_output.c_str(), beside.c_str());
}

std::string set_entry_output(const run_options& options, int32_t number)
{
    char own_name[32];
    // Two digits are a minimum: 0 gives gmp_01.xi, 255 gives gmp_100.xi.
    std::snprintf(own_name, sizeof own_name, "gmp_%02x%s", static_cast<uint32_t>(number) + 1u,
                  container_extension(container_xi_file));
    return output_path(options, own_name, own_name);
}

std::string envelope_side_file_output(const run_options& options)
{
    return output_path(options, "env", "env");
}
