// The panel in a host's X11 window, on a private Xvfb server: embedded as a child of the host's
// window, driven by the host's timer and by the host watching the panel's X connection, and a
// click on the panel reaching the host as a parameter value at its next flush.
#if !defined(_WIN32) && defined(OSTREL_HAVE_X11)
#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "clap_support.h"
// Last: Xlib's macros (None, Bool, Status) would clash with the test framework's names.
#include "x11/x11_host.h"

namespace {

class ClapGui : public testing::Test {
  protected:
    void SetUp() override {
        const std::string why = x11.open({});
        if (!why.empty()) GTEST_SKIP() << why;
        display = x11.display;
        ASSERT_NE(display, nullptr);
        host_window = x11.window;
        module = clap_test::load_module();
        ASSERT_TRUE(module);
        p = clap_test::new_instance(*module);
        ASSERT_TRUE(p);
        gui = p->extension<clap_plugin_gui>(CLAP_EXT_GUI);
        ASSERT_NE(gui, nullptr);
    }
    void TearDown() override {
        p.reset();
        module.reset();
    }

    // The host's main loop for a while: the plug-in's file descriptors are watched and its
    // timers fire.
    void host_loop(int rounds) {
        const auto* timer = p->extension<clap_plugin_timer_support>(CLAP_EXT_TIMER_SUPPORT);
        const auto* fd = p->extension<clap_plugin_posix_fd_support>(CLAP_EXT_POSIX_FD_SUPPORT);
        for (int i = 0; i < rounds; ++i) {
            XSync(display, False);
            for (const auto& f : p->records().fds) {
                pollfd w{f.first, POLLIN, 0};
                if (poll(&w, 1, 10) > 0) fd->on_fd(p->plugin(), f.first, CLAP_POSIX_FD_READ);
            }
            for (const auto& t : p->records().timers) timer->on_timer(p->plugin(), t.first);
        }
    }

    Window panel_window() { return editor_test::only_child(display, host_window); }
    void click(Window w, int x, int y) { editor_test::click(display, w, x, y); }

    bool embed() {
        clap_window window{};
        window.api = CLAP_WINDOW_API_X11;
        window.x11 = host_window;
        return gui->create(p->plugin(), CLAP_WINDOW_API_X11, false) &&
               gui->set_parent(p->plugin(), &window);
    }

    editor_test::x11_host x11;
    Display* display = nullptr;
    Window host_window = 0;
    std::unique_ptr<clap_test::clap_module> module;
    std::unique_ptr<clap_test::clap_instance> p;
    const clap_plugin_gui* gui = nullptr;
};

TEST_F(ClapGui, EmbedsInTheHostWindowOnTheHostsLoop) {
    ASSERT_TRUE(embed());
    // One timer and the panel's X connection, registered with the host.
    ASSERT_EQ(p->records().timers.size(), 1u);
    EXPECT_EQ(p->records().timers[0].second, 30u);
    ASSERT_EQ(p->records().fds.size(), 1u);
    EXPECT_TRUE(p->records().fds[0].second & CLAP_POSIX_FD_READ);
    EXPECT_TRUE(gui->show(p->plugin()));
    host_loop(3);
    const Window panel = panel_window();
    ASSERT_NE(panel, 0u);
    EXPECT_EQ(editor_test::window_size(display, panel), std::make_pair(480, 400));

    // A click on the Brass tab switches Brass off; the host hears of it at its next flush, as
    // one gesture.
    const int flushes = p->records().flush_requests;
    click(panel, 297 + 10, 112 + 10);
    for (int i = 0; i < 50 && p->records().flush_requests == flushes; ++i) host_loop(1);
    EXPECT_GT(p->records().flush_requests, flushes);
    EXPECT_EQ(p->value(2), 0.0);
    p->flush();
    const auto& told = p->out_values();
    ASSERT_EQ(told.size(), 3u);
    EXPECT_EQ(told[0].type, CLAP_EVENT_PARAM_GESTURE_BEGIN);
    EXPECT_EQ(told[1].type, CLAP_EVENT_PARAM_VALUE);
    EXPECT_EQ(told[1].value, 0.0);
    EXPECT_EQ(told[2].type, CLAP_EVENT_PARAM_GESTURE_END);
    for (const auto& e : told) EXPECT_EQ(e.id, 2u);
    // Told once.
    p->flush();
    EXPECT_TRUE(p->out_values().empty());

    // Processing, the panel's change is told at the block's first frame, before a value a
    // controller sets later in the block.
    click(panel, 297 + 10, 112 + 10);
    host_loop(10);
    ASSERT_TRUE(p->activate(44100.0, 1, 256));
    p->add_midi(5, 0xB0, 86, 127);  // Contour
    p->process(256);
    ASSERT_EQ(p->out_values().size(), 4u);
    EXPECT_EQ(p->out_values()[1].id, 2u);
    EXPECT_EQ(p->out_values()[1].value, 1.0);
    EXPECT_EQ(p->out_values()[3].id, 7u);
    EXPECT_EQ(p->out_values()[3].time, 5u);
    EXPECT_EQ(p->records().unordered_out, 0);
    p->deactivate();

    // Closed, the panel gives its timer and connection back; it opens again as the first time.
    gui->destroy(p->plugin());
    EXPECT_TRUE(p->records().timers.empty());
    EXPECT_TRUE(p->records().fds.empty());
    XSync(display, False);
    EXPECT_EQ(panel_window(), 0u);
    ASSERT_TRUE(embed());
    host_loop(2);
    EXPECT_NE(panel_window(), 0u);
    EXPECT_EQ(p->records().timers.size(), 1u);
    gui->destroy(p->plugin());
}

// MIDI learn through the panel: armed by its button, the next controller (in a process call)
// binds to the parameter the user touched last, and from then on drives it; the host is told
// of every value the controller sets.
TEST_F(ClapGui, LearnBindsTheNextControllerToTheTouchedParameter) {
    ASSERT_TRUE(embed());
    ASSERT_TRUE(p->activate(44100.0, 1, 256));
    host_loop(3);
    const Window panel = panel_window();
    ASSERT_NE(panel, 0u);
    click(panel, 297 + 10, 112 + 10);  // Brass: the parameter touched last
    host_loop(10);
    ASSERT_EQ(p->value(2), 0.0);
    click(panel, 306 + 8, 11 + 8);  // learn
    host_loop(10);
    p->add_midi(10, 0xB1, 20, 127);  // controller 20 on channel 2: bound, Brass unchanged
    p->process(256);
    EXPECT_EQ(p->value(2), 0.0);
    p->add_midi(10, 0xB1, 20, 127);
    p->process(256);
    EXPECT_EQ(p->value(2), 1.0);
    bool told = false;
    for (const auto& v : p->out_values()) told = told || (v.id == 2 && v.value == 1.0);
    EXPECT_TRUE(told);
    gui->destroy(p->plugin());
}

}  // namespace
#endif
