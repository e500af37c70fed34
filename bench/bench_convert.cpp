// Conversion speed against copying, and peak memory, of the built tembrix.
//
//   usage: bench_convert TEMBRIX [RUNS [OTHER_TEMBRIX]]
//          bench_convert --copy IN OUT
//
// Makes a large patch (16 waves, 8-bit and 16-bit, signed and unsigned,
// 256 MiB of sample data) in a temporary directory and converts it, copies
// it with cp, and copies it with a bare getc/putc loop over the same stream
// buffers as the tool's (the floor of a byte-at-a-time conversion; that is
// --copy). RUNS times each (default 5; one untimed run first warms the page
// cache); every output is deleted before each run, since overwriting a file
// makes ext4 flush it. Prints the median times and their ratios. Then the
// same for a patch-set conversion of the freepats collection, when
// installed, against copying its patch files; then a patch set of 10,000
// entries that name one 1.4 KB patch, as time per entry. Last, the peak
// resident memory of a conversion at two input sizes. With OTHER_TEMBRIX
// (another build, such as the previous release) every conversion is timed
// for both builds, side by side in the same run. With freepats installed,
// last, a five-minute song of 13 parts (chords, runs, drums, bends and
// controllers on every beat) into an XM module, against converting the
// same instruments alone (--faithful on a configuration of just the
// entries the song plays), and its peak memory.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fixtures.h"
#include "midi_fixtures.h"

namespace {

struct measured {
    double seconds;
    long peak_kib;
};

// Starts the command in `dir` with its output (and, when `quiet`, its
// errors) going to /dev/null.
pid_t start_command(const std::string& dir, const std::vector<std::string>& args, bool quiet)
{
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(127);
        int null_fd = open("/dev/null", O_WRONLY);
        dup2(null_fd, 1);
        if (quiet) dup2(null_fd, 2);
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

measured run_command(const std::string& dir, const std::vector<std::string>& args,
                     bool must_succeed = true)
{
    auto start = std::chrono::steady_clock::now();
    pid_t pid = start_command(dir, args, false);
    int status = 0;
    struct rusage usage = {};
    wait4(pid, &status, 0, &usage);
    auto end = std::chrono::steady_clock::now();
    if (must_succeed && (!WIFEXITED(status) || WEXITSTATUS(status) != 0)) {
        std::fprintf(stderr, "command failed: %s\n", args[0].c_str());
        std::exit(1);
    }
    return {std::chrono::duration<double>(end - start).count(), usage.ru_maxrss};
}

// Whether a command runs to exit status 0.
bool succeeds(const std::string& dir, const std::vector<std::string>& args)
{
    int status = 0;
    waitpid(start_command(dir, args, true), &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Removes the files of `dir` whose names start with one of the prefixes.
void remove_outputs(const std::string& dir, const std::vector<std::string>& prefixes)
{
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return;
    std::vector<std::string> doomed;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        for (const std::string& prefix : prefixes) {
            if (name.compare(0, prefix.size(), prefix) == 0) doomed.push_back(dir + "/" + name);
        }
    }
    closedir(d);
    for (const std::string& path : doomed) std::remove(path.c_str());
}

struct timed_command {
    std::string dir;
    std::vector<std::string> args;
    std::vector<std::string> outputs;  // name prefixes, deleted before each run
};

// The median of `runs` timed runs of each command, taken in turns so that
// every command sees the same state of the machine.
std::vector<double> median_seconds(const std::vector<timed_command>& commands, int runs)
{
    for (const timed_command& c : commands) {  // warm the page cache
        remove_outputs(c.dir, c.outputs);
        run_command(c.dir, c.args);
    }
    std::vector<std::vector<double>> times(commands.size());
    for (int i = 0; i < runs; ++i) {
        for (size_t k = 0; k < commands.size(); ++k) {
            remove_outputs(commands[k].dir, commands[k].outputs);
            sync();
            times[k].push_back(run_command(commands[k].dir, commands[k].args).seconds);
        }
    }
    std::vector<double> medians;
    for (std::vector<double>& t : times) {
        std::sort(t.begin(), t.end());
        medians.push_back(t[t.size() / 2]);
    }
    return medians;
}

std::string make_dir()
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/tembrix-bench-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back(0);
    if (mkdtemp(buffer.data()) == nullptr) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    return buffer.data();
}

void write_text(const std::string& path, const std::string& text)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

// 16 waves of `wave_bytes` each, every combination of width and signedness,
// written straight to the file so the generator stays small too. Quiet:
// every byte within 0x10 to 0x3F, so that no wave reaches full peak and
// the faithful conversion scales every value.
void make_large_patch(const std::string& path, uint32_t wave_bytes, bool quiet = false)
{
    gus_patch p;
    for (int k = 0; k < 16; ++k) {
        gus_wave w;
        w.wave_size = wave_bytes;
        w.low_frequency = static_cast<uint32_t>(k) * 250000;
        w.high_frequency = static_cast<uint32_t>(k + 1) * 250000 - 1;
        w.modes = static_cast<uint8_t>((k & 3) | 0x04);  // 16-bit, unsigned, looping
        w.loop_end = wave_bytes;
        p.waves.push_back(w);
    }
    bytes headers = build_patch(p);  // headers only: no data bytes in it
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(headers.data(), 1, 239 + 96, f);
    std::vector<uint8_t> block(1 << 16);
    uint32_t seed = 1;
    for (int k = 0; k < 16; ++k) {
        if (k > 0) std::fwrite(headers.data() + 239 + 96 * k, 1, 96, f);
        for (uint32_t done = 0; done < wave_bytes; done += static_cast<uint32_t>(block.size())) {
            for (uint8_t& b : block) {
                seed = seed * 1103515245u + 12345u;
                b = static_cast<uint8_t>(seed >> 16);
                if (quiet) b = static_cast<uint8_t>((b & 0x3F) | 0x10);
            }
            size_t n = std::min<size_t>(block.size(), wave_bytes - done);
            std::fwrite(block.data(), 1, n, f);
        }
    }
    std::fclose(f);
}

// An ultrasnd.ini for the installed freepats collection.
std::string freepats_ini(const std::string& freepats)
{
    std::string ini;
    const struct {
        const char* bank;
        const char* section;
    } banks[] = {{"Tone_000", "[Melodic Bank 0]"}, {"Drum_000", "[Drum Bank 0]"}};
    for (const auto& b : banks) {
        ini += std::string(b.section) + "\nPatchDir=" + freepats + "/" + b.bank + "\n";
        DIR* d = opendir((freepats + "/" + b.bank).c_str());
        if (d == nullptr) continue;
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (name.size() < 8 || name.compare(name.size() - 4, 4, ".pat") != 0) continue;
            if (name == "084_Charang.pat") continue;  // 21 waves: stops the run
            ini += std::to_string(std::atoi(name.substr(0, 3).c_str())) + "=" +
                   name.substr(0, name.size() - 4) + "\n";
        }
        closedir(d);
    }
    return ini;
}

// The floor: every byte through getc and putc, with stream buffers of the
// tool's size.
int copy_byte_by_byte(const char* in_name, const char* out_name)
{
    static char in_buffer[128 * 1024];
    static char out_buffer[128 * 1024];
    FILE* in = std::fopen(in_name, "rb");
    FILE* out = std::fopen(out_name, "wb");
    if (in == nullptr || out == nullptr) return 1;
    std::setvbuf(in, in_buffer, _IOFBF, sizeof in_buffer);
    std::setvbuf(out, out_buffer, _IOFBF, sizeof out_buffer);
    int c;
    while ((c = getc_unlocked(in)) != EOF) putc_unlocked(c, out);
    std::fclose(in);
    return std::fclose(out) == 0 ? 0 : 1;
}


// A five-minute General MIDI song at 120 beats a minute: twelve melodic
// parts (chords, runs, long notes) and drums, with bends, volume,
// expression and pan on every beat. The programs and drum notes it plays
// go into `programs` and `drums`.
bytes five_minute_song(std::vector<int>& programs, std::vector<int>& drums)
{
    const uint16_t quarter = 480;
    const int parts[12] = {0, 4, 24, 25, 32, 33, 40, 48, 56, 71, 73, 80};
    programs.assign(parts, parts + 12);
    drums = {35, 38, 42, 46, 49};
    std::vector<bytes> tracks;
    midi_track_builder conductor;
    conductor.track_name(0, "five minutes");
    conductor.tempo(0, 500000);
    conductor.end_of_track(quarter * 600);
    tracks.push_back(conductor.out);
    for (uint8_t ch = 0; ch < 12; ++ch) {
        midi_track_builder t;
        uint8_t channel = ch < 9 ? ch : static_cast<uint8_t>(ch + 1);
        t.program(0, channel, static_cast<uint8_t>(parts[ch]));
        uint32_t rest = 0;
        for (uint32_t beat = 0; beat < 600; ++beat) {
            uint8_t key = static_cast<uint8_t>(36 + (beat * 5 + ch * 7) % 48);
            t.controller(rest, channel, 11, static_cast<uint8_t>(80 + (beat + ch) % 48));
            t.controller(0, channel, 10, static_cast<uint8_t>((beat * 9 + ch * 20) % 128));
            t.pitch_bend(0, channel, 8192 + ((beat % 4) == 3 ? 2048 : 0));
            // Two eighths, the second a chord of three.
            t.note_on(0, channel, key, 100);
            t.note_off(quarter / 2, channel, key);
            for (uint8_t n = 0; n < 3; ++n) t.note_on(0, channel, static_cast<uint8_t>(key + 4 * n), 90);
            for (uint8_t n = 0; n < 3; ++n) t.note_off(n == 0 ? quarter / 2 - 10 : 0, channel, static_cast<uint8_t>(key + 4 * n));
            rest = 10;
        }
        t.end_of_track(rest);
        tracks.push_back(t.out);
    }
    midi_track_builder d;
    uint32_t rest = 0;
    for (uint32_t eighth = 0; eighth < 1200; ++eighth) {
        uint8_t drum = static_cast<uint8_t>(drums[eighth % 2 == 0 ? (eighth % 4 == 0 ? 0 : 1) : 2]);
        d.note_on(rest, 9, drum, 110);
        if (eighth % 16 == 0) d.note_on(0, 9, static_cast<uint8_t>(drums[4]), 100);
        if (eighth % 8 == 7) d.note_on(0, 9, static_cast<uint8_t>(drums[3]), 90);
        d.note_off(quarter / 4, 9, drum);
        rest = quarter / 4;
    }
    d.end_of_track(rest);
    tracks.push_back(d.out);
    return build_midi(1, quarter, tracks);
}

// The lines of a timidity configuration that name the entries wanted: its
// dir, bank and drumset lines and, in bank 0 and drum set 0, only the
// entries of `programs` and `drums`.
std::string entries_of(const std::string& cfg_path, const std::vector<int>& programs,
                       const std::vector<int>& drums)
{
    std::string out;
    FILE* f = std::fopen(cfg_path.c_str(), "r");
    if (f == nullptr) return out;
    char line[1024];
    bool in_drums = false;
    while (std::fgets(line, sizeof line, f) != nullptr) {
        std::string l = line;
        size_t first = l.find_first_not_of(" \t");
        if (first == std::string::npos) continue;
        if (l.compare(first, 3, "dir") == 0 || l.compare(first, 4, "bank") == 0 ||
            l.compare(first, 7, "drumset") == 0) {
            in_drums = l.compare(first, 7, "drumset") == 0;
            out += l;
            continue;
        }
        if (l[first] < '0' || l[first] > '9') continue;
        int number = std::atoi(l.c_str() + first);
        const std::vector<int>& wanted = in_drums ? drums : programs;
        if (std::find(wanted.begin(), wanted.end(), number) != wanted.end()) out += l;
    }
    std::fclose(f);
    return out;
}

std::string self_path;

void print_times(const char* what, const std::vector<std::string>& names,
                 const std::vector<double>& seconds, size_t baseline, double per = 0)
{
    std::printf("%s:", what);
    for (size_t i = 0; i < names.size(); ++i) {
        std::printf(" %s %.3f s", names[i].c_str(), seconds[i]);
        if (per > 0) std::printf(" (%.1f us each)", seconds[i] / per * 1e6);
        if (i != baseline) std::printf(" [%.2fx]", seconds[i] / seconds[baseline]);
        std::printf(",");
    }
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::string(argv[1]) == "--copy") {
        return copy_byte_by_byte(argv[2], argv[3]);
    }
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_convert TEMBRIX [RUNS [OTHER_TEMBRIX]]\n");
        return 2;
    }
    char resolved[4096];
    self_path = realpath("/proc/self/exe", resolved) != nullptr ? resolved : argv[0];
    std::vector<std::string> tools;
    std::vector<std::string> names = {"tembrix"};
    tools.push_back(realpath(argv[1], resolved) != nullptr ? resolved : argv[1]);
    int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    if (argc > 3) {
        tools.push_back(realpath(argv[3], resolved) != nullptr ? resolved : argv[3]);
        names.push_back("other");
    }
    std::string dir = make_dir();

    make_large_patch(dir + "/large.pat", 16u << 20);
    std::vector<timed_command> large;
    for (const std::string& tool : tools) large.push_back({dir, {tool, "large.pat"}, {"large.xi", "env"}});
    large.push_back({dir, {"cp", "large.pat", "copy.pat"}, {"copy.pat"}});
    large.push_back({dir, {self_path, "--copy", "large.pat", "copy.pat"}, {"copy.pat"}});
    std::vector<std::string> large_names = names;
    large_names.push_back("cp");
    large_names.push_back("getc/putc");
    print_times("large patch, 256 MiB of samples", large_names, median_seconds(large, runs),
                tools.size() + 1);

    // The faithful conversion reads each wave once more for its peak, then
    // writes it scaled (or copied where it is at full peak already).
    make_large_patch(dir + "/quiet.pat", 16u << 20, true);
    std::vector<timed_command> faithful;
    std::vector<std::string> faithful_names;
    for (size_t t = 0; t < tools.size(); ++t) {
        for (const char* patch : {"large", "quiet"}) {
            std::string in = std::string(patch) + ".pat";
            std::string out = std::string(patch) + ".xi";
            faithful.push_back({dir, {tools[t], in}, {out, "env"}});
            faithful_names.push_back(names[t] + " " + patch);
            faithful.push_back({dir, {tools[t], "--faithful", in}, {out, "env"}});
            faithful_names.push_back(names[t] + " --faithful " + patch);
        }
    }
    std::vector<double> faithful_seconds = median_seconds(faithful, runs);
    std::printf("faithful, 256 MiB of samples (large: at full peak, copied; quiet: scaled):\n");
    for (size_t i = 0; i + 1 < faithful.size(); i += 2) {
        std::printf("  %s %.3f s, %s %.3f s [%.2fx]\n", faithful_names[i].c_str(),
                    faithful_seconds[i], faithful_names[i + 1].c_str(), faithful_seconds[i + 1],
                    faithful_seconds[i + 1] / faithful_seconds[i]);
    }

    const std::string freepats = "/usr/share/midi/freepats";
    struct stat st;
    if (stat(freepats.c_str(), &st) == 0) {
        std::string set_dir = make_dir();
        write_text(set_dir + "/ultrasnd.ini", freepats_ini(freepats));
        mkdir((set_dir + "/Tone_000").c_str(), 0755);
        mkdir((set_dir + "/Drum_000").c_str(), 0755);
        std::vector<timed_command> set;
        for (const std::string& tool : tools) set.push_back({set_dir, {tool, "ultrasnd.ini"}, {"gmp_", "env"}});
        set.push_back({set_dir,
                       {"sh", "-c",
                        "cp " + freepats + "/Tone_000/*.pat Tone_000/ && cp " + freepats +
                            "/Drum_000/*.pat Drum_000/"},
                       {}});
        std::vector<std::string> set_names = names;
        set_names.push_back("cp");
        print_times("freepats patch set", set_names, median_seconds(set, runs), tools.size());
        std::system(("rm -rf '" + set_dir + "'").c_str());
    } else {
        std::printf("freepats patch set: skipped (apt-get install freepats)\n");
    }

    // 10,000 entries naming one small patch: the cost of an entry itself.
    {
        std::string set_dir = make_dir();
        gus_patch p;
        gus_wave w;
        w.data = bytes(1100, 0x40);
        p.waves = {w};
        bytes patch = build_patch(p);
        FILE* f = std::fopen((set_dir + "/one.pat").c_str(), "wb");
        std::fwrite(patch.data(), 1, patch.size(), f);
        std::fclose(f);
        const int entries = 10000;
        std::string ini = "[Melodic Bank 0]\n";
        for (int i = 0; i < entries; ++i) ini += std::to_string(i) + "=one\n";
        write_text(set_dir + "/ultrasnd.ini", ini);
        std::vector<timed_command> set;
        for (const std::string& tool : tools) set.push_back({set_dir, {tool, "ultrasnd.ini"}, {"gmp_", "env"}});
        char what[96];
        std::snprintf(what, sizeof what, "patch set of %d entries naming one %zu-byte patch",
                      entries, patch.size());
        print_times(what, names, median_seconds(set, runs), 0, entries);
        std::system(("rm -rf '" + set_dir + "'").c_str());
    }

    // A five-minute song into a module, against its instruments alone.
    const std::string freepats_cfg = "/etc/timidity/freepats.cfg";
    if (stat(freepats_cfg.c_str(), &st) == 0) {
        std::string song_dir = make_dir();
        std::vector<int> programs, drums;
        bytes song = five_minute_song(programs, drums);
        FILE* f = std::fopen((song_dir + "/song.mid").c_str(), "wb");
        std::fwrite(song.data(), 1, song.size(), f);
        std::fclose(f);
        write_text(song_dir + "/used.cfg", entries_of(freepats_cfg, programs, drums));
        std::vector<timed_command> song_runs;
        std::vector<std::string> song_names;
        for (size_t t = 0; t < tools.size(); ++t) {
            if (!succeeds(song_dir, {tools[t], "--set", "used.cfg", "song.mid"})) {
                std::printf("five-minute song: %s has no song job\n", names[t].c_str());
                continue;
            }
            song_runs.push_back({song_dir, {tools[t], "--set", "used.cfg", "song.mid"}, {"song.xm"}});
            song_names.push_back(names[t] + " song");
            song_runs.push_back({song_dir, {tools[t], "--faithful", "used.cfg"}, {"gmp_", "env"}});
            song_names.push_back(names[t] + " instruments alone");
        }
        std::vector<double> song_seconds = median_seconds(song_runs, runs);
        std::printf("five-minute song of %zu instruments (%zu bytes of MIDI):\n",
                    programs.size() + drums.size(), song.size());
        for (size_t i = 0; i + 1 < song_runs.size(); i += 2) {
            std::printf("  %s %.3f s, %s %.3f s: the song adds %.3f s\n", song_names[i].c_str(),
                        song_seconds[i], song_names[i + 1].c_str(), song_seconds[i + 1],
                        song_seconds[i] - song_seconds[i + 1]);
        }
        measured peak = run_command(song_dir, {tools[0], "--set", "used.cfg", "song.mid"});
        std::printf("  peak memory of the song: %ld KiB\n", peak.peak_kib);
        std::system(("rm -rf '" + song_dir + "'").c_str());
    } else {
        std::printf("five-minute song: skipped (apt-get install freepats)\n");
    }

    make_large_patch(dir + "/small.pat", 1u << 20);
    long small_peak = run_command(dir, {tools[0], "small.pat"}).peak_kib;
    long large_peak = run_command(dir, {tools[0], "large.pat"}).peak_kib;
    std::printf("peak resident memory: %ld KiB for 16 MiB of samples, %ld KiB for 256 MiB\n",
                small_peak, large_peak);
    std::string cleanup = "rm -rf '" + dir + "'";
    return std::system(cleanup.c_str()) == 0 ? 0 : 1;
}
