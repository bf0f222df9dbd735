// The plug-in's LV2 state: the VST build's chunk under one key; a restore applies its controller
// assignments and lets the restored ports decide the values; a damaged state changes nothing.
#include <gtest/gtest.h>
#include <lv2/atom/atom.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "host/vst_host.h"
#include "lv2_support.h"
#include "program/program.h"

namespace {

using ostrel_lv2_host::lv2_host_plugin;
using store_map = std::map<LV2_URID, lv2_host_plugin::stored_value>;
using lv2_test::first_difference;
using lv2_test::midi_event;
using lv2_test::peak;
using lv2_test::session;

constexpr const char* kStateKey = "urn:mallowgrove:organ#state";
constexpr int kNbParameters = 10;
constexpr int kFlute = 0;

std::vector<uint8_t> saved_chunk(lv2_host_plugin& p) {
    store_map store;
    EXPECT_EQ(p.save_state(&store), LV2_STATE_SUCCESS);
    EXPECT_EQ(store.size(), 1u);
    const auto it = store.find(p.urids().map(kStateKey));
    if (it == store.end()) return {};
    EXPECT_EQ(it->second.type, p.urids().map(LV2_ATOM__Chunk));
    EXPECT_EQ(it->second.flags, static_cast<uint32_t>(LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE));
    return it->second.bytes;
}

store_map state_of(lv2_host_plugin& p, const std::vector<uint8_t>& bytes, const char* type) {
    store_map store;
    lv2_host_plugin::stored_value& v = store[p.urids().map(kStateKey)];
    v.bytes = bytes;
    v.type = p.urids().map(type);
    v.flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
    return store;
}

// A fresh instance's chunk with Flute moved to controller 20 on channel 2 and its value set
// to 0 (a value the restore must not apply: the port decides).
std::vector<uint8_t> flute_on_controller_20() {
    auto p = lv2_test::load_lv2(44100.0, 256);
    if (!p) return {};
    const std::vector<uint8_t> chunk = saved_chunk(*p);
    program_ptr prog(program_create("", kNbParameters));
    EXPECT_TRUE(program_from_state(prog.get(), chunk.data(), chunk.size()));
    prog->midi_cc[kFlute] = 20;
    prog->midi_channel[kFlute] = 2;
    prog->parameter_value[kFlute] = 0.0f;
    std::vector<uint8_t> changed;
    program_to_state(prog.get(), &changed);
    return changed;
}

// The chunk holds the values the ports decide at the time of the save: a port set since the
// last run, and a port's value over the one a controller set since the port last changed
// (a restore applies the ports, so the controller's value is not what a project comes back at).
TEST(Lv2State, SavesTheChunkOfTheVstBuild) {
    auto p = lv2_test::load_lv2(44100.0, 256);
    ASSERT_TRUE(p);
    p->set_control("contour", 0.75f);
    p->add_midi(0, 0xB0, 7, 32);  // Volume by controller; its port stays at 0.5
    p->run(64);
    p->set_control("bass", 0.25f);  // set, and saved before any run applied it
    const std::vector<uint8_t> chunk = saved_chunk(*p);
    ASSERT_GE(chunk.size(), 8u);
    EXPECT_EQ(std::memcmp(chunk.data(), "MGst", 4), 0);
    program_ptr prog(program_create("", kNbParameters));
    ASSERT_TRUE(program_from_state(prog.get(), chunk.data(), chunk.size()));
    EXPECT_FLOAT_EQ(prog->parameter_value[7], 0.75f);
    EXPECT_FLOAT_EQ(prog->parameter_value[6], 0.5f);
    EXPECT_FLOAT_EQ(prog->parameter_value[8], 0.25f);
    EXPECT_EQ(prog->midi_cc[kFlute], 80);
    EXPECT_EQ(prog->midi_channel[kFlute], 1);

    // The VST build, given the same values, saves the same bytes.
    lv2_test::seed();
    std::string error;
    auto vst = ostrel_host::vst_host_plugin::load(OSTREL_PLUGIN_PATH, &error);
    ASSERT_TRUE(vst) << error;
    vst->set_parameter(7, 0.75f);
    vst->set_parameter(8, 0.25f);
    void* data = nullptr;
    const VstIntPtr size = vst->dispatch(effGetChunk, 0, 0, &data);
    if (size <= 0) GTEST_SKIP() << "the VST build offers no chunk";
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + size), chunk);
}

// After the restore controller 80 no longer drives Flute and controller 20 on channel 2 does;
// the chunk's Flute value of 0 is not applied, the port's 1 is.
TEST(Lv2State, RestoreAppliesAssignmentsAndThePortsDecideValues) {
    const std::vector<uint8_t> chunk = flute_on_controller_20();
    ASSERT_FALSE(chunk.empty());
    auto p = lv2_test::load_lv2(44100.0, 256);
    ASSERT_TRUE(p);
    ASSERT_EQ(p->restore_state(state_of(*p, chunk, LV2_ATOM__Chunk)), LV2_STATE_SUCCESS);

    session s;
    s.lv2_runs = std::vector<int>(40, 256);
    for (uint8_t n : {48, 55, 60, 64}) s.events.push_back({0, 0x90, n, 100});
    session heard = s;
    s.events.push_back({2560, 0xB0, 80, 0});
    s.events.push_back({5120, 0xB1, 20, 0});
    heard.ports = {{5120, "flute", kFlute, 0.0f}};
    const std::vector<float> restored = lv2_test::render_lv2(s, p.get());
    const std::vector<float> expected = lv2_test::render_vst(heard);
    EXPECT_GT(peak(restored), 0.01f);
    EXPECT_EQ(first_difference(restored, expected), -1);

    // A state without the chunk (a host resetting the plug-in) brings the fresh assignments
    // back: controller 80 drives Flute again, controller 20 on channel 2 does not.
    auto reset = lv2_test::load_lv2(44100.0, 256);
    auto fresh = lv2_test::load_lv2(44100.0, 256);
    ASSERT_TRUE(reset && fresh);
    ASSERT_EQ(reset->restore_state(state_of(*reset, chunk, LV2_ATOM__Chunk)), LV2_STATE_SUCCESS);
    ASSERT_EQ(reset->restore_state({}), LV2_STATE_SUCCESS);
    session again;
    again.lv2_runs = std::vector<int>(8, 256);
    again.events = {{0, 0x90, 60, 100}, {512, 0xB0, 80, 0}, {1024, 0xB1, 20, 127}};
    const std::vector<float> after_reset = lv2_test::render_lv2(again, reset.get());
    EXPECT_EQ(first_difference(after_reset, lv2_test::render_lv2(again, fresh.get())), -1);
    session unmoved = again;
    unmoved.events.erase(unmoved.events.begin() + 1);
    EXPECT_NE(first_difference(after_reset, lv2_test::render_lv2(unmoved)), -1)
        << "controller 80 changed nothing";
}

// A chunk whose Volume is not the port's (a controller had moved it when another build saved):
// restored with the ports unchanged, the next run sounds at the port's value.
TEST(Lv2State, RestoreWithUnchangedPortsSoundsAtThePortsValue) {
    constexpr int kVolume = 6;
    auto p = lv2_test::load_lv2(44100.0, 256);
    ASSERT_TRUE(p);
    session moved;
    moved.lv2_runs = {256};
    moved.events = {{0, 0xB0, 7, 20}};  // Volume at 20/127, its port still at 0.5
    lv2_test::render_lv2(moved, p.get());
    program_ptr prog(program_create("", kNbParameters));
    const std::vector<uint8_t> saved = saved_chunk(*p);
    ASSERT_TRUE(program_from_state(prog.get(), saved.data(), saved.size()));
    prog->parameter_value[kVolume] = 20.0f / 127.0f;
    std::vector<uint8_t> chunk;
    program_to_state(prog.get(), &chunk);
    ASSERT_EQ(p->restore_state(state_of(*p, chunk, LV2_ATOM__Chunk)), LV2_STATE_SUCCESS);

    session chord;
    chord.lv2_runs = std::vector<int>(8, 256);
    for (uint8_t n : {48, 55, 60, 64}) chord.events.push_back({0, 0x90, n, 100});
    const std::vector<float> restored = lv2_test::render_lv2(chord, p.get());
    // The VST build: the same first block, then Volume back at 0.5 and the chord.
    session heard;
    heard.lv2_runs = std::vector<int>(9, 256);
    heard.events = {{0, 0xB0, 7, 20}};
    for (uint8_t n : {48, 55, 60, 64}) heard.events.push_back({256, 0x90, n, 100});
    heard.ports = {{256, "volume", kVolume, 0.5f}};
    std::vector<float> expected = lv2_test::render_vst(heard);
    expected.erase(expected.begin(), expected.begin() + 2 * 256);
    EXPECT_GT(peak(restored), 0.01f);
    EXPECT_EQ(first_difference(restored, expected), -1);
}

TEST(Lv2State, DamagedStateChangesNothing) {
    const std::vector<uint8_t> good = flute_on_controller_20();
    ASSERT_GT(good.size(), 16u);
    std::vector<uint8_t> foreign = good;
    foreign[0] = 'X';
    std::vector<uint8_t> newer = good;
    newer[4] = 2;
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* type;
    } kDamaged[] = {
        {"truncated", std::vector<uint8_t>(good.begin(), good.begin() + good.size() / 2),
         LV2_ATOM__Chunk},
        {"one byte short", std::vector<uint8_t>(good.begin(), good.end() - 1), LV2_ATOM__Chunk},
        {"foreign magic", foreign, LV2_ATOM__Chunk},
        {"unknown version", newer, LV2_ATOM__Chunk},
        {"empty", {}, LV2_ATOM__Chunk},
        {"another type", good, LV2_ATOM__String},
    };
    // Volume is set by a controller before the restore: a restore that took effect would put
    // the port's value back at the next run, and move Flute off controller 80.
    session before;
    before.lv2_runs = {256};
    before.events = {{0, 0x90, 48, 100}, {0, 0x90, 67, 100}, {0, 0xB0, 7, 30}};
    session after;
    after.lv2_runs = std::vector<int>(12, 256);
    after.events = {{1024, 0xB0, 80, 0}};
    auto reference = lv2_test::load_lv2(44100.0, 256);
    ASSERT_TRUE(reference);
    lv2_test::render_lv2(before, reference.get());
    const std::vector<float> expected = lv2_test::render_lv2(after, reference.get());
    EXPECT_GT(peak(expected), 0.001f);

    for (const auto& d : kDamaged) {
        SCOPED_TRACE(d.name);
        auto p = lv2_test::load_lv2(44100.0, 256);
        ASSERT_TRUE(p);
        lv2_test::render_lv2(before, p.get());
        lv2_test::capture_output();
        EXPECT_NE(p->restore_state(state_of(*p, d.bytes, d.type)), LV2_STATE_SUCCESS);
        const std::string out = lv2_test::captured_output();
        EXPECT_EQ(lv2_test::diagnostics(out).size(), 1u) << out;
        EXPECT_EQ(first_difference(lv2_test::render_lv2(after, p.get()), expected), -1);
    }

    // The good chunk does change it (so the comparison above can fail).
    auto p = lv2_test::load_lv2(44100.0, 256);
    ASSERT_TRUE(p);
    lv2_test::render_lv2(before, p.get());
    ASSERT_EQ(p->restore_state(state_of(*p, good, LV2_ATOM__Chunk)), LV2_STATE_SUCCESS);
    EXPECT_NE(first_difference(lv2_test::render_lv2(after, p.get()), expected), -1);
}

// A host may save while the audio thread runs (the state extension allows it): the save reads
// only words written whole (the instrument's values, the host's control ports, which the host
// writes between runs), and always gives a valid chunk.
TEST(Lv2State, SavesWhileRunning) {
    auto p = lv2_test::load_lv2(44100.0, 128);
    ASSERT_TRUE(p);
    std::atomic<bool> done{false};
    std::thread audio([&] {
        for (int block = 0; block < 300; ++block) {
            p->add_midi(0, 0x90, static_cast<uint8_t>(48 + block % 12), 100);
            p->add_midi(5, 0xB0, 86, static_cast<uint8_t>(block % 128));
            p->set_control("volume", block % 2 ? 0.4f : 0.6f);
            p->run(128);
        }
        done.store(true);
    });
    int saves = 0;
    while (!done.load() || saves == 0) {
        const std::vector<uint8_t> chunk = saved_chunk(*p);
        program_ptr prog(program_create("", kNbParameters));
        EXPECT_TRUE(program_from_state(prog.get(), chunk.data(), chunk.size()));
        ++saves;
    }
    audio.join();
    EXPECT_GT(saves, 0);
}

// What a host does with a project: lilv saves the ports and the chunk as text, a new instance
// is restored from that text and sounds as the VST build with those values.
TEST(Lv2State, RoundTripThroughLilvKeepsPortsAndChunk) {
    auto a = lv2_test::load_lv2(44100.0, 256);
    ASSERT_TRUE(a);
    a->set_control("contour", 0.7f);
    a->set_control("vibrato", 1.0f);
    a->set_control("split", 0.2f);
    a->run(256);
    LilvState* saved = lilv_state_new_from_instance(
        a->plugin(), a->instance(), a->urids().map_feature(), nullptr, nullptr, nullptr, nullptr,
        [](const char* symbol, void* user, uint32_t* size, uint32_t* type) -> const void* {
            auto* host = static_cast<lv2_host_plugin*>(user);
            static thread_local float value;
            value = host->control(symbol);
            *size = sizeof(float);
            *type = host->urids().map(LV2_ATOM__Float);
            return &value;
        },
        a.get(), LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, nullptr);
    ASSERT_NE(saved, nullptr);
    char* text =
        lilv_state_to_string(a->world(), a->urids().map_feature(), a->urids().unmap_feature(),
                             saved, "urn:test:project", nullptr);
    lilv_state_free(saved);
    ASSERT_NE(text, nullptr);
    const std::string turtle = text;
    lilv_free(text);
    EXPECT_NE(turtle.find(kStateKey), std::string::npos) << turtle;

    auto b = lv2_test::load_lv2(44100.0, 256);
    ASSERT_TRUE(b);
    LilvState* loaded =
        lilv_state_new_from_string(b->world(), b->urids().map_feature(), turtle.c_str());
    ASSERT_NE(loaded, nullptr);
    lilv_state_restore(
        loaded, b->instance(),
        [](const char* symbol, void* user, const void* value, uint32_t size, uint32_t) {
            if (size == sizeof(float))
                static_cast<lv2_host_plugin*>(user)->set_control(symbol,
                                                                 *static_cast<const float*>(value));
        },
        b.get(), 0, nullptr);
    lilv_state_free(loaded);
    EXPECT_FLOAT_EQ(b->control("contour"), 0.7f);

    session s;
    s.lv2_runs = std::vector<int>(24, 256);
    for (uint8_t n : {36, 48, 60, 64, 67}) s.events.push_back({0, 0x90, n, 100});
    session vst = s;
    vst.ports = {{0, "", 7, 0.7f}, {0, "", 4, 1.0f}, {0, "", 9, 0.2f}};
    const std::vector<float> restored = lv2_test::render_lv2(s, b.get());
    EXPECT_GT(peak(restored), 0.01f);
    EXPECT_EQ(first_difference(restored, lv2_test::render_vst(vst)), -1);
}

}  // namespace
