// The note match, the length check and the sound measures of a whole song.
#include "song_measure.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>

namespace render {

const char* clock_name(xm_clock clock)
{
    return clock == xm_clock::module ? "module clock" : "libopenmpt clock";
}

// ------------------------------------------------------------ note match

namespace {

// Drums are told apart by key and melodic notes by program, so a note on key 38 is part "drum 38"
// or, say, "program 5". The channel plays no role: two channels on the same program form one part.
std::string part_of(const midi_note_on& n)
{
    return n.drum ? "drum " + std::to_string(n.key) : "program " + std::to_string(n.program);
}

// A start of an XM note in the clock that match_notes was asked for. `index` points back into
// xm.notes, because the slots are split by key and sorted by time.
struct xm_slot {
    double seconds, tick;
    size_t index;
};

// One pass of the match over one key: the MIDI notes in time order, each
// taking the earliest free XM note within its reach (the order that
// matches the most on a line), among those at the same time the one whose
// instrument is the part's `preferred`.
void match_key(const std::vector<size_t>& midi_notes, const midi_song& midi,
               const std::vector<xm_slot>& slots, const xm_timeline& xm, double tolerance,
               const std::map<std::string, int>& preferred, std::vector<long>& claimed_by,
               std::vector<long>& match_of)
{
    // `first` only moves forward, which works because the MIDI notes come in time order: a slot
    // too early for this note is too early for the later ones as well.
    size_t first = 0;
    for (size_t m : midi_notes) {
        const midi_note_on& n = midi.notes[m];
        // The reach is measured in the slot's own tick. With a tolerance of 1 and a tick of 0.02
        // s, a MIDI note at 1.00 s reaches slots from 0.98 to 1.02 s. The 1e-9 keeps rounding from
        // dropping a slot right on the edge.
        while (first < slots.size() &&
               slots[first].seconds < n.seconds - tolerance * slots[first].tick - 1e-9) {
            ++first;
        }
        auto want = preferred.find(part_of(n));
        long best = -1;
        for (size_t s = first; s < slots.size(); ++s) {
            if (slots[s].seconds > n.seconds + tolerance * slots[s].tick + 1e-9) {
                break;
            }
            // Tick lengths can differ between slots, so one that is out of reach may still follow
            // `first`; the distance is therefore tested again here, along with whether the slot is
            // taken.
            if (std::fabs(slots[s].seconds - n.seconds) > tolerance * slots[s].tick + 1e-9 ||
                claimed_by[slots[s].index] >= 0) {
                continue;
            }
            if (best < 0) {
                best = static_cast<long>(s);
            }
            // The preferred instrument wins only if it starts at the same moment as the earliest
            // free slot, so the preference never pushes a match to a later time.
            if (want != preferred.end() && xm.notes[slots[s].index].instrument == want->second &&
                slots[s].seconds <= slots[best].seconds + 1e-9) {
                best = static_cast<long>(s);
                break;
            }
        }
        if (best >= 0) {
            // Both directions are written together, which keeps the match one to one: claimed_by
            // is indexed by XM note, match_of by MIDI note, and -1 means none.
            claimed_by[slots[best].index] = static_cast<long>(m);
            match_of[m] = static_cast<long>(slots[best].index);
        }
    }
}

}  // namespace

// Splits both note lists by key, lets match_key pair them off key by key, then turns the pairs
// into counts and a list of the worst notes. check_pitch and check_levels later build on the
// xm_of_note it returns.
note_match match_notes(const midi_song& midi, const xm_timeline& xm, xm_clock clock,
                       double tolerance_ticks, size_t worst_count)
{
    note_match result;
    result.clock = clock;
    result.note_ons = midi.notes.size();

    // Keys are used as indices, so they must lie in 0 to 127. Each bucket keeps the order of
    // midi.notes, which match_key needs to be by time.
    std::vector<std::vector<size_t>> midi_by_key(128);
    for (size_t i = 0; i < midi.notes.size(); ++i) {
        midi_by_key[midi.notes[i].key].push_back(i);
    }
    std::vector<std::vector<xm_slot>> slots_by_key(128);
    for (size_t i = 0; i < xm.notes.size(); ++i) {
        const xm_note_start& x = xm.notes[i];
        // XM note 1 becomes key 12 and note 96 becomes key 107, the same range that `playable`
        // tests below.
        int key = x.note + 11;
        if (key < 128) {
            bool module = clock == xm_clock::module;
            slots_by_key[key].push_back(
                {module ? x.seconds : x.openmpt_seconds, module ? x.tick_seconds : x.openmpt_tick_seconds, i});
        }
    }
    for (auto& slots : slots_by_key) {
        // match_key stops at the first slot that is too late, so the slots must be in time order.
        // The stable sort leaves simultaneous starts in the order of xm.notes.
        std::stable_sort(slots.begin(), slots.end(),
                         [](const xm_slot& a, const xm_slot& b) { return a.seconds < b.seconds; });
    }

    // Twice: the first pass finds each part's instrument, the second
    // prefers it where the choice is free.
    std::map<std::string, int> preferred;
    std::vector<long> claimed_by, match_of;
    for (int pass = 0; pass < 2; ++pass) {
        // The claims start afresh in each pass; otherwise those of the first pass would block the
        // second.
        claimed_by.assign(xm.notes.size(), -1);
        match_of.assign(midi.notes.size(), -1);
        for (int key = 0; key < 128; ++key) {
            match_key(midi_by_key[key], midi, slots_by_key[key], xm, tolerance_ticks, preferred,
                      claimed_by, match_of);
        }
        // Cleared so that the counts handed back are those of the final match and not the sum of
        // both passes.
        result.part_instruments.clear();
        for (size_t m = 0; m < midi.notes.size(); ++m) {
            if (match_of[m] >= 0) {
                ++result.part_instruments[part_of(midi.notes[m])]
                                         [xm.notes[static_cast<size_t>(match_of[m])].instrument];
            }
        }
        preferred.clear();
        for (const auto& part : result.part_instruments) {
            // The instrument matched most often stands for the part. A part gets an entry only
            // through a match, so there is at least one element to pick from.
            auto most = std::max_element(part.second.begin(), part.second.end(),
                                         [](const auto& a, const auto& b) { return a.second < b.second; });
            preferred[part.first] = most->first;
        }
    }

    std::vector<note_offset> offsets;
    for (size_t m = 0; m < midi.notes.size(); ++m) {
        const midi_note_on& n = midi.notes[m];
        note_offset o;
        o.midi = n;
        // XM has 96 notes, here keys 12 to 107. A note outside still counts in note_ons, so it
        // lowers the percentage as well as being counted as unplayable.
        o.playable = n.key >= 12 && n.key <= 107;
        if (!o.playable) {
            ++result.unplayable;
        }
        long x = match_of[m];
        if (x < 0) {
            // The nearest start on the key, claimed or not.
            double nearest = 2.0;
            // An unmatched note reports the closest start on its key, with a negative offset if
            // that start is early. The search begins at 2 s, so a start that far away or farther
            // is not recorded.
            for (const xm_slot& s : slots_by_key[n.key]) {
                double d = s.seconds - n.seconds;
                if (std::fabs(d) < std::fabs(nearest)) {
                    nearest = d;
                    o.found = true;
                    o.offset_seconds = d;
                    o.offset_ticks = d / s.tick;
                    o.xm_instrument = xm.notes[s.index].instrument;
                }
            }
        } else {
            const xm_note_start& s = xm.notes[static_cast<size_t>(x)];
            double at = clock == xm_clock::module ? s.seconds : s.openmpt_seconds;
            double tick = clock == xm_clock::module ? s.tick_seconds : s.openmpt_tick_seconds;
            o.matched = o.found = true;
            o.offset_seconds = at - n.seconds;
            o.offset_ticks = o.offset_seconds / tick;
            o.xm_instrument = s.instrument;
            ++result.matched;
            // A matched XM note that makes no sound still counts as matched; it is only tallied
            // separately.
            if (!s.sounds) {
                ++result.silent_matches;
            }
            // `preferred` was worked out again after the second pass, so a stray is a note whose
            // instrument differs from its part's usual one in the final match.
            if (preferred[part_of(n)] != s.instrument) {
                ++result.instrument_strays;
            }
            result.max_matched_ticks = std::max(result.max_matched_ticks, std::fabs(o.offset_ticks));
        }
        offsets.push_back(o);
    }
    // XM notes above key 127 got no slot and so could not be claimed; they count as extra too.
    for (long c : claimed_by) {
        if (c < 0) {
            ++result.extra_xm_notes;
        }
    }
    result.xm_of_note = match_of;
    // A song without notes scores 100 and avoids a division by zero. With 5 of 8 notes matched the
    // result is 62.5.
    result.percent = result.note_ons == 0 ? 100.0 : 100.0 * result.matched / result.note_ons;
    // Unmatched notes come first, then the larger offsets in either direction, so cutting the list
    // to worst_count drops the mildest cases.
    std::stable_sort(offsets.begin(), offsets.end(), [](const note_offset& a, const note_offset& b) {
        if (a.matched != b.matched) {
            return !a.matched;
        }
        return std::fabs(a.offset_seconds) > std::fabs(b.offset_seconds);
    });
    offsets.resize(std::min(offsets.size(), worst_count));
    result.worst = offsets;
    return result;
}

// ----------------------------------------------------- pitch and level

pitch_check check_pitch(const midi_song& midi, const xm_timeline& xm, const note_match& match,
                        double tolerance_cents)
{
    pitch_check c;
    // Returns with `judged` not set by this function when the module does not use linear
    // frequencies, or when the match does not cover this MIDI song note for note.
    if (!xm.linear_frequencies || match.xm_of_note.size() != midi.notes.size()) {
        return c;
    }
    c.judged = true;
    // Turns the match around, from XM note to MIDI note, since the pitch rows name the XM note
    // they belong to.
    std::vector<long> midi_of_xm(xm.notes.size(), -1);
    for (size_t m = 0; m < match.xm_of_note.size(); ++m) {
        if (match.xm_of_note[m] >= 0) midi_of_xm[static_cast<size_t>(match.xm_of_note[m])] = static_cast<long>(m);
    }
    std::vector<std::vector<midi_bend>> bends(16);
    // Sorted by channel so that the bend in force can be found by a binary search; each channel's
    // bends must be in time order for that.
    for (const midi_bend& b : midi.bends) bends[b.channel].push_back(b);
    for (const xm_pitch_row& r : xm.pitch_rows) {
        if (r.note >= midi_of_xm.size() || midi_of_xm[r.note] < 0) continue;
        // Unsteady rows are counted apart and do not enter `rows`, so they neither help nor hurt
        // the percentage.
        if (!r.steady) {
            ++c.unsteady;
            continue;
        }
        const midi_note_on& n = midi.notes[static_cast<size_t>(midi_of_xm[r.note])];
        const std::vector<midi_bend>& on = bends[n.channel];
        // Finds the first bend after the row; the one before it is in force. The 1e-9 makes a bend
        // at the very moment of the row count as already made.
        auto after = std::upper_bound(on.begin(), on.end(), r.seconds + 1e-9,
                                      [](double t, const midi_bend& b) { return t < b.seconds; });
        // Before the channel's first bend the wanted pitch is 0. A bend of 2 semitones asks for
        // 200 cents, so a row at 195 is off by -5.
        double want = after == on.begin() ? 0.0 : 100 * std::prev(after)->semitones;
        double off = r.cents - want;
        ++c.rows;
        if (want != 0) ++c.bent;
        if (std::fabs(off) <= tolerance_cents + 1e-9) ++c.within;
        // Compared by size but stored with its sign, so the report shows whether the note was
        // sharp or flat.
        if (std::fabs(off) > std::fabs(c.worst_cents)) {
            c.worst_cents = off;
            c.worst_seconds = r.seconds;
            c.worst_channel = n.channel;
        }
    }
    c.percent = c.rows == 0 ? 100.0 : 100.0 * c.within / c.rows;
    return c;
}

level_check check_levels(const midi_song& midi, const xm_timeline& xm, const note_match& match,
                         double tolerance_db)
{
    level_check c;
    const double floor = -80;
    // Amplitude to dB, with zero and anything fainter than -80 dB held at -80 so that no infinity
    // reaches the differences.
    auto db = [&](double a) { return a > 0 ? std::max(floor, 20 * std::log10(a)) : floor; };
    struct one {
        size_t midi;
        double difference, step;
    };
    std::map<std::string, std::vector<one>> parts;
    for (size_t m = 0; m < midi.notes.size() && m < match.xm_of_note.size(); ++m) {
        if (match.xm_of_note[m] < 0) continue;
        const xm_note_start& x = xm.notes[static_cast<size_t>(match.xm_of_note[m])];
        // A negative start volume takes the note out of the check; zero is a real volume and stays
        // in.
        if (x.start_volume < 0) continue;
        const midi_note_on& n = midi.notes[m];
        // Velocity, volume and expression at 127 give 1, or 0 dB. With this exponent, halving
        // their product lowers the level by 10 dB.
        double timidity = std::pow(n.velocity * static_cast<double>(n.volume) * n.expression / (127.0 * 127 * 127),
                                   1.66096404744);
        // XM volumes are whole numbers, so half a step of rounding is allowed on top of the
        // tolerance. That is about 0.14 dB at volume 32 but 3.5 dB at volume 1.
        double step = x.start_volume > 0 ? 20 * std::log10((x.start_volume + 0.5) / x.start_volume) : 0;
        parts[part_of(n)].push_back({m, db(x.start_volume / 64.0) - db(timidity), step});
    }
    for (auto& part : parts) {
        std::vector<double> d;
        for (const one& o : part.second) d.push_back(o.difference);
        // The median of a part is its constant gain between the two sides, and only departures
        // from it count. Differences of -6, -6 and -3 dB give a median of -6 and one note off by
        // 3. For an even count this takes the upper of the middle two.
        std::nth_element(d.begin(), d.begin() + static_cast<long>(d.size() / 2), d.end());
        double median = d[d.size() / 2];
        for (const one& o : part.second) {
            double off = o.difference - median;
            ++c.notes;
            if (std::fabs(off) <= tolerance_db + o.step + 1e-9) ++c.within;
            if (std::fabs(off) > std::fabs(c.worst_db)) {
                c.worst_db = off;
                c.worst = midi.notes[o.midi];
            }
        }
    }
    c.percent = c.notes == 0 ? 100.0 : 100.0 * c.within / c.notes;
    return c;
}

// ---------------------------------------------------------------- length

length_check check_length(const midi_song& midi, const xm_timeline& xm, double openmpt_estimate)
{
    length_check c;
    c.song_seconds = midi.last_event_seconds;
    c.last_note_off_seconds = midi.last_note_off_seconds;
    c.module_seconds = xm.seconds;
    c.openmpt_seconds = xm.openmpt_seconds;
    c.openmpt_estimate = openmpt_estimate;
    // The module may fall short by 2 percent, but by no more than 1 s: a 30 s song must last 29.4
    // s, a 200 s song 199 s.
    c.shortest = c.song_seconds - std::min(0.02 * c.song_seconds, 1.0);
    c.longest = c.song_seconds + 5.0;
    std::vector<double> lengths = {c.module_seconds, c.openmpt_seconds};
    // An estimate of zero or less is left out, as it would otherwise become the shortest length
    // and fail the check.
    if (openmpt_estimate > 0) {
        lengths.push_back(openmpt_estimate);
    }
    double least = *std::min_element(lengths.begin(), lengths.end());
    double most = *std::max_element(lengths.begin(), lengths.end());
    // The shortest length is held against the lower bound and the longest against the upper one,
    // so a single clock out of range is enough to fail.
    c.long_enough = least >= c.shortest - 1e-9;
    c.not_too_long = most <= c.longest + 1e-9;
    // The same bounds counted from the last note-off instead of the last event. They give a
    // separate verdict and leave long_enough and not_too_long alone.
    c.shortest_by_key_up = c.last_note_off_seconds - std::min(0.02 * c.last_note_off_seconds, 1.0);
    c.longest_by_key_up = c.last_note_off_seconds + 5.0;
    c.fits_key_up = least >= c.shortest_by_key_up - 1e-9 && most <= c.longest_by_key_up + 1e-9;
    return c;
}

// ---------------------------------------------------------------- sound

namespace {

const double pi = 3.14159265358979323846;
const double floor_db = -60;
// Frames more than 50 dB below the render's mean count as silent in shape_of, and get no weight in
// compare_sounds if both renders are that quiet.
const double silent_db = -50;

// What fft and analyse_sound need for one window size, worked out once. The tables fit only inputs
// of analysis_window samples.
struct fft_tables {
    std::vector<double> window;
    std::vector<std::complex<double>> twiddles;
    std::vector<size_t> reversed;
    std::vector<int> band_of_bin;  // -1: outside the bands
};

const fft_tables& tables()
{
    static const fft_tables t = [] {
        fft_tables t;
        const size_t n = analysis_window;
        t.window.resize(n);
        for (size_t i = 0; i < n; ++i) {
            // A Hann window: 0 at the first sample, rising to 1 in the middle, so that the cut
            // edges of a frame do not smear energy into other bands.
            t.window[i] = 0.5 - 0.5 * std::cos(2 * pi * i / n);
        }
        for (size_t i = 0; i < n / 2; ++i) {
            t.twiddles.push_back(std::polar(1.0, -2 * pi * i / n));
        }
        size_t bits = 0;
        while ((size_t(1) << bits) < n) ++bits;
        // The position with its bits in reverse order, where the FFT wants each sample first. With
        // 8 points, 1 (001) goes to 4 (100). This needs a window length that is a power of two.
        t.reversed.resize(n);
        for (size_t i = 0; i < n; ++i) {
            size_t r = 0;
            for (size_t b = 0; b < bits; ++b) {
                if (i & (size_t(1) << b)) r |= size_t(1) << (bits - 1 - b);
            }
            t.reversed[i] = r;
        }
        t.band_of_bin.assign(n / 2 + 1, -1);
        for (size_t bin = 0; bin <= n / 2; ++bin) {
            double hz = static_cast<double>(bin) * sample_rate / n;
            for (size_t b = 0; b < band_count; ++b) {
                double centre = band_centre_hz(b);
                // A band reaches a sixth of an octave either side of its centre, so the one at
                // 1000 Hz takes about 891 to 1122 Hz. The upper edge is excluded because the next
                // band starts there.
                if (hz >= centre * std::pow(2.0, -1.0 / 6) && hz < centre * std::pow(2.0, 1.0 / 6)) {
                    t.band_of_bin[bin] = static_cast<int>(b);
                }
            }
        }
        return t;
    }();
    return t;
}

// A radix-2 transform in place: reorder first, then join blocks of 2, 4, 8 and so on up to the
// full length. `x` must hold exactly analysis_window values, as the tables are built for that
// size.
void fft(std::vector<std::complex<double>>& x)
{
    const fft_tables& t = tables();
    const size_t n = x.size();
    for (size_t i = 0; i < n; ++i) {
        // Each pair is swapped only from its lower index; without the test the second visit would
        // swap it back.
        if (t.reversed[i] > i) std::swap(x[i], x[t.reversed[i]]);
    }
    for (size_t size = 2; size <= n; size *= 2) {
        // The twiddles are stored for the full length, so a shorter block steps through them in
        // strides: n/2 for blocks of 2, down to 1 in the last round.
        size_t step = n / size;
        for (size_t start = 0; start < n; start += size) {
            for (size_t k = 0; k < size / 2; ++k) {
                std::complex<double> u = x[start + k];
                std::complex<double> v = x[start + k + size / 2] * t.twiddles[k * step];
                x[start + k] = u + v;
                x[start + k + size / 2] = u - v;
            }
        }
    }
}

double frame_total(const std::array<float, band_count>& bands)
{
    double sum = 0;
    for (float e : bands) sum += e;
    return sum;
}

// A frame's level in dB of the render's mean; -200 for silence.
double level_db(const sound_features& f, size_t frame)
{
    // Frames past the end count as silence, which lets compare_sounds run over the longer of two
    // renders.
    if (frame >= f.bands.size() || f.mean_energy <= 0) return -200;
    double e = frame_total(f.bands[frame]);
    return e > 0 ? 10 * std::log10(e / f.mean_energy) : -200;
}

// The spectrum of a frame relative to its own total, so loudness drops out: a band with half the
// frame's energy reads -3 dB. A silent frame has every band at the floor.
std::array<double, band_count> shape_of(const sound_features& f, size_t frame)
{
    std::array<double, band_count> s;
    s.fill(floor_db);
    if (level_db(f, frame) < silent_db) return s;
    double total = frame_total(f.bands[frame]);
    for (size_t b = 0; b < band_count; ++b) {
        double e = f.bands[frame][b];
        s[b] = e > 0 ? std::max(floor_db, 10 * std::log10(e / total)) : floor_db;
    }
    return s;
}

double register_db(const sound_features& f, size_t frame, size_t reg)
{
    if (frame >= f.bands.size() || f.mean_energy <= 0) return floor_db;
    double e = 0;
    // Three bands make a register, so register 2 adds up bands 6 to 8. The level is relative to
    // the whole render's mean, not the frame's, so that the curve follows the music over time.
    for (size_t b = 3 * reg; b < std::min(band_count, 3 * reg + 3); ++b) e += f.bands[frame][b];
    return e > 0 ? std::max(floor_db, 10 * std::log10(e / f.mean_energy)) : floor_db;
}

// Pearson's correlation over the pairs where either lies above the floor;
// NaN when fewer than 10 do or either does not vary.
double correlation(const std::vector<double>& a, const std::vector<double>& b)
{
    double n = 0, sa = 0, sb = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        // Pairs with both values at the floor are dropped, because shared silence would otherwise
        // raise the correlation.
        if (a[i] > floor_db || b[i] > floor_db) {
            ++n;
            sa += a[i];
            sb += b[i];
        }
    }
    if (n < 10) return std::numeric_limits<double>::quiet_NaN();
    double ma = sa / n, mb = sb / n, ab = 0, aa = 0, bb = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i] > floor_db || b[i] > floor_db) {
            ab += (a[i] - ma) * (b[i] - mb);
            aa += (a[i] - ma) * (a[i] - ma);
            bb += (b[i] - mb) * (b[i] - mb);
        }
    }
    // Two flat curves count as agreeing fully and a flat one against a moving one as not at all.
    // Either case would otherwise divide by zero.
    if (aa <= 0 || bb <= 0) return aa <= 0 && bb <= 0 ? 1.0 : 0.0;
    return ab / std::sqrt(aa * bb);
}

}  // namespace

double band_centre_hz(size_t band)
{
    // Steps of a third of an octave around band 13 at 1000 Hz: band 10 is 500 Hz and band 16 is
    // 2000 Hz.
    return 1000 * std::pow(2.0, (static_cast<double>(band) - 13) / 3);
}

double register_centre_hz(size_t reg)
{
    return band_centre_hz(std::min(band_count - 1, 3 * reg + 1));
}

sound_features analyse_sound(const stereo& audio, double seconds)
{
    const fft_tables& t = tables();
    const size_t n = analysis_window;
    // A positive `seconds` fixes the length, so a shorter render is filled up with silence and a
    // longer one cut. Otherwise the shorter channel decides.
    size_t length = seconds > 0 ? static_cast<size_t>(std::llround(seconds * sample_rate))
                                : std::min(audio.left.size(), audio.right.size());
    size_t have = std::min({length, audio.left.size(), audio.right.size()});
    sound_features f;
    // Rounded up, so a remainder shorter than one hop still gets a frame.
    size_t frames = (length + analysis_hop - 1) / analysis_hop;
    f.bands.resize(frames);
    std::vector<std::complex<double>> x(n);
    for (size_t k = 0; k < frames; ++k) {
        long centre = static_cast<long>(k * analysis_hop);
        for (size_t i = 0; i < n; ++i) {
            // Windows are centred on multiples of the hop, so the first one begins half a window
            // before the sound. Positions are signed for that reason, and those outside the audio
            // read as 0.
            long at = centre - static_cast<long>(n / 2) + static_cast<long>(i);
            double v = at >= 0 && static_cast<size_t>(at) < have
                           ? 0.5 * (static_cast<double>(audio.left[static_cast<size_t>(at)]) +
                                    audio.right[static_cast<size_t>(at)])
                           : 0.0;
            x[i] = v * t.window[i];
        }
        fft(x);
        std::array<double, band_count> e = {};
        // Bin 0, the constant offset of the signal, is left out. std::norm is the squared
        // magnitude, so the bands add up energy.
        for (size_t bin = 1; bin <= n / 2; ++bin) {
            int b = t.band_of_bin[bin];
            if (b >= 0) e[static_cast<size_t>(b)] += std::norm(x[bin]);
        }
        for (size_t b = 0; b < band_count; ++b) f.bands[k][b] = static_cast<float>(e[b]);
        f.mean_energy += frame_total(f.bands[k]);
    }
    if (frames > 0) f.mean_energy /= static_cast<double>(frames);
    return f;
}

sound_comparison compare_sounds(const sound_features& reference, const sound_features& other)
{
    sound_comparison c;
    const size_t frames = std::max(reference.bands.size(), other.bands.size());

    double weighted = 0, weights = 0;
    std::vector<double> loud_a(frames), loud_b(frames);
    for (size_t k = 0; k < frames; ++k) {
        double la = level_db(reference, k), lb = level_db(other, k);
        loud_a[k] = std::max(floor_db, la);
        loud_b[k] = std::max(floor_db, lb);
        // The louder of the two renders sets the weight: 1 at the mean level, 0.5 at -25 dB, 0
        // from -50 dB down, and above 1 for louder frames. If only one is silent, the frame still
        // counts and its missing sound shows as a large difference.
        double w = std::max(0.0, 1 + std::max(la, lb) / -silent_db);
        if (w <= 0) continue;
        std::array<double, band_count> sa = shape_of(reference, k), sb = shape_of(other, k);
        double sum = 0;
        for (size_t b = 0; b < band_count; ++b) sum += (sa[b] - sb[b]) * (sa[b] - sb[b]);
        // The root mean square of the band differences in dB, one figure per frame, averaged by
        // weight below.
        weighted += w * std::sqrt(sum / band_count);
        weights += w;
    }
    c.timbre_db = weights > 0 ? weighted / weights : 0;

    std::array<double, register_count> energy_a = {}, energy_b = {};
    double total_a = 0, total_b = 0;
    for (size_t k = 0; k < frames; ++k) {
        for (size_t b = 0; b < band_count; ++b) {
            size_t reg = std::min(register_count - 1, b / 3);
            double ea = k < reference.bands.size() ? reference.bands[k][b] : 0;
            double eb = k < other.bands.size() ? other.bands[k][b] : 0;
            energy_a[reg] += ea;
            energy_b[reg] += eb;
            total_a += ea;
            total_b += eb;
        }
    }
    double mean = 0, shares = 0;
    c.register_min = 1;
    for (size_t reg = 0; reg < register_count; ++reg) {
        std::vector<double> a(frames), b(frames);
        for (size_t k = 0; k < frames; ++k) {
            a[k] = register_db(reference, k, reg);
            b[k] = register_db(other, k, reg);
        }
        c.register_correlation[reg] = correlation(a, b);
        double share_a = total_a > 0 ? energy_a[reg] / total_a : 0;
        double share_b = total_b > 0 ? energy_b[reg] / total_b : 0;
        c.register_share[reg] = 0.5 * (share_a + share_b);
        // A register too sparse to correlate leaves both sums, so it does not pull the mean down.
        // Shares of 0.6 and 0.2 with correlations 0.9 and 0.5 give 0.64 / 0.8 = 0.8.
        if (!std::isnan(c.register_correlation[reg])) {
            mean += c.register_share[reg] * c.register_correlation[reg];
            shares += c.register_share[reg];
            // Registers holding under 1 percent of the energy cannot set the minimum; if none
            // qualifies it stays at 1.
            if (c.register_share[reg] >= 0.01) {
                c.register_min = std::min(c.register_min, c.register_correlation[reg]);
            }
        }
    }
    c.register_mean = shares > 0 ? mean / shares : 0;
    double r = correlation(loud_a, loud_b);
    c.loudness_correlation = std::isnan(r) ? 0 : r;

    // The lag: the other render's curve moved by up to 1 s either way.
    const long reach = static_cast<long>(std::ceil(1.0 / analysis_hop_seconds));
    double best = 0;  // no lag where nothing correlates
    for (long lag = -reach; lag <= reach; ++lag) {
        std::vector<double> shifted(frames, floor_db);
        for (size_t k = 0; k < frames; ++k) {
            // A positive lag reads the other render later, so lag_seconds is positive when that
            // render runs behind the reference. Frames moved in from outside stay at the floor.
            long from = static_cast<long>(k) + lag;
            if (from >= 0 && static_cast<size_t>(from) < frames) shifted[k] = loud_b[static_cast<size_t>(from)];
        }
        double q = correlation(loud_a, shifted);
        // A later lag must be clearly better to replace the best so far, so rounding noise cannot
        // decide between equal ones.
        if (!std::isnan(q) && q > best + 1e-12) {
            best = q;
            c.lag_seconds = lag * analysis_hop_seconds;
        }
    }
    return c;
}

// Puts silence in front and keeps the length, so the end of the audio is cut off by the same
// amount. A delay as long as the audio leaves only silence. `seconds` must not be negative, as the
// shift is unsigned.
stereo delayed(const stereo& audio, double seconds)
{
    size_t shift = static_cast<size_t>(std::llround(seconds * sample_rate));
    stereo out{samples(audio.left.size(), 0.0f), samples(audio.right.size(), 0.0f)};
    for (size_t i = shift; i < audio.left.size(); ++i) out.left[i] = audio.left[i - shift];
    for (size_t i = shift; i < audio.right.size(); ++i) out.right[i] = audio.right[i - shift];
    return out;
}

}  // namespace render
