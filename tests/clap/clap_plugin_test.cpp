// What a host sees of the .clap file before it plays a note: the entry, the factory and its one
// descriptor, the ports, the parameters with their ranges and texts, latency and the window.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <string>

#include "clap_support.h"

namespace {

using clap_test::clap_instance;
using clap_test::clap_module;

TEST(ClapEntry, EntryFactoryAndDescriptor) {
    auto module = clap_test::load_module();
    ASSERT_TRUE(module);
    const clap_plugin_entry* entry = module->entry();
    EXPECT_EQ(entry->clap_version.major, 1u);
    EXPECT_EQ(entry->get_factory("clap.no-such-factory"), nullptr);
    const clap_plugin_factory* factory = module->factory();
    ASSERT_NE(factory, nullptr);
    ASSERT_EQ(factory->get_plugin_count(factory), 1u);
    EXPECT_EQ(factory->get_plugin_descriptor(factory, 1), nullptr);

    const clap_plugin_descriptor* d = factory->get_plugin_descriptor(factory, 0);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->clap_version.major, 1u);
    EXPECT_STREQ(d->id, "org.mallowgrove.organ");
    EXPECT_STREQ(d->name, "Mallowgrove");
    EXPECT_STREQ(d->vendor, "Quendravik");
    // The release's version, as the CMake project states it (hosts show it beside the name).
    ASSERT_NE(d->version, nullptr);
    EXPECT_STREQ(d->version, OSTREL_PROJECT_VERSION);
    std::set<std::string> features;
    for (const char* const* f = d->features; f && *f; ++f) features.insert(*f);
    EXPECT_EQ(features, (std::set<std::string>{"instrument", "synthesizer", "stereo"}));

    // Another identifier, or no host, gives no plug-in.
    std::string error;
    EXPECT_FALSE(clap_instance::create(*module, "org.mallowgrove.other", &error));
    EXPECT_EQ(factory->create_plugin(factory, nullptr, d->id), nullptr);
    // Nor does a host of another major version.
    clap_host old_host{};
    old_host.clap_version = {0, 9, 0};
    EXPECT_EQ(factory->create_plugin(factory, &old_host, d->id), nullptr);
}

TEST(ClapPlugin, PortsLatencyAndParameterTable) {
    auto module = clap_test::load_module();
    ASSERT_TRUE(module);
    auto p = clap_test::new_instance(*module);
    ASSERT_TRUE(p);
    const clap_plugin* plugin = p->plugin();
    EXPECT_EQ(plugin->get_extension(plugin, "clap.no-such-extension"), nullptr);

    const auto* audio = p->extension<clap_plugin_audio_ports>(CLAP_EXT_AUDIO_PORTS);
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(audio->count(plugin, true), 0u);
    ASSERT_EQ(audio->count(plugin, false), 1u);
    clap_audio_port_info port{};
    ASSERT_TRUE(audio->get(plugin, 0, false, &port));
    EXPECT_EQ(port.channel_count, 2u);
    EXPECT_STREQ(port.port_type, "stereo");
    EXPECT_TRUE(port.flags & CLAP_AUDIO_PORT_IS_MAIN);
    EXPECT_EQ(port.in_place_pair, CLAP_INVALID_ID);
    EXPECT_FALSE(audio->get(plugin, 1, false, &port));
    EXPECT_FALSE(audio->get(plugin, 0, true, &port));

    const auto* notes = p->extension<clap_plugin_note_ports>(CLAP_EXT_NOTE_PORTS);
    ASSERT_NE(notes, nullptr);
    EXPECT_EQ(notes->count(plugin, false), 0u);
    ASSERT_EQ(notes->count(plugin, true), 1u);
    clap_note_port_info note{};
    ASSERT_TRUE(notes->get(plugin, 0, true, &note));
    EXPECT_EQ(note.supported_dialects, CLAP_NOTE_DIALECT_CLAP | CLAP_NOTE_DIALECT_MIDI);
    EXPECT_EQ(note.preferred_dialect, CLAP_NOTE_DIALECT_CLAP);

    const auto* latency = p->extension<clap_plugin_latency>(CLAP_EXT_LATENCY);
    ASSERT_NE(latency, nullptr);
    EXPECT_EQ(latency->get(plugin), 0u);

    const auto* params = p->extension<clap_plugin_params>(CLAP_EXT_PARAMS);
    ASSERT_NE(params, nullptr);
    ASSERT_EQ(params->count(plugin), 10u);
    const struct {
        const char* name;
        double max, def;
        uint32_t flags;
    } kTable[] = {
        {"Flute", 1, 1, CLAP_PARAM_IS_STEPPED},
        {"Bright", 1, 1, CLAP_PARAM_IS_STEPPED},
        {"Brass", 1, 1, CLAP_PARAM_IS_STEPPED},
        {"Mellow", 1, 1, CLAP_PARAM_IS_STEPPED},
        {"Vibrato", 1, 0, CLAP_PARAM_IS_STEPPED},
        {"BassChords", 1, 1, CLAP_PARAM_IS_STEPPED},
        {"Volume", 1, 0.5, 0},
        {"Contour", 1, 0.1f, 0},
        {"Bass", 1, 0.5, 0},
        {"Split", 2, 2, CLAP_PARAM_IS_STEPPED | CLAP_PARAM_IS_ENUM},
    };
    for (uint32_t i = 0; i < 10; ++i) {
        SCOPED_TRACE(kTable[i].name);
        clap_param_info info{};
        ASSERT_TRUE(params->get_info(plugin, i, &info));
        EXPECT_EQ(info.id, i);
        EXPECT_STREQ(info.name, kTable[i].name);
        EXPECT_STREQ(info.module, "");
        EXPECT_EQ(info.min_value, 0.0);
        EXPECT_EQ(info.max_value, kTable[i].max);
        EXPECT_EQ(info.default_value, kTable[i].def);
        // Automatable, never modulatable, and stepped exactly where the table says.
        EXPECT_EQ(info.flags, CLAP_PARAM_IS_AUTOMATABLE | kTable[i].flags);
        EXPECT_EQ(p->value(i), kTable[i].def);
    }
    clap_param_info info{};
    EXPECT_FALSE(params->get_info(plugin, 10, &info));
    double v = 0.0;
    EXPECT_FALSE(params->get_value(plugin, 10, &v));
}

// Texts both ways: what the host shows for a value, and the value a typed text stands for.
TEST(ClapPlugin, ValueTextsAndTextValues) {
    auto module = clap_test::load_module();
    ASSERT_TRUE(module);
    auto p = clap_test::new_instance(*module);
    ASSERT_TRUE(p);
    const struct {
        clap_id id;
        double value;
        const char* text;
    } kShown[] = {
        {0, 1, "ON"},      {0, 0, "OFF"},    {4, 1, "ON"},      {6, 0.5, "-6.0 dB"},
        {6, 0, "-inf dB"}, {8, 1, "0.0 dB"}, {7, 0.1, "10 %"},  {9, 0, "BassL"},
        {9, 1, "BassR"},   {9, 2, "MixLR"},  {9, 1.4, "BassR"},
    };
    for (const auto& s : kShown) {
        SCOPED_TRACE(s.text);
        EXPECT_EQ(p->text(s.id, s.value), s.text);
    }
    EXPECT_EQ(p->text(10, 0.0), "(none)");

    const struct {
        clap_id id;
        const char* text;
        bool reads;
        double value;
    } kTyped[] = {
        {0, "ON", true, 1},           {3, "off", true, 0},       {9, "BassR", true, 1},
        {9, "MixLR", true, 2},        {7, "25", true, 0.25},     {7, "25 %", true, 0.25},
        {6, "-6.0206 dB", true, 0.5}, {6, "-6.0206", true, 0.5}, {8, "-inf", true, 0},
        {0, "maybe", false, 0},       {9, "Left", false, 0},     {7, "", false, 0},
        {7, "0.3x", false, 0},        {6, "loud", false, 0},
    };
    for (const auto& t : kTyped) {
        SCOPED_TRACE(t.text);
        double v = -1.0;
        ASSERT_EQ(p->from_text(t.id, t.text, &v), t.reads);
        if (t.reads) {
            EXPECT_NEAR(v, t.value, 1e-5);
        }
    }
    // A displayed text reads back as its value.
    for (const double level : {0.05, 0.3, 0.5, 0.8}) {
        double v = -1.0;
        ASSERT_TRUE(p->from_text(6, p->text(6, level).c_str(), &v));
        EXPECT_NEAR(v, level, 6e-3 * level);  // within the text's tenth of a decibel
    }
}

// Parameter changes while the plug-in is not processing arrive through flush, and the values
// the host reads back follow.
TEST(ClapPlugin, FlushAppliesParameterEventsWhileInactive) {
    auto module = clap_test::load_module();
    ASSERT_TRUE(module);
    auto p = clap_test::new_instance(*module);
    ASSERT_TRUE(p);
    p->add_param(0, 6, 0.25);
    p->add_param(0, 9, 1.0);
    p->add_param(0, 4, 1.0);
    p->add_param(0, 7, NAN);  // refused: Contour keeps its value
    p->add_param(0, 99, 0.5);
    p->flush();
    EXPECT_FLOAT_EQ(p->value(6), 0.25f);
    EXPECT_EQ(p->value(9), 1.0);
    EXPECT_EQ(p->value(4), 1.0);
    EXPECT_FLOAT_EQ(p->value(7), 0.1f);
    EXPECT_TRUE(p->out_values().empty());
    // The refusal is said on the main thread, once the host calls back.
    EXPECT_EQ(p->records().callback_requests, 1);
    testing::internal::CaptureStderr();
    p->plugin()->on_main_thread(p->plugin());
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("refused"), std::string::npos) << said;
    EXPECT_EQ(p->records().thread_errors, 0);
}

// The window: embedded only, with the platform's API, driven by the host's timer (and, on
// Linux, the host's file-descriptor support); a host without timers gets no window on Linux.
TEST(ClapPlugin, WindowApiAndSize) {
    auto module = clap_test::load_module();
    ASSERT_TRUE(module);
    auto p = clap_test::new_instance(*module);
    ASSERT_TRUE(p);
    const auto* gui = p->extension<clap_plugin_gui>(CLAP_EXT_GUI);
    ASSERT_NE(gui, nullptr);
    const clap_plugin* plugin = p->plugin();
#if defined(_WIN32)
    const char* api = "win32";
    const char* other = "x11";
#else
    const char* api = "x11";
    const char* other = "win32";
#endif
    EXPECT_TRUE(gui->is_api_supported(plugin, api, false));
    EXPECT_FALSE(gui->is_api_supported(plugin, api, true));
    EXPECT_FALSE(gui->is_api_supported(plugin, other, false));
    const char* preferred = nullptr;
    bool floating = true;
    ASSERT_TRUE(gui->get_preferred_api(plugin, &preferred, &floating));
    EXPECT_STREQ(preferred, api);
    EXPECT_FALSE(floating);
    EXPECT_FALSE(gui->create(plugin, other, false));
    ASSERT_TRUE(gui->create(plugin, api, false));
    uint32_t w = 0, h = 0;
    ASSERT_TRUE(gui->get_size(plugin, &w, &h));
    EXPECT_EQ(w, 480u);
    EXPECT_EQ(h, 400u);
    EXPECT_FALSE(gui->can_resize(plugin));
    EXPECT_TRUE(gui->set_size(plugin, 480, 400));
    EXPECT_FALSE(gui->set_size(plugin, 600, 400));
    clap_window none{};
    none.api = api;
    EXPECT_FALSE(gui->set_parent(plugin, &none));  // no window to embed in
    gui->destroy(plugin);
    EXPECT_TRUE(p->records().timers.empty());
    EXPECT_EQ(p->extension<clap_plugin_timer_support>(CLAP_EXT_TIMER_SUPPORT) != nullptr, true);

#if !defined(_WIN32)
    clap_test::host_options no_timers;
    no_timers.timers = false;
    auto q = clap_test::new_instance(*module, no_timers);
    ASSERT_TRUE(q);
    EXPECT_FALSE(gui->create(q->plugin(), api, false));
#endif
}

}  // namespace

#if defined(_WIN32)
#include "win32/host_window.h"

namespace {

// The panel as a child of a host's window; for a host without timers it draws on a timer of
// its own window. Where wine has no window system, there is nothing to embed in.
TEST(ClapPluginWindows, EmbedsInTheHostsWindow) {
    auto module = clap_test::load_module();
    ASSERT_TRUE(module);
    for (const bool host_timers : {true, false}) {
        SCOPED_TRACE(host_timers ? "the host's timer" : "a timer of the panel's window");
        clap_test::host_options options;
        options.timers = host_timers;
        auto p = clap_test::new_instance(*module, options);
        ASSERT_TRUE(p);
        HWND parent = test_support::make_host_window();
        if (!parent) GTEST_SKIP() << "no window system";
        const auto* gui = p->extension<clap_plugin_gui>(CLAP_EXT_GUI);
        ASSERT_TRUE(gui->create(p->plugin(), "win32", false));
        clap_window window{};
        window.api = "win32";
        window.win32 = parent;
        ASSERT_TRUE(gui->set_parent(p->plugin(), &window));
        HWND child = GetWindow(parent, GW_CHILD);
        ASSERT_NE(child, nullptr);
        EXPECT_EQ(test_support::client_size(child), std::make_pair(480, 400));
        EXPECT_EQ(p->records().timers.size(), host_timers ? 1u : 0u);
        EXPECT_EQ(GetPropA(child, "Mallowgrove.clap") != nullptr, !host_timers);
        gui->destroy(p->plugin());
        EXPECT_FALSE(IsWindow(child));
        EXPECT_TRUE(p->records().timers.empty());
        DestroyWindow(parent);
    }
}

}  // namespace
#endif
