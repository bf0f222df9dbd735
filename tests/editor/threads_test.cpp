// The editor's user-interface thread against the processing thread (run under the thread
// sanitizer by the tsan preset): opening, idling, clicking and closing while blocks with
// controller and note events are processed.
#include <atomic>
#include <thread>

#include "editor_fixture.h"

namespace editor_test {
namespace {

class EditorThreads : public EditorFixture {};

TEST_F(EditorThreads, OpenIdleClickAndCloseWhileBlocksAreProcessed) {
    const parameter* volume = registry->parameters[VOLUME_TAG].get();
    const auto status = static_cast<uint8_t>(0xB0 | (volume->midi_channel.load() - 1));
    const auto cc = static_cast<uint8_t>(volume->midi_cc.load());
    std::atomic<bool> done{false};
    std::atomic<int> blocks{0};
    std::thread audio([&] {
        int b = 0;
        while (!done.load()) {
            send_midi(status, cc, static_cast<uint8_t>(b % 128), b % 64);
            if (b % 8 == 0) send_midi(0x90, static_cast<uint8_t>(48 + b % 24), 100);
            if (b % 8 == 4) send_midi(0x80, static_cast<uint8_t>(48 + (b - 4) % 24), 0);
            // Host automation on this thread as well, in bursts, so that deliveries to the
            // controls meet the editor closing.
            effect->setParameter(effect, CONTOUR_TAG, static_cast<float>(b % 10) / 10.0f);
            for (int k = 0; k < 64; ++k)
                effect->setParameter(effect, BASS_TAG, static_cast<float>(k) / 64.0f);
            process(128);
            blocks.store(++b);
        }
    });

    const int rounds = 40 * test_support::soak_scale();
    for (int round = 0; round < rounds; ++round) {
        ASSERT_TRUE(open());
        for (int i = 0; i < 5; ++i) {
            idle();
            click(round % 2 ? static_cast<int>(BRASS_TAG) : static_cast<int>(MIDI_LEARN_TAG));
            click(PANIC_TAG);
            const CPoint p = centre_of(VOLUME_TAG);
            frame()->onMouseDown({p.x, p.y - 20}, kLButton);
            frame()->onMouseMoved({p.x + 20, p.y}, kLButton);
            frame()->onMouseUp({p.x + 20, p.y}, kLButton);
        }
        close();
        idle();
    }
    // Let the processing thread run at least a few blocks against the last round.
    while (blocks.load() < 50) std::this_thread::yield();
    done.store(true);
    audio.join();
    EXPECT_GE(blocks.load(), 50);
}

}  // namespace
}  // namespace editor_test
