// XM layout, little-endian:
//
//   header:      "Extended Module: " (17), module name (20), 0x1A,
//                tracker name (20), version 0x0104 (2), header size (4,
//                counted from itself: 276), song length (2), restart (2),
//                channels (2), patterns (2), instruments (2), flags (2,
//                bit 0 linear frequencies), speed (2), BPM (2), orders (256)
//   pattern:     header size (4, 9), packing (1, 0), rows (2), data size (2),
//                5 bytes per row and channel: note, instrument, volume,
//                effect, parameter
//   packed cell: a byte with bit 7 set whose bits 0-4 say which of note,
//                instrument, volume, effect, parameter follow; any other
//                first byte is the note of a cell of all five
//   instrument:  header size (4, 263), name (22), type (1), sample count
//                (2), sample header size (4, 40), then the 230 bytes that
//                an XI file holds from its key map to its reserved bytes,
//                then the sample headers and the sample data, as in XI;
//                without samples the header stops after the count (29)
#include "xm_module.h"

#include <stdexcept>

bytes wrap_xi_in_xm(const bytes& xi, const std::vector<xm_row>& rows, uint16_t speed,
                    uint16_t bpm)
{
    if (xi.size() < 298 || rows.empty() || rows.size() > 256) {
        throw std::invalid_argument("not an XI file, or no rows");
    }
    byte_writer w;
    w.padded("Extended Module: ", 17);
    w.padded("tembrix test", 20);
    w.u8(0x1A);
    w.padded("tembrix tests", 20);
    w.u16(0x0104);
    w.u32(276);
    w.u16(1);      // song length
    w.u16(0);      // restart
    w.u16(1);      // channels
    w.u16(1);      // patterns
    w.u16(1);      // instruments
    w.u16(1);      // linear frequencies
    w.u16(speed);
    w.u16(bpm);
    w.zeros(256);  // order 0 plays pattern 0

    w.u32(9);
    w.u8(0);
    w.u16(static_cast<uint32_t>(rows.size()));
    w.u16(static_cast<uint32_t>(rows.size() * 5));
    for (const xm_row& row : rows) {
        w.u8(row.note);
        w.u8(row.note != 0 && row.note != xm_key_off ? 1 : 0);
        w.zeros(3);
    }

    uint32_t samples = u16_at(xi, 296);
    w.u32(263);
    w.raw(slice(xi, 21, 43));  // the XI's instrument name
    w.u8(0);
    w.u16(samples);
    w.u32(40);
    w.raw(slice(xi, 66, 296));
    w.raw(slice(xi, 298));
    return w.out;
}

namespace {

void put_cell(byte_writer& w, const xm_cell& cell, bool packed)
{
    const uint8_t fields[5] = {cell.note, cell.instrument, cell.volume, cell.effect,
                               cell.parameter};
    uint8_t present = 0;
    for (int i = 0; i < 5; ++i) {
        if (fields[i] != 0) {
            present = static_cast<uint8_t>(present | (1 << i));
        }
    }
    if (!packed || present == 0x1F) {
        for (uint8_t f : fields) {
            w.u8(f);
        }
        return;
    }
    w.u8(0x80u | present);
    for (int i = 0; i < 5; ++i) {
        if (fields[i] != 0) {
            w.u8(fields[i]);
        }
    }
}

void put_instrument(byte_writer& w, const bytes& xi)
{
    if (xi.empty()) {
        w.u32(29);
        w.padded("", 22);
        w.u8(0);
        w.u16(0);
        return;
    }
    if (xi.size() < 298) {
        throw std::invalid_argument("not an XI file");
    }
    w.u32(263);
    w.raw(slice(xi, 21, 43));
    w.u8(0);
    w.u16(u16_at(xi, 296));
    w.u32(40);
    w.raw(slice(xi, 66, 296));
    w.raw(slice(xi, 298));
}

}  // namespace

bytes build_xm(const xm_song& song)
{
    byte_writer w;
    w.padded("Extended Module: ", 17);
    w.padded(song.name, 20);
    w.u8(0x1A);
    w.padded(song.tracker, 20);
    w.u16(0x0104);
    w.u32(276);
    w.u16(static_cast<uint32_t>(song.orders.size()));
    w.u16(song.restart);
    w.u16(song.channels);
    w.u16(static_cast<uint32_t>(song.patterns.size()));
    w.u16(static_cast<uint32_t>(song.instruments.size()));
    w.u16(song.linear_frequencies ? 1 : 0);
    w.u16(song.speed);
    w.u16(song.bpm);
    for (size_t i = 0; i < 256; ++i) {
        w.u8(i < song.orders.size() ? song.orders[i] : 0);
    }
    for (const xm_pattern& pattern : song.patterns) {
        if (pattern.channels != song.channels) {
            throw std::invalid_argument("a pattern of another channel count than the song's");
        }
        byte_writer data;
        for (const xm_cell& cell : pattern.cells) {
            put_cell(data, cell, song.packed);
        }
        w.u32(9);
        w.u8(0);
        w.u16(pattern.rows);
        w.u16(static_cast<uint32_t>(data.out.size()));
        w.raw(data.out);
    }
    for (const bytes& xi : song.instruments) {
        put_instrument(w, xi);
    }
    return w.out;
}
