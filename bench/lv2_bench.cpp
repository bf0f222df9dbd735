// The full chord (all 49 manual keys and the bass, vibrato on) through each loadable binary:
// the VST 2.4 build through our VST host layer, the LV2 bundle through lilv. The same
// instrument renders in both, so the figures should agree within noise.
#if defined(OSTREL_PLUGIN_PATH) && defined(OSTREL_LV2_BUNDLE)
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

#include "host/vst_host.h"
#include "lv2/host/lv2_host.h"

namespace {

constexpr double kRate = 44100.0;

void report(benchmark::State& state, int frames) {
    state.SetItemsProcessed(state.iterations() * frames);
    state.counters["rtf"] = benchmark::Counter(
        static_cast<double>(frames) / kRate * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate);
}

void BM_FullChordVst(benchmark::State& state) {
    const int frames = static_cast<int>(state.range(0));
    setenv("OSTREL_SEED", "1", 1);
    std::string error;
    auto p = ostrel_host::vst_host_plugin::load(OSTREL_PLUGIN_PATH, &error, kRate, frames);
    if (!p) {
        state.SkipWithError(error.c_str());
        return;
    }
    p->set_sample_rate(static_cast<float>(kRate));
    p->set_block_size(frames);
    p->mains_changed(true);
    ostrel_host::vst_event_list chord;
    chord.add_midi(0, 0xB0, 84, 127);  // vibrato on
    for (int note = 24; note <= 72; ++note)
        chord.add_midi(0, 0x90, static_cast<uint8_t>(note), 100);
    p->process_events(chord);
    for (int i = 0; i < static_cast<int>(kRate) / frames; ++i)
        p->process(frames);  // past the attacks
    for (auto _ : state) {
        p->process(frames);
        benchmark::DoNotOptimize(p->output(0)[0]);
    }
    report(state, frames);
}
BENCHMARK(BM_FullChordVst)->Arg(128)->Arg(512);

void BM_FullChordLv2(benchmark::State& state) {
    const int frames = static_cast<int>(state.range(0));
    setenv("OSTREL_SEED", "1", 1);
    std::string error;
    auto p = ostrel_lv2_host::lv2_host_plugin::load(OSTREL_LV2_BUNDLE, "urn:mallowgrove:organ",
                                                    kRate, frames, &error);
    if (!p) {
        state.SkipWithError(error.c_str());
        return;
    }
    p->add_midi(0, 0xB0, 84, 127);
    for (int note = 24; note <= 72; ++note) p->add_midi(0, 0x90, static_cast<uint8_t>(note), 100);
    for (int i = 0; i < static_cast<int>(kRate) / frames; ++i)
        p->run(static_cast<uint32_t>(frames));
    for (auto _ : state) {
        p->run(static_cast<uint32_t>(frames));
        benchmark::DoNotOptimize(p->output(0)[0]);
    }
    report(state, frames);
}
BENCHMARK(BM_FullChordLv2)->Arg(128)->Arg(512);

// A host announcing one frame as its longest block and running 30000 frames with a message on
// each: the run is served in 30000 pieces over one walk of its sequence.
void BM_DenseEventsInOneFramePiecesLv2(benchmark::State& state) {
    constexpr int kFrames = 30000;
    setenv("OSTREL_SEED", "1", 1);
    std::string error;
    auto p = ostrel_lv2_host::lv2_host_plugin::load(OSTREL_LV2_BUNDLE, "urn:mallowgrove:organ",
                                                    kRate, 1, &error);
    if (!p) {
        state.SkipWithError(error.c_str());
        return;
    }
    for (auto _ : state) {
        for (int f = 0; f < kFrames; ++f)
            p->add_midi(f, 0xB0, 86, static_cast<uint8_t>(f % 128));  // Contour swept
        p->run(kFrames);
        benchmark::DoNotOptimize(p->output(0)[0]);
    }
    report(state, kFrames);
}
BENCHMARK(BM_DenseEventsInOneFramePiecesLv2)->Unit(benchmark::kMillisecond);

}  // namespace
#endif
