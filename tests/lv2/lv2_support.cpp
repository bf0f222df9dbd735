/*
 * Plays one session through either build of the plug-in and collects the sound as interleaved
 * stereo, so that tests can compare the two vectors sample by sample. Both renderers walk the
 * session block by block: port changes first, then the block's MIDI events, then the processing,
 * then the copy of both outputs. The seed goes into the environment before an instance is loaded.
 * Separate helpers capture printed text and split it into lines.
 */
#include "lv2_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/vst_host.h"

namespace lv2_test {

void seed() {
    setenv("OSTREL_SEED", "1234", 1);
}

std::unique_ptr<ostrel_lv2_host::lv2_host_plugin> load_lv2(double rate, int32_t max_block) {
    seed();
    std::string error;
    auto p =
        ostrel_lv2_host::lv2_host_plugin::load(OSTREL_LV2_BUNDLE, kUri, rate, max_block, &error);
    // A failed load is recorded without ending the test, so callers must still check for null.
    EXPECT_TRUE(p) << OSTREL_LV2_BUNDLE << ": " << error;
    return p;
}

namespace {

void append(std::vector<float>* audio, const float* a, const float* b, int frames) {
    for (int i = 0; i < frames; ++i) {
        audio->push_back(a[i]);
        audio->push_back(b[i]);
    }
}

}  // namespace

// A given instance keeps its own rate and block size; the session's are used only for a fresh one.
// Frames count from 0 again on each call.
std::vector<float> render_lv2(const session& s, ostrel_lv2_host::lv2_host_plugin* given) {
    std::unique_ptr<ostrel_lv2_host::lv2_host_plugin> own;
    ostrel_lv2_host::lv2_host_plugin* p = given;
    if (!p) {
        own = load_lv2(s.rate, s.max_block);
        p = own.get();
    }
    std::vector<float> audio;
    if (!p) return audio;
    int64_t start = 0;
    for (const int n : s.lv2_runs) {
        // Only a change exactly at a run's start is applied: with runs of 256, one at frame 300 is
        // skipped.
        for (const port_change& c : s.ports)
            if (c.frame == start) p->set_control(c.symbol, c.value);
        // Offsets are relative to the run: with runs of 256, frame 600 falls in the third at
        // offset 88.
        for (const midi_event& e : s.events)
            if (e.frame >= start && e.frame < start + n)
                p->add_midi(e.frame - start, e.status, e.data1, e.data2);
        p->run(static_cast<uint32_t>(n));
        append(&audio, p->output(0), p->output(1), n);
        start += n;
    }
    return audio;
}

std::vector<float> render_vst(const session& s) {
    seed();
    std::string error;
    auto p = ostrel_host::vst_host_plugin::load(OSTREL_PLUGIN_PATH, &error, s.rate, s.max_block);
    EXPECT_TRUE(p) << OSTREL_PLUGIN_PATH << ": " << error;
    std::vector<float> audio;
    if (!p) return audio;
    p->set_sample_rate(static_cast<float>(s.rate));
    p->set_block_size(s.max_block);
    p->mains_changed(true);
    const std::vector<int>& blocks = s.vst_blocks.empty() ? s.lv2_runs : s.vst_blocks;
    int64_t start = 0;
    for (const int n : blocks) {
        for (const port_change& c : s.ports)
            if (c.frame == start) p->set_parameter(c.index, c.value);
        // Declared outside the condition below, so the events outlive the process call.
        ostrel_host::vst_event_list list;
        for (const midi_event& e : s.events)
            if (e.frame >= start && e.frame < start + n)
                list.add_midi(static_cast<VstInt32>(e.frame - start), e.status, e.data1, e.data2);
        if (!list.empty()) p->process_events(list);
        p->process(n);
        append(&audio, p->output(0), p->output(1), n);
        start += n;
    }
    return audio;
}

void capture_output() {
    // Flushed first, so text buffered earlier stays out of the capture.
    std::fflush(stdout);
    std::fflush(stderr);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
}

std::string captured_output() {
    const std::string out = testing::internal::GetCapturedStdout();
    return out + testing::internal::GetCapturedStderr();
}

std::vector<std::string> diagnostics(const std::string& out) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < out.size()) {
        size_t end = out.find('\n', start);
        // The last line may lack its newline; blank lines are kept as empty strings.
        if (end == std::string::npos) end = out.size();
        const std::string line = out.substr(start, end - start);
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

}  // namespace lv2_test
