// The plug-in writes nothing on standard output: hosts and their plug-in scanners read their
// own answers there (a scanner that runs the plug-in in a child process reads its report from
// the child's output). Diagnostics go to standard error, and only when something is refused.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "plugin_support.h"
#include "support.h"

namespace {

using ostrel_host::vst_event_list;

// A whole session, from loading the module to unloading it: rates and block sizes, notes and
// controllers, every parameter's texts, the project and preset chunks saved and restored.
void play_a_session() {
    auto p = plugin_test::load_plugin();
    if (!p) return;
    p->open();
    for (float rate : {44100.0f, 48000.0f}) {
        p->set_sample_rate(rate);
        p->set_block_size(256);
        p->mains_changed(true);
        p->start_process();
        vst_event_list events;
        for (int note : {24, 48, 60, 67}) events.add_midi(0, 0x90, static_cast<uint8_t>(note), 100);
        events.add_midi(10, 0xB0, 7, 90);  // Volume by its controller
        p->process_events(events);
        for (int b = 0; b < 8; ++b) p->process(256);
        events.clear();
        for (int note : {24, 48, 60, 67}) events.add_midi(0, 0x80, static_cast<uint8_t>(note), 0);
        p->process_events(events);
        for (int b = 0; b < 8; ++b) p->process(256);
        p->stop_process();
        p->mains_changed(false);
    }
    for (VstInt32 i = 0; i < p->effect()->numParams; ++i) {
        p->parameter_name(i);
        p->parameter_display(i);
        p->parameter_label(i);
    }
    for (VstInt32 preset : {0, 1}) {
        void* data = nullptr;
        const VstIntPtr size = p->dispatch(effGetChunk, preset, 0, &data);
        ASSERT_GT(size, 0);
        std::vector<char> chunk(static_cast<const char*>(data),
                                static_cast<const char*>(data) + size);
        EXPECT_NE(p->dispatch(effSetChunk, preset, size, chunk.data()), 0);
    }
    p->close();
}

TEST(StandardOutput, APluginSessionWritesNothingThere) {
    test_support::ScopedTempCwd cwd;  // the built-in texts, never an override file
    std::fflush(nullptr);
    testing::internal::CaptureStdout();
    play_a_session();
    std::fflush(nullptr);
    const std::string said = testing::internal::GetCapturedStdout();
    EXPECT_EQ(said, "");
}

// What is refused is still said, in one line, on standard error.
TEST(StandardOutput, ARefusedRateIsReportedOnStandardError) {
    test_support::ScopedTempCwd cwd;
    std::fflush(nullptr);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    {
        auto p = plugin_test::load_plugin();
        if (p) {
            p->set_sample_rate(32000.0f);
            p->set_block_size(256);
            p->mains_changed(true);
            p->process(256);
        }
    }
    std::fflush(nullptr);
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "");
    EXPECT_NE(err.find("32000"), std::string::npos) << err;
}

}  // namespace
