#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

#include "dsp_stack/dsp_stack.h"
#include "organ/organ.h"
#include "organ_fixture.h"
#include "oscillators/oscillators.h"
#include "support.h"
#include "tonegenerator/tonegenerator.h"

using organ_test::Engine;

namespace {

void on_rate(organ* o, int rate) {
    auto* e = static_cast<Engine*>(o->p_keybeds[0]->user);
    if (std::this_thread::get_id() != e->audio_thread) ++e->off_thread_callbacks;
    e->last_rate = rate;
}
void on_mode(organ* o, int mode) {
    auto* e = static_cast<Engine*>(o->p_keybeds[0]->user);
    if (std::this_thread::get_id() != e->audio_thread) ++e->off_thread_callbacks;
    e->last_mode = mode;
}
void on_dsp(void* object, int) {
    auto* e = static_cast<Engine*>(object);
    if (std::this_thread::get_id() != e->audio_thread) ++e->off_thread_callbacks;
}

// The user-interface thread announces rates, another thread block sizes; panics and switches the
// output mode while the processing thread runs blocks: everything is handed over at block starts,
// every engine callback runs on the processing thread, and the thread sanitizer sees no race.
TEST(OrganThreads, AnnouncementsFromAnotherThreadWhileBlocksRun) {
    Engine e;
    e.record_calls = false;
    dsp_stack_add(e.o->p_dsp_stack, nullptr, nullptr, &e, "probe-free");
    dsp_stack_add(e.o->p_dsp_stack, on_dsp, on_dsp, &e, "checker");
    e.o->set_sampling_rate_callback = on_rate;
    e.o->set_output_mode_callback = on_mode;
    e.process(256);

    const int rounds = 400 * test_support::soak_scale();
    const int rates[] = {22050, 44100, 48000};
    std::atomic<int> running{2};
    std::thread ui([&] {
        for (int i = 0; i < rounds; ++i) {
            organ_set_sampling_rate(e.o, rates[i % 3]);
            if (i % 7 == 0) organ_panic(e.o);
            organ_set_output_mode(e.o, i % 3);
            if (i % 50 == 0) std::this_thread::yield();
        }
        organ_set_sampling_rate(e.o, 48000);
        organ_set_output_mode(e.o, 2);
        running.fetch_sub(1, std::memory_order_release);
    });
    // Some hosts announce block sizes from yet another thread.
    std::thread host([&] {
        std::mt19937 gen(5);
        for (int i = 0; i < rounds; ++i) {
            organ_set_block_size(e.o, std::uniform_int_distribution<int>(1, 4096)(gen));
            if (i % 11 == 0) organ_collect_garbage(e.o);
        }
        running.fetch_sub(1, std::memory_order_release);
    });
    std::mt19937 gen(9);
    int blocks = 0;
    while (running.load(std::memory_order_acquire) > 0 || blocks < 100) {
        const int n = std::uniform_int_distribution<int>(1, 2048)(gen);
        e.midi(0x90, static_cast<uint8_t>(24 + blocks % 49), 100, n / 2);
        if (blocks % 3 == 0) e.midi(0x80, static_cast<uint8_t>(24 + (blocks + 20) % 49), 0, n - 1);
        e.process(n);
        ++blocks;
    }
    ui.join();
    host.join();
    e.process(64);  // adopts whatever was posted last
    organ_collect_garbage(e.o);
    EXPECT_EQ(e.off_thread_callbacks, 0);
    EXPECT_EQ(e.contract_violations, 0);
    EXPECT_EQ(e.o->sampling_rate, 48000);
    EXPECT_EQ(e.last_rate, 48000);
    EXPECT_EQ(e.manual()->sample_rate, 48000);
    EXPECT_EQ(e.manual()->p_env_attack->real_sample_long, 144u);
    EXPECT_EQ(e.last_mode, 2);
}

}  // namespace

namespace {

oscillators_bank* no_bank(void*, int) {
    return nullptr;
}
void silence(organ*, float* out_r, float* out_l, int nframes) {
    std::fill(out_r, out_r + nframes, 0.0f);
    std::fill(out_l, out_l + nframes, 0.0f);
}

// A host may run blocks before it announces the first rate, and announce it from its own
// thread: preparing the tone generator's first weight buffers must not read what the blocks'
// resizing writes.
TEST(OrganThreads, FirstRateAnnouncedWhileBlocksOfChangingLengthRun) {
    organ* o = organ_create("FIRST RATE", 0, 1, 0, 0);
    tonegenerator* tg = tonegenerator_create("ORGAN TG");
    tg->get_bank = no_bank;
    o->p_tonegenerators[0].reset(tg);
    o->process_callback = silence;
    std::vector<float> r(4096), l(4096);
    std::atomic<bool> announced{false};
    std::thread ui([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        organ_set_sampling_rate(o, 44100);
        announced.store(true, std::memory_order_release);
    });
    int blocks = 0;
    while (!announced.load(std::memory_order_acquire) || blocks < 50) {
        organ_process(o, r.data(), l.data(), 64 + (blocks * 37) % 4000);
        ++blocks;
    }
    ui.join();
    organ_process(o, r.data(), l.data(), 128);
    EXPECT_EQ(tg->sample_rate, 44100);
    EXPECT_EQ(tg->non_sustained_oscillators_conductance.size(), size_t(OSTREL_NB_OSCS));
    organ_collect_garbage(o);
    organ_free(o);
}

}  // namespace
