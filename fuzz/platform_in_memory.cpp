// The platform file of the fuzz targets: the same interface as the host's
// (src/support/platform.h), over the harness's files in memory.
#include "support/platform.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "harness_io.h"

namespace {

struct pending_output {
    FILE* stream = nullptr;
    std::string name;
};

const int pending_output_count = 4;
pending_output pending_outputs[pending_output_count];

pending_output* pending_of(FILE* stream)
{
    for (pending_output& output : pending_outputs) {
        // Free slots hold a null stream, so without the null test a null argument would match one.
        if (output.stream == stream && stream != nullptr) return &output;
    }
    return nullptr;
}

// Temporary files (an inflated input) live in memory too, each up to a
// bound that keeps a run short: a write past it fails, as on a full disk.
const size_t temporary_capacity = 4 << 20;

struct temporary_file {
    std::vector<char> bytes;
    size_t position = 0;
    FILE* stream = nullptr;
};

std::vector<std::unique_ptr<temporary_file>> temporary_files;

ssize_t read_temporary(void* cookie, char* buffer, size_t size)
{
    auto* file = static_cast<temporary_file*>(cookie);
    // A seek may leave the position past the end; this test also keeps the subtraction below from
    // wrapping.
    if (file->position >= file->bytes.size()) return 0;
    size_t count = std::min(size, file->bytes.size() - file->position);
    std::memcpy(buffer, file->bytes.data() + file->position, count);
    file->position += count;
    return static_cast<ssize_t>(count);
}

ssize_t write_temporary(void* cookie, const char* buffer, size_t size)
{
    auto* file = static_cast<temporary_file*>(cookie);
    // The position is tested first so that the subtraction cannot wrap. At position 4194000 there
    // is room for 304 bytes up to 4194304, and a write of 305 stores nothing.
    if (file->position > temporary_capacity || size > temporary_capacity - file->position) return -1;
    // Only ever grows the file, so a write in the middle keeps the tail. After a seek past the end
    // the gap becomes zeros: 10 bytes and a write of 5 at position 15 make 20 bytes, with 10 to 14
    // zero.
    if (file->bytes.size() < file->position + size) file->bytes.resize(file->position + size);
    std::memcpy(file->bytes.data() + file->position, buffer, size);
    file->position += size;
    return static_cast<ssize_t>(size);
}

int seek_temporary(void* cookie, off64_t* offset, int whence)
{
    auto* file = static_cast<temporary_file*>(cookie);
    int64_t base = whence == SEEK_SET ? 0
                   : whence == SEEK_CUR ? static_cast<int64_t>(file->position)
                                        : static_cast<int64_t>(file->bytes.size());
    int64_t target = base + *offset;
    if (target < 0) return -1;
    file->position = static_cast<size_t>(target);
    *offset = target;
    return 0;
}

int close_temporary(void*)
{
    return 0;
}

// Closes a temporary file; false when the stream is none.
bool close_temporary_file(FILE* stream)
{
    for (auto it = temporary_files.begin(); it != temporary_files.end(); ++it) {
        if ((*it)->stream == stream) {
            // fclose still flushes through write_temporary into the record, so the record is
            // erased after it. The loop ends at once, since the erase invalidates the iterator.
            std::fclose(stream);
            temporary_files.erase(it);
            return true;
        }
    }
    return false;
}

}  // namespace

FILE* open_temporary_file()
{
    auto file = std::make_unique<temporary_file>();
    cookie_io_functions_t io = {};
    io.read = read_temporary;
    io.write = write_temporary;
    io.seek = seek_temporary;
    io.close = close_temporary;
    file->stream = fopencookie(file.get(), "w+", io);
    if (file->stream == nullptr) return nullptr;
    FILE* stream = file->stream;
    temporary_files.push_back(std::move(file));
    return stream;
}

// The failure reason is set before the attempt and stays set on success, so it means something
// only when the result is null.
FILE* open_user_file(const char* name, const char* mode, name_form* form_used,
                     open_failure* failure)
{
    if (form_used != nullptr) *form_used = name_as_given;
    if (failure != nullptr) *failure = open_not_found;
    return fuzz_open(name, mode);
}

FILE* open_file_in_form(const char* name, const char* mode, name_form, open_failure* failure)
{
    if (failure != nullptr) *failure = open_not_found;
    return fuzz_open(name, mode);
}

void close_file(FILE* stream)
{
    if (!close_temporary_file(stream)) fuzz_close(stream);
}

FILE* create_output(const char* name, name_form)
{
    // A null stream marks a free slot, and a failed open leaves the slot free; with four outputs
    // pending the result is null.
    for (pending_output& output : pending_outputs) {
        if (output.stream == nullptr) {
            output.stream = fuzz_open(name, "wb");
            output.name = name;
            return output.stream;
        }
    }
    return nullptr;
}

bool complete_output(FILE* output)
{
    pending_output* pending = pending_of(output);
    if (pending == nullptr) return false;
    // The flush comes first so that an error in bytes still buffered counts. Marking has to come
    // before fuzz_close, after which the harness no longer finds the stream.
    bool written = std::fflush(output) == 0 && std::ferror(output) == 0;
    if (written) fuzz_mark_completed(output);
    fuzz_close(output);
    *pending = pending_output();
    return written;
}

// The output stays in the run's result with completed left false, and its bytes still count
// against the budget.
void discard_output(FILE* output)
{
    pending_output* pending = pending_of(output);
    if (pending == nullptr) return;
    fuzz_close(output);
    *pending = pending_output();
}

// The text belongs to the slot, so the pointer is good only until the output is completed or
// discarded.
const char* output_name(FILE* output)
{
    pending_output* pending = pending_of(output);
    return pending != nullptr ? pending->name.c_str() : "";
}

uint64_t stream_position(FILE* stream)
{
    off_t position = ftello(stream);
    return position < 0 ? 0 : static_cast<uint64_t>(position);
}

bool seek_forward(FILE* stream, uint32_t count)
{
    return fseeko(stream, static_cast<off_t>(count), SEEK_CUR) == 0;
}

bool seek_to(FILE* stream, uint64_t offset)
{
    return fseeko(stream, static_cast<off_t>(offset), SEEK_SET) == 0;
}

bool stream_at_end(FILE* stream)
{
    // The end shows only after a read has run into it, not when the last byte has just been read.
    return std::feof(stream) != 0;
}

bool stream_failed(FILE* stream)
{
    return std::ferror(stream) != 0;
}

bool stream_is_terminal(FILE*)
{
    return false;
}

void prepare_process()
{
}

void end_process(int status)
{
    // The slots and the temporary files are global and would live on into the next run, so they
    // are emptied before fuzz_end_process throws.
    for (pending_output& output : pending_outputs) {
        if (output.stream != nullptr) discard_output(output.stream);
    }
    while (!temporary_files.empty()) close_temporary_file(temporary_files.back()->stream);
    fuzz_end_process(status);
}

bool is_absolute_name(const char* name)
{
    return name[0] == '/' || name[0] == '\\';
}

size_t folder_length(const char* name)
{
    // Counts through the last separator of either kind: "a/b\c" gives 4, and a name without one
    // gives 0.
    size_t length = 0;
    for (size_t i = 0; name[i] != 0; ++i) {
        if (name[i] == '/' || name[i] == '\\') length = i + 1;
    }
    return length;
}

bool join_folder_and_name(char* out, size_t capacity, const char* folder, const char* name)
{
    size_t folder_size = std::strlen(folder);
    const char* separator =
        folder_size == 0 || folder[folder_size - 1] == '/' || folder[folder_size - 1] == '\\' ? ""
                                                                                              : "/";
    int length = std::snprintf(out, capacity, "%s%s%s", folder, separator, name);
    // snprintf returns the length of the whole text without its ending zero: "a" and "b" make
    // "a/b", length 3, which needs a capacity of 4. On false, out may hold a cut name.
    return length >= 0 && static_cast<size_t>(length) < capacity;
}

// Files held in memory have no identity beyond their name.
bool same_open_file(FILE*, FILE*)
{
    return false;
}

// The harness's files have no folders: every folder is writable, and a
// name stands for itself.
folder_state output_folder_state(const char*, name_form* form_used)
{
    *form_used = name_as_given;
    return folder_writable;
}

// Appends without clearing, unlike list_folder, and takes wildcard characters as they stand.
void expand_wildcards(const char* name, std::vector<std::string>& names)
{
    names.push_back(name);
}

// The harness's files by their names: those behind `folder` (with its
// separator) that hold no further separator.
bool list_folder(const std::string& folder, std::vector<std::string>& names)
{
    names.clear();
    std::string prefix = folder;
    if (!prefix.empty() && prefix.back() != '/' && prefix.back() != '\\') prefix += '/';
    for (const std::string& name : fuzz_file_names()) {
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        // For folder "a", "a/b.pat" gives "b.pat", while "a/c/d.pat" lies deeper and is passed
        // over. An empty folder gives the names without a separator.
        std::string rest = name.substr(prefix.size());
        if (!rest.empty() && rest.find_first_of("/\\") == std::string::npos) names.push_back(rest);
    }
    return true;
}

std::vector<std::string> timidity_configuration_names()
{
    return {};
}

// The song target's set lies in memory under this name.
std::vector<std::string> freepats_configuration_names()
{
    return {"freepats.cfg"};
}
