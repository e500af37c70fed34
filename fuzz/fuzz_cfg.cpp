// A timidity configuration and the files it names, converted as
// "tembrix set.cfg". The input holds the configuration, then up to eight
// files behind the line "@@file@@", each offered as patch pN.pat and as
// configuration pN.cfg, so that "source" and "dir" lines reach them, and as
// compressed patches: zN.pat.gz holds it compressed with gzip (a patch that
// inflates), cN.gz holds its bytes as they are (a stream that is corrupt,
// truncated or inflates without end, as the fuzzer makes it).
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fixtures.h"
#include "harness.h"

namespace {

// Programs and drum notes run from 0 to 127: gmp_01.xi to gmp_100.xi.
bool is_numbered_output(const std::string& name)
{
    unsigned number = 0;
    char tail[4] = "";
    if (std::sscanf(name.c_str(), "gmp_%x.%3s", &number, tail) != 2) return false;
    return std::strcmp(tail, "xi") == 0 && number >= 1 && number <= 0x100;
}

// `content` as a gzip member, fast.
std::vector<uint8_t> gzip_of(const std::vector<uint8_t>& content)
{
    z_stream z;
    std::memset(&z, 0, sizeof z);
    if (deflateInit2(&z, 1, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) std::abort();
    std::vector<uint8_t> out(deflateBound(&z, static_cast<uLong>(content.size())) + 64);
    z.next_in = const_cast<Bytef*>(content.data());
    z.avail_in = static_cast<uInt>(content.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) std::abort();
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::map<std::string, std::vector<uint8_t>> files;
    for (auto& [name, content] : split_patch_set_input(data, size)) {
        if (name == "ultrasnd.ini") {
            files["set.cfg"] = std::move(content);
        } else {
            std::string base = name.substr(0, name.size() - 4);  // "pN"
            files[base + ".cfg"] = content;
            files["z" + base.substr(1) + ".pat.gz"] = gzip_of(content);
            files["c" + base.substr(1) + ".gz"] = content;
            files[name] = std::move(content);
        }
    }
    fuzz_run run = run_in_memory(files, "set.cfg");
    if (!run.budget_spent && run.exit_status != 0 && run.exit_status != 1) std::abort();
    for (const fuzz_output& out : run.outputs) {
        if (out.name != "console" && out.name != "env" && !is_numbered_output(out.name)) std::abort();
    }
    if (run.budget_spent) return 0;
    // Every gmp file the run leaves is complete: as long as its headers say.
    for (const fuzz_output& out : run.outputs) {
        if (!out.completed || !is_numbered_output(out.name)) continue;
        if (out.head.size() < 298 || u16_at(out.head, 296) > 16) std::abort();
        if (out.size != xi_stated_size(out.head)) std::abort();
    }
    return 0;
}
