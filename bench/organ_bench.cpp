// The engine's own share of a block: pending hand-over checks, queued event delivery and the
// keybed steps, with render callbacks that only count frames and a silent process callback.
#include <benchmark/benchmark.h>

#include <vector>

#include "keybed/keybed.h"
#include "organ/organ.h"

namespace {

void count_frames(playing_key* key, uint32_t len) {
    *static_cast<uint64_t*>(key->p_keybed->user) += len;
}

void silence(organ* o, float* out_r, float* out_l, int nframes) {
    for (int i = 0; i < nframes; ++i) out_r[i] = out_l[i] = 0.0f;
}

struct BenchEngine {
    organ* o = organ_create("BENCH", 2, 0, 0, 0);
    uint64_t frames = 0;
    std::vector<float> out_r = std::vector<float>(512), out_l = std::vector<float>(512);
    BenchEngine() {
        o->p_keybeds[0].reset(keybed_create(49, 24, "MANUAL"));
        o->p_keybeds[1].reset(keybed_create(12, 24, "BASS"));
        for (const keybed_ptr& kb : o->p_keybeds) {
            kb->user = &frames;
            kb->keybed_callback = count_frames;
        }
        o->process_callback = silence;
        organ_set_sampling_rate(o, 44100);
        organ_set_block_size(o, 512);
        organ_apply_pending(o);
    }
    ~BenchEngine() { organ_free(o); }
    void note(uint8_t status, int note_number, int frame) {
        const uint8_t data[3] = {status, static_cast<uint8_t>(note_number), 100};
        organ_receive_midi_event(o, data, frame);
    }
    void block() { organ_process(o, out_r.data(), out_l.data(), 512); }
};

void BM_OrganCycleHeldKeys(benchmark::State& state) {
    BenchEngine e;
    for (int k = 0; k < state.range(0); ++k) e.note(0x90, 24 + k, 0);
    e.block();
    for (auto _ : state) {
        e.block();
        benchmark::DoNotOptimize(e.frames);
    }
    state.SetItemsProcessed(state.iterations() * 512);
}
BENCHMARK(BM_OrganCycleHeldKeys)->Arg(0)->Arg(10)->Arg(49);

// 64 note events per block, queued at event time and delivered once the block is sized.
void BM_OrganCycleEventsPerBlock(benchmark::State& state) {
    BenchEngine e;
    for (auto _ : state) {
        for (int i = 0; i < 32; ++i) {
            e.note(0x90, 24 + i, i * 16);
            e.note(0x80, 24 + i, i * 16 + 8);
        }
        e.block();
        benchmark::DoNotOptimize(e.frames);
    }
    state.SetItemsProcessed(state.iterations() * 64);
}
BENCHMARK(BM_OrganCycleEventsPerBlock);

}  // namespace
