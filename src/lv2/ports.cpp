/*
 * Turns each row of the instrument's parameter table into a control port, and makes the port's
 * symbol from the row's name.
 */
#include "lv2/ports.h"

#include <cctype>

#include "instrument/instrument.h"

std::string lv2_port_symbol(const std::string& parameter_name) {
    std::string symbol;
    char previous = 0;
    for (const char raw : parameter_name) {
        // The cctype functions take only unsigned char values or EOF, and a plain char can be
        // negative.
        const unsigned char c = static_cast<unsigned char>(raw);
        if (std::isupper(c)) {
            // Only a lower-case letter or digit before a capital adds the underscore, so a run of
            // capitals stays whole: "MIDIIn" gives "midiin".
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
    // An empty name becomes "_", and "8Foot" goes through "8_foot" to "_8_foot".
    if (symbol.empty() || std::isdigit(static_cast<unsigned char>(symbol[0])))
        symbol.insert(0, "_");
    return symbol;
}

std::vector<lv2_control_port> lv2_control_ports() {
    std::vector<lv2_control_port> ports;
    for (int i = 0; i < OSTREL_NB_PARAMETERS; ++i) {
        const ostrel_parameter_info& info = ostrel_parameter_table[i];
        lv2_control_port port;
        port.index = LV2_PORT_FIRST_CONTROL + static_cast<uint32_t>(i);
        port.parameter = i;
        port.symbol = lv2_port_symbol(info.name);
        port.name = info.name;
        port.default_value = info.default_value;
        port.toggled = info.kind == ostrel_parameter_kind::toggle;
        port.modes = info.kind == ostrel_parameter_kind::mode;
        ports.push_back(port);
    }
    return ports;
}
