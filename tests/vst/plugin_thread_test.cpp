// The two host threads at once: one plays blocks with events, the other automates, reads
// values and texts and changes the output mode, as a host's user interface does.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "plugin_support.h"
#include "support.h"

namespace {

TEST(PluginThreadTest, UserInterfaceCallsDuringProcessing) {
    test_support::ScopedTempCwd cwd;
    std::filesystem::create_directory("run");
    std::filesystem::current_path("run");
    auto p = plugin_test::load_plugin();
    ASSERT_TRUE(p);
    plugin_test::start_chord(*p, 44100.0f, 128, 0);
    std::atomic<bool> done{false};
    std::thread ui([&] {
        for (int i = 0; !done.load(); ++i) {
            const VstInt32 index = i % p->effect()->numParams;
            p->set_parameter(index, static_cast<float>(i % 11) / 10.0f);
            p->get_parameter(index);
            p->parameter_display(index);
            if (i % 50 == 0) p->dispatch(effEditIdle);
        }
    });
    ostrel_host::vst_event_list events;
    const int blocks = 400 * test_support::soak_scale();
    for (int b = 0; b < blocks; ++b) {
        events.clear();
        events.add_midi(b % 128, 0x90, static_cast<uint8_t>(36 + b % 37), 100);
        events.add_midi(0, 0xB0, 86, static_cast<uint8_t>(b % 128));  // Contour
        events.add_midi(64, 0x80, static_cast<uint8_t>(36 + (b + 20) % 37), 0);
        p->process_events(events);
        p->process(128);
    }
    done.store(true);
    ui.join();
}

}  // namespace
