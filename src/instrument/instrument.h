#pragma once
// The instrument's facts, in one place: its parameters in the order hosts, saved projects, MIDI
// assignments and the panel address them, its two keyboards, its oscillators and the host
// rates it serves. The engine's generic modules know none of this: the instrument hands them
// these values as arguments (keybed sizes, the harp matrix's wiring limits, the names the
// control loader requires), and the plug-in glue, the panel and the other carriers read them
// here.
#include <cstddef>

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

// What a parameter is, which decides how it is shown and stepped: a switch (on from 0.5 up), a
// level (the value is the gain, shown in dB), a continuous knob (shown in per cent), or a
// choice among a few modes (Split's three output modes).
enum class ostrel_parameter_kind { toggle, level_db, continuous, mode };

struct ostrel_parameter_info {
    const char* name;  // as hosts, saved projects and the control text name it
    ostrel_parameter_kind kind;
    float default_value;  // 0..1
    int controller;       // MIDI controller that drives it on channel 1 from the start
    const char* label;    // unit shown beside the value: "dB" for levels, "" otherwise
};

// One row per parameter, in index order. The built-in control text (control/confs/ostrel.ini)
// carries the same names, defaults and controllers for the registry (a test holds the two
// together); an override file may change its defaults and controllers, never names or order.
inline constexpr ostrel_parameter_info ostrel_parameter_table[OSTREL_NB_PARAMETERS] = {
    {"Flute", ostrel_parameter_kind::toggle, 1.0f, 80, ""},
    {"Bright", ostrel_parameter_kind::toggle, 1.0f, 81, ""},
    {"Brass", ostrel_parameter_kind::toggle, 1.0f, 82, ""},
    {"Mellow", ostrel_parameter_kind::toggle, 1.0f, 83, ""},
    {"Vibrato", ostrel_parameter_kind::toggle, 0.0f, 84, ""},
    {"BassChords", ostrel_parameter_kind::toggle, 1.0f, 85, ""},
    {"Volume", ostrel_parameter_kind::level_db, 0.5f, 7, "dB"},
    {"Contour", ostrel_parameter_kind::continuous, 0.1f, 86, ""},
    {"Bass", ostrel_parameter_kind::level_db, 0.5f, 87, "dB"},
    {"Split", ostrel_parameter_kind::mode, 1.0f, 88, ""},
};

namespace ostrel_detail {
struct parameter_names {
    const char* names[OSTREL_NB_PARAMETERS];
};
constexpr parameter_names names_of_table() {
    parameter_names n{};
    for (int i = 0; i < OSTREL_NB_PARAMETERS; ++i) n.names[i] = ostrel_parameter_table[i].name;
    return n;
}
inline constexpr parameter_names parameter_name_list = names_of_table();
}  // namespace ostrel_detail
// The names alone, in index order (what the control loader requires of a text).
inline constexpr const char* const* ostrel_parameter_names =
    ostrel_detail::parameter_name_list.names;

// A switch sounds from 0.5 up; every host, the panel and the organ itself count it so.
constexpr bool ostrel_switch_is_on(float value) {
    return value >= 0.5f;
}

// Split's output modes, by the output that carries the bass: hosts label output 1 left.
enum ostrel_output_mode : int {
    OSTREL_BASS_ON_OUTPUT_1 = 0,  // "BassL": bass on output 1, the manual on output 2
    OSTREL_BASS_ON_OUTPUT_2 = 1,  // "BassR": the manual on output 1, bass on output 2
    OSTREL_MIXED = 2,             // "MixLR": both mixed on both outputs
    OSTREL_NB_OUTPUT_MODES
};
// The mode a Split value selects, by thirds; compared in double precision, so the float
// nearest 1/3 (just above it) already selects the second mode.
constexpr int ostrel_output_mode_of_split(float value) {
    const double v = value;
    return v <= 1.0 / 3.0  ? OSTREL_BASS_ON_OUTPUT_1
           : v < 2.0 / 3.0 ? OSTREL_BASS_ON_OUTPUT_2
                           : OSTREL_MIXED;
}
// The Split value that stands for a mode (inside its third, so it reads back as that mode).
constexpr float ostrel_split_of_output_mode(int mode) {
    return mode <= OSTREL_BASS_ON_OUTPUT_1 ? 0.0f : mode == OSTREL_BASS_ON_OUTPUT_2 ? 0.5f : 1.0f;
}
// The mode's name as hosts and the panel show it.
const char* ostrel_output_mode_name(int mode);

// The display text of a value, for every host and the panel: "ON" / "OFF", a level in dB with
// one decimal ("-6.0", "-inf"; the label "dB" stays apart), Contour in per cent ("10 %"),
// Split's mode name. Fits `size` bytes with the terminator (8 is enough for every text).
void ostrel_parameter_display(int index, float value, char* text, size_t size);
// A text back to a value (what a host's text entry gives): the display texts above and plain
// numbers in the same unit ("-6", "-6.0 dB", "10", "10 %", "on", "BassR"). False when the text
// does not read; the value is then left alone. Values come out within 0..1.
bool ostrel_parameter_from_text(int index, const char* text, float* value);
// Steps of a parameter's travel: 0 continuous, 1 a switch, 2 Split (three modes).
int ostrel_parameter_steps(int index);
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
