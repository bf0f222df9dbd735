// The editor's thread and the host's announcements against the processing thread (run under the
// thread sanitizer by the tsan preset).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "instrument_fixture.h"
#include "ostrel/instrument_api.h"
#include "ostrel/presets.h"

using ostrel_test::instrument;

namespace {

TEST(InstrumentThreads, EditorAndHostHammerWhileBlocksAreProcessed) {
    test_support::ScopedTempCwd cwd;
    instrument organ(44100, 256);
    organ_process(organ.o(), std::vector<float>(256).data(), std::vector<float>(256).data(), 256);
    control* registry = organ.o()->p_control;
    const int contour = control_find_parameter(registry, "Contour");
    const int split = control_find_parameter(registry, "Split");
    const int volume = control_find_parameter(registry, "Volume");
    ASSERT_GE(contour, 0);

    std::atomic<bool> done{false};
    std::atomic<int> rounds{0};
    std::thread editor([&] {
        int i = 0;
        while (!done.load()) {
            ++i;
            organ_set_output_mode(organ.o(), i % 4);
            control_set_parameter(registry, contour, static_cast<float>(i % 11) / 10.0f);
            control_set_parameter(registry, split, static_cast<float>(i % 3) / 2.0f);
            control_set_parameter(registry, volume, 0.3f + static_cast<float>(i % 5) / 10.0f);
            (void)control_get_parameter(registry, contour);
            (void)split_get_display(organ.get());
            if (i % 7 == 0) organ_panic(organ.o());
            if (i % 50 == 0) organ_set_block_size(organ.o(), 64 << (i / 50 % 4));
            if (i == 300) organ_set_sampling_rate(organ.o(), 48000);
            if (i == 600) organ_set_sampling_rate(organ.o(), 44100);
            rounds.store(i);
            std::this_thread::yield();
        }
    });

    std::vector<float> r(1024), l(1024);
    const int block_lengths[] = {256, 100, 512, 33};
    bool finite = true;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (int b = 0; b < 4000 || rounds.load() < 700; ++b) {
        if (b % 10 == 0) organ.note_on(36 + b / 10 % 37, b % 30);
        if (b % 10 == 5) organ.note_off(36 + b / 10 % 37, 3);
        const int n = block_lengths[b % 4];
        organ_process(organ.o(), r.data(), l.data(), n);
        for (int i = 0; i < n; ++i) finite = finite && std::isfinite(r[i]) && std::isfinite(l[i]);
        // The editor must get through both rate changes; on a loaded machine it can be starved
        // for a long while, so the bound is generous wall-clock time, not a count of blocks.
        if (std::chrono::steady_clock::now() > give_up) break;
    }
    done.store(true);
    editor.join();
    EXPECT_TRUE(finite);
    EXPECT_GE(rounds.load(), 700);
}

// Program-change messages are chosen on the audio thread while the panel loads banks, stores
// programs and the host restores projects: every one of those replaces the programs' storage,
// which a choice must never read (the thread sanitizer reports it; freed storage may be read).
TEST(InstrumentThreads, ProgramChangesWhileBanksLoadAndProgramsAreStored) {
    test_support::ScopedTempCwd cwd;
    ostrel_ptr inst = ostrel_make();
    ASSERT_TRUE(inst);
    ostrel_prepare(inst.get(), 44100, 128);
    ASSERT_TRUE(ostrel_bank_save(inst.get(), "bank.fxb"));
    std::vector<uint8_t> chunk;
    ostrel_state_out(inst.get(), &chunk);

    std::atomic<bool> done{false};
    std::atomic<int> rounds{0};
    std::thread panel([&] {
        for (int i = 0; !done.load(); ++i) {
            switch (i % 3) {
                case 0:
                    EXPECT_TRUE(ostrel_bank_load(inst.get(), "bank.fxb"));
                    break;
                case 1:
                    ostrel_store_program(inst.get());
                    break;
                default:
                    EXPECT_TRUE(ostrel_state_in(inst.get(), chunk.data(), chunk.size()));
            }
            rounds.store(i + 1);
        }
    });
    std::vector<float> r(128), l(128);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (int b = 0; b < 3000 || rounds.load() < 60; ++b) {
        EXPECT_TRUE(ostrel_select_program(inst.get(), b % OSTREL_NB_PRESETS));
        ostrel_process(inst.get(), r.data(), l.data(), 128);
        if (std::chrono::steady_clock::now() > give_up) break;
    }
    done.store(true);
    panel.join();
    EXPECT_GE(rounds.load(), 60);
}

}  // namespace
