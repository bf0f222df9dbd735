#pragma once
// A host's window on a private X server, for the tests that embed a panel or an editor in it:
// the server, DISPLAY pointed at it while the test runs, the test's own connection, and the
// X events a user's mouse would send. Include it last: Xlib's macros (None, Bool, Status)
// would clash with the test framework's names. Linux only, like the screenshot helpers.
#ifndef _WIN32
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "x11/screenshot.h"

// Last, for the same reason.
#include <X11/Xlib.h>

namespace editor_test {

class x11_host {
  public:
    x11_host() = default;
    ~x11_host();
    x11_host(const x11_host&) = delete;
    x11_host& operator=(const x11_host&) = delete;

    // Starts the server (Xvfb and every one of `programs` must be on PATH), points DISPLAY at
    // it and maps a 480x400 host window at (x, y) filled with `background`. Empty when the
    // server runs (`display` is then the connection, null when none could be made), else why
    // the test cannot run (a reason to skip).
    std::string open(const std::vector<std::string>& programs, int x = 0, int y = 0,
                     unsigned long background = 0);

    Display* display = nullptr;
    Window window = 0;
    std::unique_ptr<xvfb_server> server;

  private:
    bool display_set = false;
    std::string old_display;
};

// The one child of `parent` (a panel embedded in it), or 0 when it has none or several.
Window only_child(Display* display, Window parent);
// A window's width and height on the server ({0, 0} when it has none).
std::pair<int, int> window_size(Display* display, Window w);
// The first window named `name` at or under `top` (depth first), or 0.
Window find_named(Display* display, Window top, const char* name);
// One mouse button event at (x, y) in `w`, as the server would deliver it, flushed.
void send_button(Display* display, Window w, int type, int x, int y, unsigned int button = Button1);
// A press and a release of `button` at (x, y).
void click(Display* display, Window w, int x, int y, unsigned int button = Button1);
// ImageMagick's import of the window `w` on `display_name` into `png`; its exit status.
int import_window(const std::string& display_name, Window w, const std::string& png);

}  // namespace editor_test
#endif
