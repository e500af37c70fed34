// The FFF file as walked, all integers little-endian. An outer chunk header
// opens the file; the chunks follow it one after the other to the end.
//
// Chunk header, 8 bytes: id text (4), length of the body (4)
//
// "DATA" body:  id (4), name of the wave-data file (length - 4, NUL-ended)
//
// "ENVP" body:  id (4), envs (1), f1 (1), f2 (1), f3 (1), then envs records:
//   point counts (2, 2), w1 (2), w2 (2), w3 (2), b1 (1), b2 (1),
//   then both point counts' worth of 4-byte points (not shown)
//
// "PROG" body:  id (4), vers (4), sub-chunk id text (4, "PTCH"), length (4)
//   patch record, 20 bytes: id (4), lays (2), lmod (1), exmod (1),
//     exgrp (2), eff1 (1, 1), eff2 (1, 1), prog (1, 1), unused (4)
//   layer record, 52 bytes, lays times: sub-chunk id text (4), length (4),
//     id (4), wavs (1), wflg (1), rng (1, 1), pan (1, 1), unused (16),
//     vmod (1), att (1), freq (2, 1), lev (1), ids (4, 4), unused (4)
//   wave record, 45 bytes, wavs times after each layer: sub-chunk id
//     text (4), length (4), id (4), wsize (4), woffs (4), loop (4, 4),
//     unused (4), srate (4), watt (1), note (1, 1), wfmt (1), unused (1),
//     data reference id (4)
//
// Whatever a chunk's records leave of its length is skipped; records that
// run past it leave the next header where they ended.
#include "formats/fff/fff_list.h"

#include <cstdint>
#include <cstring>

#include "support/log.h"
#include "support/platform.h"
#include "support/stream.h"

namespace {

const uint32_t text_capacity = 100;

// One walk: the stream, the current chunk's length and how much of its body
// has been read.
struct fff_walk {
    FILE* stream;
    console_log* log;
    run_error failure;  // the first failure; the walk lists nothing after it
    uint8_t text[text_capacity];
    uint32_t length;
    uint32_t position;
};

uint32_t take_u8(fff_walk& walk)
{
    walk.position += 1;
    return read_u8(walk.stream);
}

uint32_t take_u16(fff_walk& walk)
{
    walk.position += 2;
    return read_u16(walk.stream);
}

uint32_t take_u32(fff_walk& walk)
{
    walk.position += 4;
    return read_u32(walk.stream);
}

const char* take_id_text(fff_walk& walk)
{
    walk.position += 4;
    read_field(walk.stream, walk.text, 4);
    return reinterpret_cast<const char*>(walk.text);
}

// Inside a chunk the walk ends where a read has failed or run past the end
// of the file: it tests after every line it prints, after the points of
// each envelope record, before the position line and after the skip.
// False once the walk has failed.
bool check_inside_chunk(fff_walk& walk)
{
    if (stream_failed(walk.stream)) {
        walk.failure = error_of(error_read_fff);
    } else if (stream_at_end(walk.stream)) {
        walk.failure = error_of(error_fff_ends_inside_chunk);
    }
    return !failed(walk.failure);
}

// Passes over count bytes. Past the end of the file every byte reads as 255
// and changes nothing, so the reading stops there; the stream is asked once
// per block.
void drop_bytes(FILE* stream, uint32_t count)
{
    const uint32_t block = 1u << 16;
    uint32_t done = 0;
    while (done < count && !stream_at_end(stream) && !stream_failed(stream)) {
        uint32_t block_end = count - done > block ? done + block : count;
        for (; done < block_end; ++done) {
            read_u8(stream);
        }
    }
}

void list_data_chunk(fff_walk& walk)
{
    uint32_t id = read_u32(walk.stream);
    uint32_t name_length = walk.length >= 4 ? walk.length - 4 : 0;
    uint32_t stored = name_length < text_capacity - 1 ? name_length : text_capacity - 1;
    for (uint32_t i = 0; i < stored; ++i) {
        walk.text[i] = static_cast<uint8_t>(read_u8(walk.stream));
    }
    walk.text[stored] = 0;
    drop_bytes(walk.stream, name_length - stored);
    log_message(*walk.log, " id: %x datfile: %s", id, reinterpret_cast<const char*>(walk.text));
    check_inside_chunk(walk);
}

void list_envelope_chunk(fff_walk& walk)
{
    uint32_t id = take_u32(walk);
    uint32_t envs = take_u8(walk);
    uint32_t f1 = take_u8(walk);
    uint32_t f2 = take_u8(walk);
    uint32_t f3 = take_u8(walk);
    log_message(*walk.log, " id: %x envs: %x f1: %x f2: %x f3: %x", id, envs, f1, f2, f3);
    if (!check_inside_chunk(walk)) {
        return;
    }
    for (uint32_t env = 0; env < envs; ++env) {
        uint32_t first_points = take_u16(walk);
        uint32_t second_points = take_u16(walk);
        uint32_t w1 = take_u16(walk);
        uint32_t w2 = take_u16(walk);
        uint32_t w3 = take_u16(walk);
        uint32_t b1 = take_u8(walk);
        uint32_t b2 = take_u8(walk);
        log_message(*walk.log, "\n  env: %x points: %x,%x w1: %x w2: %x w3: %x b1: %x b2: %x", env,
                    first_points, second_points, w1, w2, w3, b1, b2);
        if (!check_inside_chunk(walk)) {
            return;
        }
        uint32_t point_bytes = (first_points + second_points) * 4;
        walk.position += point_bytes;
        drop_bytes(walk.stream, point_bytes);
        if (!check_inside_chunk(walk)) {
            return;
        }
    }
}

void list_wave_record(fff_walk& walk)
{
    const char* sub_chunk = take_id_text(walk);
    take_u32(walk);
    uint32_t id = take_u32(walk);
    log_message(*walk.log, "\n    %s id: %x", sub_chunk, id);
    if (!check_inside_chunk(walk)) {
        return;
    }
    uint32_t wsize = take_u32(walk);
    uint32_t woffs = take_u32(walk);
    uint32_t loop_first = take_u32(walk);
    uint32_t loop_second = take_u32(walk);
    take_u32(walk);
    uint32_t srate = take_u32(walk);
    log_message(*walk.log, " wsize:%x woffs:%x loop:%x,%x srate:%x", wsize, woffs, loop_first, loop_second,
                srate);
    if (!check_inside_chunk(walk)) {
        return;
    }
    uint32_t watt = take_u8(walk);
    uint32_t note_first = take_u8(walk);
    uint32_t note_second = take_u8(walk);
    uint32_t wfmt = take_u8(walk);
    take_u8(walk);
    uint32_t data_id = take_u32(walk);
    log_message(*walk.log, " watt:%x note:%x,%x wfmt:%x ->id:%x", watt, note_first, note_second, wfmt,
                data_id);
    check_inside_chunk(walk);
}

void list_layer_record(fff_walk& walk)
{
    const char* sub_chunk = take_id_text(walk);
    take_u32(walk);
    uint32_t id = take_u32(walk);
    log_message(*walk.log, "\n  %s id: %x", sub_chunk, id);
    if (!check_inside_chunk(walk)) {
        return;
    }
    uint32_t wavs = take_u8(walk);
    uint32_t wflg = take_u8(walk);
    uint32_t rng_first = take_u8(walk);
    uint32_t rng_second = take_u8(walk);
    uint32_t pan_first = take_u8(walk);
    uint32_t pan_second = take_u8(walk);
    for (int i = 0; i < 4; ++i) {
        take_u32(walk);
    }
    uint32_t vmod = take_u8(walk);
    uint32_t att = take_u8(walk);
    uint32_t freq_first = take_u16(walk);
    uint32_t freq_second = take_u8(walk);
    uint32_t lev = take_u8(walk);
    uint32_t ids_first = take_u32(walk);
    uint32_t ids_second = take_u32(walk);
    log_message(*walk.log, " wavs:%x wflg:%x rng:%x,%x pan:%x,%x vmod:%x att:%x freq:%x,%x lev:%x", wavs,
                wflg, rng_first, rng_second, pan_first, pan_second, vmod, att, freq_first,
                freq_second, lev);
    if (!check_inside_chunk(walk)) {
        return;
    }
    log_message(*walk.log, "\n ->ids:%x,%x", ids_first, ids_second);
    if (!check_inside_chunk(walk)) {
        return;
    }
    take_u32(walk);
    for (uint32_t wave = 0; wave < wavs && !failed(walk.failure); ++wave) {
        list_wave_record(walk);
    }
}

void list_program_chunk(fff_walk& walk)
{
    uint32_t id = take_u32(walk);
    uint32_t vers = take_u32(walk);
    log_message(*walk.log, " id: %x vers: %x", id, vers);
    if (!check_inside_chunk(walk)) {
        return;
    }
    const char* sub_chunk = take_id_text(walk);
    take_u32(walk);
    if (std::strcmp(sub_chunk, "PTCH") != 0) {
        log_message(*walk.log, "???");
        check_inside_chunk(walk);
        return;
    }
    uint32_t patch_id = take_u32(walk);
    log_message(*walk.log, " %s id: %x", sub_chunk, patch_id);
    if (!check_inside_chunk(walk)) {
        return;
    }
    uint32_t lays = take_u16(walk);
    uint32_t lmod = take_u8(walk);
    uint32_t exmod = take_u8(walk);
    uint32_t exgrp = take_u16(walk);
    uint32_t eff1_first = take_u8(walk);
    uint32_t eff1_second = take_u8(walk);
    uint32_t eff2_first = take_u8(walk);
    uint32_t eff2_second = take_u8(walk);
    uint32_t prog_first = take_u8(walk);
    uint32_t prog_second = take_u8(walk);
    log_message(*walk.log, "\n lays:%x lmod:%x exmod:%x exgrp:%x eff1:%x,%x eff2:%x,%x prog:%x,%x", lays,
                lmod, exmod, exgrp, eff1_first, eff1_second, eff2_first, eff2_second,
                prog_first, prog_second);
    if (!check_inside_chunk(walk)) {
        return;
    }
    take_u32(walk);
    for (uint32_t layer = 0; layer < lays && !failed(walk.failure); ++layer) {
        list_layer_record(walk);
    }
}

void skip_rest_of_chunk(fff_walk& walk)
{
    if (!check_inside_chunk(walk)) {
        return;
    }
    if (walk.position != walk.length) {
        log_message(*walk.log, "\npos: %x  len: %x", walk.position, walk.length);
    }
    if (walk.position < walk.length) {
        drop_bytes(walk.stream, walk.length - walk.position);
        walk.position = walk.length;
        if (!check_inside_chunk(walk)) {
            return;
        }
    }
}

}  // namespace

run_error list_fff(FILE* fff, console_log& log)
{
    fff_walk walk = {};
    walk.stream = fff;
    walk.log = &log;
    walk.failure = no_error();

    read_field(fff, walk.text, 4);
    walk.length = read_u32(fff);
    log_message(log, "\nChunk0: %s length: %x", reinterpret_cast<const char*>(walk.text),
                walk.length);

    for (;;) {
        read_field(fff, walk.text, 4);
        walk.length = read_u32(fff);
        walk.position = 0;
        if (stream_failed(fff)) {
            return error_of(error_read_fff);
        }
        if (stream_at_end(fff)) {
            return no_error();
        }
        log_message(log, "\n\nChunk: %s length: %x", reinterpret_cast<const char*>(walk.text),
                    walk.length);
        const char* id = reinterpret_cast<const char*>(walk.text);
        if (std::strcmp(id, "DATA") == 0) {
            list_data_chunk(walk);
        } else {
            if (std::strcmp(id, "ENVP") == 0) {
                list_envelope_chunk(walk);
            } else if (std::strcmp(id, "PROG") == 0) {
                list_program_chunk(walk);
            }
            if (!failed(walk.failure)) {
                skip_rest_of_chunk(walk);
            }
        }
        if (failed(walk.failure)) {
            return walk.failure;
        }
    }
}
