// The GUS patch file as read, all integers little-endian:
//
// Patch header, 129 bytes, at offset 0
//   offset  size  field
//        0    12  header text
//       12    10  id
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
#include "patch/gus_patch.h"

#include <cstring>

#include "patch/faithful.h"
#include "patch/patch_wave.h"
#include "patch/xi_instrument.h"
#include "patch/xi_samples.h"
#include "support/log.h"
#include "support/platform.h"
#include "support/stream.h"

namespace {

const int32_t text_capacity = 100;

// The listing prints positions as the 32-bit values "%d" shows.
int32_t position_of(FILE* input)
{
    return as_signed32(static_cast<uint32_t>(stream_position(input)));
}

void list_size_and_position(FILE* input, uint32_t size)
{
    int32_t position = position_of(input);
    uint32_t end = static_cast<uint32_t>(position) + size;
    log_message(" size:%d (pos:%d->%d)", as_signed32(size), position, as_signed32(end));
}

void read_reserved(FILE* input, uint8_t* text, int32_t count)
{
    read_field(input, text, count);
}

// Stops the run with `code`, or as a failed read when the stream failed:
// a failed read gives 255s that the limits would take for real values.
[[noreturn]] void stop_reading(FILE* input, tembrix_error code)
{
    fatal_error(stream_failed(input) ? error_read_patch : code);
}

void check_read(FILE* input)
{
    if (stream_failed(input)) {
        fatal_error(error_read_patch);
    }
}

// Returns the master volume.
uint16_t read_patch_header(FILE* input, uint8_t* text)
{
    read_field(input, text, 12);
    log_message("%s", reinterpret_cast<const char*>(text));
    if (stream_failed(input) || stream_at_end(input)) {
        stop_reading(input, error_wrong_patch);
    }
    read_field(input, text, 10);
    log_message("; %s", reinterpret_cast<const char*>(text));
    read_field(input, text, 60);
    log_message("; %s", reinterpret_cast<const char*>(text));
    if (stream_failed(input) || stream_at_end(input)) {
        stop_reading(input, error_wrong_patch);
    }

    uint32_t instruments = read_u8(input);
    log_message("\ninstrs:%d", static_cast<int32_t>(instruments));
    if (instruments > 1) {
        stop_reading(input, error_more_instruments);
    }
    log_message(" voic:%d", static_cast<int32_t>(read_u8(input)));
    log_message(" chan:%d", static_cast<int32_t>(read_u8(input)));
    log_message(" waves:%d", static_cast<int32_t>(read_u16(input)));
    uint16_t master_volume = static_cast<uint16_t>(read_u16(input));
    log_message(" vol:%d", static_cast<int32_t>(master_volume));
    uint32_t data_size = read_u32(input);
    read_reserved(input, text, 36);
    check_read(input);
    list_size_and_position(input, data_size);
    return master_volume;
}

void read_instrument_header(FILE* input, uint8_t* text)
{
    log_message("\ninstr: %d", static_cast<int32_t>(read_u16(input)));
    read_field(input, text, 16);
    log_message(" %s", reinterpret_cast<const char*>(text));
    uint32_t instrument_size = read_u32(input);
    uint32_t layers = read_u8(input);
    log_message(" lays:%d", static_cast<int32_t>(layers));
    if (layers > 1) {
        stop_reading(input, error_more_layers);
    }
    read_reserved(input, text, 40);
    check_read(input);
    list_size_and_position(input, instrument_size);
}

// Returns the layer's wave count.
uint32_t read_layer_header(FILE* input, uint8_t* text)
{
    log_message("\nlayer:%d", static_cast<int32_t>(read_u8(input)));
    log_message(",%d", static_cast<int32_t>(read_u8(input)));
    uint32_t layer_size = read_u32(input);
    uint32_t wave_count = read_u8(input);
    log_message(" waves:%d", static_cast<int32_t>(wave_count));
    read_reserved(input, text, 40);
    check_read(input);
    list_size_and_position(input, layer_size);
    if (wave_count > max_waves && !faithful_on) {
        stop_reading(input, error_more_waves);
    }
    return wave_count;
}

// "env": the first wave's six rates, six offsets and six zero bytes, of the
// last patch read. Only that patch's envelope survives a run, so the file is
// written once, when the run ends (a failed run too), and not for every
// patch of a set. A failure to write it is silent.
uint8_t envelope_side_file[18];
bool envelope_side_file_pending = false;

void write_envelope_side_file()
{
    if (!envelope_side_file_pending) {
        return;
    }
    envelope_side_file_pending = false;
    FILE* env = create_output("env", name_as_given);
    if (env == nullptr) {
        return;
    }
    for (uint8_t byte : envelope_side_file) {
        write_u8(env, byte);
    }
    complete_output(env);
}

void keep_envelope_side_file(const patch_wave& wave)
{
    std::memcpy(envelope_side_file, wave.envelope_rates, 6);
    std::memcpy(envelope_side_file + 6, wave.envelope_offsets, 6);
    std::memset(envelope_side_file + 12, 0, 6);
    envelope_side_file_pending = true;
    at_run_end(write_envelope_side_file);
}

void read_wave_header(FILE* input, uint8_t* text, uint32_t k, patch_wave& wave)
{
    read_field(input, text, 7);
    log_message("\nwave:%d %s", static_cast<int32_t>(k), reinterpret_cast<const char*>(text));
    std::memcpy(wave.name, text, sizeof wave.name);
    wave.name[7] = 0;
    wave.fractions = static_cast<uint8_t>(read_u8(input));
    log_message(" frac:%x", static_cast<uint32_t>(wave.fractions));

    wave.wave_size = read_u32(input);
    wave.loop_start = read_u32(input);
    wave.loop_end = read_u32(input);
    log_message(" size:%x(%x->%x)", wave.wave_size, wave.loop_start, wave.loop_end);

    wave.sample_rate = static_cast<uint16_t>(read_u16(input));
    wave.low_frequency = read_u32(input);
    wave.high_frequency = read_u32(input);
    wave.root_frequency = read_u32(input);
    log_message(" rate:%d freq:%d(%d->%d)", static_cast<int32_t>(wave.sample_rate),
                static_cast<int32_t>(wave.root_frequency / 1000),
                static_cast<int32_t>(wave.low_frequency / 1000),
                static_cast<int32_t>(wave.high_frequency / 1000));

    wave.tune = static_cast<int32_t>(read_u16(input));
    wave.balance = static_cast<uint8_t>(read_u8(input));
    log_message("\ntune:%d bal:%d", wave.tune, static_cast<int32_t>(wave.balance));

    read_field(input, wave.envelope_rates, -6);
    read_field(input, wave.envelope_offsets, -6);
    if (k == 0) {
        keep_envelope_side_file(wave);
    }

    read_reserved(input, text, 3);  // tremolo sweep, rate and depth
    wave.vibrato_sweep = static_cast<uint8_t>(read_u8(input));
    wave.vibrato_rate = static_cast<uint8_t>(read_u8(input));
    wave.vibrato_depth = static_cast<uint8_t>(read_u8(input));
    wave.modes = static_cast<uint8_t>(read_u8(input));
    log_message(" mode:%x", static_cast<uint32_t>(wave.modes));

    wave.scale_frequency = static_cast<uint16_t>(read_u16(input));
    wave.scale_factor = static_cast<uint16_t>(read_u16(input));
    log_message(" sfreq:%x sfac:%x", static_cast<uint32_t>(wave.scale_frequency),
                static_cast<uint32_t>(wave.scale_factor));
    read_reserved(input, text, 36);
}

// Selection sort by ascending low frequency; lists the order.
void sort_waves(const patch_wave* wave_table, uint32_t wave_count, uint8_t* sort_order)
{
    log_message("\nSort:");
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
        log_message(" %d", static_cast<int32_t>(sort_order[i]));
    }
}

}  // namespace

void convert_patch(FILE* input, FILE* output)
{
    uint8_t text[text_capacity] = {};
    patch_contents patch = {};

    patch.master_volume = read_patch_header(input, text);
    read_instrument_header(input, text);
    patch.wave_count = read_layer_header(input, text);

    for (uint32_t k = 0; k < patch.wave_count; ++k) {
        patch_wave& wave = patch.waves[k];
        read_wave_header(input, text, k, wave);
        // A header that ran past the end belongs to no real wave.
        if (stream_failed(input) || stream_at_end(input)) {
            stop_reading(input, error_wrong_patch);
        }
        wave.data_offset = static_cast<uint32_t>(stream_position(input));
        if (!seek_forward(input, wave.wave_size)) {
            fatal_error(error_read_patch);
        }
    }

    sort_waves(patch.waves, patch.wave_count, patch.sort_order);
    if (output == nullptr) {
        return;
    }
    if (faithful_on) {
        write_faithful_xi(input, output, patch);
        return;
    }
    write_xi_instrument(output, patch);
    write_xi_samples(input, output, patch);
}
