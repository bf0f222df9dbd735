// The manual's steady blocks: the sums its keys registered in the last one, replayed while
// nothing they depend on has changed.
#include "ostrel/ostrel_steady.h"

#include "keybed/keybed.h"
#include "ostrel/ostrel.h"
#include "ostrel/ostrel_shared.h"
#include "tonegenerator/tonegenerator.h"

using namespace ostrel_shared;

bool operator==(const ostrel_steady_key& a, const ostrel_steady_key& b) {
    return a.key_changes == b.key_changes && a.frames == b.frames && a.block_size == b.block_size &&
           a.bass_chords == b.bass_chords && a.bank == b.bank && a.rate == b.rate;
}

namespace ostrel_shared {

// The manual's steady blocks. Before the walk: the remembered sums when everything they
// depended on is as it was (the tone generator's lists still empty, as they were when the sums
// were taken), else the keybed walks and its registrations are taken afterwards. Every render
// call of a steady walk takes the sustained path (len = block size, state 'S') or none, so the
// walk's registrations are exactly the tone generator's sustained list then.
bool steady_manual(keybed* kb, int nframes, bool walked) {
    ostrel* inst = static_cast<ostrel*>(kb->user);
    ostrel_steady_manual& c = inst->steady_manual;
    tonegenerator* tg = inst->p_tg;
    ostrel_steady_key now;
    now.key_changes = kb->key_changes;
    now.frames = nframes;
    now.block_size = kb->block_size;
    now.bass_chords = ostrel_switch_is_on(inst->bass_chords_on.load(relaxed));
    now.bank = tg->oscs_bank.get();
    now.rate = tg->sample_rate;
    const bool same = c.key == now;
    if (walked) {
        const int32_t* oscs = nullptr;
        const float* conductance = nullptr;
        const int32_t count = tonegenerator_sustained(tg, &oscs, &conductance);
        // Kept only if nothing changed under the walk (BassChords included) and it registered
        // constant weights alone.
        c.valid = c.recording && same && tg->nb_non_sustained_oscs == 0 && count >= 0 &&
                  count <= OSTREL_NB_OSCILLATORS;
        c.recording = false;
        if (!c.valid) return false;
        c.nb_oscs = static_cast<uint32_t>(count);
        for (int32_t j = 0; j < count; ++j) {
            c.oscillators[j] = static_cast<uint32_t>(oscs[j]);
            c.conductance[j] = conductance[j];
        }
        return false;
    }
    c.recording = false;
    if (inst->uncached_steady || !tonegenerator_lists_empty(tg)) {
        c.valid = false;
        return false;
    }
    if (c.valid && same) {
        tone_generator_add_sustained_oscillators(tg, c.oscillators, c.conductance, c.nb_oscs);
        return true;
    }
    c.valid = false;
    c.recording = true;
    c.key = now;
    return false;
}

}  // namespace ostrel_shared
