#include "support/gzip.h"

#include <zlib.h>

#include <cstring>

namespace {

// Room for the compressed and the inflated bytes of one step: the memory of
// an inflation is these two, zlib's 32 KiB window and its state, whatever
// the size of the file.
const size_t chunk_size = 64 * 1024;

struct inflation {
    z_stream stream;
    unsigned char input[chunk_size];
    unsigned char output[chunk_size];
};

// Reads the next compressed bytes behind the `kept` ones still at hand.
// False when the read failed.
bool read_more(FILE* compressed, inflation& work, size_t kept, uint64_t& read_total, bool& ended)
{
    size_t count = std::fread(work.input + kept, 1, sizeof work.input - kept, compressed);
    if (count < sizeof work.input - kept) {
        if (std::ferror(compressed)) return false;
        ended = true;
    }
    read_total += count;
    work.stream.next_in = work.input;
    work.stream.avail_in = static_cast<uInt>(kept + count);
    return true;
}

gzip_failure inflate_into(FILE* compressed, FILE* out, uint64_t limit, inflation& work)
{
    z_stream& z = work.stream;
    uint64_t written = 0;
    // The compressed bytes are bounded too: a stream can run on without
    // inflating to anything (empty blocks), and a pipe need not end. Deflate
    // never takes more than a few bytes a block beyond what it stores, so no
    // honest stream comes near twice its inflated size.
    uint64_t read_total = 0;
    const uint64_t read_limit =
        limit > (UINT64_MAX - 65536) / 2 ? UINT64_MAX : 2 * limit + 65536;
    bool in_member = false;  // a member has begun and not yet ended
    bool input_ended = false;
    bool first_member = true;
    for (;;) {
        if (z.avail_in == 0 && !input_ended) {
            if (!read_more(compressed, work, 0, read_total, input_ended)) return gzip_unreadable;
            if (read_total > read_limit) return gzip_too_large;
        }
        if (!in_member) {
            // A member begins with 1F 8B; anything else after the first one
            // is trailing bytes, ignored.
            if (z.avail_in < 2 && !input_ended) {
                // The magic is split over two reads: keep the byte at hand.
                size_t kept = z.avail_in;
                if (kept == 1) work.input[0] = z.next_in[0];
                if (!read_more(compressed, work, kept, read_total, input_ended)) return gzip_unreadable;
                continue;
            }
            bool magic = z.avail_in >= 2 && z.next_in[0] == 0x1F && z.next_in[1] == 0x8B;
            if (!magic) {
                if (first_member) return z.avail_in == 1 ? gzip_truncated : gzip_not_gzip;
                return gzip_no_failure;
            }
            if (!first_member && inflateReset(&z) != Z_OK) return gzip_corrupt;
            in_member = true;
            first_member = false;
        }
        z.next_out = work.output;
        z.avail_out = sizeof work.output;
        int result = inflate(&z, Z_NO_FLUSH);
        size_t produced = sizeof work.output - z.avail_out;
        if (produced > limit - written) return gzip_too_large;
        if (produced > 0 && std::fwrite(work.output, 1, produced, out) != produced) return gzip_no_room;
        written += produced;
        if (result == Z_STREAM_END) {
            in_member = false;
            continue;
        }
        if (result == Z_DATA_ERROR || result == Z_NEED_DICT) return gzip_corrupt;
        if (result == Z_MEM_ERROR) return gzip_no_room;
        if (result == Z_BUF_ERROR || (result == Z_OK && produced == 0 && z.avail_in == 0)) {
            // No progress: more input is needed, and there is none.
            if (input_ended && z.avail_in == 0) return gzip_truncated;
        } else if (result != Z_OK) {
            return gzip_corrupt;
        }
    }
}

}  // namespace

FILE* inflate_gzip(FILE* compressed, uint64_t limit, gzip_failure* failure)
{
    gzip_failure ignored;
    gzip_failure& why = failure != nullptr ? *failure : ignored;
    // The buffers live on the heap: 128 KiB is more than a thread's stack
    // should be asked for.
    inflation* work = new inflation;
    std::memset(&work->stream, 0, sizeof work->stream);
    if (inflateInit2(&work->stream, 16 + MAX_WBITS) != Z_OK) {
        delete work;
        why = gzip_no_room;
        return nullptr;
    }
    FILE* out = open_temporary_file();
    why = out == nullptr ? gzip_no_room : inflate_into(compressed, out, limit, *work);
    inflateEnd(&work->stream);
    delete work;
    if (why == gzip_no_failure &&
        (std::fflush(out) != 0 || std::ferror(out) != 0 || std::fseek(out, 0, SEEK_SET) != 0)) {
        why = gzip_no_room;
    }
    if (why != gzip_no_failure) {
        if (out != nullptr) close_file(out);
        return nullptr;
    }
    return out;
}

FILE* open_gzip_file(const char* name, name_form form, uint64_t limit, gzip_failure* failure)
{
    FILE* compressed = open_file_in_form(name, "rb", form);
    if (compressed == nullptr) {
        if (failure != nullptr) *failure = gzip_unreadable;
        return nullptr;
    }
    FILE* out = inflate_gzip(compressed, limit, failure);
    close_file(compressed);
    return out;
}

const char* gzip_failure_text(gzip_failure failure)
{
    switch (failure) {
    case gzip_no_failure: return "inflated";
    case gzip_not_gzip: return "is not a gzip file";
    case gzip_corrupt: return "is corrupt";
    case gzip_truncated: return "ends inside its compressed data";
    case gzip_too_large: return "inflates to more than the largest size accepted";
    case gzip_unreadable: return "cannot be read";
    case gzip_no_room: return "cannot be inflated: no room for a temporary file";
    }
    return "cannot be inflated";
}
