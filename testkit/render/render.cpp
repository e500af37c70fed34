// Rendering through the XM engines and timidity, and the measurements made
// on the rendered notes.
//
// The MIDI file handed to timidity, big-endian:
//
//   "MThd", length 6, format 0, 1 track, 1000 ticks per quarter note
//   "MTrk", length, then delta-time (variable length) + event:
//     0      FF 51 03 07 A1 20   tempo 500000 us per quarter: 1 tick = 0.5 ms
//     0      C0 00               program 0 on channel 1
//     0      90 nn 7F            note on, velocity 127
//     hold   80 nn 00            note off (at `total` when held to the end)
//     rest   FF 2F 00            end of track at `total`
//
// The WAV file timidity writes: "RIFF", size, "WAVE", then chunks of
// id (4), size (4, little-endian), data; "fmt " holds the format tag (2,
// 1 = PCM), channels (2), rate (4), byte rate (4), block align (2) and
// bits per sample (2); "data" holds the 16-bit mono samples.
#include "render.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <streambuf>

#include <xmp.h>

#include <libopenmpt/libopenmpt.hpp>

#include "runs.h"
#include "xm_module.h"

namespace render {

namespace {

// Plays one note through libopenmpt, libxmp or the timidity program and reduces the sound to
// levels and pitch. For the engines the timing becomes pattern rows, the XI is wrapped into an XM
// module and the library fills a buffer; for timidity a MIDI file goes into a temporary directory
// and a WAV file is read back. Each render has exactly the length asked for, with silence where
// the player stopped early. measure_levels has to run first, since the level summary, mean_level
// and track_pitch work from its curve, and summarize_pitch works from the points of track_pitch.
size_t samples_in(double seconds)
{
    return static_cast<size_t>(std::llround(seconds * sample_rate));
}

// Row count of the pattern and the row of the key-off (none when the note
// is held to the end).
struct row_plan {
    size_t rows = 0;
    std::optional<size_t> key_off_row;
};

// Turns seconds into rows: at 125 BPM a hold of 1.2 s in 7.2 s gives 60 rows with the key-off in
// row 10. A length or hold that does not fit the pattern throws.
row_plan plan_rows(const note_timing& timing)
{
    row_plan plan;
    const double row = row_seconds_at(timing.tempo);
    double rows = timing.total / row;
    // A part of a row takes a whole one; the small subtraction keeps a rounding error on exactly
    // 60 rows from making it 61.
    plan.rows = static_cast<size_t>(std::ceil(rows - 1e-9));
    if (plan.rows < 1 || plan.rows > 256) {
        throw std::invalid_argument("render length must lie within 1 to 256 rows");
    }
    if (timing.hold < timing.total) {
        double key_off = timing.hold / row;
        // The division rarely comes out exact, hence the tolerance. A key-off before row 1 is
        // refused because row 0 holds the note itself.
        if (std::fabs(key_off - std::round(key_off)) > 1e-9 || key_off < 1) {
            throw std::invalid_argument("hold must be a whole number of rows (0.12 s at 125 BPM)");
        }
        plan.key_off_row = static_cast<size_t>(std::llround(key_off));
    }
    return plan;
}

// The module under the given tracker name (20 characters at offset 38,
// blank-padded): libopenmpt takes it to choose whose playback quirks to
// follow.
bytes named_module(const bytes& xi, const std::vector<xm_row>& rows, const std::string& tracker,
                   int tempo = 125)
{
    if (tempo < 32 || tempo > 255) {
        throw std::invalid_argument("tempo outside 32 to 255 BPM");
    }
    bytes xm = wrap_xi_in_xm(xi, rows, 6, static_cast<uint16_t>(tempo));
    // All 20 characters are written, so a shorter name is followed by blanks and a longer one is
    // cut.
    for (size_t i = 0; i < 20; ++i) {
        xm[38 + i] = i < tracker.size() ? static_cast<uint8_t>(tracker[i]) : ' ';
    }
    return xm;
}

// Puts the note in row 0 and the key-off, if there is one, in its own row; the rows between stay
// empty so that the note just sounds.
bytes module_for(const bytes& xi, int xm_note, const note_timing& timing,
                 const std::string& tracker)
{
    if (xm_note < 1 || xm_note > 96) {
        throw std::invalid_argument("XM note outside 1 to 96");
    }
    row_plan plan = plan_rows(timing);
    std::vector<xm_row> rows(plan.rows);
    rows[0].note = static_cast<uint8_t>(xm_note);
    // A hold shorter than the total by less than plan_rows's tolerance can round to the row after
    // the last; the test keeps the index inside the pattern.
    if (plan.key_off_row && *plan.key_off_row < rows.size()) {
        rows[*plan.key_off_row].note = xm_key_off;
    }
    return named_module(xi, rows, tracker, timing.tempo);
}

// libopenmpt's warnings about odd modules go nowhere.
struct null_buffer : std::streambuf {
    // Handing the character back reports a successful write, so the stream does not turn to its
    // failed state.
    int overflow(int c) override { return c; }
};

// The buffer starts as silence and keeps its length, so a module that ends early leaves zeros
// behind it. Library exceptions become std::runtime_error, the type that callers see for both
// engines.
samples render_openmpt(const bytes& xm, size_t count)
{
    null_buffer sink;
    std::ostream log(&sink);
    samples out(count, 0.0f);
    try {
        openmpt::module module(xm, log);
        module.set_repeat_count(0);
        size_t done = 0;
        // One read may return fewer frames than asked for, so it goes on from where the last one
        // stopped; 0 frames means the end of the module.
        while (done < count) {
            size_t n = module.read(sample_rate, count - done, out.data() + done);
            if (n == 0) {
                break;
            }
            done += n;
        }
    } catch (const openmpt::exception& e) {
        throw std::runtime_error(std::string("libopenmpt: ") + e.what());
    }
    return out;
}

// Works as render_openmpt does, but keeps the two sides apart. Both buffers are filled from the
// same position and so stay in step.
stereo render_openmpt_stereo(const bytes& xm, size_t count)
{
    null_buffer sink;
    std::ostream log(&sink);
    stereo out{samples(count, 0.0f), samples(count, 0.0f)};
    try {
        openmpt::module module(xm, log);
        module.set_repeat_count(0);
        size_t done = 0;
        while (done < count) {
            size_t n = module.read(sample_rate, count - done, out.left.data() + done,
                                   out.right.data() + done);
            if (n == 0) {
                break;
            }
            done += n;
        }
    } catch (const openmpt::exception& e) {
        throw std::runtime_error(std::string("libopenmpt: ") + e.what());
    }
    return out;
}

// The libxmp context is a plain C handle that nothing frees by itself, so each way out undoes what
// was done so far: the player ends first, then the module is released, then the context is freed.
stereo render_xmp_stereo(const bytes& xm, size_t count)
{
    stereo out{samples(count, 0.0f), samples(count, 0.0f)};
    xmp_context context = xmp_create_context();
    if (xmp_load_module_from_memory(context, xm.data(), static_cast<long>(xm.size())) != 0) {
        xmp_free_context(context);
        throw std::runtime_error("libxmp does not load the module");
    }
    if (xmp_start_player(context, sample_rate, 0) != 0) {
        xmp_release_module(context);
        xmp_free_context(context);
        throw std::runtime_error("libxmp does not start playing");
    }
    // 100 is full separation of left and right; a lower value would blend the two sides.
    xmp_set_player(context, XMP_PLAYER_MIX, 100);
    size_t done = 0;
    while (done < count && xmp_play_frame(context) == 0) {
        xmp_frame_info info;
        xmp_get_frame_info(context, &info);
        // The song has begun again. This is tested before the frame is copied, so the repeated
        // note does not get into the buffer and the rest stays silent.
        if (info.loop_count > 0) {
            break;
        }
        const int16_t* frame = static_cast<const int16_t*>(info.buffer);
        // The size is in bytes and a stereo frame takes 4, so 3528 bytes are 882 frames.
        size_t n = static_cast<size_t>(info.buffer_size) / (2 * sizeof(int16_t));
        for (size_t i = 0; i < n && done < count; ++i, ++done) {
            out.left[done] = static_cast<float>(frame[2 * i]) / 32768.0f;
            out.right[done] = static_cast<float>(frame[2 * i + 1]) / 32768.0f;
        }
    }
    xmp_end_player(context);
    xmp_release_module(context);
    xmp_free_context(context);
    return out;
}

// XMP_FORMAT_MONO makes libxmp mix to one channel, so each 16-bit value is one output sample. The
// order of clean-up is that of render_xmp_stereo.
samples render_xmp(const bytes& xm, size_t count)
{
    samples out(count, 0.0f);
    xmp_context context = xmp_create_context();
    if (xmp_load_module_from_memory(context, xm.data(), static_cast<long>(xm.size())) != 0) {
        xmp_free_context(context);
        throw std::runtime_error("libxmp does not load the module");
    }
    if (xmp_start_player(context, sample_rate, XMP_FORMAT_MONO) != 0) {
        xmp_release_module(context);
        xmp_free_context(context);
        throw std::runtime_error("libxmp does not start playing");
    }
    size_t done = 0;
    while (done < count && xmp_play_frame(context) == 0) {
        xmp_frame_info info;
        xmp_get_frame_info(context, &info);
        if (info.loop_count > 0) {
            break;
        }
        const int16_t* frame = static_cast<const int16_t*>(info.buffer);
        size_t n = static_cast<size_t>(info.buffer_size) / sizeof(int16_t);
        // The second condition cuts the last frame where the buffer is full, as libxmp's frames
        // need not end at `count`.
        for (size_t i = 0; i < n && done < count; ++i) {
            out[done++] = static_cast<float>(frame[i]) / 32768.0f;
        }
    }
    xmp_end_player(context);
    xmp_release_module(context);
    xmp_free_context(context);
    return out;
}

// ------------------------------------------------------------- timidity

void put_be(bytes& b, uint32_t v, int width)
{
    // The highest byte goes first: 1000 in a width of 2 is written 03 E8.
    for (int shift = 8 * (width - 1); shift >= 0; shift -= 8) {
        b.push_back(static_cast<uint8_t>(v >> shift));
    }
}

// Splits the number into groups of 7 bits from the low end, then writes them in reverse, with bit
// 7 set on all but the last. 2400 is 18 * 128 + 96 and becomes 92 60. Zero still gives one byte,
// and five groups are enough for 32 bits.
void put_delta(bytes& b, uint32_t ticks)
{
    uint8_t groups[5];
    int n = 0;
    do {
        groups[n++] = static_cast<uint8_t>(ticks & 0x7F);
        ticks >>= 7;
    } while (ticks != 0 && n < 5);
    while (n > 1) {
        b.push_back(static_cast<uint8_t>(groups[--n] | 0x80));
    }
    b.push_back(groups[0]);
}

// Follows from the 1000 ticks per quarter and the 500000 us per quarter that one_note_midi writes;
// the three must change together.
const double ticks_per_second = 2000.0;

// A hold of 1.2 s in 7.2 s becomes a note off after 2400 ticks and an end of track 12000 ticks
// later. The channel must be 0 to 15, since it is put into the low half of the status byte.
bytes one_note_midi(int midi_note, const note_timing& timing, int channel = 0, int program = 0,
                    int velocity = 127)
{
    uint32_t hold = static_cast<uint32_t>(std::llround(timing.hold * ticks_per_second));
    uint32_t total = static_cast<uint32_t>(std::llround(timing.total * ticks_per_second));
    uint8_t note = static_cast<uint8_t>(midi_note);
    bytes track;
    put_delta(track, 0);
    track.insert(track.end(), {0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20});
    put_delta(track, 0);
    uint8_t ch = static_cast<uint8_t>(channel);
    track.insert(track.end(), {static_cast<uint8_t>(0xC0 | ch), static_cast<uint8_t>(program)});
    put_delta(track, 0);
    track.insert(track.end(), {static_cast<uint8_t>(0x90 | ch), note, static_cast<uint8_t>(velocity)});
    // A note held to the end still gets its note off, at the end of the
    // track: without one timidity ends the note early.
    hold = std::min(hold, total);
    put_delta(track, hold);
    track.insert(track.end(), {static_cast<uint8_t>(0x80 | ch), note, 0x00});
    // Delta times count from the event before, so this one is what remains after the note off. The
    // cap on `hold` above keeps the unsigned difference from wrapping round.
    put_delta(track, total - hold);
    track.insert(track.end(), {0xFF, 0x2F, 0x00});

    bytes midi = {'M', 'T', 'h', 'd'};
    put_be(midi, 6, 4);
    put_be(midi, 0, 2);
    put_be(midi, 1, 2);
    put_be(midi, 1000, 2);
    midi.insert(midi.end(), {'M', 'T', 'r', 'k'});
    // The length can be written only now that the track is complete, which is why it was built in
    // a buffer of its own.
    put_be(midi, static_cast<uint32_t>(track.size()), 4);
    midi.insert(midi.end(), track.begin(), track.end());
    return midi;
}

// The caller makes sure that `width` bytes lie at `at`; nothing is checked here.
uint32_t le_at(const bytes& b, size_t at, int width)
{
    uint32_t v = 0;
    for (int i = width - 1; i >= 0; --i) {
        v = (v << 8) | b[at + static_cast<size_t>(i)];
    }
    return v;
}

// The 16-bit samples of a WAV file of the given channel count, the
// channels one after the other.
std::vector<samples> read_wav16(const bytes& wav, uint32_t channels)
{
    if (wav.size() < 12 || std::memcmp(wav.data(), "RIFF", 4) != 0 ||
        std::memcmp(wav.data() + 8, "WAVE", 4) != 0) {
        throw std::runtime_error("timidity wrote no WAV file");
    }
    bool format_ok = false;
    size_t at = 12;
    // A chunk needs 8 bytes for its id and size; a shorter rest is not looked at.
    while (at + 8 <= wav.size()) {
        uint32_t size = le_at(wav, at + 4, 4);
        size_t body = at + 8;
        // A data chunk whose size was never updated runs to the end.
        size_t available = std::min<size_t>(size, wav.size() - body);
        // The fields read below reach to byte 16 of the body, so a shorter chunk is passed over
        // and format_ok stays false.
        if (std::memcmp(wav.data() + at, "fmt ", 4) == 0 && available >= 16) {
            // The channel count and rate must be those asked for: samples at another rate would
            // shift each time and pitch measured later.
            format_ok = le_at(wav, body, 2) == 1 && le_at(wav, body + 2, 2) == channels &&
                        le_at(wav, body + 4, 4) == static_cast<uint32_t>(sample_rate) &&
                        le_at(wav, body + 14, 2) == 16;
        } else if (std::memcmp(wav.data() + at, "data", 4) == 0) {
            // The format has to be known before the samples can be read, so a data chunk that
            // comes first is refused too.
            if (!format_ok) {
                throw std::runtime_error("timidity wrote another format than 16-bit PCM");
            }
            // A last frame that is not complete is dropped: 10 bytes of stereo hold 5 values,
            // which makes 2 frames.
            std::vector<samples> out(channels, samples(available / 2 / channels));
            for (size_t i = 0; i < out[0].size(); ++i) {
                for (uint32_t c = 0; c < channels; ++c) {
                    // The channels alternate in the file: the second channel of frame 3 in stereo
                    // is at 2 * (3 * 2 + 1) = 14 bytes into the data.
                    size_t at = body + 2 * (i * channels + c);
                    out[c][i] = static_cast<float>(static_cast<int16_t>(le_at(wav, at, 2))) /
                                32768.0f;
                }
            }
            return out;
        }
        // The chunk reaches to the end, so no other follows. Comparing with the rest of the file
        // keeps the position below from passing its end by a false size.
        if (size >= wav.size() - body) {
            break;
        }
        // Chunks start at even distances: a body of 5 bytes is followed by one byte of padding.
        at = body + size + (size & 1);
    }
    throw std::runtime_error("timidity's WAV file has no data");
}

}  // namespace

// A row is six ticks of 2.5 / tempo seconds each, the 6 that named_module passes on. At 125 BPM it
// is 0.12 s.
double row_seconds_at(int tempo)
{
    return 15.0 / tempo;
}

// Gives a hold that plan_rows accepts. It is at least one row: 0.05 s at 125 BPM would round to
// none and becomes 0.12 s.
double whole_rows(double seconds, int tempo)
{
    double row = row_seconds_at(tempo);
    double rows = std::max(1.0, std::round(seconds / row));
    return rows * row;
}

const char* engine_name(engine e)
{
    return e == engine::openmpt ? "libopenmpt" : "libxmp";
}

// Both engines get the same module bytes, so a difference between their renders comes from the
// players. Notes outside 1 to 96 throw before a library is called.
samples render_xi(engine e, const bytes& xi, int xm_note, const note_timing& timing,
                  const std::string& tracker)
{
    bytes xm = module_for(xi, xm_note, timing, tracker);
    size_t count = samples_in(timing.total);
    return e == engine::openmpt ? render_openmpt(xm, count) : render_xmp(xm, count);
}

// The module is the one render_xi builds for the same arguments; the difference is that the two
// sides are not mixed.
stereo render_xi_stereo(engine e, const bytes& xi, int xm_note, const note_timing& timing,
                        const std::string& tracker)
{
    bytes xm = module_for(xi, xm_note, timing, tracker);
    size_t count = samples_in(timing.total);
    return e == engine::openmpt ? render_openmpt_stereo(xm, count) : render_xmp_stereo(xm, count);
}

// Tries the XI in a module of a single row with XM note 49 and plays nothing. An XI shorter than
// 298 bytes, where its sample headers begin, is refused before it is wrapped. libopenmpt must also
// report exactly one instrument, while for libxmp a successful load is enough.
bool engine_loads_xi(engine e, const bytes& xi)
{
    if (xi.size() < 298) {
        return false;
    }
    bytes xm = named_module(xi, {{49}}, ft2_tracker_name);
    if (e == engine::openmpt) {
        null_buffer sink;
        std::ostream log(&sink);
        try {
            openmpt::module module(xm, log);
            return module.get_num_instruments() == 1;
        } catch (const openmpt::exception&) {
            return false;
        }
    }
    xmp_context context = xmp_create_context();
    bool loaded =
        xmp_load_module_from_memory(context, xm.data(), static_cast<long>(xm.size())) == 0;
    // There is a module to release only after a load that worked; the context is freed in both
    // cases.
    if (loaded) {
        xmp_release_module(context);
    }
    xmp_free_context(context);
    return loaded;
}

// Gives the patch to timidity as program 0 of a small config, the program that one_note_midi
// selects when none is named. Files go by short names inside the temporary directory, in which the
// program also runs.
samples render_patch_timidity(const std::string& patch_path, int midi_note,
                              const note_timing& timing)
{
    if (midi_note < 0 || midi_note > 127) {
        throw std::invalid_argument("MIDI note outside 0 to 127");
    }
    std::string dir = make_temp_dir();
    std::error_code error;
    // A relative link target would be looked up from the temporary directory and not from the
    // caller's, so the path is made absolute first.
    std::filesystem::path patch = std::filesystem::absolute(patch_path, error);
    std::filesystem::create_symlink(patch, dir + "/p.pat", error);
    if (error) {
        throw std::runtime_error("cannot link the patch into a temporary directory");
    }
    // The directory is named on the command line (-L), so the config holds
    // only names without blanks.
    write_text_file(dir + "/p.cfg", "bank 0\n0 p.pat\n");
    write_file(dir + "/n.mid", one_note_midi(midi_note, timing));
    run_request request;
    // The -EF options turn off reverb, chorus, delay, the voice low-pass filter and noise shaping,
    // which would otherwise add to the levels and tails measured. -OwM asks for a mono WAV file,
    // the one channel that read_wav16 is told to expect.
    request.command = {"timidity", "-c", "p.cfg", "-L", dir, "-EFreverb=d", "-EFchorus=d",
                       "-EFdelay=d", "-EFvlpf=d", "-EFns=0", "-s", std::to_string(sample_rate),
                       "-OwM", "-o", "n.wav", "n.mid"};
    request.dir = dir;
    request.capture_errors = true;
    run_result run = run_program(request);
    if (run.exit_status != 0) {
        remove_temp_dir(dir);
        throw std::runtime_error("timidity failed with status " +
                                 std::to_string(run.exit_status) + ": " + run.errors);
    }
    // The file must be read before its directory is removed.
    samples out = read_wav16(read_file(dir + "/n.wav"), 1)[0];
    remove_temp_dir(dir);
    // Cuts what timidity renders beyond the total, or adds silence, so that the length equals that
    // of an engine's render.
    out.resize(samples_in(timing.total), 0.0f);
    return out;
}

stereo render_config_timidity(const std::string& dir, const std::string& config, bool drum,
                              int program, int midi_note, const note_timing& timing, int velocity)
{
    if (midi_note < 0 || midi_note > 127) {
        throw std::invalid_argument("MIDI note outside 0 to 127");
    }
    // The MIDI and WAV files get a directory of their own, and `dir` serves as the place to run
    // in, where the config is looked up. That is why both files are named with the path of `work`.
    std::string work = make_temp_dir();
    // A drum note goes to channel index 9, the MIDI percussion channel, with program 0; `program`
    // then has no effect.
    write_file(work + "/n.mid",
               one_note_midi(midi_note, timing, drum ? 9 : 0, drum ? 0 : program, velocity));
    std::string output = work + "/n.wav";
    run_request request;
    request.command = {"timidity", "-c", config, "-EFreverb=d", "-EFchorus=d", "-EFdelay=d",
                       "-EFvlpf=d", "-EFns=0", "-s", std::to_string(sample_rate), "-OwS", "-o",
                       output, work + "/n.mid"};
    request.dir = dir;
    request.capture_errors = true;
    run_result run = run_program(request);
    if (run.exit_status != 0) {
        remove_temp_dir(work);
        throw std::runtime_error("timidity failed with status " +
                                 std::to_string(run.exit_status) + ": " + run.errors);
    }
    std::vector<samples> channels = read_wav16(read_file(output), 2);
    remove_temp_dir(work);
    // read_wav16 returns one vector for each channel asked for, so both indexes exist. Each side
    // is then brought to the full length.
    stereo out{channels[0], channels[1]};
    out.left.resize(samples_in(timing.total), 0.0f);
    out.right.resize(samples_in(timing.total), 0.0f);
    return out;
}

bool timidity_available()
{
    run_request request;
    request.command = {"timidity", "--version"};
    request.capture_errors = true;
    return run_program(request).exit_status == 0;
}

// ------------------------------------------------------------- analysis

level_curve measure_levels(const samples& s)
{
    // The curve has one value for each whole frame; a shorter rest at the end is not measured.
    const size_t frame = samples_in(frame_seconds);
    level_curve levels;
    std::vector<double> rms;
    for (size_t at = 0; at + frame <= s.size(); at += frame) {
        double sum = 0;
        for (size_t i = at; i < at + frame; ++i) {
            sum += static_cast<double>(s[i]) * s[i];
        }
        rms.push_back(std::sqrt(sum / frame));
    }
    for (size_t i = 0; i < rms.size(); ++i) {
        // The strict comparison keeps the first of several equal peaks, from which
        // summarize_levels starts to look for the decay.
        if (rms[i] > rms[levels.peak_frame]) {
            levels.peak_frame = i;
        }
    }
    levels.peak_rms = rms.empty() ? 0 : rms[levels.peak_frame];
    for (double r : rms) {
        // Relative to the loudest frame, which gets 0 dB; half its amplitude gives -6.02. Silence
        // has no logarithm and is set to -200.
        levels.db.push_back(r > 0 && levels.peak_rms > 0 ? 20 * std::log10(r / levels.peak_rms)
                                                         : -200.0);
    }
    return levels;
}

level_summary summarize_levels(const level_curve& levels, const note_timing& timing)
{
    level_summary summary;
    const std::vector<double>& db = levels.db;
    // The frame of the key-off, kept inside the curve: 120 for 1.2 s in frames of 10 ms.
    size_t key_off = std::min(db.size(), static_cast<size_t>(std::llround(
                                             std::min(timing.hold, timing.total) / frame_seconds)));
    for (int k = 0; k < 4; ++k) {
        // Starts behind the peak, so the quiet frames of the attack do not count as a decay. A
        // threshold not reached before the key-off stays without a value.
        for (size_t i = levels.peak_frame + 1; i < key_off; ++i) {
            if (db[i] < decay_thresholds[k]) {
                summary.first_below[k] = i * frame_seconds;
                break;
            }
        }
    }
    summary.level_before_key_off = key_off > 0 ? db[key_off - 1] : -200.0;
    if (timing.hold < timing.total && !db.empty()) {
        // Goes back from the end over the quiet frames, so a short dip followed by louder sound
        // does not end the release. If frame 169 is the last at -40 dB or above, the release is
        // 1.70 - 1.2 = 0.5 s.
        size_t last = db.size();
        while (last > 0 && db[last - 1] < -40) {
            --last;
        }
        // When even the last frame is loud the release has no value. A note that was quiet before
        // its key-off gets 0 and not a negative time.
        if (last < db.size()) {
            summary.release = std::max(0.0, last * frame_seconds - timing.hold);
        }
    }
    return summary;
}

// The level against full scale, unlike mean_level: a constant 0.5 gives -6.02 dB. The range is cut
// to the samples there are, and an empty or silent one gives -200.
double rms_db(const samples& s, double from, double to)
{
    size_t begin = std::min(s.size(), samples_in(from));
    size_t end = std::min(s.size(), samples_in(to));
    double sum = 0;
    for (size_t i = begin; i < end; ++i) {
        sum += static_cast<double>(s[i]) * s[i];
    }
    return end > begin && sum > 0 ? 10 * std::log10(sum / (end - begin)) : -200.0;
}

// Averages the energy of the range and not its decibels, then sets it against the loudest frame of
// the same render. An empty range or a silent render gives -200.
double mean_level(const samples& s, const level_curve& levels, double from, double to)
{
    size_t begin = std::min(s.size(), samples_in(from));
    size_t end = std::min(s.size(), samples_in(to));
    double sum = 0;
    for (size_t i = begin; i < end; ++i) {
        sum += static_cast<double>(s[i]) * s[i];
    }
    if (end <= begin || sum <= 0 || levels.peak_rms <= 0) {
        return -200.0;
    }
    return 20 * std::log10(std::sqrt(sum / (end - begin)) / levels.peak_rms);
}

// Takes fractions of a note too; 69 is 440 Hz and 60 is 261.63 Hz.
double midi_note_hz(double note)
{
    return 440.0 * std::pow(2.0, (note - 69) / 12);
}

namespace {

// Normalized cross-correlation of the window at `a` (length w) with the
// window `lag` samples later.
double correlation_at(const samples& s, size_t a, size_t w, size_t lag)
{
    // Dividing by both energies makes the result independent of loudness: 1 is the same shape,
    // even if the later window has decayed. The caller keeps a + w + lag within the samples, and a
    // silent window gives 0.
    double xy = 0, xx = 0, yy = 0;
    for (size_t j = 0; j < w; ++j) {
        double x = s[a + j];
        double y = s[a + j + lag];
        xy += x * y;
        xx += x * x;
        yy += y * y;
    }
    return xx > 0 && yy > 0 ? xy / std::sqrt(xx * yy) : 0.0;
}

}  // namespace

// Looks for the lag at which the sound best repeats, at regular steps in time. The lags reach half
// an octave to either side of the expected period, which leaves out two periods, where a steady
// tone repeats just as well.
std::vector<pitch_point> track_pitch(const samples& s, const level_curve& levels,
                                     double expected_hz, double from, double to)
{
    std::vector<pitch_point> track;
    if (expected_hz <= 0) {
        return track;
    }
    const double period = sample_rate / expected_hz;
    const size_t shortest = static_cast<size_t>(std::floor(period / std::sqrt(2.0)));
    const size_t longest = static_cast<size_t>(std::ceil(period * std::sqrt(2.0)));
    // Three periods, but at least 220 samples, so that high notes are not judged on a handful of
    // values.
    const size_t window = std::max<size_t>(static_cast<size_t>(3 * period), 220);
    // The search starts one lag below `shortest`; at lag 0 each window matches itself.
    if (shortest < 2) {
        return track;
    }
    std::vector<double> r(longest + 2);
    for (size_t step = 0;; ++step) {
        double t = from + step * pitch_step_seconds;
        if (t >= to - 1e-9) {
            break;
        }
        size_t frame = static_cast<size_t>(t / frame_seconds);
        // Too quiet to judge: no point is added, so summarize_pitch does not count this step as a
        // failed try.
        if (frame >= levels.db.size() || levels.db[frame] < -30) {
            continue;
        }
        size_t centre = samples_in(t);
        // The window and its copy at the largest lag must both lie inside the render; testing this
        // before the subtraction below also keeps the unsigned start from wrapping.
        if (centre < window / 2 || centre - window / 2 + window + longest + 1 > s.size()) {
            continue;
        }
        size_t a = centre - window / 2;
        size_t best = shortest;
        for (size_t lag = shortest - 1; lag <= longest + 1; ++lag) {
            r[lag] = correlation_at(s, a, window, lag);
        }
        for (size_t lag = shortest; lag <= longest; ++lag) {
            if (r[lag] > r[best]) {
                best = lag;
            }
        }
        pitch_point point{t, 0.0, false};
        // A best lag at the edge of the range may be the slope of a peak outside it, so it does
        // not count as clear.
        if (r[best] >= 0.8 && best > shortest && best < longest) {
            double left = r[best - 1], mid = r[best], right = r[best + 1];
            double bend = left - 2 * mid + right;
            // Puts a parabola through the three values to find the peak between whole lags. With
            // 0.90, 0.95 and 0.92 the bend is -0.08 and the shift 0.125, so a lag of 100 is taken
            // as 100.125.
            double shift = bend < 0 ? 0.5 * (left - right) / bend : 0.0;
            double hz = sample_rate / (best + shift);
            // The scale has 100 cents to a MIDI note, with 440 Hz at 6900.
            point.cents = 6900 + 1200 * std::log2(hz / 440.0);
            point.clear = true;
        }
        // A point that is not clear is kept as well, since summarize_pitch needs to know how many
        // were tried.
        track.push_back(point);
    }
    return track;
}

namespace {

// Takes its own copy to sort and interpolates between neighbours: of five values, 0.95 lies at
// position 3.8, four fifths of the way from the fourth to the fifth.
double percentile(std::vector<double> v, double p)
{
    if (v.empty()) {
        return 0;
    }
    std::sort(v.begin(), v.end());
    double at = p * (v.size() - 1);
    size_t low = static_cast<size_t>(std::floor(at));
    size_t high = std::min(v.size() - 1, low + 1);
    return v[low] + (at - low) * (v[high] - v[low]);
}

}  // namespace

pitch_summary summarize_pitch(const std::vector<pitch_point>& track, double from, double to)
{
    pitch_summary summary;
    std::vector<double> cents, times;
    size_t tried = 0;
    for (const pitch_point& p : track) {
        // The start belongs to the range and the end does not.
        if (p.seconds < from || p.seconds >= to) {
            continue;
        }
        ++tried;
        if (p.clear) {
            cents.push_back(p.cents);
            times.push_back(p.seconds);
        }
    }
    // Needs ten clear points and at least half of those tried: 40 of 80 pass, 39 do not. Otherwise
    // the note counts as having no pitch.
    if (cents.size() < 10 || 2 * cents.size() < tried) {
        return summary;
    }
    summary.pitched = true;
    double sum = 0;
    for (double c : cents) {
        sum += c;
    }
    summary.mean_cents = sum / cents.size();

    // The swing: the jitter of a short loop whose length is no whole number
    // of periods taken out by a moving average of three points (15 ms),
    // then the slow drift of the pitch (the glide of a struck note) by a
    // Hann-weighted moving average of 1 s, which passes a vibrato of 2 Hz
    // and more almost whole.
    std::vector<double> steady(cents.size());
    for (size_t i = 0; i < cents.size(); ++i) {
        // The first and last points lack a neighbour and keep their own value.
        if (i == 0 || i + 1 == cents.size()) {
            steady[i] = cents[i];
        } else {
            steady[i] = (cents[i - 1] + cents[i] + cents[i + 1]) / 3;
        }
    }
    std::vector<double> swing(cents.size());
    for (size_t i = 0; i < cents.size(); ++i) {
        double sum = 0, weights = 0;
        for (size_t j = 0; j < cents.size(); ++j) {
            // The weights go by time and not by index, because quiet or unclear steps leave gaps.
            // A point 0.25 s away weighs 0.5, and the point itself weighs 1, so the sum is never
            // zero.
            double dt = times[j] - times[i];
            if (std::fabs(dt) < 0.5) {
                double w = 0.5 * (1 + std::cos(2 * 3.14159265358979323846 * dt));
                sum += w * steady[j];
                weights += w;
            }
        }
        swing[i] = steady[i] - sum / weights;
    }
    // Past the attack, and where the average has a whole second around it.
    std::vector<double> swing_times;
    {
        std::vector<double> kept;
        for (size_t i = 0; i < swing.size(); ++i) {
            if (times[i] >= vibrato_from && times[i] + 0.5 <= to) {
                kept.push_back(swing[i]);
                swing_times.push_back(times[i]);
            }
        }
        swing = kept;
    }
    // The mean stays valid in a note too short for this; just the depth and rate are not measured.
    if (swing.size() < 10) {
        return summary;
    }
    // The outer twentieths are left out so that single stray points do not set the depth. A sine
    // of 10 cents to either side measures about 19.8 and not 20.
    summary.depth_cents = percentile(swing, 0.95) - percentile(swing, 0.05);

    // The rate: upward swings through the drift, with a dead band of a
    // quarter of the half depth against noise.
    const double band = summary.depth_cents / 8;
    // 0 until the swing first leaves the band, then the side it was last on. A rise is counted on
    // passing from below to above, so noise inside the band adds none, and a first rise without a
    // low before it is not counted.
    int state = 0;
    std::vector<double> ups;
    for (size_t i = 0; i < swing.size(); ++i) {
        if (swing[i] > band) {
            if (state < 0) {
                ups.push_back(swing_times[i]);
            }
            state = 1;
        } else if (swing[i] < -band) {
            state = -1;
        }
    }
    // Rises at 1.0, 1.2 and 1.4 s enclose two cycles in 0.4 s, which is 5 Hz. With fewer than
    // three the rate is not measured.
    if (ups.size() >= 3 && ups.back() > ups.front()) {
        summary.rate_hz = (ups.size() - 1) / (ups.back() - ups.front());
    }
    return summary;
}

}  // namespace render
