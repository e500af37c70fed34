// The GUS patch file as read, all integers little-endian:
//
// Patch header, 129 bytes, at offset 0
//   offset  size  field
//        0    12  header text, "GF1PATCH110" or "GF1PATCH100" and a NUL
//       12    10  id, "ID#000002" and a NUL
//       22    60  description
//       82     1  instruments (at most 1)
//       83     1  voices
//       84     1  channels
//       85     2  waves (listed only)
//       87     2  master volume
//       89     4  data size
//       93    36  reserved
//
// Instrument header, 63 bytes, at offset 129
//        0     2  instrument number
//        2    16  instrument name
//       18     4  instrument size
//       22     1  layers (at most 1)
//       23    40  reserved
//
// Layer header, 47 bytes, at offset 192
//        0     1  layer duplicate
//        1     1  layer number
//        2     4  layer size
//        6     1  waves (at most 16)
//        7    40  reserved
//
// Wave header, 96 bytes, from offset 239, each followed by its sample data
//        0     7  wave name
//        7     1  fractions
//        8     4  wave size
//       12     4  loop start
//       16     4  loop end
//       20     2  sample rate
//       22     4  low frequency
//       26     4  high frequency
//       30     4  root frequency
//       34     2  tune
//       36     1  balance
//       37     6  envelope rates
//       43     6  envelope offsets
//       49     3  tremolo sweep, rate, depth (ignored)
//       52     1  vibrato sweep
//       53     1  vibrato rate
//       54     1  vibrato depth
//       55     1  modes
//       56     2  scale frequency
//       58     2  scale factor
//       60    36  reserved
//       96        sample data, wave size bytes
#include "formats/gus/gus_patch.h"

#include <cstring>

#include "support/platform.h"
#include "support/stream.h"

namespace {

const int32_t text_capacity = 100;

// The listing prints positions as the 32-bit values "%d" shows.
int32_t position_of(FILE* input)
{
    return as_signed32(static_cast<uint32_t>(stream_position(input)));
}

void list_size_and_position(const listing& out, FILE* input, uint32_t size)
{
    int32_t position = position_of(input);
    uint32_t end = static_cast<uint32_t>(position) + size;
    list_message(out, " size:%d (pos:%d->%d)", as_signed32(size), position, as_signed32(end));
}

void read_reserved(FILE* input, uint8_t* text, int32_t count)
{
    read_field(input, text, count);
}

// `code`, or a failed read when the stream failed: a failed read gives
// 255s that the limits would take for real values.
run_error stop_reading(FILE* input, tembrix_error code)
{
    return error_of(stream_failed(input) ? error_read_patch : code);
}

run_error check_read(FILE* input)
{
    return stream_failed(input) ? error_of(error_read_patch) : no_error();
}

run_error check_not_ended(FILE* input)
{
    if (stream_failed(input) || stream_at_end(input)) {
        return stop_reading(input, error_wrong_patch);
    }
    return no_error();
}

// The two signatures timidity plays: a header text of the two versions,
// then the one id. Bytes past the end read as 255, so a file shorter than
// either part is refused by it.
bool is_header_text(const uint8_t* text)
{
    return std::memcmp(text, "GF1PATCH110", 12) == 0 || std::memcmp(text, "GF1PATCH100", 12) == 0;
}

bool is_patch_id(const uint8_t* text)
{
    return std::memcmp(text, "ID#000002", 10) == 0;
}

run_error read_patch_header(FILE* input, const listing& out, uint8_t* text,
                            patch_contents& patch)
{
    read_field(input, text, 12);
    if (!is_header_text(text)) {
        return stop_reading(input, error_wrong_patch);
    }
    list_message(out, "%s", reinterpret_cast<const char*>(text));
    read_field(input, text, 10);
    if (!is_patch_id(text)) {
        return stop_reading(input, error_wrong_patch);
    }
    list_message(out, "; %s", reinterpret_cast<const char*>(text));
    read_field(input, text, 60);
    list_message(out, "; %s", reinterpret_cast<const char*>(text));
    run_error error = check_not_ended(input);
    if (failed(error)) {
        return error;
    }

    uint32_t instruments = read_u8(input);
    list_message(out, "\ninstrs:%d", static_cast<int32_t>(instruments));
    error = check_not_ended(input);
    if (failed(error)) {
        return error;
    }
    if (instruments > 1) {
        return stop_reading(input, error_more_instruments);
    }
    list_message(out, " voic:%d", static_cast<int32_t>(read_u8(input)));
    list_message(out, " chan:%d", static_cast<int32_t>(read_u8(input)));
    list_message(out, " waves:%d", static_cast<int32_t>(read_u16(input)));
    patch.master_volume = static_cast<uint16_t>(read_u16(input));
    list_message(out, " vol:%d", static_cast<int32_t>(patch.master_volume));
    uint32_t data_size = read_u32(input);
    read_reserved(input, text, 36);
    error = check_read(input);
    if (failed(error)) {
        return error;
    }
    list_size_and_position(out, input, data_size);
    return no_error();
}

run_error read_instrument_header(FILE* input, const listing& out, uint8_t* text)
{
    list_message(out, "\ninstr: %d", static_cast<int32_t>(read_u16(input)));
    read_field(input, text, 16);
    list_message(out, " %s", reinterpret_cast<const char*>(text));
    uint32_t instrument_size = read_u32(input);
    uint32_t layers = read_u8(input);
    list_message(out, " lays:%d", static_cast<int32_t>(layers));
    run_error error = check_not_ended(input);
    if (failed(error)) {
        return error;
    }
    if (layers > 1) {
        return stop_reading(input, error_more_layers);
    }
    read_reserved(input, text, 40);
    error = check_read(input);
    if (failed(error)) {
        return error;
    }
    list_size_and_position(out, input, instrument_size);
    return no_error();
}

run_error read_layer_header(FILE* input, const listing& out, uint8_t* text,
                            uint32_t wave_limit, patch_contents& patch)
{
    list_message(out, "\nlayer:%d", static_cast<int32_t>(read_u8(input)));
    list_message(out, ",%d", static_cast<int32_t>(read_u8(input)));
    uint32_t layer_size = read_u32(input);
    uint32_t wave_count = read_u8(input);
    list_message(out, " waves:%d", static_cast<int32_t>(wave_count));
    read_reserved(input, text, 40);
    run_error error = check_read(input);
    if (failed(error)) {
        return error;
    }
    list_size_and_position(out, input, layer_size);
    error = check_not_ended(input);
    if (failed(error)) {
        return error;
    }
    if (wave_count > wave_limit) {
        return stop_reading(input, error_more_waves);
    }
    patch.wave_count = wave_count;
    return no_error();
}

void read_wave_header(FILE* input, const listing& out, uint8_t* text, uint32_t k,
                      patch_wave& wave)
{
    read_field(input, text, 7);
    list_message(out, "\nwave:%d %s", static_cast<int32_t>(k), reinterpret_cast<const char*>(text));
    std::memcpy(wave.name, text, sizeof wave.name);
    wave.name[7] = 0;
    wave.fractions = static_cast<uint8_t>(read_u8(input));
    list_message(out, " frac:%x", static_cast<uint32_t>(wave.fractions));

    wave.wave_size = read_u32(input);
    wave.loop_start = read_u32(input);
    wave.loop_end = read_u32(input);
    list_message(out, " size:%x(%x->%x)", wave.wave_size, wave.loop_start, wave.loop_end);

    wave.sample_rate = static_cast<uint16_t>(read_u16(input));
    wave.low_frequency = read_u32(input);
    wave.high_frequency = read_u32(input);
    wave.root_frequency = read_u32(input);
    list_message(out, " rate:%d freq:%d(%d->%d)", static_cast<int32_t>(wave.sample_rate),
                 static_cast<int32_t>(wave.root_frequency / 1000),
                 static_cast<int32_t>(wave.low_frequency / 1000),
                 static_cast<int32_t>(wave.high_frequency / 1000));

    wave.tune = static_cast<int32_t>(read_u16(input));
    wave.balance = static_cast<uint8_t>(read_u8(input));
    list_message(out, "\ntune:%d bal:%d", wave.tune, static_cast<int32_t>(wave.balance));

    read_field(input, wave.envelope_rates, -6);
    read_field(input, wave.envelope_offsets, -6);

    read_reserved(input, text, 3);  // tremolo sweep, rate and depth
    wave.vibrato_sweep = static_cast<uint8_t>(read_u8(input));
    wave.vibrato_rate = static_cast<uint8_t>(read_u8(input));
    wave.vibrato_depth = static_cast<uint8_t>(read_u8(input));
    wave.modes = static_cast<uint8_t>(read_u8(input));
    list_message(out, " mode:%x", static_cast<uint32_t>(wave.modes));

    wave.scale_frequency = static_cast<uint16_t>(read_u16(input));
    wave.scale_factor = static_cast<uint16_t>(read_u16(input));
    list_message(out, " sfreq:%x sfac:%x", static_cast<uint32_t>(wave.scale_frequency),
                 static_cast<uint32_t>(wave.scale_factor));
    read_reserved(input, text, 36);
}

// Each wave header, then a jump over its sample data.
run_error read_waves(FILE* input, const listing& out, uint8_t* text, patch_contents& patch)
{
    for (uint32_t k = 0; k < patch.wave_count; ++k) {
        patch_wave& wave = patch.waves[k];
        read_wave_header(input, out, text, k, wave);
        patch.headers_read = k + 1;
        // A header that ran past the end belongs to no real wave.
        run_error error = check_not_ended(input);
        if (failed(error)) {
            return error;
        }
        wave.data_offset = stream_position(input);
        if (!seek_forward(input, wave.wave_size)) {
            return error_of(error_read_patch);
        }
    }
    return no_error();
}

// Selection sort by ascending low frequency; lists the order.
void sort_waves(const listing& out, patch_contents& patch)
{
    const patch_wave* wave_table = patch.waves;
    const uint32_t wave_count = patch.wave_count;
    uint8_t* sort_order = patch.sort_order;
    list_message(out, "\nSort:");
    for (uint32_t i = 0; i < wave_count; ++i) {
        sort_order[i] = static_cast<uint8_t>(i);
    }
    for (uint32_t i = 0; i < wave_count; ++i) {
        uint32_t lowest = i;
        for (uint32_t j = i; j < wave_count; ++j) {
            if (wave_table[sort_order[j]].low_frequency <
                wave_table[sort_order[lowest]].low_frequency) {
                lowest = j;
            }
        }
        if (lowest != i) {
            uint8_t swapped = sort_order[i];
            sort_order[i] = sort_order[lowest];
            sort_order[lowest] = swapped;
        }
    }
    for (uint32_t i = 0; i < wave_count; ++i) {
        list_message(out, " %d", static_cast<int32_t>(sort_order[i]));
    }
}

}  // namespace

run_error read_patch(FILE* input, uint32_t wave_limit, const listing& out, patch_contents& patch)
{
    uint8_t text[text_capacity] = {};
    patch.wave_count = 0;
    patch.headers_read = 0;

    run_error error = read_patch_header(input, out, text, patch);
    if (!failed(error)) {
        error = read_instrument_header(input, out, text);
    }
    if (!failed(error)) {
        error = read_layer_header(input, out, text, wave_limit, patch);
    }
    if (!failed(error)) {
        error = read_waves(input, out, text, patch);
    }
    if (!failed(error)) {
        sort_waves(out, patch);
    }
    return error;
}
