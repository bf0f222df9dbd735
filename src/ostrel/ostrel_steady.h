#pragma once
// The manual's steady blocks: every sounding key sustaining for the whole block registers the
// same weights as in the last one, so the sums remembered then are replayed in one call instead
// of a render call per key (processing thread).
#include <cstdint>

#include "instrument/instrument.h"

struct keybed;

// Everything the manual's render callback reads that can change between two steady blocks; the
// remembered sums hold while it is the same: the keybed's key_changes (a key struck, released
// or ended, and the block size changed), the block length and the keybed's block size (a
// sustained key registers only when they are equal), BassChords (whether keys 0..11 sound), and
// the tone generator's bank and rate (without a bank nothing registers).
struct ostrel_steady_key {
    uint64_t key_changes = 0;
    int32_t frames = 0;
    int32_t block_size = 0;
    bool bass_chords = false;
    const void* bank = nullptr;
    int32_t rate = 0;
};

bool operator==(const ostrel_steady_key& a, const ostrel_steady_key& b);

// What the manual's keys registered in the last steady block and the key it was taken under.
struct ostrel_steady_manual {
    bool valid = false;
    bool recording = false;  // the keybed is walking a steady block whose sums are to be kept
    ostrel_steady_key key;
    uint32_t nb_oscs = 0;
    uint32_t oscillators[OSTREL_NB_OSCILLATORS] = {};
    float conductance[OSTREL_NB_OSCILLATORS] = {};  // siemens, summed in key order
};

namespace ostrel_shared {

// The manual keybed's steady callback (keybed_steady_callback).
bool steady_manual(keybed* kb, int nframes, bool walked);

}  // namespace ostrel_shared
