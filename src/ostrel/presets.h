#pragma once
// The factory bank: sixteen registrations a combo-organ player reaches for, read from
// factory_presets.txt at build time. Every format lists the same names in the same order and
// applies the same values; a bank made from them carries the registry's MIDI assignments, so
// choosing a preset changes the sound and never the controllers.
#include "control/control.h"
#include "instrument/instrument.h"
#include "program/program.h"

struct ostrel;

constexpr int OSTREL_NB_PRESETS = 16;
// The plug-in's unique identifier ('Mall'), which hosts and bank files carry, and the version
// bank files are written with.
constexpr uint32_t OSTREL_UNIQUE_ID = 0x4D616C6Cu;
constexpr uint32_t OSTREL_BANK_FILE_VERSION = 1;

// Name (at most 24 characters) and the ten values, in parameter order, of preset `index`
// (0 to OSTREL_NB_PRESETS - 1); nullptr outside that range.
const char* ostrel_preset_name(int index);
const float* ostrel_preset_values(int index);

// The bank of the sixteen, named "Factory", each program holding its preset's name and values
// and the registry's current controller assignments.
program_bank_ptr ostrel_factory_bank(control* registry);

// An instance's programs: the factory bank, then whatever the musician stored, renamed or
// loaded. Program 0 ("Full Combo") holds the defaults, so a new instance is on program 0.
int ostrel_program_count(const ostrel* inst);
int ostrel_current_program(const ostrel* inst);
// Chooses program `n`: its values sound (as a program's change: no MIDI-learn target), the
// controller assignments stay as they are. False for a number that names no program. Any
// thread, the audio thread too: it reads the bank's copy of the values (never the bank, which
// another thread may be replacing) and stores values, nothing more.
bool ostrel_select_program(ostrel* inst, int n);
// Refreshes the copy of the bank's values that ostrel_select_program reads; whatever changes
// the bank calls it after the change. Not the audio thread.
void ostrel_mirror_programs(ostrel* inst);
// Program n's name ("" for none), and the chosen program's new name (at most 24 bytes kept).
// Not the audio thread.
const char* ostrel_program_name(const ostrel* inst, int n);
void ostrel_set_program_name(ostrel* inst, const char* name);
// The settings now sounding become the chosen program (its name kept). Not the audio thread.
void ostrel_store_program(ostrel* inst);
// Bank files (.fxb): every program, the chosen one's number and the settings now sounding, as
// a project keeps them. A file that does not read changes nothing (one line). Not the audio
// thread.
bool ostrel_bank_save(const ostrel* inst, const char* path);
bool ostrel_bank_load(ostrel* inst, const char* path);
// The longest program name kept, in bytes (what VST hosts show).
constexpr size_t OSTREL_PROGRAM_NAME_BYTES = 24;
