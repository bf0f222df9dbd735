// The CLAP state is the chunk the other builds keep in a project: the same bytes as the VST
// build's for the same settings, read and written through streams that may pass a few bytes
// per call, and refused whole when damaged.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "clap_support.h"
#include "host/vst_host.h"

namespace {

using clap_test::session;

// A few settings away from the defaults, by host events.
void change_settings(clap_test::clap_instance* p) {
    p->add_param(0, 0, 0.0);   // Flute off
    p->add_param(0, 4, 1.0);   // Vibrato on
    p->add_param(0, 6, 0.8);   // Volume
    p->add_param(0, 7, 0.35);  // Contour
    p->add_param(0, 9, 0.0);   // Split: bass right
    p->flush();
}

std::vector<uint8_t> vst_chunk_with_the_same_settings() {
    clap_test::seed();
    std::string error;
    auto v = ostrel_host::vst_host_plugin::load(OSTREL_PLUGIN_PATH, &error);
    EXPECT_TRUE(v) << error;
    if (!v) return {};
    v->set_parameter(0, 0.0f);
    v->set_parameter(4, 1.0f);
    v->set_parameter(6, 0.8f);
    v->set_parameter(7, 0.35f);
    v->set_parameter(9, 0.0f);
    void* data = nullptr;
    const VstIntPtr size = v->dispatch(effGetChunk, 0, 0, &data);
    if (size <= 0 || !data) return {};
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    return std::vector<uint8_t>(bytes, bytes + size);
}

TEST(ClapState, RoundTripThroughShortStreams) {
    auto module = clap_test::load_module();
    ASSERT_TRUE(module);
    auto a = clap_test::new_instance(*module);
    ASSERT_TRUE(a);
    change_settings(a.get());

    std::vector<uint8_t> whole;
    ASSERT_TRUE(a->save(&whole));
    EXPECT_EQ(whole, vst_chunk_with_the_same_settings());
    ASSERT_GT(whole.size(), 4u);
    EXPECT_EQ(std::string(whole.begin(), whole.begin() + 4), "MGst");

    // Streams that pass 1, 3 or 7 bytes a call give and take the same chunk.
    for (const size_t piece : {1u, 3u, 7u}) {
        SCOPED_TRACE(piece);
        std::vector<uint8_t> pieces;
        ASSERT_TRUE(a->save(&pieces, piece));
        EXPECT_EQ(pieces, whole);
        auto b = clap_test::new_instance(*module);
        ASSERT_TRUE(b);
        ASSERT_TRUE(b->load(whole, piece));
        for (clap_id id = 0; id < 10; ++id) EXPECT_EQ(b->value(id), a->value(id)) << id;
        std::vector<uint8_t> again;
        ASSERT_TRUE(b->save(&again));
        EXPECT_EQ(again, whole);
    }

    // The restored instance plays as the saved one.
    auto b = clap_test::new_instance(*module);
    ASSERT_TRUE(b);
    ASSERT_TRUE(b->load(whole, 5));
    session s;
    s.blocks = std::vector<uint32_t>(30, 256);
    s.steps = {clap_test::note_on(0, 30), clap_test::note_on(0, 60), clap_test::note_on(0, 67)};
    ASSERT_TRUE(a->activate(44100.0, 1, 512));
    ASSERT_TRUE(b->activate(44100.0, 1, 512));
    const std::vector<float> from_a = clap_test::render_clap(s, a.get());
    EXPECT_EQ(clap_test::first_difference(from_a, clap_test::render_clap(s, b.get())), -1);
    EXPECT_GT(clap_test::peak(from_a), 0.01f);
}

// A chunk that is cut short, foreign or larger than any of ours changes nothing.
TEST(ClapState, DamagedStateChangesNothing) {
    auto module = clap_test::load_module();
    ASSERT_TRUE(module);
    auto source = clap_test::new_instance(*module);
    ASSERT_TRUE(source);
    change_settings(source.get());
    std::vector<uint8_t> good;
    ASSERT_TRUE(source->save(&good));

    std::vector<uint8_t> foreign = good;
    foreign[0] = 'X';
    const struct {
        const char* name;
        std::vector<uint8_t> data;
    } kDamaged[] = {
        {"empty", {}},
        {"cut short", std::vector<uint8_t>(good.begin(), good.end() - 3)},
        {"foreign", foreign},
        {"far too large", std::vector<uint8_t>(size_t(3) << 20, 0x4D)},
    };
    for (const auto& d : kDamaged) {
        SCOPED_TRACE(d.name);
        auto p = clap_test::new_instance(*module);
        ASSERT_TRUE(p);
        std::vector<uint8_t> before;
        ASSERT_TRUE(p->save(&before));
        std::fflush(stdout);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_FALSE(p->load(d.data, 100));
        const std::string said =
            testing::internal::GetCapturedStderr() + testing::internal::GetCapturedStdout();
        EXPECT_FALSE(said.empty());
        std::vector<uint8_t> after;
        ASSERT_TRUE(p->save(&after));
        EXPECT_EQ(after, before);
    }
}

}  // namespace
