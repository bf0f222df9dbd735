/*
 * Builds a small organ whose callbacks do real work on its buffers and record what they were asked
 * to do, so tests can check calls and frame ranges. The constructor fills the organ's slots and
 * stores the Engine in the user fields, which is how the callbacks find it again. During a block,
 * render adds each key's stretch to the shared weights, then process_block filters them, copies
 * them out and clears them.
 */
#include "organ_fixture.h"

#include <algorithm>

#include "common/cpu.h"
#include "filter/iir_filter.h"
#include "oscillators/oscillators.h"
#include "tonegenerator/tonegenerator.h"

namespace organ_test {

namespace {

void render(playing_key* key, uint32_t len) {
    keybed* kb = key->p_keybed;
    auto* e = static_cast<Engine*>(kb->user);
    const int which = kb == e->manual() ? 0 : 1;
    if (e->record_calls) {
        e->calls.push_back({which, key->index, key->key_state, key->frame_index, key->phase, len});
    }
    const uint32_t end = key->frame_index + len;
    // The stretch must fit the keybed's block, the organ's block and the pool's storage; one that
    // doesn't is counted and dropped before anything is written.
    if (end > static_cast<uint32_t>(kb->block_size) ||
        end > static_cast<uint32_t>(e->o->block_size) ||
        end > static_cast<uint32_t>(e->o->p_buffers->capacity)) {
        ++e->contract_violations;
        return;
    }
    const envelope* env = key->key_state == 'A'   ? key->p_env_attack
                          : key->key_state == 'R' ? key->p_env_release
                                                  : nullptr;
    // Attack and release read their envelope from phase on, so the stretch may not run past its
    // end. Any other state has no envelope and weighs 1.0.
    if (env != nullptr && key->phase + len > env->p_env_buffer.size()) {
        ++e->contract_violations;
        return;
    }
    // Written through the owner variable, as the voices do: a stretch outside the buffer is a
    // heap overflow under the address sanitizer.
    for (uint32_t i = 0; i < len; ++i) {
        e->weights[key->frame_index + i] +=
            env != nullptr ? env->p_env_buffer[key->phase + i] : 1.0f;
    }
    // And into the tone generator's per-oscillator weights, as the organ voice does.
    tonegenerator* tg = e->o->p_tonegenerators[0].get();
    const int osc = static_cast<int>(key->index % OSTREL_NB_OSCS);
    if (env != nullptr) {
        tone_generator_add_non_sustained_oscillator(tg, osc, static_cast<int>(key->frame_index),
                                                    static_cast<int>(len),
                                                    env->p_env_buffer.data() + key->phase, 1e-5f);
    } else if (len == static_cast<uint32_t>(kb->block_size)) {
        // Only a stretch as long as the block counts as sustained. A key released at frame 3000 of
        // a 4096-frame block takes the branch below for its steady part, with a null envelope.
        tone_generator_add_sustained_oscillator(tg, static_cast<uint32_t>(osc), 1e-5f);
    } else {
        tone_generator_add_non_sustained_oscillator(tg, osc, static_cast<int>(key->frame_index),
                                                    static_cast<int>(len), nullptr, 1e-5f);
    }
}

oscillators_bank* silent_bank(void* user, int sampling_rate) {
    return ostrel_bank_square(sampling_rate);
}

void process_block(organ* o, float* out_r, float* out_l, int nframes) {
    auto* e = static_cast<Engine*>(o->user);
    ++e->blocks;
    e->mxcsr_inside = cpu_get_mxcsr();
    tonegenerator* tg = o->p_tonegenerators[0].get();
    tone_generator_next(tg, e->weights, 0, OSTREL_NB_OSCS - 1);
    tonegenerator_reset_sustain(tg);
    iir_filter_process(o->p_filters[0].get(), e->weights, e->weights, nframes, 0);
    for (int i = 0; i < nframes; ++i) {
        out_r[i] = e->weights[i];
        out_l[i] = 0.0f;
        e->mixed += e->weights[i];
        // render adds to what is there, so leftovers would leak into the next block. Frames from
        // nframes on keep their contents.
        e->weights[i] = 0.0f;  // the instrument clears its buffers after use
    }
}

}  // namespace

Engine::Engine() {
    o = organ_create("TEST ORGAN", 2, 1, 0, 1);
    tonegenerator* tg = tonegenerator_create("ORGAN TG");
    tg->get_bank = silent_bank;
    o->p_tonegenerators[0].reset(tg);
    // A cascaded low-pass: its scratch between sections follows the block capacity.
    const int rates[] = {22050, 44100, 48000};
    o->p_filters[0].reset(iir_filter_create("CASCADE", 2, 1, 3, rates));
    iir_filter_design_multi_rate(o->p_filters[0].get(), 2000.0f, 0.7f, IIR_BIQUAD_LOW_PASS);
    organ_add_filters_to_dsp_stack(o);
    o->user = this;
    // Notes count from 24: note 60 is manual key 36, and note 30 is key 6 on both keybeds.
    o->p_keybeds[0].reset(keybed_create(49, 24, "MANUAL"));
    o->p_keybeds[1].reset(keybed_create(12, 24, "BASS"));
    for (const keybed_ptr& kb : o->p_keybeds) {
        kb->user = this;
        kb->keybed_callback = render;
    }
    buffers_add(o->p_buffers, "WEIGHTS", &weights);
    o->process_callback = process_block;
    organ_set_sampling_rate(o, 44100);
    // Adopts the posted rate now; the block size stays 0 until a first block or announcement sets
    // it.
    organ_apply_pending(o);
}

Engine::~Engine() {
    organ_free(o);
}

}  // namespace organ_test
