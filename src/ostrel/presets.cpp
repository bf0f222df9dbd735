#include "ostrel/presets.h"

#include <cstring>

namespace {

struct factory_row {
    const char* name;
    float values[OSTREL_NB_PARAMETERS];
};

#include "ostrel/factory_presets.inc"

constexpr bool same_text(const char* a, const char* b) {
    while (*a && *a == *b) ++a, ++b;
    return *a == *b;
}

constexpr bool columns_are_parameters() {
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
    for (int i = 0; i < kFactoryRows; ++i) {
        program* prog = bank->programs[static_cast<size_t>(i)].get();
        prog->name = kFactory[i].name;
        const uint32_t n = prog->nb_parameters < static_cast<uint32_t>(OSTREL_NB_PARAMETERS)
                               ? prog->nb_parameters
                               : static_cast<uint32_t>(OSTREL_NB_PARAMETERS);
        for (uint32_t j = 0; j < n; ++j) prog->parameter_value[j] = kFactory[i].values[j];
    }
    return bank;
}
