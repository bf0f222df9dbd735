#include "vibrato/vibrato.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

vibrato_ptr make(float depth) {
    return vibrato_ptr(vibrato_create(1, &depth, "Main Vibrato"));
}

TEST(Vibrato, OffsetTableAtDepthNine) {
    vibrato_ptr v = make(9.0f);
    vibrato_prepare_sampling_rate(v.get(), 44100);
    const std::vector<uint32_t>& t = v->offset_table[0];
    ASSERT_EQ(t.size(), VIBRATO_TABLE_SIZE);
    EXPECT_EQ(t[0], 655360u);
    EXPECT_EQ(t[512], 1072428u);
    EXPECT_EQ(t[1024], 1245184u);
    EXPECT_EQ(t[2048], 655360u);
    EXPECT_EQ(t[3072], 65536u);
    EXPECT_EQ(v->out_pos, 1023u);
    EXPECT_EQ(v->stator_increment, 0u);
}

// Creation builds no table; a rate prepared builds the one set it needs, once.
TEST(Vibrato, EachRateBuildsOnlyItsOwnTables) {
    vibrato_ptr v = make(9.0f);
    auto sizes = [&] {
        return std::vector<size_t>{v->offset_table.size(), v->offset_table_x2.size(),
                                   v->offset_table_x4.size()};
    };
    EXPECT_EQ(sizes(), (std::vector<size_t>{0, 0, 0}));
    vibrato_prepare_sampling_rate(v.get(), 96000);
    EXPECT_EQ(sizes(), (std::vector<size_t>{0, 1, 0}));
    const uint32_t* x2 = v->offset_table_x2[0].data();
    vibrato_prepare_sampling_rate(v.get(), 88200);
    EXPECT_EQ(v->offset_table_x2[0].data(), x2);                    // kept, not rebuilt
    EXPECT_EQ(v->offset_table_x2[0][1024], 65536u + 36u * 65536u);  // 1 + 2 x 2 x 9 samples
    vibrato_prepare_sampling_rate(v.get(), 48000);
    vibrato_prepare_sampling_rate(v.get(), 0);
    EXPECT_EQ(sizes(), (std::vector<size_t>{1, 1, 0}));
    // A vibrato nobody prepared still plays, building its set at its first block.
    vibrato_ptr unprepared = make(9.0f), prepared = make(9.0f);
    vibrato_prepare_sampling_rate(prepared.get(), 192000);
    std::vector<float> in(300, 0.25f), a(300), b(300);
    for (vibrato* w : {unprepared.get(), prepared.get()}) vibrato_set_sampling_rate(w, 192000);
    vibrato_process(unprepared.get(), in.data(), a.data(), 300);
    vibrato_process(prepared.get(), in.data(), b.data(), 300);
    EXPECT_EQ(a, b);
    EXPECT_EQ(unprepared->offset_table_x4.size(), 1u);
}

// Skipping frames over an empty ring is processing silence: same sweep, same read position,
// and the same output afterwards, at any length (the sweep wraps past 2^28 on the long one).
TEST(Vibrato, SkipIsProcessingSilenceOverAnEmptyRing) {
    for (int frames : {1, 511, 2048, 5000, 300000}) {
        vibrato_ptr skipped = make(9.0f), processed = make(9.0f);
        for (vibrato* v : {skipped.get(), processed.get()}) vibrato_set_sampling_rate(v, 44100);
        std::vector<float> zeros(static_cast<size_t>(frames), 0.0f), out(zeros.size());
        vibrato_process(processed.get(), zeros.data(), out.data(), frames);
        vibrato_skip(skipped.get(), frames);
        EXPECT_EQ(skipped->stator, processed->stator) << frames;
        EXPECT_EQ(skipped->out_pos, processed->out_pos) << frames;
        std::vector<float> in(777), a(777), b(777);
        for (size_t i = 0; i < in.size(); ++i) in[i] = std::sin(0.05f * static_cast<float>(i));
        vibrato_process(skipped.get(), in.data(), a.data(), 777);
        vibrato_process(processed.get(), in.data(), b.data(), 777);
        EXPECT_EQ(a, b) << frames;
    }
}

// Feeding a block leaves the sweep, the read position and every slot of the ring as processing
// it does, for block lengths on both sides of the tail that runs frame by frame (20, 38 and 74
// frames at the three depths), past the ring's length, and one after another; the output after
// it, processed, is the same.
TEST(Vibrato, FeedingLeavesTheRingAsProcessingDoes) {
    std::mt19937 gen(11);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    for (int rate : {44100, 96000, 192000}) {
        vibrato_ptr fed = make(9.0f), processed = make(9.0f);
        for (vibrato* v : {fed.get(), processed.get()}) {
            vibrato_prepare_sampling_rate(v, rate);
            vibrato_set_sampling_rate(v, rate);
        }
        // Forty rounds: the sweep meets the block ends at many depths, its deepest included.
        for (int round = 0; round < 40; ++round)
            for (int n :
                 {1, 19, 20, 39, 40, 41, 75, 76, 147, 148, 149, 2047, 2048, 2100, 5001, 3}) {
                SCOPED_TRACE(testing::Message()
                             << rate << " Hz, " << n << " frames, round " << round);
                std::vector<float> in(static_cast<size_t>(n)), scratch(in.size()), out(in.size());
                for (float& x : in) x = dist(gen);
                vibrato_feed(fed.get(), in.data(), scratch.data(), n);
                vibrato_process(processed.get(), in.data(), out.data(), n);
                ASSERT_EQ(fed->stator, processed->stator);
                ASSERT_EQ(fed->out_pos, processed->out_pos);
                ASSERT_EQ(fed->p_internal_buffer, processed->p_internal_buffer);
            }
        std::vector<float> in(500, 0.5f), a(500), b(500);
        vibrato_process(fed.get(), in.data(), a.data(), 500);
        vibrato_process(processed.get(), in.data(), b.data(), 500);
        EXPECT_EQ(a, b);
        EXPECT_NE(a[0], 0.0f);  // the fed ring sounds
    }
}

// Worked in runs of one whole delay, the vibrato leaves every output sample, every ring slot
// and the sweep as working it frame by frame does: at each depth and with a still sweep (no
// rate), over blocks from one frame (shorter than any delay) past the ring's length, in place
// or not, on noise with exact zeros and negative zeros among it.
TEST(Vibrato, RunsOfOneDelayWorkAsFrameByFrame) {
    std::mt19937 gen(5);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    for (int rate : {0, 22050, 44100, 96000, 192000}) {
        vibrato_ptr runs = make(9.0f), frames = make(9.0f);
        runs->run_min_frames = 1;  // every call, the shortest included
        frames->frame_by_frame = true;
        for (vibrato* v : {runs.get(), frames.get()})
            if (rate > 0) vibrato_set_sampling_rate(v, rate);
        for (int call = 0; call < 400; ++call) {
            const int n = call % 50 == 49 ? 2048 + static_cast<int>(gen() % 3000)
                                          : 1 + static_cast<int>(gen() % 600);
            SCOPED_TRACE(testing::Message() << rate << " Hz, call " << call << ", " << n);
            std::vector<float> in(static_cast<size_t>(n));
            for (float& x : in) {
                const uint32_t pick = gen() % 16;
                x = pick == 0 ? 0.0f : pick == 1 ? -0.0f : dist(gen);
            }
            const bool in_place = call % 3 == 0;
            std::vector<float> a(in), b(in);
            vibrato_process(runs.get(), in_place ? a.data() : in.data(), a.data(), n);
            vibrato_process(frames.get(), in_place ? b.data() : in.data(), b.data(), n);
            ASSERT_EQ(0, std::memcmp(a.data(), b.data(), sizeof(float) * a.size()));
            ASSERT_EQ(0,
                      std::memcmp(runs->p_internal_buffer.data(), frames->p_internal_buffer.data(),
                                  sizeof(float) * VIBRATO_RING_SIZE));
            ASSERT_EQ(runs->stator, frames->stator);
            ASSERT_EQ(runs->out_pos, frames->out_pos);
        }
        EXPECT_EQ(runs->run_calls, 400u);
        EXPECT_EQ(frames->run_calls, 0u);
    }
}

TEST(Vibrato, SweepIncrements) {
    const struct {
        int rate;
        uint32_t increment;
    } cases[] = {{10, 161058822u}, {44100, 36521u}, {48000, 33553u}, {22050, 73042u}};
    vibrato_ptr v = make(9.0f);
    for (const auto& c : cases) {
        vibrato_set_sampling_rate(v.get(), c.rate);
        EXPECT_EQ(v->stator_increment, c.increment) << c.rate;
        EXPECT_EQ(v->sample_rate, static_cast<uint32_t>(c.rate));
    }
}

// With a still sweep the delay is the offset at table position 0.
TEST(Vibrato, ImpulseDelaysWithStillSweep) {
    const struct {
        float depth;
        int at;                                       // input sample of the impulse
        std::vector<std::pair<int, float>> expected;  // output sample, value
    } cases[] = {
        {9.0f, 0, {{10, 1.0f}}},  // offset 10 samples, weight 0
        {9.0f, 37, {{47, 1.0f}}},
        {0.5f, 5, {{6, 0.5f}, {7, 0.5f}}},  // offset 1.5 samples
    };
    for (const auto& c : cases) {
        vibrato_ptr v = make(c.depth);
        std::vector<float> in(64, 0.0f), out(64, -1.0f);
        in[static_cast<size_t>(c.at)] = 1.0f;
        vibrato_process(v.get(), in.data(), out.data(), 64);
        std::vector<float> want(64, 0.0f);
        for (const auto& e : c.expected) want[static_cast<size_t>(e.first)] = e.second;
        EXPECT_EQ(out, want) << "depth " << c.depth << " impulse at " << c.at;
    }
}

// 2 s of noise at 44100 Hz (stator and ring position wrap many times) through one call, and in
// blocks of 128, and in place: the same samples.
TEST(Vibrato, BlockSplitAndInPlaceInvariance) {
    std::mt19937 gen(7);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> in(88200);
    for (float& x : in) x = dist(gen);
    vibrato_ptr whole = make(9.0f), split = make(9.0f);
    vibrato_set_sampling_rate(whole.get(), 44100);
    vibrato_set_sampling_rate(split.get(), 44100);
    std::vector<float> a(in.size()), b(in);
    vibrato_process(whole.get(), in.data(), a.data(), static_cast<int>(in.size()));
    for (size_t i = 0; i < b.size(); i += 128) {
        const int n = static_cast<int>(std::min<size_t>(128, b.size() - i));
        vibrato_process(split.get(), b.data() + i, b.data() + i, n);
    }
    EXPECT_EQ(a, b);
    EXPECT_EQ(whole->stator, split->stator);
    vibrato_process(split.get(), in.data(), b.data(), 0);
    vibrato_process(split.get(), in.data(), b.data(), -5);
    EXPECT_EQ(whole->stator, split->stator);
}

// Delay swing of a running sweep: impulses every 100 samples for one second; the centroid of
// each output pair is the delay. The swing in seconds is what sets the pitch deviation.
double delay_swing_seconds(int rate) {
    vibrato_ptr v = make(9.0f);
    vibrato_set_sampling_rate(v.get(), rate);
    std::vector<float> in(static_cast<size_t>(rate), 0.0f), out(in.size());
    for (size_t i = 200; i + 200 < in.size(); i += 100) in[i] = 1.0f;
    vibrato_process(v.get(), in.data(), out.data(), static_cast<int>(in.size()));
    double lo = 1e9, hi = -1e9;
    for (size_t i = 200; i + 200 < in.size(); i += 100) {
        double sum = 0.0, moment = 0.0;
        for (size_t j = i; j < i + 100; ++j) {
            sum += out[j];
            moment += out[j] * static_cast<double>(j - i);
        }
        const double delay = moment / sum;
        lo = std::min(lo, delay);
        hi = std::max(hi, delay);
    }
    return (hi - lo) / rate;
}

TEST(Vibrato, DepthFollowsTheRateFamily) {
    const double at_44100 = delay_swing_seconds(44100);
    const double at_48000 = delay_swing_seconds(48000);
    // The sweep spans offsets 1 to 19 samples at the base rates.
    EXPECT_NEAR(at_44100 * 44100, 18.0, 0.2);
    EXPECT_NEAR(at_48000 * 48000, 18.0, 0.2);
    EXPECT_NEAR(delay_swing_seconds(88200), at_44100, 0.05 * at_44100);
    EXPECT_NEAR(delay_swing_seconds(176400), at_44100, 0.05 * at_44100);
    EXPECT_NEAR(delay_swing_seconds(96000), at_48000, 0.05 * at_48000);
    EXPECT_NEAR(delay_swing_seconds(192000), at_48000, 0.05 * at_48000);
    // Other rates keep the swing in samples.
    EXPECT_NEAR(delay_swing_seconds(22050) * 22050, 18.0, 0.2);
    EXPECT_NEAR(delay_swing_seconds(32000) * 32000, 18.0, 0.2);
}

}  // namespace
