#pragma once
// The key contacts' voices, copied out of the harp matrix at creation for the render
// callbacks, and the manual's render callback.
#include <cstdint>

struct ostrel;
struct playing_key;

// The voices of one key contact, copied out of the harp matrix at creation (it is read-only
// afterwards) so the render callbacks read one small flat record per key.
constexpr int OSTREL_MAX_CACHED_VOICES = 8;
struct ostrel_voices {
    uint32_t nb_voices = 0;
    uint32_t oscillators[OSTREL_MAX_CACHED_VOICES] = {};
    float conductance[OSTREL_MAX_CACHED_VOICES] = {};  // siemens
};

// The manual keybed's render callback: a key's contact 0 into the tone generator's weights.
void render_callback_organ(playing_key* key, uint32_t len);

namespace ostrel_shared {

struct voice_view {
    uint32_t nb_voices;
    const uint32_t* oscillators;
    const float* conductance;  // siemens
};

// Copies every key's contacts into the instrument (`voices_cached` false when one does not fit).
void cache_voices(ostrel* inst);
// A key contact's voices: from the instrument's copy, or from the matrix when the copy could
// not hold them. No voices when the contact does not exist.
voice_view voices_of(const ostrel* inst, bool bass, uint32_t key_index);

}  // namespace ostrel_shared
