#pragma once
// The LV2 panel's view of the instrument. The panel's binary holds no instrument: the panel
// reads this registry instead, made from the instrument's parameter table (names, defaults),
// whose values are the last the host's ports or the plug-in's reports told. The learn state
// is the registry's learn word: the panel's learn button sets it, the plug-in's report of the
// learn's end clears it.
//
// One user-interface thread: the host's port events and idle calls, and the panel.
#include <atomic>

#include "control/control.h"
#include "instrument/instrument.h"

struct lv2_panel_mirror {
    control_ptr registry;  // the parameters, in the table's order, bound to `values`
    std::atomic<float> values[OSTREL_NB_PARAMETERS];

    lv2_panel_mirror();
    // Stores what the instrument would hold for `value` (0..1, the ends beyond it) and gives
    // it in `shown`; false for an index that names no parameter or a value that is no number
    // (nothing changes).
    bool set(int index, float value, float* shown);
    float get(int index) const;
    bool learning() const;
    void set_learning(bool on);
};
