/*
 * Builds MIDI files from the inside out: a track builder appends events to its bytes, a finished
 * body is wrapped in a track chunk, and build_midi puts the header in front. Each event starts
 * with its delta time, so events must be added in playing order. Chunk fields are big-endian,
 * unlike those of byte_writer.
 */
#include "midi_fixtures.h"

bytes midi_vlq(uint32_t value)
{
    // Groups are collected lowest first and reversed at the end; all but the lowest carry the top
    // bit that says more follow. 200 gives 48, then 81, and comes out as 81 48 (hex). Pushing the
    // first group outside the loop makes 0 one byte.
    bytes groups;
    groups.push_back(static_cast<uint8_t>(value & 0x7F));
    for (value >>= 7; value != 0; value >>= 7) {
        groups.push_back(static_cast<uint8_t>(0x80 | (value & 0x7F)));
    }
    return bytes(groups.rbegin(), groups.rend());
}

void midi_track_builder::message(uint32_t ticks, uint8_t status, uint8_t channel,
                                 std::vector<uint8_t> data)
{
    delta(ticks);
    // The status is written for every message, with no running status. Channels wrap at 16, but
    // data bytes go out unmasked, so a value above 127 stays as given.
    out.push_back(static_cast<uint8_t>(status | (channel & 0x0F)));
    raw(data);
}

void midi_track_builder::note_on(uint32_t ticks, uint8_t channel, uint8_t key, uint8_t velocity)
{
    message(ticks, 0x90, channel, {key, velocity});
}

void midi_track_builder::note_off(uint32_t ticks, uint8_t channel, uint8_t key, uint8_t velocity)
{
    message(ticks, 0x80, channel, {key, velocity});
}

void midi_track_builder::controller(uint32_t ticks, uint8_t channel, uint8_t number,
                                    uint8_t value)
{
    message(ticks, 0xB0, channel, {number, value});
}

void midi_track_builder::program(uint32_t ticks, uint8_t channel, uint8_t program)
{
    message(ticks, 0xC0, channel, {program});
}

void midi_track_builder::key_pressure(uint32_t ticks, uint8_t channel, uint8_t key,
                                      uint8_t pressure)
{
    message(ticks, 0xA0, channel, {key, pressure});
}

void midi_track_builder::channel_pressure(uint32_t ticks, uint8_t channel, uint8_t pressure)
{
    message(ticks, 0xD0, channel, {pressure});
}

void midi_track_builder::pitch_bend(uint32_t ticks, uint8_t channel, uint32_t value)
{
    // Low seven bits first: the centre, 8192, becomes 00 40 (hex). Bits above the fourteenth are
    // dropped.
    message(ticks, 0xE0, channel,
            {static_cast<uint8_t>(value & 0x7F), static_cast<uint8_t>((value >> 7) & 0x7F)});
}

void midi_track_builder::sysex(uint32_t ticks, const bytes& data, uint8_t status)
{
    delta(ticks);
    out.push_back(status);
    // The length covers data alone, not the status byte; a closing F7 has to be part of data.
    raw(midi_vlq(static_cast<uint32_t>(data.size())));
    raw(data);
}

void midi_track_builder::meta(uint32_t ticks, uint8_t type, const bytes& data)
{
    delta(ticks);
    out.push_back(0xFF);
    out.push_back(type);
    raw(midi_vlq(static_cast<uint32_t>(data.size())));
    raw(data);
}

void midi_track_builder::tempo(uint32_t ticks, uint32_t microseconds_per_quarter)
{
    // Three bytes, highest first: 500000 (120 beats a minute) is 07 A1 20 (hex).
    meta(ticks, 0x51,
         {static_cast<uint8_t>(microseconds_per_quarter >> 16),
          static_cast<uint8_t>(microseconds_per_quarter >> 8),
          static_cast<uint8_t>(microseconds_per_quarter)});
}

void midi_track_builder::track_name(uint32_t ticks, const std::string& name)
{
    meta(ticks, 0x03, as_bytes(name));
}

namespace {

void put_u16_be(bytes& out, uint32_t value)
{
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}

void put_u32_be(bytes& out, uint32_t value)
{
    put_u16_be(out, value >> 16);
    // The upper half needs no mask, as put_u16_be keeps only the low 16 bits.
    put_u16_be(out, value);
}

}  // namespace

bytes midi_header_chunk(uint16_t format, uint16_t track_count, uint16_t division)
{
    bytes out = as_bytes("MThd");
    // The length of the three 16-bit fields below.
    put_u32_be(out, 6);
    put_u16_be(out, format);
    put_u16_be(out, track_count);
    put_u16_be(out, division);
    return out;
}

// Adds no end-of-track event; the body must bring its own.
bytes midi_track_chunk(const bytes& body)
{
    return midi_chunk("MTrk", static_cast<uint32_t>(body.size()), body);
}

bytes midi_chunk(const std::string& id, uint32_t length, const bytes& body)
{
    // A longer id is cut to four characters, a shorter one is not padded. The length is stated as
    // given, even if body differs.
    bytes out = as_bytes(id.substr(0, 4));
    put_u32_be(out, length);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

bytes build_midi(uint16_t format, uint16_t division, const std::vector<bytes>& tracks)
{
    bytes out = midi_header_chunk(format, static_cast<uint16_t>(tracks.size()), division);
    for (const bytes& body : tracks) {
        bytes chunk = midi_track_chunk(body);
        out.insert(out.end(), chunk.begin(), chunk.end());
    }
    return out;
}
