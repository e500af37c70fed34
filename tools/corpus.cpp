/*
 * Walks option words through callbacks, runs one conversion in a given directory and spreads
 * numbered work over threads. Nothing is kept between calls, and for_each_patch returns only after
 * joining its workers, so the caller can then read their results without a lock.
 */
#include "corpus.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

void for_each_option(int argc, char** argv, void (*usage)(),
                     const std::function<bool(const std::string&, const option_value&)>& handle)
{
    for (int i = 1; i < argc; ++i) {
        // Holds i by reference, so taking a value also moves the loop past it: in "--jobs 4" the 4
        // never reaches handle as a word.
        option_value value = [&]() -> std::string {
            if (i + 1 >= argc) {
                usage();
            }
            return argv[++i];
        };
        if (!handle(argv[i], value)) {
            usage();
        }
    }
}

conversion convert_patch(const std::string& tembrix, const std::string& dir,
                         const std::vector<std::string>& options)
{
    run_request run;
    run.command = {tembrix};
    run.args = options;
    run.args.push_back("p.pat");
    run.dir = dir;
    conversion c;
    c.exit_status = run_program(run).exit_status;
    c.xi = read_file(dir + "/p.xi");
    return c;
}

void for_each_patch(size_t count, unsigned jobs, const std::function<void(size_t)>& work)
{
    if (jobs == 0) {
        jobs = std::min(8u, std::max(1u, std::thread::hardware_concurrency()));
    }
    std::atomic<size_t> next{0};
    std::atomic<size_t> done{0};
    std::mutex progress;
    std::vector<std::thread> workers;
    for (unsigned j = 0; j < jobs; ++j) {
        workers.emplace_back([&]() {
            // The atomic increment gives each index to one thread; a worker ends at its first
            // index of count or more.
            for (size_t i; (i = next++) < count;) {
                work(i);
                std::lock_guard<std::mutex> lock(progress);
                std::fprintf(stderr, "\r%zu/%zu patches", ++done, count);
            }
        });
    }
    for (std::thread& w : workers) {
        w.join();
    }
    std::fprintf(stderr, "\n");
}
