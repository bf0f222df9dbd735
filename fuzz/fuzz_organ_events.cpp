// The engine's block cycle driven by arbitrary bytes: block lengths, MIDI events at any offset,
// panics, rate and block-size announcements. The render callbacks write every stretch into a
// pool buffer and trap on any stretch outside the block or the key's envelope.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "buffers/buffers.h"
#include "envelope/envelope.h"
#include "keybed/keybed.h"
#include "organ/organ.h"

namespace {

// Reached through the organ's and each keybed's user pointer. The pool holds the address of
// weights and rewrites it when its storage moves, so the callbacks read the pointer from here on
// each call instead of keeping a copy.
struct Fuzzed {
    organ* o = nullptr;
    float* weights = nullptr;
};

// Stands in for a voice: adds 1 to each frame of the stretch, so overlapping keys add up. The end
// is exclusive, so a stretch may finish exactly at the block's or the envelope's length. Key
// states other than 'A' and 'R' have no envelope to check.
void render(playing_key* key, uint32_t len) {
    keybed* kb = key->p_keybed;
    auto* f = static_cast<Fuzzed*>(kb->user);
    const uint32_t end = key->frame_index + len;
    if (end > static_cast<uint32_t>(kb->block_size) ||
        end > static_cast<uint32_t>(f->o->p_buffers->capacity)) {
        __builtin_trap();
    }
    const envelope* env = key->key_state == 'A'   ? key->p_env_attack
                          : key->key_state == 'R' ? key->p_env_release
                                                  : nullptr;
    if (env != nullptr && key->phase + len > env->p_env_buffer.size()) __builtin_trap();
    for (uint32_t i = 0; i < len; ++i) f->weights[key->frame_index + i] += 1.0f;
}

// Clears each weight after copying it out, because render only adds and the pool does not zero its
// buffers between blocks. A length of zero or less does nothing.
void process(organ* o, float* out_r, float* out_l, int nframes) {
    auto* f = static_cast<Fuzzed*>(o->user);
    for (int i = 0; i < nframes; ++i) {
        out_r[i] = f->weights[i];
        out_l[i] = 0.0f;
        f->weights[i] = 0.0f;
    }
}

// Past the end each byte reads as 0, so a record cut short still decodes.
struct Reader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    bool more() const { return at < size; }
    uint8_t byte() { return at < size ? data[at++] : 0; }
    int word() { return static_cast<int16_t>(byte() | (byte() << 8)); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Fuzzed f;
    f.o = organ_create("FUZZ", 2, 0, 0, 0);
    if (f.o == nullptr) return 0;
    f.o->user = &f;
    f.o->p_keybeds[0].reset(keybed_create(49, 24, "MANUAL"));
    f.o->p_keybeds[1].reset(keybed_create(12, 24, "BASS"));
    f.o->p_keybeds[1]->omni_mode = 0;
    f.o->p_keybeds[1]->midi_channel = 2;
    for (const keybed_ptr& kb : f.o->p_keybeds) {
        kb->user = &f;
        kb->keybed_callback = render;
    }
    buffers_add(f.o->p_buffers, "W", &f.weights);
    f.o->process_callback = process;
    organ_set_sampling_rate(f.o, 44100);
    organ_apply_pending(f.o);

    std::vector<float> out_r, out_l;
    Reader in{data, size};
    int blocks = 0;
    // The cap bounds the time one input can take.
    while (in.more() && blocks++ < 256) {
        // The remainder keeps its sign, so lengths run from -8192 to 8192: -8194 becomes -1.
        const int nframes = in.word() % 8193;  // negative and zero lengths included
        const int nb_events = in.byte() % 32;
        for (int i = 0; i < nb_events && in.more(); ++i) {
            // The braces fix the reading order. Only the two data bytes are cut to seven bits; the
            // status byte may be anything.
            const uint8_t midi[3] = {in.byte(), static_cast<uint8_t>(in.byte() & 0x7F),
                                     static_cast<uint8_t>(in.byte() & 0x7F)};
            // Reaches from -131072 to 131068, far outside any block used here.
            const int frame = in.word() * 4;
            organ_receive_midi_event(f.o, midi, frame);
        }
        // Twelve of the sixteen values change nothing, so many blocks run without a disturbance
        // between events and processing.
        switch (in.byte() % 16) {
            case 0:
                organ_panic(f.o);
                break;
            case 1:
                organ_set_block_size(f.o, in.word());
                break;
            case 2:
                organ_set_sampling_rate(f.o, (in.byte() % 4) * 16000);
                break;
            case 3:
                envelope_update_second_long(f.o->p_keybeds[0]->p_env_attack, in.byte() % 64,
                                            in.byte() % 64);
                break;
            default:
                break;
        }
        // Keeps one element for a length of zero or less, so the output pointers stay valid while
        // organ_process still gets the raw length.
        const size_t n = nframes > 0 ? static_cast<size_t>(nframes) : 1;
        out_r.resize(n);
        out_l.resize(n);
        organ_process(f.o, out_r.data(), out_l.data(), nframes);
    }
    organ_free(f.o);
    return 0;
}
