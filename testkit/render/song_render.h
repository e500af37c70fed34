// Whole songs, for judging an XM module made from a MIDI file: the MIDI
// file's note-ons in seconds (its tempo map followed), the XM module's note
// starts in seconds (its order list, patterns and timing effects walked),
// the module played to its end in libopenmpt and libxmp, the MIDI file
// played by timidity with a GUS set or a soundfont, and songs on a grid
// that give a MIDI file and a matching module at once (for the tests and
// the calibration of the measures in song_measure.h).
//
// Times, the same for every reader:
//
//   MIDI     a tick lasts tempo / division microseconds (tempo from the
//            last FF 51 at or before it, 500000 before the first; in every
//            format the tempo events of all tracks make one map); an SMPTE
//            division (high bit set) gives -fps frames of `low byte` ticks
//            a second, whatever the tempo (29 is 29.97 frames)
//   XM       a tick lasts 2.5 / BPM s (the module's own clock, as
//            FastTracker 2 and libxmp count); libopenmpt at 44.1 kHz
//            plays floor(110250 / BPM) samples a tick (918 at 120 BPM
//            where 918.75 is due), so its clock runs ahead on every BPM
//            that does not divide 110250: both clocks are kept
//   timidity plays from MIDI time 0 with --preserve-silence; without it,
//            it drops the silence before the first note
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "render.h"
#include "xm_module.h"

namespace render {

// ------------------------------------------------------------ MIDI file

struct midi_note_on {
    double seconds = 0;
    uint64_t tick = 0;
    uint16_t track = 0;
    uint8_t channel = 0;  // 0 to 31: 16 on each of two ports
    uint8_t key = 0;
    uint8_t velocity = 0;  // 1 to 127
    uint8_t program = 0;   // the channel's program when the note starts
    uint8_t bank = 0;      // the channel's controller 0 when the note starts
    uint8_t volume = 90;       // controller 7 then (timidity starts a channel at 90)
    uint8_t expression = 127;  // controller 11 then
    bool drum = false;     // on channel 10 (9 here), timidity's drum channel
    // When the key goes up (a note-off or a note-on at velocity 0 on the
    // channel and key, the earliest note first); the song's last event
    // when it never does.
    double off_seconds = 0;
};

// A channel's pitch from that time on, in semitones off the note: the
// bend value (-8192 to 8191 from the centre) times the range that RPN 0
// sets (2 semitones until it does), over 8192.
struct midi_bend {
    double seconds = 0;
    uint8_t channel = 0;
    double semitones = 0;
};

struct midi_song {
    std::string error;                  // why it could not be read; empty when it was
    std::vector<std::string> warnings;  // what was odd but read
    uint16_t format = 0;
    uint16_t tracks = 0;    // track chunks read
    uint16_t division = 0;  // as the header has it
    std::vector<midi_note_on> notes;  // by time, then track, then file order
    std::vector<midi_bend> bends;     // by time
    double last_event_seconds = 0;    // of any event (an end of track included)
    double last_note_off_seconds = 0;
    uint32_t tempo_changes = 0;
};

// The file's notes and times. Every track is read within its chunk and the
// file (a chunk that claims more than the file holds is read to the end,
// with a warning); a RIFF RMID file is read from its data chunk. An error
// when no header chunk is found or its division counts no time.
midi_song read_midi(const bytes& file);

// ---------------------------------------------------------------- XM

// Where a note starts: the row's start plus its note delay (EDx).
struct xm_note_start {
    double seconds = 0;          // the module's clock
    double openmpt_seconds = 0;  // libopenmpt's at the walk's player rate
    double tick_seconds = 0;     // a tick at this row, the module's clock
    double openmpt_tick_seconds = 0;
    uint16_t order = 0, pattern = 0, row = 0, channel = 0;
    uint8_t delay_ticks = 0;
    uint8_t note = 0;        // 1 = C-0 to 96 = B-7
    uint8_t instrument = 0;  // the one playing (the cell's, or the channel's last); 0 none
    uint8_t volume = 0;      // the cell's volume column byte
    // The instrument exists and its key map gives the note a sample that
    // has data: the note makes a sound.
    bool sounds = false;
    // The volume it starts at, 0 to 64: the volume column's (0x10-0x50),
    // else a Cxx on its cell, else its sample's own where the cell names
    // the instrument, else the channel's last (as FastTracker 2 keeps it);
    // -1 when none is known.
    int start_volume = -1;
};

// A note's pitch at the end of a row it sounds through before its key-off,
// in cents off its own XM note, as the pitch effects leave it with linear
// frequencies (a unit is 1/64 semitone: 1xx and 2xx move 4 units a tick
// but the first, E1x and E2x 4 units at the first, X1x and X2x one, 3xx,
// 5xx and the volume column's Mx toward their note at 4 units a tick (Mx
// 16 x), each with its memory); `steady` false where vibrato (4xx, 6xx,
// the volume column's Vx), arpeggio (0xy) or a finetune (E5x) moves it.
struct xm_pitch_row {
    size_t note = 0;  // index into the timeline's notes
    double seconds = 0, openmpt_seconds = 0;  // the start of the row's last tick
    double cents = 0;
    bool steady = true;
};

struct xm_key_off_event {
    double seconds = 0, openmpt_seconds = 0;
    uint16_t channel = 0;
};

// A volume (0 to 64: the volume column's 0x10-0x50) or a panning (0 to
// 255: 8xx, or the volume column's Px as 17 x) that a cell sets, at the
// start of its row.
struct xm_setting {
    double seconds = 0;
    uint16_t channel = 0;
    bool pan = false;
    int value = 0;
};

struct xm_instrument_info {
    std::string name;
    uint16_t samples = 0;
    std::array<uint8_t, 96> key_map = {};
    std::vector<uint32_t> sample_lengths;  // bytes
    std::vector<uint8_t> sample_volumes;   // 0 to 64
};

struct xm_timeline {
    std::string error;  // why it is no module the walk can read; empty when read
    std::vector<std::string> warnings;
    std::string tracker;
    uint16_t version = 0, song_length = 0, restart = 0, channels = 0, patterns = 0,
             instruments = 0, speed = 0, bpm = 0;
    bool linear_frequencies = false;
    std::vector<xm_instrument_info> instrument_info;
    std::vector<xm_note_start> notes;  // in the order they start
    std::vector<xm_key_off_event> key_offs;
    std::vector<xm_setting> settings;  // in the order the cells play
    std::vector<xm_pitch_row> pitch_rows;  // empty without linear frequencies
    uint32_t rows_played = 0;
    // Where the walk ends: past the last order, or where a jump, a break
    // or the restart position leads to a row already played (libopenmpt
    // ends there when it is not told to repeat).
    double seconds = 0, openmpt_seconds = 0;
    bool ends_by_loop = false;
    bool capped = false;  // stopped after max_rows rows or max_seconds
    // Cells the walk reads but does not count as note starts.
    uint32_t slides = 0;          // a note with tone portamento (3xx, 5xx, Mx): no new start
    uint32_t delayed_past_row = 0;  // EDx with x at or past the speed: never plays
};

// The walk, as libopenmpt plays an XM module (measured on modules of every
// effect here): Fxx sets the speed (1 to 31; F00 is ignored) or the BPM
// (32 and up) from the row it is on, the last in channel order winning;
// Bxx jumps to an order, Dxx breaks to a row (decimal digits) of the next
// pattern (row 0 when the pattern is shorter), both at the end of the row;
// E6x loops within the pattern per channel; EEx plays the row x more times
// (its notes once); an order that names no pattern is skipped; a pattern of
// 0 rows has 64. The walk stops after max_rows rows or max_seconds.
// `player_rate` is the rate of the player's clock (the openmpt_ times): it
// plays floor(rate x 2.5 / BPM) samples a tick.
xm_timeline read_xm_timeline(const bytes& xm, uint32_t max_rows = 1000000,
                             double max_seconds = 4 * 3600.0, uint32_t player_rate = 44100);

// -------------------------------------------------------------- playing

// The whole module in libopenmpt, stereo at 44.1 kHz with its default
// settings (as render.h plays an XI), not repeated (repeat count 0: it
// ends where the song ends, then fades for 0.1 s as libopenmpt does by
// default), stopping at `cap_seconds`.
struct module_render {
    bool loaded = false;
    std::string error;     // libopenmpt's exception when it refused the module
    std::string log;       // what it wrote to its log while loading and playing
    std::string warnings;  // its "warnings" metadata
    double duration_estimate = 0;  // get_duration_seconds
    stereo audio;
    bool capped = false;  // it still played at the cap
};
module_render render_module_openmpt(const bytes& xm, double cap_seconds);

// The same in libxmp (stereo, 100 % separation, its default linear
// interpolation), ending at its loop detection or the end; `render` false
// loads it only. load_result is xmp_load_module_from_memory's (0 loaded,
// else -XMP_ERROR_...).
struct xmp_render {
    int load_result = 0;
    bool loaded = false;
    double duration_estimate = 0;  // the first sequence's duration
    stereo audio;
    bool capped = false;
};
xmp_render render_module_xmp(const bytes& xm, double cap_seconds, bool render = true);
std::string xmp_load_error_name(int load_result);

// ------------------------------------------------------------- timidity

// How timidity plays a MIDI file: the words before the file (the output
// options are added). Every setup plays at 44.1 kHz, 16-bit stereo, from
// MIDI time 0 (--preserve-silence).
//
// timidity on Unix always reads its own configuration first
// (/etc/timidity/timidity.cfg, which sources fluidr3_gm.cfg on a Debian
// system with fluid-soundfont-gm), then the files of -c and the text of -x
// over it: `-c freepats.cfg` plays what freepats holds with freepats and
// leaves what it lacks to the system's own set.
struct timidity_setup {
    std::string label;
    std::vector<std::string> options;
};

extern const std::string fluidr3_cfg;  // the package's /etc/timidity/fluidr3_gm.cfg
extern const std::string fluidr3_sf2;  // /usr/share/sounds/sf2/FluidR3_GM.sf2

// timidity -c CFG, its effects as it defaults them (reverb, chorus, the
// voice filter, noise shaping: what `timidity` alone gives); with
// `effects` false, -EFreverb=d -EFchorus=d -EFdelay=d -EFvlpf=d -EFns=0.
timidity_setup timidity_with_config(const std::string& cfg, bool effects = true);
// The soundfont alone over the system's configuration (-x "soundfont SF2"),
// effects as timidity defaults them.
timidity_setup timidity_with_soundfont(const std::string& sf2);
// Only the set, as on a system whose own configuration is the set alone:
// every entry of the system's configuration that the set does not assign
// is mapped again, in a bank or drum set other than 0 to the set's entry
// of bank 0 or drum set 0 (where timidity falls back to for an entry not
// mapped; its options kept), else to a patch that does not exist (plays
// nothing, as an entry the set lacks); effects as timidity defaults them. The mapping is
// a configuration file in a temporary folder of its own.
timidity_setup timidity_with_set_only(const std::string& cfg);

struct timidity_render {
    int exit_status = -1;
    std::string errors;  // its standard error
    stereo audio;
    bool capped = false;
};
// Plays the file; `cap_seconds` cuts the render (timidity plays on to the
// last event and the notes' release).
timidity_render render_midi_timidity(const std::string& midi_path, const timidity_setup& setup,
                                     double cap_seconds);

bool fluidr3_installed();
#define REQUIRE_FLUIDR3()                                      \
    REQUIRE_OR_SKIP(render::fluidr3_installed(),               \
                    "FluidR3 GM is not installed: apt-get install fluid-soundfont-gm")

// ------------------------------------------------------- a GUS set's cfg

// What a timidity configuration assigns, read as timidity reads it for
// these lines: `dir`, `source` (8 deep), `bank N`, `drumset N`, and
// `NUMBER NAME [options]` entries; a patch is found in the dirs (the last
// dir given first, ".pat" added when the name lacks it); a soundfont entry
// (`%font`) is kept as its words.
struct set_entry {
    std::string patch;    // the path found, or the soundfont entry's words
    std::string options;  // the words behind the name (amp=100 ...)
};
struct set_config {
    std::map<int, std::string> melodic;  // bank 0: program -> patch path
    std::map<int, std::string> drums;    // drum set 0: note -> patch path
    // Every entry of every bank and drum set, 0 included.
    std::map<std::pair<int, int>, set_entry> banks;     // (bank, program)
    std::map<std::pair<int, int>, set_entry> drumsets;  // (drum set, note)
};
set_config read_set_config(const std::string& cfg);

// The configuration timidity reads before any other on Unix (Debian's
// CONFIG_FILE).
extern const std::string timidity_system_cfg;

// Who plays a note under `timidity -c SET` on this system: a melodic note
// of bank b, program p plays the entry (b, p) of the system's
// configuration or the set's, the set's read last; an entry of neither in
// a bank b other than 0 plays bank 0's (p); drums alike with the drum set
// the channel's program chose. "set", "system" (the system's own set
// fills in), or "none".
std::string who_plays(const set_config& set, const set_config& system, bool drum, int bank, int number);

// The XI file that `tembrix --faithful` (this build's) makes of a patch,
// its envelopes timed for `tempo` BPM; throws std::runtime_error when it
// makes none.
bytes faithful_xi(const std::string& patch_path, int tempo = 125);

// ------------------------------------------------------ songs on a grid

// A song whose notes lie on the rows of an XM module of 6 ticks a row at
// `bpm` (a row 15 / bpm s): the MIDI file has 96 ticks a quarter note
// and 4 rows a quarter (tempo 60000000 / bpm), so every note-on falls on
// its row's start in both.
struct grid_note {
    uint32_t row = 0;
    uint32_t rows_held = 4;
    uint8_t channel = 0;  // MIDI channel 0 to 15; 9 plays drums
    uint8_t key = 60;
    uint8_t velocity = 127;
};

struct grid_song {
    int bpm = 125;
    std::array<uint8_t, 16> programs = {};  // the program change each channel gets at 0
    std::vector<grid_note> notes;
    uint32_t rows_after = 16;  // rows of silence behind the last key-up, in both
};

// The MIDI file: format 1, a tempo track and one track of each channel
// used (program change at 0, then its notes), end of track
// rows_after rows behind the last note-off.
bytes grid_midi(const grid_song& song);

// The module: the notes on as few channels as hold them (a channel is
// free again on the row of its key-off), XM note key - 11, a key-off on
// the row where the key goes up, the instruments given for each MIDI
// channel (melodic: its program's instrument, 1-based, in
// `channel_instrument`; drums: each key's in `drum_instrument`), volume
// column empty, 64-row patterns, as long as the MIDI file.
struct grid_instruments {
    std::array<uint8_t, 16> channel_instrument = {};
    std::map<int, uint8_t> drum_instrument;
    std::vector<bytes> xi;  // instrument 1 first
};
xm_song grid_xm(const grid_song& song, const grid_instruments& instruments);

// ------------------------------------------------- a sketched module

// A module sketched from a MIDI file's notes, to calibrate the measures on
// real songs against a plain conversion: speed 1 at 250 BPM (a row of one
// tick, 10 ms, on both clocks), each note-on on the row nearest its time,
// on the channel free the longest (32 at most; with none free, the one
// whose note began first), key-off on the row of its note-off, the
// instrument of its program (bank 0) or drum key as `instrument` gives it
// (0 leaves the note out), its volume timidity's:
//
//   volume column  64 * (velocity * volume * expression / 127^3)^1.661
//                  (timidity's curve, measured: velocity, and controllers
//                  7 and 11 as their product over 127, each through
//                  (x / 127)^1.661)
//
// Pitch bends, panning and every other controller are left out. Notes past
// 256 patterns of 256 rows (655 s) are left out.
struct sketched {
    xm_song module;
    size_t notes = 0;       // placed
    size_t left_out = 0;    // no instrument, or past the end
    size_t cut_short = 0;   // taken over by a later note for want of channels
};
// `instrument(drum, number)`: the 1-based instrument of a program or drum
// key, among `xi`.
sketched sketch_module(const midi_song& midi,
                       const std::function<uint8_t(bool drum, int number)>& instrument,
                       const std::vector<bytes>& xi);

}  // namespace render
