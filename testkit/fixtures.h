// The test kit's byte builders: GUS patch, XI and FFF bytes with fields by
// name (bytes little-endian), and bounds-checked readers of what the tool
// wrote. The tests, the fuzz targets, the example generator and the
// benchmark share them; they run nothing and depend on nothing but the C++
// library. Temporary folders and runs of the built tool are in runs.h.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

using bytes = std::vector<uint8_t>;

struct byte_writer {
    bytes out;
    void u8(uint32_t v) { out.push_back(static_cast<uint8_t>(v)); }
    void u16(uint32_t v) { u8(v); u8(v >> 8); }
    void u32(uint32_t v) { u16(v); u16(v >> 16); }
    // A text field of exactly `width` bytes, NUL-padded.
    void text(const std::string& s, size_t width)
    {
        for (size_t i = 0; i < width; ++i) {
            u8(i < s.size() ? static_cast<uint8_t>(s[i]) : 0);
        }
    }
    // A text field padded with blanks, as the XI format has them.
    void padded(const std::string& s, size_t width)
    {
        for (size_t i = 0; i < width; ++i) {
            u8(i < s.size() ? static_cast<uint8_t>(s[i]) : ' ');
        }
    }
    void raw(const bytes& b) { out.insert(out.end(), b.begin(), b.end()); }
    void zeros(size_t n) { out.insert(out.end(), n, 0); }
};

// Little-endian fields of bytes the tool wrote. Every reader checks its
// bounds and throws std::out_of_range past the end, so a short or broken
// output fails the test that reads it instead of crashing the test program.
uint32_t u8_at(const bytes& b, size_t at);
uint32_t u16_at(const bytes& b, size_t at);
uint32_t u32_at(const bytes& b, size_t at);
// Bytes [from, to) of b; `to` defaults to the end.
bytes slice(const bytes& b, size_t from, size_t to = static_cast<size_t>(-1));

bytes as_bytes(const std::string& text);

// Everything written to a stream so far (it is flushed and rewound).
bytes contents_of(FILE* stream);

// ---------------------------------------------------------------- GUS patch

struct gus_wave {
    std::string name = "wave";
    uint8_t fractions = 0;
    std::optional<uint32_t> wave_size;  // default: data.size()
    uint32_t loop_start = 0;
    uint32_t loop_end = 0;
    uint16_t sample_rate = 44100;
    uint32_t low_frequency = 0;
    uint32_t high_frequency = 4000000;
    uint32_t root_frequency = 261625;
    uint16_t tune = 1;
    uint8_t balance = 7;
    std::array<uint8_t, 6> envelope_rates = {63, 63, 63, 63, 63, 63};
    std::array<uint8_t, 6> envelope_offsets = {245, 245, 245, 245, 10, 10};
    std::array<uint8_t, 3> tremolo = {0, 0, 0};
    uint8_t vibrato_sweep = 0;
    uint8_t vibrato_rate = 0;
    uint8_t vibrato_depth = 0;
    uint8_t modes = 0;
    uint16_t scale_frequency = 60;
    uint16_t scale_factor = 1024;
    bytes data;
};

struct gus_patch {
    std::string header_text = "GF1PATCH110";
    std::string id = "ID#000002";
    std::string description = "Test patch";
    uint8_t instruments = 1;
    uint8_t voices = 14;
    uint8_t channels = 0;
    std::optional<uint16_t> header_waves;  // default: waves.size()
    uint16_t master_volume = 127;
    uint32_t data_size = 0;
    uint16_t instrument_number = 0;
    std::string instrument_name = "test";
    uint32_t instrument_size = 0;
    uint8_t layers = 1;
    uint8_t layer_duplicate = 0;
    uint8_t layer_number = 0;
    uint32_t layer_size = 0;
    std::optional<uint8_t> layer_waves;  // default: waves.size()
    std::vector<gus_wave> waves;
};

bytes build_patch(const gus_patch& patch);

// ---------------------------------------------------------------- XI file

struct xi_sample {
    uint32_t length = 0;
    uint32_t loop_start = 0;
    uint32_t loop_length = 0;
    uint8_t volume = 64;
    uint8_t finetune = 0;
    uint8_t type = 0;
    uint8_t panning = 0;
    uint8_t relative_note = 0;
    std::string name;
    bytes data;
};

struct xi_file {
    std::string instrument_name;
    std::array<uint8_t, 96> key_map = {};
    std::array<std::array<uint16_t, 2>, 12> volume_points = {};
    uint8_t volume_type = 0;
    uint8_t vibrato_sweep = 0;
    uint8_t vibrato_depth = 0;
    uint8_t vibrato_rate = 0;
    std::vector<xi_sample> samples;
};

bytes build_xi(const xi_file& xi);

// The 66-byte XI file header with the given instrument name.
bytes xi_file_header(const std::string& instrument_name);

// The size an XI file must have by its sample headers: 298 bytes, 40 for
// each sample header and the stated lengths. Throws std::out_of_range when
// `head` does not hold all the headers.
uint64_t xi_stated_size(const bytes& head);

// ---------------------------------------------------------------- patch sets

// A patch set in one blob, as the fuzzer and its regression inputs hold it:
// the ini, then up to eight patch files p0.pat to p7.pat, each behind the
// line "@@file@@".
bytes join_patch_set_input(const std::string& ini, const std::vector<bytes>& patches);
// The files of such a blob: ultrasnd.ini first, then the patches.
std::vector<std::pair<std::string, bytes>> split_patch_set_input(const uint8_t* data,
                                                                 size_t size);

// A one-wave patch whose envelope and data bytes tell the patches of a set
// apart.
bytes patch_marked(uint8_t mark);

// ---------------------------------------------------------------- FFF file

struct fff_writer {
    byte_writer w;
    void chunk_header(const std::string& id, uint32_t length)
    {
        w.text(id, 4);
        w.u32(length);
    }
};

struct fff_envelope_record {
    uint16_t first_points = 2;
    uint16_t second_points = 3;
    uint16_t w1 = 0x11, w2 = 0x22, w3 = 0x33;
    uint8_t b1 = 0x44, b2 = 0x55;
};

struct fff_patch_record {
    uint32_t id = 0x100;
    uint16_t lays = 1;
    uint8_t lmod = 1, exmod = 2;
    uint16_t exgrp = 0x303;
    uint8_t eff1[2] = {4, 5}, eff2[2] = {6, 7}, prog[2] = {8, 9};
};

struct fff_layer_record {
    std::string sub_chunk = "LAYR";
    uint32_t id = 0x200;
    uint8_t wavs = 1, wflg = 0x0a;
    uint8_t rng[2] = {0, 127}, pan[2] = {0x40, 0x41};
    uint8_t vmod = 0x0b, att = 0x0c;
    uint16_t freq_first = 0x1234;
    uint8_t freq_second = 0x0d, lev = 0x0e;
    uint32_t ids[2] = {0x300, 0x301};
};

struct fff_wave_record {
    std::string sub_chunk = "WAVE";
    uint32_t id = 0x400;
    uint32_t wsize = 0x8000, woffs = 0x10;
    uint32_t loop[2] = {0x20, 0x7fff};
    uint32_t srate = 44100;
    uint8_t watt = 0x0f, note[2] = {0x3c, 0x3d}, wfmt = 0x21;
    uint32_t data_id = 0x500;
};

void put(byte_writer& w, const fff_envelope_record& r);
void put(byte_writer& w, const fff_patch_record& r);
void put(byte_writer& w, const fff_layer_record& r);
void put(byte_writer& w, const fff_wave_record& r);
// A "DATA" chunk: header, id and the name bytes as given.
void data_chunk(byte_writer& w, uint32_t length, uint32_t id, const bytes& name);
// A "PROG" chunk's header and 16-byte head with the given sub-chunk id.
void program_head(byte_writer& w, uint32_t length, const std::string& sub_chunk = "PTCH");
bytes name_bytes(const std::string& text, size_t nuls);
// A file with every chunk kind that the listing knows, and one it does not.
bytes realistic_fff();

// Bytes as text for readable failure messages.
std::string hex_dump(const bytes& b);
