// Standard MIDI File bytes with events by name, for the song tests, the
// fuzz seeds and the measuring tools. A track is built event by event, each
// with its delta time in ticks; build_midi puts the header chunk and the
// track chunks around them. Nothing is checked: a test can build a file as
// wrong as it likes (a running status with nothing before it, a track
// length past the end) with raw() and the chunk writers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fixtures.h"

// A variable-length quantity: 7 bits a byte, the highest first, every byte
// but the last with bit 7 set.
bytes midi_vlq(uint32_t value);

struct midi_track_builder {
    bytes out;  // the track body, without its chunk header

    void delta(uint32_t ticks) { raw(midi_vlq(ticks)); }
    void raw(const bytes& b) { out.insert(out.end(), b.begin(), b.end()); }
    // A channel message with its status byte; channel 0 to 15.
    void message(uint32_t ticks, uint8_t status, uint8_t channel, std::vector<uint8_t> data);
    void note_on(uint32_t ticks, uint8_t channel, uint8_t key, uint8_t velocity);
    void note_off(uint32_t ticks, uint8_t channel, uint8_t key, uint8_t velocity = 64);
    void controller(uint32_t ticks, uint8_t channel, uint8_t number, uint8_t value);
    void program(uint32_t ticks, uint8_t channel, uint8_t program);
    void key_pressure(uint32_t ticks, uint8_t channel, uint8_t key, uint8_t pressure);
    void channel_pressure(uint32_t ticks, uint8_t channel, uint8_t pressure);
    // value 0 to 16383, 8192 the centre.
    void pitch_bend(uint32_t ticks, uint8_t channel, uint32_t value);
    // A system exclusive message: F0 (or F7), length, data.
    void sysex(uint32_t ticks, const bytes& data, uint8_t status = 0xF0);
    // A meta event: FF, type, length, data.
    void meta(uint32_t ticks, uint8_t type, const bytes& data);
    void tempo(uint32_t ticks, uint32_t microseconds_per_quarter);
    void track_name(uint32_t ticks, const std::string& name);
    void end_of_track(uint32_t ticks = 0) { meta(ticks, 0x2F, {}); }
};

// "MThd" with length 6, the format, the track count and the division
// (ticks per quarter note, or an SMPTE division with its high bit set).
bytes midi_header_chunk(uint16_t format, uint16_t track_count, uint16_t division);
// "MTrk", the body's length, the body.
bytes midi_track_chunk(const bytes& body);
// Any chunk: its four-character id, the length as given (true or not), the body.
bytes midi_chunk(const std::string& id, uint32_t length, const bytes& body);

// The header chunk (format, tracks.size(), division) and one track chunk
// for each body.
bytes build_midi(uint16_t format, uint16_t division, const std::vector<bytes>& tracks);
