// What the conversions write, and under which names: the one place that
// names outputs.
//
//   output                 name                              where
//   an .xi file            the input's own name up to its    beside the input
//                          extension, then ".xi" (".XI" for
//                          an extension in capitals, .PAT)
//   a set entry's XI       "gmp_%02x.xi" from number + 1     the current folder
//   "env"                  "env"                             the current folder
//
// With --output-dir every output goes into that folder instead.
#pragma once

#include <cstdint>
#include <string>

#include "formats/xi/xi_instrument.h"
#include "support/run_options.h"

// The file extension of a container: ".xi" for an instrument of its own,
// ".xm" for a module.
const char* container_extension(instrument_container container);

// own_name (a name without folders) in the run's output folder, or
// `otherwise` when the run has none.
std::string output_path(const run_options& options, const char* own_name, const char* otherwise);

// The output made from the input `argument` whose own name holds
// `extension` as it writes it (its first occurrence): the name up to it
// with the container's extension in its place, in capitals when
// `extension` is written in capitals (PIANO.PAT gives PIANO.XI, Piano.Pat
// gives Piano.xi), beside the input, or in the output folder.
std::string output_beside_input(const run_options& options, const char* argument,
                                const char* extension, instrument_container container);

// The XI file of a set entry: gmp_%02x.xi from number + 1.
std::string set_entry_output(const run_options& options, int32_t number);

// The side file "env".
std::string envelope_side_file_output(const run_options& options);
