// The key contacts' voices, copied for the render callbacks, and the manual's voice.
#include "ostrel/ostrel_voices.h"

#include "harpmatrix/harpmatrix.h"
#include "keybed/keybed.h"
#include "ostrel/ostrel.h"
#include "ostrel/ostrel_shared.h"
#include "tonegenerator/tonegenerator.h"

using namespace ostrel_shared;

namespace {

// Copies a contact's voices; false when they do not fit (or the contact does not exist).
bool cache_contact(const harpmatrix* matrix, uint32_t key_index, uint32_t contact_index,
                   ostrel_voices* out) {
    out->nb_voices = 0;
    if (key_index >= matrix->nb_keys || matrix->p_keys[key_index] == nullptr) return false;
    const key* k = matrix->p_keys[key_index].get();
    if (contact_index >= k->nb_contacts || k->p_contacts[contact_index] == nullptr) return false;
    const contact* c = k->p_contacts[contact_index].get();
    if (c->nb_voices > static_cast<uint32_t>(OSTREL_MAX_CACHED_VOICES)) return false;
    for (uint32_t v = 0; v < c->nb_voices; ++v) {
        out->oscillators[v] = c->oscillators[v];
        out->conductance[v] = c->conductance[v];
    }
    out->nb_voices = c->nb_voices;
    return true;
}

}  // namespace

namespace ostrel_shared {

void cache_voices(ostrel* inst) {
    const harpmatrix* matrix = inst->p_organ->p_harpmatrixes[0].get();
    bool ok = true;
    for (uint32_t k = 0; k < OSTREL_MANUAL_KEYS; ++k)
        ok = cache_contact(matrix, k, 0, &inst->manual_voices[k]) && ok;
    for (uint32_t k = 0; k < OSTREL_BASS_KEYS; ++k)
        ok = cache_contact(matrix, k, 1, &inst->bass_voices[k]) && ok;
    inst->voices_cached = ok;
}

// A key contact's voices: from the instrument's copy, or from the matrix when the copy could
// not hold them. No voices when the contact does not exist.
voice_view voices_of(const ostrel* inst, bool bass, uint32_t key_index) {
    if (inst->voices_cached) {
        const ostrel_voices& v =
            bass ? inst->bass_voices[key_index] : inst->manual_voices[key_index];
        return {v.nb_voices, v.oscillators, v.conductance};
    }
    const harpmatrix* matrix = inst->p_organ->p_harpmatrixes[0].get();
    const uint32_t contact_index = bass ? 1 : 0;
    if (key_index >= matrix->nb_keys || matrix->p_keys[key_index] == nullptr)
        return {0, nullptr, nullptr};
    const key* k = matrix->p_keys[key_index].get();
    if (contact_index >= k->nb_contacts || k->p_contacts[contact_index] == nullptr)
        return {0, nullptr, nullptr};
    const contact* c = k->p_contacts[contact_index].get();
    return {c->nb_voices, c->oscillators.data(), c->conductance.data()};
}
}  // namespace ostrel_shared

void render_callback_organ(playing_key* key, uint32_t len) {
    keybed* kb = key->p_keybed;
    ostrel* inst = static_cast<ostrel*>(kb->user);
    if (key->index <= LAST_BASS_CHORD_KEY &&
        !ostrel_switch_is_on(inst->bass_chords_on.load(relaxed)))
        return;
    tonegenerator* tg = inst->p_tg;
    if (!tg->oscs_bank || len == 0) return;
    const voice_view c = voices_of(inst, false, key->index);

    if (len == static_cast<uint32_t>(kb->block_size) && key->key_state == KEY_SUSTAIN) {
        tone_generator_add_sustained_oscillators(tg, c.oscillators, c.conductance, c.nb_voices);
        return;
    }
    const float* gains = nullptr;  // constant gain in sustain
    const envelope* env = nullptr;
    if (key->key_state == KEY_ATTACK) env = key->p_env_attack;
    if (key->key_state == KEY_RELEASE) env = key->p_env_release;
    if (env) {
        // The keybed keeps a phase inside its table; a stretch that would still run past the
        // end (a table swapped under a sounding key) sounds at constant gain, never reads out
        // of bounds.
        if (static_cast<uint64_t>(key->phase) + len <= env->p_env_buffer.size())
            gains = env->p_env_buffer.data() + key->phase;
    }
    for (uint32_t v = 0; v < c.nb_voices; ++v)
        tone_generator_add_non_sustained_oscillator(tg, static_cast<int>(c.oscillators[v]),
                                                    static_cast<int>(key->frame_index),
                                                    static_cast<int>(len), gains, c.conductance[v]);
}
