#pragma once
// The control registry: the instrument's automatable parameters, and the record where MIDI
// control changes, host automation, the editor and MIDI learn meet.
//
// Values, MIDI assignments and the learn state are written from the host's processing thread
// and its user-interface thread, so each is one atomic 32-bit word (relaxed order: the last
// store wins, nothing is derived from the order of two different words).
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/owner.h"

struct ini_data;

constexpr int CONTROL_MAX_PARAMETERS = 256;
constexpr int CONTROL_MAX_CONFIGS = 256;
constexpr int CONTROL_PROGRAM_NAME_SIZE = 1024;

typedef float (*parameter_get_fn)(void* user);
typedef void (*parameter_set_fn)(void* user, float value);
// Returns a newly allocated text owned by the caller.
typedef std::string (*parameter_display_fn)(void* user);

float get_parameter_value_default(void* user);
void set_parameter_value_default(void* user, float value);

struct parameter {
    std::string name;
    std::string type_name = "!";  // stored only, unread
    std::string unit = "!";    // "bin", "db", "hz", "%" choose the display; "!" is the placeholder
    uint32_t unlearnable = 0;  // stored only, unread
    uint32_t type = 0;         // stored only, unread
    uint32_t manual = 0xFFFFFFFFu;        // -1: tied to no manual; stored only
    std::atomic<float>* value = nullptr;  // the engine variable; not owned
    float default_value = 0.0f;
    parameter_get_fn get_parameter_value = get_parameter_value_default;
    parameter_display_fn get_parameter_display = nullptr;
    parameter_set_fn set_parameter_value = set_parameter_value_default;
    void* user = nullptr;  // context passed to the three functions (the instrument)
    std::atomic<uint32_t> midi_cc{0};
    std::atomic<uint32_t> midi_channel{0};  // 1..16; 0 matches no message
    std::string key_up = "!";               // stored only, unread
    std::string key_down = "!";             // stored only, unread
    uint32_t color = 0;                     // stored only, unread
};

struct config {
    std::string section;
    std::string name;
    uint32_t type = 0;
    void* value = nullptr;  // owned when set: malloc'ed by whoever registers the entry
    config() = default;
    config(const config&) = delete;
    config& operator=(const config&) = delete;
    ~config();
};

struct control_update {
    int32_t nb_parameter_updated = 0;
    std::atomic<int32_t> last_ui_control_changed_index{-1};
    std::atomic<int32_t> midi_learning{0};
    std::vector<int32_t> parameter_index;  // 256 entries
    std::vector<float> parameter_value;    // 256 entries
};

struct control {
    std::string name;
    uint32_t nb_parameters = 0;
    uint32_t nb_configs = 0;                             // kept in the record, unread
    std::vector<std::unique_ptr<parameter>> parameters;  // up to 256
    std::vector<std::unique_ptr<config>> configs;        // up to 256
    std::unique_ptr<control_update> p_control_update;
    // Organ description of the [organ] section: kept in the record under the section's key
    // names, never filled or read.
    uint32_t nb_drawbars = 0, nb_bus_bars = 0, nb_stops = 0, nb_manuals = 0;
    uint32_t* manual_midi_key_start = nullptr;
    uint32_t* manual_midi_key_long = nullptr;
    uint32_t* manual_midi_channel = nullptr;
    uint32_t has_bass = 0, bass_midi_key_start = 0, bass_midi_key_long = 0, bass_active = 0,
             bass_current_key = 0, max_contacts = 0, max_keys = 0, nb_oscillators = 0;
    std::string current_program_name = "NONE";  // at most 1023 characters
    uint32_t nb_programs = 0;  // set by program_bank_create; kept in the record, unread
};

control* control_create(const char* name);
// Loads the control text (file override first, built-in copy otherwise). `required` names the
// parameters the caller binds, in the order it addresses them: a text must declare each at
// that index. An override that does not, puts keys before the first `name`, declares more
// than 256 parameters or gives a non-finite `default` is rejected with one diagnostic line and
// the built-in text is loaded instead.
void control_load_ini(control* p_control, const char* config_file_name, const char* const* required,
                      int nb_required);
// Parses `text` into a scratch registry and adds its parameters to `p_control` only when it
// passes the checks above. Returns false when rejected, with the reason in `problem` (may be
// null); nothing is printed and `p_control` is left as it was.
bool control_load_checked(control* p_control, const ini_data* text, const char* const* required,
                          int nb_required, std::string* problem);
parameter* control_add_parameter(control* p_control, const char* name);
void control_add_config(control* p_control, const char* section, const char* name, int config_type);
int control_find_parameter(control* p_control, const char* parameter_name);
float control_get_parameter(control* p_control, int index);
void control_set_parameter(control* p_control, int index, float value);
void control_free(control* p_control);
using control_ptr = std::unique_ptr<control, free_with<control, control_free>>;
int control_handler(void* user, const char* section, const char* name, const char* value);
