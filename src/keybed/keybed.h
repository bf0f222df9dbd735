#pragma once
// One keyboard: a row of consecutive MIDI notes with a per-key attack / sustain / release state
// machine timed to the frame. For every stretch of samples a sounding key must produce it calls
// the keybed's render callback; the keybed itself makes no sound.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/owner.h"
#include "envelope/envelope.h"
#include "list/list.h"

struct keybed;

// Where a key stands; the values are the letters these states have always been written as.
enum key_phase : char {
    KEY_SILENT = 0,  // never struck since creation or reset
    KEY_ATTACK = 'A',
    KEY_SUSTAIN = 'S',
    KEY_RELEASE = 'R',
};

struct playing_key {
    uint32_t index = 0;           // key number 0 .. nb_keys-1
    uint32_t midi_value = 0;      // MIDI note = midi_key_start + index; kept in the record, unread
    void* p_key_event = nullptr;  // reserved; kept in the record, unread
    indexed_list_elem elem;       // the key's own list element
    // 1: keybed_update_mono_bass muted this key (lowest key wins); kept in the record, the
    // instrument's bass picks its lowest key itself.
    uint32_t is_muted = 0;
    uint32_t is_bass_chord = 0;  // reserved; kept in the record, unread
    uint8_t midi_velocity = 0;
    uint32_t intercontact_sample_delay = 0;  // reserved; kept in the record, unread
    key_phase key_state = KEY_SILENT;
    uint32_t frame_index = 0;  // frame of the block where the next stretch starts
    uint32_t remain = 0;  // 'A'/'R': samples left in the phase; 'S': samples to render this block
    uint32_t phase = 0;   // 'A'/'R': envelope entry of the next stretch; 0 in 'S'
    keybed* p_keybed = nullptr;
    uint32_t attack_sample_long = 0;   // reserved; kept in the record, unread
    uint32_t release_sample_long = 0;  // reserved; kept in the record, unread
    envelope* p_env_attack = nullptr;
    envelope* p_env_release = nullptr;
    uint32_t manual_index = 0;  // reserved; kept in the record, unread
};

typedef void (*keybed_render_callback)(playing_key* key, uint32_t len);

// Told of a steady block: every sounding key sustains from frame 0 and nothing has touched a
// key since the last block, so the walk would call the render callback once per key, in list
// order, with `len` = nframes, and change no key. Called before that walk (`walked` false):
// true skips it, the callback having produced what the walk would. Otherwise the keybed walks
// and calls it again with `walked` true (its result then unused).
typedef bool (*keybed_steady_callback)(keybed* kb, int nframes, bool walked);

struct keybed {
    std::string name;
    int32_t nb_keys = 0;
    int32_t midi_key_start = 0;
    int32_t midi_channel = -1;  // 1..16, or -1 for every channel
    int32_t omni_mode = 1;
    int32_t sample_rate = 0;
    int32_t block_size = 0;
    indexed_list* p_key_list = nullptr;                // sounding keys in start order
    std::vector<std::unique_ptr<playing_key>> p_keys;  // a key's address never changes
    uint32_t global_index = 0;  // frames advanced since creation; kept in the record, unread
    keybed_render_callback keybed_callback = nullptr;
    envelope* p_env_attack = nullptr;
    envelope* p_env_release = nullptr;
    void* user = nullptr;  // the instrument that owns the keybed, for its render callbacks
    // The key keybed_update_mono_bass last left sounding (-1: none yet). The bass callback
    // asks for every key of every block; the keys' flags change only when this does.
    int32_t mono_bass_lowest = -1;
    // Optional: see keybed_steady_callback.
    keybed_steady_callback steady_callback = nullptr;
    // Moves on whenever a key may have changed (an event reached it, a phase ended, a reset, a
    // new rate or block size): a consumer of steady blocks keys what it remembers to it.
    uint64_t key_changes = 0;
    // key_changes as the last walk left it with every sounding key sustaining (steady_frames
    // frames each); a block of that length with key_changes still at this value is steady.
    uint64_t steady_changes = UINT64_MAX;
    int32_t steady_frames = 0;
};

// The keybed's two envelope tables for a new rate, built off the audio thread.
struct keybed_rate_prep {
    int sampling_rate = 0;
    envelope_table attack;
    envelope_table release;
};

keybed* keybed_create(int nb_keys, int midi_key_start, const char* name);
void keybed_free(keybed* kb);
using keybed_ptr = std::unique_ptr<keybed, free_with<keybed, keybed_free>>;
void keybed_set_sampling_rate(keybed* kb, int sampling_rate);
void keybed_set_block_size(keybed* kb, int block_size);
void keybed_receive_midi_event(keybed* kb, const uint8_t* midi_data, int frame_index);
void keybed_all_key_off(keybed* kb, int frame_index);
void keybed_reset(keybed* kb);
// nframes of 0 or less does nothing.
void keybed_next(keybed* kb, int nframes);
void keybed_update_key(playing_key* key, int max_frame_index);
void keybed_update_mono_bass(keybed* kb);
void default_callback(playing_key* key, uint32_t len);

void keybed_prepare_sampling_rate(const keybed* kb, int sampling_rate, keybed_rate_prep* out);
// Adopts the prepared tables (no allocation) and keeps every key in attack or release within
// the new tables; `io` receives the old tables.
void keybed_adopt_sampling_rate(keybed* kb, keybed_rate_prep* io);
