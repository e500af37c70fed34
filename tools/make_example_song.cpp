// Writes the example song that ships in examples/: eight bars at 100 beats
// a minute of a piano (chords and a melody with a bend), an acoustic bass
// and drums, all General MIDI programs and drum notes that the freepats set
// holds, so that `tembrix example.mid` converts it completely there.
//
//   usage: make_example_song OUTPUT.mid
#include <cstdio>

#include "midi_fixtures.h"

namespace {

const uint16_t quarter = 96;
const uint8_t piano = 0, bass = 1, drums = 9;

// C, A minor, F, G: a bar each, twice.
const uint8_t roots[4] = {48, 45, 41, 43};
const uint8_t thirds[4] = {4, 3, 4, 4};

bytes piano_track()
{
    midi_track_builder t;
    t.track_name(0, "Tembrix example");
    t.tempo(0, 600000);
    t.program(0, piano, 0);
    t.controller(0, piano, 10, 48);
    const uint8_t melody[8] = {72, 76, 79, 76, 81, 79, 77, 74};
    for (int bar = 0; bar < 8; ++bar) {
        uint8_t root = static_cast<uint8_t>(roots[bar % 4] + 12);
        t.controller(0, piano, 64, 127);  // the pedal holds the chord through the bar
        for (uint8_t k : {root, static_cast<uint8_t>(root + thirds[bar % 4]), static_cast<uint8_t>(root + 7)}) {
            t.note_on(0, piano, k, 70);
        }
        for (int beat = 0; beat < 4; ++beat) {
            // A note a beat, each up a tick before the next.
            uint8_t key = melody[(bar * 4 + beat) % 8];
            t.note_on(beat == 0 ? 0 : 1, piano, key, static_cast<uint8_t>(beat == 0 ? 100 : 85));
            uint32_t held = quarter - 1;
            if (bar == 7 && beat == 3) {
                // The last note bends up a whole tone and back.
                for (uint32_t step = 1; step <= 8; ++step) t.pitch_bend(5, piano, 8192 + step * 512);
                for (int step = 7; step >= 0; --step) t.pitch_bend(5, piano, static_cast<uint32_t>(8192 + step * 512));
                held -= 16 * 5;
            }
            t.note_off(held, piano, key);
        }
        t.controller(1, piano, 64, 0);
        for (uint8_t k : {root, static_cast<uint8_t>(root + thirds[bar % 4]), static_cast<uint8_t>(root + 7)}) {
            t.note_off(0, piano, k);
        }
    }
    t.end_of_track(quarter);
    return t.out;
}

bytes bass_track()
{
    midi_track_builder t;
    t.program(0, bass, 32);
    t.controller(0, bass, 10, 80);
    for (int bar = 0; bar < 8; ++bar) {
        uint8_t root = static_cast<uint8_t>(roots[bar % 4] - 12);
        const uint8_t line[4] = {root, static_cast<uint8_t>(root + 7), static_cast<uint8_t>(root + 12),
                                 static_cast<uint8_t>(root + 7)};
        for (int beat = 0; beat < 4; ++beat) {
            t.note_on(0, bass, line[beat], 100);
            t.note_off(quarter * 3 / 4, bass, line[beat]);
            t.delta(quarter / 4);
            t.raw({0xFF, 0x01, 0x00});  // the rest of the beat
        }
    }
    t.end_of_track(quarter);
    return t.out;
}

bytes drum_track()
{
    midi_track_builder t;
    for (int eighth = 0; eighth < 64; ++eighth) {
        t.note_on(0, drums, 42, 70);  // closed hi-hat
        if (eighth % 4 == 0) t.note_on(0, drums, 36, 110);  // kick on beats 1 and 3
        if (eighth % 4 == 2) t.note_on(0, drums, 38, 100);  // snare on 2 and 4
        t.note_off(quarter / 2, drums, 42);
    }
    t.note_on(0, drums, 36, 110);
    t.note_off(quarter, drums, 36);
    t.end_of_track(0);
    return t.out;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_example_song OUTPUT.mid\n");
        return 2;
    }
    bytes song = build_midi(1, quarter, {piano_track(), bass_track(), drum_track()});
    FILE* f = std::fopen(argv[1], "wb");
    if (f == nullptr || std::fwrite(song.data(), 1, song.size(), f) != song.size() || std::fclose(f) != 0) {
        std::fprintf(stderr, "make_example_song: could not write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
