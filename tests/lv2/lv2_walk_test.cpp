// How much of the event sequence one run looks at: the plug-in's own source, built into this
// test with a counter where run() looks at an event. A run served in many pieces must walk
// its sequence once, not once per piece.
#include <cstdint>

namespace {
uint64_t g_events_visited = 0;
}  // namespace

#define OSTREL_LV2_EVENT_VISITED() (++g_events_visited)
#include <gtest/gtest.h>

#include <array>

#include "lv2/host/lv2_host.h"
#include "lv2/organ_lv2.cpp"

namespace lv2_walk_test {

// An instance of the plug-in built into this test, with a sequence of our own making.
class counted_instance {
  public:
    counted_instance(double rate, int32_t max_block) : max_block_(max_block) {
        const LV2_URID int_type = urids_.map(LV2_ATOM__Int);
        options_[0] = {LV2_OPTIONS_INSTANCE, 0,        urids_.map(LV2_BUF_SIZE__maxBlockLength),
                       sizeof(int32_t),      int_type, &max_block_};
        options_[1] = {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr};
        map_ = {LV2_URID__map, urids_.map_feature()};
        options_feature_ = {LV2_OPTIONS__options, options_};
        const LV2_Feature* features[] = {&map_, &options_feature_, nullptr};
        descriptor_ = lv2_descriptor(0);
        handle_ = descriptor_->instantiate(descriptor_, rate, "", features);
        midi_ = urids_.map(LV2_MIDI__MidiEvent);
        sequence_type_ = urids_.map(LV2_ATOM__Sequence);
    }
    ~counted_instance() {
        if (handle_) descriptor_->cleanup(handle_);
    }
    bool ok() const { return handle_ != nullptr; }

    // Runs `frames` with one three-byte message per entry of `events` (frame, status, data).
    std::vector<float> run(uint32_t frames, const std::vector<std::array<uint32_t, 4>>& events) {
        // Each event: its frame and atom header (16 bytes), three bytes padded to eight.
        sequence_.assign(2 + 3 * events.size(), 0);
        LV2_Atom_Sequence* seq = reinterpret_cast<LV2_Atom_Sequence*>(sequence_.data());
        seq->atom.type = sequence_type_;
        seq->atom.size = static_cast<uint32_t>(sizeof(LV2_Atom_Sequence_Body) + 24 * events.size());
        for (size_t i = 0; i < events.size(); ++i) {
            LV2_Atom_Event* ev = reinterpret_cast<LV2_Atom_Event*>(&sequence_[2 + 3 * i]);
            ev->time.frames = events[i][0];
            ev->body.size = 3;
            ev->body.type = midi_;
            uint8_t* data = reinterpret_cast<uint8_t*>(ev + 1);
            for (int b = 0; b < 3; ++b) data[b] = static_cast<uint8_t>(events[i][1 + b]);
        }
        std::vector<float> out[2] = {std::vector<float>(frames), std::vector<float>(frames)};
        descriptor_->connect_port(handle_, LV2_PORT_OUT_1, out[0].data());
        descriptor_->connect_port(handle_, LV2_PORT_OUT_2, out[1].data());
        descriptor_->connect_port(handle_, LV2_PORT_MIDI_IN, seq);
        descriptor_->run(handle_, frames);
        std::vector<float> both = out[0];
        both.insert(both.end(), out[1].begin(), out[1].end());
        return both;
    }

  private:
    ostrel_lv2_host::urid_table urids_;
    int32_t max_block_;
    LV2_Options_Option options_[2];
    LV2_Feature map_, options_feature_;
    const LV2_Descriptor* descriptor_ = nullptr;
    LV2_Handle handle_ = nullptr;
    LV2_URID midi_ = 0, sequence_type_ = 0;
    std::vector<uint64_t> sequence_;  // 8-byte aligned
};

// 3000 messages in one run of 3000 frames, served one frame a piece: each is looked at once,
// plus at most one look per piece at the event that belongs to a later one. (That the pieces
// sound as the VST build in blocks of their length is Lv2Render's "dense events in pieces".)
TEST(Lv2Walk, ARunInManyPiecesLooksAtEachEventOnce) {
    constexpr uint32_t kFrames = 3000;
    std::vector<std::array<uint32_t, 4>> events;
    for (uint32_t f = 0; f < kFrames; ++f) {
        if (f % 100 == 0)
            events.push_back({f, 0x90, 48 + (f / 100) % 24, 100});
        else if (f % 100 == 50)
            events.push_back({f, 0x80, 48 + (f / 100) % 24, 0});
        else
            events.push_back({f, 0xB0, 86, f % 128});  // Contour swept
    }
    for (const int32_t max_block : {1, 7, 3000}) {
        counted_instance organ(44100.0, max_block);
        ASSERT_TRUE(organ.ok());
        organ.run(64, {});  // the first run applies every port
        g_events_visited = 0;
        const std::vector<float> audio = organ.run(kFrames, events);
        const uint64_t pieces = (kFrames + max_block - 1) / max_block;
        EXPECT_LE(g_events_visited, events.size() + pieces) << "pieces of " << max_block;
        EXPECT_GE(g_events_visited, events.size()) << "pieces of " << max_block;
        float peak = 0.0f;
        for (const float v : audio) peak = std::max(peak, std::fabs(v));
        EXPECT_GT(peak, 0.01f) << "the notes sound";
    }
}

}  // namespace lv2_walk_test
