// The song job, one step after another:
//
//   step      what it does
//   read      the MIDI file (formats/midi): every event in the order
//             timidity plays them
//   perform   the events as timidity plays them (song_performance.cpp):
//             notes with their times and levels, and the changes that reach
//             them while they sound
//   set       the GUS set --set names, else timidity's own configuration
//             where it names GUS patches, else the freepats configuration;
//             walked as the set jobs walk it, keeping the patches of the
//             programs and drum notes the song plays (bank 0, drum set 0)
//   plan      each instrument as the faithful conversion will write it for
//             the module's tempo: its key map, envelope and samples, which
//             tell how long each note sounds
//   arrange   rows and ticks (song_timeline.cpp), the voices over the
//             channels (song_voices.cpp), the cells (song_patterns.cpp)
//   write     the module: its header, its patterns, then each instrument
//             through the same instrument and sample writers as an .xi
//             file; under a temporary name, which it takes when complete
//
// The console shows the set, each instrument the song plays that the set
// lacks ("Not converted: ..."), how many notes gave way for want of a
// channel, each instrument as it is written, and the module.
#include "songs/song_job.h"

#include <algorithm>
#include <string>
#include <vector>

#include "conversion/outputs.h"
#include "conversion/patch_conversion.h"
#include "formats/midi/midi_file.h"
#include "formats/xi/xi_samples.h"
#include "formats/xm/xm_module.h"
#include "sets/timidity_cfg.h"
#include "sets/ultrasnd_ini.h"
#include "songs/song_patterns.h"
#include "songs/song_performance.h"
#include "songs/song_timeline.h"
#include "support/ascii.h"
#include "support/log.h"

namespace {

// A tempo faster than a quarter note a millisecond is no tempo a song has.
const uint32_t least_microseconds_per_quarter = 1000;
// Rows a pattern: four bars of four beats, doubled while the song would
// take more patterns than a module holds.
const uint32_t beats_per_pattern = 16;

// ------------------------------------------------------------ the set

// One slot of the set (a program, or 128 + a drum note) as its walker
// handed it on.
struct slot_entry {
    bool named = false;   // the set has an entry for it
    FILE* patch = nullptr;  // kept open: the song plays it
    std::string name;     // the patch as the set names it
    std::string path;     // where it was found
    std::string instrument_name;
    entry_options options;
    run_error error = no_error();  // why it is lost
};

struct song_set {
    std::string name;
    std::vector<slot_entry> slots;
    const std::vector<uint32_t>* notes_of_slot;  // the song's notes on each slot
    uint32_t entries = 0;
};

void close_set(song_set& set)
{
    for (slot_entry& slot : set.slots) {
        if (slot.patch != nullptr) {
            close_file(slot.patch);
            slot.patch = nullptr;
        }
    }
}

run_error keep_entry(set_entry& entry, void* context)
{
    song_set& set = *static_cast<song_set*>(context);
    ++set.entries;
    const uint32_t slot = entry.number + (entry.drum ? 128u : 0u);
    if (slot >= set.slots.size()) {
        return no_error();
    }
    slot_entry& kept = set.slots[slot];
    if (kept.patch != nullptr) {
        close_file(kept.patch);  // a later line of the set takes the slot
        kept.patch = nullptr;
    }
    kept.named = true;
    kept.name = entry.name;
    kept.path = entry.patch_path;
    kept.instrument_name = entry.instrument_name != nullptr ? entry.instrument_name : "";
    kept.options = *entry.options;
    kept.error = entry.error;
    if ((*set.notes_of_slot)[slot] > 0 && entry.patch != nullptr) {
        kept.patch = entry.patch;
        entry.patch = nullptr;
    }
    return no_error();
}

enum set_file_kind {
    set_not_a_set,
    set_ultrasnd_ini,
    set_timidity_cfg,
};

// As the jobs tell them: the first of ".ini" and ".cfg" in the file's own
// name, in any case.
set_file_kind kind_of_set(const char* name)
{
    const char* own = name + folder_length(name);
    const char* ini = find_ignoring_case(own, ".ini");
    const char* cfg = find_ignoring_case(own, ".cfg");
    if (ini != nullptr) {
        return set_ultrasnd_ini;
    }
    return cfg != nullptr ? set_timidity_cfg : set_not_a_set;
}

// Walks the set file `name` into `set`; a set that names no GUS patch
// leaves set.entries at 0.
run_error read_set(const char* name, const run_context& run, song_set& set)
{
    set.name = name;
    set.entries = 0;
    close_set(set);
    set.slots.assign(set_slot_count, slot_entry());
    const set_file_kind kind = kind_of_set(name);
    if (kind == set_not_a_set) {
        return error_of(error_song_not_a_set, name);
    }
    open_failure why = open_not_found;
    FILE* file = open_user_file(name, kind == set_ultrasnd_ini ? "r" : "rb", nullptr, &why);
    if (file == nullptr) {
        return why == open_not_regular ? error_of(error_not_regular_file, name)
                                       : error_of(error_song_open_set, name);
    }
    const set_entry_handler handler = {keep_entry, &set, false};
    run_error error = no_error();
    if (kind == set_ultrasnd_ini) {
        error = walk_ultrasnd_ini(file, name, run, handler);
    } else {
        uint32_t entries = 0;
        error = walk_timidity_cfg(file, name, run, handler, &entries);
    }
    close_file(file);
    return error;
}

// The set --set names, else the first of timidity's own configurations
// that names a GUS patch, else the freepats configuration.
run_error find_set(const run_context& run, song_set& set)
{
    if (run.options.set_file != nullptr) {
        run_error error = read_set(run.options.set_file, run, set);
        if (!failed(error) && set.entries == 0) {
            error = error_of(error_song_set_without_patch, run.options.set_file);
        }
        return error;
    }
    std::vector<std::string> candidates = timidity_configuration_names();
    for (const std::string& name : freepats_configuration_names()) {
        candidates.push_back(name);
    }
    for (const std::string& name : candidates) {
        run_error error = read_set(name.c_str(), run, set);
        if (!failed(error) && set.entries > 0) {
            return no_error();
        }
    }
    close_set(set);
    return error_of(error_song_no_set);
}

// ------------------------------------------------------------ the song

bool drums_ignore_note_offs(uint32_t, const void*)
{
    return false;
}

bool drum_keeps_loop(uint32_t key, const void* context)
{
    const song_set& set = *static_cast<const song_set*>(context);
    const slot_entry& slot = set.slots[128 + key];
    return slot.named && slot.options.strip_loop == 0;
}

run_error check_tempos(const midi_song& song)
{
    for (const midi_event& event : song.events) {
        if (event.kind == midi_tempo && tempo_microseconds(event) < least_microseconds_per_quarter) {
            char value[16];
            std::snprintf(value, sizeof value, "%u", static_cast<unsigned>(tempo_microseconds(event)));
            return error_of(error_song_tempo, value);
        }
    }
    return no_error();
}

// A name as the module holds it: its printable ASCII characters (the
// others dropped, so that a name reads the same whatever code page a host
// hands it in), at most 20, without blanks around them.
std::string module_name_of(const uint8_t* bytes, size_t length)
{
    std::string name;
    for (size_t i = 0; i < length && name.size() < 20; ++i) {
        uint8_t c = bytes[i];
        if (c >= 0x20 && c < 0x7F && !(name.empty() && c == ' ')) {
            name += static_cast<char>(c);
        }
    }
    while (!name.empty() && name.back() == ' ') {
        name.pop_back();
    }
    return name;
}

// The module's name: the song's first track name, else the file's own name
// up to its extension.
std::string module_name(const midi_song& song, const char* argument, const char* extension)
{
    std::string name = module_name_of(song.name.bytes, song.name.length);
    if (!name.empty()) {
        return name;
    }
    const char* own = argument + folder_length(argument);
    const char* found = find_ignoring_case(own, extension);
    size_t length = found != nullptr ? static_cast<size_t>(found - own) : std::strlen(own);
    return module_name_of(reinterpret_cast<const uint8_t*>(own), length);
}

const char* slot_kind(uint32_t slot)
{
    return slot >= 128 ? "drum" : "program";
}

uint32_t slot_number(uint32_t slot)
{
    return slot >= 128 ? slot - 128 : slot;
}

void report_lost(console_log& log, uint32_t slot, const slot_entry& entry, const run_error& error)
{
    if (!entry.named) {
        log_message(log, "\nNot converted: %s %u: not in the set", slot_kind(slot),
                    static_cast<unsigned>(slot_number(slot)));
        return;
    }
    char reason[error_name_capacity];
    format_error(reason, sizeof reason, error.code, error.name);
    log_message(log, "\nNot converted: %s %u %.100s: %s", slot_kind(slot),
                static_cast<unsigned>(slot_number(slot)), entry.name.c_str(), reason);
}

// An instrument of the module as the arrangement sees it, from its plan.
song_instrument song_instrument_of(const instrument_plan& plan)
{
    song_instrument instrument = {};
    std::copy(plan.block.key_map, plan.block.key_map + xi_key_map_notes, instrument.key_map);
    instrument.envelope = plan.block.envelope;
    instrument.sample_count = plan.block.sample_count;
    for (uint32_t k = 0; k < plan.block.sample_count && k < xi_max_samples; ++k) {
        const planned_sample& planned = plan.samples[k];
        song_sample& sample = instrument.samples[k];
        bool wide = (planned.type & xi_sample_16bit) != 0;
        sample.points = wide ? planned.length / 2 : planned.length;
        sample.looped = (planned.type & 0x03) != 0;
        sample.relative_note = planned.relative_note;
        sample.finetune = planned.finetune;
        sample.pan = planned.timidity_pan;
    }
    instrument.fixed_key = plan.fixed_key;
    instrument.note_offs = plan.fixed_key < 0 || plan.keeps_loop;
    return instrument;
}

struct song_instruments {
    std::vector<uint32_t> slot_of;        // the slot of each instrument, 1 up at index 0
    std::vector<uint32_t> instrument_of;  // the instrument of each slot, 0 for none
    std::vector<song_instrument> plans;
    uint32_t played = 0;                  // slots the song plays
    uint32_t lost = 0;
};

// Each slot the song plays that the set has, planned for the tempo: at
// most 128 (those that play the most notes, else the lower slots); the
// others are reported lost.
song_instruments plan_instruments(song_set& set, const std::vector<uint32_t>& notes_of_slot,
                                  const run_context& song_run)
{
    song_instruments out;
    out.instrument_of.assign(set_slot_count, 0);
    std::vector<uint32_t> playable;
    for (uint32_t slot = 0; slot < set_slot_count; ++slot) {
        if (notes_of_slot[slot] == 0) {
            continue;
        }
        ++out.played;
        slot_entry& entry = set.slots[slot];
        if (entry.patch == nullptr) {
            report_lost(song_run.log, slot, entry, entry.error);
            ++out.lost;
            continue;
        }
        playable.push_back(slot);
    }
    std::stable_sort(playable.begin(), playable.end(), [&](uint32_t a, uint32_t b) {
        return notes_of_slot[a] > notes_of_slot[b];
    });
    if (playable.size() > xm_max_instruments) {
        for (size_t i = xm_max_instruments; i < playable.size(); ++i) {
            report_lost(song_run.log, playable[i], set.slots[playable[i]],
                        error_of(error_song_instruments));
            ++out.lost;
        }
        playable.resize(xm_max_instruments);
    }
    std::sort(playable.begin(), playable.end());
    for (uint32_t slot : playable) {
        slot_entry& entry = set.slots[slot];
        instrument_plan plan;
        run_error error = seek_to(entry.patch, 0) ? plan_instrument(entry.patch, entry.options, song_run, plan)
                                                  : error_of(error_read_patch);
        if (failed(error)) {
            report_lost(song_run.log, slot, entry, error);
            ++out.lost;
            continue;
        }
        out.slot_of.push_back(slot);
        out.instrument_of[slot] = static_cast<uint32_t>(out.slot_of.size());
        out.plans.push_back(song_instrument_of(plan));
    }
    return out;
}

// ------------------------------------------------------------ writing

run_error write_module(FILE* output, const xm_module_header& header,
                       const song_arrangement& arrangement, const song_set& set,
                       const song_instruments& instruments, const run_context& song_run)
{
    write_xm_header(output, header);
    for (const xm_pattern& pattern : arrangement.patterns) {
        write_xm_pattern(output, pattern, arrangement.channel_count);
    }
    for (size_t i = 0; i < instruments.slot_of.size(); ++i) {
        const uint32_t slot = instruments.slot_of[i];
        const slot_entry& entry = set.slots[slot];
        log_message(song_run.log, "\nInstrument %u: %s %u %s", static_cast<unsigned>(i + 1),
                    slot_kind(slot), static_cast<unsigned>(slot_number(slot)), entry.path.c_str());
        if (!seek_to(entry.patch, 0)) {
            return error_of(error_read_patch);
        }
        const instrument_destination to = {output, container_xm_module,
                                           entry.instrument_name.c_str()};
        run_error error = convert_patch(entry.patch, to, entry.options, song_run, false);
        if (failed(error)) {
            return error;
        }
    }
    return no_error();
}

uint32_t rows_per_pattern_for(uint32_t rows, uint32_t rows_per_beat)
{
    uint32_t per_pattern = std::min<uint32_t>(beats_per_pattern * rows_per_beat, xm_max_rows);
    while (per_pattern < xm_max_rows && (rows + per_pattern - 1) / per_pattern > xm_max_patterns) {
        per_pattern = std::min<uint32_t>(per_pattern * 2, xm_max_rows);
    }
    return per_pattern;
}

}  // namespace

run_error convert_song(FILE* midi, const char* argument, const char* extension, name_form form,
                       const run_context& run)
{
    midi_song song;
    run_error error = read_midi_file(midi, song);
    if (failed(error)) {
        return error;
    }
    error = check_tempos(song);
    if (failed(error)) {
        return error;
    }
    const tempo_clock clock = make_tempo_clock(tempo_map_of(song));

    // The slots the song plays: a first performance, without the set's word
    // on drums; a drum's note-offs change no note's slot.
    song_set set;
    std::vector<uint32_t> notes_of_slot(set_slot_count, 0);
    set.notes_of_slot = &notes_of_slot;
    {
        song_performance first = perform_song(song, clock, drums_ignore_note_offs, nullptr);
        for (const performed_note& note : first.notes) {
            ++notes_of_slot[note.slot];
        }
    }
    error = find_set(run, set);
    if (failed(error)) {
        return error;
    }
    log_message(run.log, "\nSet %s", set.name.c_str());
    const song_performance performance = perform_song(song, clock, drum_keeps_loop, &set);

    // The rows, as far as the module may last: the song (its tracks' ends
    // included) and its notes until timidity cuts them, 4 s after the last
    // event. The instruments are made for the first row's BPM; the module
    // ends where its last note has faded.
    const uint32_t rows_per_beat = run.options.rows_per_beat;
    const double song_end = std::max(
        clock_seconds(clock, static_cast<double>(std::max(song.last_tick, song.end_tick))),
        performance.last_event);
    const uint32_t most_rows = xm_max_patterns * xm_max_rows;
    song_timeline timeline =
        build_song_timeline(clock, rows_per_beat, std::max(song_end, performance.cut_at), most_rows);
    const uint32_t tempo = timeline.bpm[0];
    run_options song_options = run.options;
    song_options.conversion = conversion_faithful;
    song_options.tempo = tempo;
    envelope_side_file no_side_file = {};  // a song's patches leave no "env"
    const run_context song_run = {song_options, run.log, no_side_file};
    song_instruments instruments = plan_instruments(set, notes_of_slot, song_run);
    const double end = std::max(song_end, song_sound_end(performance, instruments.instrument_of,
                                                         instruments.plans, tempo));
    end_timeline_at(timeline, end);
    const uint32_t rows = static_cast<uint32_t>(timeline.speed.size());
    if (rows > most_rows) {
        close_set(set);
        return error_of(error_song_too_long);
    }
    const song_arrangement arrangement =
        arrange_song(performance, timeline, instruments.instrument_of, instruments.plans,
                     rows_per_pattern_for(rows, rows_per_beat));
    if (arrangement.notes_cut > 0) {
        log_message(run.log, "\nCut %u of %u notes: more than %u sounding at once",
                    static_cast<unsigned>(arrangement.notes_cut),
                    static_cast<unsigned>(arrangement.notes_placed),
                    static_cast<unsigned>(xm_max_channels));
    }

    const std::string output_name =
        output_beside_input(run.options, argument, extension, container_xm_module);
    FILE* output = create_output(output_name.c_str(), run.options.output_folder != nullptr
                                                          ? run.options.output_folder_form
                                                          : form);
    if (output == nullptr) {
        close_set(set);
        return error_of(error_create_file, output_name.c_str());
    }
    xm_module_header header = {};
    std::snprintf(header.name, sizeof header.name, "%s",
                  module_name(song, argument, extension).c_str());
    header.channel_count = arrangement.channel_count;
    header.order_count = static_cast<uint32_t>(arrangement.patterns.size());
    header.instrument_count = static_cast<uint32_t>(instruments.slot_of.size());
    header.speed = timeline.speed[0];
    header.bpm = timeline.bpm[0];
    error = write_module(output, header, arrangement, set, instruments, song_run);
    close_set(set);
    if (failed(error)) {
        discard_output(output);
        return error;
    }
    if (!complete_output(output)) {
        return error_of(error_write_file, output_name.c_str());
    }
    log_message(run.log, "\n--> %s", output_name.c_str());
    if (instruments.lost > 0) {
        char counts[32];
        std::snprintf(counts, sizeof counts, "%u of %u", static_cast<unsigned>(instruments.lost),
                      static_cast<unsigned>(instruments.played));
        return error_of(error_song_instruments_lost, counts);
    }
    return no_error();
}
