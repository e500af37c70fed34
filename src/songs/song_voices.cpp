#include "songs/song_voices.h"

#include <cstddef>

namespace {

const uint32_t midi_channels = 16;
const int no_note = -1;

struct xm_channel_state {
    double busy_until;   // the end of its last note's sound
    uint32_t last_row;   // the row its last note began in
    int note;            // its last note, or no_note
    bool used[midi_channels];  // the MIDI channels that have used it
};

// A channel whose last note has ended, of those this MIDI channel has used
// (`own`) or of any; -1 when none is free.
int free_channel(const std::vector<xm_channel_state>& channels, uint32_t midi_channel,
                 const voice_note& note, bool own)
{
    for (size_t c = 0; c < channels.size(); ++c) {
        const xm_channel_state& state = channels[c];
        if (state.busy_until <= note.start && state.last_row < note.row &&
            (!own || state.used[midi_channel])) {
            return static_cast<int>(c);
        }
    }
    return -1;
}

// The channel whose note gives way: one whose note began in an earlier row
// (a row holds one note a channel), a released note before a held one, the
// one that began first of those.
int channel_giving_way(const std::vector<xm_channel_state>& channels,
                       const std::vector<voice_note>& notes, const voice_note& note)
{
    auto rank = [&](size_t c) {
        const voice_note& held = notes[static_cast<size_t>(channels[c].note)];
        int same_row = channels[c].last_row >= note.row ? 2 : 0;
        int still_held = held.key_off > note.start ? 1 : 0;
        return same_row + still_held;
    };
    size_t best = 0;
    for (size_t c = 1; c < channels.size(); ++c) {
        int r = rank(c);
        int best_rank = rank(best);
        if (r < best_rank ||
            (r == best_rank && notes[static_cast<size_t>(channels[c].note)].start <
                                   notes[static_cast<size_t>(channels[best].note)].start)) {
            best = c;
        }
    }
    return static_cast<int>(best);
}

}  // namespace

voice_plan plan_voices(const std::vector<voice_note>& notes, uint32_t max_channels)
{
    voice_plan plan;
    plan.channel.resize(notes.size(), 0);
    plan.cut_at.resize(notes.size(), 0.0);
    plan.notes_cut = 0;
    std::vector<xm_channel_state> channels;
    for (size_t n = 0; n < notes.size(); ++n) {
        const voice_note& note = notes[n];
        const uint32_t midi_channel = note.midi_channel % midi_channels;
        // Its own channel, else a new one, else any free one.
        int c = free_channel(channels, midi_channel, note, true);
        if (c < 0 && channels.size() < max_channels) {
            channels.push_back(xm_channel_state{0.0, 0, no_note, {}});
            c = static_cast<int>(channels.size()) - 1;
        } else if (c < 0) {
            c = free_channel(channels, midi_channel, note, false);
        }
        if (c < 0) {
            c = channel_giving_way(channels, notes, note);
            size_t cut = static_cast<size_t>(channels[static_cast<size_t>(c)].note);
            plan.cut_at[cut] = note.start;
            ++plan.notes_cut;
        }
        xm_channel_state& state = channels[static_cast<size_t>(c)];
        state.busy_until = note.end;
        state.last_row = note.row;
        state.note = static_cast<int>(n);
        state.used[midi_channel] = true;
        plan.channel[n] = static_cast<uint8_t>(c);
        plan.cut_at[n] = note.end;
    }
    uint32_t count = static_cast<uint32_t>(channels.size());
    plan.channel_count = count < 2 ? 2 : count + (count % 2);
    return plan;
}
