// The panel through the plug-in view: what a host learns of the view before it has a window,
// and the view embedded in a host's window, on Linux on a private Xvfb server driven by the
// host's run loop (the panel's X connection and a timer), on Windows as a child of the host's
// HWND (under wine). A click on a stop tab reaches the host as one edit.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "vst3/organ_vst3.h"
#include "vst3_host.h"

#if defined(_WIN32)
#include "win32/host_window.h"
#elif defined(OSTREL_HAVE_X11)
#include <poll.h>

#include <cstdlib>

// Last: Xlib's macros (None, Bool, Status) would clash with the test framework's names.
#include "x11/x11_host.h"
#endif

namespace {

using namespace vst3;
using vst3_host::component_handler;
using vst3_host::host_frame;
using vst3_host::instance;
using vst3_host::module;

#if defined(_WIN32)
constexpr const char* kOwnType = kPlatformTypeHWND;
constexpr const char* kOtherType = kPlatformTypeX11EmbedWindowID;
#else
constexpr const char* kOwnType = kPlatformTypeX11EmbedWindowID;
constexpr const char* kOtherType = kPlatformTypeHWND;
#endif

// The Brass tab's place on the panel (its bitmap's size), and the learn button's.
constexpr int kBrassLeft = 297, kBrassTop = 112, kTabWidth = 56, kTabHeight = 128;
constexpr int kLearnLeft = 306, kLearnTop = 11;

struct loaded {
    std::unique_ptr<module> m;
    std::unique_ptr<instance> p;
};

loaded load() {
    loaded l;
    std::string error;
    l.m = module::load(vst3_host::built_bundle(), &error);
    EXPECT_TRUE(l.m) << error;
    if (l.m) l.p = instance::create(*l.m, organ_vst3::kComponentCid, &error);
    EXPECT_TRUE(l.p) << error;
    return l;
}

// The one edit a click on a switch makes: begin, the value, end, all of one parameter.
void expect_one_edit(const component_handler& h, ParamID id, double value) {
    ASSERT_EQ(h.edits.size(), 3u);
    EXPECT_EQ(h.edits[0].kind, 'b');
    EXPECT_EQ(h.edits[1].kind, 'p');
    EXPECT_EQ(h.edits[1].value, value);
    EXPECT_EQ(h.edits[2].kind, 'e');
    for (const auto& e : h.edits) EXPECT_EQ(e.id, id);
}

TEST(Vst3View, OneFixedSizeEditorViewForThisPlatformsWindows) {
    loaded l = load();
    ASSERT_TRUE(l.p);
    EXPECT_EQ(l.p->controller->createView("other"), nullptr);
    EXPECT_EQ(l.p->controller->createView(nullptr), nullptr);
    IPlugView* view = l.p->controller->createView(kViewTypeEditor);
    ASSERT_NE(view, nullptr);
    // One panel: no second view while the first lives.
    EXPECT_EQ(l.p->controller->createView(kViewTypeEditor), nullptr);

    EXPECT_EQ(view->isPlatformTypeSupported(kOwnType), kResultTrue);
    EXPECT_EQ(view->isPlatformTypeSupported(kOtherType), kResultFalse);
    EXPECT_EQ(view->isPlatformTypeSupported(nullptr), kResultFalse);
    ViewRect size{};
    ASSERT_EQ(view->getSize(&size), kResultOk);
    EXPECT_EQ(size.left, 0);
    EXPECT_EQ(size.top, 0);
    EXPECT_EQ(size.right, 480);
    EXPECT_EQ(size.bottom, 400);
    EXPECT_EQ(view->canResize(), kResultFalse);
    ViewRect wanted{10, 20, 900, 100};
    EXPECT_EQ(view->checkSizeConstraint(&wanted), kResultTrue);
    EXPECT_EQ(wanted.left, 10);
    EXPECT_EQ(wanted.top, 20);
    EXPECT_EQ(wanted.right, 490);
    EXPECT_EQ(wanted.bottom, 420);
    ViewRect own{5, 5, 485, 405}, other{0, 0, 500, 400};
    EXPECT_EQ(view->onSize(&own), kResultOk);
    EXPECT_EQ(view->onSize(&other), kResultFalse);
    // A parent of another window system, or none, is refused; nothing was attached to remove.
    EXPECT_NE(view->attached(reinterpret_cast<void*>(uintptr_t{1}), kOtherType), kResultOk);
    EXPECT_NE(view->attached(nullptr, kOwnType), kResultOk);
    EXPECT_NE(view->removed(), kResultOk);

    // The instance outlives a view released after it; a new view may follow.
    EXPECT_EQ(view->release(), 0u);
    view = l.p->controller->createView(kViewTypeEditor);
    ASSERT_NE(view, nullptr);
    l.p.reset();
    view->release();
}

#if defined(_WIN32)

// The panel as a child of the host's window; the window's timer draws it (no run loop on
// Windows). Run under wine on a private X server (tests/support/wine), skipped without one.
TEST(Vst3ViewWindows, EmbedsInTheHostsWindowAndAClickEdits) {
    loaded l = load();
    ASSERT_TRUE(l.p);
    HWND parent = test_support::make_host_window();
    if (!parent) GTEST_SKIP() << "no window system";
    IPlugView* view = l.p->controller->createView(kViewTypeEditor);
    ASSERT_NE(view, nullptr);
    host_frame frame;
    frame.run_loop = false;
    ASSERT_EQ(view->setFrame(&frame), kResultOk);
    ASSERT_EQ(view->attached(parent, kPlatformTypeHWND), kResultOk);
    HWND child = GetWindow(parent, GW_CHILD);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(test_support::client_size(child), std::make_pair(480, 400));
    EXPECT_NE(GetPropA(child, "Mallowgrove.vst3"), nullptr);

    const LPARAM at = MAKELPARAM(kBrassLeft + 10, kBrassTop + 10);
    SendMessageA(child, WM_LBUTTONDOWN, MK_LBUTTON, at);
    SendMessageA(child, WM_LBUTTONUP, 0, at);
    expect_one_edit(l.p->handler, OSTREL_PARAM_BRASS, 0.0);
    EXPECT_EQ(l.p->controller->getParamNormalized(OSTREL_PARAM_BRASS), 0.0);

    EXPECT_EQ(view->removed(), kResultOk);
    EXPECT_FALSE(IsWindow(child));
    EXPECT_EQ(view->setFrame(nullptr), kResultOk);
    view->release();
    DestroyWindow(parent);
}

#elif defined(OSTREL_HAVE_X11)

class Vst3ViewX11 : public testing::Test {
  protected:
    void SetUp() override {
        const std::string why = x11.open({"import", "convert"});
        if (!why.empty()) GTEST_SKIP() << why;
        display = x11.display;
        ASSERT_NE(display, nullptr);
        host_window = x11.window;
        l = load();
        ASSERT_TRUE(l.p);
        view = l.p->controller->createView(kViewTypeEditor);
        ASSERT_NE(view, nullptr);
    }
    void TearDown() override {
        if (view) {
            view->removed();
            view->setFrame(nullptr);
            view->release();
        }
        l.p.reset();
        l.m.reset();
    }

    bool attach() {
        return view->setFrame(&frame) == kResultOk &&
               view->attached(reinterpret_cast<void*>(static_cast<uintptr_t>(host_window)),
                              kPlatformTypeX11EmbedWindowID) == kResultOk;
    }

    // The host's run loop for a while: the registered descriptors are watched, the timers
    // fire.
    void host_loop(int rounds) {
        for (int i = 0; i < rounds; ++i) {
            XSync(display, False);
            for (const auto& h :
                 std::vector<std::pair<linux_ui::IEventHandler*, int> >(frame.handlers)) {
                pollfd w{h.second, POLLIN, 0};
                if (poll(&w, 1, 10) > 0) h.first->onFDIsSet(h.second);
            }
            for (const auto& t :
                 std::vector<std::pair<linux_ui::ITimerHandler*, uint64_t> >(frame.timers))
                t.first->onTimer();
        }
    }

    Window panel_window() { return editor_test::only_child(display, host_window); }
    void click(Window w, int x, int y) { editor_test::click(display, w, x, y); }

    // The host's window as the screen shows it, kept under the build tree as `name`.png.
    std::vector<uint32_t> screenshot(const std::string& name) {
        const std::string shot = editor_test::artifact_dir() + "/" + name + ".png";
        std::vector<uint32_t> pixels;
        EXPECT_EQ(editor_test::import_window(x11.server->display, host_window, shot), 0);
        EXPECT_TRUE(editor_test::read_png(shot, 480, 400, &pixels)) << shot;
        return pixels;
    }

    editor_test::x11_host x11;
    Display* display = nullptr;
    Window host_window = 0;
    loaded l;
    IPlugView* view = nullptr;
    host_frame frame;
};

TEST_F(Vst3ViewX11, EmbedsOnTheHostsRunLoopAndAClickOnAStopTabEdits) {
    ASSERT_TRUE(attach());
    // One timer and the panel's X connection, registered with the frame's run loop.
    ASSERT_EQ(frame.timers.size(), 1u);
    EXPECT_EQ(frame.timers[0].second, 30u);
    ASSERT_EQ(frame.handlers.size(), 1u);
    EXPECT_GE(frame.handlers[0].second, 0);
    host_loop(3);
    const Window panel = panel_window();
    ASSERT_NE(panel, 0u);
    EXPECT_EQ(editor_test::window_size(display, panel), std::make_pair(480, 400));
    const std::vector<uint32_t> before = screenshot("vst3-panel");
    ASSERT_EQ(before.size(), 480u * 400u);
    // The panel drew its artwork: not the host window's black.
    long black = 0;
    for (uint32_t p : before) black += (p & 0xFFFFFF) == 0;
    EXPECT_LT(black, static_cast<long>(before.size() / 2));

    // A click on the Brass tab switches Brass off: one edit for the host, the controller's
    // value follows, and the tab shows it (only the tab changed on the screen).
    click(panel, kBrassLeft + 10, kBrassTop + 10);
    for (int i = 0; i < 50 && l.p->handler.edits.size() < 3; ++i) host_loop(1);
    expect_one_edit(l.p->handler, OSTREL_PARAM_BRASS, 0.0);
    EXPECT_EQ(l.p->controller->getParamNormalized(OSTREL_PARAM_BRASS), 0.0);
    host_loop(3);
    const std::vector<uint32_t> after = screenshot("vst3-panel-brass-off");
    ASSERT_EQ(after.size(), before.size());
    long inside = 0, outside = 0;
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 480; ++x) {
            const bool in_tab = x >= kBrassLeft && x < kBrassLeft + kTabWidth && y >= kBrassTop &&
                                y < kBrassTop + kTabHeight;
            const size_t k = static_cast<size_t>(y) * 480 + static_cast<size_t>(x);
            (in_tab ? inside : outside) += before[k] != after[k];
        }
    EXPECT_GT(inside, 0);
    EXPECT_EQ(outside, 0);

    // Removed, the panel gives its timer and connection back and its window goes; it opens
    // again as the first time.
    ASSERT_EQ(view->removed(), kResultOk);
    EXPECT_TRUE(frame.timers.empty());
    EXPECT_TRUE(frame.handlers.empty());
    XSync(display, False);
    EXPECT_EQ(panel_window(), 0u);
    ASSERT_TRUE(view->attached(reinterpret_cast<void*>(static_cast<uintptr_t>(host_window)),
                               kPlatformTypeX11EmbedWindowID) == kResultOk);
    host_loop(2);
    EXPECT_NE(panel_window(), 0u);
    EXPECT_EQ(frame.timers.size(), 1u);
    EXPECT_EQ(view->removed(), kResultOk);
    EXPECT_EQ(view->setFrame(nullptr), kResultOk);
    EXPECT_EQ(frame.refs, 1) << "the run loop was not given back";
}

// MIDI learn through the panel's button: the host is asked for the assignments again (every
// controller now comes as the message), the next controller binds to the parameter touched
// last, and from then on the host maps it straight to that parameter.
TEST_F(Vst3ViewX11, LearnButtonBindsTheNextControllerToTheTouchedParameter) {
    ASSERT_TRUE(attach());
    ASSERT_TRUE(l.p->start(44100.0, 256));
    host_loop(3);
    const Window panel = panel_window();
    ASSERT_NE(panel, 0u);
    click(panel, kBrassLeft + 10, kBrassTop + 10);  // Brass: the parameter touched last
    for (int i = 0; i < 50 && l.p->handler.edits.size() < 3; ++i) host_loop(1);
    ASSERT_EQ(l.p->controller->getParamNormalized(OSTREL_PARAM_BRASS), 0.0);
    const size_t restarts = l.p->handler.restarts.size();
    click(panel, kLearnLeft + 8, kLearnTop + 8);
    for (int i = 0; i < 50 && l.p->handler.restarts.size() == restarts; ++i) host_loop(1);
    ASSERT_GT(l.p->handler.restarts.size(), restarts);
    EXPECT_EQ(l.p->handler.restarts.back(), kMidiCCAssignmentChanged);
    EXPECT_EQ(l.p->controller->getParamNormalized(organ_vst3::kLearnId), 1.0);

    // Controller 20 on channel 2 binds (Brass unchanged), and the learn's end is announced.
    vst3_host::parameter_changes changes;
    const size_t before_end = l.p->handler.restarts.size();
    ASSERT_TRUE(l.p->midi_controller(&changes, 10, 1, 20, 127));
    ASSERT_EQ(l.p->process(256, &changes), kResultOk);
    EXPECT_EQ(l.p->controller->getParamNormalized(OSTREL_PARAM_BRASS), 0.0);
    EXPECT_EQ(l.p->reported.last_value(organ_vst3::kLearnId), 0.0);
    host_loop(2);
    ASSERT_EQ(l.p->handler.restarts.size(), before_end + 1);
    EXPECT_EQ(l.p->handler.restarts.back(), kMidiCCAssignmentChanged);
    EXPECT_EQ(l.p->controller->getParamNormalized(organ_vst3::kLearnId), 0.0);
    ParamID mapped = 0;
    ASSERT_EQ(l.p->mapping->getMidiControllerAssignment(0, 1, 20, mapped), kResultTrue);
    EXPECT_EQ(mapped, static_cast<ParamID>(OSTREL_PARAM_BRASS));
    changes.clear();
    ASSERT_TRUE(l.p->midi_controller(&changes, 10, 1, 20, 127));
    ASSERT_EQ(l.p->process(256, &changes), kResultOk);
    EXPECT_EQ(l.p->controller->getParamNormalized(OSTREL_PARAM_BRASS), 1.0);
}

// A frame without a run loop could never drive the panel: the view opens no window.
TEST_F(Vst3ViewX11, NoWindowWithoutTheHostsRunLoop) {
    frame.run_loop = false;
    EXPECT_FALSE(attach());
    XSync(display, False);
    EXPECT_EQ(panel_window(), 0u);
    EXPECT_NE(view->removed(), kResultOk);
}

#endif

}  // namespace
