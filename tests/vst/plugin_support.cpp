/*
 * Gives plug-in tests a seeded instance, a chord to play and ways to capture text and audio. A
 * test normally calls load_plugin, then start_chord, which only queues notes, then render, which
 * runs the blocks that sound them.
 */
#include "plugin_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace plugin_test {

void set_seed_environment() {
#ifdef _WIN32
    _putenv_s("OSTREL_SEED", kSeed);
#else
    setenv("OSTREL_SEED", kSeed, 1);
#endif
}

std::string plugin_path() {
    std::string path = OSTREL_PLUGIN_PATH;
#ifdef _WIN32
    // Under wine the build tree is reached through the drive that maps the Unix root.
    if (!path.empty() && path[0] == '/') path = "Z:" + path;
#endif
    return path;
}

std::unique_ptr<ostrel_host::vst_host_plugin> load_plugin() {
    set_seed_environment();
    std::string error;
    auto p = ostrel_host::vst_host_plugin::load(plugin_path(), &error);
    // EXPECT, not ASSERT, because ASSERT returns void and cannot be used here; callers must check
    // for null.
    EXPECT_TRUE(p) << plugin_path() << ": " << error;
    return p;
}

std::string probe_text(ostrel_host::vst_host_plugin& p, VstInt32 opcode, VstInt32 index,
                       size_t* written, size_t size) {
    std::vector<char> buffer(size, 'x');
    p.dispatch(opcode, index, 0, buffer.data());
    size_t changed = 0;
    // Keeps the last changed position, so "ON" plus its terminator gives 3; a trailing 'x' written
    // by the plug-in would go uncounted.
    for (size_t i = 0; i < size; ++i)
        if (buffer[i] != 'x') changed = i + 1;
    if (written) *written = changed;
    // The search is bounded by size, so a missing terminator yields a marker instead of a read
    // past the buffer.
    const void* end = std::memchr(buffer.data(), 0, size);
    return end ? std::string(buffer.data()) : std::string("<unterminated>");
}

std::vector<float> render(ostrel_host::vst_host_plugin& p, int blocks, int frames) {
    std::vector<float> audio;
    audio.reserve(static_cast<size_t>(blocks) * static_cast<size_t>(frames) * 2);
    for (int b = 0; b < blocks; ++b) {
        p.process(frames);
        // Each block is read from index 0, so it is copied out before the next process call.
        for (int i = 0; i < frames; ++i) {
            audio.push_back(p.output(0)[i]);
            audio.push_back(p.output(1)[i]);
        }
    }
    return audio;
}

void start_chord(ostrel_host::vst_host_plugin& p, float rate, VstInt32 block, int offset) {
    p.set_sample_rate(rate);
    p.set_block_size(block);
    p.mains_changed(true);
    ostrel_host::vst_event_list events;
    events.add_midi(offset, 0x90, 48, 100);
    events.add_midi(offset, 0x90, 60, 100);
    events.add_midi(offset, 0x90, 67, 100);
    p.process_events(events);
}

}  // namespace plugin_test
