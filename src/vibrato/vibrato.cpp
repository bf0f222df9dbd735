#include "vibrato/vibrato.h"

#include <emmintrin.h>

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
        // With depth 2 the delay is 3 samples at entry 0, 5 at entry 1024 and 1 at entry 3072. For
        // a depth of zero or more it never falls below about one sample.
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
    // At 6 Hz and 48000 Hz, positions is 0.512 and the step 33553, so the 28-bit stator wraps
    // after about 8000 samples, a sixth of a second.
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

namespace {

// Frames worked together, at most: their slots, with the longest delay, stay inside the ring.
constexpr int RUN_CHUNK = 256;

// Calls f(slots, m, length) for each stretch of the ring that slots base + m0 .. base + m1 - 1
// occupy (two where they wrap).
template <typename F>
inline void over_slots(float* ring, uint32_t base, int m0, int m1, F f) {
    for (int m = m0; m < m1;) {
        const uint32_t s = (base + static_cast<uint32_t>(m)) & RING_MASK;
        const int length = std::min(m1 - m, static_cast<int>(VIBRATO_RING_SIZE - s));
        f(ring + s, m, length);
        m += length;
    }
}

// A run of n frames whose delays all have the whole part d, the first reading slot `base`.
// Frame k adds a[k] = x - g to slot base + k + d and g[k] = w x to the next one, so slot
// base + m receives g from frame m - d - 1 and then a from frame m - d, and frame m reads it
// after both (d >= 0: both frames come before m, or m itself for a[m] when d is 0). Worked
// slot by slot instead of frame by frame, every slot sees the same additions in the same order
// as processing frame by frame, without each frame waiting for the last one's store to the
// slot they share.
void pull_run(float* ring, uint32_t base, const float* a, const float* g, float* out, int n,
              int d) {
    if (n <= d) {  // a run shorter than its delay: slot by slot
        for (int m = 0; m <= n + d; ++m) {
            const uint32_t s = (base + static_cast<uint32_t>(m)) & RING_MASK;
            float v = ring[s];
            const int kg = m - d - 1, ka = m - d;
            if (kg >= 0 && kg < n) v = g[kg] + v;
            if (ka >= 0 && ka < n) v = a[ka] + v;
            if (m < n) {
                out[m] = v;
                ring[s] = 0.0f;
            } else {
                ring[s] = v;
            }
        }
        return;
    }
    const __m128 zero = _mm_setzero_ps();
    // Slots only earlier frames reached, read.
    over_slots(ring, base, 0, d, [&](float* r, int m, int length) {
        int t = 0;
        for (; t + 4 <= length; t += 4) {
            _mm_storeu_ps(out + m + t, _mm_loadu_ps(r + t));
            _mm_storeu_ps(r + t, zero);
        }
        for (; t < length; ++t) {
            out[m + t] = r[t];
            r[t] = 0.0f;
        }
    });
    {  // the frame before this run added its g already
        float* r = ring + ((base + static_cast<uint32_t>(d)) & RING_MASK);
        out[d] = a[0] + *r;
        *r = 0.0f;
    }
    // Slots both of their frames reach: read (m < n) or left for later calls (m >= n).
    over_slots(ring, base, d + 1, n + d, [&](float* r, int m, int length) {
        const float* ak = a + (m - d);
        const float* gk = g + (m - d - 1);
        const int reads = std::max(0, std::min(length, n - m));
        int t = 0;
        for (; t + 4 <= reads; t += 4) {
            _mm_storeu_ps(out + m + t,
                          _mm_add_ps(_mm_loadu_ps(ak + t),
                                     _mm_add_ps(_mm_loadu_ps(gk + t), _mm_loadu_ps(r + t))));
            _mm_storeu_ps(r + t, zero);
        }
        for (; t < reads; ++t) {
            out[m + t] = ak[t] + (gk[t] + r[t]);
            r[t] = 0.0f;
        }
        for (; t + 4 <= length; t += 4)
            _mm_storeu_ps(r + t, _mm_add_ps(_mm_loadu_ps(ak + t),
                                            _mm_add_ps(_mm_loadu_ps(gk + t), _mm_loadu_ps(r + t))));
        for (; t < length; ++t) r[t] = ak[t] + (gk[t] + r[t]);
    });
    float* r = ring + ((base + static_cast<uint32_t>(n + d)) & RING_MASK);
    *r = g[n - 1] + *r;  // the last frame's g, ahead of all
}

// The first frame after p whose whole delay differs from p's (or n), four frames a test.
int run_end(const uint32_t* delay, int p, int n) {
    const uint32_t d = delay[p];
    const __m128i dv = _mm_set1_epi32(static_cast<int>(d));
    int q = p + 1;
    for (; q + 4 <= n; q += 4) {
        const __m128i same =
            _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(delay + q)), dv);
        const int mask = _mm_movemask_ps(_mm_castsi128_ps(same));
        if (mask != 0xF) return q + __builtin_ctz(static_cast<unsigned>(~mask));
    }
    while (q < n && delay[q] == d) ++q;
    return q;
}

}  // namespace

void vibrato_process(vibrato* vib, const float* in, float* out, int nsamples) {
    if (nsamples <= 0 || vib->nb_levels == 0) return;
    vib->current_level = 0;
    const uint32_t* offsets = table_set(vib, vib->depth_scale)[0].data();
    const uint32_t scale = vib->depth_scale;
    const uint32_t longest = vib->max_delay[scale == 4 ? 2 : scale == 2 ? 1 : 0];
    float* ring = vib->p_internal_buffer.data();
    const uint32_t increment = vib->stator_increment;
    if (vib->frame_by_frame || nsamples < vib->run_min_frames ||
        longest + 2 + RUN_CHUNK > VIBRATO_RING_SIZE) {
        vibrato_cursor c{offsets, ring, vib->stator, increment, vib->out_pos};
        vibrato_frames(&c, in, out, nsamples);
        vibrato_close(vib, c);
        return;
    }
    ++vib->run_calls;
    alignas(16) uint32_t delay[RUN_CHUNK];
    alignas(16) float a[RUN_CHUNK], g[RUN_CHUNK];
    uint32_t stator = vib->stator;
    uint32_t out_pos = vib->out_pos;
    const __m128i fraction = _mm_set1_epi32(0xFFFF);
    const __m128 fnorm = _mm_set1_ps(FNORM);
    for (int done = 0; done < nsamples;) {
        const int n = std::min(nsamples - done, RUN_CHUNK);
        const float* x = in + done;
        // Each frame's offset from the sweep, its whole delay and the two parts of its sample,
        // as the frames compute them. The sweep wraps at 2^28, which divides 2^32: frame k's
        // position is the first one's plus k increments, masked, so no frame waits for the
        // one before.
        const uint32_t inc = increment, inc2 = 2 * increment, inc3 = 3 * increment;
        constexpr uint32_t TABLE_MASK = VIBRATO_TABLE_SIZE - 1;
        const uint32_t first_delay = offsets[stator >> 16] >> 16;
        const __m128i first = _mm_set1_epi32(static_cast<int>(first_delay));
        __m128i changed = _mm_setzero_si128();
        uint32_t sweep = stator;
        int k = 0;
        for (; k + 4 <= n; k += 4) {
            const uint32_t o0 = offsets[(sweep >> 16) & TABLE_MASK];
            const uint32_t o1 = offsets[((sweep + inc) >> 16) & TABLE_MASK];
            const uint32_t o2 = offsets[((sweep + inc2) >> 16) & TABLE_MASK];
            const uint32_t o3 = offsets[((sweep + inc3) >> 16) & TABLE_MASK];
            sweep += 4 * inc;
            const __m128i off = _mm_setr_epi32(static_cast<int>(o0), static_cast<int>(o1),
                                               static_cast<int>(o2), static_cast<int>(o3));
            const __m128 w = _mm_mul_ps(_mm_cvtepi32_ps(_mm_and_si128(off, fraction)), fnorm);
            const __m128 xv = _mm_loadu_ps(x + k);
            const __m128 gv = _mm_mul_ps(w, xv);
            _mm_store_ps(g + k, gv);
            _mm_store_ps(a + k, _mm_sub_ps(xv, gv));
            const __m128i whole = _mm_srli_epi32(off, 16);
            changed = _mm_or_si128(changed, _mm_xor_si128(whole, first));
            _mm_store_si128(reinterpret_cast<__m128i*>(delay + k), whole);
        }
        bool one_run = _mm_movemask_epi8(_mm_cmpeq_epi32(changed, _mm_setzero_si128())) == 0xFFFF;
        for (; k < n; ++k) {
            const uint32_t off = offsets[(sweep >> 16) & TABLE_MASK];
            sweep += inc;
            const float w = static_cast<float>(off & 0xFFFFu) * FNORM;
            g[k] = w * x[k];
            a[k] = x[k] - g[k];
            delay[k] = off >> 16;
            one_run = one_run && delay[k] == first_delay;
        }
        stator = sweep & STATOR_MASK;
        // Runs of one whole delay.
        if (one_run) {
            pull_run(ring, out_pos, a, g, out + done, n, static_cast<int>(first_delay));
        } else {
            for (int p = 0; p < n;) {
                const uint32_t d = delay[p];
                const int q = run_end(delay, p, n);
                pull_run(ring, (out_pos + static_cast<uint32_t>(p)) & RING_MASK, a + p, g + p,
                         out + done + p, q - p, static_cast<int>(d));
                p = q;
            }
        }
        out_pos = (out_pos + static_cast<uint32_t>(n)) & RING_MASK;
        done += n;
    }
    vib->stator = stator;
    vib->out_pos = out_pos;
}

bool vibrato_open(vibrato* vib, vibrato_cursor* c) {
    if (vib->nb_levels == 0) return false;
    vib->current_level = 0;
    *c = vibrato_cursor{table_set(vib, vib->depth_scale)[0].data(), vib->p_internal_buffer.data(),
                        vib->stator, vib->stator_increment, vib->out_pos};
    return true;
}

void vibrato_close(vibrato* vib, const vibrato_cursor& c) {
    vib->stator = c.stator;
    vib->out_pos = c.out_pos;
}

namespace {

// What vibrato_feed skips of an n-frame call (0: it works every frame), the skip done.
int feed_skip(vibrato* vib, int nsamples) {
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
    if (skipped < tail) return 0;
    float* ring = vib->p_internal_buffer.data();
    const uint32_t cleared = std::min<uint32_t>(static_cast<uint32_t>(skipped), VIBRATO_RING_SIZE);
    const uint32_t first = std::min(cleared, VIBRATO_RING_SIZE - vib->out_pos);
    std::fill(ring + vib->out_pos, ring + vib->out_pos + first, 0.0f);
    std::fill(ring, ring + (cleared - first), 0.0f);
    vibrato_skip(vib, skipped);
    return skipped;
}

}  // namespace

void vibrato_feed(vibrato* vib, const float* in, float* scratch, int nsamples) {
    if (nsamples <= 0 || vib->nb_levels == 0) return;
    const int skipped = feed_skip(vib, nsamples);
    vibrato_process(vib, in + skipped, scratch + skipped, nsamples - skipped);
}

int vibrato_feed_open(vibrato* vib, int nsamples, vibrato_cursor* c) {
    if (vib->nb_levels == 0) return -1;
    const int skipped = nsamples > 0 ? feed_skip(vib, nsamples) : 0;
    vibrato_open(vib, c);
    return skipped;
}

void vibrato_skip(vibrato* vib, int nframes) {
    if (nframes <= 0) return;
    // Both wrap at powers of two that divide 2^32, so one product stands for n steps.
    vib->stator =
        (vib->stator + vib->stator_increment * static_cast<uint32_t>(nframes)) & STATOR_MASK;
    vib->out_pos = (vib->out_pos + static_cast<uint32_t>(nframes)) & RING_MASK;
}
