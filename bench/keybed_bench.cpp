// Cost of the keybed's per-block step: sustained keys (one render call each per block) and
// keys in attack or release split by events.
#include <benchmark/benchmark.h>

#include "keybed/keybed.h"

namespace {

void count_frames(playing_key* key, uint32_t len) {
    *static_cast<uint64_t*>(key->p_keybed->user) += len;
}

void BM_KeybedNextSustained(benchmark::State& state) {
    const int held = static_cast<int>(state.range(0));
    keybed* kb = keybed_create(49, 24, "MANUAL");
    uint64_t frames = 0;
    kb->user = &frames;
    kb->keybed_callback = count_frames;
    keybed_set_sampling_rate(kb, 44100);
    keybed_set_block_size(kb, 512);
    for (int k = 0; k < held; ++k) {
        const uint8_t on[3] = {0x90, static_cast<uint8_t>(24 + k), 100};
        keybed_receive_midi_event(kb, on, 0);
    }
    keybed_next(kb, 512);  // attacks done: every key sustains
    for (auto _ : state) {
        keybed_next(kb, 512);
        benchmark::DoNotOptimize(frames);
    }
    state.SetItemsProcessed(state.iterations() * held);
    keybed_free(kb);
}
BENCHMARK(BM_KeybedNextSustained)->Arg(1)->Arg(10)->Arg(49);

// Every block: each key retriggered at a different frame, so every key renders a release
// stretch, then an attack stretch, per block.
void BM_KeybedRetriggerEveryBlock(benchmark::State& state) {
    keybed* kb = keybed_create(49, 24, "MANUAL");
    uint64_t frames = 0;
    kb->user = &frames;
    kb->keybed_callback = count_frames;
    keybed_set_sampling_rate(kb, 44100);
    keybed_set_block_size(kb, 512);
    for (auto _ : state) {
        for (int k = 0; k < 49; ++k) {
            const uint8_t on[3] = {0x90, static_cast<uint8_t>(24 + k), 100};
            keybed_receive_midi_event(kb, on, k * 10);
        }
        keybed_next(kb, 512);
        benchmark::DoNotOptimize(frames);
    }
    state.SetItemsProcessed(state.iterations() * 49);
    keybed_free(kb);
}
BENCHMARK(BM_KeybedRetriggerEveryBlock);

}  // namespace
