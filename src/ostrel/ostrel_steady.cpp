// The manual's steady blocks: the sums its keys registered in the last one, replayed while
// nothing they depend on has changed.
#include "ostrel/ostrel_steady.h"

#include <algorithm>

#include "keybed/keybed.h"
#include "ostrel/ostrel.h"
#include "ostrel/ostrel_shared.h"
#include "tonegenerator/tonegenerator.h"

using namespace ostrel_shared;

bool operator==(const ostrel_steady_key& a, const ostrel_steady_key& b) {
    return a.key_changes == b.key_changes && a.frames == b.frames &&
           a.bass_chords == b.bass_chords && a.has_bank == b.has_bank;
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
    now.bass_chords = ostrel_switch_is_on(inst->bass_chords_on.load(relaxed));
    now.has_bank = tg->oscs_bank != nullptr;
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
        c.tag = tonegenerator_new_list_tag(tg);
        return false;
    }
    c.recording = false;
    if (inst->uncached_steady || !tonegenerator_lists_empty(tg)) {
        c.valid = false;
        return false;
    }
    if (c.valid && same) {
        tone_generator_set_tagged_sustained_oscillators(tg, c.oscillators, c.conductance, c.nb_oscs,
                                                        c.tag);
        ++inst->steady_replays;
        return true;
    }
    c.valid = false;
    c.recording = true;
    c.key = now;
    return false;
}

// The bass keybed's steady blocks: the runs its keys recorded in the last one, recorded again
// while nothing they depend on has changed. Before the walk the block's runs must still be
// empty (no event touched a bass key, or key_changes would have moved on).
bool steady_bass(keybed* kb, int nframes, bool walked) {
    ostrel* inst = static_cast<ostrel*>(kb->user);
    ostrel_steady_bass& c = inst->steady_bass;
    ostrel_steady_key now;
    now.key_changes = kb->key_changes;
    now.frames = nframes;
    now.has_bank = inst->p_tg->oscs_bank != nullptr;
    const bool same = c.key == now;
    if (walked) {
        // Every run of a steady walk is a whole block: only the keys need keeping.
        bool whole = inst->nb_bass_runs <= static_cast<uint32_t>(OSTREL_BASS_KEYS);
        for (uint32_t r = 0; r < inst->nb_bass_runs && whole; ++r) {
            const ostrel_bass_run& run = inst->bass_runs[r];
            whole = run.frame == 0 && run.len == static_cast<uint32_t>(nframes) &&
                    run.key < static_cast<uint32_t>(OSTREL_BASS_KEYS);
        }
        c.valid = c.recording && same && whole;
        c.recording = false;
        if (!c.valid) return false;
        c.nb_runs = inst->nb_bass_runs;
        c.lowest = static_cast<uint32_t>(OSTREL_BASS_KEYS);
        for (uint32_t r = 0; r < c.nb_runs; ++r) {
            c.keys[r] = inst->bass_runs[r].key;
            c.lowest = std::min(c.lowest, c.keys[r]);
        }
        return false;
    }
    c.recording = false;
    if (inst->uncached_steady || inst->nb_bass_runs != 0 || inst->steady_bass_key >= 0) {
        c.valid = false;
        return false;
    }
    if (c.valid && same) {
        // Runs of the whole block each, of which only the lowest key's sounds (render_bass):
        // the block is handed that key alone (none when no key recorded a run).
        if (c.lowest < static_cast<uint32_t>(OSTREL_BASS_KEYS))
            inst->steady_bass_key = static_cast<int32_t>(c.lowest);
        ++inst->steady_bass_replays;
        return true;
    }
    c.valid = false;
    c.recording = true;
    c.key = now;
    return false;
}

}  // namespace ostrel_shared
