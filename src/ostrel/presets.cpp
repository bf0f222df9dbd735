/*
 * Builds the factory bank from a compiled-in table and runs an instance's programs from two copies
 * of their values. inst->programs is the full bank with names and controller assignments;
 * inst->program_values is a grid of atomics, so that choosing a program reads no part of the bank.
 * Storing and loading change the bank first and then call ostrel_mirror_programs, without which
 * the next selection would still sound the old values. Both take the present settings from
 * ostrel_snapshot as a program, which gives the file code the right parameter count.
 */
#include "ostrel/presets.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "ostrel/instrument_api.h"
#include "ostrel/ostrel.h"

namespace {

struct factory_row {
    const char* name;
    float values[OSTREL_NB_PARAMETERS];
};

#include "ostrel/factory_presets.inc"

// Usable at compile time, where strcmp is not. "ab" against "abc" stops at the first string's end
// and compares 0 with 'c', so a prefix does not pass as equal.
constexpr bool same_text(const char* a, const char* b) {
    while (*a && *a == *b) ++a, ++b;
    return *a == *b;
}

constexpr bool columns_are_parameters() {
    // The count is compared first, so the loop below cannot index past the column table.
    if (sizeof kFactoryColumns / sizeof kFactoryColumns[0] != OSTREL_NB_PARAMETERS) return false;
    for (int j = 0; j < OSTREL_NB_PARAMETERS; ++j)
        if (!same_text(kFactoryColumns[j], ostrel_parameter_names[j])) return false;
    return true;
}

static_assert(columns_are_parameters(),
              "factory_presets.txt: the header's columns must name the parameters in order");
static_assert(kFactoryRows == OSTREL_NB_PRESETS, "factory_presets.txt: sixteen registrations");

}  // namespace

const char* ostrel_preset_name(int index) {
    return index >= 0 && index < kFactoryRows ? kFactory[index].name : nullptr;
}

const float* ostrel_preset_values(int index) {
    return index >= 0 && index < kFactoryRows ? kFactory[index].values : nullptr;
}

program_bank_ptr ostrel_factory_bank(control* registry) {
    program_bank_ptr bank(
        program_bank_create("Factory", static_cast<unsigned int>(kFactoryRows), registry));
    // program_bank_create has already copied the registry's assignments and values into the
    // programs; name and values are overwritten here and the assignments left alone.
    for (int i = 0; i < kFactoryRows; ++i) {
        program* prog = bank->programs[static_cast<size_t>(i)].get();
        prog->name = kFactory[i].name;
        // Without a registry the programs have no parameters, so n is 0 and just the name is set.
        const uint32_t n = prog->nb_parameters < static_cast<uint32_t>(OSTREL_NB_PARAMETERS)
                               ? prog->nb_parameters
                               : static_cast<uint32_t>(OSTREL_NB_PARAMETERS);
        for (uint32_t j = 0; j < n; ++j) prog->parameter_value[j] = kFactory[i].values[j];
    }
    return bank;
}

int ostrel_program_count(const ostrel* inst) {
    // Zero for a null instance or a missing bank, which makes the range checks of the functions
    // below refuse any number.
    return inst && inst->programs ? static_cast<int>(inst->programs->programs.size()) : 0;
}

int ostrel_current_program(const ostrel* inst) {
    return inst ? inst->current_program.load(std::memory_order_relaxed) : 0;
}

bool ostrel_select_program(ostrel* inst, int n) {
    // Both bounds matter: the first keeps to programs that exist, the second to the rows
    // ostrel_mirror_programs fills.
    if (n < 0 || n >= ostrel_program_count(inst) || n >= OSTREL_NB_PRESETS) return false;
    inst->current_program.store(n, std::memory_order_relaxed);
    const int count =
        std::min(ostrel_parameter_count(inst), static_cast<int>(OSTREL_NB_PARAMETERS));
    for (int j = 0; j < count; ++j) {
        const float value = inst->program_values[n][j].load(std::memory_order_relaxed);
        // NaN marks a parameter the program holds no value for; that parameter keeps its present
        // setting.
        if (!std::isnan(value)) ostrel_apply_parameter(inst, j, value, ostrel_source::program);
    }
    return true;
}

void ostrel_mirror_programs(ostrel* inst) {
    if (!inst || !inst->programs) return;
    const size_t programs = std::min<size_t>(inst->programs->programs.size(), OSTREL_NB_PRESETS);
    for (size_t i = 0; i < programs; ++i) {
        const program& prog = *inst->programs->programs[i];
        for (size_t j = 0; j < static_cast<size_t>(OSTREL_NB_PARAMETERS); ++j)
            inst->program_values[i][j].store(j < prog.parameter_value.size()
                                                 ? prog.parameter_value[j]
                                                 : std::numeric_limits<float>::quiet_NaN(),
                                             std::memory_order_relaxed);
    }
}

// The pointer is into the program's own string: it holds until the program is renamed, stored over
// or loaded.
const char* ostrel_program_name(const ostrel* inst, int n) {
    if (n < 0 || n >= ostrel_program_count(inst)) return "";
    return inst->programs->programs[static_cast<size_t>(n)]->name.c_str();
}

void ostrel_set_program_name(ostrel* inst, const char* name) {
    const int n = ostrel_current_program(inst);
    if (!name || n < 0 || n >= ostrel_program_count(inst)) return;
    // The host's text is read no further than a name is kept.
    size_t length = 0;
    while (length < OSTREL_PROGRAM_NAME_BYTES && name[length] != 0) ++length;
    inst->programs->programs[static_cast<size_t>(n)]->name.assign(name, length);
}

void ostrel_store_program(ostrel* inst) {
    const int n = ostrel_current_program(inst);
    if (n < 0 || n >= ostrel_program_count(inst)) return;
    program_ptr& slot = inst->programs->programs[static_cast<size_t>(n)];
    program_ptr now = ostrel_snapshot(inst);
    // The snapshot replaces the whole program, so the slot's name is carried over before the move.
    now->name = slot->name;
    slot = std::move(now);
    ostrel_mirror_programs(inst);
}

bool ostrel_bank_save(const ostrel* inst, const char* path) {
    if (!path || !inst || !inst->programs) return false;
    return bank_to_file(inst->programs.get(), static_cast<uint32_t>(ostrel_current_program(inst)),
                        ostrel_snapshot(inst).get(), OSTREL_UNIQUE_ID, OSTREL_BANK_FILE_VERSION,
                        path);
}

bool ostrel_bank_load(ostrel* inst, const char* path) {
    if (!path || !inst || !inst->programs) return false;
    ostrel_report_pending(inst);
    program_ptr settings = ostrel_snapshot(inst);
    uint32_t current = 0;
    if (!bank_from_file(inst->programs.get(), &current, settings.get(), OSTREL_UNIQUE_ID, path))
        return false;
    // Reached after a successful read. The mirror is refreshed before the number is published, so
    // a selection made from then on finds the loaded values.
    ostrel_mirror_programs(inst);
    inst->current_program.store(static_cast<int32_t>(current), std::memory_order_relaxed);
    ostrel_apply_snapshot(inst, *settings, ostrel_source::program);
    return true;
}
