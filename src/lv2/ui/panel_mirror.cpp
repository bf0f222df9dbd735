/*
 * Keeps one atomic value per table entry and points the registry's parameters at them, so `set`,
 * `get` and registry readers share one storage.
 */
#include "lv2/ui/panel_mirror.h"

#include <cmath>

lv2_panel_mirror::lv2_panel_mirror() : registry(control_create("Mallowgrove")) {
    for (int i = 0; i < OSTREL_NB_PARAMETERS; ++i) {
        const ostrel_parameter_info& info = ostrel_parameter_table[i];
        values[i].store(info.default_value, std::memory_order_relaxed);
        parameter* p = control_add_parameter(registry.get(), info.name);
        p->default_value = info.default_value;
        // A pointer into this object: it dangles once the object is gone.
        p->value = &values[i];
    }
}

bool lv2_panel_mirror::set(int index, float value, float* shown) {
    // NaN has to stop here, since it fails both comparisons below and would be stored; 1.3 passes
    // and is held as 1.0.
    if (index < 0 || index >= OSTREL_NB_PARAMETERS || !std::isfinite(value)) return false;
    const float held = value < 0.0f ? 0.0f : value > 1.0f ? 1.0f : value;
    values[index].store(held, std::memory_order_relaxed);
    if (shown) *shown = held;
    return true;
}

float lv2_panel_mirror::get(int index) const {
    return index >= 0 && index < OSTREL_NB_PARAMETERS
               ? values[index].load(std::memory_order_relaxed)
               : 0.0f;
}

bool lv2_panel_mirror::learning() const {
    // Nonzero counts as learning; `set_learning` writes 1 or 0.
    return registry->p_control_update->midi_learning.load(std::memory_order_relaxed) != 0;
}

void lv2_panel_mirror::set_learning(bool on) {
    registry->p_control_update->midi_learning.store(on ? 1 : 0, std::memory_order_relaxed);
}
