/*
 * Builds scripted performances and plays the same script through the CLAP module and through the
 * VST plug-in, so that their samples can be compared one by one. A note step carries both a CLAP
 * note event and the MIDI bytes that stand for it: the CLAP renderer sends the former, the VST
 * renderer the latter. Step frames count from the start of the performance, and each renderer
 * turns them into offsets within the block it is processing. Both set the same seed before they
 * create an instance, and both return interleaved stereo.
 */
#include "clap_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "host/vst_host.h"
#include "support.h"

namespace clap_test {

// The channel is ORed into the status byte, so it must be 0 to 15 here; the wildcard -1 would
// overwrite the status. Velocity is given in both scales, so 127 becomes 1.0 for CLAP.
step note_on(uint32_t frame, int16_t key, uint8_t velocity, int16_t channel) {
    step s{step::note, frame};
    s.note_type = CLAP_EVENT_NOTE_ON;
    s.key = key;
    s.channel = channel;
    s.velocity = velocity / 127.0;
    s.bytes[0] = static_cast<uint8_t>(0x90 | channel);
    s.bytes[1] = static_cast<uint8_t>(key);
    s.bytes[2] = velocity;
    return s;
}

step note_off(uint32_t frame, int16_t key, int16_t channel) {
    step s{step::note, frame};
    s.note_type = CLAP_EVENT_NOTE_OFF;
    s.key = key;
    s.channel = channel;
    s.bytes[0] = static_cast<uint8_t>(0x80 | channel);
    s.bytes[1] = static_cast<uint8_t>(key);
    return s;
}

// Key -1 is CLAP's wildcard for every key. MIDI has no such note off, so the bytes hold controller
// 123, All Notes Off, and a wildcard channel falls back to channel 0.
step release_all(uint32_t frame, int16_t channel) {
    step s{step::note, frame};
    s.note_type = CLAP_EVENT_NOTE_OFF;
    s.key = -1;
    s.channel = channel;
    s.bytes[0] = static_cast<uint8_t>(0xB0 | (channel < 0 ? 0 : channel));
    s.bytes[1] = 123;
    return s;
}

step choke(uint32_t frame, int16_t key, int16_t channel) {
    step s{step::note, frame};
    s.note_type = CLAP_EVENT_NOTE_CHOKE;
    s.key = key;
    s.channel = channel;
    const uint8_t ch = static_cast<uint8_t>(channel < 0 ? 0 : channel);
    // MIDI can silence a whole channel at once with controller 120, All Sound Off, but has no
    // choke for a single key, so that case is sent as a plain note off.
    if (key < 0) {
        s.bytes[0] = static_cast<uint8_t>(0xB0 | ch);
        s.bytes[1] = 120;
    } else {
        s.bytes[0] = static_cast<uint8_t>(0x80 | ch);
        s.bytes[1] = static_cast<uint8_t>(key);
    }
    return s;
}

step controller(uint32_t frame, uint8_t number, uint8_t value, uint8_t channel) {
    step s{step::midi, frame};
    s.bytes[0] = static_cast<uint8_t>(0xB0 | channel);
    s.bytes[1] = number;
    s.bytes[2] = value;
    return s;
}

// The value is in the CLAP parameter's own range, such as 0 to 2 for Split; only the VST renderer
// rescales it.
step param(uint32_t frame, clap_id id, double value) {
    step s{step::param, frame};
    s.id = id;
    s.value = value;
    return s;
}

void seed() {
    test_support::set_env("OSTREL_SEED", "1234");
}

std::unique_ptr<clap_module> load_module() {
    std::string error;
    auto m = clap_module::load(OSTREL_CLAP_PATH, &error);
    EXPECT_TRUE(m) << OSTREL_CLAP_PATH << ": " << error;
    return m;
}

// A failure is recorded without ending the test, since gtest's ASSERT macros need a function
// returning void. Callers must therefore check for null.
std::unique_ptr<clap_instance> new_instance(const clap_module& module, host_options options) {
    seed();
    std::string error;
    auto i = clap_instance::create(module, kPluginId, &error, options);
    EXPECT_TRUE(i) << error;
    return i;
}

namespace {

// Left and right alternate, so sample index / 2 is the frame: samples 2600 and 2601 both belong to
// frame 1300.
void append(std::vector<float>* audio, const float* a, const float* b, uint32_t frames) {
    for (uint32_t i = 0; i < frames; ++i) {
        audio->push_back(a[i]);
        audio->push_back(b[i]);
    }
}

// The VST build's value for a CLAP value: Split's modes are thirds of 0..1.
float vst_value(clap_id id, double value) {
    // Modes 0, 1 and 2 become 0, 0.5 and 1, one value inside each third.
    return static_cast<float>(id == 9 ? value * 0.5 : value);
}

}  // namespace

// A given instance must already be activated by the caller, at a rate and maximum block that suit
// the session; the session's own rate and maximum are applied only to an instance made here.
std::vector<float> render_clap(const session& s, clap_instance* given) {
    // Declared before the instance so that on an early return the instance is destroyed first,
    // while its module is still loaded.
    std::unique_ptr<clap_module> module;
    std::unique_ptr<clap_instance> own;
    clap_instance* p = given;
    if (!p) {
        module = load_module();
        if (!module) return {};
        own = new_instance(*module);
        if (!own || !own->activate(s.rate, 1, s.max_block)) {
            ADD_FAILURE() << "not activated";
            return {};
        }
        p = own.get();
    }
    std::vector<float> audio;
    uint32_t start = 0;
    for (const uint32_t n : s.blocks) {
        for (const step& e : s.steps) {
            // The block is half-open: with blocks of 512 and 100, a step at frame 512 goes to the
            // second block at time 0. Steps past the last block are never sent.
            if (e.frame < start || e.frame >= start + n) continue;
            const uint32_t t = e.frame - start;
            if (e.kind == step::note)
                p->add_note(e.note_type, t, e.key, e.channel, e.velocity);
            else if (e.kind == step::midi)
                p->add_midi(t, e.bytes[0], e.bytes[1], e.bytes[2]);
            else
                p->add_param(t, e.id, e.value);
        }
        EXPECT_EQ(p->process(n), CLAP_PROCESS_CONTINUE);
        append(&audio, p->output(0), p->output(1), n);
        start += n;
    }
    // Destroyed before the module goes.
    own.reset();
    return audio;
}

std::vector<float> render_vst(const session& s) {
    seed();
    std::string error;
    auto p = ostrel_host::vst_host_plugin::load(OSTREL_PLUGIN_PATH, &error, s.rate,
                                                static_cast<VstInt32>(s.max_block));
    EXPECT_TRUE(p) << OSTREL_PLUGIN_PATH << ": " << error;
    std::vector<float> audio;
    if (!p) return audio;
    // Replays the rates a reused CLAP instance went through before this one, so both plug-ins have
    // the same history when playing starts.
    for (const double rate : s.earlier_rates) p->set_sample_rate(static_cast<float>(rate));
    p->set_sample_rate(static_cast<float>(s.rate));
    p->set_block_size(static_cast<VstInt32>(s.max_block));
    p->mains_changed(true);
    uint32_t start = 0;
    for (const uint32_t n : s.blocks) {
        // The block's cuts: the frames inside it where a parameter changes.
        std::vector<uint32_t> cuts = {start, start + n};
        // A VST parameter call carries no frame, so a change can only fall between process calls.
        // In the block 1280 to 1536, a change at 1500 gives slices of 220 and 36 frames.
        for (const step& e : s.steps)
            if (e.kind == step::param && e.frame > start && e.frame < start + n)
                cuts.push_back(e.frame);
        std::sort(cuts.begin(), cuts.end());
        // Two changes at one frame would otherwise leave a slice of zero length.
        cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
        for (size_t c = 0; c + 1 < cuts.size(); ++c) {
            const uint32_t a = cuts[c], b = cuts[c + 1];
            ostrel_host::vst_event_list list;
            for (const step& e : s.steps) {
                if (e.frame < a || e.frame >= b) continue;
                if (e.kind == step::param) {
                    // Each parameter frame inside the block is a cut, so a change always lies at
                    // its slice's first frame. It is applied at once, ahead of the MIDI events
                    // gathered for the same slice.
                    if (e.frame == a)
                        p->set_parameter(static_cast<VstInt32>(e.id), vst_value(e.id, e.value));
                } else {
                    // Offsets count from the slice, not the block: a note at frame 1510 in the
                    // slice starting at 1500 gets 10.
                    list.add_midi(static_cast<VstInt32>(e.frame - a), e.bytes[0], e.bytes[1],
                                  e.bytes[2]);
                }
            }
            // Events apply to the process call that follows, so they must be handed over first.
            if (!list.empty()) p->process_events(list);
            p->process(static_cast<VstInt32>(b - a));
            append(&audio, p->output(0), p->output(1), b - a);
        }
        start += n;
    }
    return audio;
}

}  // namespace clap_test
