// The VST 3 build plays exactly what the VST 2.4 build plays when both cut their blocks at the
// same frames: the VST 3 host gives changes at frames inside its blocks, the VST 2.4 host cuts
// its blocks there and calls setParameter (or sends the controller) at the cut.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "alloc_count/alloc_count.h"
#include "host/vst_host.h"
#include "support.h"
#include "vst3/organ_vst3.h"
#include "vst3_host.h"

namespace {

using namespace vst3;
using test_support::first_difference;
using test_support::peak;

struct midi_event {
    int64_t frame;  // from the session's start
    uint8_t status, data1, data2;
};

// A change by the host: parameter `index` (the same in both builds) at `frame`.
struct host_change {
    int64_t frame;
    int index;
    double value;
};

struct session {
    double rate = 44100.0;
    int32_t max_block = 512;
    std::vector<int> blocks;  // the VST 3 host's process lengths
    std::vector<midi_event> events;
    std::vector<host_change> changes;
    std::vector<int64_t> flushes;  // a zero-frame process before the block starting here
};

void seed() {
    test_support::set_env("OSTREL_SEED", "4321");
}

std::vector<midi_event> chord(int64_t frame, std::initializer_list<uint8_t> notes, bool on) {
    std::vector<midi_event> events;
    for (uint8_t n : notes)
        events.push_back(
            {frame, static_cast<uint8_t>(on ? 0x90 : 0x80), n, static_cast<uint8_t>(on ? 100 : 0)});
    return events;
}

void append(std::vector<midi_event>* to, const std::vector<midi_event>& more) {
    to->insert(to->end(), more.begin(), more.end());
}

bool is_controller(const midi_event& e) {
    return (e.status & 0xF0) == 0xB0 || (e.status & 0xF0) == 0xC0;
}

void interleave(std::vector<float>* audio, const float* a, const float* b, int frames) {
    for (int i = 0; i < frames; ++i) {
        audio->push_back(a[i]);
        audio->push_back(b[i]);
    }
}

std::vector<float> render_vst3(const session& s, vst3_host::instance* given = nullptr) {
    seed();
    std::string error;
    auto m = vst3_host::module::load(vst3_host::built_bundle(), &error);
    EXPECT_TRUE(m) << error;
    std::vector<float> audio;
    if (!m) return audio;
    std::unique_ptr<vst3_host::instance> own;
    vst3_host::instance* p = given;
    if (!p) {
        own = vst3_host::instance::create(*m, organ_vst3::kComponentCid, &error);
        EXPECT_TRUE(own) << error;
        if (!own || !own->start(s.rate, s.max_block)) return audio;
        p = own.get();
    }
    int64_t start = 0;
    for (const int n : s.blocks) {
        vst3_host::parameter_changes changes;
        vst3_host::event_list events;
        if (std::find(s.flushes.begin(), s.flushes.end(), start) != s.flushes.end()) {
            // The flush carries the changes at this frame; the block then carries none.
            for (const host_change& c : s.changes)
                if (c.frame == start) changes.add(static_cast<ParamID>(c.index), 0, c.value);
            EXPECT_EQ(p->process(0, &changes, nullptr), kResultOk);
            changes.clear();
        } else {
            for (const host_change& c : s.changes)
                if (c.frame == start) changes.add(static_cast<ParamID>(c.index), 0, c.value);
        }
        for (const host_change& c : s.changes)
            if (c.frame > start && c.frame < start + n)
                changes.add(static_cast<ParamID>(c.index), static_cast<int32_t>(c.frame - start),
                            c.value);
        for (const midi_event& e : s.events) {
            if (e.frame < start || e.frame >= start + n) continue;
            const int32_t at = static_cast<int32_t>(e.frame - start);
            const int channel = e.status & 0x0F;
            switch (e.status & 0xF0) {
                case 0x90:
                    events.note_on(at, channel, e.data1, e.data2 / 127.0f);
                    break;
                case 0x80:
                    events.note_off(at, channel, e.data1);
                    break;
                case 0xB0:
                    p->midi_controller(&changes, at, channel, e.data1, e.data2);
                    break;
                case 0xC0:
                    p->midi_controller(&changes, at, channel, kCtrlProgramChange, e.data1);
                    break;
            }
        }
        EXPECT_EQ(p->process(n, &changes, &events), kResultOk);
        interleave(&audio, p->output(0), p->output(1), n);
        start += n;
    }
    return audio;
}

// The VST 2.4 build with its blocks cut at every frame where a change or a controller acts.
std::vector<float> render_vst(const session& s) {
    seed();
    std::string error;
    auto p = ostrel_host::vst_host_plugin::load(OSTREL_PLUGIN_PATH, &error, s.rate, s.max_block);
    EXPECT_TRUE(p) << error;
    std::vector<float> audio;
    if (!p) return audio;
    p->set_sample_rate(static_cast<float>(s.rate));
    p->set_block_size(s.max_block);
    p->mains_changed(true);
    std::set<int64_t> cuts;
    int64_t total = 0;
    for (const int n : s.blocks) cuts.insert(total += n);
    for (const host_change& c : s.changes) cuts.insert(c.frame);
    for (const midi_event& e : s.events)
        if (is_controller(e)) cuts.insert(e.frame);
    int64_t start = 0;
    for (const int64_t end : cuts) {
        if (end <= start) continue;
        for (const host_change& c : s.changes)
            if (c.frame == start) p->set_parameter(c.index, static_cast<float>(c.value));
        ostrel_host::vst_event_list list;
        for (const midi_event& e : s.events)
            if (e.frame >= start && e.frame < end)
                list.add_midi(static_cast<VstInt32>(e.frame - start), e.status, e.data1, e.data2);
        if (!list.empty()) p->process_events(list);
        p->process(static_cast<VstInt32>(end - start));
        interleave(&audio, p->output(0), p->output(1), static_cast<int>(end - start));
        start = end;
    }
    return audio;
}

std::vector<int> repeat(int length, int count) {
    return std::vector<int>(static_cast<size_t>(count), length);
}

struct render_case {
    const char* name;
    session s;
};

std::vector<render_case> cases() {
    std::vector<render_case> c;
    {
        session s;  // chords in uneven blocks, host changes inside blocks
        s.blocks = {512, 100, 512, 31, 512, 512, 200, 512, 512, 512};
        append(&s.events, chord(10, {48, 52, 55, 60}, true));
        append(&s.events, chord(700, {48, 52, 55, 60}, false));
        append(&s.events, chord(700, {50, 53, 57, 62, 72}, true));
        append(&s.events, chord(2900, {50, 62}, false));
        s.changes = {{300, 7, 0.7},  {1300, 4, 1.0}, {1900, 2, 0.0}, {1901, 6, 0.8},
                     {2500, 9, 0.0}, {3500, 9, 0.5}, {3600, 7, 0.2}};
        c.push_back({"host changes inside blocks", s});
    }
    {
        session s;  // controllers mapped to parameters, swept inside blocks
        s.rate = 48000.0;
        s.max_block = 256;
        s.blocks = repeat(256, 40);
        append(&s.events, chord(0, {24, 36, 48, 55, 60, 64, 67, 72}, true));
        for (int i = 0; i < 30; ++i)
            s.events.push_back({1000 + i * 97, 0xB0, 86, static_cast<uint8_t>(i * 4)});
        for (int i = 0; i < 20; ++i)
            s.events.push_back({2000 + i * 131, 0xB0, 7, static_cast<uint8_t>(127 - i * 5)});
        s.events.push_back({5000, 0xB0, 88, 10});
        s.events.push_back({6000, 0xB0, 85, 0});
        s.events.push_back({7000, 0xB0, 84, 127});
        c.push_back({"mapped controllers", s});
    }
    {
        session s;  // the keys' controllers, program change and an unbound controller
        s.blocks = repeat(512, 24);
        append(&s.events, chord(0, {48, 60, 64, 67}, true));
        s.events.push_back({1500, 0xB0, 123, 0});
        append(&s.events, chord(3000, {24, 55, 62}, true));
        s.events.push_back({4100, 0xB3, 123, 0});
        s.events.push_back({5000, 0xC0, 3, 0});
        s.events.push_back({5200, 0xB0, 20, 99});
        s.events.push_back({6000, 0xB0, 120, 0});
        append(&s.events, chord(7000, {60}, true));
        s.events.push_back({9000, 0xB0, 123, 5});
        c.push_back({"controller proxies", s});
    }
    {
        session s;  // zero-frame flushes carrying changes between blocks
        s.blocks = repeat(300, 30);
        append(&s.events, chord(0, {36, 48, 60, 67}, true));
        s.changes = {{900, 1, 0.0}, {900, 7, 0.9}, {3000, 6, 0.2}, {6000, 4, 1.0}};
        s.flushes = {900, 3000, 6000};
        append(&s.events, chord(4500, {36, 48}, false));
        c.push_back({"flushes", s});
    }
    return c;
}

TEST(Vst3Render, BitIdenticalToTheVstBuildCutAtTheSameFrames) {
    for (const render_case& rc : cases()) {
        SCOPED_TRACE(rc.name);
        const std::vector<float> vst3 = render_vst3(rc.s);
        const std::vector<float> vst = render_vst(rc.s);
        ASSERT_FALSE(vst3.empty());
        EXPECT_GT(peak(vst3), 0.01f);
        const int64_t at = first_difference(vst3, vst);
        EXPECT_EQ(at, -1) << "first difference at sample " << at << " (frame " << at / 2
                          << "): vst3 " << vst3[static_cast<size_t>(at < 0 ? 0 : at)] << ", vst "
                          << vst[static_cast<size_t>(at < 0 ? 0 : at)];
    }
}

// A change inside a block acts at its frame: the frames before it sound as without it.
TEST(Vst3Render, AChangeActsAtItsFrame) {
    session quiet;
    quiet.blocks = repeat(512, 8);
    append(&quiet.events, chord(0, {48, 60, 67}, true));
    session cut = quiet;
    cut.changes = {{3000, 6, 0.0}};  // Volume off at frame 3000
    const std::vector<float> a = render_vst3(quiet);
    const std::vector<float> b = render_vst3(cut);
    ASSERT_EQ(a.size(), b.size());
    EXPECT_EQ(first_difference(a, b), 3000 * 2);
    EXPECT_EQ(peak(std::vector<float>(b.end() - 2 * 512, b.end())), 0.0f);
}

// A flush needs no buffers at all, and a note-off that arrives in one releases its key at the
// next block's start, as if it had come with that block.
TEST(Vst3Render, AFlushTakesNotesAndNeedsNoBuffers) {
    std::vector<float> audio[2];
    for (int way = 0; way < 2; ++way) {
        seed();
        std::string error;
        auto m = vst3_host::module::load(vst3_host::built_bundle(), &error);
        ASSERT_TRUE(m) << error;
        auto p = vst3_host::instance::create(*m, organ_vst3::kComponentCid, &error);
        ASSERT_TRUE(p && p->start(44100.0, 512)) << error;
        vst3_host::event_list on, off;
        on.note_on(0, 0, 60, 0.8f);
        off.note_off(0, 0, 60);
        EXPECT_EQ(p->process(512, nullptr, &on), kResultOk);
        interleave(&audio[way], p->output(0), p->output(1), 512);
        if (way == 0) {
            EXPECT_EQ(p->process(0, nullptr, &off), kResultOk);
            EXPECT_EQ(p->process(0, nullptr, nullptr), kResultOk);
        }
        for (int b = 0; b < 20; ++b) {
            p->process(512, nullptr, way == 1 && b == 0 ? &off : nullptr);
            interleave(&audio[way], p->output(0), p->output(1), 512);
        }
    }
    EXPECT_GT(peak(audio[0]), 0.01f);
    EXPECT_EQ(first_difference(audio[0], audio[1]), -1);
    EXPECT_LT(peak(std::vector<float>(audio[0].end() - 1024, audio[0].end())), 1e-4f);
}

// The organ plays every key alike: a note-on whose velocity is 0 (a legal VST 3 note-on, not
// a release) sounds as any other.
TEST(Vst3Render, ANoteOnOfVelocityZeroSounds) {
    std::vector<float> audio[2];
    const float velocity[2] = {0.0f, 1.0f};
    for (int way = 0; way < 2; ++way) {
        seed();
        std::string error;
        auto m = vst3_host::module::load(vst3_host::built_bundle(), &error);
        ASSERT_TRUE(m) << error;
        auto p = vst3_host::instance::create(*m, organ_vst3::kComponentCid, &error);
        ASSERT_TRUE(p && p->start(44100.0, 512)) << error;
        vst3_host::event_list on;
        on.note_on(100, 0, 60, velocity[way]);
        for (int b = 0; b < 4; ++b) {
            p->process(512, nullptr, b == 0 ? &on : nullptr);
            interleave(&audio[way], p->output(0), p->output(1), 512);
        }
    }
    EXPECT_GT(peak(audio[0]), 0.01f);
    EXPECT_EQ(first_difference(audio[0], audio[1]), -1);
}

// The audio path allocates nothing: notes, changes inside the block, controllers through
// their parameter and through proxies, values reported back, flushes.
TEST(Vst3Render, ProcessAllocatesNothing) {
    seed();
    std::string error;
    auto m = vst3_host::module::load(vst3_host::built_bundle(), &error);
    ASSERT_TRUE(m) << error;
    auto p = vst3_host::instance::create(*m, organ_vst3::kComponentCid, &error);
    ASSERT_TRUE(p && p->start(44100.0, 512)) << error;
    ASSERT_TRUE(test_support::counting_sees_allocations());
    for (int block = 0; block < 40; ++block) {
        vst3_host::parameter_changes changes;
        vst3_host::event_list events;
        for (int n : {24, 36, 48, 55, 60, 64, 67, 72}) events.note_on(block % 7, 0, n, 0.8f);
        events.note_off(300, 0, 55);
        changes.add(7, 100 + block, block % 2 ? 0.3 : 0.6);
        changes.add(4, 200, block % 2);
        p->midi_controller(&changes, 250, 0, 7, 100 - block);
        p->midi_controller(&changes, 260, 0, 20, block);
        p->midi_controller(&changes, 400, 0, 123, 0);
        changes.add(organ_vst3::kControllerProxyBase + 86, 450, block / 40.0);
        // The first block warms the host's own storage (its report queues).
        test_support::count_allocations(true);
        p->process(block % 5 == 4 ? 0 : 512 - block, &changes, &events);
        const long allocations = test_support::count_allocations(false);
        if (block > 0) {
            ASSERT_EQ(allocations, 0) << "block " << block;
        }
    }
}

}  // namespace
