// The INI parser with the control handler, as an override control text reaches it.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "control/control.h"
#include "ini/ini.h"
#include "instrument/instrument.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The reader's "EOF" and "ERROR" lines would flood the fuzzer's output.
    if (!std::freopen("/dev/null", "w", stdout)) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 16) return 0;
    ini_data text;
    text.filename = "fuzz.ini";
    text.p_data.assign(reinterpret_cast<const char*>(data),
                       reinterpret_cast<const char*>(data) + size);
    text.data_len = static_cast<uint32_t>(size);

    // Unchecked: the plain handler on a registry of its own must stay within its tables.
    control* plain = control_create("plain");
    ini_parse(&text, control_handler, plain);
    if (plain->nb_parameters > CONTROL_MAX_PARAMETERS) std::abort();
    for (uint32_t i = 0; i < plain->nb_parameters; ++i) {
        control_set_parameter(plain, static_cast<int>(i), 0.5f);
        (void)control_get_parameter(plain, static_cast<int>(i));
    }
    control_free(plain);

    // Checked: an accepted text gives a registry the instrument can bind; a rejected one
    // changes nothing.
    control* checked = control_create("checked");
    std::string problem;
    const bool accepted = control_load_checked(checked, &text, ostrel_parameter_names,
                                               OSTREL_NB_PARAMETERS, &problem);
    if (accepted != problem.empty()) std::abort();
    if (!accepted && checked->nb_parameters != 0) std::abort();
    if (accepted) {
        for (const char* name : {"Volume", "Bass", "Flute", "Bright", "Brass", "Mellow",
                                 "BassChords", "Vibrato", "Contour", "Split"}) {
            if (control_find_parameter(checked, name) < 0) std::abort();
        }
        if (checked->nb_parameters > CONTROL_MAX_PARAMETERS) std::abort();
        for (uint32_t i = 0; i < checked->nb_parameters; ++i) {
            if (!std::isfinite(checked->parameters[i]->default_value)) std::abort();
        }
    }
    control_free(checked);
    return 0;
}
