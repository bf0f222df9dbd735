// Filter throughput per block: the single sections, a cascade and a FIR.
#include <benchmark/benchmark.h>

#include <vector>

#include "filter/iir_filter.h"

namespace {

const int kRates[] = {22050, 44100, 48000};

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

}  // namespace
