#include "vibrato/vibrato.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr uint32_t RING_MASK = VIBRATO_RING_SIZE - 1;
constexpr uint32_t STATOR_MASK = (1u << 28) - 1;  // 4096 positions in 16.16
constexpr float FNORM = 1.0f / 65536.0f;

// Offsets from 1 sample (sine -1) through 1 + a (sine 0) to 1 + 2a samples (sine +1), 16.16.
std::vector<uint32_t> make_offset_table(double depth) {
    std::vector<uint32_t> table(VIBRATO_TABLE_SIZE);
    const double two_pi = 2.0 * 3.14159265358979323846;
    for (uint32_t i = 0; i < VIBRATO_TABLE_SIZE; ++i) {
        const double s = std::sin(two_pi * static_cast<double>(i) / VIBRATO_TABLE_SIZE);
        table[i] = static_cast<uint32_t>((1.0 + depth * (1.0 + s)) * 65536.0);
    }
    return table;
}

// Depth factor that keeps the delay swing in seconds of the base rate (44100 or 48000 Hz) at
// its double and quadruple; every other rate keeps the depth in samples.
uint32_t depth_scale_for_rate(int rate) {
    switch (rate) {
        case 88200:
        case 96000:
            return 2;
        case 176400:
        case 192000:
            return 4;
        default:
            return 1;
    }
}

// The set of `scale` (1, 2 or 4), built if it is not.
std::vector<std::vector<uint32_t>>& table_set(vibrato* vib, uint32_t scale) {
    std::vector<std::vector<uint32_t>>& set = scale == 4   ? vib->offset_table_x4
                                              : scale == 2 ? vib->offset_table_x2
                                                           : vib->offset_table;
    if (set.size() < vib->nb_levels) {
        set.clear();
        for (uint32_t l = 0; l < vib->nb_levels; ++l)
            set.push_back(make_offset_table(static_cast<double>(scale) *
                                            static_cast<double>(vib->levels[l])));
        const uint32_t top = *std::max_element(set[0].begin(), set[0].end());
        vib->max_delay[scale == 4 ? 2 : scale == 2 ? 1 : 0] = top >> 16;
    }
    return set;
}

}  // namespace

vibrato* vibrato_create(uint32_t nb_levels, const float* amp_levels, const char* name) {
    vibrato* vib = new vibrato;
    vib->name = name != nullptr ? name : "";
    vib->nb_levels = nb_levels;
    vib->stator = 0;
    vib->stator_increment = 0;
    vib->out_pos = 1023;
    vib->current_level = 0;
    vib->vib_freq = 6.0f;
    vib->chorus_mode = 0;
    vib->p_internal_buffer.assign(VIBRATO_RING_SIZE, 0.0f);
    vib->levels.assign(amp_levels, amp_levels + nb_levels);
    return vib;
}

void vibrato_prepare_sampling_rate(vibrato* vib, int sampling_rate) {
    if (vib == nullptr || sampling_rate <= 0 || vib->nb_levels == 0) return;
    table_set(vib, depth_scale_for_rate(sampling_rate));
}

void vibrato_free(vibrato* vib) {
    delete vib;
}

void vibrato_set_sampling_rate(void* object, int sampling_rate) {
    vibrato* vib = static_cast<vibrato*>(object);
    if (sampling_rate <= 0) return;
    vib->sample_rate = static_cast<uint32_t>(sampling_rate);
    // Table positions per sample in single precision, scaled to 16.16 with the historical factor
    // 65535 (so the sweep runs a hair slow) in double precision, truncated.
    const float positions = (4096.0f * vib->vib_freq) / static_cast<float>(sampling_rate);
    vib->stator_increment = static_cast<uint32_t>(static_cast<double>(positions) * 65535.0);
    vib->depth_scale = depth_scale_for_rate(sampling_rate);
}

void vibrato_set_block_size(void* object, int block_size) {
    vibrato* vib = static_cast<vibrato*>(object);
    vib->block_size = static_cast<uint32_t>(block_size);
}

void vibrato_clear(vibrato* vib) {
    std::fill(vib->p_internal_buffer.begin(), vib->p_internal_buffer.end(), 0.0f);
}

void vibrato_process(vibrato* vib, const float* in, float* out, int nsamples) {
    if (nsamples <= 0 || vib->nb_levels == 0) return;
    vib->current_level = 0;
    const uint32_t* offsets = table_set(vib, vib->depth_scale)[0].data();
    float* ring = vib->p_internal_buffer.data();
    uint32_t stator = vib->stator;
    const uint32_t increment = vib->stator_increment;
    uint32_t out_pos = vib->out_pos;
    for (int i = 0; i < nsamples; ++i) {
        const uint32_t idx = stator >> 16;
        stator = (stator + increment) & STATOR_MASK;
        const float x = in[i];
        const uint32_t pos = (out_pos << 16) + offsets[idx];
        const uint32_t j = (pos & ((1u << 27) - 1)) >> 16;
        const float w = static_cast<float>(pos & 0xFFFFu) * FNORM;
        const float g = w * x;
        ring[j] = (x - g) + ring[j];
        const uint32_t j1 = (j + 1) & RING_MASK;
        ring[j1] = g + ring[j1];
        out[i] = ring[out_pos];
        ring[out_pos] = 0.0f;
        out_pos = (out_pos + 1) & RING_MASK;
    }
    vib->stator = stator;
    vib->out_pos = out_pos;
}

void vibrato_feed(vibrato* vib, const float* in, float* scratch, int nsamples) {
    if (nsamples <= 0 || vib->nb_levels == 0) return;
    table_set(vib, vib->depth_scale);
    const uint32_t scale = vib->depth_scale;
    // A frame reads its own slot and writes the two at its delay, at most `max_delay` + 1
    // slots ahead. When the call ends, only the last `tail` frames' writes can lie at or beyond
    // the read position; every slot an earlier frame writes is read, and emptied, within the
    // call. And the ring holds nothing beyond `max_delay` slots from the read position (the
    // rest has been read since it was last written). So the frames before the tail need not
    // run: the slots they would read are emptied (which empties everything the ring held), the
    // sweep moves on as they would move it, and the tail runs as ever. The slots the tail
    // leaves filled start empty as they would have, and end as processing leaves them; what
    // the tail reads differs, but only the output, which nobody hears.
    const int tail = static_cast<int>(vib->max_delay[scale == 4 ? 2 : scale == 2 ? 1 : 0]) + 1;
    const int skipped = nsamples - tail;
    if (skipped < tail) {
        vibrato_process(vib, in, scratch, nsamples);
        return;
    }
    float* ring = vib->p_internal_buffer.data();
    const uint32_t cleared = std::min<uint32_t>(static_cast<uint32_t>(skipped), VIBRATO_RING_SIZE);
    const uint32_t first = std::min(cleared, VIBRATO_RING_SIZE - vib->out_pos);
    std::fill(ring + vib->out_pos, ring + vib->out_pos + first, 0.0f);
    std::fill(ring, ring + (cleared - first), 0.0f);
    vibrato_skip(vib, skipped);
    vibrato_process(vib, in + skipped, scratch + skipped, tail);
}

void vibrato_skip(vibrato* vib, int nframes) {
    if (nframes <= 0) return;
    // Both wrap at powers of two that divide 2^32, so one product stands for n steps.
    vib->stator =
        (vib->stator + vib->stator_increment * static_cast<uint32_t>(nframes)) & STATOR_MASK;
    vib->out_pos = (vib->out_pos + static_cast<uint32_t>(nframes)) & RING_MASK;
}
