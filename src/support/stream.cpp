/*
 * Reads fields whose sign picks text or raw bytes, reads blocks with one fread, and turns 32-bit
 * patterns into signed values.
 */
#include "support/stream.h"

void read_field(FILE* stream, uint8_t* buffer, int32_t count)
{
    if (count > 0) {
        for (int32_t i = 0; i < count; ++i) {
            buffer[i] = static_cast<uint8_t>(read_u8(stream));
        }
        if (buffer[count - 1] != 0) {
            buffer[count] = 0;
        }
    } else if (count < 0) {
        // Negated as unsigned, so that INT32_MIN gives 0x80000000 without signed overflow.
        uint32_t length = 0u - static_cast<uint32_t>(count);
        for (uint32_t i = 0; i < length; ++i) {
            buffer[i] = static_cast<uint8_t>(read_u8(stream));
        }
    }
}

uint32_t read_block(FILE* stream, uint8_t* buffer, uint32_t count)
{
    return static_cast<uint32_t>(std::fread(buffer, 1, count, stream));
}

int32_t as_signed32(uint32_t value)
{
    if (value < 0x80000000u) {
        return static_cast<int32_t>(value);
    }
    // 0xFFFFFFFF becomes 0x7FFFFFFF + INT32_MIN = -1, with each step inside int32_t.
    return static_cast<int32_t>(value - 0x80000000u) + INT32_MIN;
}
