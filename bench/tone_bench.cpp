// Tone production costs: building a waveform bank (on every rate change, off the audio
// thread) and mixing a block with every oscillator connected.
#include <benchmark/benchmark.h>

#include <vector>

#include "ostrel/ostrel_bank.h"
#include "tonegenerator/tonegenerator.h"

namespace {

void BM_BankBuild(benchmark::State& state) {
    const int rate = static_cast<int>(state.range(0));
    ostrel_rng rng;
    rng_seed(&rng, 1);
    for (auto _ : state) {
        oscillators_bank* bank = ostrel_bank_filtered(rate, &rng);
        benchmark::DoNotOptimize(bank);
        oscillators_bank_free(bank);
    }
}
BENCHMARK(BM_BankBuild)
    ->Arg(44100)
    ->Arg(48000)
    ->Arg(96000)
    ->Arg(192000)
    ->Unit(benchmark::kMillisecond);

oscillators_bank* supplier(void* user, int rate) {
    return ostrel_bank_filtered(rate, static_cast<ostrel_rng*>(user));
}

// One cycle as the instrument runs it with all 61 oscillators sustained: the manual range, the
// bass range, the end-of-cycle reset.
// Arg 1: the widest kernel allowed (4: SSE2, 8: AVX, 16: AVX-512, where they run); arg 2: 1
// keeps the held voices from one block to the next, 2 as well registers the manual's voices as
// one tagged list that the reset keeps, as steady blocks do (the bass voice added after it).
void BM_ToneGeneratorNext61(benchmark::State& state) {
    const int frames = static_cast<int>(state.range(0));
    ostrel_rng rng;
    tonegenerator* tg = tonegenerator_create("ORGAN TG");
    tg->mix_avx = tg->mix_avx && state.range(1) >= 8;
    if (state.range(1) >= 16) tonegenerator_allow_avx512(tg);
    tg->keep_held_plans = state.range(2) != 0;
    tg->get_bank = supplier;
    tg->get_bank_user = &rng;
    tonegenerator_set_sampling_rate(tg, 44100);
    tonegenerator_set_block_size(tg, frames);
    std::vector<float> manual(static_cast<size_t>(frames)), bass(static_cast<size_t>(frames));
    const bool tagged = state.range(2) == 2;
    std::vector<uint32_t> manual_oscs;
    for (uint32_t o = 12; o < OSTREL_NB_OSCS; ++o) manual_oscs.push_back(o);
    const std::vector<float> manual_conductance(manual_oscs.size(), 0.00001f);
    const uint64_t tag = tonegenerator_new_list_tag(tg);
    for (auto _ : state) {
        if (tagged) {
            tone_generator_set_tagged_sustained_oscillators(
                tg, manual_oscs.data(), manual_conductance.data(),
                static_cast<uint32_t>(manual_oscs.size()), tag);
            tone_generator_add_sustained_oscillator(tg, 0, 0.00001f);
        } else {
            for (uint32_t o = 0; o < OSTREL_NB_OSCS; ++o) {
                tone_generator_add_sustained_oscillator(tg, o, 0.00001f);
            }
        }
        tone_generator_next(tg, manual.data(), 12, 60);
        tone_generator_next(tg, bass.data(), 0, 11);
        tonegenerator_reset_sustain(tg);
        tg->global_phase_index += static_cast<uint32_t>(frames);
        benchmark::DoNotOptimize(manual.data());
        benchmark::DoNotOptimize(bass.data());
    }
    tonegenerator_free(tg);
}
BENCHMARK(BM_ToneGeneratorNext61)
    ->ArgsProduct({{128, 512}, {4, 8, 16}, {0, 1, 2}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
