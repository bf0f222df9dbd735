/*
 * Stresses the organ engine with a long random session. Each round queues a batch of MIDI events
 * for a block of random length, sometimes changes a setting or panics, then processes the block
 * and checks the violation count kept by the fixture's render callback. Keys and settings carry
 * over between rounds, so a failure can depend on earlier blocks.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#include "organ/organ.h"
#include "organ_fixture.h"
#include "support.h"

using organ_test::Engine;

namespace {

// A host at its worst: every block of another length (0 to 8192), notes and controllers at any
// offset, also before and far past the block, panics and announcements in between. Nothing may
// be rendered outside a block or a buffer (the address sanitizer watches the pool buffer the
// render callbacks write into), and every key must read inside its envelope.
TEST(OrganAbuse, RandomBlocksAndOffsetsNeverLeaveTheBuffers) {
    Engine e;
    // Recording would make the call list grow through thousands of blocks, and only the violation
    // count is needed.
    e.record_calls = false;
    e.bass()->omni_mode = 0;
    // Channels count from 1 here while the status byte counts from 0, so of the picked values 0 to
    // 2 only 1 reaches the bass.
    e.bass()->midi_channel = 2;
    const unsigned seed = 20260101u;
    std::mt19937 gen(seed);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(gen); };
    const int nb_blocks = 3000 * test_support::soak_scale();
    const int rates[] = {22050, 44100, 48000, 96000, 0, -1};
    for (int block = 0; block < nb_blocks; ++block) {
        const int n = pick(0, 19) == 0 ? 0 : pick(0, 8192);
        const int nb_events = pick(0, 3) == 0 ? pick(0, 200) : pick(0, 8);
        for (int i = 0; i < nb_events; ++i) {
            int frame;
            switch (pick(0, 3)) {
                case 0:
                    frame = pick(-100000, -1);
                    break;
                case 1:
                    frame = pick(n, n + 100000);
                    break;
                default:
                    // An empty block has no valid frame, and pick(0, -1) would break the
                    // distribution's rule that the low bound not exceed the high one.
                    frame = pick(0, n > 0 ? n - 1 : 0);
            }
            const uint8_t channel = static_cast<uint8_t>(pick(0, 2));
            const int kind = pick(0, 9);
            uint8_t status, d1, d2;
            if (kind < 4) {
                status = static_cast<uint8_t>(0x90 | channel);
                d1 = static_cast<uint8_t>(pick(0, 127));
                d2 = static_cast<uint8_t>(pick(0, 127));
            } else if (kind < 7) {
                status = static_cast<uint8_t>(0x80 | channel);
                d1 = static_cast<uint8_t>(pick(0, 127));
                d2 = static_cast<uint8_t>(pick(0, 127));
            } else if (kind < 9) {
                status = static_cast<uint8_t>(0xB0 | channel);
                // Half the picks are forced into 120 to 123, and half the values to 0, because 120
                // and 123 act on keys only with value 0.
                d1 = static_cast<uint8_t>(pick(0, 1) ? pick(120, 123) : pick(0, 127));
                d2 = static_cast<uint8_t>(pick(0, 1) ? 0 : pick(0, 127));
            } else {
                status = static_cast<uint8_t>(pick(0xA0, 0xFF));
                d1 = static_cast<uint8_t>(pick(0, 127));
                d2 = static_cast<uint8_t>(pick(0, 127));
            }
            e.midi(status, d1, d2, frame);
        }
        switch (pick(0, 40)) {
            case 0:
                organ_panic(e.o);
                break;
            case 1:
                // The announced size is unrelated to n, so the block that follows may be longer or
                // shorter.
                organ_set_block_size(e.o, pick(-10, 8192));
                break;
            case 2:
                organ_set_sampling_rate(e.o, rates[pick(0, 5)]);
                break;
            case 3:
                // Keys may be in their attack when its length changes, which puts the phase check
                // in render() to work.
                envelope_update_second_long(e.manual()->p_env_attack, float(pick(0, 50)),
                                            float(pick(0, 80)));
                break;
            default:
                break;
        }
        e.process(n);
        // Stops at the first bad block; the fixed seed lets the same run be repeated.
        ASSERT_EQ(e.contract_violations, 0) << "seed " << seed << " block " << block;
        if (block % 64 == 0) organ_collect_garbage(e.o);
    }
    std::printf("%d blocks, %d processed\n", nb_blocks, e.blocks);
}

}  // namespace
