#include "lv2/ports.h"

#include <cctype>
#include <cstdio>

#include "control/control.h"
#include "ini/ini.h"
#include "instrument/instrument.h"

std::string lv2_port_symbol(const std::string& parameter_name) {
    std::string symbol;
    char previous = 0;
    for (const char raw : parameter_name) {
        const unsigned char c = static_cast<unsigned char>(raw);
        if (std::isupper(c)) {
            if (std::islower(static_cast<unsigned char>(previous)) ||
                std::isdigit(static_cast<unsigned char>(previous)))
                symbol += '_';
            symbol += static_cast<char>(std::tolower(c));
        } else if (std::islower(c) || std::isdigit(c)) {
            symbol += static_cast<char>(c);
        } else {
            symbol += '_';
        }
        previous = raw;
    }
    if (symbol.empty() || std::isdigit(static_cast<unsigned char>(symbol[0])))
        symbol.insert(0, "_");
    return symbol;
}

std::vector<lv2_control_port> lv2_control_ports() {
    std::vector<lv2_control_port> ports;
    ini_data* text = ini_load_builtin(config_files[0]);
    if (text == nullptr) {
        std::fprintf(stderr, "mallowgrove lv2: no built-in control text\n");
        return ports;
    }
    control* registry = control_create("Mallowgrove");
    std::string problem;
    if (!control_load_checked(registry, text, ostrel_parameter_names, OSTREL_NB_PARAMETERS,
                              &problem)) {
        std::fprintf(stderr, "mallowgrove lv2: built-in control text refused (%s)\n",
                     problem.c_str());
    } else {
        for (uint32_t i = 0; i < registry->nb_parameters; ++i) {
            const parameter* p = registry->parameters[i].get();
            lv2_control_port port;
            port.index = LV2_PORT_FIRST_CONTROL + i;
            port.symbol = lv2_port_symbol(p->name);
            port.name = p->name;
            port.default_value = p->default_value;
            port.toggled = p->unit == "bin";
            ports.push_back(port);
        }
    }
    control_free(registry);
    ini_data_free(text);
    return ports;
}
