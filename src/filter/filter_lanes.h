#pragma once
// The instrument's filter stages fused into lanes, in one pass over the block: up to four
// parallel sections (the stops) summed, a two-section first-order cascade after them (the
// contour), and a second such cascade on an input of its own (the bass). They live here, beside
// the filter's own loops, because they read and write the filters' coefficients and state. Each
// section computes exactly what the filter module's section loops compute, sample for sample, with
// its state held in registers and the independent recursions interleaved (each alone is bound by
// its own latency).
#include "filter/iir_filter.h"
#include "vibrato/vibrato.h"

// The contour filter's coefficients moving linearly from one design to the next over a few
// milliseconds, so that turning the knob does not step the filter once per block. The filter's
// own arrays hold the design glided to; while `left` > 0 the contour sections read these
// instead. Processing thread only.
struct filter_glide {
    int32_t rate = -1;  // the rate whose set is glided to (a rate change ends the glide)
    uint32_t left = 0;  // frames still gliding; 0: the filter's own coefficients apply
    float a1 = 0.0f, b0 = 0.0f, b1 = 0.0f;                 // coefficients now
    float step_a1 = 0.0f, step_b0 = 0.0f, step_b1 = 0.0f;  // change per frame
    float to_a1 = 0.0f, to_b0 = 0.0f, to_b1 = 0.0f;        // the design glided to
};

// One frame on: the coefficients move by their steps, and land exactly on the design glided
// to on the last frame. Both filter paths advance a glide only through this.
inline void filter_glide_step(filter_glide* g) {
    if (--g->left == 0) {
        g->a1 = g->to_a1;
        g->b0 = g->to_b0;
        g->b1 = g->to_b1;
    } else {
        g->a1 = g->a1 + g->step_a1;
        g->b0 = g->b0 + g->step_b0;
        g->b1 = g->b1 + g->step_b1;
    }
}

// The contour filter's two first-order sections over a block while its coefficients glide,
// frame by frame: the plain loop the fused pass is compared against.
void filter_glide_process(filter* contour, filter_glide* glide, const float* src, float* dest,
                          int nframes);

struct filter_lane_set;
// What the fused pass computes, with the filter module's own loops: each enabled stop added in
// order onto zeros, then the contour (gliding or not) and the bass. Any filter shapes.
void filter_lanes_process_plain(const filter_lane_set& set, const float* scanner, float* stops_sum,
                                float* manual_out, const float* bass_in, float* bass_out,
                                int nframes);

struct filter_lane_set {
    filter* stops[4];  // Flute, Bright (second order), Brass, Mellow (first order)
    bool stop_on[4];
    filter* contour;      // first order, two sections in series
    filter* bass;         // first order, two sections in series
    filter_glide* glide;  // the contour's glide, or nullptr
    // Run the pass compiled for AVX: the same 128-bit operations in their three-operand form,
    // which needs no register copies and loads a broadcast in one instruction (a tenth fewer
    // instructions with Vibrato inside). Only where cpu_has_avx().
    bool avx = false;
};

// True when the filters have the shapes the fused pass handles.
bool filter_lanes_fusable(const filter_lane_set& set);

// stops_sum[i] = sum over enabled stops of their output for scanner[i] (0 when none);
// manual_out = contour(stops_sum); bass_out = bass(bass_in). Each of the pass's forms returns
// whether its AVX form ran (set.avx, where this build has one).
bool filter_lanes_process(const filter_lane_set& set, const float* scanner, float* stops_sum,
                          float* manual_out, const float* bass_in, float* bass_out, int nframes);

// The same pass with the vibrato before it: scanner[i] = the vibrato's output for in[i], as
// vibrato_process computes it, written into `scanner` (nframes floats) on the way, a few frames
// ahead of the stops that read it, so that the vibrato's chain and the filters' recursions run
// side by side. The cursor moves on by the block.
bool filter_lanes_process_vibrato(const filter_lane_set& set, vibrato_cursor* vibrato,
                                  const float* in, float* scanner, float* stops_sum,
                                  float* manual_out, const float* bass_in, float* bass_out,
                                  int nframes);

// The pass over `scanner` as filter_lanes_process, feeding the vibrato on the way with its frames
// from `first` on (as vibrato_feed_open leaves them to the caller): what vibrato_frames makes of
// them goes to `scratch` (nframes floats) and means nothing. The cursor moves on by the frames
// fed.
bool filter_lanes_process_feeding(const filter_lane_set& set, vibrato_cursor* vibrato, int first,
                                  const float* scanner, float* scratch, float* stops_sum,
                                  float* manual_out, const float* bass_in, float* bass_out,
                                  int nframes);
