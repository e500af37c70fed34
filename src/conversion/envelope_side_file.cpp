/*
 * Copies the envelope bytes of a patch's first wave into a record that later patches overwrite,
 * and writes that record out as 18 bytes on request.
 */
#include "conversion/envelope_side_file.h"

#include <cstring>

#include "support/platform.h"
#include "support/stream.h"

void keep_envelope(envelope_side_file& env, const patch_contents& patch)
{
    if (patch.headers_read == 0) {
        return;
    }
    // This is wave 0 by index, not the first in sort_order that the default conversion uses.
    const patch_wave& first = patch.waves[0];
    std::memcpy(env.bytes, first.envelope_rates, 6);
    std::memcpy(env.bytes + 6, first.envelope_offsets, 6);
    std::memset(env.bytes + 12, 0, 6);
    env.pending = true;
}

void write_envelope_side_file(const envelope_side_file& env, const char* name, name_form form)
{
    if (!env.pending) {
        return;
    }
    FILE* output = create_output(name, form);
    if (output == nullptr) {
        return;
    }
    for (uint8_t byte : env.bytes) {
        write_u8(output, byte);
    }
    complete_output(output);
}
