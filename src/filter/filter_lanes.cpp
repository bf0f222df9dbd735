#include "filter/filter_lanes.h"

#include <emmintrin.h>

#include <cstdint>
#include <cstring>

namespace {

struct first_order {
    float a1, b0, b1, gain;
    float z1;
    float step(float x) {
        const float w = x - a1 * z1;
        const float y = (b0 * w + b1 * z1) * gain;
        z1 = w;
        return y;
    }
};

// Section `section` of a first-order filter (state at float offset 2 x section).
first_order load_first_order(const filter* f, int section) {
    return {f->a_coeffs[1], f->b_coeffs[0], f->b_coeffs[1], f->gain, f->z_buff[2 * section + 1]};
}

// After a section has run, z[0] holds the newest intermediate value, equal to z[1].
void store(filter* f, int section, const first_order& s) {
    f->z_buff[2 * section] = s.z1;
    f->z_buff[2 * section + 1] = s.z1;
}

}  // namespace

bool filter_lanes_fusable(const filter_lane_set& set) {
    const int orders[4] = {2, 2, 1, 1};
    for (int k = 0; k < 4; ++k) {
        const filter* f = set.stops[k];
        if (f->type != FILTER_IIR || f->order != orders[k] || f->nb_cascaded_stages != 0)
            return false;
    }
    for (const filter* f : {set.contour, set.bass})
        if (f->type != FILTER_IIR || f->order != 1 || f->nb_cascaded_stages != 1) return false;
    return true;
}

namespace {

// The four stops as the four lanes of one SSE2 recursion. The first-order stops run as
// second-order sections whose extra coefficients and state are +0, which leaves every value
// as the first-order section computes it. A switched-off stop adds nothing and keeps its state:
// its lane runs along (its output masked) and its state is simply not written back, which
// keeps the masking off the recursion's critical path.
struct stop_lanes {
    __m128 a1, a2, b0, b1, b2, gain, z1, z2, on;
    // One frame of the four stops (x broadcast): the recursion, returning the new intermediate
    // value w, and the outputs from it and the two before it. The outputs of a frame are
    // computed after the next frame's recursion, so that the recursion, the longer chain,
    // comes first in program order and the processor serves it first.
    __m128 recur(__m128 x) {
        const __m128 w = _mm_sub_ps(_mm_sub_ps(x, _mm_mul_ps(a1, z1)), _mm_mul_ps(a2, z2));
        z2 = z1;
        z1 = w;
        return w;
    }
    // Masked: a switched-off stop adds +0 (with every stop on, the mask, all ones, would leave
    // the outputs as they are and is not applied).
    template <bool kMasked>
    __m128 out(__m128 w, __m128 w1, __m128 w2) const {
        __m128 y = _mm_mul_ps(
            _mm_add_ps(_mm_add_ps(_mm_mul_ps(b0, w), _mm_mul_ps(b1, w1)), _mm_mul_ps(b2, w2)),
            gain);
        if constexpr (kMasked) y = _mm_and_ps(y, on);
        return y;
    }
    __m128 step(__m128 x) {
        const __m128 w1 = z1, w2 = z2;
        return out<true>(recur(x), w1, w2);
    }
};

stop_lanes load_stops(const filter_lane_set& set) {
    alignas(16) float a1[4], a2[4], b0[4], b1[4], b2[4], g[4], z1[4], z2[4], on[4];
    for (int k = 0; k < 4; ++k) {
        const filter* f = set.stops[k];
        const bool second = f->order == 2;
        a1[k] = f->a_coeffs[1];
        a2[k] = second ? f->a_coeffs[2] : 0.0f;
        b0[k] = f->b_coeffs[0];
        b1[k] = f->b_coeffs[1];
        b2[k] = second ? f->b_coeffs[2] : 0.0f;
        g[k] = f->gain;
        z1[k] = f->z_buff[1];
        z2[k] = second ? f->z_buff[2] : 0.0f;
        uint32_t bits = set.stop_on[k] ? 0xFFFFFFFFu : 0u;
        std::memcpy(&on[k], &bits, sizeof bits);
    }
    return {_mm_load_ps(a1), _mm_load_ps(a2), _mm_load_ps(b0), _mm_load_ps(b1), _mm_load_ps(b2),
            _mm_load_ps(g),  _mm_load_ps(z1), _mm_load_ps(z2), _mm_load_ps(on)};
}

void store_stops(const filter_lane_set& set, const stop_lanes& l) {
    alignas(16) float z1[4], z2[4];
    _mm_store_ps(z1, l.z1);
    _mm_store_ps(z2, l.z2);
    for (int k = 0; k < 4; ++k) {
        if (!set.stop_on[k]) continue;
        filter* f = set.stops[k];
        f->z_buff[0] = z1[k];
        f->z_buff[1] = z1[k];
        if (f->order == 2) f->z_buff[2] = z2[k];
    }
}

// One first-order section per lane: lane 0 the contour's, lane 1 the bass's (lanes 2 and 3 run
// on whatever the inputs carry there and are never read).
struct cascade_lanes {
    __m128 a1, b0, b1, gain, z1;
    __m128 step(__m128 x) {
        const __m128 w = _mm_sub_ps(x, _mm_mul_ps(a1, z1));
        const __m128 y = _mm_mul_ps(_mm_add_ps(_mm_mul_ps(b0, w), _mm_mul_ps(b1, z1)), gain);
        z1 = w;
        return y;
    }
};

cascade_lanes load_cascades(const first_order& c, const first_order& b) {
    return {_mm_setr_ps(c.a1, b.a1, 0.0f, 0.0f), _mm_setr_ps(c.b0, b.b0, 0.0f, 0.0f),
            _mm_setr_ps(c.b1, b.b1, 0.0f, 0.0f), _mm_setr_ps(c.gain, b.gain, 0.0f, 0.0f),
            _mm_setr_ps(c.z1, b.z1, 0.0f, 0.0f)};
}

float lane(__m128 v, int k) {
    alignas(16) float f[4];
    _mm_store_ps(f, v);
    return f[k];
}

// The four output sections as the four lanes of one recursion, each lane a frame behind the one
// before it: at step m, lane 0 is the contour's first section at frame m, lane 1 the bass's first
// at frame m - 1, lane 2 the contour's second at frame m - 2 and lane 3 the bass's second at
// frame m - 3. A second section takes its first section's output of two steps before (the same
// frame), so the step's input is the two new inputs beside lanes 0 and 1 of the output two
// steps back: one shuffle, and the recursion through the second sections spans two steps,
// which keeps it shorter per frame than the stops' own. Every lane computes exactly the scalar
// section's operations, in the same order.
struct skewed_cascades {
    __m128 a1, b0, b1, gain, z1;
    __m128 y1, y2;  // the outputs of steps m - 1 and m - 2
    // With every section's gain 1 (the instrument's), the product by it is exact and skipped,
    // as the filter module's own loops skip it.
    template <bool kGain = true>
    __m128 step(__m128 inputs) {
        const __m128 x = _mm_movelh_ps(inputs, y2);
        const __m128 w = _mm_sub_ps(x, _mm_mul_ps(a1, z1));
        __m128 y = _mm_add_ps(_mm_mul_ps(b0, w), _mm_mul_ps(b1, z1));
        if constexpr (kGain) y = _mm_mul_ps(y, gain);
        z1 = w;
        y2 = y1;
        y1 = y;
        return y;
    }
};

skewed_cascades load_skewed(const first_order& c0, const first_order& b0, const first_order& c1,
                            const first_order& b1) {
    return {_mm_setr_ps(c0.a1, b0.a1, c1.a1, b1.a1),
            _mm_setr_ps(c0.b0, b0.b0, c1.b0, b1.b0),
            _mm_setr_ps(c0.b1, b0.b1, c1.b1, b1.b1),
            _mm_setr_ps(c0.gain, b0.gain, c1.gain, b1.gain),
            _mm_setr_ps(c0.z1, b0.z1, c1.z1, b1.z1),
            _mm_setzero_ps(),
            _mm_setzero_ps()};
}

// Step m where some lane's frame lies outside the block (the block's first and last three
// steps, and blocks too short for the four-step loop): a lane outside runs on zeros, keeps its
// state and writes nothing.
__attribute__((always_inline)) inline void skewed_edge_step(skewed_cascades& s, int m, int nframes,
                                                            const float* stops_sum,
                                                            const float* bass_in, float* manual_out,
                                                            float* bass_out) {
    auto inside = [&](int frame) { return frame >= 0 && frame < nframes; };
    const __m128 inputs = _mm_setr_ps(inside(m) ? stops_sum[m] : 0.0f,
                                      inside(m - 1) ? bass_in[m - 1] : 0.0f, 0.0f, 0.0f);
    const __m128 before = s.z1;
    const __m128 y = s.step(inputs);
    const __m128i frame = _mm_sub_epi32(_mm_set1_epi32(m), _mm_setr_epi32(0, 1, 2, 3));
    const __m128 keep =
        _mm_castsi128_ps(_mm_or_si128(_mm_cmplt_epi32(frame, _mm_setzero_si128()),
                                      _mm_cmpgt_epi32(frame, _mm_set1_epi32(nframes - 1))));
    s.z1 = _mm_or_ps(_mm_and_ps(keep, before), _mm_andnot_ps(keep, s.z1));
    if (inside(m - 2)) manual_out[m - 2] = lane(y, 2);
    if (inside(m - 3)) bass_out[m - 3] = lane(y, 3);
}

// The four frames' sums of the stops' outputs y_f (stop k in lane k).
inline __m128 sum_stops(__m128 y0, __m128 y1, __m128 y2, __m128 y3) {
    _MM_TRANSPOSE4_PS(y0, y1, y2, y3);  // now y_k holds stop k over the four frames
    // Summed in stop order onto a cleared buffer, as the stops add one after another.
    __m128 sum = _mm_add_ps(_mm_setzero_ps(), y0);
    sum = _mm_add_ps(sum, y1);
    sum = _mm_add_ps(sum, y2);
    sum = _mm_add_ps(sum, y3);
    return sum;
}

// The stops over frames i .. i + 3 (as the four frames' sums, in stop order onto zero).
template <bool kMasked = true>
__attribute__((always_inline)) inline __m128 stops_four(stop_lanes* st, const float* scanner) {
    const __m128 p2 = st->z2, p1 = st->z1;
    const __m128 w0 = st->recur(_mm_set1_ps(scanner[0]));
    const __m128 w1 = st->recur(_mm_set1_ps(scanner[1]));
    const __m128 y0 = st->out<kMasked>(w0, p1, p2);
    const __m128 w2 = st->recur(_mm_set1_ps(scanner[2]));
    const __m128 y1 = st->out<kMasked>(w1, w0, p1);
    const __m128 w3 = st->recur(_mm_set1_ps(scanner[3]));
    const __m128 y2 = st->out<kMasked>(w2, w1, w0);
    const __m128 y3 = st->out<kMasked>(w3, w2, w1);
    return sum_stops(y0, y1, y2, y3);
}

// The stops' frames from i on, one at a time.
void stops_tail(stop_lanes* st, const float* scanner, float* stops_sum, int i, int nframes) {
    for (; i < nframes; ++i) {
        const __m128 y = st->step(_mm_set1_ps(scanner[i]));
        float sum = 0.0f + _mm_cvtss_f32(y);
        sum = sum + _mm_cvtss_f32(_mm_shuffle_ps(y, y, 1));
        sum = sum + _mm_cvtss_f32(_mm_shuffle_ps(y, y, 2));
        sum = sum + _mm_cvtss_f32(_mm_shuffle_ps(y, y, 3));
        stops_sum[i] = sum;
    }
}

// The block with steady contour coefficients: the stops four frames at a time and, beside
// them, the skewed cascades on the four frames before (their sums still in a register), so
// that the cascades' recursion is independent of the stops' and fills in beside it. Both
// recursions are local here, so that their state stays in registers through the loop.
// Steps m .. m + 3, every lane's frame inside the block: lane 0 takes the sums of frames
// m .. m + 3, lane 1 the bass input of frames m - 1 .. m + 2.
template <bool kGain>
__attribute__((always_inline)) inline void four_cascade_steps(skewed_cascades& cs, __m128 sums,
                                                              int m, const float* bass_in,
                                                              float* manual_out, float* bass_out) {
    const __m128 b = _mm_loadu_ps(bass_in + m - 1);
    const __m128 lo = _mm_unpacklo_ps(sums, b);  // s0 b-1 s1 b0
    const __m128 hi = _mm_unpackhi_ps(sums, b);  // s2 b1 s3 b2
    const __m128 q0 = cs.template step<kGain>(lo);
    const __m128 q1 = cs.template step<kGain>(_mm_movehl_ps(lo, lo));
    const __m128 q2 = cs.template step<kGain>(hi);
    const __m128 q3 = cs.template step<kGain>(_mm_movehl_ps(hi, hi));
    // Lane 2: the contour of frames m - 2 .. m + 1; lane 3: the bass of m - 3 .. m.
    const __m128 u = _mm_unpackhi_ps(q0, q1);  // c(m-2) c(m-1) b(m-3) b(m-2)
    const __m128 v = _mm_unpackhi_ps(q2, q3);  // c(m) c(m+1) b(m-1) b(m)
    _mm_storeu_ps(manual_out + m - 2, _mm_movelh_ps(u, v));
    _mm_storeu_ps(bass_out + m - 3, _mm_movehl_ps(v, u));
}

// The pass's input as it is: the scanner's frames are all there before the pass begins.
struct given_input {
    void ahead(int) {}
};

// The pass's input made on the way, by the vibrato: its frames are worked up to a frame a step
// ahead of the stops that read them, so that the vibrato's chain (each frame waits on the
// store of the one before) runs beside the stops' recursion instead of before it.
struct vibrato_input {
    vibrato_cursor cursor;
    const float* in;
    float* scanner;
    int nframes;
    int made = 0;  // frames of scanner written
    // Frames up to `frame` (at most the block's end) are written.
    __attribute__((always_inline)) void ahead(int frame) {
        const int to = frame < nframes ? frame : nframes;
        if (to <= made) return;
        vibrato_frames(&cursor, in + made, scanner + made, to - made);
        made = to;
    }
};

// The pass's input as it is, and on the way the vibrato fed with it from frame `made` on (its
// output, which nobody hears, into scratch): the same steps as vibrato_input, beside stops that
// read the input itself.
struct feeding_input {
    vibrato_cursor cursor;
    const float* in;
    float* scratch;
    int nframes;
    int made;  // frames fed
    __attribute__((always_inline)) void ahead(int frame) {
        const int to = frame < nframes ? frame : nframes;
        if (to <= made) return;
        vibrato_frames(&cursor, in + made, scratch + made, to - made);
        made = to;
    }
};

template <bool kGain, bool kMasked, typename Input>
__attribute__((always_inline)) inline void process_steady(stop_lanes& stops,
                                                          skewed_cascades& cascades, Input& input,
                                                          const float* scanner, float* stops_sum,
                                                          float* manual_out, const float* bass_in,
                                                          float* bass_out, int nframes) {
    stop_lanes st = stops;
    skewed_cascades cs = cascades;
    int m = 0;  // next cascade step
    int i = 0;
    if (nframes >= 12) {
        input.ahead(12);
        _mm_storeu_ps(stops_sum, stops_four(&st, scanner));
        __m128 previous = stops_four(&st, scanner + 4);  // the sums of frames i - 4 .. i - 1
        _mm_storeu_ps(stops_sum + 4, previous);
        // Steps 0 .. 3 reach before the block's first frame.
        for (; m < 4; ++m)
            skewed_edge_step(cs, m, nframes, stops_sum, bass_in, manual_out, bass_out);
        for (i = 8; i + 4 <= nframes; i += 4) {
            input.ahead(i + 8);
            const __m128 sum = stops_four<kMasked>(&st, scanner + i);
            _mm_storeu_ps(stops_sum + i, sum);
            four_cascade_steps<kGain>(cs, previous, m, bass_in, manual_out, bass_out);
            m += 4;
            previous = sum;
        }
        // The last four frames' sums: every lane's frame is inside the block.
        four_cascade_steps<kGain>(cs, previous, m, bass_in, manual_out, bass_out);
        m += 4;
    }
    input.ahead(nframes);
    for (; i + 4 <= nframes; i += 4) _mm_storeu_ps(stops_sum + i, stops_four(&st, scanner + i));
    stops_tail(&st, scanner, stops_sum, i, nframes);
    for (; m < nframes + 3; ++m)
        skewed_edge_step(cs, m, nframes, stops_sum, bass_in, manual_out, bass_out);
    stops = st;
    cascades = cs;
}

}  // namespace

namespace {

template <typename Input>
__attribute__((always_inline)) inline void process_lanes(const filter_lane_set& set, Input& input,
                                                         const float* scanner, float* stops_sum,
                                                         float* manual_out, const float* bass_in,
                                                         float* bass_out, int nframes) {
    stop_lanes st = load_stops(set);
    first_order contour0 = load_first_order(set.contour, 0);
    first_order contour1 = load_first_order(set.contour, 1);
    first_order bass0 = load_first_order(set.bass, 0);
    first_order bass1 = load_first_order(set.bass, 1);
    filter_glide* glide = set.glide;
    if (glide == nullptr || glide->left == 0) {
        skewed_cascades cs = load_skewed(contour0, bass0, contour1, bass1);
        // Shapes chosen once per block: the instrument's cascades all have gain 1, and often
        // every stop is on.
        const bool gain = contour0.gain != 1.0f || bass0.gain != 1.0f;
        const bool masked = !(set.stop_on[0] && set.stop_on[1] && set.stop_on[2] && set.stop_on[3]);
        if (gain) {
            if (masked)
                process_steady<true, true>(st, cs, input, scanner, stops_sum, manual_out, bass_in,
                                           bass_out, nframes);
            else
                process_steady<true, false>(st, cs, input, scanner, stops_sum, manual_out, bass_in,
                                            bass_out, nframes);
        } else if (masked) {
            process_steady<false, true>(st, cs, input, scanner, stops_sum, manual_out, bass_in,
                                        bass_out, nframes);
        } else {
            process_steady<false, false>(st, cs, input, scanner, stops_sum, manual_out, bass_in,
                                         bass_out, nframes);
        }
        contour0.z1 = lane(cs.z1, 0);
        bass0.z1 = lane(cs.z1, 1);
        contour1.z1 = lane(cs.z1, 2);
        bass1.z1 = lane(cs.z1, 3);
    } else {
        // While the contour glides, both of its sections take the coefficients of their frame,
        // so the output cascades run frame by frame after the stops, as lanes 0 (the contour)
        // and 1 (the bass) of two recursions, one per section (lanes 2 and 3 are never read).
        input.ahead(nframes);
        int i = 0;
        for (; i + 4 <= nframes; i += 4) _mm_storeu_ps(stops_sum + i, stops_four(&st, scanner + i));
        stops_tail(&st, scanner, stops_sum, i, nframes);
        cascade_lanes s0 = load_cascades(contour0, bass0);
        cascade_lanes s1 = load_cascades(contour1, bass1);
        auto cascade = [&](int frame) {
            const __m128 x =
                _mm_unpacklo_ps(_mm_load_ss(stops_sum + frame), _mm_load_ss(bass_in + frame));
            const __m128 y = s1.step(s0.step(x));
            _mm_store_ss(manual_out + frame, y);
            _mm_store_ss(bass_out + frame, _mm_shuffle_ps(y, y, 1));
        };
        // The contour lane's coefficients step frame by frame (the bass lane's steps are +0,
        // which leaves them as they are), exactly as filter_glide_step moves them; the glide's
        // last frame takes the design glided to, and the frames after it run steady.
        const bool ends = glide->left <= static_cast<uint32_t>(nframes);
        const int stepped = ends ? static_cast<int>(glide->left) - 1 : nframes;
        const __m128 da1 = _mm_setr_ps(glide->step_a1, 0.0f, 0.0f, 0.0f);
        const __m128 db0 = _mm_setr_ps(glide->step_b0, 0.0f, 0.0f, 0.0f);
        const __m128 db1 = _mm_setr_ps(glide->step_b1, 0.0f, 0.0f, 0.0f);
        __m128 a1 = _mm_setr_ps(glide->a1, bass0.a1, 0.0f, 0.0f);
        __m128 b0 = _mm_setr_ps(glide->b0, bass0.b0, 0.0f, 0.0f);
        __m128 b1 = _mm_setr_ps(glide->b1, bass0.b1, 0.0f, 0.0f);
        i = 0;
        for (; i < stepped; ++i) {
            a1 = _mm_add_ps(a1, da1);
            b0 = _mm_add_ps(b0, db0);
            b1 = _mm_add_ps(b1, db1);
            s0.a1 = s1.a1 = a1;
            s0.b0 = s1.b0 = b0;
            s0.b1 = s1.b1 = b1;
            cascade(i);
        }
        glide->a1 = _mm_cvtss_f32(a1);
        glide->b0 = _mm_cvtss_f32(b0);
        glide->b1 = _mm_cvtss_f32(b1);
        glide->left -= static_cast<uint32_t>(stepped);
        if (ends) {
            filter_glide_step(glide);  // the last frame: the target, exactly
            s0.a1 = s1.a1 = _mm_setr_ps(glide->a1, bass0.a1, 0.0f, 0.0f);
            s0.b0 = s1.b0 = _mm_setr_ps(glide->b0, bass0.b0, 0.0f, 0.0f);
            s0.b1 = s1.b1 = _mm_setr_ps(glide->b1, bass0.b1, 0.0f, 0.0f);
        }
        for (; i < nframes; ++i) cascade(i);
        contour0.z1 = lane(s0.z1, 0);
        bass0.z1 = lane(s0.z1, 1);
        contour1.z1 = lane(s1.z1, 0);
        bass1.z1 = lane(s1.z1, 1);
    }
    store_stops(set, st);
    store(set.contour, 0, contour0);
    store(set.contour, 1, contour1);
    store(set.bass, 0, bass0);
    store(set.bass, 1, bass1);
}

template <typename Input>
void lanes_sse2(const filter_lane_set& set, Input& input, const float* scanner, float* stops_sum,
                float* manual_out, const float* bass_in, float* bass_out, int nframes) {
    process_lanes(set, input, scanner, stops_sum, manual_out, bass_in, bass_out, nframes);
}

// The same pass for a processor that runs AVX: every intrinsic above is a 128-bit one, so the
// operations and their order are the same, in the VEX encoding. Vectors stay 128 bits wide (no
// loop is widened to 256), so no spill needs more than the 16-byte stack alignment that 64-bit
// MinGW keeps, and no fused multiply-add is in the target to contract into.
#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define OSTREL_LANES_AVX 1
template <typename Input>
__attribute__((target("avx,prefer-vector-width=128"))) void lanes_avx(
    const filter_lane_set& set, Input& input, const float* scanner, float* stops_sum,
    float* manual_out, const float* bass_in, float* bass_out, int nframes) {
    process_lanes(set, input, scanner, stops_sum, manual_out, bass_in, bass_out, nframes);
}
#endif

// Whether the AVX form ran.
template <typename Input>
bool lanes(const filter_lane_set& set, Input& input, const float* scanner, float* stops_sum,
           float* manual_out, const float* bass_in, float* bass_out, int nframes) {
#ifdef OSTREL_LANES_AVX
    if (set.avx) {
        lanes_avx(set, input, scanner, stops_sum, manual_out, bass_in, bass_out, nframes);
        return true;
    }
#endif
    lanes_sse2(set, input, scanner, stops_sum, manual_out, bass_in, bass_out, nframes);
    return false;
}

}  // namespace

bool filter_lanes_process(const filter_lane_set& set, const float* scanner, float* stops_sum,
                          float* manual_out, const float* bass_in, float* bass_out, int nframes) {
    if (nframes <= 0) return false;
    given_input input;
    return lanes(set, input, scanner, stops_sum, manual_out, bass_in, bass_out, nframes);
}

bool filter_lanes_process_vibrato(const filter_lane_set& set, vibrato_cursor* vibrato,
                                  const float* in, float* scanner, float* stops_sum,
                                  float* manual_out, const float* bass_in, float* bass_out,
                                  int nframes) {
    if (nframes <= 0) return false;
    vibrato_input input{*vibrato, in, scanner, nframes};
    const bool avx = lanes(set, input, scanner, stops_sum, manual_out, bass_in, bass_out, nframes);
    *vibrato = input.cursor;
    return avx;
}

bool filter_lanes_process_feeding(const filter_lane_set& set, vibrato_cursor* vibrato, int first,
                                  const float* scanner, float* scratch, float* stops_sum,
                                  float* manual_out, const float* bass_in, float* bass_out,
                                  int nframes) {
    if (nframes <= 0) return false;
    feeding_input input{*vibrato, scanner, scratch, nframes, first};
    const bool avx = lanes(set, input, scanner, stops_sum, manual_out, bass_in, bass_out, nframes);
    *vibrato = input.cursor;
    return avx;
}

void filter_lanes_process_plain(const filter_lane_set& set, const float* scanner, float* stops_sum,
                                float* manual_out, const float* bass_in, float* bass_out,
                                int nframes) {
    if (nframes <= 0) return;
    std::memset(stops_sum, 0, sizeof(float) * static_cast<size_t>(nframes));
    for (int k = 0; k < 4; ++k)
        if (set.stop_on[k]) iir_filter_process(set.stops[k], scanner, stops_sum, nframes, 1);
    if (set.glide != nullptr)
        filter_glide_process(set.contour, set.glide, stops_sum, manual_out, nframes);
    else
        iir_filter_process(set.contour, stops_sum, manual_out, nframes, 0);
    iir_filter_process(set.bass, bass_in, bass_out, nframes, 0);
}

void filter_glide_process(filter* contour, filter_glide* glide, const float* src, float* dest,
                          int nframes) {
    if (nframes <= 0) return;
    first_order s0 = load_first_order(contour, 0);
    first_order s1 = load_first_order(contour, 1);
    for (int i = 0; i < nframes; ++i) {
        if (glide->left > 0) {
            filter_glide_step(glide);
            s0.a1 = s1.a1 = glide->a1;
            s0.b0 = s1.b0 = glide->b0;
            s0.b1 = s1.b1 = glide->b1;
        }
        dest[i] = s1.step(s0.step(src[i]));
    }
    store(contour, 0, s0);
    store(contour, 1, s1);
}
