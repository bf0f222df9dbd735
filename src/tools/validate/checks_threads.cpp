// Three host threads at once: audio blocks, automation every millisecond, and the editor's
// open / idle / close with panic commands. Races show under the thread sanitizer; crashes,
// bad samples and writes outside the block show anywhere.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <set>
#include <thread>

#include "tools/validate/checks.h"
#include "tools/validate/parent_window.h"

namespace validate {

// Blocks are rendered on the calling thread until thread_seconds of wall time pass or one fails.
// Both lambdas capture these locals by reference, and destroying a joinable std::thread terminates
// the process, so once the threads have started a failure must break out of the loop, not return.
void check_threads(const Options& o, Report& r) {
    auto inst = fresh(o, r, 44100.f, 256);
    if (!inst) return;
    const int nparams = inst->fx()->numParams;
    const bool has_editor = (inst->fx()->flags & effFlagsHasEditor) != 0;
    std::atomic<bool> stop{false};
    std::atomic<long> automations{0}, opens{0}, idles{0}, panics{0};
    std::atomic<bool> windowed{false};

    std::thread automation([&] {
        // Rng has no locking, so each thread owns one. The seed offsets give the three threads
        // different sequences from a single option.
        Rng rng(o.seed + 1);
        while (!stop.load()) {
            if (nparams > 0) {
                int i = rng.range(0, nparams - 1);
                inst->host().set_parameter(i, rng.unit());
                inst->host().get_parameter(i);
                ++automations;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });

    std::thread ui([&] {
        Rng rng(o.seed + 2);
        std::unique_ptr<ParentWindow> window;
        if (o.editor && has_editor) window.reset(new ParentWindow());
        // Without a window handle this stays false, and the loop below neither opens nor closes
        // the editor but still idles it.
        windowed = window && window->handle();
        char text[64];
        while (!stop.load()) {
            ERect rect{};
            if (has_editor) inst->host().editor_get_rect(&rect);
            if (windowed) {
                inst->host().editor_open(window->handle());
                ++opens;
            }
            // Ten passes with 3 ms sleeps hold the editor open for at least 30 ms. Testing stop on
            // each pass keeps the final join from waiting for all ten.
            for (int k = 0; k < 10 && !stop.load(); ++k) {
                if (has_editor) inst->host().editor_idle();
                ++idles;
                if (window) window->pump();
                if (nparams > 0)
                    inst->host().dispatch(effGetParamDisplay, rng.range(0, nparams - 1), 0, text);
                std::this_thread::sleep_for(std::chrono::milliseconds(3));
            }
            if (o.panic_index >= 0) {
                inst->host().set_parameter(o.panic_index, 1.f);
                ++panics;
            }
            // Stop is not tested between the open and this line, so a run that ends mid-cycle
            // still closes what it opened.
            if (windowed) inst->host().editor_close();
            // Some hosts idle the editor whether or not it is open.
            if (has_editor)
                for (int k = 0; k < 3; ++k) inst->host().editor_idle();
        }
    });

    Rng rng(o.seed);
    EventBlock ev;
    std::string why;
    long blocks = 0;
    const auto end = std::chrono::steady_clock::now() +
                     std::chrono::milliseconds(static_cast<long>(o.thread_seconds * 1000));
    while (std::chrono::steady_clock::now() < end) {
        ev.clear();
        // The chord starts in block 0 of each eight and is released in block 5, so it sounds for
        // five blocks. Velocity starts at 1 because a MIDI note-on with velocity 0 means note-off.
        if (blocks % 8 == 0)
            for (int note : kHeldChord) ev.note_on(rng.range(0, 255), note, rng.range(1, 127));
        if (blocks % 8 == 5)
            for (int note : kHeldChord) ev.note_off(rng.range(0, 255), note);
        // The range ends at 119 to keep out the channel mode messages, which begin at 120.
        if (rng.range(0, 3) == 0) ev.cc(rng.range(0, 255), rng.range(1, 119), rng.range(0, 127));
        if (!inst->run(&ev, 256, &why)) {
            r.fail("block %ld: %s", blocks, why.c_str());
            break;
        }
        Scan s = inst->last_scan();
        if (!s.clean()) {
            r.fail("block %ld: %s", blocks, s.describe().c_str());
            break;
        }
        ++blocks;
    }
    // Must come before the joins, as both loops run until they see it. After the joins the
    // counters are final.
    stop = true;
    automation.join();
    ui.join();
    r.note("%ld blocks, %ld automation calls, %ld editor opens (%s), %ld idles, %ld panics", blocks,
           automations.load(), opens.load(),
           windowed ? "in a window" : (has_editor ? "no window system: idle only" : "no editor"),
           idles.load(), panics.load());
}

}  // namespace validate
