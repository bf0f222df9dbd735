// The panel's binary, loaded as a host loads it, on a private X server: what it asks of the
// host, what it writes to the plug-in's ports (a click on a tab, the hello), how it takes the
// host's port events and the plug-in's reports, and a host window that never appears.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <lv2/atom/forge.h>
#include <lv2/ui/ui.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// Xlib last: its macros (None, Bool, Status) clash with names in the headers above.
#include <X11/Xlib.h>

#include "instrument/instrument.h"
#include "lv2/ports.h"
#include "lv2/protocol.h"
#include "lv2_support.h"
#include "x11/screenshot.h"

namespace {

using namespace std::chrono_literals;

// What the panel wrote to the plug-in's ports, through the host.
struct written {
    uint32_t port, format;
    std::vector<uint8_t> bytes;
};

class PanelBinary : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(x.running()) << "Xvfb did not start";
        setenv("DISPLAY", x.display.c_str(), 1);
        display = XOpenDisplay(x.display.c_str());
        ASSERT_NE(display, nullptr);
        const std::string binary = std::string(OSTREL_LV2_BUNDLE) + "/mallowgrove_ui.so";
        library = dlopen(binary.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << dlerror();
        auto entry = reinterpret_cast<LV2UI_DescriptorFunction>(dlsym(library, "lv2ui_descriptor"));
        ASSERT_NE(entry, nullptr);
        descriptor = entry(0);
        ASSERT_NE(descriptor, nullptr);
        EXPECT_EQ(entry(1), nullptr);
        EXPECT_STREQ(descriptor->URI, "urn:mallowgrove:organ#ui");
        lv2_protocol_map(urids.map_feature(), &protocol);
    }
    void TearDown() override {
        if (ui) descriptor->cleanup(ui);
        if (parent) XDestroyWindow(display, parent);
        if (display) XCloseDisplay(display);
        if (library) dlclose(library);
    }

    // A window of the host's, mapped and known to the server.
    Window host_window() {
        parent = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 480, 400, 0, 0, 0);
        XMapWindow(display, parent);
        XSync(display, False);
        return parent;
    }
    static void write(LV2UI_Controller controller, uint32_t port, uint32_t size, uint32_t format,
                      const void* buffer) {
        const uint8_t* b = static_cast<const uint8_t*>(buffer);
        static_cast<PanelBinary*>(controller)->writes.push_back({port, format, {b, b + size}});
    }
    static int resize(LV2UI_Feature_Handle handle, int width, int height) {
        auto* self = static_cast<PanelBinary*>(handle);
        self->sized = {width, height};
        return 0;
    }
    // Instantiates the panel in `window` (0: none, as a host that embeds nothing).
    void open(Window window, bool with_map = true) {
        std::vector<LV2_Feature> records;
        if (with_map) records.push_back({LV2_URID__map, urids.map_feature()});
        if (window)
            records.push_back(
                {LV2_UI__parent, reinterpret_cast<void*>(static_cast<uintptr_t>(window))});
        records.push_back({LV2_UI__resize, &resize_feature});
        std::vector<const LV2_Feature*> features;
        for (const LV2_Feature& f : records) features.push_back(&f);
        features.push_back(nullptr);
        ui = descriptor->instantiate(descriptor, lv2_test::kUri, OSTREL_LV2_BUNDLE, write, this,
                                     &widget, features.data());
    }
    int idle() {
        const auto* iface = static_cast<const LV2UI_Idle_Interface*>(
            descriptor->extension_data(LV2_UI__idleInterface));
        return iface->idle(ui);
    }
    // The panel's own window (the widget it gave), the size it has, found on the server.
    Window panel_window() const { return static_cast<Window>(reinterpret_cast<uintptr_t>(widget)); }
    void click(int x_at, int y_at) {
        ASSERT_EQ(editor_test::run_program({"xdotool", "mousemove", "--window",
                                            std::to_string(panel_window()), std::to_string(x_at),
                                            std::to_string(y_at), "click", "1"}),
                  0);
        for (int i = 0; i < 10; ++i) {
            idle();
            std::this_thread::sleep_for(20ms);
        }
    }
    // The panel's reading of a request it wrote.
    bool request_of(const written& w, lv2_request* request) const {
        if (w.port != LV2_PORT_CONTROL_IN || w.format != protocol.atom_event_transfer ||
            w.bytes.size() < sizeof(LV2_Atom))
            return false;
        return lv2_read_request(protocol, reinterpret_cast<const LV2_Atom*>(w.bytes.data()),
                                request);
    }
    void report(const lv2_report& r) {
        alignas(8) uint8_t buffer[512];
        LV2_Atom_Forge forge;
        lv2_atom_forge_init(&forge, urids.map_feature());
        lv2_atom_forge_set_buffer(&forge, buffer, sizeof buffer);
        ASSERT_TRUE(lv2_forge_report(&forge, protocol, r));
        const auto* atom = reinterpret_cast<const LV2_Atom*>(buffer);
        descriptor->port_event(ui, LV2_PORT_NOTIFY, sizeof(LV2_Atom) + atom->size,
                               protocol.atom_event_transfer, buffer);
    }

    editor_test::xvfb_server x;
    Display* display = nullptr;
    Window parent = 0;
    void* library = nullptr;
    const LV2UI_Descriptor* descriptor = nullptr;
    ostrel_lv2_host::urid_table urids;
    lv2_protocol_urids protocol;
    LV2UI_Resize resize_feature{this, resize};
    LV2UI_Handle ui = nullptr;
    LV2UI_Widget widget = nullptr;
    std::vector<written> writes;
    std::pair<int, int> sized{0, 0};
};

// Embedded in a window that exists: the panel sits in it at its size, says hello at its first
// idle call, and a click on a stop tab writes that tab's control port; the host's port events
// and the plug-in's reports move the panel without any write back.
TEST_F(PanelBinary, EmbeddedItWritesTheTabsPortAndFollowsTheHost) {
    open(host_window());
    ASSERT_NE(ui, nullptr);
    EXPECT_EQ(sized, std::make_pair(480, 400));
    Window root = 0, window_parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    ASSERT_TRUE(XQueryTree(display, panel_window(), &root, &window_parent, &children, &count));
    if (children) XFree(children);
    EXPECT_EQ(window_parent, parent) << "the panel is a child of the host's window";

    EXPECT_EQ(idle(), 0);
    ASSERT_EQ(writes.size(), 1u);
    lv2_request request;
    ASSERT_TRUE(request_of(writes[0], &request));
    EXPECT_EQ(request.command, lv2_command::hello);
    writes.clear();

    // The host's values for Flute (off) and Volume, then the plug-in's report of Vibrato.
    const float off = 0.0f, loud = 0.9f;
    descriptor->port_event(ui, LV2_PORT_FIRST_CONTROL + OSTREL_PARAM_FLUTE, sizeof off, 0, &off);
    descriptor->port_event(ui, LV2_PORT_FIRST_CONTROL + OSTREL_PARAM_VOLUME, sizeof loud, 0, &loud);
    lv2_report r;
    r.changed = 1u << OSTREL_PARAM_VIBRATO;
    r.values[OSTREL_PARAM_VIBRATO] = 1.0f;
    report(r);
    idle();
    EXPECT_TRUE(writes.empty()) << "what the host and the plug-in tell is not written back";

    // Flute's tab, off as the host said: a click turns it on.
    click(184 + 24, 112 + 75);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].port, LV2_PORT_FIRST_CONTROL + OSTREL_PARAM_FLUTE);
    EXPECT_EQ(writes[0].format, 0u);
    ASSERT_EQ(writes[0].bytes.size(), sizeof(float));
    float value = 0.0f;
    std::memcpy(&value, writes[0].bytes.data(), sizeof value);
    EXPECT_EQ(value, 1.0f);
    // Vibrato's tab, on as the plug-in reported: a click turns it off.
    writes.clear();
    click(71 + 24, 112 + 75);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].port, LV2_PORT_FIRST_CONTROL + OSTREL_PARAM_VIBRATO);
    std::memcpy(&value, writes[0].bytes.data(), sizeof value);
    EXPECT_EQ(value, 0.0f);

    // The learn button asks the plug-in to arm learn; its report of the end puts it out, so
    // the next click arms it again.
    writes.clear();
    click(306 + 17, 11 + 17);
    ASSERT_EQ(writes.size(), 1u);
    ASSERT_TRUE(request_of(writes[0], &request));
    EXPECT_EQ(request.command, lv2_command::learn);
    EXPECT_TRUE(request.on);
    lv2_report ended;
    ended.has_learning = true;
    ended.learning = false;
    report(ended);
    writes.clear();
    click(306 + 17, 11 + 17);
    ASSERT_EQ(writes.size(), 1u);
    ASSERT_TRUE(request_of(writes[0], &request));
    EXPECT_TRUE(request.on) << "armed again, not disarmed: the report ended the first learn";

    // Port events that are no float, of no control, or reports that do not fit their size are
    // ignored.
    const uint32_t garbage[4] = {64, 7, 0, 0};
    descriptor->port_event(ui, LV2_PORT_FIRST_CONTROL, 2, 0, garbage);
    descriptor->port_event(ui, LV2_PORT_NOTIFY, sizeof garbage, 0, garbage);
    descriptor->port_event(ui, LV2_PORT_NOTIFY, sizeof garbage, protocol.atom_event_transfer,
                           garbage);
    descriptor->port_event(ui, LV2_PORT_NOTIFY, 4, protocol.atom_event_transfer, garbage);
    EXPECT_EQ(idle(), 0);
}

// The host's window has not reached the server when the panel is made (a GTK host flushes
// later): the panel waits in its own window and moves in at an idle call once it is there.
TEST_F(PanelBinary, WaitsForTheHostsWindow) {
    // An identifier of this connection's that the server does not know yet.
    const Window later = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 480, 400, 0,
                                             0, 0);  // not yet flushed
    open(later);
    ASSERT_NE(ui, nullptr);
    XSync(display, False);
    parent = later;
    auto parent_of = [&](Window w) {
        Window root = 0, up = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        EXPECT_TRUE(XQueryTree(display, w, &root, &up, &children, &count));
        if (children) XFree(children);
        return up;
    };
    EXPECT_EQ(parent_of(panel_window()), DefaultRootWindow(display)) << "waiting, unmapped";
    EXPECT_EQ(idle(), 0);
    EXPECT_EQ(parent_of(panel_window()), later);
}

// A window that never appears: the panel gives up after a while, says so once, and asks the
// host to close it; a host without urid:map gets no panel, and one line.
TEST_F(PanelBinary, GivesUpOnAWindowThatNeverAppearsAndNeedsTheMap) {
    lv2_test::capture_output();
    open(0x3FFFFFFF);
    ASSERT_NE(ui, nullptr);
    int answer = 0, calls = 0;
    while (answer == 0 && calls < 1000) {
        answer = idle();
        ++calls;
    }
    idle();
    EXPECT_EQ(answer, 1);
    EXPECT_GT(calls, 100) << "it waits a while first";
    EXPECT_TRUE(writes.empty()) << "no hello from a panel that is not shown";
    descriptor->cleanup(ui);
    ui = nullptr;
    open(host_window(), false);
    EXPECT_EQ(ui, nullptr);
    const std::vector<std::string> lines = lv2_test::diagnostics(lv2_test::captured_output());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("never appeared"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("urid:map"), std::string::npos) << lines[1];
}

}  // namespace
