#pragma once
// The wiring of manual keys to oscillators: per key its contacts, per contact its voices, per
// voice an oscillator number, a tapering resistance (ohms) and its conductance (siemens).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/owner.h"
#include "common/rng.h"

struct contact {
    uint32_t nb_voices = 0;
    std::vector<uint32_t> oscillators;  // oscillator number per voice
    std::vector<uint32_t> tapering;     // ohms, after the load's random variation
    std::vector<float> conductance;     // siemens, 1 / tapering
};

struct key {
    uint32_t nb_contacts = 0;
    std::vector<std::unique_ptr<contact>> p_contacts;  // null until the text gives it
};

// What one load has read so far: the cursor (current key, contact and voice; -1 before the
// first) and which counts each record has already been given, so that a text that breaks the
// wiring rules is noticed at its first fault.
struct harpmatrix_parse_state {
    int32_t cur_key = -1;
    int32_t cur_contact = -1;
    int32_t cur_voice = -1;
    bool nb_keys_given = false;
    std::vector<uint8_t> nb_contacts_given;              // per key
    std::vector<std::vector<uint8_t>> nb_voices_given;   // per key, per contact
    std::vector<std::vector<int32_t>> oscillator_lines;  // per key, per contact
    std::string error;                                   // the first rule broken, or empty
    bool reused = false;  // the keys copied from an earlier load of the same text
};

// What a valid text must wire, given by the instrument: at least `min_keys` keys, the first
// `bass_keys` of them with a contact 1 (the bass voice), and voices naming oscillators
// 0 .. nb_oscillators-1 only.
struct harpmatrix_limits {
    uint32_t min_keys = 0;
    uint32_t bass_keys = 0;
    uint32_t nb_oscillators = 0;
};

struct harpmatrix {
    uint32_t nb_keys = 0;
    std::string name;                          // also the INI section the matrix reads
    std::vector<std::unique_ptr<key>> p_keys;  // null until the text gives it
    harpmatrix_limits limits;
    harpmatrix_parse_state parse;
};

struct ini_data;

harpmatrix* harpmatrix_create(const char* name, harpmatrix_limits limits);
// Loads the text (file override first, then the built-in copy), varies every resistance by up
// to +-10 % with draws from `rng`, derives conductances. A text that breaks the wiring rules is
// rejected as a whole with one diagnostic line and the built-in text is loaded instead.
void harpmatrix_load_ini(harpmatrix* matrix, const char* config_file_name, ostrel_rng* rng);
// The same from a text already in memory (the fuzzer's entry); `origin` names it in the
// diagnostic.
void harpmatrix_load_text(harpmatrix* matrix, const ini_data* text, const char* origin,
                          ostrel_rng* rng);
// Empty string when the matrix is completely and consistently wired, else the first fault.
std::string harpmatrix_validate(const harpmatrix* matrix);
void harpmatrix_randomize_contact_tapering(harpmatrix* matrix, int percent_random, ostrel_rng* rng);
void harpmatrix_update_conductance_from_tapering(harpmatrix* matrix);
void harpmatrix_free(harpmatrix* matrix);
using harpmatrix_ptr = std::unique_ptr<harpmatrix, free_with<harpmatrix, harpmatrix_free>>;
int harpmatrix_handler(void* user, const char* section, const char* name, const char* value);
