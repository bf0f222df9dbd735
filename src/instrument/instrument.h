#pragma once
// The instrument's facts, in one place: its parameters in the order hosts, saved projects, MIDI
// assignments and the panel address them, its two keyboards, its oscillators and the host
// rates it serves. The instrument hands most of the engine's modules these values as arguments
// (keybed sizes, the harp matrix's wiring limits, the names the control loader requires), and
// the plug-in glue, the panel and the other carriers read them here. Two sound modules carry
// the instrument in them: the oscillators' tables are its 61 notes at its served rates
// (OSTREL_NB_OSCS, OSCILLATOR_NB_RATES; the instrument checks them against these), and the
// fused filter lanes (filter/filter_lanes.cpp) know its stops' shapes (Flute and Bright second
// order, Brass and Mellow first) and its two-section contour and bass cascades.

// The parameters, by index. The control text must declare each at its index under the name
// below (the loader refuses any other order), so these are the indexes every host sees.
enum ostrel_parameter : int {
    OSTREL_PARAM_FLUTE = 0,
    OSTREL_PARAM_BRIGHT,
    OSTREL_PARAM_BRASS,
    OSTREL_PARAM_MELLOW,
    OSTREL_PARAM_VIBRATO,
    OSTREL_PARAM_BASS_CHORDS,
    OSTREL_PARAM_VOLUME,
    OSTREL_PARAM_CONTOUR,
    OSTREL_PARAM_BASS,
    OSTREL_PARAM_SPLIT,
    OSTREL_NB_PARAMETERS
};
inline constexpr const char* ostrel_parameter_names[OSTREL_NB_PARAMETERS] = {
    "Flute",      "Bright", "Brass",   "Mellow", "Vibrato",
    "BassChords", "Volume", "Contour", "Bass",   "Split"};
// The four tone stops are the first four parameters, in this order.
constexpr int OSTREL_NB_STOPS = 4;

// The manual: 49 keys, MIDI notes 24 to 72. The bass section: 12 keys, MIDI notes 24 to 35.
constexpr int OSTREL_MANUAL_KEYS = 49;
constexpr int OSTREL_MANUAL_FIRST_NOTE = 24;
constexpr int OSTREL_BASS_KEYS = 12;
constexpr int OSTREL_BASS_FIRST_NOTE = 24;

// Free-running oscillators, one per semitone from C2 to C7: 0 to 11 feed the bass, 12 to 60
// the manual.
constexpr int OSTREL_NB_OSCILLATORS = 61;
constexpr int OSTREL_FIRST_MANUAL_OSCILLATOR = 12;

// Host sampling rates the instrument serves (Hz): the filters hold a coefficient set and the
// oscillators a row of tuned frequencies for each.
constexpr int OSTREL_NB_RATES = 7;
inline constexpr int s_rate[OSTREL_NB_RATES] = {22050, 44100, 48000, 88200, 96000, 176400, 192000};
