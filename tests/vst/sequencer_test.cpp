// The plug-in played as a sequencer plays it, through its binary (under the win32 preset:
// ostrel.dll in wine): transport stops, switching off and on, events listed out of order, and
// the host's floating-point control word.
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "plugin_support.h"

using ostrel_host::vst_event_list;
using ostrel_host::vst_host_plugin;
using plugin_test::load_plugin;
using plugin_test::render;

namespace {

constexpr float kRate = 44100.0f;
constexpr VstInt32 kBlock = 256;

float peak(const std::vector<float>& audio, size_t from = 0, size_t to = SIZE_MAX) {
    float p = 0.0f;
    for (size_t i = from; i < std::min(to, audio.size()); ++i) p = std::max(p, std::fabs(audio[i]));
    return p;
}

void send(vst_host_plugin& p, std::initializer_list<std::vector<int>> events) {
    vst_event_list list;
    for (const std::vector<int>& e : events)
        list.add_midi(e[0], static_cast<uint8_t>(e[1]), static_cast<uint8_t>(e[2]),
                      static_cast<uint8_t>(e[3]));
    p.process_events(list);
}

// A held chord, then one controller: 123 lets every key go through its release, 120 cuts.
TEST(Sequencer, AllNotesOffReleasesAndAllSoundOffCuts) {
    struct Case {
        int controller;
        int channel;
        int quiet_after;  // blocks after the controller's block until 60 dB down
    };
    // The release (30 ms) and the filters' tails fall 60 dB within a few hundred milliseconds
    // (before, 123 left the chord sounding within 7 dB of its level).
    const Case cases[] = {{123, 0, 60}, {123, 9, 60}, {120, 0, 60}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.controller);
        auto p = load_plugin();
        ASSERT_TRUE(p);
        plugin_test::start_chord(*p, kRate, kBlock, 0);
        const std::vector<float> held = render(*p, 40, kBlock);
        const float level = peak(held, held.size() / 2);
        ASSERT_GT(level, 1e-3f);
        send(*p, {{100, 0xB0 | c.channel, c.controller, 0}});
        const std::vector<float> first = render(*p, 1, kBlock);
        // Up to the controller's frame the chord sounds on.
        EXPECT_GT(peak(first, 0, 200), 0.1f * level);
        if (c.controller == 123) {
            // A release, not a cut: the keys are still heard right after the controller.
            EXPECT_GT(peak(first, 2 * 100, 2 * 140), 0.1f * level);
        }
        const std::vector<float> later = render(*p, c.quiet_after, kBlock);
        EXPECT_LT(peak(later, later.size() - 2 * kBlock), 1e-3f * level);
    }
}

// Switched off with a chord held and switched on again, the plug-in plays on as a fresh one
// that rested as long: no key, no filter tail and no vibrato ring from before.
TEST(Sequencer, ResumeForgetsWhatSoundedBeforeTheSwitchOff) {
    auto played = load_plugin();
    auto fresh = load_plugin();
    ASSERT_TRUE(played && fresh);
    plugin_test::start_chord(*played, kRate, kBlock, 0);
    fresh->set_sample_rate(kRate);
    fresh->set_block_size(kBlock);
    fresh->mains_changed(true);
    for (auto* p : {played.get(), fresh.get()}) p->set_parameter(4, 1.0f);  // Vibrato on
    render(*played, 20, kBlock);
    render(*fresh, 20, kBlock);
    played->mains_changed(false);
    played->mains_changed(true);
    for (auto* p : {played.get(), fresh.get()}) send(*p, {{17, 0x90, 62, 100}, {17, 0x90, 26, 90}});
    const std::vector<float> after = render(*played, 30, kBlock);
    EXPECT_EQ(after, render(*fresh, 30, kBlock));
    EXPECT_GT(peak(after), 1e-3f);
}

// A list whose events are out of frame order plays as the same list sorted (equal frames
// keep their listed order).
TEST(Sequencer, EventsListedOutOfOrderPlayAtTheirFrames) {
    auto sorted = load_plugin();
    auto shuffled = load_plugin();
    ASSERT_TRUE(sorted && shuffled);
    for (auto* p : {sorted.get(), shuffled.get()}) plugin_test::start_chord(*p, kRate, kBlock, 0);
    render(*sorted, 10, kBlock);
    render(*shuffled, 10, kBlock);
    send(*sorted, {{10, 0x80, 48, 0},
                   {40, 0x90, 64, 100},
                   {40, 0x80, 64, 0},
                   {90, 0x90, 72, 100},
                   {200, 0x80, 60, 0}});
    send(*shuffled, {{200, 0x80, 60, 0},
                     {40, 0x90, 64, 100},
                     {90, 0x90, 72, 100},
                     {10, 0x80, 48, 0},
                     {40, 0x80, 64, 0}});
    const std::vector<float> expected = render(*sorted, 20, kBlock);
    EXPECT_EQ(render(*shuffled, 20, kBlock), expected);
}

// A key pressed again while its release sounds goes on from the gain it has: the output stays
// with that of the key held throughout (before, the attack restarted at gain 0, a drop to
// silence in one sample).
TEST(Sequencer, KeyPressedAgainInItsReleaseGoesOnFromItsLevel) {
    auto held = load_plugin();
    auto repeated = load_plugin();
    ASSERT_TRUE(held && repeated);
    for (auto* p : {held.get(), repeated.get()}) {
        p->set_sample_rate(kRate);
        p->set_block_size(kBlock);
        p->mains_changed(true);
        send(*p, {{0, 0x90, 60, 100}});
    }
    render(*held, 20, kBlock);
    render(*repeated, 20, kBlock);
    // Let go at frame 50 and pressed again 100 frames (2.3 ms) into the 30 ms release.
    send(*repeated, {{50, 0x80, 60, 0}, {150, 0x90, 60, 100}});
    const std::vector<float> a = render(*held, 4, kBlock);
    const std::vector<float> b = render(*repeated, 4, kBlock);
    const float level = peak(a);
    ASSERT_GT(level, 1e-3f);
    float diff = 0.0f;
    for (size_t i = 0; i < a.size(); ++i) diff = std::max(diff, std::fabs(a[i] - b[i]));
    EXPECT_LT(diff, 0.01f * level);
}

// Two bass keys held, the lower let go inside a block: up to the frame its 3 ms release ends
// only it is heard, from that frame only the higher one, whichever was pressed first (before,
// the higher one was silent until the next block, or sounded along with the lower one).
TEST(Sequencer, MonoBassPassesToTheHigherKeyAtTheFrameTheLowerEnds) {
    constexpr VstInt32 block = 2048;
    constexpr int off_frame = 100;
    constexpr size_t handed = off_frame + 132;  // 3 ms at 44100 Hz
    auto play = [&](std::vector<int> presses, bool release_low) {
        auto p = load_plugin();
        EXPECT_TRUE(p);
        if (!p) return std::vector<float>();
        p->set_sample_rate(kRate);
        p->set_block_size(block);
        p->mains_changed(true);
        p->set_parameter(5, 0.0f);  // BassChords off: bass keys play the bass alone
        p->set_parameter(9, 0.0f);  // Split 0: the bass on the first output
        std::vector<float> bass;
        for (int b = 0; b < 7; ++b) {
            if (b < 2 && presses[static_cast<size_t>(b)] > 0)
                send(*p, {{0, 0x90, presses[static_cast<size_t>(b)], 100}});
            if (b == 4 && release_low) send(*p, {{off_frame, 0x80, 26, 0}});
            p->process(block);
            bass.insert(bass.end(), p->output(0), p->output(0) + block);
        }
        return bass;
    };
    const size_t release_block = 4 * block;
    for (bool high_first : {true, false}) {
        SCOPED_TRACE(high_first ? "higher key pressed first" : "lower key pressed first");
        const std::vector<int> order =
            high_first ? std::vector<int>{31, 26} : std::vector<int>{26, 31};
        const std::vector<float> both = play(order, true);
        const std::vector<float> low =
            play(high_first ? std::vector<int>{0, 26} : std::vector<int>{26, 0}, true);
        const std::vector<float> high =
            play(high_first ? std::vector<int>{31, 0} : std::vector<int>{0, 31}, false);
        ASSERT_EQ(both.size(), 7u * block);
        const float level = peak(high, release_block);
        ASSERT_GT(level, 1e-3f);
        const auto differ = [&](const std::vector<float>& other, size_t from, size_t to) {
            float diff = 0.0f;
            for (size_t i = from; i < to; ++i) diff = std::max(diff, std::fabs(both[i] - other[i]));
            return diff;
        };
        // Up to the hand-over, the lower key alone (once the bass filter has forgotten an
        // earlier higher key).
        EXPECT_LT(differ(low, release_block - block, release_block + handed), 1e-4f * level);
        // From it, the higher key alone, once the 34 Hz bass filter has forgotten the lower one
        // (40 ms later); before, a gap there left the bass silent to the block's end.
        EXPECT_LT(differ(high, release_block + block, both.size()), 0.01f * level);
        EXPECT_GT(peak(both, release_block + handed + 100, release_block + block), 0.5f * level);
    }
}

// Volume and Bass turned in one step between blocks glide to the new gain over a few
// milliseconds: against the same instance held at the old gain, the output's ratio rises
// steadily from 1 to the new gain's ratio, in small steps (before: all at once, a click).
TEST(Sequencer, VolumeAndBassGlideToANewSetting) {
    struct Case {
        VstInt32 parameter;
        int channel;  // Split 0: the bass on the first output, the manual on the second
    };
    for (const Case& c : {Case{6, 1}, Case{8, 0}}) {
        SCOPED_TRACE(c.parameter);
        auto steady = load_plugin();
        auto turned = load_plugin();
        ASSERT_TRUE(steady && turned);
        for (auto* p : {steady.get(), turned.get()}) {
            p->set_parameter(9, 0.0f);
            p->set_parameter(5, 0.0f);
            p->set_parameter(c.parameter, 0.2f);
            plugin_test::start_chord(*p, kRate, kBlock, 0);
            send(*p, {{0, 0x90, 28, 100}});
        }
        render(*steady, 20, kBlock);
        render(*turned, 20, kBlock);
        turned->set_parameter(c.parameter, 0.8f);
        const std::vector<float> a = render(*steady, 4, kBlock);
        const std::vector<float> b = render(*turned, 4, kBlock);
        const float level = peak(a);
        ASSERT_GT(level, 1e-3f);
        float ratio = 1.0f, largest_step = 0.0f;  // per frame
        size_t last = 0, reached = 0;             // reached: frame where the ratio reached 4
        for (size_t i = static_cast<size_t>(c.channel); i < a.size(); i += 2) {
            if (std::fabs(a[i]) < 0.05f * level) continue;  // ratios of near-zeros are noise
            const float r = b[i] / a[i];
            const size_t frame = i / 2;
            EXPECT_GE(r, ratio - 1e-3f) << "frame " << frame;
            largest_step =
                std::max(largest_step, (r - ratio) / static_cast<float>(frame - last + 1));
            ratio = r;
            last = frame;
            if (reached == 0 && r > 4.0f - 1e-3f) reached = frame;
        }
        EXPECT_NEAR(ratio, 4.0f, 1e-3f);
        EXPECT_LT(largest_step, 0.03f);  // the whole 3 over more than a hundred frames
        EXPECT_GE(reached, 150u);        // about 5 ms
        EXPECT_LE(reached, 400u);
    }
}

// Contour turned in one step glides too: the output moves from the old setting's sound to the
// new one's without a jump of its own, no steeper anywhere than either setting held.
TEST(Sequencer, ContourGlidesToANewSetting) {
    auto play = [](float before, float after) {
        auto p = load_plugin();
        EXPECT_TRUE(p);
        if (!p) return std::vector<float>();
        p->set_parameter(7, before);
        plugin_test::start_chord(*p, kRate, kBlock, 0);
        send(*p, {{0, 0x90, 72, 100}});
        render(*p, 20, kBlock);
        p->set_parameter(7, after);
        return render(*p, 2, kBlock);
    };
    const std::vector<float> bright = play(0.0f, 0.0f), dark = play(1.0f, 1.0f);
    for (bool darker : {true, false}) {
        const std::vector<float> turned = darker ? play(0.0f, 1.0f) : play(1.0f, 0.0f);
        float steady = 0.0f, moving = 0.0f;  // largest change from one frame to the next
        for (size_t i = 2; i < turned.size(); i += 2) {
            steady = std::max(
                {steady, std::fabs(bright[i] - bright[i - 2]), std::fabs(dark[i] - dark[i - 2])});
            moving = std::max(moving, std::fabs(turned[i] - turned[i - 2]));
        }
        EXPECT_LE(moving, 1.05f * steady) << (darker ? "darker" : "brighter");
    }
}

// At 22050 Hz the Contour knob at 0 is its brightest setting: its corner is held just below
// half the rate instead of the design being refused (which kept the previous, darker one).
TEST(Sequencer, ContourAtZeroIsBrightestAtTheLowestRate) {
    // Brightness: power of the first difference over the power of the signal.
    auto brightness = [](float contour) {
        auto p = load_plugin();
        EXPECT_TRUE(p);
        if (!p) return 0.0;
        p->set_parameter(7, 0.5f);
        plugin_test::start_chord(*p, 22050.0f, kBlock, 0);
        render(*p, 10, kBlock);
        p->set_parameter(7, contour);
        render(*p, 10, kBlock);
        const std::vector<float> audio = render(*p, 20, kBlock);
        double power = 0.0, slope = 0.0;
        for (size_t i = 2; i < audio.size(); i += 2) {
            power += static_cast<double>(audio[i]) * audio[i];
            const double d = static_cast<double>(audio[i]) - audio[i - 2];
            slope += d * d;
        }
        return slope / power;
    };
    const double at0 = brightness(0.0f), at001 = brightness(0.01f), at01 = brightness(0.1f);
    EXPECT_GT(at0, at001);
    EXPECT_GT(at001, at01);
}

// The host's MXCSR control bits (rounding, flush-to-zero, denormals-are-zero, exception masks)
// are the same after every call as before it, whatever they hold.
TEST(Sequencer, HostControlWordIsLeftAsItWas) {
    auto p = load_plugin();
    ASSERT_TRUE(p);
    const uint32_t saved = _mm_getcsr();
    // Plain, rounding toward zero, both denormal modes, and flush-to-zero alone (0x9F80): a
    // host's own choice of one bit comes back, not ours of both.
    const uint32_t words[] = {0x1F80u, 0x1F80u | 0x6000u, 0x9FC0u, 0x9F80u};
    plugin_test::start_chord(*p, kRate, kBlock, 0);
    for (uint32_t word : words) {
        _mm_setcsr(word);
        send(*p, {{5, 0x90, 55, 100}, {6, 0xB0, 7, 90}});
        const uint32_t after_events = _mm_getcsr();
        p->process(kBlock);
        const uint32_t after_block = _mm_getcsr();
        _mm_setcsr(saved);
        constexpr uint32_t control = ~0x3Fu;  // the sticky exception flags are not settings
        EXPECT_EQ(after_events & control, word & control) << std::hex << word;
        EXPECT_EQ(after_block & control, word & control) << std::hex << word;
    }
}

}  // namespace
