// Conversion speed against copying, and peak memory, of the built tembrix.
//
//   usage: bench_convert TEMBRIX [RUNS]
//
// Makes a large patch (16 waves, 8-bit and 16-bit, signed and unsigned,
// 256 MiB of sample data) in a temporary directory, converts it and copies
// it with cp RUNS times each (default 5; one untimed run first warms the
// page cache) and prints the median times and their ratio. Then the same
// for a patch-set conversion of the freepats collection, when installed,
// against copying its patch files. Last, the peak resident memory of a
// conversion at two input sizes.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fixtures.h"

namespace {

struct measured {
    double seconds;
    long peak_kib;
};

measured run_command(const std::string& dir, const std::vector<std::string>& args)
{
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(127);
        int null_fd = open("/dev/null", O_WRONLY);
        dup2(null_fd, 1);
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    struct rusage usage = {};
    wait4(pid, &status, 0, &usage);
    auto end = std::chrono::steady_clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "command failed: %s\n", args[0].c_str());
        std::exit(1);
    }
    return {std::chrono::duration<double>(end - start).count(), usage.ru_maxrss};
}

double median_seconds(const std::string& dir, const std::vector<std::string>& args, int runs)
{
    run_command(dir, args);  // warm the page cache
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) times.push_back(run_command(dir, args).seconds);
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// 16 waves of `wave_bytes` each, every combination of width and signedness,
// written straight to the file so the generator stays small too.
void make_large_patch(const std::string& path, uint32_t wave_bytes)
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
            }
            size_t n = std::min<size_t>(block.size(), wave_bytes - done);
            std::fwrite(block.data(), 1, n, f);
        }
    }
    std::fclose(f);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_convert TEMBRIX [RUNS]\n");
        return 2;
    }
    char resolved[4096];
    std::string tembrix = realpath(argv[1], resolved) != nullptr ? resolved : argv[1];
    int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    std::string dir = make_temp_dir();

    make_large_patch(dir + "/large.pat", 16u << 20);
    double convert = median_seconds(dir, {tembrix, "large.pat"}, runs);
    double copy = median_seconds(dir, {"cp", "large.pat", "copy.pat"}, runs);
    std::printf("large patch, 256 MiB of samples: convert %.3f s, cp %.3f s, ratio %.2f\n",
                convert, copy, convert / copy);

    const std::string freepats = "/usr/share/midi/freepats";
    struct stat st;
    if (stat(freepats.c_str(), &st) == 0) {
        std::string set_dir = make_temp_dir();
        write_text_file(set_dir + "/ultrasnd.ini", freepats_ini(true).ini);
        mkdir((set_dir + "/Tone_000").c_str(), 0755);
        mkdir((set_dir + "/Drum_000").c_str(), 0755);
        double set_convert = median_seconds(set_dir, {tembrix, "ultrasnd.ini"}, runs);
        double set_copy = median_seconds(
            set_dir, {"sh", "-c", "cp " + freepats + "/Tone_000/*.pat Tone_000/ && cp " +
                                      freepats + "/Drum_000/*.pat Drum_000/"},
            runs);
        std::printf("freepats patch set: convert %.3f s, cp %.3f s, ratio %.2f\n", set_convert,
                    set_copy, set_convert / set_copy);
        std::system(("rm -rf '" + set_dir + "'").c_str());
    } else {
        std::printf("freepats patch set: skipped (apt-get install freepats)\n");
    }

    make_large_patch(dir + "/small.pat", 1u << 20);
    long small_peak = run_command(dir, {tembrix, "small.pat"}).peak_kib;
    long large_peak = run_command(dir, {tembrix, "large.pat"}).peak_kib;
    std::printf("peak resident memory: %ld KiB for 16 MiB of samples, %ld KiB for 256 MiB\n",
                small_peak, large_peak);
    std::string cleanup = "rm -rf '" + dir + "'";
    return std::system(cleanup.c_str()) == 0 ? 0 : 1;
}
