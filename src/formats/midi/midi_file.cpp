// The Standard MIDI File as read, all integers big-endian:
//
// Header chunk, at offset 0 (or behind one RIFF RMID wrapper and one
// MacBinary header)
//   offset  size  field
//        0     4  "MThd"
//        4     4  length: 6; a longer header's excess is passed over, and a
//                 shorter one still has its 6 bytes of fields
//        8     2  format: 0 (one track) or 1 (tracks played together)
//       10     2  tracks
//       12     2  division: ticks per quarter note; with the high bit set,
//                 the high byte is minus the frames per second and the low
//                 byte the ticks per frame
//
// Track chunks, one behind the other from the end of the header
//        0     4  "MTrk" (a chunk of any other printable id is passed over)
//        4     4  length
//        8        events, each a delta time (ticks since the event before)
//                 and one of these:
//
//   event             bytes
//   channel message   status 0x80 to 0xEF, then 1 or 2 data bytes; with
//                     running status the status is left out and the last
//                     one read stands
//   system exclusive  0xF0 or 0xF7, length, data
//   meta event        0xFF, type, length, data; type 0x2F ends the track
//   system message    0xF1 to 0xFE but 0xF7: 0xF2 has 2 data bytes, 0xF3
//                     1, the others none; it becomes the running status
//
// A delta time and a length are variable-length numbers: 1 to 4 bytes of 7
// bits each, the highest first, bit 7 set on every byte but the last.
//
// Channel messages, by the status's high nibble (the low one is the channel):
//   0x8 note off: key, velocity      0x9 note on: key, velocity
//   0xA key pressure: key, pressure  0xB controller: number, value
//   0xC program: program             0xD channel pressure: pressure
//   0xE pitch bend: low 7 bits, high 7 bits
//
// Meta events the reader takes: 0x01 text, 0x03 track name, 0x21 MIDI port
// (1 byte), 0x51 tempo (3 bytes, microseconds per quarter note).
//
// RIFF wrapper, 20 bytes: "RIFF", size, "RMID", "data", size.
// MacBinary header, 128 bytes, the first of them 0.
//
// The reader reads as timidity 2.14's readmidi.c reads (read_smf_file,
// read_smf_track); where it reads otherwise, the function concerned says so.
#include "formats/midi/midi_file.h"

#include <algorithm>
#include <cstring>

#include "support/platform.h"

namespace {

// Chunk headers read at most, tracks and other chunks together: twice the
// tracks a header can announce, so that an endless input of chunk headers
// ends too.
const uint32_t chunk_limit = 65536;

// A chunk length from 2^31 on is negative to timidity, which then does not
// pass over the rest of the chunk behind its end-of-track event.
const uint32_t length_unbounded = 0x80000000u;

struct midi_reader {
    FILE* input;
    uint64_t position;  // bytes taken, not counting bytes put back
    uint8_t put_back[4];
    uint32_t put_back_count;
    uint32_t events_read;
};

// One track chunk as it is read.
struct track_state {
    uint16_t index;
    bool bounded;     // the chunk's length is one timidity passes over to
    uint64_t end;     // the position its length ends at, when bounded
    uint64_t tick;
    uint8_t status;   // the running status; 0 before the first
    uint8_t port;
};

// The next byte, or -1 at the end of the file or when reading fails.
inline int next_byte(midi_reader& r)
{
    if (r.put_back_count > 0) {
        ++r.position;
        return r.put_back[--r.put_back_count];
    }
    int byte = host_getc(r.input);
    if (byte != EOF) {
        ++r.position;
        return byte;
    }
    return -1;
}

// Puts `count` bytes (at most 4) back, to be read again in their order.
void put_back(midi_reader& r, const uint8_t* bytes, uint32_t count)
{
    for (uint32_t i = count; i > 0; --i) {
        r.put_back[r.put_back_count++] = bytes[i - 1];
    }
    r.position -= count;
}

// Up to `count` bytes; returns how many came.
uint32_t read_bytes(midi_reader& r, uint8_t* bytes, uint32_t count)
{
    uint32_t got = 0;
    for (; got < count; ++got) {
        int byte = next_byte(r);
        if (byte < 0) break;
        bytes[got] = static_cast<uint8_t>(byte);
    }
    return got;
}

// Passes over `count` bytes in blocks; false when the file ends first.
bool skip_bytes(midi_reader& r, uint64_t count)
{
    for (; count > 0 && r.put_back_count > 0; --count) {
        next_byte(r);
    }
    uint8_t block[4096];
    while (count > 0) {
        size_t wanted = count < sizeof block ? static_cast<size_t>(count) : sizeof block;
        size_t got = std::fread(block, 1, wanted, r.input);
        r.position += got;
        count -= got;
        if (got < wanted) return false;
    }
    return true;
}

uint32_t big_endian(const uint8_t* bytes, uint32_t count)
{
    uint32_t value = 0;
    for (uint32_t i = 0; i < count; ++i) {
        value = (value << 8) | bytes[i];
    }
    return value;
}

// An error whose "%s" is a number.
run_error error_with_number(tembrix_error code, uint32_t number)
{
    char text[16];
    std::snprintf(text, sizeof text, "%u", static_cast<unsigned>(number));
    return error_of(code, text);
}

// The reading of a track hands its failures up as codes (a run_error is too
// big to pass back from every byte); the track's number is put in at the
// top. The end of the file (or a failure) inside an event of the track:
tembrix_error ended_inside(const midi_reader& r)
{
    return stream_failed(r.input) ? error_read_midi : error_midi_cut;
}

// ------------------------------------------------------------ the header

bool read_id(midi_reader& r, uint8_t* id)
{
    return read_bytes(r, id, 4) == 4;
}

bool id_is(const uint8_t* id, const char* text)
{
    return std::memcmp(id, text, 4) == 0;
}

run_error not_midi(const midi_reader& r)
{
    return error_of(stream_failed(r.input) ? error_read_midi : error_not_midi);
}

// "MThd", found at the start or behind one RIFF RMID wrapper and one
// MacBinary header, as readmidi.c's read_midi_file looks for it.
run_error find_header_id(midi_reader& r)
{
    bool riff_seen = false;
    bool macbinary_seen = false;
    for (;;) {
        uint8_t id[4];
        if (!read_id(r, id)) return not_midi(r);
        if (id_is(id, "MThd")) return no_error();
        if (id_is(id, "RIFF") && !riff_seen) {
            uint8_t wrapper[16];  // size, "RMID", "data", size
            if (read_bytes(r, wrapper, 16) != 16 || !id_is(wrapper + 4, "RMID") ||
                !id_is(wrapper + 8, "data")) {
                return not_midi(r);
            }
            riff_seen = true;
        } else if (id[0] == 0 && !macbinary_seen) {
            if (!skip_bytes(r, 128 - 4)) return not_midi(r);
            macbinary_seen = true;
        } else {
            return not_midi(r);
        }
    }
}

midi_division division_of(uint16_t raw)
{
    midi_division division = {};
    division.raw = raw;
    if ((raw & 0x8000) == 0) {
        division.ticks_per_quarter = raw;
        return division;
    }
    division.smpte = true;
    division.frames_per_second = static_cast<uint8_t>(256 - (raw >> 8));
    division.ticks_per_frame = static_cast<uint8_t>(raw & 0xFF);
    // readmidi.c: -(divisions_tmp / 256) * (divisions_tmp & 0xFF) on the
    // signed 16-bit field, its division truncating toward 0.
    int32_t signed_raw = static_cast<int32_t>(raw) - 65536;
    division.ticks_per_quarter =
        static_cast<uint32_t>(-(signed_raw / 256)) * division.ticks_per_frame;
    return division;
}

run_error read_header(midi_reader& r, midi_song& song)
{
    run_error error = find_header_id(r);
    if (failed(error)) return error;
    uint8_t fields[10];  // length, format, tracks, division
    if (read_bytes(r, fields, 10) != 10) return not_midi(r);
    uint32_t length = big_endian(fields, 4);
    song.format = static_cast<uint16_t>(big_endian(fields + 4, 2));
    song.tracks_announced = static_cast<uint16_t>(big_endian(fields + 6, 2));
    song.division = division_of(static_cast<uint16_t>(big_endian(fields + 8, 2)));
    // A length of 2^31 or more is negative to timidity: nothing to pass over.
    if (length > 6 && length < length_unbounded && !skip_bytes(r, length - 6)) {
        if (stream_failed(r.input)) return error_of(error_read_midi);
    }
    // timidity plays the tracks of format 2 one after another; not read here.
    if (song.format > 1) return error_with_number(error_midi_format, song.format);
    if (song.division.ticks_per_quarter == 0) return error_of(error_midi_division);
    return no_error();
}

// ------------------------------------------------------------ the events

// A variable-length number whose first byte has been read: at most 4 bytes,
// as timidity's getvl reads them (a fourth with bit 7 set is an error).
tembrix_error read_number_from(midi_reader& r, int byte, uint32_t& value)
{
    value = 0;
    for (uint32_t count = 1;; ++count) {
        if (byte < 0) return ended_inside(r);
        value = (value << 7) | static_cast<uint32_t>(byte & 0x7F);
        if ((byte & 0x80) == 0) return error_none;
        if (count == 4) return error_midi_long_number;
        byte = next_byte(r);
    }
}

tembrix_error read_number(midi_reader& r, uint32_t& value)
{
    return read_number_from(r, next_byte(r), value);
}

void add_event(midi_song& song, const track_state& t, midi_event_kind kind, uint8_t channel,
               uint8_t data0, uint8_t data1 = 0, uint8_t data2 = 0)
{
    midi_event event;
    event.tick = t.tick;
    event.track = t.index;
    event.kind = kind;
    event.channel = channel;
    event.port = kind == midi_tempo ? 0 : t.port;
    event.data[0] = data0;
    event.data[1] = data1;
    event.data[2] = data2;
    song.events.push_back(event);
}

tembrix_error skip_in_track(midi_reader& r, uint32_t count)
{
    return skip_bytes(r, count) ? error_none : ended_inside(r);
}

// The first non-empty one of its kind in the first track is kept, cut to
// the capacity; the rest of its bytes are passed over.
tembrix_error read_text(midi_reader& r, const track_state& t, uint32_t length, midi_text& text)
{
    if (t.index != 0 || text.length != 0 || length == 0) return skip_in_track(r, length);
    uint32_t kept = std::min(length, midi_text_capacity);
    if (read_bytes(r, text.bytes, kept) != kept) return ended_inside(r);
    text.length = kept;
    return skip_in_track(r, length - kept);
}

// Three bytes of microseconds; the bytes of a longer one behind them are
// passed over, and one of fewer bytes holds no tempo. (timidity reads three
// bytes whatever the length says.)
tembrix_error read_tempo(midi_reader& r, const track_state& t, uint32_t length, midi_song& song)
{
    if (length < 3) return skip_in_track(r, length);
    uint8_t bytes[3];
    if (read_bytes(r, bytes, 3) != 3) return ended_inside(r);
    add_event(song, t, midi_tempo, 0, bytes[0], bytes[1], bytes[2]);
    return skip_in_track(r, length - 3);
}

// The port of the track's channel messages from here on, 0 to 15 (readmidi.c
// keeps its low 4 bits); of another length it is passed over.
tembrix_error read_port(midi_reader& r, track_state& t, uint32_t length)
{
    if (length != 1) return skip_in_track(r, length);
    int byte = next_byte(r);
    if (byte < 0) return ended_inside(r);
    t.port = static_cast<uint8_t>(byte & 0x0F);
    return error_none;
}

// Meta and system exclusive events leave the running status as it was.
tembrix_error read_meta_event(midi_reader& r, track_state& t, midi_song& song, bool& track_ended)
{
    int type = next_byte(r);
    if (type < 0) return ended_inside(r);
    uint32_t length = 0;
    tembrix_error error = read_number(r, length);
    if (error != error_none) return error;
    switch (type) {
    case 0x2F:  // end of track; its length is not read on, as in timidity
        track_ended = true;
        return error_none;
    case 0x51:
        return read_tempo(r, t, length, song);
    case 0x21:
        return read_port(r, t, length);
    case 0x03:
        return read_text(r, t, length, song.name);
    case 0x01:
        return read_text(r, t, length, song.text);
    default:
        return skip_in_track(r, length);
    }
}

tembrix_error read_system_exclusive(midi_reader& r)
{
    uint32_t length = 0;
    tembrix_error error = read_number(r, length);
    return error != error_none ? error : skip_in_track(r, length);
}

// A system message's data bytes, as readmidi.c counts them by its low
// nibble; it carries no event.
tembrix_error skip_system_message(midi_reader& r, uint8_t status)
{
    uint32_t data = (status & 0x0F) == 2 ? 2 : (status & 0x0F) == 3 ? 1 : 0;
    return skip_in_track(r, data);
}

// A data byte as readmidi.c reads it where one belongs: its top bit dropped
// (a status byte there is taken as data, not as a new status). -1 at the end.
inline int read_data_byte(midi_reader& r)
{
    int byte = next_byte(r);
    return byte < 0 ? byte : byte & 0x7F;
}

// A controller's value is clamped to 127 instead (convert_midi_control_change).
inline int read_controller_value(midi_reader& r)
{
    int byte = next_byte(r);
    return std::min(byte, 127);
}

// The channel message of `status` whose first data byte is `first`.
tembrix_error read_channel_message(midi_reader& r, const track_state& t, uint8_t status,
                                   uint8_t first, midi_song& song)
{
    uint8_t channel = status & 0x0F;
    uint8_t kind = status >> 4;
    if (kind == 0xC || kind == 0xD) {
        add_event(song, t, kind == 0xC ? midi_program : midi_channel_pressure, channel, first);
        return error_none;
    }
    int read = kind == 0xB ? read_controller_value(r) : read_data_byte(r);
    if (read < 0) return ended_inside(r);
    uint8_t second = static_cast<uint8_t>(read);
    switch (kind) {
    case 0x8:
        add_event(song, t, midi_note_off, channel, first, second);
        break;
    case 0x9:
        add_event(song, t, second != 0 ? midi_note_on : midi_note_off, channel, first, second);
        break;
    case 0xA:
        add_event(song, t, midi_key_pressure, channel, first, second);
        break;
    case 0xB:
        add_event(song, t, midi_controller, channel, first, second);
        break;
    default:  // 0xE
        add_event(song, t, midi_pitch_bend, channel, first, second);
        break;
    }
    return error_none;
}

// A message that begins with `byte`: a status byte, or the first data byte
// of a message in the running status.
tembrix_error read_message(midi_reader& r, track_state& t, int byte, midi_song& song)
{
    int first = byte;
    if (byte >= 0x80) {
        t.status = static_cast<uint8_t>(byte);
        if (t.status >= 0xF0) return skip_system_message(r, t.status);
        first = read_data_byte(r);
        if (first < 0) return ended_inside(r);
    } else {
        // timidity takes this for a note-off on channel 1; it is refused here.
        if (t.status == 0) return error_midi_no_status;
        // A system message repeats with the data byte taken for its status.
        if (t.status >= 0xF0) return skip_system_message(r, t.status);
    }
    return read_channel_message(r, t, t.status, static_cast<uint8_t>(first), song);
}

// ------------------------------------------------------------ the tracks

// At the end of the chunk's length, between events, with no end-of-track
// event read: true when a track chunk begins here, so the track has ended
// without one (timidity reads that chunk's header as events, and loses the
// track). Otherwise the bytes read stay to be read as events (the length
// was too short, and timidity reads on to the end-of-track event).
bool track_chunk_follows(midi_reader& r)
{
    if (r.put_back_count != 0) return false;  // read here before: not a chunk
    uint8_t id[4];
    uint32_t got = read_bytes(r, id, 4);
    put_back(r, id, got);
    return got == 4 && id_is(id, "MTrk");
}

// The end of the file between two events before the track's end-of-track
// event: within its length the file is cut short (timidity plays what it
// read; refused here); at or behind the end of its length the track just
// has no end-of-track event.
tembrix_error end_between_events(const midi_reader& r, const track_state& t)
{
    if (stream_failed(r.input)) return error_read_midi;
    return t.bounded && r.position < t.end ? error_midi_cut : error_none;
}

// Behind the end-of-track event the rest of the chunk's length is passed
// over (a length that ends before it is not gone back to); the file may
// end there.
tembrix_error skip_to_chunk_end(midi_reader& r, const track_state& t)
{
    if (t.bounded && r.position < t.end) skip_bytes(r, t.end - r.position);
    return stream_failed(r.input) ? error_read_midi : error_none;
}

// One event: its delta time, then what it is. At the end of the file
// between events, or at its end-of-track event, the track has ended.
tembrix_error read_event(midi_reader& r, track_state& t, midi_song& song, bool& track_ended)
{
    int byte = next_byte(r);
    if (byte < 0) {
        track_ended = true;
        return end_between_events(r, t);
    }
    uint32_t delta = 0;
    tembrix_error error = read_number_from(r, byte, delta);
    if (error != error_none) return error;
    t.tick += delta;
    if (++r.events_read > midi_event_limit) return error_midi_events;

    byte = next_byte(r);
    if (byte < 0) return ended_inside(r);
    if (byte == 0xFF) {
        error = read_meta_event(r, t, song, track_ended);
        if (error == error_none && track_ended) error = skip_to_chunk_end(r, t);
        return error;
    }
    if (byte == 0xF0 || byte == 0xF7) return read_system_exclusive(r);
    return read_message(r, t, byte, song);
}

// Events up to the end-of-track event, past the chunk's length if they go
// on behind it, as timidity reads them.
tembrix_error read_track(midi_reader& r, uint32_t length, midi_song& song)
{
    track_state t = {};
    t.index = song.track_count;
    t.bounded = length < length_unbounded;
    t.end = r.position + length;
    bool track_ended = false;
    while (!track_ended) {
        if (t.bounded && r.position == t.end && track_chunk_follows(r)) return error_none;
        tembrix_error error = read_event(r, t, song, track_ended);
        if (error != error_none) return error;
    }
    return error_none;
}

// A failure inside a track names the track, counting from 1.
run_error track_failure(tembrix_error code, uint32_t track)
{
    bool names_track =
        code == error_midi_cut || code == error_midi_no_status || code == error_midi_long_number;
    return names_track ? error_with_number(code, track + 1) : error_of(code);
}

// Room for the events of a track chunk of `length` bytes (3 bytes a note
// in the running status), so that a song's list grows about once a track
// instead of doubling up from nothing (on a dense song of 16 tracks that
// halves the time of a read). A lying length gets no more than 2 MB;
// beyond, the list grows as it needs.
void make_room(std::vector<midi_event>& events, uint32_t length)
{
    const size_t room_limit = 1 << 17;
    size_t wanted = events.size() + std::min<size_t>(length / 3, room_limit);
    if (wanted > events.capacity()) events.reserve(std::max(wanted, 2 * events.capacity()));
}

bool id_is_printable(const uint8_t* id)
{
    for (int i = 0; i < 4; ++i) {
        if (id[i] < 0x20 || id[i] > 0x7E) return false;
    }
    return true;
}

// Track chunks until the count is read. The file may end before (the header
// announced more than it holds) or go on behind (those bytes are never
// read). A chunk of another printable id is passed over, where readmidi.c
// ends the reading at any chunk but a track; a chunk header of unprintable
// bytes ends it here too.
run_error read_tracks(midi_reader& r, uint32_t tracks_to_read, midi_song& song,
                      std::vector<size_t>& track_starts)
{
    for (uint32_t chunks = 0; song.track_count < tracks_to_read && chunks < chunk_limit; ++chunks) {
        uint8_t header[8];
        if (read_bytes(r, header, 8) != 8 || !id_is_printable(header)) break;
        uint32_t length = big_endian(header + 4, 4);
        if (!id_is(header, "MTrk")) {
            if (!skip_bytes(r, length)) break;
            continue;
        }
        track_starts.push_back(song.events.size());
        make_room(song.events, length);
        tembrix_error error = read_track(r, length, song);
        if (error != error_none) return track_failure(error, song.track_count);
        ++song.track_count;
    }
    return stream_failed(r.input) ? error_of(error_read_midi) : no_error();
}

// Each track's events are in time order already: neighbouring runs of
// tracks are merged, round by round, between the list and one other of its
// size, the earliest event first and at one tick the earlier track's first
// (std::merge takes the first range's first), as timidity's list puts
// every event behind those of its tick read before it (readmidi_add_event).
void merge_tracks(std::vector<midi_event>& events, std::vector<size_t> starts)
{
    if (starts.size() < 2) return;
    auto earlier = [](const midi_event& a, const midi_event& b) { return a.tick < b.tick; };
    starts.push_back(events.size());
    std::vector<midi_event> other(events.size());
    while (starts.size() > 2) {
        std::vector<size_t> merged_starts;
        size_t i = 0;
        for (; i + 2 < starts.size(); i += 2) {
            std::merge(events.begin() + static_cast<std::ptrdiff_t>(starts[i]),
                       events.begin() + static_cast<std::ptrdiff_t>(starts[i + 1]),
                       events.begin() + static_cast<std::ptrdiff_t>(starts[i + 1]),
                       events.begin() + static_cast<std::ptrdiff_t>(starts[i + 2]),
                       other.begin() + static_cast<std::ptrdiff_t>(starts[i]), earlier);
            merged_starts.push_back(starts[i]);
        }
        if (i + 1 < starts.size()) {  // a run without a partner this round
            std::copy(events.begin() + static_cast<std::ptrdiff_t>(starts[i]), events.end(),
                      other.begin() + static_cast<std::ptrdiff_t>(starts[i]));
            merged_starts.push_back(starts[i]);
        }
        merged_starts.push_back(events.size());
        starts.swap(merged_starts);
        events.swap(other);
    }
}

}  // namespace

run_error read_midi_file(FILE* input, midi_song& song)
{
    song = midi_song();
    midi_reader r = {};
    r.input = input;
    run_error error = read_header(r, song);
    if (failed(error)) return error;
    // readmidi.c reads one track of a format 0 file, whatever the header
    // says, and takes the count of a format 1 file as a signed 16-bit number.
    uint32_t tracks_to_read = song.format == 0 ? 1u
                              : song.tracks_announced < 0x8000 ? song.tracks_announced
                                                               : 0u;
    std::vector<size_t> track_starts;
    error = read_tracks(r, tracks_to_read, song, track_starts);
    if (failed(error)) {
        song.events.clear();
        return error;
    }
    merge_tracks(song.events, track_starts);
    song.end_tick = song.events.empty() ? 0 : song.events.back().tick;
    return no_error();
}
