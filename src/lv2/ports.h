#pragma once
// The plug-in's LV2 ports. Hosts store port indices and symbols in their projects, so both are
// permanent: two audio outputs, the MIDI input, then one control input per parameter of the
// instrument's parameter table, in its order, each named after its parameter ("BassChords" is
// "bass_chords"), then the panel's two atom ports: its requests in, the plug-in's reports out.
// The bundle's description, the plug-in and the panel read this one table.
#include <cstdint>
#include <string>
#include <vector>

#include "instrument/instrument.h"

constexpr const char* MALLOWGROVE_LV2_URI = "urn:mallowgrove:organ";
// The key under which the saved state (the same chunk the VST 2.4 build saves) is stored.
constexpr const char* MALLOWGROVE_LV2_STATE_KEY = "urn:mallowgrove:organ#state";

constexpr uint32_t LV2_PORT_OUT_1 = 0;  // the engine's out_r, as the VST build's first output
constexpr uint32_t LV2_PORT_OUT_2 = 1;
constexpr uint32_t LV2_PORT_MIDI_IN = 2;
constexpr uint32_t LV2_PORT_FIRST_CONTROL = 3;
constexpr uint32_t LV2_PORT_CONTROL_IN = LV2_PORT_FIRST_CONTROL + OSTREL_NB_PARAMETERS;
constexpr uint32_t LV2_PORT_NOTIFY = LV2_PORT_CONTROL_IN + 1;
// The panel's binary and URI, beside the plug-in's in the bundle.
constexpr const char* MALLOWGROVE_LV2_UI_URI = "urn:mallowgrove:organ#ui";
constexpr const char* MALLOWGROVE_LV2_UI_BINARY = "mallowgrove_ui.so";
// Bytes the notify port's buffer should hold: a report takes about 150.
constexpr uint32_t LV2_NOTIFY_MINIMUM_SIZE = 4096;

struct lv2_control_port {
    uint32_t index = 0;
    int parameter = 0;   // the instrument's parameter index
    std::string symbol;  // e.g. "bass_chords"
    std::string name;    // the parameter's name, e.g. "BassChords"
    float default_value = 0.0f;
    bool toggled = false;  // a switch: on at 0.5 and above
    bool modes = false;    // Split: its output modes are the port's scale points
};

// "BassChords" -> "bass_chords": lower case, an underscore before each capital that follows a
// lower-case letter or a digit, anything outside [a-z0-9_] becomes an underscore, and a leading
// digit gets an underscore in front (LV2 symbols are C identifiers).
std::string lv2_port_symbol(const std::string& parameter_name);

// The control ports, from the instrument's parameter table (never an override file: the ports
// are the plug-in's published interface).
std::vector<lv2_control_port> lv2_control_ports();
