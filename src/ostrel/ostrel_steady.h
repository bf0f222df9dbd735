#pragma once
// The manual's steady blocks: every sounding key sustaining for the whole block registers the
// same weights as in the last one, so the sums remembered then are replayed in one call instead
// of a render call per key (processing thread).
#include <cstdint>

#include "instrument/instrument.h"

struct keybed;

// Everything the manual's render callback reads that can change between two steady blocks; the
// remembered sums hold while it is the same:
//  - the keybed's key_changes: a key struck, released or ended, and the keybed's block size
//    (a sustained key registers its constant weights only when its stretch is the whole block;
//    the keybed moves key_changes on when its block size changes);
//  - the block length the sums were taken over;
//  - BassChords: whether manual keys 0..11 sound;
//  - whether the tone generator has a bank: without one no key registers anything. Its rate and
//    which bank it is do not matter (the sums are oscillator numbers and conductances), but a
//    rate change does not move key_changes on (the keys go on as they were): keys struck and
//    held at a rate the instrument does not serve leave empty sums, which the next served
//    rate's bank must not replay.
struct ostrel_steady_key {
    uint64_t key_changes = 0;
    int32_t frames = 0;
    bool bass_chords = false;
    bool has_bank = false;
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
    // The tone generator's tag for these sums (tonegenerator_new_list_tag), new with every
    // recording: replayed under it, the tone generator takes back the list it kept from the
    // last block instead of copying them in again.
    uint64_t tag = 0;
};

// The bass keys' runs in the last steady block. In a steady block every sounding bass key
// records one run of the whole block, in list order, so the runs of the last one are the runs
// of the next while the keybed's key_changes, the block length and the bank's presence (without
// a bank no key records anything) are as they were.
struct ostrel_steady_bass {
    bool valid = false;
    bool recording = false;
    ostrel_steady_key key;  // bass_chords unused
    uint32_t nb_runs = 0;
    uint32_t keys[OSTREL_BASS_KEYS] = {};
    // The lowest of them, the one key that sounds (OSTREL_BASS_KEYS: none). A replay hands the
    // block this key alone (ostrel::steady_bass_key) instead of the runs.
    uint32_t lowest = OSTREL_BASS_KEYS;
};

namespace ostrel_shared {

// The manual keybed's steady callback (keybed_steady_callback).
bool steady_manual(keybed* kb, int nframes, bool walked);
// The bass keybed's.
bool steady_bass(keybed* kb, int nframes, bool walked);

}  // namespace ostrel_shared
