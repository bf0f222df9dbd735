#pragma once
// What the instrument's own files share (assembly, voices, bass, steady blocks, output): the
// slots of its filter table, its oscillator ranges and the readers of its words. Not for glue.
#include <atomic>
#include <cstdint>

#include "instrument/instrument.h"
#include "organ/organ.h"
#include "oscillators/oscillators.h"

struct ostrel;

namespace ostrel_shared {

constexpr auto relaxed = std::memory_order_relaxed;

// Slots of the filter table.
enum {
    FILTER_FLUTE = 0,
    FILTER_BRIGHT = 1,
    FILTER_BRASS = 2,
    FILTER_MELLOW = 3,
    FILTER_CONTOUR = 4,
    FILTER_BASS = 5,
    NB_FILTERS = 6
};

// Oscillators 0..11 are the bass tones (contact 1 of manual keys 0..11), 12..60 the manual's.
constexpr uint32_t BASS_OSC_FIRST = 0;
constexpr uint32_t BASS_OSC_LAST = OSTREL_FIRST_MANUAL_OSCILLATOR - 1;
constexpr uint32_t MANUAL_OSC_FIRST = OSTREL_FIRST_MANUAL_OSCILLATOR;
constexpr uint32_t MANUAL_OSC_LAST = OSTREL_NB_OSCILLATORS - 1;
// Manual keys 0..11 (MIDI 24..35) double as the bass keys; they sound their manual voices only
// with BassChords on.
constexpr uint32_t LAST_BASS_CHORD_KEY = OSTREL_BASS_KEYS - 1;
static_assert(OSTREL_NB_OSCILLATORS == OSTREL_NB_OSCS, "the oscillator bank holds every tone");
static_assert(OSTREL_NB_RATES == OSCILLATOR_NB_RATES, "a row of frequencies per served rate");

// Contour's RC low-pass: the knob moves the resistor in front of a 2.2 nF capacitor.
constexpr float CONTOUR_CAPACITANCE = 2.2e-9f;        // farads
constexpr float CONTOUR_RESISTANCE_SPAN = 100000.0f;  // ohms over the knob's travel
constexpr float CONTOUR_RESISTANCE_MIN = 6000.0f;     // ohms at knob 0

inline ostrel* instrument_of(organ* o) {
    return static_cast<ostrel*>(o->user);
}

}  // namespace ostrel_shared
