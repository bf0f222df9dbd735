#pragma once
// A small engine for the engine's tests: a 49-key manual and a 12-key bass keybed whose render
// callbacks write their stretches into a pool buffer, as the instrument's voices do, and check
// the render-callback contract on the way.
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "buffers/buffers.h"
#include "keybed/keybed.h"
#include "organ/organ.h"

namespace organ_test {

struct Rendered {
    int keybed;
    uint32_t key;
    char state;
    uint32_t frame_index;
    uint32_t phase;
    uint32_t len;
};

struct Engine {
    organ* o = nullptr;
    float* weights = nullptr;  // pool buffer, rewritten by the pool
    std::vector<Rendered> calls;
    bool record_calls = true;
    int contract_violations = 0;
    int blocks = 0;
    uint32_t mxcsr_inside = 0;  // the control word the last process callback ran under
    double mixed = 0.0;
    // Thread checks: callbacks of the engine must all run on the processing thread.
    std::thread::id audio_thread = std::this_thread::get_id();
    int off_thread_callbacks = 0;
    int last_mode = -1;
    int last_rate = 0;  // sum of everything the keys rendered (keeps the writes observable)

    Engine();
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    keybed* manual() const { return o->p_keybeds[0].get(); }
    keybed* bass() const { return o->p_keybeds[1].get(); }
    void midi(uint8_t status, uint8_t d1, uint8_t d2, int frame) {
        const uint8_t data[3] = {status, d1, d2};
        organ_receive_midi_event(o, data, frame);
    }
    void process(int nframes) {
        out_r.resize(static_cast<size_t>(nframes > 0 ? nframes : 0) + 1);
        out_l.resize(out_r.size());
        organ_process(o, out_r.data(), out_l.data(), nframes);
    }
    std::vector<float> out_r, out_l;
};

}  // namespace organ_test
