#include "keybed/keybed.h"

#include <utility>

namespace {

bool sounds(const keybed* kb, const playing_key* key) {
    return kb->p_key_list->active[key->index] != 0;
}

// Keeps a key in attack or release inside the table it reads, whatever rebuilt the table
// (new rate, new lengths) since the phase began.
void clamp_to_table(playing_key* key) {
    const envelope* env = nullptr;
    if (key->key_state == KEY_ATTACK) env = key->p_env_attack;
    if (key->key_state == KEY_RELEASE) env = key->p_env_release;
    if (env == nullptr) return;
    const uint32_t length = static_cast<uint32_t>(env->p_env_buffer.size());
    if (key->phase > length) key->phase = length;
    if (key->remain > length - key->phase) key->remain = length - key->phase;
}

// The gain a sounding key, brought up to a frame, has at that frame: its table's next entry
// in attack or release (the curve's end value once the table is done), 1 in sustain.
float gain_now(const playing_key* key) {
    const envelope* env = key->key_state == KEY_ATTACK    ? key->p_env_attack
                          : key->key_state == KEY_RELEASE ? key->p_env_release
                                                          : nullptr;
    if (env == nullptr) return 1.0f;
    if (key->phase < env->p_env_buffer.size()) return env->p_env_buffer[key->phase];
    return key->key_state == KEY_ATTACK ? 1.0f : 0.0f;
}

// Starts the phase `state` reading `env` at `frame_index`. A silent key starts at the table's
// first entry; a sounding one (pressed again while it sounds, released during its attack)
// enters the table at the entry nearest the gain it has, so its level goes on without a step.
void enter_phase(keybed* kb, playing_key* key, key_phase state, const envelope* env,
                 int frame_index) {
    uint32_t entry = 0;
    if (sounds(kb, key)) {
        keybed_update_key(key, frame_index);
        // The update may have ended a release and dropped the key.
        if (sounds(kb, key)) entry = envelope_nearest_entry(env, gain_now(key));
    }
    const uint32_t length = static_cast<uint32_t>(env->p_env_buffer.size());
    if (entry > length) entry = length;
    ++kb->key_changes;
    key->key_state = state;
    key->frame_index = static_cast<uint32_t>(frame_index);
    key->phase = entry;
    key->remain = length - entry;
}

void key_off(keybed* kb, playing_key* key, uint8_t velocity, int frame_index) {
    if (!sounds(kb, key)) return;
    key->midi_velocity = velocity;
    enter_phase(kb, key, KEY_RELEASE, key->p_env_release, frame_index);
}

// Event frames outside the block would make the unsigned stretch arithmetic wrap: bring them
// in (the engine already does; this guards direct callers).
int clamp_frame(const keybed* kb, int frame_index) {
    if (frame_index < 0) return 0;
    if (kb->block_size > 0 && frame_index >= kb->block_size) return kb->block_size - 1;
    return frame_index;
}

}  // namespace

void default_callback(playing_key* key, uint32_t len) {}

keybed* keybed_create(int nb_keys, int midi_key_start, const char* name) {
    keybed* kb = new keybed;
    if (nb_keys < 0) nb_keys = 0;
    kb->p_env_attack = envelope_create("DEFAULT ENV ATTACK", 3.0f, 3.0f);
    kb->p_env_attack->callback_generate = envelope_generate_exp_up;
    kb->p_env_release = envelope_create("DEFAULT ENV RELEASE", 3.0f, 3.0f);
    kb->p_env_release->callback_generate = envelope_generate_exp_down;
    kb->name = name != nullptr ? name : "";
    kb->nb_keys = nb_keys;
    kb->midi_key_start = midi_key_start;
    kb->midi_channel = -1;
    kb->omni_mode = 1;
    kb->global_index = 0;
    kb->p_key_list = create_indexed_list(nb_keys, "KEY");
    kb->p_keys.resize(static_cast<size_t>(nb_keys));
    for (int i = 0; i < nb_keys; ++i) {
        kb->p_keys[static_cast<size_t>(i)] = std::make_unique<playing_key>();
        playing_key* key = kb->p_keys[static_cast<size_t>(i)].get();
        key->index = static_cast<uint32_t>(i);
        key->midi_value = static_cast<uint32_t>(midi_key_start + i);
        key->p_keybed = kb;
        key->elem.obj = key;
        key->elem.index = i;
        key->p_env_attack = kb->p_env_attack;
        key->p_env_release = kb->p_env_release;
    }
    kb->keybed_callback = default_callback;
    return kb;
}

void keybed_free(keybed* kb) {
    free_indexed_list(kb->p_key_list);
    envelope_free(kb->p_env_attack);
    envelope_free(kb->p_env_release);
    delete kb;
}

void keybed_set_sampling_rate(keybed* kb, int sampling_rate) {
    kb->sample_rate = sampling_rate;
    envelope_set_sampling_rate(kb->p_env_attack, sampling_rate);
    envelope_set_sampling_rate(kb->p_env_release, sampling_rate);
    // Keys normally share the keybed's two envelopes; any other one is rebuilt as well.
    for (const std::unique_ptr<playing_key>& key : kb->p_keys) {
        if (key->p_env_attack != kb->p_env_attack && key->p_env_attack != nullptr) {
            envelope_set_sampling_rate(key->p_env_attack, sampling_rate);
        }
        if (key->p_env_release != kb->p_env_release && key->p_env_release != nullptr) {
            envelope_set_sampling_rate(key->p_env_release, sampling_rate);
        }
    }
    for (const std::unique_ptr<playing_key>& key : kb->p_keys) clamp_to_table(key.get());
    ++kb->key_changes;
}

void keybed_set_block_size(keybed* kb, int block_size) {
    if (block_size != kb->block_size) ++kb->key_changes;  // render lengths are compared to it
    kb->block_size = block_size;
}

void keybed_receive_midi_event(keybed* kb, const uint8_t* midi_data, int frame_index) {
    const int channel = (midi_data[0] & 0x0F) + 1;
    if (kb->midi_channel != -1 && channel != kb->midi_channel) return;
    const int note = midi_data[1];
    if (note < kb->midi_key_start || note >= kb->midi_key_start + kb->nb_keys) return;
    playing_key* key = kb->p_keys[static_cast<size_t>(note - kb->midi_key_start)].get();
    const int kind = midi_data[0] & 0xF0;
    const uint8_t velocity = midi_data[2];
    frame_index = clamp_frame(kb, frame_index);
    if (kind == 0x90 && velocity > 0) {
        enter_phase(kb, key, KEY_ATTACK, key->p_env_attack, frame_index);
        add_to_indexed_list(kb->p_key_list, &key->elem);
        key->midi_velocity = velocity;
    } else if (kind == 0x90) {
        key_off(kb, key, 64, frame_index);
    } else if (kind == 0x80) {
        key_off(kb, key, velocity, frame_index);
    }
}

void keybed_all_key_off(keybed* kb, int frame_index) {
    indexed_list* list = kb->p_key_list;
    if (list->len == 0) return;
    frame_index = clamp_frame(kb, frame_index);
    // A key off never removes a key (only the end of a release does), and removal keeps the
    // removed element's links, so stepping through `next` is safe either way.
    for (indexed_list_elem* e = list->first; e != nullptr; e = e->next) {
        playing_key* key = static_cast<playing_key*>(e->obj);
        key_off(kb, key, key->midi_velocity, frame_index);
    }
}

void keybed_reset(keybed* kb) {
    indexed_list_clear(kb->p_key_list);
    ++kb->key_changes;
}

void keybed_update_key(playing_key* key, int max_frame_index) {
    keybed* kb = key->p_keybed;
    // A frame behind the key's position renders nothing rather than wrapping round.
    const uint32_t max = max_frame_index < 0 ? 0u : static_cast<uint32_t>(max_frame_index);
    uint32_t& f = key->frame_index;
    uint32_t& r = key->remain;
    uint32_t& p = key->phase;
    if (f > max) return;
    if (key->key_state == KEY_ATTACK || key->key_state == KEY_RELEASE) {
        clamp_to_table(key);
        const bool release = key->key_state == KEY_RELEASE;
        if (f + r >= max) {
            const uint32_t len = max - f;
            kb->keybed_callback(key, len);
            p += len;
            r -= len;
            f = max;
            return;
        }
        kb->keybed_callback(key, r);
        f += r;
        ++kb->key_changes;
        key->key_state = KEY_SUSTAIN;
        p = 0;
        r = max - f;
        if (release) {
            remove_from_indexed_list(kb->p_key_list, &key->elem);
            return;
        }
    }
    if (key->key_state == KEY_SUSTAIN) {
        // Always up to the frame: with a longer block than the last, a shorter remainder
        // would leave a gap.
        r = max - f;
        kb->keybed_callback(key, r);
    }
}

void keybed_next(keybed* kb, int nframes) {
    if (nframes <= 0) return;
    indexed_list* list = kb->p_key_list;
    const bool steady = kb->steady_callback != nullptr && list->len > 0 &&
                        kb->steady_changes == kb->key_changes && kb->steady_frames == nframes;
    if (steady && kb->steady_callback(kb, nframes, false)) {
        kb->global_index += static_cast<uint32_t>(nframes);
        return;
    }
    if (list->len > 0) {
        const uint32_t n = static_cast<uint32_t>(nframes);
        bool all_sustain = true;
        indexed_list_elem* e = list->first;
        while (e != nullptr) {
            // The successor is read after the update: removal keeps this element's links.
            playing_key* key = static_cast<playing_key*>(e->obj);
            keybed_update_key(key, nframes);
            // frame_index modulo n; a key has normally just reached the block's end (n), and a
            // division per key and block would cost more than the rest of this loop.
            if (key->frame_index >= n)
                key->frame_index =
                    key->frame_index - n < n ? key->frame_index - n : key->frame_index % n;
            if (key->key_state == KEY_SUSTAIN) {
                key->frame_index = 0;
                key->remain = n;
            } else {
                all_sustain = false;
            }
            e = e->next;
            if (list->len == 0) break;
        }
        if (all_sustain) {
            kb->steady_changes = kb->key_changes;
            kb->steady_frames = nframes;
        } else {
            kb->steady_changes = UINT64_MAX;
        }
        if (steady) kb->steady_callback(kb, nframes, true);
    }
    kb->global_index += static_cast<uint32_t>(nframes);
}

void keybed_update_mono_bass(keybed* kb) {
    if (kb->p_key_list->len == 0) return;
    int lowest = -1;
    for (int i = 0; i < kb->nb_keys; ++i) {
        if (kb->p_key_list->active[static_cast<size_t>(i)] != 0) {
            lowest = i;
            break;
        }
    }
    if (lowest < 0 || lowest == kb->mono_bass_lowest) return;
    kb->mono_bass_lowest = lowest;
    for (int i = 0; i < kb->nb_keys; ++i) {
        kb->p_keys[static_cast<size_t>(i)]->is_muted = i == lowest ? 0u : 1u;
    }
}

void keybed_prepare_sampling_rate(const keybed* kb, int sampling_rate, keybed_rate_prep* out) {
    out->sampling_rate = sampling_rate;
    envelope_prepare_sampling_rate(kb->p_env_attack, sampling_rate, &out->attack);
    envelope_prepare_sampling_rate(kb->p_env_release, sampling_rate, &out->release);
}

void keybed_adopt_sampling_rate(keybed* kb, keybed_rate_prep* io) {
    std::swap(kb->sample_rate, io->sampling_rate);
    envelope_adopt_table(kb->p_env_attack, &io->attack);
    envelope_adopt_table(kb->p_env_release, &io->release);
    for (const std::unique_ptr<playing_key>& key : kb->p_keys) clamp_to_table(key.get());
}
