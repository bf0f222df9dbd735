#pragma once
// The instrument's filter stages in one pass over the block: the enabled stops summed, the
// contour cascade after them, and the bass cascade. Each section computes exactly what the
// filter module's section loops compute, sample for sample, with its state held in registers
// and the independent recursions interleaved (each alone is bound by its own latency).
#include "filter/iir_filter.h"

struct ostrel_filter_set {
    filter* stops[4];  // Flute, Bright (second order), Brass, Mellow (first order)
    bool stop_on[4];
    filter* contour;  // first order, two sections in series
    filter* bass;     // first order, two sections in series
};

// True when the filters have the shapes the fused pass handles.
bool ostrel_filters_fusable(const ostrel_filter_set& set);

// stops_sum[i] = sum over enabled stops of their output for scanner[i] (0 when none);
// manual_out = contour(stops_sum); bass_out = bass(bass_in).
void ostrel_filters_process(const ostrel_filter_set& set, const float* scanner, float* stops_sum,
                            float* manual_out, const float* bass_in, float* bass_out, int nframes);
