// The bundle as a host sees it through lilv: the plug-in, its features and options, and the
// ports that projects refer to by index and symbol.
#include <gtest/gtest.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>
#include <lv2/port-props/port-props.h>
#include <lv2/presets/presets.h>
#include <lv2/state/state.h>
#include <lv2/ui/ui.h>
#include <lv2/units/units.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>
#include <sys/stat.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "lv2_support.h"
#include "ostrel/presets.h"

namespace {

using lv2_test::load_lv2;

// Hosts keep these in their projects: they never change.
struct expected_control {
    // The port's place in the plug-in, which doubles as the key to other tables: the port ranges
    // are read at this index, and a preset's values at this index less 3.
    uint32_t index;
    const char* symbol;
    const char* name;
    float default_value;
    // Checked both ways: a port whose entry says false must not carry the toggled property.
    bool toggled;
};
// The ten control ports, at indices 3 to 12 without a gap, between the MIDI input at 2 and
// "control" at 13. The tests of the panel's notifications, the port ranges and the presets all
// read this table, so a changed entry moves what each of them expects.
const expected_control kControls[] = {
    {3, "flute", "Flute", 1.0f, true},     {4, "bright", "Bright", 1.0f, true},
    {5, "brass", "Brass", 1.0f, true},     {6, "mellow", "Mellow", 1.0f, true},
    {7, "vibrato", "Vibrato", 0.0f, true}, {8, "bass_chords", "BassChords", 1.0f, true},
    {9, "volume", "Volume", 0.5f, false},  {10, "contour", "Contour", 0.1f, false},
    {11, "bass", "Bass", 0.5f, false},     {12, "split", "Split", 1.0f, false},
};

// Loads the plug-in afresh for each test and lends the test lilv's view of it. The host object
// owns what the raw pointers refer to, while nodes made through uri() are collected here, so a
// test frees only what it got from lilv directly.
class Bundle : public ::testing::Test {
  protected:
    void SetUp() override {
        host_ = load_lv2(44100.0, 256);
        // A fatal failure here keeps the test's body from running, so the pointers taken below
        // never come from a null host. TearDown still runs and then finds no nodes to free.
        ASSERT_TRUE(host_);
        world_ = host_->world();
        plugin_ = host_->plugin();
    }
    // The fixture keeps the node until TearDown, so a caller may use it inline and must not free
    // it. Each call makes a new node, even for a text asked for before.
    LilvNode* uri(const char* text) {
        nodes_.push_back(lilv_new_uri(world_, text));
        return nodes_.back();
    }
    // Runs before the fixture's members are destroyed, so the nodes go while host_ still keeps
    // their world alive.
    void TearDown() override {
        for (LilvNode* n : nodes_) lilv_node_free(n);
    }
    // Takes over `values` and frees it, which lets callers pass a lilv query's result straight in;
    // the collection must not be used afterwards. A null collection counts as not holding the
    // value. The text is compared as a URI node, so a plain string literal with the same
    // characters would not match.
    bool has_value(LilvNodes* values, const char* text) {
        const bool found = values && lilv_nodes_contains(values, uri(text));
        lilv_nodes_free(values);
        return found;
    }

    std::unique_ptr<ostrel_lv2_host::lv2_host_plugin> host_;
    LilvWorld* world_ = nullptr;
    const LilvPlugin* plugin_ = nullptr;
    std::vector<LilvNode*> nodes_;
};

TEST_F(Bundle, DeclaresAnInstrumentWithTheFeaturesItNeeds) {
    EXPECT_STREQ(lilv_node_as_uri(lilv_plugin_get_uri(plugin_)), "urn:mallowgrove:organ");
    LilvNode* name = lilv_plugin_get_name(plugin_);
    EXPECT_STREQ(lilv_node_as_string(name), "Mallowgrove");
    lilv_node_free(name);
    EXPECT_STREQ(lilv_node_as_uri(lilv_plugin_class_get_uri(lilv_plugin_get_class(plugin_))),
                 LV2_CORE__InstrumentPlugin);
    EXPECT_TRUE(lilv_plugin_verify(plugin_));
    // A DOAP project too (its maintainer is a project's property), under the MIT licence.
    EXPECT_TRUE(
        has_value(lilv_plugin_get_value(plugin_, uri(LILV_NS_RDF "type")), LILV_NS_DOAP "Project"));
    EXPECT_TRUE(has_value(lilv_plugin_get_value(plugin_, uri(LILV_NS_DOAP "license")),
                          "https://spdx.org/licenses/MIT"));

    EXPECT_TRUE(has_value(lilv_plugin_get_required_features(plugin_), LV2_URID__map));
    EXPECT_TRUE(has_value(lilv_plugin_get_required_features(plugin_), LV2_OPTIONS__options));
    EXPECT_TRUE(has_value(lilv_plugin_get_value(plugin_, uri(LV2_OPTIONS__requiredOption)),
                          LV2_BUF_SIZE__maxBlockLength));
    EXPECT_TRUE(has_value(lilv_plugin_get_extension_data(plugin_), LV2_STATE__interface));
    // The line above reads what the bundle's data declares; this one asks the loaded plug-in
    // itself for the interface.
    EXPECT_NE(host_->state_interface(), nullptr);
    // Patch files need the host's worker, which the plug-in does without (no patches then).
    EXPECT_TRUE(has_value(lilv_plugin_get_optional_features(plugin_), LV2_WORKER__schedule));
    // Listed as required, the worker would keep the plug-in out of hosts that have none, so its
    // absence from this list matters as much as its presence among the optional features.
    EXPECT_FALSE(has_value(lilv_plugin_get_required_features(plugin_), LV2_WORKER__schedule));
    EXPECT_TRUE(has_value(lilv_plugin_get_extension_data(plugin_), LV2_WORKER__interface));
}

// One panel, an X11 one in a binary of its own inside the bundle, which the host drives by its
// idle calls and embeds in its window.
TEST_F(Bundle, DescribesItsPanel) {
    LilvUIs* uis = lilv_plugin_get_uis(plugin_);
    ASSERT_EQ(lilv_uis_size(uis), 1u);
    // `ui` belongs to the collection, and the lambda below uses it too, so `uis` is freed only at
    // the end of the test.
    const LilvUI* ui = lilv_uis_get(uis, lilv_uis_begin(uis));
    EXPECT_STREQ(lilv_node_as_uri(lilv_ui_get_uri(ui)), "urn:mallowgrove:organ#ui");
    EXPECT_TRUE(lilv_ui_is_a(ui, uri(LV2_UI__X11UI)));
    // lilv turns the file URI into a path that the caller owns; it goes back through lilv_free
    // once both checks on it are done.
    const char* binary = lilv_file_uri_parse(lilv_node_as_uri(lilv_ui_get_binary_uri(ui)), nullptr);
    struct stat info {};
    EXPECT_EQ(stat(binary, &info), 0) << binary;
    EXPECT_EQ(std::string(binary).substr(std::string(binary).rfind('/') + 1), "mallowgrove_ui.so");
    lilv_free(const_cast<char*>(binary));
    // Finds see only what has been loaded into the world, so the panel's own description has to be
    // read in before the first lookup below.
    lilv_world_load_resource(world_, lilv_ui_get_uri(ui));
    // The caller owns the returned collection: has_value frees it in the checks below, while the
    // notifications are freed by hand.
    auto values = [&](const char* property) {
        return lilv_world_find_nodes(world_, lilv_ui_get_uri(ui), uri(property), nullptr);
    };
    EXPECT_TRUE(has_value(values(LV2_CORE__requiredFeature), LV2_UI__idleInterface));
    EXPECT_TRUE(has_value(values(LV2_CORE__optionalFeature), LV2_UI__parent));
    EXPECT_TRUE(has_value(values(LV2_CORE__extensionData), LV2_UI__showInterface));
    EXPECT_TRUE(has_value(values(LV2_CORE__optionalFeature), LV2_UI__resize));
    EXPECT_TRUE(has_value(values(LV2_CORE__extensionData), LV2_UI__idleInterface));
    // The host delivers the reports of "notify" and every control port's value.
    LilvNodes* notifications = values(LV2_UI__portNotification);
    ASSERT_NE(notifications, nullptr);
    std::vector<std::string> symbols;
    LILV_FOREACH(nodes, i, notifications) {
        // A notification is a node of its own, and the port it concerns is named by that node's
        // symbol property.
        LilvNode* symbol = lilv_world_get(world_, lilv_nodes_get(notifications, i),
                                          uri(LV2_CORE__symbol), nullptr);
        ASSERT_NE(symbol, nullptr);
        symbols.push_back(lilv_node_as_string(symbol));
        lilv_node_free(symbol);
    }
    lilv_nodes_free(notifications);
    // The order in which lilv hands out the nodes is no part of the contract, so both lists are
    // sorted before they are compared. Duplicates stay in, so a port notified twice fails just as
    // a missing one does: exactly eleven symbols are expected, "notify" and the ten controls.
    std::sort(symbols.begin(), symbols.end());
    std::vector<std::string> expected = {"notify"};
    for (const expected_control& e : kControls) expected.push_back(e.symbol);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(symbols, expected);
    lilv_uis_free(uis);
}

TEST_F(Bundle, AudioAndMidiPorts) {
    // Indices 0 to 14: the five ports listed below and the ten of kControls.
    ASSERT_EQ(lilv_plugin_get_num_ports(plugin_), 15u);
    const struct {
        uint32_t index;
        const char* symbol;
        const char* kind;
        bool output;
    } kPorts[] = {{0, "out_1", LV2_CORE__AudioPort, true},
                  {1, "out_2", LV2_CORE__AudioPort, true},
                  {2, "midi_in", LV2_ATOM__AtomPort, false},
                  {13, "control", LV2_ATOM__AtomPort, false},
                  {14, "notify", LV2_ATOM__AtomPort, true}};
    for (const auto& e : kPorts) {
        SCOPED_TRACE(e.symbol);
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin_, e.index);
        ASSERT_NE(port, nullptr);
        EXPECT_STREQ(lilv_node_as_string(lilv_port_get_symbol(plugin_, port)), e.symbol);
        EXPECT_TRUE(lilv_port_is_a(plugin_, port, uri(e.kind)));
        EXPECT_TRUE(lilv_port_is_a(plugin_, port,
                                   uri(e.output ? LV2_CORE__OutputPort : LV2_CORE__InputPort)));
    }
    const LilvPort* midi = lilv_plugin_get_port_by_index(plugin_, 2);
    EXPECT_TRUE(lilv_port_supports_event(plugin_, midi, uri(LV2_MIDI__MidiEvent)));
    EXPECT_TRUE(has_value(lilv_port_get_value(plugin_, midi, uri(LV2_ATOM__bufferType)),
                          LV2_ATOM__Sequence));
    // Counts the ports that are of both classes at once; the null pointer ends the argument list.
    EXPECT_EQ(lilv_plugin_get_num_ports_of_class(plugin_, uri(LV2_CORE__AudioPort),
                                                 uri(LV2_CORE__InputPort), nullptr),
              0u);
    // The panel's ports: sequences of objects, which a host without the panel may leave
    // unconnected.
    for (uint32_t index : {13u, 14u}) {
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin_, index);
        EXPECT_TRUE(has_value(lilv_port_get_value(plugin_, port, uri(LV2_ATOM__bufferType)),
                              LV2_ATOM__Sequence));
        EXPECT_TRUE(lilv_port_supports_event(plugin_, port, uri(LV2_ATOM__Object)));
        EXPECT_TRUE(lilv_port_has_property(plugin_, port, uri(LV2_CORE__connectionOptional)));
    }
}

TEST_F(Bundle, ControlPortsFromTheParameterTable) {
    // lilv writes one float for every port, indexed by port and not by control, so each array
    // needs room for all 15. Only the entries at 3 to 12 are read below.
    std::vector<float> minimum(15), maximum(15), defaults(15);
    lilv_plugin_get_port_ranges_float(plugin_, minimum.data(), maximum.data(), defaults.data());
    for (const expected_control& e : kControls) {
        SCOPED_TRACE(e.symbol);
        LilvNode* symbol = lilv_new_string(world_, e.symbol);
        // Looked up by symbol and then checked for its index, so two ports that swapped places are
        // caught although both still exist.
        const LilvPort* port = lilv_plugin_get_port_by_symbol(plugin_, symbol);
        lilv_node_free(symbol);
        ASSERT_NE(port, nullptr);
        EXPECT_EQ(lilv_port_get_index(plugin_, port), e.index);
        LilvNode* name = lilv_port_get_name(plugin_, port);
        EXPECT_STREQ(lilv_node_as_string(name), e.name);
        lilv_node_free(name);
        EXPECT_TRUE(lilv_port_is_a(plugin_, port, uri(LV2_CORE__ControlPort)));
        EXPECT_TRUE(lilv_port_is_a(plugin_, port, uri(LV2_CORE__InputPort)));
        EXPECT_EQ(defaults[e.index], e.default_value);
        EXPECT_EQ(minimum[e.index], 0.0f);
        EXPECT_EQ(maximum[e.index], 1.0f);
        EXPECT_EQ(lilv_port_has_property(plugin_, port, uri(LV2_CORE__toggled)), e.toggled);
        // Volume and Bass are plain 0..1 values: the VST build's decibel text is display only.
        LilvNodes* unit = lilv_port_get_value(plugin_, port, uri(LV2_UNITS__unit));
        // No collection and an empty one both mean that the port declares no unit.
        EXPECT_EQ(unit ? lilv_nodes_size(unit) : 0u, 0u);
        lilv_nodes_free(unit);
        // Split's modes by the names the VST build shows; no other port has scale points.
        std::map<std::string, float> points;
        LilvScalePoints* scale = lilv_port_get_scale_points(plugin_, port);
        LILV_FOREACH(scale_points, i, scale) {
            const LilvScalePoint* point = lilv_scale_points_get(scale, i);
            points[lilv_node_as_string(lilv_scale_point_get_label(point))] =
                lilv_node_as_float(lilv_scale_point_get_value(point));
        }
        lilv_scale_points_free(scale);
        // Index 12 is Split. The whole map is compared, so an additional mode fails as well as a
        // missing or moved one.
        if (e.index == 12)
            EXPECT_EQ(points, (std::map<std::string, float>{
                                  {"BassL", 0.0f}, {"BassR", 0.5f}, {"MixLR", 1.0f}}));
        else
            EXPECT_TRUE(points.empty());
    }
}

// Loads with a block length of 0 where the fixture passes 256; the load has to fail, and the
// message on stderr has to name the option.
TEST(BundleInstantiate, WithoutTheBlockLengthOptionTheHostIsToldWhy) {
    lv2_test::seed();
    std::string error;
    // Both streams are captured before the load, since the plug-in's message is written during it.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    auto p = ostrel_lv2_host::lv2_host_plugin::load(OSTREL_LV2_BUNDLE, lv2_test::kUri, 44100.0, 0,
                                                    &error);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "a plug-in writes nothing on stdout";
    EXPECT_FALSE(p);
    EXPECT_NE(err.find("maxBlockLength"), std::string::npos) << err;
}

}  // namespace

namespace {

// The factory bank as LV2 presets: sixteen, named and numbered as every format lists them,
// each setting every control port to the preset's value.
TEST_F(Bundle, ListsTheFactoryBankAsPresets) {
    // These nodes are made once, outside the loops: uri() keeps every node until TearDown, so
    // calling it for each port entry would pile up copies.
    LilvNode* preset_class = uri(LV2_PRESETS__Preset);
    LilvNode* label = uri(LILV_NS_RDFS "label");
    LilvNode* port = uri(LV2_CORE__port);
    LilvNode* symbol = uri(LV2_CORE__symbol);
    LilvNode* value = uri(LV2_PRESETS__value);
    LilvNodes* presets = lilv_plugin_get_related(plugin_, preset_class);
    ASSERT_NE(presets, nullptr);
    EXPECT_EQ(lilv_nodes_size(presets), static_cast<unsigned>(OSTREL_NB_PRESETS));
    int seen = 0;
    LILV_FOREACH(nodes, i, presets) {
        const LilvNode* preset = lilv_nodes_get(presets, i);
        // Reads in the preset's own data, which the label and port lookups below depend on.
        lilv_world_load_resource(world_, preset);
        const std::string id = lilv_node_as_uri(preset);
        // The number after the last colon counts from 1 and the bank from 0: an id ending in ":05"
        // gives 5, hence preset 4.
        const int number = std::stoi(id.substr(id.rfind(':') + 1)) - 1;
        // Both bounds are fatal checks because the number goes on to select a name and a row of
        // values.
        ASSERT_GE(number, 0);
        ASSERT_LT(number, OSTREL_NB_PRESETS);
        LilvNode* name = lilv_world_get(world_, preset, label, nullptr);
        ASSERT_NE(name, nullptr) << id;
        EXPECT_STREQ(lilv_node_as_string(name), ostrel_preset_name(number));
        lilv_node_free(name);
        LilvNodes* ports = lilv_world_find_nodes(world_, preset, port, nullptr);
        EXPECT_EQ(lilv_nodes_size(ports), static_cast<unsigned>(OSTREL_NB_PARAMETERS)) << id;
        LILV_FOREACH(nodes, p, ports) {
            const LilvNode* entry = lilv_nodes_get(ports, p);
            LilvNode* sym = lilv_world_get(world_, entry, symbol, nullptr);
            LilvNode* val = lilv_world_get(world_, entry, value, nullptr);
            ASSERT_TRUE(sym && val) << id;
            const auto c = std::find_if(
                std::begin(kControls), std::end(kControls), [&](const expected_control& k) {
                    return std::string(k.symbol) == lilv_node_as_string(sym);
                });
            // Has to stop the test, since the next check reads through `c`.
            ASSERT_NE(c, std::end(kControls)) << lilv_node_as_string(sym);
            // A preset's values start at the first control port, index 3: flute reads value 0,
            // volume (9) value 6 and split (12) value 9. Ports inserted before the controls would
            // change this offset.
            EXPECT_FLOAT_EQ(lilv_node_as_float(val), ostrel_preset_values(number)[c->index - 3])
                << id << " " << c->symbol;
            lilv_node_free(sym);
            lilv_node_free(val);
        }
        lilv_nodes_free(ports);
        ++seen;
    }
    lilv_nodes_free(presets);
    EXPECT_EQ(seen, OSTREL_NB_PRESETS);
}

}  // namespace
