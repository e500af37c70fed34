// Little-endian binary fields over open stdio streams, one byte at a time
// (and a raw block read for a pass that only reads).
// A byte read past the end of a stream reads as 255.
#pragma once

#include <cstdint>
#include <cstdio>

#include "support/platform.h"

// Every byte of sample data passes through these, so they are inline: the
// byte loops of the XI writer then run on the stream buffers directly.

inline uint32_t read_u8(FILE* stream)
{
    return static_cast<uint32_t>(host_getc(stream)) & 0xFFu;
}

inline uint32_t read_u16(FILE* stream)
{
    uint32_t low = read_u8(stream);
    uint32_t high = read_u8(stream);
    return low | (high << 8);
}

inline uint32_t read_u32(FILE* stream)
{
    uint32_t low = read_u16(stream);
    uint32_t high = read_u16(stream);
    return low | (high << 16);
}

inline void write_u8(FILE* stream, uint32_t value)
{
    host_putc(static_cast<int>(value & 0xFFu), stream);
}

inline void write_u16(FILE* stream, uint32_t value)
{
    write_u8(stream, value);
    write_u8(stream, value >> 8);
}

inline void write_u32(FILE* stream, uint32_t value)
{
    write_u16(stream, value);
    write_u16(stream, value >> 16);
}

// count > 0: a text field of count bytes; the buffer (count + 1 bytes) gets
//            a NUL behind them unless the last byte read was NUL.
// count < 0: -count raw bytes, no terminator.
// count == 0: not offered; reads nothing and stores nothing.
void read_field(FILE* stream, uint8_t* buffer, int32_t count);

// Up to count raw bytes into buffer in one call, for a pass that only
// reads; returns how many came (fewer at the end of the stream or when the
// read fails).
uint32_t read_block(FILE* stream, uint8_t* buffer, uint32_t count);

// A 32-bit pattern as the signed value that "%d" prints.
int32_t as_signed32(uint32_t value);
