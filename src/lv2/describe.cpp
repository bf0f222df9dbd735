// Build tool: writes the bundle's manifest.ttl, mallowgrove.ttl and presets.ttl into the
// directory given, with the control ports' names, defaults, switches and Split's modes taken
// from the instrument's parameter table, and the panel's description beside the plug-in's.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "instrument/instrument.h"
#include "lv2/ports.h"
#include "mallowgrove_version.h"
#include "ostrel/presets.h"

namespace {

// The shortest decimal text that reads back as the same float, always with a point (Turtle
// reads "1" as an integer, "1.0" as a decimal).
std::string decimal_text(float value) {
    char text[64];
    for (int digits = 1; digits <= 9; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, static_cast<double>(value));
        if (std::strtof(text, nullptr) == value) break;
    }
    std::string s = text;
    if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
    return s;
}

bool write_file(const std::string& path, const std::string& content) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return false;
    }
    const bool ok = std::fwrite(content.data(), 1, content.size(), f) == content.size();
    return std::fclose(f) == 0 && ok;
}

const char* const kPrefixes =
    "@prefix atom:  <http://lv2plug.in/ns/ext/atom#> .\n"
    "@prefix bufsz: <http://lv2plug.in/ns/ext/buf-size#> .\n"
    "@prefix doap:  <http://usefulinc.com/ns/doap#> .\n"
    "@prefix foaf:  <http://xmlns.com/foaf/0.1/> .\n"
    "@prefix lv2:   <http://lv2plug.in/ns/lv2core#> .\n"
    "@prefix midi:  <http://lv2plug.in/ns/ext/midi#> .\n"
    "@prefix opts:  <http://lv2plug.in/ns/ext/options#> .\n"
    "@prefix pset:  <http://lv2plug.in/ns/ext/presets#> .\n"
    "@prefix rdf:   <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
    "@prefix rdfs:  <http://www.w3.org/2000/01/rdf-schema#> .\n"
    "@prefix rsz:   <http://lv2plug.in/ns/ext/resize-port#> .\n"
    "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
    "@prefix ui:    <http://lv2plug.in/ns/extensions/ui#> .\n"
    "@prefix urid:  <http://lv2plug.in/ns/ext/urid#> .\n"
    "@prefix work:  <http://lv2plug.in/ns/ext/worker#> .\n\n";

// The factory bank's presets, numbered as every format numbers them: hosts keep the URI of a
// preset a project was set from, so it is permanent.
std::string preset_uri(int index) {
    const std::string number = std::to_string(index + 1);
    return std::string(MALLOWGROVE_LV2_URI) + ":preset:" + (number.size() < 2 ? "0" : "") + number;
}

std::string manifest() {
    std::string t = kPrefixes;
    t += "<" + std::string(MALLOWGROVE_LV2_URI) + ">\n";
    t += "    a lv2:Plugin ;\n";
    t += "    lv2:binary <mallowgrove.so> ;\n";
    t += "    rdfs:seeAlso <mallowgrove.ttl> .\n";
    // The panel: a binary of its own, which a host without panels never loads.
    t += "\n<" + std::string(MALLOWGROVE_LV2_UI_URI) + ">\n";
    t += "    a ui:X11UI ;\n";
    t += "    ui:binary <" + std::string(MALLOWGROVE_LV2_UI_BINARY) + "> ;\n";
    t += "    rdfs:seeAlso <mallowgrove.ttl> .\n";
    for (int i = 0; i < OSTREL_NB_PRESETS; ++i) {
        t += "\n<" + preset_uri(i) + ">\n";
        t += "    a pset:Preset ;\n";
        t += "    lv2:appliesTo <" + std::string(MALLOWGROVE_LV2_URI) + "> ;\n";
        t += "    rdfs:label \"" + std::string(ostrel_preset_name(i)) + "\" ;\n";
        t += "    rdfs:seeAlso <presets.ttl> .\n";
    }
    return t;
}

// Each preset sets every control port; the controller assignments are the instance's own.
std::string presets(const std::vector<lv2_control_port>& controls) {
    std::string t = kPrefixes;
    for (int i = 0; i < OSTREL_NB_PRESETS; ++i) {
        t += "<" + preset_uri(i) + ">\n";
        t += "    a pset:Preset ;\n";
        t += "    lv2:appliesTo <" + std::string(MALLOWGROVE_LV2_URI) + "> ;\n";
        t += "    rdfs:label \"" + std::string(ostrel_preset_name(i)) + "\" ;\n";
        t += "    lv2:port";
        for (size_t j = 0; j < controls.size(); ++j) {
            const uint32_t parameter = controls[j].index - LV2_PORT_FIRST_CONTROL;
            t += j ? " , [\n" : " [\n";
            t += "        lv2:symbol \"" + controls[j].symbol + "\" ;\n";
            t += "        pset:value " + decimal_text(ostrel_preset_values(i)[parameter]) + "\n";
            t += "    ]";
        }
        t += " .\n\n";
    }
    return t;
}

std::string plugin(const std::vector<lv2_control_port>& controls) {
    std::string t = kPrefixes;
    t += "<" + std::string(MALLOWGROVE_LV2_URI) + ">\n";
    // A DOAP project too: its maintainer and licence are the project's properties.
    t += "    a lv2:InstrumentPlugin , doap:Project ;\n";
    t += "    doap:name \"Mallowgrove\" ;\n";
    t += "    doap:license <https://spdx.org/licenses/MIT> ;\n";
    t += "    doap:maintainer [ foaf:name \"Quendravik\" ] ;\n";
    // The release's version in LV2's two numbers (the mapping: mallowgrove_version.h).
    t += "    lv2:minorVersion " + std::to_string(MALLOWGROVE_LV2_MINOR_VERSION) + " ;\n";
    t += "    lv2:microVersion " + std::to_string(MALLOWGROVE_LV2_MICRO_VERSION) + " ;\n";
    t += "    lv2:requiredFeature urid:map , opts:options ;\n";
    t += "    lv2:optionalFeature lv2:hardRTCapable , work:schedule ;\n";
    t += "    opts:requiredOption bufsz:maxBlockLength ;\n";
    t += "    lv2:extensionData state:interface , work:interface ;\n";
    t += "    ui:ui <" + std::string(MALLOWGROVE_LV2_UI_URI) + "> ;\n";
    // A port's record: its classes and properties, then index, symbol and name.
    auto port = [&t](const std::string& kinds, uint32_t index, const char* symbol,
                     const char* name) {
        t += "        a " + kinds + " ;\n";
        t += "        lv2:index " + std::to_string(index) + " ;\n";
        t += "        lv2:symbol \"" + std::string(symbol) + "\" ;\n";
        t += "        lv2:name \"" + std::string(name) + "\"";
    };
    t += "    lv2:port [\n";
    port("lv2:OutputPort , lv2:AudioPort", LV2_PORT_OUT_1, "out_1", "Output 1");
    t += "\n    ] , [\n";
    port("lv2:OutputPort , lv2:AudioPort", LV2_PORT_OUT_2, "out_2", "Output 2");
    t += "\n";
    t += "    ] , [\n";
    port(
        "lv2:InputPort , atom:AtomPort ;\n"
        "        atom:bufferType atom:Sequence ;\n"
        "        atom:supports midi:MidiEvent ;\n"
        "        lv2:designation lv2:control",
        LV2_PORT_MIDI_IN, "midi_in", "MIDI in");
    t += "\n    ]";
    for (const lv2_control_port& c : controls) {
        t += " , [\n";
        port("lv2:InputPort , lv2:ControlPort", c.index, c.symbol.c_str(), c.name.c_str());
        t += " ;\n        lv2:default " + decimal_text(c.default_value) + " ;\n";
        t += "        lv2:minimum 0.0 ;\n";
        t += "        lv2:maximum 1.0";
        if (c.toggled) t += " ;\n        lv2:portProperty lv2:toggled";
        // Split's modes by name, as the VST build shows them. No port has a unit: a host would
        // print it beside the 0..1 value (Volume's 0.5 is no "0.5 dB").
        if (c.modes) {
            for (int mode = 0; mode < OSTREL_NB_OUTPUT_MODES; ++mode) {
                t += std::string(mode == 0 ? " ;\n        lv2:scalePoint " : " , ");
                t += "[ rdfs:label \"" + std::string(ostrel_output_mode_name(mode)) +
                     "\" ; rdf:value " + decimal_text(ostrel_split_of_output_mode(mode)) + " ]";
            }
        }
        t += "\n    ]";
    }
    // The panel's ports, after every control (indices are permanent). A host may leave both
    // unconnected.
    t += " , [\n";
    port(
        "lv2:InputPort , atom:AtomPort ;\n"
        "        atom:bufferType atom:Sequence ;\n"
        "        atom:supports atom:Object ;\n"
        "        lv2:portProperty lv2:connectionOptional",
        LV2_PORT_CONTROL_IN, "control", "Panel requests");
    t += "\n    ] , [\n";
    port(
        "lv2:OutputPort , atom:AtomPort ;\n"
        "        atom:bufferType atom:Sequence ;\n"
        "        atom:supports atom:Object ;\n"
        "        rsz:minimumSize " +
            std::to_string(LV2_NOTIFY_MINIMUM_SIZE) +
            " ;\n"
            "        lv2:portProperty lv2:connectionOptional",
        LV2_PORT_NOTIFY, "notify", "Panel reports");
    t += "\n    ] .\n";

    // The panel: embedded in the host's window (ui:parent), sized through ui:resize, driven by
    // the host's idle calls (it runs no thread of its own); shown as a window of its own by a
    // host that embeds nothing (ui:showInterface). The host delivers it the control
    // ports' values and the plug-in's reports.
    t += "\n<" + std::string(MALLOWGROVE_LV2_UI_URI) + ">\n";
    t += "    a ui:X11UI ;\n";
    t += "    lv2:requiredFeature urid:map , ui:idleInterface ;\n";
    t += "    lv2:optionalFeature ui:parent , ui:resize , ui:touch , ui:noUserResize ;\n";
    t += "    lv2:extensionData ui:idleInterface , ui:showInterface ;\n";
    t += "    ui:portNotification [\n";
    t += "        ui:plugin <" + std::string(MALLOWGROVE_LV2_URI) + "> ;\n";
    t += "        lv2:symbol \"notify\" ;\n";
    t += "        ui:notifyType atom:Object\n";
    t += "    ]";
    for (const lv2_control_port& c : controls) {
        t += " , [\n";
        t += "        ui:plugin <" + std::string(MALLOWGROVE_LV2_URI) + "> ;\n";
        t += "        lv2:symbol \"" + c.symbol + "\" ;\n";
        t += "        ui:protocol ui:floatProtocol\n";
        t += "    ]";
    }
    t += " .\n";
    return t;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s BUNDLE_DIRECTORY\n", argv[0]);
        return 2;
    }
    const std::vector<lv2_control_port> controls = lv2_control_ports();
    if (controls.empty()) return 1;
    // Names go into Turtle strings unescaped; the control text's are plain words.
    for (const lv2_control_port& c : controls) {
        if (c.name.find_first_of("\"\\\n") != std::string::npos) {
            std::fprintf(stderr, "parameter name %s cannot be written\n", c.name.c_str());
            return 1;
        }
    }
    const std::string dir = argv[1];
    if (controls.size() != static_cast<size_t>(OSTREL_NB_PARAMETERS)) {
        std::fprintf(stderr, "%zu control ports, the presets set %d\n", controls.size(),
                     OSTREL_NB_PARAMETERS);
        return 1;
    }
    return write_file(dir + "/manifest.ttl", manifest()) &&
                   write_file(dir + "/mallowgrove.ttl", plugin(controls)) &&
                   write_file(dir + "/presets.ttl", presets(controls))
               ? 0
               : 1;
}
