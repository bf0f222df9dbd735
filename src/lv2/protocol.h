#pragma once
// The messages between the LV2 plug-in and its panel, which runs in a binary of its own and
// holds no instrument: what the panel asks for travels as atom objects on the plug-in's
// "control" input, and what the instrument really plays (values a controller, a learn or a
// program set, the learn state, MIDI activity) comes back on its "notify" output. Knob values
// themselves go the plain way, through the control ports.
//
// Reading and writing are free of allocation and locks: the plug-in forges its reports on the
// audio thread, into the buffer the host gives, and never beyond its capacity.
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/urid/urid.h>

#include <cstdint>

#include "instrument/instrument.h"

static_assert(OSTREL_NB_PARAMETERS <= 32, "a report's changed parameters are one word");
constexpr uint32_t LV2_ALL_PARAMETERS =
    OSTREL_NB_PARAMETERS == 32 ? ~0u : (1u << OSTREL_NB_PARAMETERS) - 1u;

// The numbers of the URIs the messages use, mapped once per instance.
struct lv2_protocol_urids {
    LV2_URID atom_object = 0, atom_float = 0, atom_int = 0, atom_bool = 0, atom_path = 0,
             atom_vector = 0, atom_sequence = 0, atom_event_transfer = 0;
    // Requests (the object's type).
    LV2_URID hello = 0, learn = 0, panic = 0, program = 0, patch_load = 0, patch_save = 0,
             bank_load = 0, bank_save = 0;
    // The report, and the keys of both.
    LV2_URID report = 0, key_on = 0, key_number = 0, key_path = 0, key_values = 0, key_changed = 0,
             key_learning = 0, key_midi = 0;
};
void lv2_protocol_map(const LV2_URID_Map* map, lv2_protocol_urids* urids);

// What the panel asks of the plug-in.
enum class lv2_command {
    none,
    hello,
    learn,
    panic,
    program,
    patch_load,
    patch_save,
    bank_load,
    bank_save
};
struct lv2_request {
    lv2_command command = lv2_command::none;
    bool on = false;             // learn: armed or not
    int32_t number = 0;          // program: the factory bank's program
    const char* path = nullptr;  // patch and bank files: the file (not owned)
    uint32_t path_size = 0;      // bytes of `path`, without its terminating zero
};
// Writes the request as one object atom; false when the forge's buffer is too short.
bool lv2_forge_request(LV2_Atom_Forge* forge, const lv2_protocol_urids& urids,
                       const lv2_request& request);
// Reads a request; false for anything that is none of ours or does not hold together (a path
// must be terminated within its atom). `request->path` points into `atom`.
bool lv2_read_request(const lv2_protocol_urids& urids, const LV2_Atom* atom, lv2_request* request);

// What the plug-in tells the panel: each part only when there is something to tell.
struct lv2_report {
    // The parameters whose value changed (bit n: parameter n), and every parameter's value as
    // the instrument holds it; only the changed ones are news (the others may be older than a
    // knob the user is turning right now).
    uint32_t changed = 0;
    float values[OSTREL_NB_PARAMETERS] = {};
    bool has_learning = false;  // the learn state, when it changed
    bool learning = false;
    bool has_program = false;  // the program chosen last, when it changed (the menu marks it)
    int32_t program = 0;
    int32_t midi_events = 0;  // channel messages since the last report
};
// Writes the report as one object atom; false when the forge's buffer is too short.
bool lv2_forge_report(LV2_Atom_Forge* forge, const lv2_protocol_urids& urids,
                      const lv2_report& report);
bool lv2_read_report(const lv2_protocol_urids& urids, const LV2_Atom* atom, lv2_report* report);
