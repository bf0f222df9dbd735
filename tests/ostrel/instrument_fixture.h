/*
 * Wraps one synthesizer instance so that a test can drive it and collect what it plays.
 * Construction creates the instance and applies the rate and block size. After that, knobs go
 * through the control registry, and notes become raw MIDI bytes queued for the organ. Rendering
 * then pulls audio through organ_process and appends it to a stereo buffer, so events must be sent
 * before the render that should contain them.
 */
#pragma once
// A played instrument for the tests: one instance with a fixed seed, notes, parameters by name
// through the registry (the plug-in's path), and block renders of both outputs.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "control/control.h"
#include "organ/organ.h"
#include "ostrel/ostrel.h"
#include "support.h"

namespace ostrel_test {

constexpr const char* kSeed = "20240611";

struct stereo {
    std::vector<float> r;  // the host's first output
    std::vector<float> l;
};

class instrument {
  public:
    // The seed goes into the environment before ostrel_create runs, and it stays set for the whole
    // process. A rate or block of 0 skips that setter and leaves the instance's own value.
    explicit instrument(int rate = 44100, int block = 512, const char* seed = kSeed) {
        test_support::set_env("OSTREL_SEED", seed);
        inst_ = ostrel_create("Mallowgrove");
        if (inst_ && rate > 0) set_rate(rate);
        if (inst_ && block > 0) organ_set_block_size(o(), block);
        block_ = block;
    }
    ~instrument() { ostrel_free(inst_); }
    instrument(const instrument&) = delete;
    instrument& operator=(const instrument&) = delete;

    ostrel* get() const { return inst_; }
    organ* o() const { return inst_->p_organ.get(); }

    void set_rate(int rate) { organ_set_sampling_rate(o(), rate); }

    // The frame is an offset into the next block rendered, not an absolute time.
    void midi(uint8_t status, uint8_t d1, uint8_t d2, int frame = 0) {
        const uint8_t bytes[3] = {status, d1, d2};
        organ_receive_midi_event(o(), bytes, frame);
    }
    void note_on(int note, int frame = 0) { midi(0x90, static_cast<uint8_t>(note), 100, frame); }
    void note_off(int note, int frame = 0) { midi(0x80, static_cast<uint8_t>(note), 0, frame); }

    void set(const char* name, float value) {
        const int index = control_find_parameter(o()->p_control, name);
        // A failed ASSERT returns from set() only; the calling test runs on with the parameter
        // unchanged.
        ASSERT_GE(index, 0) << name;
        control_set_parameter(o()->p_control, index, value);
    }
    float get(const char* name) {
        const int index = control_find_parameter(o()->p_control, name);
        EXPECT_GE(index, 0) << name;
        return index < 0 ? 0.0f : control_get_parameter(o()->p_control, index);
    }
    // Only the given stops on (Flute, Bright, Brass, Mellow).
    void stops(bool flute, bool bright, bool brass, bool mellow) {
        set("Flute", flute ? 1.0f : 0.0f);
        set("Bright", bright ? 1.0f : 0.0f);
        set("Brass", brass ? 1.0f : 0.0f);
        set("Mellow", mellow ? 1.0f : 0.0f);
    }

    // Renders `frames` frames in blocks of the instrument's block size, appending to `out`.
    void render(int frames, stereo* out, int block = 0) {
        // An instrument built with block 0 needs a positive block passed here, because the loop
        // advances by it.
        if (block <= 0) block = block_;
        std::vector<float> r(static_cast<size_t>(block)), l(static_cast<size_t>(block));
        for (int done = 0; done < frames; done += block) {
            // The last block may be short: 1000 frames in blocks of 512 run as 512 and 488.
            const int n = frames - done < block ? frames - done : block;
            organ_process(o(), r.data(), l.data(), n);
            if (out) {
                out->r.insert(out->r.end(), r.begin(), r.begin() + n);
                out->l.insert(out->l.end(), l.begin(), l.begin() + n);
            }
        }
    }
    stereo render(int frames) {
        stereo s;
        render(frames, &s);
        return s;
    }
    void skip(int frames) { render(frames, nullptr); }

  private:
    ostrel* inst_ = nullptr;
    int block_ = 512;
};

// Yields 0 for an empty buffer or when from lies past the end.
inline double peak_abs(const std::vector<float>& x, size_t from = 0) {
    double m = 0.0;
    for (size_t i = from; i < x.size(); ++i) m = std::max(m, static_cast<double>(std::abs(x[i])));
    return m;
}

}  // namespace ostrel_test
