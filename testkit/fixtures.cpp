/*
 * Builds patch, XI and FFF inputs as byte vectors and reads fields back with bounds checks. The
 * builders append to a byte_writer in file order, so a field's offset is just the sum of the
 * widths written before it; adding or resizing one moves all that follow. Several stated counts
 * and lengths come from the caller's record and are not checked against the data, which lets a
 * test build a file that contradicts itself. The patch set functions join several files into one
 * blob and cut it apart again.
 */
#include "fixtures.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace {

void check_range(const bytes& b, size_t at, size_t count)
{
    // Subtracting avoids the wrap that at + count could have, and the first test keeps the
    // subtraction from going below zero. With 10 bytes, offset 8 and count 4, 4 > 2 throws.
    if (at > b.size() || count > b.size() - at) {
        throw std::out_of_range("reading " + std::to_string(count) + " bytes at offset " +
                                std::to_string(at) + " of " + std::to_string(b.size()));
    }
}

}  // namespace

uint32_t u8_at(const bytes& b, size_t at)
{
    check_range(b, at, 1);
    return b[at];
}

uint32_t u16_at(const bytes& b, size_t at)
{
    check_range(b, at, 2);
    return b[at] | (static_cast<uint32_t>(b[at + 1]) << 8);
}

uint32_t u32_at(const bytes& b, size_t at)
{
    // Checked for all four bytes first, so that the exception names the whole field and not one
    // half of it.
    check_range(b, at, 4);
    return u16_at(b, at) | (u16_at(b, at + 2) << 16);
}

bytes slice(const bytes& b, size_t from, size_t to)
{
    // The default end is resolved before the order test, so a start past the end of b throws
    // there.
    if (to == static_cast<size_t>(-1)) to = b.size();
    if (to < from) throw std::out_of_range("slice ends before it starts");
    check_range(b, from, to - from);
    return bytes(b.begin() + static_cast<std::ptrdiff_t>(from),
                 b.begin() + static_cast<std::ptrdiff_t>(to));
}

bytes as_bytes(const std::string& text)
{
    return bytes(text.begin(), text.end());
}

bytes contents_of(FILE* stream)
{
    // The stream must be open for reading too. The flush and rewind are what C requires between
    // writing and reading; afterwards the position is at the end.
    std::fflush(stream);
    std::rewind(stream);
    bytes out;
    int c;
    while ((c = std::fgetc(stream)) != EOF) out.push_back(static_cast<uint8_t>(c));
    return out;
}

// Fixed parts of 129 (header), 63 (instrument) and 47 bytes (layer) put the first wave at offset
// 239. Each wave is a 96-byte header followed directly by its data.
bytes build_patch(const gus_patch& p)
{
    byte_writer w;
    w.text(p.header_text, 12);
    w.text(p.id, 10);
    w.text(p.description, 60);
    w.u8(p.instruments);
    w.u8(p.voices);
    w.u8(p.channels);
    // A set header_waves replaces the real count, so the header can disagree with the waves
    // written below.
    w.u16(p.header_waves.value_or(static_cast<uint16_t>(p.waves.size())));
    w.u16(p.master_volume);
    w.u32(p.data_size);
    w.zeros(36);

    w.u16(p.instrument_number);
    w.text(p.instrument_name, 16);
    w.u32(p.instrument_size);
    w.u8(p.layers);
    w.zeros(40);

    w.u8(p.layer_duplicate);
    w.u8(p.layer_number);
    w.u32(p.layer_size);
    // One byte wide: 256 waves would be stated as 0 unless layer_waves is set.
    w.u8(p.layer_waves.value_or(static_cast<uint8_t>(p.waves.size())));
    w.zeros(40);

    for (const gus_wave& v : p.waves) {
        w.text(v.name, 7);
        w.u8(v.fractions);
        // Only the stated size changes with wave_size; the data written after the header is always
        // v.data in full.
        w.u32(v.wave_size.value_or(static_cast<uint32_t>(v.data.size())));
        w.u32(v.loop_start);
        w.u32(v.loop_end);
        w.u16(v.sample_rate);
        w.u32(v.low_frequency);
        w.u32(v.high_frequency);
        w.u32(v.root_frequency);
        w.u16(v.tune);
        w.u8(v.balance);
        for (uint8_t r : v.envelope_rates) w.u8(r);
        for (uint8_t o : v.envelope_offsets) w.u8(o);
        for (uint8_t t : v.tremolo) w.u8(t);
        w.u8(v.vibrato_sweep);
        w.u8(v.vibrato_rate);
        w.u8(v.vibrato_depth);
        w.u8(v.modes);
        w.u16(v.scale_frequency);
        w.u16(v.scale_factor);
        w.zeros(36);
        w.raw(v.data);
    }
    return w.out;
}

bytes xi_file_header(const std::string& instrument_name)
{
    byte_writer w;
    w.padded("Extended Instrument: ", 21);
    w.padded(instrument_name, 22);
    w.u8(0x1A);
    w.padded("FastTracker v2.00", 20);
    w.u16(0x0102);
    return w.out;
}

uint64_t xi_stated_size(const bytes& head)
{
    // The count sits at 296, behind the 66-byte file header and 230 bytes of instrument fields.
    // Two samples of 100 and 50 bytes give 298 + 80 + 150 = 528, with their lengths read at 298
    // and 338. The sum is 64-bit, so large stated lengths do not wrap.
    uint32_t samples = u16_at(head, 296);
    uint64_t stated = 298 + 40ull * samples;
    for (uint32_t k = 0; k < samples; ++k) stated += u32_at(head, 298 + 40 * size_t{k});
    return stated;
}

namespace {
const std::string patch_set_separator = "\n@@file@@\n";
const int patch_set_max_patches = 8;
}  // namespace

// Nothing is escaped or limited here: splitting gives the same files back only if none of them
// contains the separator and there are at most eight patches.
bytes join_patch_set_input(const std::string& ini, const std::vector<bytes>& patches)
{
    bytes out = as_bytes(ini);
    for (const bytes& patch : patches) {
        out.insert(out.end(), patch_set_separator.begin(), patch_set_separator.end());
        out.insert(out.end(), patch.begin(), patch.end());
    }
    return out;
}

std::vector<std::pair<std::string, bytes>> split_patch_set_input(const uint8_t* data, size_t size)
{
    std::vector<std::pair<std::string, bytes>> files;
    const size_t separator_length = patch_set_separator.size();
    std::string name = "ultrasnd.ini";
    size_t start = 0;
    int next_patch = 0;
    // Runs to at == size inclusive, since that last step stores the final file. Empty input thus
    // gives one empty ultrasnd.ini, and a separator at the very end gives an empty last patch.
    for (size_t at = 0; at <= size; ++at) {
        // The length test comes before memcmp to keep it inside the blob. Once eight patches are
        // named, further separators stay in the last one as data.
        bool split = at + separator_length <= size && next_patch < patch_set_max_patches &&
                     std::memcmp(data + at, patch_set_separator.data(), separator_length) == 0;
        if (split || at == size) {
            files.emplace_back(name, bytes(data + start, data + at));
            if (!split) break;
            name = "p" + std::to_string(next_patch++) + ".pat";
            // Stops one short because the loop adds one more: a 10-byte separator at 5 moves at to
            // 14, start to 15, and the next pass begins at 15.
            at += separator_length - 1;
            start = at + 1;
        }
    }
    return files;
}

bytes build_xi(const xi_file& xi)
{
    byte_writer w;
    w.raw(xi_file_header(xi.instrument_name));
    for (uint8_t k : xi.key_map) w.u8(k);
    for (const auto& point : xi.volume_points) {
        w.u16(point[0]);
        w.u16(point[1]);
    }
    w.zeros(48);       // panning envelope
    // Fixed at 4, whatever volume_points holds; all twelve pairs are written above regardless.
    w.u8(4);           // volume points
    w.u8(0);           // panning points
    w.u8(2);           // volume sustain
    w.zeros(5);        // loops, panning sustain
    w.u8(xi.volume_type);
    w.u8(0);           // panning type
    w.u8(0);           // vibrato type
    w.u8(xi.vibrato_sweep);
    w.u8(xi.vibrato_depth);
    w.u8(xi.vibrato_rate);
    w.u16(128);        // fadeout
    w.zeros(22);
    w.u16(static_cast<uint32_t>(xi.samples.size()));
    for (const xi_sample& s : xi.samples) {
        w.u32(s.length);
        w.u32(s.loop_start);
        w.u32(s.loop_length);
        w.u8(s.volume);
        w.u8(s.finetune);
        w.u8(s.type);
        w.u8(s.panning);
        w.u8(s.relative_note);
        w.u8(0);
        w.padded(s.name, 22);
    }
    // The data follows in a second loop because all sample headers stand together, as
    // xi_stated_size expects. s.length is not derived from s.data.
    for (const xi_sample& s : xi.samples) w.raw(s.data);
    return w.out;
}

void put(byte_writer& w, const fff_envelope_record& r)
{
    w.u16(r.first_points);
    w.u16(r.second_points);
    w.u16(r.w1);
    w.u16(r.w2);
    w.u16(r.w3);
    w.u8(r.b1);
    w.u8(r.b2);
    // Four zero bytes a point; the default 2 + 3 points give 20 bytes after the 12 of fixed
    // fields.
    w.zeros(4u * (r.first_points + r.second_points));
}

void put(byte_writer& w, const fff_patch_record& r)
{
    w.u32(r.id);
    w.u16(r.lays);
    w.u8(r.lmod);
    w.u8(r.exmod);
    w.u16(r.exgrp);
    for (uint8_t v : r.eff1) w.u8(v);
    for (uint8_t v : r.eff2) w.u8(v);
    for (uint8_t v : r.prog) w.u8(v);
    w.u32(0xdeadbeef);
}

void put(byte_writer& w, const fff_layer_record& r)
{
    w.text(r.sub_chunk, 4);
    // Counts the bytes behind this length field, through the closing filler word; it must change
    // with the fields below.
    w.u32(44);
    w.u32(r.id);
    w.u8(r.wavs);
    w.u8(r.wflg);
    for (uint8_t v : r.rng) w.u8(v);
    for (uint8_t v : r.pan) w.u8(v);
    for (int i = 0; i < 4; ++i) w.u32(0x99999999);
    w.u8(r.vmod);
    w.u8(r.att);
    w.u16(r.freq_first);
    w.u8(r.freq_second);
    w.u8(r.lev);
    for (uint32_t v : r.ids) w.u32(v);
    w.u32(0x77777777);
}

void put(byte_writer& w, const fff_wave_record& r)
{
    w.text(r.sub_chunk, 4);
    // Also counted from behind the length field: id to data_id is 37 bytes.
    w.u32(37);
    w.u32(r.id);
    w.u32(r.wsize);
    w.u32(r.woffs);
    for (uint32_t v : r.loop) w.u32(v);
    w.u32(0x66666666);
    w.u32(r.srate);
    w.u8(r.watt);
    for (uint8_t v : r.note) w.u8(v);
    w.u8(r.wfmt);
    w.u8(0x55);
    w.u32(r.data_id);
}

// The length is written as given; one that fits the chunk is 4 for the id plus the size of name.
void data_chunk(byte_writer& w, uint32_t length, uint32_t id, const bytes& name)
{
    w.text("DATA", 4);
    w.u32(length);
    w.u32(id);
    w.raw(name);
}

void program_head(byte_writer& w, uint32_t length, const std::string& sub_chunk)
{
    w.text("PROG", 4);
    w.u32(length);
    w.u32(0xabc);  // id
    w.u32(0x10);   // vers
    w.text(sub_chunk, 4);
    w.u32(0);
}

bytes name_bytes(const std::string& text, size_t nuls)
{
    bytes b(text.begin(), text.end());
    b.insert(b.end(), nuls, 0);
    return b;
}

bytes realistic_fff()
{
    byte_writer w;
    w.text("FFFF", 4);
    w.u32(999);
    data_chunk(w, 16, 1, name_bytes("a.dat", 7));
    w.text("ENVP", 4);
    // 8 bytes of id and flags, then the default envelope record: 12 fixed bytes and 20 of points.
    w.u32(8 + 12 + 20);
    w.u32(0x2a);
    w.u8(1);
    w.u8(0xf1);
    w.u8(0xf2);
    w.u8(0xf3);
    put(w, fff_envelope_record{});
    // 140 is the 16-byte head, 20 for the patch record, 52 for the layer and 45 for the wave with
    // their sub-chunk headers, and the 7 zeros. Changing a record's size means changing this sum.
    program_head(w, 140);
    put(w, fff_patch_record{});
    put(w, fff_layer_record{});
    put(w, fff_wave_record{});
    w.zeros(7);
    w.text("CPRT", 4);
    w.u32(16);
    w.zeros(16);
    program_head(w, 20, "XXXX");
    w.zeros(4);
    return w.out;
}

bytes patch_marked(uint8_t mark)
{
    gus_patch p;
    gus_wave w;
    // The mark goes into the first envelope rate and both data bytes, so it can be found in either
    // place.
    w.envelope_rates = {mark, 0, 0, 0, 0, 0};
    w.data = {mark, mark};
    p.waves = {w};
    return build_patch(p);
}

std::string hex_dump(const bytes& b)
{
    std::string s;
    char cell[4];
    for (size_t i = 0; i < b.size(); ++i) {
        std::snprintf(cell, sizeof cell, "%02x", b[i]);
        s += cell;
        // Sixteen bytes a line; a shorter last line ends in a blank.
        s += (i % 16 == 15) ? '\n' : ' ';
    }
    return s;
}
