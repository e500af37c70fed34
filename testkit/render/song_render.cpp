// Reading MIDI files and XM modules into note times, and playing whole
// songs.
//
// Standard MIDI File, big-endian (a RIFF RMID file holds one in its "data"
// chunk):
//
//   "MThd", length (4, at least 6), format (2), track count (2),
//   division (2: ticks a quarter note, or -fps and ticks a frame with the
//   high bit set); then chunks of id (4), length (4), body; "MTrk" bodies
//   hold events of delta time (variable length: 7 bits a byte, high bit on
//   all but the last) and
//     8n/9n/An/Bn/En  two data bytes      Cn/Dn  one
//     (a data byte where a status is due repeats the last channel status)
//     F0/F7 length data                   FF type length data
//     FF 51 03 tttttt  tempo, microseconds a quarter note
//     FF 2F 00         end of track
//     Bn 00 v  bank; Bn 65/64 RPN; Bn 06/26 data entry; RPN 0 0 bend range
//     En ll mm  bend, 14 bits, 8192 the centre
//     F0 41 dd 42 12 40 1p 15 vv ... F7  GS: part p (0 is channel 10,
//                      1-9 channels 1-9, 10-15 channels 11-16) plays drums
//                      when vv is 1 or 2
//
// XM module, little-endian:
//
//   0    "Extended Module: " (17)       17  module name (20)
//   37   0x1A                           38  tracker name (20)
//   58   version (2)                    60  header size (4, from here)
//   64   song length (2)                66  restart position (2)
//   68   channels (2)                   70  patterns (2)
//   72   instruments (2)                74  flags (2, bit 0 linear)
//   76   speed (2)                      78  BPM (2)
//   80   order table (header size - 20 bytes, at most 256 used)
//   then each pattern: header length (4), packing (1), rows (2), packed
//   size (2), the packed cells from header start + header length: a byte
//   with bit 7 set whose bits 0-4 say which of note, instrument, volume,
//   effect, parameter follow, else a note and the four others
//   then each instrument: header size (4), name (22), type (1), samples
//   (2); with samples: sample header size (4), key map (96) ... from the
//   instrument's start + header size the sample headers (length (4)
//   first), then the sample data
//
// The WAV file timidity writes is read by render.cpp's reader's rules:
// "RIFF", size, "WAVE", chunks; "fmt " 16-bit PCM stereo at 44.1 kHz.
#include "song_render.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <ostream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <tuple>

#include <xmp.h>

#include <libopenmpt/libopenmpt.hpp>

#include "midi_fixtures.h"
#include "runs.h"

namespace render {

namespace {

// A bounded reader over bytes [begin, end) of a buffer: a read past the
// end reads as 0 and marks the reader short.
struct cursor {
    const bytes* data = nullptr;
    size_t at = 0, end = 0;
    // Set by the first read that runs past the end and not cleared again, so a caller can make
    // several reads and test it once after them.
    bool short_read = false;

    // Both ends are clamped, the end to the buffer and the start to the end, so left() cannot wrap
    // below zero even when a chunk claims more bytes than the file has.
    cursor(const bytes& b, size_t begin, size_t end_)
        : data(&b), at(begin), end(std::min(end_, b.size()))
    {
        if (at > end) {
            at = end;
        }
    }
    size_t left() const { return end - at; }
    bool done() const { return at >= end; }
    uint8_t u8()
    {
        if (at >= end) {
            short_read = true;
            return 0;
        }
        return (*data)[at++];
    }
    // The count is compared with what is left before it is narrowed and added, so a length field
    // as large as 0xFFFFFFFF puts the cursor at the end and marks it short instead of wrapping the
    // position.
    void skip(uint64_t n)
    {
        if (n > left()) {
            short_read = true;
            at = end;
        } else {
            at += static_cast<size_t>(n);
        }
    }
};

// Bytes past the end count as 0 and, unlike the cursor's reads, leave no mark, so a caller that
// must tell a missing field from a zero one has to check the size itself. The width is at most 4.
// The three tempo bytes 07 A1 20 give 500000.
uint32_t be_at(const bytes& b, size_t at, int width)
{
    uint32_t v = 0;
    for (int i = 0; i < width; ++i) {
        v = (v << 8) | (at + static_cast<size_t>(i) < b.size() ? b[at + static_cast<size_t>(i)] : 0u);
    }
    return v;
}

// The same for little-endian fields: the loop runs from the highest byte down, so the first byte
// ends in the lowest bits, and 06 00 read at width 2 is 6. Missing bytes are again 0.
uint32_t le_at(const bytes& b, size_t at, int width)
{
    uint32_t v = 0;
    for (int i = width - 1; i >= 0; --i) {
        v = (v << 8) | (at + static_cast<size_t>(i) < b.size() ? b[at + static_cast<size_t>(i)] : 0u);
    }
    return v;
}

// The bounds test subtracts only after `at` is known to lie within the buffer, so a position
// behind the end gives false and not a huge remainder.
bool id_at(const bytes& b, size_t at, const char* id)
{
    size_t n = std::strlen(id);
    return at <= b.size() && b.size() - at >= n && std::memcmp(b.data() + at, id, n) == 0;
}

// ------------------------------------------------------------ MIDI file

// A variable-length quantity of at most 4 bytes (the 28 bits a file may
// hold); the bytes of a longer one are read on and their bits dropped.
uint32_t read_vlq(cursor& c)
{
    // Each byte shifts the value up by 7 bits: 81 48 gives 1 * 128 + 72 = 200. Reading stops at
    // the first byte without the high bit, at a short read, or after 8 bytes.
    uint32_t v = 0;
    for (int n = 0; n < 8; ++n) {
        uint8_t b = c.u8();
        if (n < 4) {
            v = ((v << 7) | (b & 0x7Fu)) & 0x0FFFFFFFu;
        }
        if ((b & 0x80) == 0 || c.short_read) {
            break;
        }
    }
    return v;
}

// One event as the merge needs it.
struct midi_event {
    uint64_t tick = 0;
    uint16_t track = 0;
    // Counts on from one track to the next, so no two events of a file share a number and the sort
    // in read_midi_tracks has no ties left.
    uint32_t index = 0;  // within the file, for a stable order
    // Both F0 and F7 events are stored as 0xF0; follow_events acts on those with a GS part and
    // takes just the time of the others.
    uint8_t status = 0;  // 0x80-0xEF channel; 0xFF meta; 0xF0 sysex
    uint8_t a = 0, b = 0;
    uint32_t tempo = 0;  // FF 51
    // -1 unless the sysex is the GS rhythm message. Otherwise it is a channel from 0 to 15, which
    // follow_events uses as an index without a further check.
    int8_t gs_part = -1;  // GS rhythm part: channel, and its mode in `b`
    uint8_t port = 0;     // the track's MIDI port (FF 21) at the event
};

// Tries the start of the file, then the chunks of a RIFF RMID file, then a search of the first
// 4096 bytes for a header behind some other data. A RIFF file whose chunks hold no MIDI data
// reaches the search too. The largest size_t means nothing was found.
size_t find_smf(const bytes& file, std::vector<std::string>& warnings)
{
    if (id_at(file, 0, "MThd")) {
        return 0;
    }
    if (id_at(file, 0, "RIFF") && id_at(file, 8, "RMID")) {
        size_t at = 12;
        for (int n = 0; n < 4096 && at + 8 <= file.size(); ++n) {
            uint32_t size = le_at(file, at + 4, 4);
            if (id_at(file, at, "data") && id_at(file, at + 8, "MThd")) {
                return at + 8;
            }
            // A chunk that fills or overruns the rest of the file has no successor. Stopping here
            // also keeps the step below within the file.
            if (size >= file.size() - at - 8) {
                break;
            }
            // RIFF chunks are padded to an even length and the pad byte is not counted in the
            // size: a body of 5 bytes moves on by 8 + 5 + 1 = 14.
            at += 8 + size + (size & 1);
        }
    }
    for (size_t at = 1; at + 4 <= std::min<size_t>(file.size(), 4096); ++at) {
        if (id_at(file, at, "MThd")) {
            warnings.push_back("the header chunk starts at byte " + std::to_string(at));
            return at;
        }
    }
    return static_cast<size_t>(-1);
}

// The events of one track body, in file order.
void read_track(const bytes& file, size_t begin, size_t end, uint16_t track, uint32_t& index,
                std::vector<midi_event>& events, std::vector<std::string>& warnings)
{
    cursor c(file, begin, end);
    uint64_t tick = 0;
    // The last channel status, 0 before the first one. Meta and sysex events leave it alone, so a
    // data byte after one of them still continues the last channel message.
    uint8_t running = 0;
    uint8_t port = 0;
    bool ended = false;
    while (!c.done()) {
        // Deltas add up before anything is known about the event, so the time of an event that is
        // then skipped still counts for those behind it.
        tick += read_vlq(c);
        uint8_t first = c.u8();
        if (c.short_read) {
            break;
        }
        midi_event e;
        e.track = track;
        e.index = index++;
        uint8_t status = first;
        bool have_first_data = false;
        if (first < 0x80) {
            if (running == 0) {
                warnings.push_back("track " + std::to_string(track) +
                                   ": a data byte where a status is due, skipped");
                continue;
            }
            // The byte already read is the message's first data byte; it is kept and used below in
            // place of another read, which would shift all that follows by one byte.
            status = running;
            have_first_data = true;
        }
        if (status == 0xFF) {
            uint8_t type = c.u8();
            uint32_t length = read_vlq(c);
            // The data's place is noted before they are skipped. The fields are then read by
            // position, and the cursor stands at the next event whatever the type and however much
            // of the data is used.
            size_t data_at = c.at;
            c.skip(length);
            e.tick = tick;
            e.status = 0xFF;
            e.a = type;
            // A tempo event with fewer than three data bytes keeps tempo 0, which follow_events
            // passes over.
            if (type == 0x51 && length >= 3) {
                e.tempo = be_at(file, data_at, 3);
            }
            if (type == 0x21 && length >= 1) {
                // The port stays in force for the channel events that follow in this track, each
                // of which carries a copy of it; the next track starts at port 0 again.
                port = static_cast<uint8_t>(be_at(file, data_at, 1) & 0x0F);
            }
            // Types that set nothing are kept too, because follow_events takes the song's length
            // from the latest event of any kind, the end of track among them.
            events.push_back(e);
            if (type == 0x2F) {
                ended = true;
                break;
            }
            continue;
        }
        if (status == 0xF0 || status == 0xF7) {
            uint32_t length = read_vlq(c);
            size_t data_at = c.at;
            c.skip(length);
            e.tick = tick;
            e.status = 0xF0;
            // GS: 41 dd 42 12 40 1p 15 vv
            auto at = [&](size_t k) { return static_cast<uint8_t>(be_at(file, data_at + k, 1)); };
            // Eight bytes must be there, as the mode is the eighth. 41 10 42 12 40 10 15 02 has
            // part 0 and mode 2, so channel index 9 becomes a drum channel. The checksum is not
            // looked at.
            if (status == 0xF0 && length >= 8 && !c.short_read && at(0) == 0x41 && at(2) == 0x42 &&
                at(3) == 0x12 && at(4) == 0x40 && (at(5) & 0xF0) == 0x10 && at(6) == 0x15) {
                static const int8_t part_channel[16] = {9,  0,  1,  2,  3,  4,  5,  6,
                                                        7,  8,  10, 11, 12, 13, 14, 15};
                e.gs_part = part_channel[at(5) & 0x0F];
                e.b = at(7);
            }
            events.push_back(e);
            continue;
        }
        if (status >= 0xF1) {
            // System common and real-time bytes have no place in a file:
            // read over their data.
            static const uint8_t lengths[15] = {1, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
            // FF, F0 and F7 were dealt with above, so the status here is F1 to F6 or F8 to FE and
            // the index runs from 0 to 13, within the table.
            c.skip(lengths[status - 0xF1]);
            continue;
        }
        // Stored only now, when the meta, sysex and system statuses have been dealt with: one of
        // those in here would make the next data byte continue the wrong kind of message.
        running = status;
        uint8_t kind = status & 0xF0;
        e.tick = tick;
        e.port = port;
        e.status = status;
        e.a = have_first_data ? first : c.u8();
        // Program change and channel pressure carry one data byte; reading a second would swallow
        // the next event's delta time.
        if (kind != 0xC0 && kind != 0xD0) {
            e.b = c.u8();
        }
        // Data bytes are cut to 7 bits, so keys, programs and controller values lie within 0 to
        // 127 for the code that follows.
        e.a &= 0x7F;
        e.b &= 0x7F;
        // A channel event cut off by the end of the track is dropped whole, since its missing
        // bytes were read as 0 and would pass for real values.
        if (c.short_read) {
            break;
        }
        events.push_back(e);
    }
    // Reached both when the body simply ends and when a read stopped short; the events gathered
    // until then are kept.
    if (!ended) {
        warnings.push_back("track " + std::to_string(track) + " has no end of track");
    }
}

// The header chunk's fields; false (with the error set) when there is
// none to read. `seconds_per_tick` is an SMPTE division's, else 0.
bool read_midi_header(const bytes& file, size_t start, midi_song& song, uint16_t& track_count,
                      double& seconds_per_tick)
{
    uint32_t header_length = be_at(file, start + 4, 4);
    // 14 bytes are the chunk's id and length (8) and the three fields read below (6). The reads
    // themselves would give 0 for missing bytes and not fail.
    if (header_length < 6 || file.size() - start < 14) {
        song.error = "a header chunk shorter than 6 bytes";
        return false;
    }
    song.format = static_cast<uint16_t>(be_at(file, start + 8, 2));
    track_count = static_cast<uint16_t>(be_at(file, start + 10, 2));
    song.division = static_cast<uint16_t>(be_at(file, start + 12, 2));
    if (song.format > 2) {
        song.warnings.push_back("format " + std::to_string(song.format) + " read as format 1");
    }
    if (song.format == 2) {
        song.warnings.push_back("format 2: the tracks are read as played together");
    }
    seconds_per_tick = 0;
    if (song.division & 0x8000) {
        // The high byte is the frame rate negated in two's complement. For a division of E7 28, E7
        // is -25 and 28 is 40, so a tick lasts 1 / (25 * 40) = 0.001 s.
        int fps = -static_cast<int>(static_cast<int8_t>(song.division >> 8));
        int per_frame = song.division & 0xFF;
        if (fps <= 0 || per_frame == 0) {
            song.error = "an SMPTE division of no frames or ticks";
            return false;
        }
        // A rate of 29 stands for 29.97 frames a second, the 30-frame drop code.
        seconds_per_tick = 1.0 / ((fps == 29 ? 29.97 : fps) * per_frame);
    } else if (song.division == 0) {
        song.error = "a division of 0 ticks a quarter note";
        return false;
    }
    return true;
}

// The events of the first `track_count` track chunks behind the header,
// merged in time (then track, then file order).
std::vector<midi_event> read_midi_tracks(const bytes& file, size_t start, uint16_t track_count, midi_song& song)
{
    std::vector<midi_event> events;
    uint32_t index = 0;
    // The header's own length is followed, so a header longer than 6 bytes is passed over whole.
    // The length is capped at the file's size, and a false one ends the loop below before it
    // starts.
    size_t at = start + 8 + std::min<uint64_t>(be_at(file, start + 4, 4), file.size());
    uint16_t found = 0;
    while (found < track_count && at < file.size() && file.size() - at >= 8) {
        uint32_t length = be_at(file, at + 4, 4);
        size_t body = at + 8;
        // A body is cut at the file's end. A last track with too large a length is therefore still
        // read as far as it goes, with the warning below.
        size_t end = body + std::min<uint64_t>(length, file.size() - body);
        if (length > file.size() - body) {
            song.warnings.push_back("a chunk claims " + std::to_string(length) + " bytes, " +
                                    std::to_string(file.size() - body) + " are left");
        }
        // Chunks with another id are stepped over and do not count as tracks, so `found` is both
        // the track's number and the count held against the header's.
        if (id_at(file, at, "MTrk")) {
            read_track(file, body, end, found, index, events, song.warnings);
            ++found;
        }
        at = end;
    }
    song.tracks = found;
    if (found < track_count) {
        song.warnings.push_back("the header counts " + std::to_string(track_count) +
                                " tracks, the file holds " + std::to_string(found));
    }
    // Track before file order lets a tempo change in the first track act before the notes of later
    // tracks at the same tick, which follow_events needs as it goes through the events once.
    std::stable_sort(events.begin(), events.end(), [](const midi_event& x, const midi_event& y) {
        return std::tie(x.tick, x.track, x.index) < std::tie(y.tick, y.track, y.index);
    });
    return events;
}

// The notes, bends and times of the merged events, each channel's state
// followed.
void follow_events(const std::vector<midi_event>& events, double seconds_per_tick_smpte, midi_song& song)
{
    // Ticks to seconds along the tempo map, as the events come.
    uint64_t last_tick = 0;
    // The time and the tick of the last tempo change; with the tempo they form one straight piece
    // of the tempo map. Until a file sets one, 500000 microseconds a quarter note (120 BPM) hold.
    double seconds = 0;
    double tempo = 500000;
    // Measures from the last tempo change, so it is right only for ticks at or after it, which the
    // sorted events ensure. With a division of 96 and a tempo of 500000, 96 ticks are 0.5 s. With
    // an SMPTE division the tempo plays no part.
    auto time_of = [&](uint64_t tick) {
        if (seconds_per_tick_smpte > 0) {
            return static_cast<double>(tick) * seconds_per_tick_smpte;
        }
        return seconds + static_cast<double>(tick - last_tick) * tempo / (song.division * 1e6);
    };

    struct channel_state {
        uint8_t program = 0, bank = 0;
        uint8_t volume = 90, expression = 127;
        // 127/127 is the null parameter: data entry changes nothing until a file selects RPN 0 0.
        uint8_t rpn_msb = 127, rpn_lsb = 127;
        double range = 2;  // semitones
        int bend = 0;
        bool drum = false;
    };
    // 16 channels on each of two ports, as timidity numbers them; channel
    // 10 of each the drums.
    channel_state channels[32];
    channels[9].drum = true;
    channels[25].drum = true;
    // Holds indices into song.notes and not pointers, because that vector grows while notes are
    // open. The oldest note of a key stands first.
    std::map<std::pair<int, int>, std::vector<size_t>> open;  // (channel, key) -> notes

    for (const midi_event& e : events) {
        double t = time_of(e.tick);
        song.last_event_seconds = std::max(song.last_event_seconds, t);
        if (e.status == 0xFF) {
            if (e.a == 0x51 && e.tempo > 0) {
                // `t` was worked out with the old tempo, so the time until now is fixed before the
                // new tempo takes over. Setting the tempo first would stretch or shrink what has
                // already passed.
                seconds = t;
                last_tick = e.tick;
                tempo = e.tempo;
                ++song.tempo_changes;
            }
            continue;
        }
        if (e.status == 0xF0) {
            if (e.gs_part >= 0) {
                // Any mode other than 1 or 2 turns the channel back into a melodic one, channel 10
                // included. Only the 16 channels of the first port can be reached this way.
                channels[e.gs_part].drum = e.b == 1 || e.b == 2;
            }
            continue;
        }
        // Channel 9 on port 1 becomes 25, the second port's drums. The remainder folds higher
        // ports back onto the two there are, so port 2 shares the channels of port 0.
        uint8_t ch = static_cast<uint8_t>(((e.status & 0x0F) + 16 * e.port) % 32);
        channel_state& state = channels[ch];
        switch (e.status & 0xF0) {
        case 0x90:
            if (e.b > 0) {
                midi_note_on n;
                n.seconds = t;
                n.tick = e.tick;
                n.track = e.track;
                n.channel = ch;
                n.key = e.a;
                n.velocity = e.b;
                // The note takes a copy of the channel's state at its start; a program, volume or
                // expression change while it sounds does not reach it.
                n.program = state.program;
                n.bank = state.bank;
                n.volume = state.volume;
                n.expression = state.expression;
                n.drum = state.drum;
                // Marks the note as still held; read_midi looks for negative values once all
                // events are read.
                n.off_seconds = -1;
                // The index is taken before the note is appended, when the size of the list is the
                // place the note is about to get.
                open[{ch, e.a}].push_back(song.notes.size());
                song.notes.push_back(n);
                break;
            }
            // A note-on at velocity 0 is a note-off.
            [[fallthrough]];
        case 0x80: {
            // With several notes open on one key, the release ends the one struck first. A release
            // without an open note changes no note but still counts as the last key-up.
            std::vector<size_t>& keys = open[{ch, e.a}];
            if (!keys.empty()) {
                song.notes[keys.front()].off_seconds = t;
                keys.erase(keys.begin());
            }
            song.last_note_off_seconds = std::max(song.last_note_off_seconds, t);
            break;
        }
        case 0xB0:
            if (e.a == 7) {
                state.volume = e.b;
            } else if (e.a == 11) {
                state.expression = e.b;
            } else if (e.a == 0) {
                state.bank = e.b;
            } else if (e.a == 101) {
                state.rpn_msb = e.b;
            } else if (e.a == 100) {
                state.rpn_lsb = e.b;
            } else if ((e.a == 6 || e.a == 38) && state.rpn_msb == 0 && state.rpn_lsb == 0) {
                // The range is split so that each data entry replaces its own half: from 2
                // semitones, controller 38 at 50 gives 2.5, and controller 6 at 12 then gives
                // 12.5.
                double semis = std::floor(state.range);
                double cents = std::round((state.range - semis) * 100);
                if (e.a == 6) {
                    semis = e.b;
                } else {
                    cents = e.b;
                }
                state.range = semis + cents / 100;
            } else if (e.a == 121) {
                // The bend goes to the centre and the RPN to none, so a later data entry does not
                // touch the range until it is selected anew. The range itself stays.
                state.bend = 0;
                state.rpn_msb = state.rpn_lsb = 127;
                song.bends.push_back({t, ch, 0.0});
            }
            break;
        case 0xC0:
            state.program = e.a;
            break;
        case 0xE0:
            // The low seven bits come first. Data bytes 00 60 make 96 * 128 = 12288, which is 4096
            // above the centre; with a range of 2 semitones that is a bend of 1 semitone.
            state.bend = static_cast<int>(e.a | (e.b << 7)) - 8192;
            song.bends.push_back({t, ch, state.bend * state.range / 8192});
            break;
        default:
            break;
        }
    }
}

}  // namespace

// Finds the header, reads its fields, gathers and sorts the events and follows them once. If
// `error` is set the song holds no notes; `warnings` may be filled either way.
midi_song read_midi(const bytes& file)
{
    midi_song song;
    size_t start = find_smf(file, song.warnings);
    if (start == static_cast<size_t>(-1)) {
        song.error = "no MThd header chunk";
        return song;
    }
    uint16_t track_count = 0;
    double seconds_per_tick_smpte = 0;
    if (!read_midi_header(file, start, song, track_count, seconds_per_tick_smpte)) {
        return song;
    }
    follow_events(read_midi_tracks(file, start, track_count, song), seconds_per_tick_smpte, song);
    // A note that no release ended is held until the last event, so every off time is a real one
    // for the callers.
    for (midi_note_on& n : song.notes) {
        if (n.off_seconds < 0) {
            n.off_seconds = song.last_event_seconds;
        }
    }
    return song;
}

// ---------------------------------------------------------------- XM

namespace {

struct xm_cell_read {
    // 0 is an empty field in each of the five, so an effect of 0 with a parameter of 0 is no
    // effect.
    uint8_t note = 0, instrument = 0, volume = 0, effect = 0, parameter = 0;
};

struct xm_pattern_read {
    uint16_t rows = 0;
    // Stored row after row: the cell of channel c in row r is at r * channels + c.
    std::vector<xm_cell_read> cells;  // rows * channels
};

// The cells of a pattern's packed data; a pattern whose data stop short
// reads its remaining cells as empty.
xm_pattern_read unpack_pattern(const bytes& xm, size_t data_at, size_t size, uint16_t rows,
                               uint16_t channels, bool& short_data)
{
    xm_pattern_read p;
    p.rows = rows;
    p.cells.resize(static_cast<size_t>(rows) * channels);
    // A pattern without packed data is XM's way to store an empty one; it is not reported as cut
    // short.
    if (size == 0) {
        return p;
    }
    cursor c(xm, data_at, data_at + size);
    for (xm_cell_read& cell : p.cells) {
        if (c.done()) {
            short_data = true;
            break;
        }
        uint8_t first = c.u8();
        // Bit 7 tells a packed cell from a plain one. 0x83 is followed by a note and an instrument
        // alone, and the fields left out stay 0. A first byte without bit 7 is itself the note,
        // and four bytes follow.
        if (first & 0x80) {
            if (first & 0x01) cell.note = c.u8();
            if (first & 0x02) cell.instrument = c.u8();
            if (first & 0x04) cell.volume = c.u8();
            if (first & 0x08) cell.effect = c.u8();
            if (first & 0x10) cell.parameter = c.u8();
        } else {
            cell.note = first;
            cell.instrument = c.u8();
            cell.volume = c.u8();
            cell.effect = c.u8();
            cell.parameter = c.u8();
        }
        // The cell keeps the fields it got before the data ended; the next turn of the loop finds
        // the cursor at its end and stops.
        if (c.short_read) {
            short_data = true;
        }
    }
    return p;
}

const uint8_t effect_tone_portamento = 0x03;
const uint8_t effect_tone_portamento_volume = 0x05;
const uint8_t effect_position_jump = 0x0B;
const uint8_t effect_pattern_break = 0x0D;
const uint8_t effect_extended = 0x0E;
const uint8_t effect_speed = 0x0F;
// Effects from 10 on are written as letters but stored as numbers, A being 10: K is 20 (0x14) and
// X is 33 (0x21).
const uint8_t effect_key_off = 0x14;  // Kxx
const uint8_t effect_set_volume = 0x0C;
const uint8_t effect_set_panning = 0x08;
const uint8_t effect_extra_fine = 0x21;  // X1x, X2x

// One channel's pitch while its note sounds, in units of 1/64 semitone
// off the note, and the memories of the pitch effects.
struct channel_pitch {
    bool active = false;  // a note sounds, not keyed off
    // An index into the timeline's notes as the walk appends them. sort_notes changes their order
    // at the end and translates the indices copied into the pitch rows.
    size_t serial = 0;    // the note's place in the order the walk found them
    int note = 0;
    // `offset` is where the pitch is now and `target` where a tone portamento leads it, both
    // measured from the note that started and both 0 at its start.
    int32_t offset = 0, target = 0;
    // Each effect remembers its own last parameter, so an upward slide with parameter 0 repeats
    // the last upward one and not the last downward one.
    uint8_t up = 0, down = 0, fine_up = 0, fine_down = 0, extra_up = 0, extra_down = 0;
    int32_t porta = 0;  // units a tick
};

// Stores the value only when it is not 0, then returns what is stored; a first use with 0
// therefore slides by nothing.
uint8_t remembered(uint8_t& memory, uint8_t value)
{
    if (value != 0) memory = value;
    return memory;
}

// The cell's pitch effects over the row's ticks from `from` on (the row
// `repeats` times `speed` ticks, its first tick each time playing the
// first-tick effects); false when the pitch does not hold still.
bool apply_pitch_effects(const xm_cell_read& c, channel_pitch& p, int speed, int repeats, int from)
{
    bool steady = true;
    // Here x is the low half of the parameter and y the high half, so y holds the sub-command of
    // an extended effect and x its value.
    const uint8_t x = c.parameter & 0x0F, y = c.parameter >> 4;
    // Arpeggio, vibrato in either column, vibrato with a volume slide, and the finetune command.
    // Their course is not followed; the row is only marked, so that its pitch is not judged as a
    // steady one.
    if ((c.effect == 0x00 && c.parameter != 0) || c.effect == 0x04 || c.effect == 0x06 ||
        (c.volume >> 4) == 0x0B || (c.effect == effect_extended && y == 0x05)) {
        steady = false;
    }
    bool porta = c.effect == effect_tone_portamento || c.effect == effect_tone_portamento_volume ||
                 (c.volume >> 4) == 0x0F;
    // A portamento unit is 1/16 semitone, hence 4 of the 1/64 kept here. Effect 5 is left out
    // because its parameter is a volume slide; it goes on at the speed already set.
    if (c.effect == effect_tone_portamento && c.parameter != 0) p.porta = 4 * c.parameter;
    // One step in the volume column equals 16 of the effect column's, 64 units. When a cell has
    // both, this later line decides the speed.
    if ((c.volume >> 4) == 0x0F && (c.volume & 0x0F) != 0) p.porta = 64 * (c.volume & 0x0F);
    // Ordinary slides skip the first tick of each pass and fine ones act on it alone. Effect 1
    // with parameter 4 at speed 6 moves 5 * 16 = 80 units, 1.25 semitones; with the row repeated
    // once it is 10 ticks and 160 units.
    for (int k = from; k < speed * repeats; ++k) {
        bool first = k % speed == 0;
        if (first) {
            if (c.effect == effect_extended && y == 0x01) p.offset += 4 * remembered(p.fine_up, x);
            if (c.effect == effect_extended && y == 0x02) p.offset -= 4 * remembered(p.fine_down, x);
            if (c.effect == effect_extra_fine && y == 0x01) p.offset += remembered(p.extra_up, x);
            if (c.effect == effect_extra_fine && y == 0x02) p.offset -= remembered(p.extra_down, x);
            continue;
        }
        if (c.effect == 0x01) p.offset += 4 * remembered(p.up, c.parameter);
        if (c.effect == 0x02) p.offset -= 4 * remembered(p.down, c.parameter);
        if (porta) {
            // The limits stop the slide at its target when the last step would pass it.
            if (p.offset < p.target) p.offset = std::min(p.target, p.offset + p.porta);
            else p.offset = std::max(p.target, p.offset - p.porta);
        }
    }
    return steady;
}

}  // namespace

namespace {

// The header's fields and the order list; false (with the error set) when
// it is no module the walk can read. `at` is where the patterns begin.
bool read_xm_header(const bytes& xm, xm_timeline& t, std::vector<uint8_t>& orders, uint64_t& at)
{
    // 80 bytes cover the fixed fields read below; the order table behind them is read with bytes
    // missing at the end taken as 0.
    if (!id_at(xm, 0, "Extended Module: ") || xm.size() < 80) {
        t.error = "no XM header";
        return false;
    }
    for (size_t i = 38; i < 58; ++i) {
        t.tracker.push_back(static_cast<char>(xm[i]));
    }
    while (!t.tracker.empty() && (t.tracker.back() == ' ' || t.tracker.back() == 0)) {
        t.tracker.pop_back();
    }
    t.version = static_cast<uint16_t>(le_at(xm, 58, 2));
    // The header size counts from byte 60, where it is stored itself: the usual 276 puts the first
    // pattern at 336. The sum is kept in 64 bits so that a huge size cannot wrap round to a place
    // within the file.
    at = 60 + static_cast<uint64_t>(le_at(xm, 60, 4));
    t.song_length = static_cast<uint16_t>(le_at(xm, 64, 2));
    t.restart = static_cast<uint16_t>(le_at(xm, 66, 2));
    t.channels = static_cast<uint16_t>(le_at(xm, 68, 2));
    t.patterns = static_cast<uint16_t>(le_at(xm, 70, 2));
    t.instruments = static_cast<uint16_t>(le_at(xm, 72, 2));
    t.linear_frequencies = (le_at(xm, 74, 2) & 1) != 0;
    t.speed = static_cast<uint16_t>(le_at(xm, 76, 2));
    t.bpm = static_cast<uint16_t>(le_at(xm, 78, 2));
    if (t.version != 0x0104) {
        t.warnings.push_back("version " + std::to_string(t.version >> 8) + "." +
                             std::to_string(t.version & 0xFF) + ": read as 1.04");
    }
    // Two limits: beyond 32 channels the module is still read, with a warning, since other players
    // accept it; none at all, or more than 256, ends the reading.
    if (t.channels == 0 || t.channels > 32) {
        t.warnings.push_back(std::to_string(t.channels) + " channels (FastTracker 2 plays 1 to 32)");
    }
    if (t.channels == 0 || t.channels > 256) {
        t.error = "a channel count of " + std::to_string(t.channels);
        return false;
    }
    if (t.patterns > 256 || t.instruments > 128) {
        t.warnings.push_back("more than 256 patterns or 128 instruments");
    }
    if (t.song_length > 256) {
        t.warnings.push_back("a song length of " + std::to_string(t.song_length) + ": 256 read");
    }
    if (t.speed == 0 || t.bpm < 32) {
        t.warnings.push_back("a header speed of " + std::to_string(t.speed) + " or BPM of " +
                             std::to_string(t.bpm));
    }
    // At most 256 entries are taken, whatever the song length says. Entries that name no pattern
    // are kept here and skipped by the walk.
    for (uint32_t i = 0; i < std::min<uint32_t>(t.song_length, 256); ++i) {
        orders.push_back(static_cast<uint8_t>(le_at(xm, 80 + i, 1)));
    }
    return true;
}

// The patterns from `at` on; `at` is left where the instruments begin.
std::vector<xm_pattern_read> read_xm_patterns(const bytes& xm, xm_timeline& t, uint64_t& at)
{
    std::vector<xm_pattern_read> patterns;
    bool short_data = false;
    for (uint32_t p = 0; p < t.patterns && p < 256; ++p) {
        // 9 bytes hold the header's length, packing, row count and packed size. `at` may already
        // lie behind the file's end after a false length, which this test catches too.
        if (at + 9 > xm.size()) {
            t.warnings.push_back("the file ends before pattern " + std::to_string(p));
            break;
        }
        uint32_t length = le_at(xm, static_cast<size_t>(at), 4);
        uint16_t rows = static_cast<uint16_t>(le_at(xm, static_cast<size_t>(at) + 5, 2));
        uint16_t size = static_cast<uint16_t>(le_at(xm, static_cast<size_t>(at) + 7, 2));
        if (rows == 0) {
            t.warnings.push_back("pattern " + std::to_string(p) +
                                 " has 0 rows (libopenmpt plays 64, libxmp 256)");
            rows = 64;
        }
        if (rows > 256) {
            t.warnings.push_back("pattern " + std::to_string(p) + " has " + std::to_string(rows) +
                                 " rows (FastTracker 2 holds 256)");
        }
        // The cells begin where the header's own length says and not at a fixed 9 bytes, so longer
        // headers are read correctly as well.
        size_t data_at = static_cast<size_t>(std::min<uint64_t>(at + length, xm.size()));
        patterns.push_back(unpack_pattern(xm, data_at, size, rows, t.channels, short_data));
        at += static_cast<uint64_t>(length) + size;
    }
    if (short_data) {
        t.warnings.push_back("pattern data that stop short, read as empty cells");
    }
    return patterns;
}

// The instruments from `at` on: name, key map, each sample's length and
// volume.
void read_xm_instruments(const bytes& xm, xm_timeline& t, uint64_t at)
{
    for (uint32_t i = 0; i < t.instruments && i < 256; ++i) {
        // 29 bytes reach from the header size to the sample count (4 + 22 + 1 + 2), the part that
        // an instrument without samples has too.
        if (at + 29 > xm.size()) {
            t.warnings.push_back("the file ends before instrument " + std::to_string(i + 1));
            break;
        }
        size_t base = static_cast<size_t>(at);
        xm_instrument_info info;
        for (size_t k = 0; k < 22; ++k) {
            uint8_t ch = static_cast<uint8_t>(le_at(xm, base + 4 + k, 1));
            if (ch == 0) break;
            info.name.push_back(static_cast<char>(ch));
        }
        while (!info.name.empty() && info.name.back() == ' ') {
            info.name.pop_back();
        }
        info.samples = static_cast<uint16_t>(le_at(xm, base + 27, 2));
        // Moves on by at least 4 bytes, so a header size of 0 does not leave the next instrument
        // at the same place.
        uint64_t next = at + std::max<uint32_t>(le_at(xm, base, 4), 4);
        if (info.samples > 0) {
            uint32_t sample_header = le_at(xm, base + 29, 4);
            // The key map follows the sample header size at 29 + 4 = 33. Entry k belongs to XM
            // note k + 1 and holds a sample number counted from 0.
            for (size_t k = 0; k < 96; ++k) {
                info.key_map[k] = static_cast<uint8_t>(le_at(xm, base + 33 + k, 1));
            }
            // All sample headers of an instrument come before its first sample data, so the
            // lengths are summed here to find where the next instrument begins.
            uint64_t data = 0;
            for (uint32_t s = 0; s < info.samples && s < 256; ++s) {
                uint64_t h = next + static_cast<uint64_t>(s) * sample_header;
                uint32_t length = h + 4 <= xm.size() ? le_at(xm, static_cast<size_t>(h), 4) : 0;
                // The volume stands behind the length, loop start and loop length, 4 bytes each,
                // hence at 12. A header behind the file's end gives length 0 and volume 0, so the
                // list still has an entry for it.
                uint32_t volume = h + 13 <= xm.size() ? le_at(xm, static_cast<size_t>(h) + 12, 1) : 0;
                info.sample_lengths.push_back(length);
                info.sample_volumes.push_back(static_cast<uint8_t>(std::min<uint32_t>(volume, 64)));
                data += length;
            }
            next += static_cast<uint64_t>(info.samples) * sample_header + data;
        }
        // Appended in file order, with or without samples, so instrument number n is entry n - 1
        // wherever it is looked up.
        t.instrument_info.push_back(info);
        at = next;
    }
    if (at > xm.size()) {
        t.warnings.push_back("the file ends " + std::to_string(at - xm.size()) +
                             " bytes before its last instrument's data");
    }
}

// Where the walk is, and what each channel holds.
struct walk_state {
    uint32_t order = 0, row = 0;
    int speed = 6, bpm = 125;
    double seconds = 0;
    // The other clock is kept as a count of whole samples and not in seconds, so that its rounding
    // at each tick adds up over the song as it does in that player.
    uint64_t openmpt_samples = 0;
    uint32_t player_rate = 44100;  // the rate libopenmpt's clock counts whole samples at
    // The five lists below have one entry for each channel. This one is the last instrument number
    // seen, which a note without its own takes over.
    std::vector<uint8_t> instrument;
    std::vector<uint16_t> loop_row;
    // How many passes of the channel's pattern loop are still due; 0 when no loop is running.
    std::vector<uint8_t> loop_count;
    std::vector<channel_pitch> pitch;
    // From 0 to 64, or -1 while it is not known, as when an instrument has no sample for the note.
    std::vector<int> volume;
    // The order and row pairs played outside pattern loops; meeting one again means the song has
    // come round.
    std::set<std::pair<uint32_t, uint32_t>> visited;
};

// What a row does to the walk's course, read before its notes: speed and
// BPM, the pattern delay, a jump and a break.
struct row_course {
    int pattern_delay = 0;
    int jump_order = -1, break_row = -1;
    // Set by play_cell and not by read_course, because it depends on the loop counters that the
    // cells change as they are played.
    int loop_to = -1;
};

row_course read_course(const xm_cell_read* cells, uint16_t channels, walk_state& w)
{
    row_course r;
    // Channels are read from left to right, so of two commands of the same kind in one row the
    // later channel's holds.
    for (uint16_t ch = 0; ch < channels; ++ch) {
        const xm_cell_read& c = cells[ch];
        if (c.effect == effect_speed && c.parameter > 0) {
            (c.parameter < 32 ? w.speed : w.bpm) = c.parameter;
        } else if (c.effect == effect_extended && (c.parameter >> 4) == 0x0E) {
            r.pattern_delay = c.parameter & 0x0F;
        } else if (c.effect == effect_position_jump) {
            r.jump_order = c.parameter;
            // A jump alone goes to row 0. A break found earlier in the row keeps its row, and one
            // found later replaces this 0, so the two work together in either order.
            if (r.break_row < 0) r.break_row = 0;
        } else if (c.effect == effect_pattern_break) {
            // The parameter is read as two decimal digits: 0x25 is row 25, not 37.
            r.break_row = (c.parameter >> 4) * 10 + (c.parameter & 0x0F);
        }
    }
    return r;
}

// The note picks the sample through the instrument's key map and the sample gives its default
// volume. -1 stands for an unknown instrument, a note outside 1 to 96 or a sample that is not
// there.
int sample_volume(const xm_timeline& t, uint8_t instrument, int note)
{
    if (instrument == 0 || instrument > t.instrument_info.size() || note < 1 || note > 96) {
        return -1;
    }
    const xm_instrument_info& info = t.instrument_info[instrument - 1];
    uint8_t sample = info.key_map[note - 1];
    return sample < info.sample_volumes.size() ? static_cast<int>(info.sample_volumes[sample]) : -1;
}

// The same look-up, asking whether the sample has any data: a note can start in the pattern and
// still be silent because its instrument or sample is empty.
bool sounds(const xm_timeline& t, uint8_t instrument, uint8_t note)
{
    if (instrument == 0 || instrument > t.instrument_info.size() || note < 1 || note > 96) {
        return false;
    }
    const xm_instrument_info& info = t.instrument_info[instrument - 1];
    uint8_t sample = info.key_map[note - 1];
    return sample < info.sample_lengths.size() && info.sample_lengths[sample] > 0;
}

// One cell of the row at the walk's place: the channel's instrument,
// volume, pitch and pattern loop, and the note start or key-off it makes.
void play_cell(const xm_cell_read& c, uint16_t ch, uint8_t pattern, row_course& course, walk_state& w,
               xm_timeline& t)
{
    // The speed and BPM are already the new ones when this row changes them, because read_course
    // has run over all of its channels first.
    const double tick = 2.5 / w.bpm;
    // Whole samples a tick, the fraction dropped by the integer division: at 44100 Hz and 130 BPM,
    // 220500 / 260 gives 848 where the exact value is 848.08. The walk advances this clock by the
    // same formula, and the two have to stay alike.
    const double openmpt_tick = static_cast<double>(w.player_rate * 5 / (2 * w.bpm)) / w.player_rate;
    const double openmpt_at = static_cast<double>(w.openmpt_samples) / w.player_rate;
    const uint8_t command = c.parameter >> 4;
    // Kept even when the cell has no note, so that a later note without an instrument number finds
    // it.
    if (c.instrument != 0) {
        w.instrument[ch] = c.instrument;
    }
    int delay = c.effect == effect_extended && command == 0x0D ? c.parameter & 0x0F : 0;
    if (c.effect == effect_extended && command == 0x06) {
        int x = c.parameter & 0x0F;
        // E60 marks the row to come back to. E62 there or further on sets the counter to 2 and
        // jumps, jumps again when the counter falls to 1, and goes on when it reaches 0, so the
        // passage is played three times.
        if (x == 0) {
            w.loop_row[ch] = static_cast<uint16_t>(w.row);
        } else if (w.loop_count[ch] == 0) {
            w.loop_count[ch] = static_cast<uint8_t>(x);
            course.loop_to = w.loop_row[ch];
        } else if (--w.loop_count[ch] > 0) {
            course.loop_to = w.loop_row[ch];
        }
    }
    // The K effect acts at the tick its parameter names, so one at or beyond the row's speed does
    // nothing. At speed 6, K05 is the last that works.
    bool key_off = c.note == xm_key_off || (c.effect == effect_key_off && c.parameter < w.speed);
    // With a tone portamento the cell's note is a place to slide to and not a new start, be the
    // effect in the effect column or the volume column.
    bool slide = c.effect == effect_tone_portamento || c.effect == effect_tone_portamento_volume ||
                 (c.volume >> 4) == 0x0F;
    bool playable = c.note >= 1 && c.note <= 96;
    bool starts = playable && !slide && delay < w.speed;

    // The volume at the row's first tick.
    channel_pitch& pc = w.pitch[ch];
    // An instrument number puts the volume back to the sample's own, also without a new note as
    // long as one is sounding. The volume column and effect C follow in that order, so each
    // overrides what came before it.
    if (c.instrument != 0 && (starts || pc.active)) {
        w.volume[ch] = sample_volume(t, c.instrument, starts ? c.note : pc.note);
    }
    if (c.volume >= 0x10 && c.volume <= 0x50) {
        w.volume[ch] = c.volume - 0x10;
    }
    if (c.effect == effect_set_volume) {
        w.volume[ch] = std::min<int>(c.parameter, 64);
    }
    if (c.volume >= 0x10 && c.volume <= 0x50) {
        t.settings.push_back({w.seconds, ch, false, c.volume - 0x10});
    }
    if ((c.volume >> 4) == 0x0C) {
        // The volume column's 16 panning steps are spread over effect 8's range of 0 to 255: 15 *
        // 17 = 255.
        t.settings.push_back({w.seconds, ch, true, 17 * (c.volume & 0x0F)});
    }
    if (c.effect == effect_set_panning) {
        t.settings.push_back({w.seconds, ch, true, c.parameter});
    }
    // The pitch over the row.
    if (starts) {
        pc.active = true;
        // The place this note gets when it is appended at the end of the function. The conditions
        // of `starts` rule out every return on the way there, so the index is good by the time
        // anyone uses it.
        pc.serial = t.notes.size();
        pc.note = c.note;
        pc.offset = pc.target = 0;
    } else if (slide && playable && pc.active) {
        // The distance from the note that started, not from the present pitch: with 49 sounding, a
        // cell with 52 sets a target of 3 * 64 = 192.
        pc.target = (c.note - pc.note) * 64;
    }
    // Done before the pitch row is written, so the row in which the key goes up yields none.
    if (key_off) {
        pc.active = false;
    }
    if (pc.active) {
        bool steady = apply_pitch_effects(c, pc, w.speed, 1 + course.pattern_delay, starts ? delay : 0);
        // Only with linear frequencies is a slide unit a fixed part of a semitone; without them
        // the offsets would mean nothing in cents.
        if (t.linear_frequencies) {
            // The pitch is noted as it stands at the row's last tick: number 5 at speed 6, number
            // 11 when a pattern delay repeats the row once. 32 units of offset make 50 cents.
            double last_tick = static_cast<double>(w.speed * (1 + course.pattern_delay) - 1);
            t.pitch_rows.push_back({pc.serial, w.seconds + last_tick * tick, openmpt_at + last_tick * openmpt_tick,
                                    pc.offset * 100.0 / 64, steady});
        }
    }

    if (c.note == 0 && !key_off) {
        return;
    }
    // The tick the delay waits for does not come in this row, so the event is counted and dropped.
    if (delay >= w.speed) {
        ++t.delayed_past_row;
        return;
    }
    if (key_off) {
        // A key-off in the note column waits for the cell's delay; one by effect K comes at the
        // tick its parameter names.
        int at = c.note == xm_key_off ? delay : c.parameter;
        t.key_offs.push_back({w.seconds + at * tick, openmpt_at + at * openmpt_tick, ch});
        if (c.note == xm_key_off) {
            return;
        }
        // A note with K(tick) in its cell plays, and goes up at that tick.
    }
    if (!playable) {
        return;
    }
    if (slide) {
        ++t.slides;
        return;
    }
    xm_note_start n;
    // Both clocks get the same number of ticks added to the row's start, each in its own tick
    // length, so that match_notes can work on either.
    n.seconds = w.seconds + delay * tick;
    n.openmpt_seconds = openmpt_at + delay * openmpt_tick;
    n.tick_seconds = tick;
    n.openmpt_tick_seconds = openmpt_tick;
    n.order = static_cast<uint16_t>(w.order);
    n.pattern = pattern;
    n.row = static_cast<uint16_t>(w.row);
    n.channel = ch;
    n.delay_ticks = static_cast<uint8_t>(delay);
    n.note = c.note;
    n.instrument = w.instrument[ch];
    n.volume = c.volume;
    n.sounds = sounds(t, n.instrument, n.note);
    n.start_volume = w.volume[ch];
    t.notes.push_back(n);
}

// The row after the one played: the loop's, the jump's or break's, or the
// next.
void next_row(const row_course& course, const std::vector<uint8_t>& orders,
              const std::vector<xm_pattern_read>& patterns, uint16_t rows, walk_state& w)
{
    // A pattern loop wins over a jump or break in the same row, which takes effect on the pass
    // that no longer loops.
    if (course.loop_to >= 0) {
        w.row = static_cast<uint32_t>(course.loop_to);
        return;
    }
    // Worked out before the row number changes, since the last row is recognised by it.
    bool leaves = course.jump_order >= 0 || course.break_row >= 0 || w.row + 1 >= rows;
    if (course.jump_order >= 0 || course.break_row >= 0) {
        w.order = course.jump_order >= 0 ? static_cast<uint32_t>(course.jump_order) : w.order + 1;
        w.row = static_cast<uint32_t>(course.break_row);
        // A break to a row the next pattern does not have starts it at row 0. Orders that name no
        // pattern cannot be checked here; the walk steps over them and sets the row itself.
        if (w.order < orders.size() && orders[w.order] < patterns.size() &&
            w.row >= patterns[orders[w.order]].rows) {
            w.row = 0;
        }
    } else if (++w.row >= rows) {
        w.row = 0;
        ++w.order;
    }
    // Loop starts and counters belong to one pattern. Left standing, a loop without an E60 of its
    // own would go back to a row number marked in the pattern before.
    if (leaves) {
        std::fill(w.loop_count.begin(), w.loop_count.end(), 0);
        std::fill(w.loop_row.begin(), w.loop_row.end(), 0);
    }
}

// The notes in the order they start; the pitch rows follow them.
void sort_notes(xm_timeline& t)
{
    // The walk appends notes row by row and channel by channel, so a delayed note on the first
    // channel stands before an undelayed one on the second. `order_of` lists old places in the new
    // order and `index_of` is its inverse, needed to turn the pitch rows' indices into the new
    // ones.
    std::vector<size_t> order_of(t.notes.size());
    for (size_t i = 0; i < order_of.size(); ++i) order_of[i] = i;
    std::stable_sort(order_of.begin(), order_of.end(),
                     [&](size_t a, size_t b) { return t.notes[a].seconds < t.notes[b].seconds; });
    std::vector<xm_note_start> sorted;
    std::vector<size_t> index_of(t.notes.size());
    for (size_t i = 0; i < order_of.size(); ++i) {
        sorted.push_back(t.notes[order_of[i]]);
        index_of[order_of[i]] = i;
    }
    t.notes = sorted;
    for (xm_pitch_row& r : t.pitch_rows) r.note = index_of[r.note];
}

}  // namespace

// Reads the header, patterns and instruments in file order, each step leaving `at` where the next
// begins, and then walks the song one row at a time. The instruments must be there before the
// walk, as play_cell looks up their volumes and sample lengths.
xm_timeline read_xm_timeline(const bytes& xm, uint32_t max_rows, double max_seconds, uint32_t player_rate)
{
    xm_timeline t;
    std::vector<uint8_t> orders;
    uint64_t at = 0;
    if (!read_xm_header(xm, t, orders, at)) {
        return t;
    }
    std::vector<xm_pattern_read> patterns = read_xm_patterns(xm, t, at);
    read_xm_instruments(xm, t, at);

    walk_state w;
    w.player_rate = player_rate;
    // A header speed or BPM of 0 is replaced by the usual 6 and 125 and others are held within
    // range, because a speed of 0 would stop the clock and a BPM of 0 would divide by zero.
    w.speed = t.speed == 0 ? 6 : std::min<int>(t.speed, 31);
    w.bpm = t.bpm == 0 ? 125 : std::min<int>(std::max<int>(t.bpm, 32), 255);
    w.instrument.assign(t.channels, 0);
    w.loop_row.assign(t.channels, 0);
    w.loop_count.assign(t.channels, 0);
    w.pitch.assign(t.channels, {});
    w.volume.assign(t.channels, -1);
    while (true) {
        // Rows played again by a pattern loop are no sign of the song's end.
        bool in_loop = std::any_of(w.loop_count.begin(), w.loop_count.end(), [](uint8_t n) { return n > 0; });
        // Skip the orders that name no pattern; past the end, the restart.
        while (w.order < orders.size() && orders[w.order] >= patterns.size()) {
            ++w.order;
            w.row = 0;
        }
        if (w.order >= orders.size()) {
            // The restart position is followed only while its first row has not been played, as
            // when the song jumped over it. Otherwise the song would merely repeat, and the walk
            // ends.
            if (t.restart < orders.size() && !w.visited.count({t.restart, 0}) && orders[t.restart] < patterns.size()) {
                w.order = t.restart;
                w.row = 0;
                continue;
            }
            break;
        }
        const xm_pattern_read& pattern = patterns[orders[w.order]];
        if (w.row >= pattern.rows) {
            w.row = 0;
        }
        if (!in_loop && w.visited.count({w.order, w.row})) {
            t.ends_by_loop = true;
            break;
        }
        // These caps also end a walk that stays inside pattern loops, where the check for rows
        // already played is left out.
        if (t.rows_played >= max_rows || w.seconds >= max_seconds) {
            t.capped = true;
            break;
        }
        if (!in_loop) {
            w.visited.insert({w.order, w.row});
        }
        ++t.rows_played;

        const xm_cell_read* cells = &pattern.cells[static_cast<size_t>(w.row) * t.channels];
        row_course course = read_course(cells, t.channels, w);
        for (uint16_t ch = 0; ch < t.channels; ++ch) {
            play_cell(cells[ch], ch, orders[w.order], course, w, t);
        }
        // A pattern delay repeats the whole row: speed 6 with a delay of 1 is 12 ticks, 0.24 s at
        // 125 BPM.
        uint64_t ticks = static_cast<uint64_t>(w.speed) * (1 + course.pattern_delay);
        w.seconds += static_cast<double>(ticks) * (2.5 / w.bpm);
        w.openmpt_samples += ticks * static_cast<uint64_t>(w.player_rate * 5 / (2 * w.bpm));
        next_row(course, orders, patterns, pattern.rows, w);
    }
    t.seconds = w.seconds;
    t.openmpt_seconds = static_cast<double>(w.openmpt_samples) / w.player_rate;
    // Only now, since the channels' serial numbers refer to the order in which the walk appended
    // the notes.
    sort_notes(t);
    return t;
}

// -------------------------------------------------------------- playing

namespace {

// Negative times count as 0, and the rest is rounded to the nearest sample.
size_t samples_for(double seconds)
{
    return static_cast<size_t>(std::llround(std::max(0.0, seconds) * sample_rate));
}

}  // namespace

module_render render_module_openmpt(const bytes& xm, double cap_seconds)
{
    module_render out;
    std::ostringstream log;
    // The library reports a bad module by throwing. `loaded` is set just behind the constructor,
    // so an error while playing leaves it true and keeps the audio gathered so far.
    try {
        openmpt::module module(xm, log);
        out.loaded = true;
        out.warnings = module.get_metadata("warnings");
        out.duration_estimate = module.get_duration_seconds();
        // 0 repeats means the song is played once.
        module.set_repeat_count(0);
        const size_t cap = samples_for(cap_seconds);
        const size_t block = 4096;
        std::vector<float> left(block), right(block);
        while (out.audio.left.size() < cap) {
            // The last request is cut to what the cap still allows, so the render does not grow
            // past it.
            size_t want = std::min(block, cap - out.audio.left.size());
            size_t n = module.read(sample_rate, want, left.data(), right.data());
            if (n == 0) {
                break;
            }
            out.audio.left.insert(out.audio.left.end(), left.begin(), left.begin() + n);
            out.audio.right.insert(out.audio.right.end(), right.begin(), right.begin() + n);
        }
        if (out.audio.left.size() >= cap) {
            // One sample more is asked for, to tell a song that goes on behind the cap from one
            // that ends exactly there.
            out.capped = module.read(sample_rate, 1, left.data(), right.data()) > 0;
        }
    } catch (const openmpt::exception& e) {
        out.error = e.what();
    }
    out.log = log.str();
    return out;
}

std::string xmp_load_error_name(int load_result)
{
    // The library returns its error codes negated, so the sign is turned for the comparison; the
    // default branch names the value as it was returned.
    switch (-load_result) {
    case 0: return "loaded";
    case XMP_ERROR_INTERNAL: return "internal error";
    case XMP_ERROR_FORMAT: return "unrecognized format";
    case XMP_ERROR_LOAD: return "error loading the module";
    case XMP_ERROR_DEPACK: return "error depacking";
    case XMP_ERROR_SYSTEM: return "system error";
    case XMP_ERROR_INVALID: return "invalid parameter";
    case XMP_ERROR_STATE: return "invalid player state";
    default: return "error " + std::to_string(load_result);
    }
}

// With `render` false it only loads the module and takes the estimate of its length. The context
// is freed on the failing path as well as at the end.
xmp_render render_module_xmp(const bytes& xm, double cap_seconds, bool render)
{
    xmp_render out;
    xmp_context context = xmp_create_context();
    out.load_result = xmp_load_module_from_memory(context, xm.data(), static_cast<long>(xm.size()));
    out.loaded = out.load_result == 0;
    if (!out.loaded) {
        xmp_free_context(context);
        return out;
    }
    xmp_module_info info;
    xmp_get_module_info(context, &info);
    if (info.num_sequences > 0) {
        // The first sequence is the one that starts at the beginning of the song; its duration
        // comes in milliseconds.
        out.duration_estimate = info.seq_data[0].duration / 1000.0;
    }
    if (render && xmp_start_player(context, sample_rate, 0) == 0) {
        // Full stereo separation, so that the module's panning is heard unnarrowed.
        xmp_set_player(context, XMP_PLAYER_MIX, 100);
        const size_t cap = samples_for(cap_seconds);
        while (out.audio.left.size() < cap) {
            if (xmp_play_frame(context) != 0) {
                break;
            }
            xmp_frame_info frame;
            xmp_get_frame_info(context, &frame);
            // Tested before the frame's samples are copied, so that nothing of the song's second
            // pass gets into the render.
            if (frame.loop_count > 0) {
                break;
            }
            const int16_t* pcm = static_cast<const int16_t*>(frame.buffer);
            // The buffer size is in bytes, and one sample of both sides takes 4.
            size_t n = static_cast<size_t>(frame.buffer_size) / (2 * sizeof(int16_t));
            for (size_t i = 0; i < n && out.audio.left.size() < cap; ++i) {
                out.audio.left.push_back(static_cast<float>(pcm[2 * i]) / 32768.0f);
                out.audio.right.push_back(static_cast<float>(pcm[2 * i + 1]) / 32768.0f);
            }
            if (out.audio.left.size() >= cap) {
                out.capped = true;
            }
        }
        xmp_end_player(context);
    }
    xmp_release_module(context);
    xmp_free_context(context);
    return out;
}

// ------------------------------------------------------------- timidity

const std::string fluidr3_cfg = "/etc/timidity/fluidr3_gm.cfg";
const std::string fluidr3_sf2 = "/usr/share/sounds/sf2/FluidR3_GM.sf2";

// Both are needed: the configuration alone is of no use without the sound font's file.
bool fluidr3_installed()
{
    return file_exists(fluidr3_sf2) && file_exists(fluidr3_cfg);
}

timidity_setup timidity_with_config(const std::string& cfg, bool effects)
{
    timidity_setup s;
    s.label = "timidity -c " + cfg + (effects ? "" : ", effects off");
    s.options = {"-c", cfg};
    if (!effects) {
        s.options.insert(s.options.end(),
                         {"-EFreverb=d", "-EFchorus=d", "-EFdelay=d", "-EFvlpf=d", "-EFns=0"});
    }
    return s;
}

timidity_setup timidity_with_soundfont(const std::string& sf2)
{
    timidity_setup s;
    s.label = "timidity -x 'soundfont " + sf2 + "'";
    // The -x option takes a line of configuration, so the word and the path go in as a single
    // argument; the quotes in the label only show how a shell would need it.
    s.options = {"-x", "soundfont " + sf2};
    return s;
}

// Writes a configuration that sources the set and then covers each place where the system's own
// patches would otherwise sound: with a patch name that does not exist in bank 0, and with the
// set's bank 0 patch in other banks where it has one.
timidity_setup timidity_with_set_only(const std::string& cfg)
{
    set_config set = read_set_config(cfg);
    set_config system = read_set_config(timidity_system_cfg);
    std::string text = "source " + cfg + "\n";
    for (int drums = 0; drums < 2; ++drums) {
        const auto& ours = drums ? set.drumsets : set.banks;
        const auto& theirs = drums ? system.drumsets : system.banks;
        // The bank whose heading was written last, -1 for none, so that a heading is written only
        // when the bank changes.
        int bank = -1;
        for (int p = 0; p < 128; ++p) {
            // Bank 0 whole: what the set lacks there plays nothing.
            if (!ours.count({0, p})) {
                if (bank != 0) text += std::string(drums ? "drumset" : "bank") + " 0\n";
                bank = 0;
                text += std::to_string(p) + " tembrix-no-such-patch\n";
            }
        }
        // Takes the variation banks the system fills and the set does not. If the system has
        // program 48 in bank 8 and the set has it in bank 0 alone, bank 8 gets the set's bank 0
        // patch with its options.
        for (const auto& entry : theirs) {
            int b = entry.first.first, p = entry.first.second;
            if (b == 0 || ours.count(entry.first)) continue;
            if (bank != b) text += std::string(drums ? "drumset " : "bank ") + std::to_string(b) + "\n";
            bank = b;
            auto fallback = ours.find({0, p});
            if (fallback == ours.end() || fallback->second.patch[0] == '%') {
                text += std::to_string(p) + " tembrix-no-such-patch\n";
            } else {
                text += std::to_string(p) + " \"" + fallback->second.patch + "\"" + fallback->second.options + "\n";
            }
        }
    }
    // The directory stays behind when this returns, because the options name the file in it and
    // timidity reads that file only when a render is run.
    std::string dir = make_temp_dir();
    write_text_file(dir + "/set-alone.cfg", text);
    timidity_setup s;
    s.label = "timidity with " + cfg + " alone";
    s.options = {"-c", dir + "/set-alone.cfg"};
    return s;
}

namespace {

// The 16-bit stereo samples of a WAV file at 44.1 kHz; a data chunk whose
// size was never set runs to the end.
bool read_stereo_wav(const bytes& wav, stereo& out, std::string& why)
{
    if (!id_at(wav, 0, "RIFF") || !id_at(wav, 8, "WAVE")) {
        why = "no WAV file";
        return false;
    }
    // Turns true only at a fitting "fmt " chunk, so a data chunk that comes before one is refused
    // as a wrong format.
    bool format_ok = false;
    size_t at = 12;
    while (at + 8 <= wav.size()) {
        uint32_t size = le_at(wav, at + 4, 4);
        size_t body = at + 8;
        // The size is limited to the bytes that are there, which is how a data chunk with a size
        // of 0xFFFFFFFF is read up to the end of the file.
        size_t available = std::min<size_t>(size, wav.size() - body);
        if (id_at(wav, at, "fmt ") && available >= 16) {
            format_ok = le_at(wav, body, 2) == 1 && le_at(wav, body + 2, 2) == 2 &&
                        le_at(wav, body + 4, 4) == static_cast<uint32_t>(sample_rate) &&
                        le_at(wav, body + 14, 2) == 16;
        } else if (id_at(wav, at, "data")) {
            if (!format_ok) {
                why = "not 16-bit stereo PCM at 44.1 kHz";
                return false;
            }
            // 4 bytes hold one sample of each side; an incomplete group at the end is dropped.
            size_t frames = available / 4;
            out.left.resize(frames);
            out.right.resize(frames);
            for (size_t i = 0; i < frames; ++i) {
                // The cast to 16 signed bits turns values from 0x8000 up into negative ones before
                // scaling: 0xC000 is -16384 and becomes -0.5.
                out.left[i] = static_cast<float>(static_cast<int16_t>(le_at(wav, body + 4 * i, 2))) / 32768.0f;
                out.right[i] = static_cast<float>(static_cast<int16_t>(le_at(wav, body + 4 * i + 2, 2))) / 32768.0f;
            }
            return true;
        }
        if (size >= wav.size() - body) {
            break;
        }
        at = body + size + (size & 1);
    }
    why = "a WAV file without data";
    return false;
}

}  // namespace

timidity_render render_midi_timidity(const std::string& midi_path, const timidity_setup& setup,
                                     double cap_seconds)
{
    timidity_render out;
    std::string dir = make_temp_dir();
    run_request request;
    request.command = {"timidity"};
    request.args = setup.options;
    // Silence at the beginning has to be preserved: timidity drops it by default, and the render
    // would then run ahead of the MIDI file's note times.
    request.args.insert(request.args.end(), {"--preserve-silence", "-s", std::to_string(sample_rate),
                                              "-OwS", "-o", dir + "/song.wav", midi_path});
    request.capture_errors = true;
    run_result run = run_program(request);
    out.exit_status = run.exit_status;
    out.errors = run.errors;
    if (run.exit_status == 0) {
        std::string why;
        if (!read_stereo_wav(read_file(dir + "/song.wav"), out.audio, why)) {
            out.errors += "timidity's output: " + why + "\n";
            // The program itself succeeded, so the status is replaced; a caller that looks only at
            // the exit status then sees that there is no audio.
            out.exit_status = -1;
        }
    }
    remove_temp_dir(dir);
    // The cap shortens the finished render; timidity has by then played the whole file.
    size_t cap = samples_for(cap_seconds);
    if (out.audio.left.size() > cap) {
        out.audio.left.resize(cap);
        out.audio.right.resize(cap);
        out.capped = true;
    }
    return out;
}

// ------------------------------------------------------- a GUS set's cfg

namespace {

// Quotes may hold spaces and # signs and are dropped themselves. 0 "my dir/piano.pat" amp=90 #
// loud gives three words. Outside quotes a # ends the line even in the middle of a word, and an
// empty pair of quotes gives no word.
std::vector<std::string> words_of(const std::string& line)
{
    std::vector<std::string> words;
    std::string word;
    bool quoted = false;
    for (char ch : line) {
        if (ch == '"') {
            quoted = !quoted;
        } else if (!quoted && (ch == ' ' || ch == '\t' || ch == '\r')) {
            if (!word.empty()) {
                words.push_back(word);
                word.clear();
            }
        } else if (!quoted && ch == '#') {
            break;
        } else {
            word.push_back(ch);
        }
    }
    if (!word.empty()) {
        words.push_back(word);
    }
    return words;
}

// One of these is handed through all the files that source one another, so directories and the
// chosen bank carry over into a sourced file and back out of it.
struct set_reading {
    set_config set;
    std::vector<std::string> dirs;
    bool drums = false;
    int bank = 0;
};

// Adds the .pat ending where it is missing, takes an absolute path as it is, and otherwise
// searches the directories from the last named to the first. When no file is found the path in the
// last directory is returned, so the entry still names something.
std::string find_patch(const std::vector<std::string>& dirs, std::string name)
{
    if (name.size() < 4 || name.compare(name.size() - 4, 4, ".pat") != 0) {
        name += ".pat";
    }
    if (!name.empty() && name[0] == '/') {
        return name;
    }
    for (auto dir = dirs.rbegin(); dir != dirs.rend(); ++dir) {
        std::string path = *dir + "/" + name;
        if (file_exists(path)) {
            return path;
        }
    }
    return dirs.empty() ? name : dirs.back() + "/" + name;
}

void read_cfg_file(const std::string& path, set_reading& r, int depth)
{
    // Ends the recursion when files source each other in a circle.
    if (depth > 8) {
        return;
    }
    std::ifstream in(path);
    std::string line;
    for (int lines = 0; lines < 100000 && std::getline(in, line); ++lines) {
        std::vector<std::string> w = words_of(line);
        if (w.empty()) {
            continue;
        }
        if (w[0] == "dir" && w.size() >= 2) {
            r.dirs.push_back(w[1]);
        } else if (w[0] == "source" && w.size() >= 2) {
            read_cfg_file(w[1], r, depth + 1);
        } else if ((w[0] == "bank" || w[0] == "drumset") && w.size() >= 2) {
            r.drums = w[0] == "drumset";
            r.bank = std::atoi(w[1].c_str());
        } else if (std::isdigit(static_cast<unsigned char>(w[0][0])) && w.size() >= 2) {
            int number = std::atoi(w[0].c_str());
            if (number < 0 || number > 127 || r.bank < 0 || r.bank > 127) {
                continue;
            }
            set_entry entry;
            // A second word that begins with % names no patch file, so the line is stored as it
            // stands, without a search and without options. An entry given twice for one bank and
            // number keeps the later one.
            entry.patch = w[1][0] == '%' ? line : find_patch(r.dirs, w[1]);
            for (size_t k = 2; w[1][0] != '%' && k < w.size(); ++k) {
                entry.options += " " + w[k];
            }
            (r.drums ? r.set.drumsets : r.set.banks)[{r.bank, number}] = entry;
            // The two short lists hold bank 0 alone, and only entries that are patch files.
            if (r.bank == 0 && w[1][0] != '%') {
                (r.drums ? r.set.drums : r.set.melodic)[number] = entry.patch;
            }
        }
    }
}

}  // namespace

set_config read_set_config(const std::string& cfg)
{
    set_reading r;
    read_cfg_file(cfg, r, 0);
    return r.set;
}

const std::string timidity_system_cfg = "/etc/timidity/timidity.cfg";

// The bank asked for comes before bank 0, and within a bank the set comes before the system. A
// system patch in bank 8 therefore plays even though the set has the program in bank 0.
std::string who_plays(const set_config& set, const set_config& system, bool drum, int bank, int number)
{
    const auto& ours = drum ? set.drumsets : set.banks;
    const auto& theirs = drum ? system.drumsets : system.banks;
    for (int b : {bank, 0}) {
        if (ours.count({b, number})) return "set";
        if (theirs.count({b, number})) return "system";
        if (b == 0) break;
    }
    return "none";
}

bytes faithful_xi(const std::string& patch_path, int tempo)
{
    std::string dir = make_temp_dir();
    write_file(dir + "/p.pat", read_file(patch_path));
    run_result run = run_tembrix(dir, {"--faithful", "--tempo", std::to_string(tempo), "p.pat"});
    bytes xi = read_file(dir + "/p.xi");
    // Removed before the result is checked, so the exception below does not leave the directory
    // behind.
    remove_temp_dir(dir);
    if (run.exit_status != 0 || xi.size() < 298) {
        throw std::runtime_error("tembrix --faithful made no XI of " + patch_path);
    }
    return xi;
}

// ------------------------------------------------------ songs on a grid

namespace {

// One more than the last row in use: a note in row 4 held for 4 rows ends at 8, and the rows after
// it are added to that. grid_midi and grid_xm both take their length from here, which keeps the
// two files equally long.
uint32_t last_row_of(const grid_song& song)
{
    uint32_t last = 0;
    for (const grid_note& n : song.notes) {
        last = std::max(last, n.row + n.rows_held);
    }
    return last + song.rows_after;
}

}  // namespace

// One track for the tempo and one for each channel that has notes. A row is a quarter of a quarter
// note, 15 / BPM seconds, the same as the 6 ticks of 2.5 / BPM in grid_xm, so both forms of a song
// keep the same time.
bytes grid_midi(const grid_song& song)
{
    const uint32_t ticks_per_row = 24;  // 96 a quarter, 4 rows a quarter
    std::vector<bytes> tracks;
    midi_track_builder tempo;
    tempo.tempo(0, static_cast<uint32_t>(60000000 / song.bpm));
    // The tempo track runs to the last row, so the rows after the last note count towards the MIDI
    // file's length.
    tempo.end_of_track(last_row_of(song) * ticks_per_row);
    tracks.push_back(tempo.out);
    for (uint8_t ch = 0; ch < 16; ++ch) {
        struct event {
            uint32_t tick;
            bool on;  // the offs before the ons of the same tick
            uint8_t key, velocity;
        };
        std::vector<event> events;
        for (const grid_note& n : song.notes) {
            if (n.channel == ch) {
                events.push_back({n.row * ticks_per_row, true, n.key, n.velocity});
                events.push_back({(n.row + n.rows_held) * ticks_per_row, false, n.key, 64});
            }
        }
        if (events.empty()) {
            continue;
        }
        // false sorts before true: a key released and struck again on the same tick is released
        // first, so the release cannot fall on the new note.
        std::stable_sort(events.begin(), events.end(), [](const event& a, const event& b) {
            return std::tie(a.tick, a.on) < std::tie(b.tick, b.on);
        });
        midi_track_builder track;
        track.program(0, ch, song.programs[ch]);
        uint32_t now = 0;
        for (const event& e : events) {
            if (e.on) {
                // Track events carry the time since the one before, so the absolute ticks are
                // turned into differences here; the sort above keeps these from going below zero.
                track.note_on(e.tick - now, ch, e.key, e.velocity);
            } else {
                track.note_off(e.tick - now, ch, e.key, e.velocity);
            }
            now = e.tick;
        }
        track.end_of_track();
        tracks.push_back(track.out);
    }
    return build_midi(1, 96, tracks);
}

xm_song grid_xm(const grid_song& song, const grid_instruments& instruments)
{
    const uint32_t total_rows = last_row_of(song);
    // A sorted copy. The placements below point into it, so it must not change while they are in
    // use.
    std::vector<grid_note> notes = song.notes;
    std::stable_sort(notes.begin(), notes.end(),
                     [](const grid_note& a, const grid_note& b) { return a.row < b.row; });
    // Channels: each free again from the row of its key-off.
    std::vector<uint32_t> free_from;
    struct placed {
        const grid_note* note;
        size_t channel;
    };
    std::vector<placed> placement;
    for (const grid_note& n : notes) {
        size_t ch = 0;
        while (ch < free_from.size() && free_from[ch] > n.row) ++ch;
        if (ch == free_from.size()) free_from.push_back(0);
        // A note in row 0 held for 4 rows has its key-off in row 4 and frees the channel from row
        // 5; another note in row 4 goes to a different channel.
        free_from[ch] = n.row + n.rows_held + 1;  // the key-off's row stays its own
        placement.push_back({&n, ch});
    }
    xm_song xm;
    xm.name = "grid song";
    xm.tracker = ft2_tracker_name;
    // FastTracker 2 plays an even number of channels.
    xm.channels = static_cast<uint16_t>(std::max<size_t>(2, free_from.size() + (free_from.size() & 1)));
    xm.bpm = static_cast<uint16_t>(song.bpm);
    xm.speed = 6;
    xm.instruments = instruments.xi;
    size_t pattern_count = std::max<uint32_t>(1, (total_rows + 63) / 64);
    xm.orders.clear();
    for (size_t p = 0; p < pattern_count; ++p) {
        // All patterns but the last have 64 rows: 100 rows in total make one of 64 and one of 36.
        uint16_t rows = static_cast<uint16_t>(p + 1 < pattern_count ? 64 : total_rows - 64 * p);
        xm.patterns.emplace_back(std::max<uint16_t>(rows, 1), xm.channels);
        xm.orders.push_back(static_cast<uint8_t>(p));
    }
    auto cell = [&](uint32_t row, size_t ch) -> xm_cell& {
        return xm.patterns[row / 64].at(row % 64, ch);
    };
    for (const placed& p : placement) {
        const grid_note& n = *p.note;
        uint8_t instrument = 0;
        if (n.channel == 9) {
            auto found = instruments.drum_instrument.find(n.key);
            // A drum key without an instrument of its own gets 0, an empty instrument field; the
            // note is written all the same.
            instrument = found == instruments.drum_instrument.end() ? 0 : found->second;
        } else {
            instrument = instruments.channel_instrument[n.channel];
        }
        xm_cell& on = cell(n.row, p.channel);
        on.note = static_cast<uint8_t>(n.key - 11);
        on.instrument = instrument;
        // With no rows after the last note its key-off would fall just behind the last pattern, so
        // it is left out.
        if (n.row + n.rows_held < total_rows) {
            cell(n.row + n.rows_held, p.channel).note = xm_key_off;
        }
    }
    return xm;
}

// ------------------------------------------------- a sketched module

sketched sketch_module(const midi_song& midi,
                       const std::function<uint8_t(bool drum, int number)>& instrument,
                       const std::vector<bytes>& xi)
{
    // One row is one tick: speed 1 at 250 BPM gives 2.5 / 250 = 0.01 s, so a note start is rounded
    // by at most 5 ms. 256 patterns of 256 rows reach 655.36 s, and notes behind that are counted
    // as left out.
    const double row_seconds = 0.01;
    const uint32_t pattern_rows = 256, max_patterns = 256, channels = 32;
    sketched out;
    xm_song& xm = out.module;
    xm.name = "sketch";
    xm.tracker = ft2_tracker_name;
    xm.speed = 1;
    xm.bpm = 250;
    xm.instruments = xi;

    // One row more than the last event's, so that an event on the final row still has a cell.
    uint32_t last_row = static_cast<uint32_t>(std::lround(midi.last_event_seconds / row_seconds)) + 1;
    uint32_t rows = std::min(last_row, pattern_rows * max_patterns);
    xm.channels = channels;
    xm.orders.clear();
    for (uint32_t p = 0; p * pattern_rows < rows; ++p) {
        xm.patterns.emplace_back(static_cast<uint16_t>(std::min(pattern_rows, rows - p * pattern_rows)),
                                 static_cast<uint16_t>(channels));
        xm.orders.push_back(static_cast<uint8_t>(p));
    }
    auto cell = [&](uint32_t row, size_t ch) -> xm_cell& {
        return xm.patterns[row / pattern_rows].at(row % pattern_rows, ch);
    };
    struct voice {
        long note = -1;           // the MIDI note it plays, -1 none
        uint32_t since = 0;       // the row its note began
        uint32_t free_from = 0;   // the row of its key-off
    };
    std::vector<voice> voices(channels);
    // The key-offs, in time with the note-ons.
    struct key_up {
        uint32_t row;
        size_t note;
    };
    std::vector<key_up> ups;
    for (size_t i = 0; i < midi.notes.size(); ++i) {
        ups.push_back({static_cast<uint32_t>(std::lround(midi.notes[i].off_seconds / row_seconds)), i});
    }
    std::stable_sort(ups.begin(), ups.end(), [](const key_up& a, const key_up& b) { return a.row < b.row; });
    // Moves forward only, so keys_up_to has to be called with rows that do not go down; the notes
    // read_midi returns are in time order.
    size_t next_up = 0;
    auto keys_up_to = [&](uint32_t row) {
        for (; next_up < ups.size() && ups[next_up].row <= row; ++next_up) {
            for (size_t ch = 0; ch < channels; ++ch) {
                // Releases are matched by the note's index, so that of a note left out, or of one
                // whose channel was taken over, finds no voice and passes without effect.
                if (voices[ch].note == static_cast<long>(ups[next_up].note)) {
                    // A note shorter than its row ends on the next.
                    uint32_t at = std::max(ups[next_up].row, voices[ch].since + 1);
                    voices[ch].note = -1;
                    voices[ch].free_from = at;
                    // A key-off does not replace a note already in the cell, and one behind the
                    // last row is not written.
                    if (at < rows && cell(at, ch).note == 0) {
                        cell(at, ch).note = xm_key_off;
                    }
                }
            }
        }
    };
    for (size_t i = 0; i < midi.notes.size(); ++i) {
        const midi_note_on& n = midi.notes[i];
        uint32_t row = static_cast<uint32_t>(std::lround(n.seconds / row_seconds));
        keys_up_to(row);
        uint8_t inst = instrument(n.drum, n.drum ? n.key : n.program);
        if (inst == 0 || row >= rows || n.key < 12 || n.key > 107) {
            ++out.left_out;
            continue;
        }
        // `channels` stands for none found. Among the free channels the one released longest ago
        // is taken, which leaves the others the most time to fade out. The cell must be empty too,
        // since a key-off may stand in this very row.
        size_t best = channels;
        for (size_t ch = 0; ch < channels; ++ch) {
            const voice& v = voices[ch];
            if (v.note < 0 && cell(row, ch).note == 0 &&
                (best == channels || v.free_from < voices[best].free_from)) {
                best = ch;
            }
        }
        if (best == channels) {
            // With no channel free, the one whose note began first is taken over, provided this
            // row of it is still empty; its old note ends there and is counted as cut short.
            for (size_t ch = 0; ch < channels; ++ch) {
                if (cell(row, ch).note == 0 && (best == channels || voices[ch].since < voices[best].since)) {
                    best = ch;
                }
            }
            // Every channel already has something in this row, so the note has no place.
            if (best == channels) {
                ++out.left_out;
                continue;
            }
            ++out.cut_short;
        }
        // The three values are scaled to 0 to 1 together and raised to timidity's loudness curve.
        // Velocity 127, volume 90 and expression 127 give about 0.564, so 64 * 0.564 rounds to 36
        // and the volume column gets 0x10 + 36 = 0x34. The largest result is 0x50, still a
        // set-volume value.
        double level = std::pow(n.velocity * static_cast<double>(n.volume) * n.expression / (127.0 * 127 * 127),
                                1.66096404744);
        xm_cell& c = cell(row, best);
        c.note = static_cast<uint8_t>(n.key - 11);
        c.instrument = inst;
        c.volume = static_cast<uint8_t>(0x10 + std::lround(64 * level));
        voices[best] = {static_cast<long>(i), row, row};
        ++out.notes;
    }
    // Handles the releases that come after the last note's start.
    keys_up_to(rows);
    return out;
}

}  // namespace render
