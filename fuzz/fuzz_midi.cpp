// A Standard MIDI File read by read_midi_file from a stream over the bytes
// (no run of the tool: no job reads MIDI files yet). Whatever the bytes, the
// reader ends with one of its errors and no events, or with a song whose
// every field stays in its range and whose events come in timidity's order.
#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "formats/midi/midi_file.h"

namespace {

struct memory_input {
    const uint8_t* data;
    size_t size;
    // Never passes size, so size - at cannot wrap around.
    size_t at;
};

ssize_t read_memory(void* cookie, char* buffer, size_t size)
{
    auto* in = static_cast<memory_input*>(cookie);
    // Cut to what is left: with size 10 and at 8, a request for 4096 copies 2 bytes. The next call
    // returns 0, which stdio takes as end of file.
    size_t count = size < in->size - in->at ? size : in->size - in->at;
    std::memcpy(buffer, in->data + in->at, count);
    in->at += count;
    return static_cast<ssize_t>(count);
}

bool is_reader_error(tembrix_error code)
{
    switch (code) {
    case error_not_midi:
    case error_read_midi:
    case error_midi_format:
    case error_midi_division:
    case error_midi_cut:
    case error_midi_no_status:
    case error_midi_long_number:
    case error_midi_events:
        return true;
    // The harness aborts on any code not listed above, so a new reader error must be added there.
    default:
        return false;
    }
}

void check_event(const midi_event& e, const midi_song& song)
{
    if (e.track >= song.track_count || e.channel > 15 || e.port > 15) std::abort();
    // Returns before the 7-bit data checks, which hold for channel messages only.
    if (e.kind == midi_tempo) {
        if (e.channel != 0 || e.port != 0) std::abort();
        return;
    }
    if (e.data[0] > 127 || e.data[1] > 127 || e.data[2] != 0) std::abort();
    switch (e.kind) {
    case midi_note_on:
        // In MIDI a note-on with velocity 0 means note-off, so it may not appear under this kind.
        if (e.data[1] == 0) std::abort();
        break;
    case midi_program:
    case midi_channel_pressure:
        // These messages carry one data byte; the second must stay 0.
        if (e.data[1] != 0) std::abort();
        break;
    case midi_note_off:
    case midi_key_pressure:
    case midi_controller:
    case midi_pitch_bend:
        break;
    default:
        std::abort();
    }
}

void check_song(const midi_song& song)
{
    if (song.format > 1 || song.division.ticks_per_quarter == 0) std::abort();
    // Fewer tracks than announced pass; more abort.
    if (song.track_count > (song.format == 0 ? 1 : song.tracks_announced)) std::abort();
    if (song.events.size() > midi_event_limit) std::abort();
    if (song.name.length > midi_text_capacity || song.text.length > midi_text_capacity) std::abort();
    for (size_t i = 0; i < song.events.size(); ++i) {
        const midi_event& e = song.events[i];
        check_event(e, song);
        if (i > 0) {
            const midi_event& before = song.events[i - 1];
            // Tick 5 on track 1 followed by tick 5 on track 0 aborts. Equal tick and track pass,
            // so order within one track is not checked.
            if (before.tick > e.tick || (before.tick == e.tick && before.track > e.track)) std::abort();
        }
    }
    uint64_t end = song.events.empty() ? 0 : song.events.back().tick;
    if (song.end_tick != end) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    memory_input in = {data, size, 0};
    cookie_io_functions_t io = {};
    // With no seek function set, seeking on the stream fails. The stream only borrows `in`, so it
    // is closed before this frame ends.
    io.read = read_memory;
    FILE* stream = fopencookie(&in, "r", io);
    if (stream == nullptr) return 0;
    midi_song song;
    run_error error = read_midi_file(stream, song);
    std::fclose(stream);
    if (failed(error)) {
        // A failed read must also leave no partial events behind.
        if (!is_reader_error(error.code) || !song.events.empty()) std::abort();
        return 0;
    }
    check_song(song);
    return 0;
}
