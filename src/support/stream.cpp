#include "support/stream.h"

#include "support/platform.h"

uint32_t read_u8(FILE* stream)
{
    return static_cast<uint32_t>(host_getc(stream)) & 0xFFu;
}

uint32_t read_u16(FILE* stream)
{
    uint32_t low = read_u8(stream);
    uint32_t high = read_u8(stream);
    return low | (high << 8);
}

uint32_t read_u32(FILE* stream)
{
    uint32_t low = read_u16(stream);
    uint32_t high = read_u16(stream);
    return low | (high << 16);
}

void write_u8(FILE* stream, uint32_t value)
{
    host_putc(static_cast<int>(value & 0xFFu), stream);
}

void write_u16(FILE* stream, uint32_t value)
{
    write_u8(stream, value);
    write_u8(stream, value >> 8);
}

void write_u32(FILE* stream, uint32_t value)
{
    write_u16(stream, value);
    write_u16(stream, value >> 16);
}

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
        uint32_t length = 0u - static_cast<uint32_t>(count);
        for (uint32_t i = 0; i < length; ++i) {
            buffer[i] = static_cast<uint8_t>(read_u8(stream));
        }
    }
}

int32_t as_signed32(uint32_t value)
{
    if (value < 0x80000000u) {
        return static_cast<int32_t>(value);
    }
    return static_cast<int32_t>(value - 0x80000000u) + INT32_MIN;
}
