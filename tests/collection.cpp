/*
 * Builds patch collections on disk and finds out which file timidity loads for each program and
 * drum note. One half makes lists of files (configurations, patches, gzip copies, links) that
 * make_eawpats_layout writes under a temporary folder. The other half turns slots into a MIDI
 * file, runs timidity over it and reads the printed console back into a map keyed by slot.
 * tembrix_conversions gives a map with the same keys from a Tembrix console, so the two can be
 * compared slot by slot.
 */
#include "collection.h"

#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>

extern char** environ;

// ------------------------------------------------------------------- gzip

bytes gzip_bytes(const bytes& content)
{
    z_stream z;
    // Null zalloc, zfree and opaque make zlib use its default allocator. deflateInit2 reads them,
    // so they must be cleared before it runs.
    std::memset(&z, 0, sizeof z);
    // Adding 16 to the window bits asks zlib for a gzip header and trailer in place of its own.
    if (deflateInit2(&z, 9, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("zlib: deflateInit2 failed");
    }
    // A single deflate call does all the work, so the buffer must hold the worst case from the
    // start; it is cut to the size written afterwards.
    bytes out(deflateBound(&z, static_cast<uLong>(content.size())) + 64);
    z.next_in = const_cast<Bytef*>(content.data());
    z.avail_in = static_cast<uInt>(content.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    int result = deflate(&z, Z_FINISH);
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    // Tested only after deflateEnd, so that the stream's memory is released on failure too. With
    // Z_FINISH, Z_STREAM_END means that all input was consumed and all output fitted.
    if (result != Z_STREAM_END) throw std::runtime_error("zlib: deflate did not finish");
    return out;
}

// ------------------------------------------------------------- collections

eawpats_layout make_eawpats_layout(const std::vector<collection_file>& patch_files,
                                   const std::string& main_config)
{
    eawpats_layout layout;
    layout.root = make_temp_dir();
    layout.config_folder = layout.root + "/etc";
    layout.patch_folder = layout.root + "/eawpats";
    layout.config = layout.config_folder + "/timidity.cfg";
    make_dirs(layout.config_folder);
    make_dirs(layout.patch_folder);
    for (const collection_file& file : patch_files) {
        std::string path = layout.patch_folder + "/" + file.path;
        // The path contains at least the slash after patch_folder, so rfind cannot fail. For
        // "guitars/nylongt2.pat" this creates root/eawpats/guitars.
        size_t slash = path.rfind('/');
        make_dirs(path.substr(0, slash));
        // With a link target set, the entry's content is ignored. symlink refuses a path that
        // already exists, so listing the same link twice throws.
        if (!file.link_to.empty()) {
            if (symlink(file.link_to.c_str(), path.c_str()) != 0) {
                throw std::runtime_error("cannot link " + path);
            }
        } else {
            write_file(path, file.content);
        }
    }
    write_text_file(layout.config, "dir " + layout.patch_folder + "\n" +
                                       (main_config.empty() ? "source gravis.cfg\n" : main_config));
    return layout;
}

std::vector<collection_file> small_eawpats_collection()
{
    // Each patch carries its own mark, 1 to 7, so that a converted instrument can be traced to the
    // file it came from.
    return {
        {"gravis.cfg",
         as_bytes("# The General MIDI bank\n"
         "bank 0\n"
         "\t0\tacpiano\t\tamp=120\n"
         "\t1\tbritepno\n"
         "\t2\tsynpiano\n"
         "\t25\tguitars/nylongt2\n"
         "source gsdrum.cfg\n")},
        {"gsdrum.cfg",
         as_bytes("drumset 0\n"
         "\t36\tkick1\n"
         "\t38\tsnare1\n"
         "\t42\thihatcl\n")},
        {"acpiano.pat", patch_marked(1)},
        {"britepno.pat", patch_marked(2)},
        // A compressed patch: timidity tries NAME.gz and NAME.pat.gz after
        // the plain names.
        {"synpiano.pat.gz", gzip_bytes(patch_marked(3))},
        {"guitars/nylongt2.pat", patch_marked(4)},
        {"kick1.pat", patch_marked(5)},
        {"snare1.pat", patch_marked(6)},
        {"hihatcl.pat", patch_marked(7)},
    };
}

namespace {

// Names in eawpats' style for the 128 programs of General MIDI.
const char* const eawpats_program_names[128] = {
    "acpiano",  "britepno", "synpiano", "honky",    "epiano1",  "epiano2",  "hrpschrd", "clavinet",
    "celeste",  "glocken",  "musicbox", "vibes",    "marimba",  "xylophon", "tubebell", "santur",
    "homeorg",  "percorg",  "rockorg",  "church",   "reedorg",  "accordn",  "harmonca", "concrtna",
    "nyguitar", "acguitar", "jazzgtr",  "cleangtr", "mutegtr",  "odguitar", "distgtr",  "gtrharm",
    "acbass",   "fngrbass", "pickbass", "fretless", "slapbas1", "slapbas2", "synbass1", "synbass2",
    "violin",   "viola",    "cello",    "contraba", "tremstr",  "pizzcato", "harp",     "timpani",
    "marcato",  "slowstr",  "synstr1",  "synstr2",  "choir",    "doo",      "voices",   "orchhit",
    "trumpet",  "trombone", "tuba",     "mutetrum", "frenchrn", "hitbrass", "synbras1", "synbras2",
    "sprnosax", "altosax",  "tenorsax", "barisax",  "oboe",     "englhorn", "bassoon",  "clarinet",
    "piccolo",  "flute",    "recorder", "woodflut", "bottle",   "shakazul", "whistle",  "ocarina",
    "sqrwave",  "sawwave",  "calliope", "chiflead", "charang",  "voxlead",  "lead5th",  "basslead",
    "fantasia", "warmpad",  "polysyn",  "ghostie",  "bowglass", "metalpad", "halopad",  "sweeper",
    "aurora",   "soundtrk", "crystal",  "atmosphr", "freshair", "unicorn",  "echovox",  "startrak",
    "sitar",    "banjo",    "shamisen", "koto",     "kalimba",  "bagpipes", "fiddle",   "shannai",
    "carillon", "agogo",    "steeldrm", "woodblk",  "taiko",    "toms",     "syntom",   "revcym",
    "fx-fret",  "fx-blow",  "seashore", "jungle",   "telephon", "helicptr", "applause", "pistol",
};

// eawpats' style for the drum notes 35 to 81; others are "drumNN".
std::string eawpats_drum_name(int note)
{
    // Entry 0 stands for note 35, so note 42 gives names[7], "hihatcl". The 47 entries must match
    // the range 35 to 81 tested below; note 34 becomes "drum34".
    static const char* const names[] = {
        "kick1",    "kick2",    "stickrim", "snare1",   "claps",    "snare2",   "tomlo2",
        "hihatcl",  "tomlo1",   "hihatpd",  "tommid2",  "hihatop",  "tommid1",  "tomhi2",
        "cymcrsh1", "tomhi1",   "cymride1", "cymchina", "cymbell",  "tamborin", "cymsplsh",
        "cowbell",  "cymcrsh2", "vibslap",  "cymride2", "bongohi",  "bongolo",  "congahi1",
        "congahi2", "congalo",  "timbaleh", "timbalel", "agogohi",  "agogolo",  "cabasa",
        "maracas",  "whistle1", "whistle2", "guiro1",   "guiro2",   "claves",   "woodblk1",
        "woodblk2", "cuica1",   "cuica2",   "triangl1", "triangl2",
    };
    if (note >= 35 && note <= 81) return names[note - 35];
    return "drum" + std::to_string(note);
}

}  // namespace

std::vector<collection_file> freepats_eawpats_collection()
{
    const std::string folder = "/usr/share/midi/freepats";
    bytes cfg_bytes = read_file("/etc/timidity/freepats.cfg");
    if (cfg_bytes.empty() || !file_exists(folder)) return {};
    std::istringstream text(std::string(cfg_bytes.begin(), cfg_bytes.end()));
    std::vector<collection_file> files;
    std::string gravis = "# The General MIDI bank, freepats under eawpats names\nbank 0\n";
    std::string gsdrum = "drumset 0\n";
    bool drum = false;
    std::string line;
    while (std::getline(text, line)) {
        // Cuts off a comment. Without a '#', find returns npos and substr keeps the whole line.
        // Lines left with fewer than two words are skipped below.
        std::istringstream words(line.substr(0, line.find('#')));
        std::string first, second;
        if (!(words >> first >> second)) continue;
        // The source paths are built from `folder`, so the configuration's own "dir" is not
        // needed.
        if (first == "dir") continue;
        if (first == "drumset" || first == "bank") {
            // Only the kind of section is kept, not its number: the entries that follow land in
            // bank 0 or drum set 0 of the configurations written here.
            drum = first == "drumset";
            continue;
        }
        // std::stoi throws when the first word is not a number, so any other directive with two
        // words would end the run here. A program must also lie within 0 to 127, the range of the
        // name table.
        int number = std::stoi(first);
        std::string source = folder + "/" + second;
        if (drum) {
            std::string name = eawpats_drum_name(number);
            files.push_back({name + ".pat", {}, source});
            gsdrum += "\t" + first + "\t" + name + (number == 42 ? "\tkeep=loop" : "") + "\n";
        } else {
            std::string name = eawpats_program_names[number];
            if (number >= 24 && number <= 31) name = "guitars/" + name;
            // Programs 2, 9, 16 and so on are stored compressed. They need a copy of the bytes, as
            // a link cannot compress its target. Program 30 becomes "guitars/distgtr.pat.gz",
            // while the configuration names it without any extension.
            if (number % 7 == 2) {
                files.push_back({name + ".pat.gz", gzip_bytes(read_file(source)), ""});
            } else {
                files.push_back({name + ".pat", {}, source});
            }
            gravis += "\t" + first + "\t" + name + (number == 0 ? "\t\tamp=120" : "") + "\n";
        }
    }
    gravis += "source gsdrum.cfg\n";
    // Both configurations can join the list only now, since the loop adds a line to one of them
    // for each patch.
    files.push_back({"gravis.cfg", as_bytes(gravis), ""});
    files.push_back({"gsdrum.cfg", as_bytes(gsdrum), ""});
    return files;
}

// ----------------------------------------------------------------- timidity

bool instrument_slot::operator<(const instrument_slot& other) const
{
    // Programs sort before drum notes: when the kinds differ, this slot is the smaller one exactly
    // if it is not a drum. The maps keyed by slot depend on this order.
    if (drum != other.drum) return !drum;
    if (bank != other.bank) return bank < other.bank;
    return number < other.number;
}

bool instrument_slot::operator==(const instrument_slot& other) const
{
    return drum == other.drum && bank == other.bank && number == other.number;
}

namespace {

void put_varlen(bytes& out, uint32_t value)
{
    // Five groups of 7 bits cover any 32-bit value. They are collected lowest first and written
    // highest first, with bit 7 set on all but the last: 200 becomes 0x81 0x48.
    uint8_t groups[5];
    int count = 0;
    do {
        groups[count++] = static_cast<uint8_t>(value & 0x7F);
        value >>= 7;
    } while (value != 0);
    while (count > 1) out.push_back(static_cast<uint8_t>(groups[--count] | 0x80));
    out.push_back(groups[0]);
}

void put_be(bytes& out, uint32_t value, int size)
{
    // Starts at the highest of the `size` bytes: 96 in two bytes is written as 0x00 0x60.
    for (int shift = 8 * (size - 1); shift >= 0; shift -= 8) {
        out.push_back(static_cast<uint8_t>(value >> shift));
    }
}

bool starts_with(const std::string& text, const char* prefix)
{
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

}  // namespace

bytes midi_playing(const std::vector<instrument_slot>& slots)
{
    const uint32_t division = 96;  // ticks a quarter note: 120 bpm, 1/2 s
    bytes track;
    for (const instrument_slot& slot : slots) {
        // Channels count from 0 in the status bytes, so 9 is MIDI channel 10, the drum channel.
        uint8_t channel = slot.drum ? 9 : 0;
        uint8_t note = static_cast<uint8_t>(slot.drum ? slot.number : 60);
        put_varlen(track, 0);
        // Bank and number must stay within 0 to 127, as a byte with bit 7 set would be read as a
        // status byte. Every event is preceded by its delta time, here 0.
        track.insert(track.end(), {static_cast<uint8_t>(0xB0 | channel), 0, static_cast<uint8_t>(slot.bank)});
        put_varlen(track, 0);
        track.insert(track.end(), {static_cast<uint8_t>(0xC0 | channel),
                                   static_cast<uint8_t>(slot.drum ? slot.bank : slot.number)});
        put_varlen(track, 0);
        track.insert(track.end(), {static_cast<uint8_t>(0x90 | channel), note, 100});
        // The only delta that is not zero: 48 ticks, a quarter of a second at the default tempo,
        // as the track sets none. The next slot starts right at this note's end.
        put_varlen(track, division / 2);
        track.insert(track.end(), {static_cast<uint8_t>(0x80 | channel), note, 0});
    }
    put_varlen(track, 0);
    // The end-of-track event, which a track must close with.
    track.insert(track.end(), {0xFF, 0x2F, 0x00});
    bytes midi = {'M', 'T', 'h', 'd'};
    put_be(midi, 6, 4);
    put_be(midi, 0, 2);  // format 0
    put_be(midi, 1, 2);  // one track
    put_be(midi, division, 2);
    midi.insert(midi.end(), {'M', 'T', 'r', 'k'});
    // The chunk states its length before its data, which is why the track is built in a buffer of
    // its own first.
    put_be(midi, static_cast<uint32_t>(track.size()), 4);
    midi.insert(midi.end(), track.begin(), track.end());
    return midi;
}

std::map<instrument_slot, timidity_load> parse_timidity_loads(const std::string& console,
                                                              int progbase)
{
    std::map<instrument_slot, timidity_load> loads;
    std::map<std::string, std::string> file_of_name;  // for its " * Cached" loads
    timidity_load current;
    instrument_slot slot;
    bool in_load = false;
    std::string tried;     // the last name it tried to open
    bool read_samples = false;

    // Files the load in progress under its slot. It does nothing when none is open, so it may be
    // called at every possible end of a load. A file counts as loaded only if a sample was read
    // from it and no error came; otherwise its path is cleared.
    auto finish = [&]() {
        if (!in_load) return;
        if (current.error.empty() && read_samples) {
            file_of_name[current.name] = current.file;
        } else {
            current.file.clear();
        }
        // A patch that did not load is tried again when its note plays:
        // the first account stands.
        loads.emplace(slot, current);
        in_load = false;
    };

    std::istringstream lines(console);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // sscanf does not count %n in its result, and name_at stays 0 when the text after the
        // numbers does not match, so both the count and name_at are tested. For "Drumset 0 36(C):
        // kick1" name_at becomes 17, where "kick1" starts.
        int bank = 0;
        int number = 0;
        int name_at = 0;
        // "Tonebank 0 25: guitars/nylongt2" and "Drumset 0 36(C): kick1",
        // numbered with progbase added to the program and the drum set.
        if (std::sscanf(line.c_str(), "Tonebank %d %d: %n", &bank, &number, &name_at) == 2 &&
            name_at > 0) {
            // Must come before slot is assigned, because finish stores the previous load under the
            // slot still held there.
            finish();
            // With a progbase of 1, "Tonebank 0 26" is program 25. For drums the base is taken off
            // the set, not the note.
            slot = {false, bank, number - progbase};
        } else if (std::sscanf(line.c_str(), "Drumset %d %d(%*[^)]): %n", &bank, &number, &name_at) ==
                       2 &&
                   name_at > 0) {
            finish();
            slot = {true, bank - progbase, number};
        } else {
            name_at = 0;
        }
        if (name_at > 0) {
            // Clears all that belongs to one load, so that no path, volume or error carries over
            // from the previous slot.
            current = timidity_load();
            current.name = line.substr(static_cast<size_t>(name_at));
            tried.clear();
            read_samples = false;
            in_load = true;
            continue;
        }
        if (!in_load) continue;
        if (starts_with(line, "Init soundfonts") || starts_with(line, "Loading SF ")) {
            // A SoundFont program of the system configuration: what it prints
            // (its own " * Cached" lines too) is no part of a patch's load.
            finish();
            continue;
        }
        if (starts_with(line, "Trying to open ")) {
            tried = line.substr(std::strlen("Trying to open "));
        } else if (starts_with(line, "Rate/Low/Hi/Root = ")) {
            // The file is the one opened last before its first sample: a
            // SoundFont may be opened after it, before the next load.
            if (!read_samples) current.file = tried;
            read_samples = true;
        } else if (starts_with(line, " * volume comp: ")) {
            current.volumes.push_back(std::atof(line.c_str() + std::strlen(" * volume comp: ")));
        } else if (line == " * Cached") {
            // A cached patch prints no samples, so its path comes from the earlier load of the
            // same name. It is stored directly because finish would clear the path when no sample
            // was read.
            auto known = file_of_name.find(current.name);
            if (known != file_of_name.end()) current.file = known->second;
            loads.emplace(slot, current);
            in_load = false;
        } else if (starts_with(line, "Instrument `") || line.find(": not an instrument") != std::string::npos ||
                   starts_with(line, "Can't handle ") || starts_with(line, "Error reading sample") ||
                   starts_with(line, "Too small this patch length")) {
            // The error must be set before finish, which then drops the path even if some samples
            // had been read.
            current.error = line;
            finish();
        } else if (starts_with(line, "Couldn't load instrument") || starts_with(line, "No instrument")) {
            finish();
        }
    }
    // No further header line follows the last load to close it.
    finish();
    return loads;
}

std::map<instrument_slot, std::string> tembrix_conversions(const std::string& console)
{
    std::map<instrument_slot, std::string> converted;
    // The leading newline ties the match to the start of a line.
    const std::string mark = "\nConverting patch ";
    for (size_t at = console.find(mark); at != std::string::npos; at = console.find(mark, at + 1)) {
        size_t path_at = at + mark.size();
        size_t arrow = console.find("--> gmp_", path_at);
        // Without an arrow after this mark there is none after a later one either, so the search
        // can stop.
        if (arrow == std::string::npos) break;
        unsigned number = 0;
        // The number is hexadecimal and starts at 1. gmp_1a.xi is 26, program 25; gmp_a5.xi is
        // 165, drum note 36. Zero is rejected, as subtracting 1 from it would wrap around.
        if (std::sscanf(console.c_str() + arrow, "--> gmp_%x.xi", &number) != 1 || number == 0) continue;
        instrument_slot slot;
        slot.drum = number > 128;
        slot.number = static_cast<int>(slot.drum ? number - 129 : number - 1);
        converted[slot] = console.substr(path_at, arrow - path_at);
    }
    return converted;
}

std::map<instrument_slot, std::string> loaded_files(const timidity_run& run)
{
    std::map<instrument_slot, std::string> files;
    for (const auto& load : run.loads) {
        if (!load.second.file.empty()) files[load.first] = load.second.file;
    }
    return files;
}

timidity_run timidity_loads(const std::string& dir, const std::string& config,
                            const std::vector<instrument_slot>& slots, int progbase)
{
    write_file(dir + "/tembrix-slots.mid", midi_playing(slots));

    // Its listing goes to standard output and standard error alike: both
    // are read as one, in the order printed.
    run_request request;
    // The last word becomes the shell's $0, so that "$@" holds only the arguments after it. exec
    // replaces the shell with timidity, so the exit status or signal is timidity's own.
    request.command = {"sh", "-c", "exec timidity \"$@\" 2>&1", "timidity"};
    request.args = {"-idvvv", "-Ow", "-o", "/dev/null", "-c", config, dir + "/tembrix-slots.mid"};
    request.dir = dir;
    request.environment = {{"HOME", dir}};
    run_result result = run_program(request);
    timidity_run run;
    // -1 marks a run ended by a signal. The console is parsed whatever the status, so a caller
    // that needs a complete run must check it.
    run.status = result.signal != 0 ? -1 : result.exit_status;
    run.console = result.console;
    run.loads = parse_timidity_loads(run.console, progbase);
    return run;
}
