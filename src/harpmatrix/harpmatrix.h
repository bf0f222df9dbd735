#pragma once
// The wiring of manual keys to oscillators: per key its contacts, per contact its voices, per
// voice an oscillator number, a tapering resistance (ohms) and its conductance (siemens).
#include <cstdint>
#include <string>
#include <vector>

#include "common/rng.h"

struct contact {
    uint32_t nb_voices = 0;
    std::vector<uint32_t> oscillators;  // oscillator number per voice
    std::vector<uint32_t> tapering;     // ohms, after the load's random variation
    std::vector<float> conductance;     // siemens, 1 / tapering
};

struct key {
    uint32_t nb_contacts = 0;
    std::vector<contact*> p_contacts;  // owned
};

struct harpmatrix {
    uint32_t nb_keys = 0;
    std::string name;  // also the INI section the matrix reads
    std::vector<key*> p_keys;  // owned
};

harpmatrix* harpmatrix_create(const char* name);
// Loads the text (file override first, then the built-in copy), varies every resistance by up
// to +-10 % with draws from `rng`, derives conductances. A text that breaks the wiring rules is
// rejected as a whole with one diagnostic line and the built-in text is loaded instead.
void harpmatrix_load_ini(harpmatrix* matrix, const char* config_file_name, ostrel_rng* rng);
void harpmatrix_randomize_contact_tapering(harpmatrix* matrix, int percent_random,
                                           ostrel_rng* rng);
void harpmatrix_update_conductance_from_tapering(harpmatrix* matrix);
void harpmatrix_free(harpmatrix* matrix);
int harpmatrix_handler(void* user, const char* section, const char* name, const char* value);
