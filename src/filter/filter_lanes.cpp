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
    // One frame of the four stops (x broadcast): their masked outputs, one per lane.
    __m128 step(__m128 x) {
        const __m128 w = _mm_sub_ps(_mm_sub_ps(x, _mm_mul_ps(a1, z1)), _mm_mul_ps(a2, z2));
        const __m128 y = _mm_and_ps(
            _mm_mul_ps(
                _mm_add_ps(_mm_add_ps(_mm_mul_ps(b0, w), _mm_mul_ps(b1, z1)), _mm_mul_ps(b2, z2)),
                gain),
            on);
        z2 = z1;
        z1 = w;
        return y;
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

}  // namespace

void filter_lanes_process(const filter_lane_set& set, const float* scanner, float* stops_sum,
                          float* manual_out, const float* bass_in, float* bass_out, int nframes) {
    if (nframes <= 0) return;
    stop_lanes st = load_stops(set);
    first_order contour0 = load_first_order(set.contour, 0);
    first_order contour1 = load_first_order(set.contour, 1);
    first_order bass0 = load_first_order(set.bass, 0);
    first_order bass1 = load_first_order(set.bass, 1);
    // The output cascades run as lanes 0 and 1 of a second SSE2 recursion (the contour and bass
    // cascades have the same shape, two first-order sections; each lane computes exactly the
    // scalar section's operations). In one chain with the stops, a sample's path from the input
    // through the sum and both contour sections is longer than the processor can overlap; four
    // frames behind the stops, the cascades' recursion is independent of theirs and runs beside
    // it. While the contour glides, the cascades get a pass of their own below.
    cascade_lanes s0 = load_cascades(contour0, bass0);
    cascade_lanes s1 = load_cascades(contour1, bass1);
    filter_glide* glide = set.glide;
    const bool gliding = glide != nullptr && glide->left > 0;
    int c = 0;  // next frame of the cascades
    auto cascades_to = [&](int end) {
        for (; c < end; ++c) {
            const __m128 x = _mm_unpacklo_ps(_mm_load_ss(stops_sum + c), _mm_load_ss(bass_in + c));
            const __m128 y = s1.step(s0.step(x));
            _mm_store_ss(manual_out + c, y);
            _mm_store_ss(bass_out + c, _mm_shuffle_ps(y, y, 1));
        }
    };
    // Four frames at a time, so that the stops' outputs of four frames can be transposed and
    // summed lane-wise (one vector addition per stop) rather than across lanes frame by frame.
    // The cascades take the previous four frames' sums from a register, after the stops in
    // the loop: the stops' longer recursion then enters the scheduler first and the cascades'
    // steps fill in beside it (placed before them, they held up the stops instead).
    int i = 0;
    __m128 previous = _mm_setzero_ps();  // the stops' sums of frames i - 4 .. i - 1
    for (; i + 4 <= nframes; i += 4) {
        __m128 y0 = st.step(_mm_set1_ps(scanner[i]));
        __m128 y1 = st.step(_mm_set1_ps(scanner[i + 1]));
        __m128 y2 = st.step(_mm_set1_ps(scanner[i + 2]));
        __m128 y3 = st.step(_mm_set1_ps(scanner[i + 3]));
        _MM_TRANSPOSE4_PS(y0, y1, y2, y3);  // now y_k holds stop k over the four frames
        // Summed in stop order onto a cleared buffer, as the stops add one after another.
        __m128 sum = _mm_add_ps(_mm_setzero_ps(), y0);
        sum = _mm_add_ps(sum, y1);
        sum = _mm_add_ps(sum, y2);
        sum = _mm_add_ps(sum, y3);
        _mm_storeu_ps(stops_sum + i, sum);
        if (!gliding && i >= 4) {
            // Frames c = i - 4 .. i - 1: lanes 0 and 1 of each step hold the contour's and the
            // bass's frame (lanes 2 and 3 carry copies along and are never read).
            const __m128 b = _mm_loadu_ps(bass_in + c);
            const __m128 lo = _mm_unpacklo_ps(previous, b);  // s0 b0 s1 b1
            const __m128 hi = _mm_unpackhi_ps(previous, b);  // s2 b2 s3 b3
            const __m128 q0 = s1.step(s0.step(lo));
            const __m128 q1 = s1.step(s0.step(_mm_movehl_ps(lo, lo)));
            const __m128 q2 = s1.step(s0.step(hi));
            const __m128 q3 = s1.step(s0.step(_mm_movehl_ps(hi, hi)));
            const __m128 m = _mm_unpacklo_ps(q0, q1);  // contour 0 1, bass 0 1
            const __m128 n = _mm_unpacklo_ps(q2, q3);  // contour 2 3, bass 2 3
            _mm_storeu_ps(manual_out + c, _mm_movelh_ps(m, n));
            _mm_storeu_ps(bass_out + c, _mm_movehl_ps(n, m));
            c += 4;
        }
        previous = sum;
    }
    for (; i < nframes; ++i) {
        const __m128 y = st.step(_mm_set1_ps(scanner[i]));
        float sum = 0.0f + _mm_cvtss_f32(y);
        sum = sum + _mm_cvtss_f32(_mm_shuffle_ps(y, y, 1));
        sum = sum + _mm_cvtss_f32(_mm_shuffle_ps(y, y, 2));
        sum = sum + _mm_cvtss_f32(_mm_shuffle_ps(y, y, 3));
        stops_sum[i] = sum;
    }
    i = c;
    if (gliding) {
        // While the contour glides, its lane's coefficients step frame by frame (the bass
        // lane's steps are +0, which leaves them as they are), exactly as
        // filter_glide_step moves them; the glide's last frame takes the design
        // glided to, and the frames after it run the plain loop below.
        const bool ends = glide->left <= static_cast<uint32_t>(nframes);
        const int stepped = ends ? static_cast<int>(glide->left) - 1 : nframes;
        const __m128 da1 = _mm_setr_ps(glide->step_a1, 0.0f, 0.0f, 0.0f);
        const __m128 db0 = _mm_setr_ps(glide->step_b0, 0.0f, 0.0f, 0.0f);
        const __m128 db1 = _mm_setr_ps(glide->step_b1, 0.0f, 0.0f, 0.0f);
        __m128 a1 = _mm_setr_ps(glide->a1, bass0.a1, 0.0f, 0.0f);
        __m128 b0 = _mm_setr_ps(glide->b0, bass0.b0, 0.0f, 0.0f);
        __m128 b1 = _mm_setr_ps(glide->b1, bass0.b1, 0.0f, 0.0f);
        for (; i < stepped; ++i) {
            a1 = _mm_add_ps(a1, da1);
            b0 = _mm_add_ps(b0, db0);
            b1 = _mm_add_ps(b1, db1);
            s0.a1 = s1.a1 = a1;
            s0.b0 = s1.b0 = b0;
            s0.b1 = s1.b1 = b1;
            const __m128 x = _mm_unpacklo_ps(_mm_load_ss(stops_sum + i), _mm_load_ss(bass_in + i));
            const __m128 y = s1.step(s0.step(x));
            _mm_store_ss(manual_out + i, y);
            _mm_store_ss(bass_out + i, _mm_shuffle_ps(y, y, 1));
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
    }
    c = i;
    cascades_to(nframes);
    contour0.z1 = lane(s0.z1, 0);
    bass0.z1 = lane(s0.z1, 1);
    contour1.z1 = lane(s1.z1, 0);
    bass1.z1 = lane(s1.z1, 1);
    store_stops(set, st);
    store(set.contour, 0, contour0);
    store(set.contour, 1, contour1);
    store(set.bass, 0, bass0);
    store(set.bass, 1, bass1);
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
