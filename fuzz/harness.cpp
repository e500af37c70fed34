/*
 * Runs the tool's main function inside the fuzzer, with stdio streams whose bytes live in memory.
 * run_in_memory sets up the one shared state, puts a counting stream in place of stdout and calls
 * tembrix_main. Two exception types bring control back to it: one carries an exit status, the
 * other tells that the byte budget is spent. Streams still open are then closed, which flushes
 * them, and the outputs are copied into the result before the state is reset. Because that state
 * is global, two runs must not overlap.
 */
#include "harness.h"

#include <cstring>
#include <memory>

#include "driver/driver.h"
#include "harness_io.h"

namespace {

const uint64_t output_budget = 1 << 20;
const size_t kept_head = 4096;

struct run_ended {
    int status;
};

struct budget_spent {};

struct memory_file {
    const std::vector<uint8_t>* data = nullptr;  // for reading
    int64_t position = 0;
    fuzz_output* output = nullptr;  // for writing
    FILE* stream = nullptr;
    bool open = false;
};

struct harness_state {
    const std::map<std::string, std::vector<uint8_t>>* files = nullptr;
    // Each stream holds a raw pointer to its memory_file as its cookie, so the records sit behind
    // unique_ptr: their addresses stay put when the vector grows.
    std::vector<std::unique_ptr<memory_file>> opened;
    std::vector<std::unique_ptr<fuzz_output>> outputs;
    uint64_t written = 0;
    bool spent = false;    // outputs are dropped from here on
    bool closing = false;  // the harness flushes what the run left open
};

harness_state state;

ssize_t read_memory(void* cookie, char* buffer, size_t size)
{
    auto* f = static_cast<memory_file*>(cookie);
    int64_t left = static_cast<int64_t>(f->data->size()) - f->position;
    if (left <= 0) return 0;
    size_t n = std::min(size, static_cast<size_t>(left));
    std::memcpy(buffer, f->data->data() + f->position, n);
    f->position += static_cast<int64_t>(n);
    return static_cast<ssize_t>(n);
}

int seek_memory(void* cookie, off64_t* offset, int whence)
{
    auto* f = static_cast<memory_file*>(cookie);
    int64_t base = whence == SEEK_SET ? 0
                   : whence == SEEK_CUR ? f->position
                                        : static_cast<int64_t>(f->data->size());
    int64_t target = base + *offset;
    if (target < 0) return -1;
    // The new position may lie past the end: with 10 bytes and a position of 15, read_memory finds
    // -5 left and reports the end of the file.
    f->position = target;
    *offset = target;
    return 0;
}

ssize_t write_memory(void* cookie, const char* buffer, size_t size)
{
    auto* f = static_cast<memory_file*>(cookie);
    if (state.spent) return static_cast<ssize_t>(size);  // discard after the stop
    fuzz_output& out = *f->output;
    // Only the head is capped, not the count: with 4000 bytes kept, a write of 1000 keeps 96 and
    // still adds 1000 to both totals.
    size_t keep = out.head.size() < kept_head ? std::min(size, kept_head - out.head.size()) : 0;
    out.head.insert(out.head.end(), buffer, buffer + keep);
    out.size += size;
    state.written += size;
    if (state.written > output_budget && !state.closing) {
        state.spent = true;
        throw budget_spent{};
    }
    return static_cast<ssize_t>(size);
}

int close_memory(void*)
{
    return 0;
}

FILE* open_memory(const std::string& name, bool for_writing)
{
    auto f = std::make_unique<memory_file>();
    cookie_io_functions_t io = {};
    if (for_writing) {
        state.outputs.push_back(std::make_unique<fuzz_output>());
        f->output = state.outputs.back().get();
        f->output->name = name;
        io.write = write_memory;
    } else {
        auto found = state.files->find(name);
        if (found == state.files->end()) return nullptr;
        f->data = &found->second;
        io.read = read_memory;
        io.seek = seek_memory;
    }
    io.close = close_memory;
    f->stream = fopencookie(f.get(), for_writing ? "w" : "r", io);
    f->open = true;
    FILE* stream = f->stream;
    state.opened.push_back(std::move(f));
    return stream;
}

}  // namespace

FILE* fuzz_open(const char* name, const char* mode)
{
    return open_memory(name, mode[0] == 'w');
}

void fuzz_close(FILE* stream)
{
    for (auto& f : state.opened) {
        // The open flag matters as well as the pointer, since the library may hand a freed
        // stream's address to a later one.
        if (f->open && f->stream == stream) {
            // No stop from inside fclose: the stream must be freed. The
            // next write past the budget stops the run.
            bool was_closing = state.closing;
            state.closing = true;
            std::fclose(stream);
            state.closing = was_closing;
            f->open = false;
            return;
        }
    }
}

void fuzz_mark_completed(FILE* stream)
{
    // Has to run before fuzz_close, which clears the open flag this search needs; streams opened
    // for reading have no output to mark.
    for (auto& f : state.opened) {
        if (f->open && f->stream == stream && f->output != nullptr) f->output->completed = true;
    }
}

void fuzz_end_process(int status)
{
    throw run_ended{status};
}

std::vector<std::string> fuzz_file_names()
{
    std::vector<std::string> names;
    for (const auto& file : *state.files) names.push_back(file.first);
    return names;
}

fuzz_run run_in_memory(const std::map<std::string, std::vector<uint8_t>>& files,
                       const std::string& argument)
{
    state = harness_state{};
    state.files = &files;
    FILE* real_stdout = stdout;
    // Opened before the tool starts, so the console is the first entry in outputs.
    FILE* console = open_memory("console", true);
    stdout = console;

    fuzz_run run;
    std::string name = argument;
    char program[] = "tembrix";
    char* argv[] = {program, name.data(), nullptr};
    try {
        run.exit_status = tembrix_main(2, argv);
    } catch (const run_ended& ended) {
        run.exit_status = ended.status;
    } catch (const budget_spent&) {
        run.budget_spent = true;
    }
    // A run that ended as the process would end keeps what it wrote, as the
    // process exit would flush it; one stopped by the budget drops the rest.
    state.spent = run.budget_spent;
    state.closing = true;
    for (auto& f : state.opened) {
        if (f->open) {
            f->open = false;
            std::fclose(f->stream);
        }
    }
    // The loop above closed the console stream, so stdout must stop pointing at it.
    stdout = real_stdout;
    // A flush during closing can pass the budget without a throw, so the total is tested again:
    // 1048000 bytes plus a last flush of 4096 make 1052096, over 1048576.
    run.budget_spent = run.budget_spent || state.written > output_budget;
    for (auto& out : state.outputs) run.outputs.push_back(*out);
    state = harness_state{};
    return run;
}
