// Little-endian binary fields over open stdio streams, one byte at a time.
// A byte read past the end of a stream reads as 255.
#pragma once

#include <cstdint>
#include <cstdio>

uint32_t read_u8(FILE* stream);
uint32_t read_u16(FILE* stream);
uint32_t read_u32(FILE* stream);

void write_u8(FILE* stream, uint32_t value);
void write_u16(FILE* stream, uint32_t value);
void write_u32(FILE* stream, uint32_t value);

// count > 0: a text field of count bytes; the buffer (count + 1 bytes) gets
//            a NUL behind them unless the last byte read was NUL.
// count < 0: -count raw bytes, no terminator.
// count == 0: not offered; reads nothing and stores nothing.
void read_field(FILE* stream, uint8_t* buffer, int32_t count);

// A 32-bit pattern as the signed value that "%d" prints.
int32_t as_signed32(uint32_t value);
