// The bass voice: one voice, the lowest sounding bass key at every frame.
#include "ostrel/ostrel_bass.h"

#include <algorithm>

#include "keybed/keybed.h"
#include "ostrel/ostrel.h"
#include "ostrel/ostrel_shared.h"
#include "ostrel/ostrel_voices.h"
#include "tonegenerator/tonegenerator.h"

using namespace ostrel_shared;

void render_callback_bass(playing_key* key, uint32_t len) {
    keybed* kb = key->p_keybed;
    ostrel* inst = static_cast<ostrel*>(kb->user);
    if (!inst->p_tg->oscs_bank || len == 0 || key->index >= OSTREL_BASS_KEYS) return;
    // Only recorded here: which key is lowest at a frame is known once every key has been
    // brought to the block's end (a lower key may end, or start, inside this stretch).
    int32_t& last = inst->bass_last_run[key->index];
    if (last >= 0) {
        ostrel_bass_run& run = inst->bass_runs[static_cast<size_t>(last)];
        if (run.frame + run.len == key->frame_index) {
            run.len += len;
            return;
        }
    }
    // A key's runs in one block are parted only by its release ending and a new note on, so
    // there are at most one per key and one per queued event: the capacity holds them all.
    if (inst->nb_bass_runs >= inst->bass_runs.size()) return;
    last = static_cast<int32_t>(inst->nb_bass_runs);
    inst->bass_runs[inst->nb_bass_runs++] = {key->index, key->frame_index, len};
}

namespace {

// One part [frame, frame + len) of a bass key's voice: a whole block registers the oscillator
// as held, a part of one renders into the bass buffer at once.
void render_bass_part(ostrel* inst, uint32_t key, uint32_t frame, uint32_t len, int nframes) {
    const voice_view c = voices_of(inst, true, key);
    if (c.nb_voices == 0 || len == 0) return;
    tonegenerator* tg = inst->p_tg;
    if (frame == 0 && len == static_cast<uint32_t>(nframes)) {
        tone_generator_add_sustained_oscillator(tg, c.oscillators[0], c.conductance[0]);
        return;
    }
    inst->bass_rendered_directly = true;
    tonegenerator_process(tg, static_cast<int>(c.oscillators[0]), inst->p_tonegenerator_buffer_bass,
                          static_cast<int>(frame), static_cast<int>(len), nullptr,
                          c.conductance[0]);
}

}  // namespace

namespace ostrel_shared {

void forget_bass_runs(ostrel* inst) {
    inst->nb_bass_runs = 0;
    for (int32_t& last : inst->bass_last_run) last = -1;
    inst->steady_bass_key = -1;
}

// The block's bass runs, each frame sounding only its lowest key: the voice passes from one
// key to the next at the very frame where the lower one ends or the new lower one starts.
void render_bass(ostrel* inst, int nframes) {
    if (inst->steady_bass_key >= 0) {
        // A steady replay: its lowest key, the whole block, and no run recorded.
        const uint32_t n = static_cast<uint32_t>(nframes);
        render_bass_part(inst, static_cast<uint32_t>(inst->steady_bass_key), 0, n, nframes);
        inst->steady_bass_key = -1;
        return;
    }
    const uint32_t nb = inst->nb_bass_runs;
    bool one_key = true;
    for (uint32_t r = 1; r < nb && one_key; ++r)
        one_key = inst->bass_runs[r].key == inst->bass_runs[0].key;
    // Every run the whole block (the keys held): the lowest key's alone sounds, as the walk
    // below would find.
    bool whole = true;
    uint32_t lowest = UINT32_MAX;
    for (uint32_t r = 0; r < nb && whole; ++r) {
        const ostrel_bass_run& run = inst->bass_runs[r];
        whole = run.frame == 0 && run.len == static_cast<uint32_t>(nframes);
        lowest = std::min(lowest, run.key);
    }
    if (whole && !one_key) {
        render_bass_part(inst, lowest, 0, static_cast<uint32_t>(nframes), nframes);
        forget_bass_runs(inst);
        return;
    }
    if (one_key) {
        for (uint32_t r = 0; r < nb; ++r) {
            const ostrel_bass_run& run = inst->bass_runs[r];
            render_bass_part(inst, run.key, run.frame, run.len, nframes);
        }
        forget_bass_runs(inst);
        return;
    }
    // Between two run boundaries every run either covers all frames or none, so the lowest key
    // sounding there is found per stretch, not per frame; a key's stretches inside one of its
    // runs join into one part. There are few runs (the keys held and the events of the block).
    const ostrel_bass_run* runs = inst->bass_runs.data();
    for (uint32_t r = 0; r < nb; ++r) {
        const ostrel_bass_run& run = runs[r];
        const uint32_t end = run.frame + run.len;
        uint32_t part = UINT32_MAX;  // start of the part being joined
        for (uint32_t i = run.frame; i < end;) {
            uint32_t next = end;
            bool lower = false;
            for (uint32_t q = 0; q < nb; ++q) {
                const uint32_t from = runs[q].frame, to = runs[q].frame + runs[q].len;
                if (from > i && from < next) next = from;
                if (to > i && to < next) next = to;
                if (runs[q].key < run.key && from <= i && i < to) lower = true;
            }
            if (!lower && part == UINT32_MAX) part = i;
            if (lower && part != UINT32_MAX) {
                render_bass_part(inst, run.key, part, i - part, nframes);
                part = UINT32_MAX;
            }
            i = next;
        }
        if (part != UINT32_MAX) render_bass_part(inst, run.key, part, end - part, nframes);
    }
    forget_bass_runs(inst);
}

}  // namespace ostrel_shared
