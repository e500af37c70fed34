// Writes the seed corpora of the fuzz targets from the test fixtures.
//
//   usage: make_fuzz_seeds DIR      (writes DIR/patch, DIR/patch_set, DIR/fff,
//                                    DIR/cfg, DIR/midi, DIR/song)
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "fixtures.h"
#include "midi_fixtures.h"

namespace {

// The loop runs from byte 1 to the end of the data, so empty data gives a start of 1 and an end of
// 0. The size has to be taken before the data is moved into the wave.
gus_wave wave_with(uint8_t modes, uint32_t low, bytes data)
{
    gus_wave w;
    w.modes = modes;
    w.low_frequency = low;
    w.high_frequency = low + 200000;
    w.loop_start = 1;
    w.loop_end = static_cast<uint32_t>(data.size());
    w.data = std::move(data);
    return w;
}

std::vector<bytes> seed_patches()
{
    std::vector<bytes> seeds;
    gus_patch none;
    seeds.push_back(build_patch(none));
    gus_patch mixed;
    mixed.waves = {wave_with(0x65, 300000, {0x80, 0x81, 0x7F, 0x00}),
                   wave_with(0x4F, 0, {0x00, 0x80, 0x01, 0x80, 0x00, 0x00}),
                   wave_with(0x1D, 600000, {0x01, 0x02, 0x03}),
                   wave_with(0x14, 100000, {})};
    // By the layout the default conversion reads, the top two bits are the range and the low six
    // the increment: 0x90 is range 2 with increment 16, 0xC1 range 3 with increment 1.
    mixed.waves[1].envelope_rates = {0x3F, 0x10, 0x90, 0xC1, 0x3F, 0x3F};
    mixed.waves[1].envelope_offsets = {255, 200, 100, 50, 0, 0};
    seeds.push_back(build_patch(mixed));
    gus_patch many;
    // Low frequencies fall from 16 to 1, so the waves stand in descending order. With one data
    // byte each, the loop both starts and ends at 1.
    for (int k = 0; k < 16; ++k) many.waves.push_back(wave_with(0, 16 - k, {uint8_t(k)}));
    seeds.push_back(build_patch(many));
    // Every patch begins with a signature the reader takes, so the seeds
    // reach past it: the other header text too, with backward loops (the
    // faithful conversion reverses them) and loop points outside the data.
    gus_patch backward;
    backward.header_text = "GF1PATCH100";
    backward.waves = {wave_with(0x75, 0, {0x00, 0x80, 0x01, 0x80, 0x02, 0x80, 0x77}),
                      wave_with(0x5C, 300000, {0x10, 0x20, 0x30, 0x40, 0x50})};
    // wave_with had set the ends to 7 and 5; now the first loop ends far past its seven bytes, and
    // the second starts at 4, after its end at 2.
    backward.waves[0].loop_end = 900;
    backward.waves[1].loop_start = 4;
    backward.waves[1].loop_end = 2;
    backward.waves[0].envelope_rates = {0x3F, 0x3F, 0xC5, 0x8D, 0x3F, 0x3F};
    backward.waves[0].envelope_offsets = {246, 246, 120, 0, 0, 0};
    seeds.push_back(build_patch(backward));
    return seeds;
}

// MIDI files that reach every part of the reader: each kind of event,
// running status across meta and system exclusive events, several tracks,
// SMPTE, the port, a name, and the sloppy shapes it reads through.
std::vector<bytes> seed_songs()
{
    midi_track_builder every;
    every.track_name(0, "seed");
    every.meta(0, 0x01, as_bytes("text"));
    every.tempo(0, 500000);
    every.meta(0, 0x21, {1});
    every.program(0, 0, 5);
    every.note_on(0, 0, 60, 100);
    // The two bytes that follow carry no status byte, so a reader has to reuse the note-on status
    // of the event before.
    every.delta(10);
    every.raw({62, 80});
    every.sysex(0, {0x41, 0x10, 0xF7});
    // Again no status byte, this time after a system exclusive event; the velocity of 0 makes this
    // note-on end note 60.
    every.delta(0);
    every.raw({60, 0});
    every.note_off(5, 0, 62);
    every.controller(0, 1, 7, 100);
    every.key_pressure(1, 2, 60, 30);
    every.channel_pressure(0, 2, 40);
    every.pitch_bend(3, 3, 8192);
    every.delta(0);
    every.raw({0xF2, 1, 2, 0xF8});
    every.end_of_track();

    midi_track_builder tempo_map;
    tempo_map.tempo(0, 400000);
    // At the 480 ticks per quarter note of the second song, 960 ticks are two quarter notes, so
    // the tempo goes from 150 to 100 beats per minute after 0.8 seconds.
    tempo_map.tempo(960, 600000);
    tempo_map.end_of_track();
    midi_track_builder notes;
    for (uint8_t k = 0; k < 8; ++k) {
        notes.note_on(k == 0 ? 0 : 120, k, uint8_t(60 + k), 90);
        notes.note_off(120, k, uint8_t(60 + k));
    }
    midi_track_builder open_track = notes;  // no end-of-track event
    notes.end_of_track();

    std::vector<bytes> songs;
    songs.push_back(build_midi(0, 96, {every.out}));
    songs.push_back(build_midi(1, 480, {tempo_map.out, notes.out, every.out}));
    // A division with the top bit set counts SMPTE time: 0xE7 is -25, for 25 frames a second, and
    // 0x28 is 40 ticks a frame, so 1000 ticks make a second.
    songs.push_back(build_midi(0, 0xE728, {notes.out}));
    // The header's 4 matches the MTrk chunks; the XFIH chunk between them is not a track. The
    // lengths 4, 0xFFFFFFFF and 5000 do not fit the data given with them.
    bytes sloppy = midi_header_chunk(1, 4, 96);
    for (const bytes& chunk : {midi_chunk("MTrk", 4, tempo_map.out), midi_track_chunk(open_track.out),
                               midi_chunk("XFIH", 2, {1, 2}), midi_chunk("MTrk", 0xFFFFFFFF, notes.out),
                               midi_chunk("MTrk", 5000, every.out)}) {
        sloppy.insert(sloppy.end(), chunk.begin(), chunk.end());
    }
    songs.push_back(sloppy);
    // Wraps a whole song in a RIFF container whose two size fields stay 0, so the sizes do not
    // tell how much follows.
    bytes riff = as_bytes("RIFF");
    riff.insert(riff.end(), {0, 0, 0, 0});
    bytes rmid = as_bytes("RMIDdata");
    riff.insert(riff.end(), rmid.begin(), rmid.end());
    riff.insert(riff.end(), {0, 0, 0, 0});
    bytes song = build_midi(1, 96, {notes.out});
    riff.insert(riff.end(), song.begin(), song.end());
    songs.push_back(riff);
    return songs;
}

// A song of what the song target's set holds: programs 0, 1, 24 and 48 and
// drums 35, 36, 38 and 42, with bends, the pedal, volume, expression and
// pan, and a tempo change.
bytes seed_song_of_the_set()
{
    midi_track_builder t;
    t.tempo(0, 500000);
    const uint8_t programs[4] = {0, 1, 24, 48};
    for (uint8_t ch = 0; ch < 4; ++ch) t.program(0, ch, programs[ch]);
    // Controllers 101 and 100 select registered parameter 0, the pitch bend range, before
    // controller 6 sets it to 5 semitones, on channel 0 only.
    t.controller(0, 0, 101, 0);
    t.controller(0, 0, 100, 0);
    t.controller(0, 0, 6, 5);
    for (uint32_t beat = 0; beat < 16; ++beat) {
        uint8_t ch = static_cast<uint8_t>(beat % 4);
        uint8_t key = static_cast<uint8_t>(48 + beat * 3);
        t.note_on(0, ch, key, 100);
        t.note_on(0, 9, static_cast<uint8_t>(beat % 2 == 0 ? 35 + beat % 4 : 42), 100);
        t.controller(10, ch, 64, beat % 3 == 0 ? 127 : 0);
        t.controller(0, ch, 7, static_cast<uint8_t>(60 + beat * 4));
        t.controller(0, ch, 11, 100);
        t.controller(0, ch, 10, static_cast<uint8_t>(beat * 8));
        // The bend rises from the centre, 8192, to 15692 on the last beat, within the 14-bit limit
        // of 16383.
        t.pitch_bend(20, ch, 8192 + beat * 500);
        // The delays 10, 20 and 66 add up to 96 ticks, one quarter note at this song's division,
        // so each pass fills one beat.
        t.note_off(66, ch, key);
        if (beat == 8) t.tempo(0, 350000);
    }
    t.end_of_track(96);
    return build_midi(0, 96, {t.out});
}

void write_seed(const std::string& path, const bytes& content)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return;
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_fuzz_seeds DIR\n");
        return 2;
    }
    std::string dir = argv[1];
    // The empty entry comes first because DIR has to exist before its subfolders. The results of
    // mkdir are not looked at, so folders left from an earlier run are simply used again.
    for (const char* sub : {"", "/patch", "/patch_set", "/fff", "/cfg", "/midi", "/song"}) {
        mkdir((dir + sub).c_str(), 0755);
    }

    std::vector<bytes> patches = seed_patches();
    for (size_t i = 0; i < patches.size(); ++i) {
        write_seed(dir + "/patch/seed" + std::to_string(i), patches[i]);
    }

    write_seed(dir + "/patch_set/seed0",
               join_patch_set_input(
                   "# seed\n[Melodic Bank 0]\nPatchDir=\n0=p0\n127=p1\n-2=p2 name\n"
                   "[Melodic Bank 1]\n0=p0\n[Drum Bank 0]\n35=p1\n[Drum Patches]\n1=p0\n",
                   patches));

    // The list counts from 0, so p3.cfg is its fourth item, a further configuration text rather
    // than a patch.
    write_seed(dir + "/cfg/seed0",
               join_patch_set_input(
                   "# seed\ndir .\nsoundfont x.sf2\n0 p0 amp=100\r\n127\tp1.pat # c\n"
                   "bank 1\n0 p0\nbank 0\nsource p3.cfg\n5 %font x.sf2 0 0\n"
                   "drumset 0\n35 p1\nsource set.cfg\n",
                   {patches[0], patches[1], patches[2], as_bytes("drumset 0\n36 p2\nbank 0\n")}));

    // The reading rules: a byte-order mark, CR-only lines, comments as
    // timidity cuts them, #extension, progbase, the one-line forms, undef,
    // quoted names, options, and patches compressed (z1) and corrupt (c2).
    write_seed(dir + "/cfg/seed1",
               join_patch_set_input(
                   "\xEF\xBB\xBF" "dir .\rprogbase 1\rbank 0\r1 p0# c\n2 p1#x amp=50 pan=-20\n"
                   "#extension undef 1\n  #extension 3 p2\n\"p 0\"\n4 \"p0\" tune=1.5,2 note=60\n"
                   "bank 0 5 z1 keep=loop\ndrumset 1\n35 c2 strip=tail\ndrumset 1 36 z0\n"
                   "trysource none.cfg p3.cfg\n37 p1.pat\ndir ${basedir}/x $y\n"
                   "source z2.pat.gz c1.gz\n",
                   {patches[0], patches[1], patches[2],
                    as_bytes("40 p0\ndrumset 1\n41 p2 amp=900\nbank 0\n6 p1\nprogbase 0\n")}));

    write_seed(dir + "/fff/seed0", realistic_fff());
    byte_writer envelopes;
    envelopes.text("FFFF", 4);
    envelopes.u32(0);
    envelopes.text("ENVP", 4);
    // The 8 covers the number, the count byte of 2 and three zeros; with two records of 32 bytes
    // the size is 72.
    envelopes.u32(8 + 2 * 32);
    envelopes.u32(1);
    envelopes.u8(2);
    envelopes.zeros(3);
    put(envelopes, fff_envelope_record{});
    put(envelopes, fff_envelope_record{});
    write_seed(dir + "/fff/seed1", envelopes.out);

    std::vector<bytes> songs = seed_songs();
    for (size_t i = 0; i < songs.size(); ++i) {
        write_seed(dir + "/midi/seed" + std::to_string(i), songs[i]);
        write_seed(dir + "/song/seed" + std::to_string(i), songs[i]);
    }
    write_seed(dir + "/song/seed_set", seed_song_of_the_set());
    return 0;
}
