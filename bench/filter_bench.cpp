// Filter throughput per block: the single sections, a cascade, a FIR and the fused pass.
#include <benchmark/benchmark.h>

#include <vector>

#include "filter/filter_lanes.h"
#include "filter/iir_filter.h"

namespace {

// Times the filters' block calls on a fixed noise input. Each benchmark creates its filters for
// the rates in this table, selects 48000 and then sets coefficients, all before the timed loop.
// Throughput is counted in samples, as iterations times block length. The create calls pass the
// table's length as a literal 3, so a change in its size has to reach them too.
const int kRates[] = {22050, 44100, 48000};

// A linear congruential generator whose unsigned state wraps at 32 bits. The top 24 bits fit a
// float exactly and are scaled to [-1, 1): the first state, 1015568748, shifts down to 3967065 and
// gives about -0.527. The seed is fixed, so every call returns the same sequence from its start.
std::vector<float> signal(int n) {
    std::vector<float> v(n);
    uint32_t s = 1;
    for (float& x : v) {
        s = s * 1664525u + 1013904223u;
        x = static_cast<float>(s >> 8) / 8388608.0f - 1.0f;
    }
    return v;
}

// Arguments: block length, section order, cascaded stages, add (0/1), gain != 1 (0/1).
void BM_IirBlock(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    filter* f = iir_filter_create("bench", static_cast<unsigned>(state.range(1)),
                                  static_cast<unsigned>(state.range(2)), 3, kRates);
    filter_set_sampling_rate(f, 48000);
    filter_set_block_size(f, n);
    if (f->order == 1) {
        iir_filter_set_coeff_rc_first_order_multi_rate(f, 10000.0f, 47e-9f, IIR_LOW);
    } else {
        iir_filter_design_multi_rate(f, 1200.0f, 0.8f, IIR_BIQUAD_LOW_PASS);
    }
    iir_filter_set_gain(f, state.range(4) ? 0.7f : 1.0f);
    std::vector<float> in = signal(n), out(n, 0.0f);
    const int add = static_cast<int>(state.range(3));
    for (auto _ : state) {
        iir_filter_process(f, in.data(), out.data(), n, add);
        benchmark::DoNotOptimize(out.data());
        // With add set, the output is cleared after each block so that sums don't pile up over the
        // iterations. The fill sits inside the timed loop, so the add figures include it.
        if (add) out.assign(n, 0.0f);
    }
    state.SetItemsProcessed(state.iterations() * n);
    filter_free(f);
}
BENCHMARK(BM_IirBlock)
    ->ArgNames({"frames", "order", "stages", "add", "gain"})
    ->Args({512, 1, 0, 0, 0})
    ->Args({512, 1, 0, 1, 1})
    ->Args({512, 2, 0, 0, 0})
    ->Args({512, 2, 0, 1, 1})
    ->Args({512, 2, 3, 0, 1});

void BM_FirBlock(benchmark::State& state) {
    const int n = 512;
    const int order = static_cast<int>(state.range(0));
    filter* f = fir_filter_create("bench", static_cast<unsigned>(order), 3, kRates);
    filter_set_sampling_rate(f, 48000);
    // A filter of order N takes N + 1 coefficients, so order 16 gets 17. Noise will do for them,
    // as only the cost is measured.
    std::vector<float> b = signal(order + 1), in = signal(n), out(n);
    filter_set_b_coeffs(f, b.data());
    for (auto _ : state) {
        fir_filter_process(f, in.data(), out.data(), n, 0);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * n);
    filter_free(f);
}
BENCHMARK(BM_FirBlock)->ArgName("order")->Arg(16)->Arg(64);

// The instrument's fused pass: four stops (two second-order, two first-order), the contour and
// the bass cascades. Arguments: block length, stops on (a bit each).
void BM_FusedLanes(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const int on = static_cast<int>(state.range(1));
    // These own the filters, while set holds raw pointers to them, so they must outlive the loop;
    // they free the filters on return.
    filter_ptr stops[4], contour, bass;
    const unsigned orders[4] = {2, 2, 1, 1};
    filter_lane_set set{};
    for (int k = 0; k < 4; ++k) {
        stops[k].reset(iir_filter_create("stop", orders[k], 0, 3, kRates));
        filter_set_sampling_rate(stops[k].get(), 48000);
        if (orders[k] == 2)
            iir_filter_design(stops[k].get(), 900.0f + 700.0f * k, 0.8f, IIR_BIQUAD_LOW_PASS);
        else
            iir_filter_set_coeff_first_order(stops[k].get(), 300.0f * k, IIR_LOW);
        set.stops[k] = stops[k].get();
        // Bit k switches stop k: 15 turns on all four, 5 (binary 0101) only stops 0 and 2, one of
        // each order.
        set.stop_on[k] = (on >> k) & 1;
    }
    contour.reset(iir_filter_create("contour", 1, 1, 3, kRates));
    bass.reset(iir_filter_create("bass", 1, 1, 3, kRates));
    for (filter* f : {contour.get(), bass.get()}) {
        filter_set_sampling_rate(f, 48000);
        filter_set_block_size(f, n);
        iir_filter_set_coeff_rc_first_order(f, 40000.0f, 2.2e-9f, IIR_LOW);
    }
    set.contour = contour.get();
    set.bass = bass.get();
    set.glide = nullptr;
    std::vector<float> in = signal(n), bass_in = signal(n), sum(n), manual(n), bass_out(n);
    for (auto _ : state) {
        filter_lanes_process(set, in.data(), sum.data(), manual.data(), bass_in.data(),
                             bass_out.data(), n);
        benchmark::DoNotOptimize(manual.data());
        benchmark::DoNotOptimize(bass_out.data());
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_FusedLanes)
    ->ArgNames({"frames", "on"})
    ->Args({128, 15})
    ->Args({512, 15})
    ->Args({512, 5});

}  // namespace
