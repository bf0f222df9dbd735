// CLAP's two threads at once: an audio thread processing blocks with notes, controllers and
// parameter events while the main thread reads values and texts, saves and loads the state and
// sends parameter changes by flush requests. Run under the thread sanitizer (tsan preset), a
// race between the two is an error; everywhere, each call keeps to its thread and the sound
// goes on.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "clap_support.h"

namespace {

TEST(ClapThreads, MainThreadCallsWhileTheAudioThreadProcesses) {
    auto module = clap_test::load_module();
    ASSERT_TRUE(module);
    auto p = clap_test::new_instance(*module);
    ASSERT_TRUE(p);
    ASSERT_TRUE(p->activate(48000.0, 1, 128));
    std::vector<uint8_t> state;
    ASSERT_TRUE(p->save(&state));

    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    float loudest = 0.0f;
    std::thread audio([&] {
        for (int b = 0; !stop.load() || b < 200; ++b) {
            if (b % 50 == 0)
                for (const int16_t k : {36, 48, 60, 67}) p->add_note(CLAP_EVENT_NOTE_ON, 3, k);
            p->add_midi(20, 0xB0, 86, static_cast<uint8_t>(b % 128));  // Contour
            p->add_param(60, 6, (b % 10) / 10.0);                      // Volume
            p->add_param(90, 9, b % 3);                                // Split
            p->process(128);
            for (uint32_t f = 0; f < 128; ++f) loudest = std::max(loudest, p->output(0)[f]);
            blocks.fetch_add(1);
        }
    });
    const auto* params = p->extension<clap_plugin_params>(CLAP_EXT_PARAMS);
    for (int round = 0; round < 200; ++round) {
        for (clap_id id = 0; id < 10; ++id) {
            const double v = p->value(id);
            EXPECT_FALSE(p->text(id, v).empty());
            clap_param_info info{};
            EXPECT_TRUE(params->get_info(p->plugin(), id, &info));
        }
        std::vector<uint8_t> now;
        EXPECT_TRUE(p->save(&now));
        if (round % 20 == 0) {
            EXPECT_TRUE(p->load(state, 3));
        }
    }
    stop.store(true);
    audio.join();
    EXPECT_GE(blocks.load(), 200);
    EXPECT_GT(loudest, 0.01f);
    EXPECT_EQ(p->records().thread_errors.load(), 0);
}

}  // namespace
