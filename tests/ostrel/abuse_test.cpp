// The whole instrument under a host at its worst (the address sanitizer watches every buffer).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <vector>

#include "instrument_fixture.h"

using ostrel_test::instrument;

namespace {

// Blocks of any length (0 to 8192), notes and controllers at any offset, parameters at any
// value (out of range, not a number), undefined output modes, panics, block-size and rate
// announcements (served and unserved rates) in between. The outputs stay finite.
TEST(InstrumentAbuse, RandomHostNeverLeavesTheBuffersOrTheNumbers) {
    // Declared before the instrument, so it is destroyed after it.
    test_support::ScopedTempCwd cwd;
    instrument organ(44100, 0);
    // A fixed seed makes a failure repeatable with the same standard library; the distributions
    // may draw differently in another one.
    const unsigned seed = 20261218u;
    std::mt19937 gen(seed);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(gen); };
    const char* knobs[] = {"Flute",      "Bright", "Brass",   "Mellow", "Vibrato",
                           "BassChords", "Volume", "Contour", "Bass",   "Split"};
    const float odd_values[] = {-1.0f,
                                2.0f,
                                1e30f,
                                -1e30f,
                                std::numeric_limits<float>::quiet_NaN(),
                                std::numeric_limits<float>::infinity()};
    const int rates[] = {22050, 44100, 48000, 88200, 96000, 176400, 192000, 32000, 0, -5};
    // Exactly as long as the longest block, so a write past the end of a full block leaves the
    // allocation, where the address sanitizer can see it.
    std::vector<float> r(8192), l(8192);
    const int nb_blocks = 1500 * test_support::soak_scale();
    long frames = 0;
    for (int block = 0; block < nb_blocks; ++block) {
        // One block in twenty is empty.
        const int n = pick(0, 19) == 0 ? 0 : pick(1, 8192);
        const int nb_events = pick(0, 3) == 0 ? pick(0, 100) : pick(0, 6);
        for (int i = 0; i < nb_events; ++i) {
            // A quarter of the events may fall up to 1000 frames outside the block on either side;
            // the others stay inside, or at frame 0 when the block is empty.
            const int frame = pick(0, 3) == 0 ? pick(-1000, n + 1000) : pick(0, n > 0 ? n - 1 : 0);
            const uint8_t channel = static_cast<uint8_t>(pick(0, 15));
            const int kind = pick(0, 9);
            // Of ten kinds, five are note-ons, three note-offs and one a controller. The last
            // draws a status from 0xA0 to 0xE0: 0xB7 is masked to 0xB0, then joined with channel 3
            // to give 0xB3.
            const uint8_t status = static_cast<uint8_t>((kind < 5   ? 0x90
                                                         : kind < 8 ? 0x80
                                                         : kind < 9 ? 0xB0
                                                                    : pick(0xA0, 0xEF) & 0xF0) |
                                                        channel);
            organ.midi(status, static_cast<uint8_t>(pick(0, 127)),
                       static_cast<uint8_t>(pick(0, 127)), frame);
        }
        // Each special case comes up once in 61 blocks on average; the other 56 values reach the
        // default, which moves a knob a quarter of the time.
        switch (pick(0, 60)) {
            case 0:
                organ_panic(organ.o());
                break;
            case 1:
                organ_set_block_size(organ.o(), pick(-10, 8192));
                break;
            case 2:
                // The extra one-in-five draw makes rate changes rare, about one in 305 blocks, or
                // some five in 1500.
                if (pick(0, 4) == 0) organ.set_rate(rates[pick(0, 9)]);
                break;
            case 3:
                organ_set_output_mode(organ.o(), pick(-2, 4));
                break;
            case 4:
                organ.set(knobs[pick(0, 9)], odd_values[pick(0, 5)]);
                break;
            default:
                if (pick(0, 3) == 0) organ.set(knobs[pick(0, 9)], pick(0, 100) / 100.0f);
                break;
        }
        organ_process(organ.o(), r.data(), l.data(), n);
        // Stops at the first bad frame; the seed and block printed with it locate the failure in
        // the script.
        for (int i = 0; i < n; ++i)
            ASSERT_TRUE(std::isfinite(r[size_t(i)]) && std::isfinite(l[size_t(i)]))
                << "seed " << seed << " block " << block << " frame " << i;
        frames += n;
        if (block % 64 == 0) organ_collect_garbage(organ.o());
    }
    std::printf("%d blocks, %ld frames\n", nb_blocks, frames);
}

}  // namespace
