#pragma once
// The factory bank: sixteen registrations a combo-organ player reaches for, read from
// factory_presets.txt at build time. Every format lists the same names in the same order and
// applies the same values; a bank made from them carries the registry's MIDI assignments, so
// choosing a preset changes the sound and never the controllers.
#include "control/control.h"
#include "instrument/instrument.h"
#include "program/program.h"

constexpr int OSTREL_NB_PRESETS = 16;

// Name (at most 24 characters) and the ten values, in parameter order, of preset `index`
// (0 to OSTREL_NB_PRESETS - 1); nullptr outside that range.
const char* ostrel_preset_name(int index);
const float* ostrel_preset_values(int index);

// The bank of the sixteen, named "Factory", each program holding its preset's name and values
// and the registry's current controller assignments.
program_bank_ptr ostrel_factory_bank(control* registry);
