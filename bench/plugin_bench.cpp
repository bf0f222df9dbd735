// The plug-in as a host drives it: one block of audio with a chord held, and one event list
// of controller and note messages, through the loaded binary's entries.
#ifdef OSTREL_PLUGIN_PATH
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

#include "host/vst_host.h"

namespace {

// Measures the plug-in through the host layer, with start-up kept out of the timing. load_playing
// sets the seed before loading, gives rate and block size before switching the plug-in on, then
// holds eight keys and renders 200 blocks, so both benchmarks start from a held chord. It returns
// null when loading fails, and each caller then skips with an error.
std::unique_ptr<ostrel_host::vst_host_plugin> load_playing(int frames) {
    setenv("OSTREL_SEED", "1234", 1);
    std::string error;
    auto p = ostrel_host::vst_host_plugin::load(OSTREL_PLUGIN_PATH, &error);
    if (!p) return p;
    p->set_sample_rate(44100.0f);
    p->set_block_size(frames);
    p->mains_changed(true);
    ostrel_host::vst_event_list chord;
    for (uint8_t note : {24, 36, 48, 55, 60, 64, 67, 72}) chord.add_midi(0, 0x90, note, 100);
    p->process_events(chord);
    for (int i = 0; i < 200; ++i) p->process(frames);  // past the attacks
    return p;
}

void BM_PluginBlockEightKeys(benchmark::State& state) {
    const int frames = static_cast<int>(state.range(0));
    auto p = load_playing(frames);
    if (!p) {
        state.SkipWithError("plug-in does not load");
        return;
    }
    for (auto _ : state) {
        p->process(frames);
        benchmark::DoNotOptimize(p->output(0)[0]);
    }
    state.SetItemsProcessed(state.iterations() * frames);
    // kIsRate divides by the measured time, giving seconds of audio per second: 10000 blocks of
    // 256 frames are about 58 s of audio, so 0.5 s of run time reads about 116.
    state.counters["realtime_x"] = benchmark::Counter(
        static_cast<double>(frames) / 44100.0 * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PluginBlockEightKeys)->Arg(64)->Arg(256)->Arg(1024);

void BM_PluginEventList(benchmark::State& state) {
    auto p = load_playing(256);
    if (!p) {
        state.SkipWithError("plug-in does not load");
        return;
    }
    ostrel_host::vst_event_list events;
    for (int i = 0; i < 32; ++i) {
        // Offsets run from 0 to 248, within the 256-frame block announced above.
        events.add_midi(i * 8, 0xB0, 86, static_cast<uint8_t>(i * 4));   // Contour sweep
        events.add_midi(i * 8, 0xB0, 7, static_cast<uint8_t>(127 - i));  // Volume
    }
    VstEvents* list = events.get();
    for (auto _ : state) benchmark::DoNotOptimize(p->process_events(list));
    // Each list holds 32 pairs, so 64 messages; no audio is rendered inside the loop.
    state.SetItemsProcessed(state.iterations() * 64);
}
BENCHMARK(BM_PluginEventList);

}  // namespace
#endif
