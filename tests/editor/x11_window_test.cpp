// The X11 back-end inside a real window: a host window on a private Xvfb server takes the
// editor as its child; a click arrives as an X event; a screenshot of the host window must show
// exactly the editor's canvas.
#if !defined(_WIN32) && defined(OSTREL_HAVE_X11)
#include <chrono>
#include <cstdlib>
#include <thread>

#include "editor_fixture.h"
#include "vst/gui/platform.h"
// Last: Xlib's macros (None, Bool, Status) would clash with the test framework's names.
#include "x11/x11_host.h"

namespace editor_test {
namespace {

class EditorX11 : public EditorFixture {
  protected:
    void SetUp() override {
        // Magenta behind the editor: a pixel it does not draw shows in the screenshot.
        const std::string why = x11.open({"import", "convert"}, 20, 20, 0x00FF00FF);
        if (!why.empty()) GTEST_SKIP() << why;
        display = x11.display;
        ASSERT_NE(display, nullptr);
        host_window = x11.window;
        EditorFixture::SetUp();
    }

    // Lets the host's idle calls run the editor's X traffic for a moment.
    void idle_for(int rounds) {
        for (int i = 0; i < rounds; ++i) {
            idle();
            XSync(display, False);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    void send_button(Window w, int type, int x, int y, unsigned int button = Button1) {
        editor_test::send_button(display, w, type, x, y, button);
    }

    void send_motion(Window w, int x, int y, unsigned int state) {
        XEvent e{};
        e.xmotion.type = MotionNotify;
        e.xmotion.display = display;
        e.xmotion.window = w;
        e.xmotion.root = DefaultRootWindow(display);
        e.xmotion.x = x;
        e.xmotion.y = y;
        e.xmotion.state = state;
        e.xmotion.same_screen = True;
        XSendEvent(display, w, True, PointerMotionMask, &e);
        XFlush(display);
    }

    // Screenshot of the host window, kept as `name`.png, compared pixel by pixel with the
    // canvas (kept as `name`-canvas.png).
    void expect_screen_matches_canvas(const std::string& name) {
        const std::string shot = artifact_dir() + "/" + name + ".png";
        ASSERT_EQ(import_window(x11.server->display, host_window, shot), 0);
        const gui_canvas& canvas = frame()->getCanvas();
        ASSERT_TRUE(write_canvas_png(canvas, artifact_dir() + "/" + name + "-canvas.png"));
        std::vector<uint32_t> pixels;
        ASSERT_TRUE(read_png(shot, canvas.width, canvas.height, &pixels));
        EXPECT_EQ(count_differences(canvas, pixels), 0) << shot;
    }

    x11_host x11;
    Display* display = nullptr;
    Window host_window = 0;
};

TEST_F(EditorX11, ShowsTheCanvasInAChildOfTheHostWindowAndTakesClicks) {
    ASSERT_TRUE(open(reinterpret_cast<void*>(static_cast<uintptr_t>(host_window))));
    ASSERT_TRUE(frame()->hasWindow());
    idle_for(5);
    EXPECT_EQ(shown(FLUTE_TAG), 1);
    expect_screen_matches_canvas("editor-x11-open");

    // A click on the Brass tab, as the X server delivers it to the editor's window.
    const auto child =
        static_cast<Window>(reinterpret_cast<uintptr_t>(frame()->getWindow()->handle()));
    const CPoint p = centre_of(BRASS_TAG);
    send_button(child, ButtonPress, p.x, p.y);
    send_button(child, ButtonRelease, p.x, p.y);
    idle_for(5);
    ASSERT_EQ(host.automated.size(), 1u);
    EXPECT_EQ(host.automated[0].first, BRASS_TAG);
    EXPECT_FLOAT_EQ(host.automated[0].second, 0.0f);
    EXPECT_EQ(shown(BRASS_TAG), 0);
    // A controller turns Volume up: the window follows at the next idle.
    effect->setParameter(effect, VOLUME_TAG, 1.0f);
    idle_for(3);
    EXPECT_EQ(shown(VOLUME_TAG), 31);
    expect_screen_matches_canvas("editor-x11-changed");

    close();
    idle_for(2);
    // Reopening in the same host window works as the first time.
    ASSERT_TRUE(open(reinterpret_cast<void*>(static_cast<uintptr_t>(host_window))));
    idle_for(5);
    expect_screen_matches_canvas("editor-x11-reopened");
}

// The panel as a player meets it, shown in a real window: after a vertical drag, with a stop
// at 0.3 (dark, as it is silent), and with the option menu open.
TEST_F(EditorX11, VerticalDragStopBelowHalfAndTheOptionMenuOnScreen) {
    ASSERT_TRUE(open(reinterpret_cast<void*>(static_cast<uintptr_t>(host_window))));
    idle_for(3);
    const auto child =
        static_cast<Window>(reinterpret_cast<uintptr_t>(frame()->getWindow()->handle()));
    // Volume from 0.5, dragged up 60 pixels in 3-pixel steps: 0.8.
    const CPoint v = centre_of(VOLUME_TAG);
    send_button(child, ButtonPress, v.x, v.y);
    for (int i = 1; i <= 20; ++i) send_motion(child, v.x + i % 3, v.y - 3 * i, Button1Mask);
    send_button(child, ButtonRelease, v.x, v.y - 60);
    idle_for(5);
    EXPECT_NEAR(control_get_parameter(registry, VOLUME_TAG), 0.8f, 1e-5f);
    EXPECT_EQ(shown(VOLUME_TAG), static_cast<int>(0.8f * 31));
    expect_screen_matches_canvas("editor-x11-vertical-drag");

    effect->setParameter(effect, BRASS_TAG, 0.3f);
    idle_for(3);
    EXPECT_EQ(shown(BRASS_TAG), 0);
    expect_screen_matches_canvas("editor-x11-stop-0.3");

    send_button(child, ButtonPress, 24, 250, Button3);
    send_button(child, ButtonRelease, 24, 250, Button3);
    idle_for(3);
    ASSERT_NE(frame()->getMenu(), nullptr);
    const CRect save = frame()->getMenu()->rowRect(1);  // "Save patch..."
    send_motion(child, save.left + 40, save.top + save.height() / 2, 0);
    idle_for(3);
    EXPECT_EQ(frame()->getMenu()->getHovered(), 1);
    expect_screen_matches_canvas("editor-x11-option-menu");
    // A click beside it closes it, and the window shows the panel again.
    send_button(child, ButtonPress, 460, 380);
    send_button(child, ButtonRelease, 460, 380);
    idle_for(3);
    EXPECT_EQ(frame()->getMenu(), nullptr);
    expect_screen_matches_canvas("editor-x11-menu-closed");
}

TEST_F(EditorX11, HostDestroyingItsWindowBeforeCloseIsSurvived) {
    ASSERT_TRUE(open(reinterpret_cast<void*>(static_cast<uintptr_t>(host_window))));
    idle_for(3);
    XDestroyWindow(display, host_window);  // takes the editor's child window along
    XSync(display, False);
    host_window = 0;
    effect->setParameter(effect, VOLUME_TAG, 0.0f);
    idle();   // may still draw before it learns the window is gone
    close();  // Xlib's default error handler would end the process on a stale window
    SUCCEED();
}

int g_host_errors = 0;
int count_host_error(Display*, XErrorEvent*) {
    ++g_host_errors;
    return 0;
}

// A stale or bogus parent id: the editor opens without a window and the host lives on. The
// host's own error handler stays installed and still receives its own display's errors.
TEST_F(EditorX11, ABogusParentLeavesTheEditorWindowlessAndTheHostsHandlerInPlace) {
    XSetErrorHandler(count_host_error);
    g_host_errors = 0;
    Window gone = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 10, 10, 0, 0, 0);
    XDestroyWindow(display, gone);
    XSync(display, False);
    for (Window bogus : {gone, Window(0x7FFFFFF0)}) {
        ASSERT_TRUE(open(reinterpret_cast<void*>(static_cast<uintptr_t>(bogus))));
        EXPECT_FALSE(frame()->hasWindow());
        idle_for(2);
        close();
    }
    EXPECT_EQ(g_host_errors, 0) << "the editor's errors are its own";
    // Between our requests the host's handler is the one installed.
    XMapWindow(display, Window(0x7FFFFFF0));
    XSync(display, False);
    EXPECT_EQ(g_host_errors, 1);
    EXPECT_EQ(XSetErrorHandler(nullptr), count_host_error);
}

}  // namespace
}  // namespace editor_test
#endif
