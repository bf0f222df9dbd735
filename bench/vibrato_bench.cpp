// The vibrato per block: running (Vibrato on) and only fed (off).
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "vibrato/vibrato.h"

namespace {

// Arguments: block length, fed (0: processed), frame by frame (0: in runs of one delay).
void BM_Vibrato(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const float depth = 9.0f;
    vibrato_ptr v(vibrato_create(1, &depth, "bench"));
    vibrato_prepare_sampling_rate(v.get(), 44100);
    vibrato_set_sampling_rate(v.get(), 44100);
    std::vector<float> in(static_cast<size_t>(n)), out(in.size());
    for (size_t i = 0; i < in.size(); ++i) in[i] = std::sin(0.01f * static_cast<float>(i));
    const bool fed = state.range(1) != 0;
    v->frame_by_frame = state.range(2) != 0;
    for (auto _ : state) {
        if (fed)
            vibrato_feed(v.get(), in.data(), out.data(), n);
        else
            vibrato_process(v.get(), in.data(), out.data(), n);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_Vibrato)
    ->ArgNames({"frames", "fed", "frame_by_frame"})
    ->Args({128, 0, 0})
    ->Args({128, 0, 1})
    ->Args({512, 0, 0})
    ->Args({512, 0, 1})
    ->Args({128, 1, 0})
    ->Args({512, 1, 0})
    ->Args({128, 1, 1});

}  // namespace
