// song_report: how an XM module made from a MIDI file plays against
// timidity playing the file with the GUS set, song by song.
//
//   song_report [--tembrix PATH] [--tembrix-option WORD]... [--set CFG]
//               [--xm FILE]... [--reference effects|dry|only] [--csv FILE]
//               [--keep DIR] [--cap SECONDS] [--calibrate] [--sketch] [--jobs N]
//               SONG.mid...
//   song_report --make-examples DIR
//
// For each song, `tembrix [WORDS] SONG.mid` runs in a folder of its own
// (the song copied into it) and the XM it writes there (SONG.xm, the name
// behind the first ".mid" dropped) is judged; with --xm the i-th XM file
// is judged for the i-th song instead (no tembrix run), with --sketch the
// module sketched from the song (below). The judgement:
//
//   exit status  tembrix's, 0
//   loads        libopenmpt loads the module with nothing in its log and no
//                warnings; libxmp's load result is 0
//   notes        at least 98 % of the MIDI file's note-ons start as XM
//                notes on the same key within one tick, on the module's
//                clock and on libopenmpt's (song_render.h); the team's own
//                rule, every note, is printed beside it
//   length       the module's length (the walk on both clocks, libopenmpt's
//                estimate) no more than min(2 %, 1 s) shorter than the
//                song's last event, at most 5 s longer
//   (team)       the pitch of every row a note sounds against the MIDI
//                bend, and each note's start volume against timidity's
//                level (song_measure.h): printed, not judged
//   sound        the module in libopenmpt against timidity with the set
//                (timidity -c CFG, its effects as it defaults them; --reference
//                dry turns them off, only plays what the set lacks as
//                silence), and timidity with FluidR3 (timidity -c
//                fluidr3_gm.cfg) against the same: the module's timbre
//                distance must be the smaller and its register
//                correlation the larger (song_measure.h)
//
// --calibrate adds, for each song, the measures of reference renders
// against timidity with the set: itself again, its effects off, delayed
// 50 ms and 250 ms, the set alone, FluidR3 by its cfg and by the soundfont
// alone, every program and drum played by another of the set's patches,
// a module sketched from the notes with the set's faithful instruments
// (song_render.h's sketch_module: no bends, no panning; the programs the
// set lacks left out, or played by the nearest of their family of eight
// that it has), and silence. --keep DIR writes each render as DIR/SONG.LABEL.wav and the
// module as DIR/SONG.xm. --make-examples DIR writes MIDI files with XM
// modules made by hand from the set's faithful instruments (this build's
// tembrix --faithful), for trying the report without the song job.
//
// Exit status 0 when every song passes, 1 when one fails, 2 on a wrong
// call.
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "corpus.h"
#include "runs.h"
#include "song_measure.h"
#include "song_render.h"

namespace {

using render::bytes;

// The settings of one run, filled by parse_options and then shared unchanged by the song workers
// and their render threads. A song's index ties it to its file in xm_files and to its slot in
// main's results. A non-empty examples turns the run into make_examples, which uses only that
// folder and the set.
struct options {
    std::string tembrix = TEMBRIX_EXE;
    // Each --tembrix-option adds one word, so an option of tembrix that takes a value needs two of
    // them. The words go before the song's name, in the order given.
    std::vector<std::string> tembrix_words;
    std::string set = freepats_cfg;
    std::vector<std::string> xm_files;
    std::string reference = "effects";
    std::string csv;
    std::string keep;
    // In seconds; 0 or less lets judge_song work out a cap for each song.
    double cap = 0;
    bool calibrate = false;
    // How many songs are judged at once, 0 leaving the choice to main. The render threads of each
    // song come on top.
    unsigned jobs = 0;
    std::string examples;
    bool sketch = false;
    std::vector<std::string> songs;
};

[[noreturn]] void usage()
{
    std::fprintf(stderr,
                 "usage: song_report [--tembrix PATH] [--tembrix-option WORD]... [--set CFG]\n"
                 "                   [--xm FILE]... [--reference effects|dry|only] [--csv FILE]\n"
                 "                   [--keep DIR] [--cap SECONDS] [--calibrate] [--sketch] [--jobs N]\n"
                 "                   SONG.mid...\n"
                 "       song_report --make-examples DIR\n");
    std::exit(2);
}

// Reads the words one by one and checks the rules that span several options only at the end, so
// options and songs may come in any order.
options parse_options(int argc, char** argv)
{
    options opt;
    for_each_option(argc, argv, usage, [&](const std::string& a, const option_value& value) {
        if (a == "--tembrix") {
            // Made absolute now because judge_song runs tembrix in a temporary folder, where a
            // relative path would point elsewhere.
            opt.tembrix = std::filesystem::absolute(value()).string();
        } else if (a == "--tembrix-option") {
            opt.tembrix_words.push_back(value());
        } else if (a == "--set") {
            opt.set = std::filesystem::absolute(value()).string();
        } else if (a == "--xm") {
            opt.xm_files.push_back(value());
        } else if (a == "--reference") {
            opt.reference = value();
            if (opt.reference != "effects" && opt.reference != "dry" && opt.reference != "only") {
                usage();
            }
        } else if (a == "--csv") {
            opt.csv = value();
        } else if (a == "--keep") {
            opt.keep = value();
        } else if (a == "--cap") {
            // atof gives 0 for a word that is no number, which means the same as no --cap.
            opt.cap = std::atof(value().c_str());
        } else if (a == "--calibrate") {
            opt.calibrate = true;
        } else if (a == "--jobs") {
            opt.jobs = static_cast<unsigned>(std::atoi(value().c_str()));
        } else if (a == "--sketch") {
            opt.sketch = true;
        } else if (a == "--make-examples") {
            opt.examples = value();
        } else if (!a.empty() && a[0] == '-') {
            // Whatever starts with a dash and is not known is refused, so a song whose name begins
            // with a dash has to be given as ./-name.
            return false;
        } else {
            opt.songs.push_back(a);
        }
        return true;
    });
    if (opt.examples.empty() && opt.songs.empty()) {
        usage();
    }
    // Both options say which module is judged, so they exclude each other.
    if (opt.sketch && !opt.xm_files.empty()) {
        usage();
    }
    // Songs and modules pair up by position, and judge_song indexes xm_files by the song's number
    // without a check of its own.
    if (!opt.xm_files.empty() && opt.xm_files.size() != opt.songs.size()) {
        std::fprintf(stderr, "song_report: %zu --xm files for %zu songs\n", opt.xm_files.size(),
                     opt.songs.size());
        std::exit(2);
    }
    return opt;
}

// ------------------------------------------------------------ one song

struct compared {
    std::string label;
    render::sound_comparison c;
    // c holds measures only when this is set; otherwise why names the render that failed. With ok
    // false and why empty no comparison was tried, as for xm_alone when the set plays every note.
    bool ok = false;
    std::string why;
};

// All that is learned about one song. judge_song fills it on one worker, and print_song and
// write_csv read it after the workers have joined. The pass functions work out their answers from
// the fields at each call, so a song whose judging stopped early is judged on the defaults of what
// was not reached and on its failure text.
struct song_result {
    std::string path, name;
    render::midi_song midi;
    bool ran_tembrix = false;
    // Counts only when ran_tembrix is set; -1 stands for no status yet.
    int exit_status = -1;
    std::string tembrix_console;
    bytes xm;
    std::string failure;  // what kept the song from being judged further
    render::module_render openmpt;  // audio dropped after the analysis
    render::xmp_render xmp;
    render::xm_timeline timeline;
    // Index 0 is the match on the module's clock, index 1 the one on libopenmpt's.
    render::note_match match[2];
    render::pitch_check pitch;
    render::level_check levels;
    render::length_check length;
    compared xm_sound, fluid_sound;
    compared xm_alone, fluid_alone;  // against the set alone, where it differs
    std::vector<compared> calibration, calibration_alone;
    // The notes timidity -c SET plays with another set than SET, or with
    // none: (drum, bank or drum set, program or key, who) and how many.
    std::map<std::tuple<bool, int, int, std::string>, size_t> not_the_set;
    std::string sketch_summary;
    render::note_match sketch_match;

    // With --xm or --sketch tembrix does not run, and this check cannot fail.
    bool pass_exit() const { return !ran_tembrix || exit_status == 0; }
    bool pass_loads() const
    {
        // A module that loads can still fail here: one line in libopenmpt's log or one warning is
        // enough.
        return openmpt.loaded && openmpt.log.empty() && openmpt.warnings.empty() && xmp.loaded;
    }
    // Both clocks have to reach the limit: 99.5 % on the module's and 97.5 % on libopenmpt's
    // fails.
    bool pass_notes() const { return match[0].percent >= 98 && match[1].percent >= 98; }
    bool pass_length() const { return length.long_enough && length.not_too_long; }
    // Both measures have to favour the module, and a tie does not count. 4.0 dB and 0.90 against
    // FluidR3's 6.0 dB and 0.93 fails on the registers. NaN makes a comparison false, so it fails
    // as well.
    static bool nearer(const compared& xm, const compared& fluid)
    {
        return xm.ok && fluid.ok && xm.c.timbre_db < fluid.c.timbre_db &&
               xm.c.register_mean > fluid.c.register_mean;
    }
    bool pass_sound() const { return nearer(xm_sound, fluid_sound); }
    bool pass() const
    {
        return failure.empty() && pass_exit() && pass_loads() && pass_notes() && pass_length() &&
               pass_sound();
    }
};

// Has to give the name under which tembrix writes its XM, since judge_song looks for that file.
// "a.mid.mid" becomes "a" and "song.midi" becomes "song"; the search minds case, so "SONG.MID"
// stays whole.
std::string stem_of(const std::string& path)
{
    std::string name = std::filesystem::path(path).filename().string();
    size_t mid = name.find(".mid");
    return mid == std::string::npos ? name : name.substr(0, mid);
}

// Writes 16-bit stereo PCM. A frame is two channels of two bytes, hence the factor 4 in the sizes:
// 44100 frames give a data chunk of 176400 bytes and a RIFF size of 176436.
void write_wav(const std::string& path, const render::stereo& audio)
{
    byte_writer w;
    // The shorter channel sets the length, so the loop reads past the end of neither.
    uint32_t frames = static_cast<uint32_t>(std::min(audio.left.size(), audio.right.size()));
    w.raw(as_bytes("RIFF"));
    // The 36 bytes are what stands between this field and the samples: 4 for "WAVE", 24 for the
    // whole fmt chunk and 8 for the head of the data chunk.
    w.u32(36 + frames * 4);
    w.raw(as_bytes("WAVEfmt "));
    // The fmt chunk in its fixed order: its size of 16, format 1 for PCM, channels, frames a
    // second, bytes a second, bytes a frame, bits a sample.
    w.u32(16);
    w.u16(1);
    w.u16(2);
    w.u32(render::sample_rate);
    w.u32(render::sample_rate * 4);
    w.u16(4);
    w.u16(16);
    w.raw(as_bytes("data"));
    w.u32(frames * 4);
    for (uint32_t i = 0; i < frames; ++i) {
        for (float v : {audio.left[i], audio.right[i]}) {
            // Clamped before scaling, because a louder sample would wrap round in 16 bits. Full
            // scale is the same both ways: 1.0 gives 32767 and -1.0 gives -32767.
            long s = std::lround(std::max(-1.0f, std::min(1.0f, v)) * 32767.0f);
            // The casts keep the low 16 bits of a negative sample and nothing above them: -1 is
            // written as 0xFFFF.
            w.u16(static_cast<uint32_t>(static_cast<uint16_t>(static_cast<int16_t>(s))));
        }
    }
    write_file(path, w.out);
}

// The renders of one song: each made, kept when asked, and reduced to its
// features at once, several at a time.
struct render_job {
    // Also the key by which judge_song finds the job again, and part of the WAV's name under
    // --keep, so labels have to be unique within a song.
    std::string label;
    std::function<render::stereo()> make;
    render::sound_features features;
    // Set when making, keeping or analysing the audio threw; the features are then not compared.
    std::string error;
};

// Starts a thread for each job and returns when all have ended. The audio lives only inside its
// thread, so what outlasts the call is the features. jobs must not grow meanwhile, as each thread
// holds a reference into it.
void run_renders(std::vector<render_job>& jobs, const options& opt, const std::string& name,
                 double seconds)
{
    std::vector<std::future<void>> running;
    for (render_job& job : jobs) {
        // job is a reference to the vector's element, so capturing it by reference gives each
        // thread its own job and not the loop's variable.
        running.push_back(std::async(std::launch::async, [&job, &opt, &name, seconds] {
            try {
                render::stereo audio = job.make();
                if (!opt.keep.empty()) {
                    write_wav(opt.keep + "/" + name + "." + job.label + ".wav", audio);
                }
                job.features = render::analyse_sound(audio, seconds);
            } catch (const std::exception& e) {
                job.error = e.what();
            }
        }));
    }
    // Waits for each thread. What the tasks captured by reference, here and in judge_song, has to
    // live until this loop is done.
    for (std::future<void>& f : running) {
        f.get();
    }
}

// Turns a failed run into an exception, which run_renders keeps as the job's error, so whatever
// audio such a run left is not measured.
render::stereo from_timidity(const std::string& midi, const render::timidity_setup& setup, double cap)
{
    render::timidity_render r = render::render_midi_timidity(midi, setup, cap);
    if (r.exit_status != 0) {
        throw std::runtime_error(setup.label + ": exit status " + std::to_string(r.exit_status) +
                                 ": " + r.errors);
    }
    return r.audio;
}

// Every program and drum of the set played by another of its patches: the
// melodic entries moved on by a quarter of their number, the drums by a
// third of theirs.
render::timidity_setup wrong_instruments(const std::string& cfg)
{
    render::set_config set = render::read_set_config(cfg);
    std::vector<std::string> melodic, drums;
    for (const auto& e : set.melodic) melodic.push_back(e.second);
    for (const auto& e : set.drums) drums.push_back(e.second);
    // The text first reads the whole set and then names bank 0 and drum set 0 anew. timidity lets
    // later lines replace earlier ones, so the set's own patches stay in use under other numbers.
    std::string text = "source " + cfg + "\nbank 0\n";
    size_t i = 0;
    for (const auto& e : set.melodic) {
        // The shift is a quarter of the number plus one, so it is not 0 even for a short list:
        // with 8 entries the first gets the patch at index 3 and the last wraps round to index 2.
        // The list has an entry whenever this loop runs, so the remainder is never taken by 0.
        text += std::to_string(e.first) + " \"" + melodic[(i++ + melodic.size() / 4 + 1) % melodic.size()] + "\"\n";
    }
    text += "drumset 0\n";
    i = 0;
    for (const auto& e : set.drums) {
        text += std::to_string(e.first) + " \"" + drums[(i++ + drums.size() / 3 + 1) % drums.size()] + "\"\n";
    }
    render::timidity_setup s;
    s.label = "wrong-instruments";
    // -x hands timidity the configuration as text, so no file has to be written.
    s.options = {"-x", text};
    return s;
}

// The faithful XIs at the sketch's tempo, each patch converted once.
std::mutex xi_lock;
// Shared by the render threads of all songs and touched only under xi_lock. The key is the patch's
// path as the set names it.
std::map<std::string, bytes> xi_cache;

// Returns a copy, so that no caller holds a reference into the map once the lock is gone.
bytes sketch_xi(const std::string& patch)
{
    {
        std::lock_guard<std::mutex> lock(xi_lock);
        auto found = xi_cache.find(patch);
        if (found != xi_cache.end()) return found->second;
    }
    // Converted without the lock, so other threads can use the cache meanwhile. Two threads that
    // lack the same patch at the same moment may both convert it; the later one then replaces the
    // entry.
    bytes xi = render::faithful_xi(patch, 250);
    std::lock_guard<std::mutex> lock(xi_lock);
    return xi_cache[patch] = xi;
}

// The sketched module of the song with the set's faithful instruments.
bytes sketch_of(const render::midi_song& midi, const render::set_config& set, bool family_fallback,
                std::string& summary)
{
    // xi holds each patch in use once, in the order of first need, and index gives its number
    // counted from 1. Number 0 is kept for "no instrument".
    std::vector<bytes> xi;
    std::map<std::string, uint8_t> index;
    auto instrument = [&](bool drum, int number) -> uint8_t {
        const std::map<int, std::string>& bank = drum ? set.drums : set.melodic;
        auto entry = bank.find(number);
        // A program the set lacks: the nearest of its family of eight.
        for (int step = 1; !drum && family_fallback && entry == bank.end() && step < 8; ++step) {
            // At each distance the lower neighbour is tried before the higher one: for program 38
            // in a set that has only 33 and 39 of the family, step 1 tries 37, then takes 39. The
            // test p >= 0 is needed because -1 / 8 is 0 in C++, which would put -1 into the first
            // family.
            for (int p : {number - step, number + step}) {
                if (entry == bank.end() && p / 8 == number / 8 && p >= 0) entry = bank.find(p);
            }
        }
        if (entry == bank.end()) return 0;
        auto found = index.find(entry->second);
        // Programs and drum keys that name the same patch share one instrument.
        if (found != index.end()) return found->second;
        // An XM module holds at most 128 instruments. Past that, a new patch gets 0, while patches
        // already in the list keep their numbers.
        if (xi.size() >= 128) return 0;
        xi.push_back(sketch_xi(entry->second));
        return index[entry->second] = static_cast<uint8_t>(xi.size());
    };
    render::sketched s = render::sketch_module(midi, instrument, xi);
    // The lambda adds to xi while sketch_module runs, so the list is complete only now.
    s.module.instruments = xi;
    summary = std::to_string(s.notes) + " notes placed, " + std::to_string(s.left_out) + " left out, " +
              std::to_string(s.cut_short) + " cut short";
    return build_xm(s.module);
}

// parse_options lets only three words through, so the last line stands for "effects".
render::timidity_setup reference_setup(const options& opt)
{
    if (opt.reference == "dry") return render::timidity_with_config(opt.set, false);
    if (opt.reference == "only") return render::timidity_with_set_only(opt.set);
    return render::timidity_with_config(opt.set, true);
}

// Gets the module, matches its notes with the MIDI file, then renders and compares the sound. The
// order is fixed by what each step needs: the timeline comes before the matches, the module
// clock's match before pitch and levels, and the length last. An exception goes to the worker in
// main, which keeps it as the failure; what was filled by then stays for the report.
void judge_song(const options& opt, size_t index, song_result& r)
{
    r.path = opt.songs[index];
    r.name = stem_of(r.path);
    bytes midi_bytes = read_file(r.path);
    r.midi = render::read_midi(midi_bytes);
    if (!r.midi.error.empty()) {
        r.failure = "the MIDI file: " + r.midi.error;
        return;
    }
    std::string midi_path = std::filesystem::absolute(r.path).string();

    // The module is given, sketched or converted. Only the last way sets ran_tembrix and so brings
    // an exit status into the verdict.
    if (!opt.xm_files.empty()) {
        r.xm = read_file(opt.xm_files[index]);
    } else if (opt.sketch) {
        std::string summary;
        r.xm = sketch_of(r.midi, render::read_set_config(opt.set), true, summary);
    } else {
        r.ran_tembrix = true;
        std::string dir = make_temp_dir();
        std::string file = std::filesystem::path(r.path).filename().string();
        // The copy keeps the song's file name, since the XM's name is made from it, and lets the
        // XM land in this folder and not beside the original.
        write_file(dir + "/" + file, midi_bytes);
        run_request run;
        run.command = {opt.tembrix};
        run.args = opt.tembrix_words;
        run.args.push_back(file);
        run.dir = dir;
        run.capture_errors = true;
        run_result result = run_program(run);
        r.exit_status = result.exit_status;
        r.tembrix_console = result.console + result.errors;
        // Read whatever the exit status was: a module that is there gets judged in full, and
        // pass_exit fails the song by itself.
        r.xm = read_file(dir + "/" + r.name + ".xm");
        remove_temp_dir(dir);
    }
    // With --calibrate the work goes on, because the calibration renders come from the MIDI file.
    // The "xm" job then reports the lack of a module, and the failure still fails the song.
    if (r.xm.empty()) {
        r.failure = "no XM module";
        if (!opt.calibrate) {
            return;
        }
    }
    if (!opt.keep.empty()) {
        write_file(opt.keep + "/" + r.name + ".xm", r.xm);
    }

    r.timeline = render::read_xm_timeline(r.xm);
    for (int c = 0; c < 2; ++c) {
        r.match[c] = render::match_notes(r.midi, r.timeline, c == 0 ? render::xm_clock::module
                                                                    : render::xm_clock::openmpt);
    }
    r.pitch = render::check_pitch(r.midi, r.timeline, r.match[0]);
    r.levels = render::check_levels(r.midi, r.timeline, r.match[0]);
    double song = r.midi.last_event_seconds;
    // The minute on top leaves room for sound after the last event, and an hour is the most: a
    // song of 200 s is capped at 260 s, one of 3590 s at 3600 s.
    double cap = opt.cap > 0 ? opt.cap : std::min(3600.0, song + 60);
    // Only the load result is used from this render; the sound is judged through libopenmpt.
    r.xmp = render::render_module_xmp(r.xm, cap, false);

    render::set_config set = render::read_set_config(opt.set);
    render::set_config system = render::read_set_config(render::timidity_system_cfg);
    for (const render::midi_note_on& n : r.midi.notes) {
        // For a drum note the program picks the drum set and the key the drum; for any other note
        // the bank and the program pick the patch.
        int bank = n.drum ? n.program : n.bank;
        int number = n.drum ? n.key : n.program;
        std::string who = render::who_plays(set, system, n.drum, bank, number);
        // Counts note-ons and not instruments, so the report shows how much of the song each
        // lacking patch touches.
        if (who != "set") {
            ++r.not_the_set[std::make_tuple(n.drum, bank, number, who)];
        }
    }

    // The renders, all as long as the longest of the references or the
    // module (silence padding the shorter).
    std::vector<render_job> jobs;
    // The jobs capture this function's locals by reference, which holds because run_renders
    // returns only after all have ended. This job alone writes r.openmpt, so that needs no lock.
    jobs.push_back({"xm", [&] {
                        if (r.xm.empty()) throw std::runtime_error("no XM module");
                        r.openmpt = render::render_module_openmpt(r.xm, cap);
                        if (!r.openmpt.loaded) throw std::runtime_error("libopenmpt: " + r.openmpt.error);
                        // Moved out, so the result kept for the report holds the log, the warnings
                        // and the estimate but no samples.
                        render::stereo audio = std::move(r.openmpt.audio);
                        r.openmpt.audio = {};
                        return audio;
                    }, {}, {}});
    render::timidity_setup reference = reference_setup(opt);
    jobs.push_back({"set", [&] { return from_timidity(midi_path, reference, cap); }, {}, {}});
    jobs.push_back({"fluidr3", [&] {
                        return from_timidity(midi_path, render::timidity_with_config(render::fluidr3_cfg), cap);
                    }, {}, {}});
    // The set alone, where the system's set fills in for the reference.
    bool alone_apart = opt.reference != "only" && !r.not_the_set.empty();
    // If the reference is already the set alone, or the set plays every note, this render adds
    // nothing to the judgement and is made for --calibrate only.
    if (alone_apart || opt.calibrate) {
        jobs.push_back({"set-alone", [&] {
                            return from_timidity(midi_path, render::timidity_with_set_only(opt.set), cap);
                        }, {}, {}});
    }
    if (opt.calibrate) {
        // The same setup as the reference, so its row shows how far two runs of timidity lie
        // apart, a yardstick for the other rows.
        jobs.push_back({"set-again", [&] { return from_timidity(midi_path, reference, cap); }, {}, {}});
        jobs.push_back({"set-dry", [&] {
                            return from_timidity(midi_path, render::timidity_with_config(opt.set, false), cap);
                        }, {}, {}});
        jobs.push_back({"set-50ms", [&] {
                            return render::delayed(from_timidity(midi_path, reference, cap), 0.05);
                        }, {}, {}});
        jobs.push_back({"set-250ms", [&] {
                            return render::delayed(from_timidity(midi_path, reference, cap), 0.25);
                        }, {}, {}});
        jobs.push_back({"fluidr3-sf2", [&] {
                            return from_timidity(midi_path, render::timidity_with_soundfont(render::fluidr3_sf2), cap);
                        }, {}, {}});
        jobs.push_back({"wrong-instruments", [&] {
                            return from_timidity(midi_path, wrong_instruments(opt.set), cap);
                        }, {}, {}});
        jobs.push_back({"sketch-family", [&] {
                            std::string summary;
                            bytes xm = sketch_of(r.midi, set, true, summary);
                            render::module_render m = render::render_module_openmpt(xm, cap);
                            if (!m.loaded) throw std::runtime_error("libopenmpt: " + m.error);
                            return m.audio;
                        }, {}, {}});
        jobs.push_back({"sketch", [&] {
                            // This job, without the fallback to the family, is the one whose
                            // summary and note match are kept; "sketch-family" drops its own. No
                            // other job writes these two fields.
                            bytes xm = sketch_of(r.midi, set, false, r.sketch_summary);
                            render::xm_timeline t = render::read_xm_timeline(xm);
                            r.sketch_match = render::match_notes(r.midi, t, render::xm_clock::module);
                            render::module_render m = render::render_module_openmpt(xm, cap);
                            if (!m.loaded) throw std::runtime_error("libopenmpt: " + m.error);
                            return m.audio;
                        }, {}, {}});
        jobs.push_back({"silence", [&] {
                            // One second is enough, as the features are padded to the common
                            // length below.
                            render::stereo s;
                            s.left.assign(size_t(44100), 0.0f);
                            s.right = s.left;
                            return s;
                        }, {}, {}});
    }
    run_renders(jobs, opt, r.name, 0);
    size_t frames = 0;
    for (const render_job& j : jobs) frames = std::max(frames, j.features.bands.size());
    // The added frames are value-initialised. With 3000 frames as the longest, a render of 2800
    // gets 200 empty ones. A failed job is padded as well, but compare looks at its error first.
    for (render_job& j : jobs) j.features.bands.resize(frames, {});

    // Gives null for a label that was not queued. The calls below dereference the answer without a
    // test, so each has to ask only for labels queued under the same condition as its own.
    auto job = [&](const std::string& label) -> const render_job* {
        for (const render_job& j : jobs) {
            if (j.label == label) return &j;
        }
        return nullptr;
    };
    auto compare = [&](const render_job& ref, const render_job& j, const std::string& label) {
        compared c;
        c.label = label;
        // An error of the reference comes first, since without it no render can be compared.
        if (!ref.error.empty()) {
            c.why = ref.error;
        } else if (!j.error.empty()) {
            c.why = j.error;
        } else {
            c.ok = true;
            c.c = render::compare_sounds(ref.features, j.features);
        }
        return c;
    };
    const render_job& main_ref = *job("set");
    r.xm_sound = compare(main_ref, *job("xm"), "xm");
    r.fluid_sound = compare(main_ref, *job("fluidr3"), "fluidr3");
    if (alone_apart) {
        const render_job& alone = *job("set-alone");
        r.xm_alone = compare(alone, *job("xm"), "xm");
        r.fluid_alone = compare(alone, *job("fluidr3"), "fluidr3");
    }
    if (opt.calibrate) {
        for (const render_job& j : jobs) {
            // The reference is left out, as its distance from itself would say nothing;
            // "set-again" takes that place.
            if (j.label != "set") r.calibration.push_back(compare(main_ref, j, j.label));
        }
        const render_job& alone = *job("set-alone");
        for (const char* label : {"xm", "fluidr3", "sketch-family", "sketch"}) {
            r.calibration_alone.push_back(compare(alone, *job(label), label));
        }
    }
    // Has to come after run_renders, because the "xm" job sets the duration estimate.
    r.length = render::check_length(r.midi, r.timeline, r.openmpt.duration_estimate);
}

// --------------------------------------------------------------- report

const char* verdict(bool pass)
{
    return pass ? "PASS" : "FAIL";
}

std::string seconds_text(double s)
{
    char b[32];
    std::snprintf(b, sizeof b, "%.3f s", s);
    return b;
}

// Line breaks become blanks and blanks at the end go. A text over 300 characters is cut there and
// marked with three dots, so the result has 303 at most.
std::string one_line(std::string text)
{
    for (char& c : text) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text.size() > 300 ? text.substr(0, 300) + "..." : text;
}

void print_comparison_row(const compared& c)
{
    if (!c.ok) {
        std::printf("    %-18s (no render: %s)\n", c.label.c_str(), one_line(c.why).c_str());
        return;
    }
    std::printf("    %-18s timbre %6.2f dB  registers %5.3f (least %6.3f)  loudness %5.3f  lag %+.3f s\n",
                c.label.c_str(), c.c.timbre_db, c.c.register_mean, c.c.register_min,
                c.c.loudness_correlation, c.c.lag_seconds);
}

// One line for each distinct patch slot that the set does not play, with its number of notes. It
// is also printed for a song that failed early, as long as the count was reached.
void print_lacking(const song_result& r)
{
    if (r.not_the_set.empty()) {
        return;
    }
    std::printf("  not the set timidity -c plays these notes with the system's set (or none):\n");
    for (const auto& e : r.not_the_set) {
        bool drum = std::get<0>(e.first);
        std::printf("              %s %d %s %d: %zu notes, %s\n", drum ? "drum set" : "bank", std::get<1>(e.first),
                    drum ? "key" : "program", std::get<2>(e.first), e.second,
                    std::get<3>(e.first) == "system" ? "the system's set" : "nothing");
    }
}

// Prints nothing when there are no calibration rows, which is so without --calibrate and when
// judging stopped before the comparisons.
void print_calibration(const song_result& r)
{
    if (r.calibration.empty()) {
        return;
    }
    std::printf("  calibration against timidity with the set:\n");
    for (const compared& c : r.calibration) print_comparison_row(c);
    std::printf("    (sketch: %s; %.2f %% of the note-ons matched)\n", r.sketch_summary.c_str(),
                r.sketch_match.percent);
    std::printf("  calibration against the set alone:\n");
    for (const compared& c : r.calibration_alone) print_comparison_row(c);
}

// Prints one song in the order of the judgement. It ends early for an unreadable MIDI file and for
// a song with a failure text, which still gets the lacking patches and the calibration if they
// were reached. Rows marked (team) have no part in the verdict.
void print_song(const song_result& r, const options& opt)
{
    std::printf("== %s ==\n", r.path.c_str());
    const render::midi_song& m = r.midi;
    if (!m.error.empty()) {
        std::printf("  MIDI        %s\n  verdict     FAIL\n\n", m.error.c_str());
        return;
    }
    std::printf("  MIDI        format %u, %u tracks, %zu note-ons, %u tempo changes, last event %s "
                "(last key-up %s)\n",
                m.format, m.tracks, m.notes.size(), m.tempo_changes,
                seconds_text(m.last_event_seconds).c_str(), seconds_text(m.last_note_off_seconds).c_str());
    for (const std::string& w : m.warnings) {
        std::printf("              warning: %s\n", w.c_str());
    }
    if (r.ran_tembrix) {
        // %*s with 36 and an empty string prints 36 blanks, which moves the verdict to the right.
        std::printf("  tembrix     exit status %d%*s%s\n", r.exit_status, 36, "", verdict(r.pass_exit()));
        if (r.exit_status != 0 && !r.tembrix_console.empty()) {
            std::printf("              %s\n", one_line(r.tembrix_console).c_str());
        }
    }
    if (!r.failure.empty()) {
        std::printf("  module      %s\n", r.failure.c_str());
        print_lacking(r);
        print_calibration(r);
        std::printf("  verdict     FAIL\n\n");
        return;
    }
    const render::xm_timeline& t = r.timeline;
    std::printf("  libopenmpt  %s%s%s\n", r.openmpt.loaded ? "loaded" : "refused",
                r.openmpt.loaded && r.openmpt.log.empty() && r.openmpt.warnings.empty() ? ", nothing in its log"
                                                                                         : "",
                r.openmpt.loaded ? "" : (": " + r.openmpt.error).c_str());
    if (!r.openmpt.log.empty()) std::printf("              log: %s\n", one_line(r.openmpt.log).c_str());
    if (!r.openmpt.warnings.empty())
        std::printf("              warnings: %s\n", one_line(r.openmpt.warnings).c_str());
    std::printf("  libxmp      %s\n", render::xmp_load_error_name(r.xmp.load_result).c_str());
    std::printf("  loads       %s\n", verdict(r.pass_loads()));
    std::printf("  module      %s, %u channels, %u patterns, %u instruments, %u orders, %u rows played, "
                "%s%s\n",
                t.tracker.c_str(), t.channels, t.patterns, t.instruments, t.song_length, t.rows_played,
                t.ends_by_loop ? "ends by a jump back" : "ends past the last order",
                t.capped ? " (walk capped)" : "");
    for (const std::string& w : t.warnings) std::printf("              warning: %s\n", w.c_str());
    if (!t.error.empty()) std::printf("              not walked: %s\n", t.error.c_str());
    if (t.slides > 0 || t.delayed_past_row > 0)
        std::printf("              %u notes with tone portamento (no start), %u delayed past their row\n",
                    t.slides, t.delayed_past_row);

    // a is the match on the module's clock, b the one on libopenmpt's. The counts and the list of
    // notes below come from a; b adds its percentage and its say in "every note".
    const render::note_match& a = r.match[0];
    const render::note_match& b = r.match[1];
    std::printf("  notes       %zu of %zu note-ons (%.2f %%) within one tick on the module clock, %.2f %% "
                "on libopenmpt's   %s\n",
                a.matched, a.note_ons, a.percent, b.percent, verdict(r.pass_notes()));
    std::printf("              every note within one tick: %s; largest matched offset %.2f ticks; "
                "%zu keys outside MIDI 12-107, %zu XM notes unclaimed, %zu matched to silence, "
                "%zu in another instrument than their part's\n",
                a.matched == a.note_ons && b.matched == b.note_ons ? "yes" : "no", a.max_matched_ticks,
                a.unplayable, a.extra_xm_notes, a.silent_matches, a.instrument_strays);
    for (const render::note_offset& o : a.worst) {
        // Ending the loop here relies on the list being ordered with the worst first: the first
        // matched note under half a tick ends it, and whatever follows goes unprinted.
        if (o.matched && std::fabs(o.offset_ticks) < 0.5) break;
        // Channels are counted from 0 inside and printed from 1, here and in the rows below.
        std::printf("              ch %2d %s %3d at %9.3f s: %s", o.midi.channel + 1,
                    o.midi.drum ? "drum" : "key ", o.midi.key, o.midi.seconds,
                    o.matched ? "matched" : "MISSING");
        if (o.found) {
            std::printf(", nearest XM note %+.3f s (%+.2f ticks), instrument %d\n", o.offset_seconds,
                        o.offset_ticks, o.xm_instrument);
        } else {
            std::printf(", no XM note on the key within 2 s\n");
        }
    }
    if (r.pitch.judged) {
        std::printf("  pitch       %zu of %zu rows (%.2f %%) within 10 cents of the MIDI bend (%zu bent, %zu with "
                    "vibrato or arpeggio left out)",
                    r.pitch.within, r.pitch.rows, r.pitch.percent, r.pitch.bent, r.pitch.unsteady);
        // A negative channel means there is no worst row to name.
        if (r.pitch.worst_channel >= 0) {
            std::printf("; worst %+.1f cents at %.3f s, MIDI channel %d", r.pitch.worst_cents, r.pitch.worst_seconds,
                        r.pitch.worst_channel + 1);
        }
        std::printf(" (team)\n");
    } else {
        std::printf("  pitch       not judged: no linear frequencies (team)\n");
    }
    std::printf("  levels      %zu of %zu notes (%.2f %%) start within 1 dB of timidity's level for their "
                "velocity, volume and expression; worst %+.1f dB, MIDI channel %d key %d at %.3f s (team)\n",
                r.levels.within, r.levels.notes, r.levels.percent, r.levels.worst_db, r.levels.worst.channel + 1,
                r.levels.worst.key, r.levels.worst.seconds);
    const render::length_check& l = r.length;
    std::printf("  length      module %s (libopenmpt clock %s, estimate %s) in [%s, %s]   %s\n",
                seconds_text(l.module_seconds).c_str(), seconds_text(l.openmpt_seconds).c_str(),
                seconds_text(l.openmpt_estimate).c_str(), seconds_text(l.shortest).c_str(),
                seconds_text(l.longest).c_str(), verdict(r.pass_length()));
    // For information only: pass_length does not look at this window.
    if (!l.fits_key_up) {
        std::printf("              outside [%s, %s], the same window from the last key-up\n",
                    seconds_text(l.shortest_by_key_up).c_str(), seconds_text(l.longest_by_key_up).c_str());
    }
    if (r.xm_sound.ok && r.fluid_sound.ok) {
        const render::sound_comparison& x = r.xm_sound.c;
        const render::sound_comparison& f = r.fluid_sound.c;
        // A tie reads "FluidR3 nearer", in line with song_result::nearer, which wants a strict
        // lead.
        std::printf("  timbre      from timidity with the set: XM %.2f dB, FluidR3 %.2f dB: %s\n", x.timbre_db,
                    f.timbre_db, x.timbre_db < f.timbre_db ? "XM nearer" : "FluidR3 nearer");
        std::printf("  registers   XM %.3f (least %.3f), FluidR3 %.3f (least %.3f): %s\n", x.register_mean,
                    x.register_min, f.register_mean, f.register_min,
                    x.register_mean > f.register_mean ? "XM nearer" : "FluidR3 nearer");
        std::printf("              band     share   XM r   FluidR3 r\n");
        // This count is only printed; the verdict rests on the timbre distance and the mean
        // correlation.
        size_t counted = 0, nearer = 0;
        for (size_t g = 0; g < render::register_count; ++g) {
            std::printf("              %5.0f Hz %5.1f %%  %6.3f  %6.3f\n", render::register_centre_hz(g),
                        100 * x.register_share[g], x.register_correlation[g], f.register_correlation[g]);
            // The share is a fraction: 0.008 prints as 0.8 % and is left out of the count, 0.01 is
            // in.
            if (x.register_share[g] >= 0.01) {
                ++counted;
                // A register where the module is silent reads NaN: not nearer.
                if (x.register_correlation[g] > f.register_correlation[g] ||
                    (std::isnan(f.register_correlation[g]) && !std::isnan(x.register_correlation[g]))) {
                    ++nearer;
                }
            }
        }
        std::printf("              XM nearer in %zu of the %zu registers that hold 1 %% of the energy or more\n",
                    nearer, counted);
        std::printf("  loudness    XM %.3f (lag %+.3f s), FluidR3 %.3f (lag %+.3f s)\n", x.loudness_correlation,
                    x.lag_seconds, f.loudness_correlation, f.lag_seconds);
        // One frame either way lies within the lag's resolution.
        if (std::fabs(x.lag_seconds) > 1.5 * render::analysis_hop_seconds) {
            std::printf("              the module sounds %.3f s %s than timidity as a whole\n",
                        std::fabs(x.lag_seconds), x.lag_seconds > 0 ? "later" : "earlier");
        }
    } else {
        std::printf("  sound       not compared: %s\n",
                    one_line(!r.xm_sound.ok ? r.xm_sound.why : r.fluid_sound.why).c_str());
    }
    // Also printed when nothing could be compared; it is then FAIL, because nearer needs both
    // renders.
    std::printf("  sound       %s (reference: %s)\n", verdict(r.pass_sound()), reference_setup(opt).label.c_str());
    // True when the comparison was tried, whether it worked or left a reason. The verdict printed
    // here does not enter pass().
    if (r.xm_alone.ok || !r.xm_alone.why.empty()) {
        // The system's set plays some notes of the reference: the same
        // judgement against the set alone, as on a system of the set only.
        if (r.xm_alone.ok && r.fluid_alone.ok) {
            std::printf("              against the set alone: timbre XM %.2f dB, FluidR3 %.2f dB; registers XM "
                        "%.3f, FluidR3 %.3f: %s\n",
                        r.xm_alone.c.timbre_db, r.fluid_alone.c.timbre_db, r.xm_alone.c.register_mean,
                        r.fluid_alone.c.register_mean, verdict(song_result::nearer(r.xm_alone, r.fluid_alone)));
        } else {
            std::printf("              against the set alone: not compared: %s\n",
                        one_line(!r.xm_alone.ok ? r.xm_alone.why : r.fluid_alone.why).c_str());
        }
    }
    print_lacking(r);
    print_calibration(r);
    std::printf("  verdict     %s\n\n", verdict(r.pass()));
}

// Writes a row for every song, failed ones too, whose unreached columns hold the defaults of their
// fields. The heading, the format string and the arguments are three lists in one order, so a new
// column has to go into the same place in each.
void write_csv(const std::string& path, const std::vector<song_result>& results)
{
    std::string out =
        "song,exit_status,openmpt_loads,openmpt_log_clean,xmp_load,note_ons,matched,percent_module_clock,"
        "percent_openmpt_clock,unplayable,unclaimed_xm_notes,max_matched_ticks,song_seconds,module_seconds,"
        "openmpt_clock_seconds,openmpt_estimate,timbre_xm,timbre_fluidr3,registers_xm,registers_fluidr3,"
        "registers_least_xm,registers_least_fluidr3,loudness_xm,loudness_fluidr3,lag_xm,exit_pass,loads_pass,"
        "notes_pass,length_pass,sound_pass,pass,pitch_rows_percent,levels_percent\n";
    for (const song_result& r : results) {
        char line[1024];
        const render::sound_comparison& x = r.xm_sound.c;
        const render::sound_comparison& f = r.fluid_sound.c;
        // A song that tembrix did not convert gets exit status 0 here and not the -1 of the field.
        std::snprintf(line, sizeof line,
                      "%s,%d,%d,%d,%d,%zu,%zu,%.3f,%.3f,%zu,%zu,%.3f,%.3f,%.3f,%.3f,%.3f,%.3f,%.3f,%.4f,%.4f,"
                      "%.4f,%.4f,%.4f,%.4f,%.3f,%d,%d,%d,%d,%d,%d,%.3f,%.3f\n",
                      r.path.c_str(), r.ran_tembrix ? r.exit_status : 0, r.openmpt.loaded ? 1 : 0,
                      r.openmpt.log.empty() && r.openmpt.warnings.empty() ? 1 : 0, r.xmp.load_result,
                      r.match[0].note_ons, r.match[0].matched, r.match[0].percent, r.match[1].percent,
                      r.match[0].unplayable, r.match[0].extra_xm_notes, r.match[0].max_matched_ticks,
                      r.length.song_seconds, r.length.module_seconds, r.length.openmpt_seconds,
                      r.length.openmpt_estimate, x.timbre_db, f.timbre_db, x.register_mean, f.register_mean,
                      x.register_min, f.register_min, x.loudness_correlation, f.loudness_correlation,
                      x.lag_seconds, r.pass_exit(), r.pass_loads(), r.pass_notes(), r.pass_length(),
                      r.pass_sound(), r.pass(), r.pitch.percent, r.levels.percent);
        out += line;
    }
    write_text_file(path, out);
}

// ------------------------------------------------------------- examples

struct example {
    std::string name;
    render::grid_song song;
};

// A melody, chords, a bass line and drums, each on a grid of rows.
std::vector<example> examples()
{
    // In the grid used here a bar is 16 rows and a beat 4, and channel 9 is the drums.
    // make_examples turns each of these songs into both a MIDI file and an XM module.
    std::vector<example> out;
    {
        example e{"piano_melody", {}};
        const uint8_t tune[] = {60, 62, 64, 65, 67, 65, 64, 62, 60, 64, 67, 72, 67, 64, 60, 55};
        for (uint32_t i = 0; i < 16; ++i) e.song.notes.push_back({4 * i, 3, 0, tune[i], 127});
        out.push_back(e);
    }
    {
        example e{"chords_and_bass", {}};
        e.song.programs[0] = 0;
        e.song.programs[1] = 32;
        e.song.programs[2] = 48;
        const uint8_t roots[] = {48, 53, 55, 48};
        for (uint32_t bar = 0; bar < 4; ++bar) {
            // For the first bar r is 48: the chord is 60, 64 and 67 on channel 0, the bass plays
            // 36 on each of the four beats on channel 1, and channel 2 holds 72 for the whole bar.
            uint8_t r = roots[bar];
            for (uint8_t k : {uint8_t(r + 12), uint8_t(r + 16), uint8_t(r + 19)})
                e.song.notes.push_back({16 * bar, 14, 0, k, 127});
            for (uint32_t beat = 0; beat < 4; ++beat)
                e.song.notes.push_back({16 * bar + 4 * beat, 3, 1, uint8_t(r - 12), 127});
            e.song.notes.push_back({16 * bar, 16, 2, uint8_t(r + 24), 127});
        }
        out.push_back(e);
    }
    {
        example e{"drums", {}};
        // i counts steps of two rows. Key 42 sounds on each, key 36 on rows 0, 8, 16 and so on,
        // key 38 on rows 4, 12, 20 and so on.
        for (uint32_t i = 0; i < 32; ++i) {
            e.song.notes.push_back({2 * i, 1, 9, 42, 127});
            if (i % 4 == 0) e.song.notes.push_back({2 * i, 1, 9, 36, 127});
            if (i % 4 == 2) e.song.notes.push_back({2 * i, 1, 9, 38, 127});
        }
        e.song.notes.push_back({0, 8, 9, 49, 127});
        out.push_back(e);
    }
    return out;
}

// For each example, converts the patches its notes need and writes the same song as a MIDI file
// and as a module, which gives the report a pair that belongs together.
int make_examples(const options& opt)
{
    render::set_config set = render::read_set_config(opt.set);
    for (const example& e : examples()) {
        render::grid_instruments inst;
        // Made anew for each example, because the numbers in it are places in that example's own
        // inst.xi, counted from 1.
        std::map<std::string, uint8_t> made;
        auto instrument_of = [&](const std::string& patch) -> uint8_t {
            auto found = made.find(patch);
            if (found != made.end()) return found->second;
            inst.xi.push_back(render::faithful_xi(patch));
            return made[patch] = static_cast<uint8_t>(inst.xi.size());
        };
        // Goes by the notes, so patches no note needs are not converted. A drum key has an
        // instrument of its own, any other channel one for its program; later notes just set the
        // same number again.
        for (const render::grid_note& n : e.song.notes) {
            if (n.channel == 9) {
                // count comes first because operator[] would add an empty path to the set for a
                // key it lacks.
                if (set.drums.count(n.key)) inst.drum_instrument[n.key] = instrument_of(set.drums[n.key]);
            } else if (set.melodic.count(e.song.programs[n.channel])) {
                inst.channel_instrument[n.channel] = instrument_of(set.melodic[e.song.programs[n.channel]]);
            }
        }
        write_file(opt.examples + "/" + e.name + ".mid", render::grid_midi(e.song));
        write_file(opt.examples + "/" + e.name + ".xm", build_xm(render::grid_xm(e.song, inst)));
        std::printf("%s/%s.mid and .xm\n", opt.examples.c_str(), e.name.c_str());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    options opt = parse_options(argc, argv);
    if (!opt.examples.empty()) {
        return make_examples(opt);
    }
    // Sized before the workers start and not resized after, so each worker can fill the slot of
    // its own song without a lock.
    std::vector<song_result> results(opt.songs.size());
    // By default a quarter of the hardware threads, from 1 to 4, since each song runs several
    // renders at once: 16 threads give 4 songs, 6 give 1. hardware_concurrency may answer 0 when
    // it does not know, which gives 1 too.
    unsigned jobs = opt.jobs == 0 ? std::max(1u, std::min(4u, std::thread::hardware_concurrency() / 4)) : opt.jobs;
    std::atomic<size_t> next{0};
    std::vector<std::thread> workers;
    std::mutex progress;
    size_t done = 0;
    for (unsigned j = 0; j < jobs; ++j) {
        workers.emplace_back([&] {
            // The atomic counter hands out each song once. A worker ends when it draws a number
            // past the last song.
            for (size_t i; (i = next++) < results.size();) {
                // An exception that left the thread would end the whole program, and the results
                // of all other songs with it.
                try {
                    judge_song(opt, i, results[i]);
                } catch (const std::exception& e) {
                    results[i].failure = e.what();
                }
                // Guards done as well as the output, and is released at the end of each round.
                std::lock_guard<std::mutex> lock(progress);
                std::fprintf(stderr, "\r%zu/%zu songs", ++done, results.size());
            }
        });
    }
    // The results are read only after every worker has ended, so the report keeps the order of the
    // command line, whichever song was done first.
    for (std::thread& w : workers) w.join();
    std::fprintf(stderr, "\n");
    size_t passed = 0;
    for (const song_result& r : results) {
        print_song(r, opt);
        passed += r.pass() ? 1 : 0;
    }
    std::printf("%zu of %zu songs pass\n", passed, results.size());
    if (!opt.csv.empty()) write_csv(opt.csv, results);
    return passed == results.size() ? 0 : 1;
}
