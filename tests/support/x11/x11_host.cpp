/*
 * Sets up a mapped host window on a private X server and offers the queries and mouse events that
 * tests use on windows embedded in it. Opening goes in a fixed order: programs checked, server
 * started, DISPLAY redirected, connection made, window mapped; the destructor undoes it and copes
 * with an open that stopped halfway. The free functions take the display as an argument, so they
 * work on any connection.
 */
#include "x11/x11_host.h"

#ifndef _WIN32
#include <cstdlib>
#include <cstring>

#include "support.h"

namespace editor_test {

std::string x11_host::open(const std::vector<std::string>& programs, int x, int y,
                           unsigned long background) {
    std::vector<std::string> needed = {"Xvfb"};
    needed.insert(needed.end(), programs.begin(), programs.end());
    if (!have_programs(needed)) {
        std::string names;
        for (const std::string& n : needed) names += (names.empty() ? "" : ", ") + n;
        return "not installed: one of " + names;
    }
    server = std::make_unique<xvfb_server>();
    if (!server->running()) return "Xvfb did not start";
    const char* old = std::getenv("DISPLAY");
    old_display = old ? old : "";
    // Set only once DISPLAY is about to change, so after an early return the destructor leaves the
    // variable alone.
    display_set = true;
    test_support::set_env("DISPLAY", server->display.c_str());
    display = XOpenDisplay(server->display.c_str());
    if (!display) return "";  // the caller's check fails: the server runs but takes no one
    window =
        XCreateSimpleWindow(display, DefaultRootWindow(display), x, y, 480, 400, 0, 0, background);
    // Must come before the mapping: MapNotify is sent only to clients that have already asked for
    // it, and the loop below would otherwise wait forever.
    XSelectInput(display, window, StructureNotifyMask);
    XMapWindow(display, window);
    // Mapped on the server before anything is embedded in it.
    XEvent e;
    do XNextEvent(display, &e);
    while (e.type != MapNotify);
    return "";
}

x11_host::~x11_host() {
    // The connection goes while the server still runs, since Xlib's default handler for a lost
    // connection exits the whole process.
    if (display) XCloseDisplay(display);
    if (display_set) {
        // An unset DISPLAY and an empty one were both saved as "", and both end up unset.
        if (old_display.empty())
            test_support::unset_env("DISPLAY");
        else
            test_support::set_env("DISPLAY", old_display.c_str());
    }
    server.reset();
}

Window only_child(Display* display, Window parent) {
    Window root = 0, up = 0, *children = nullptr;
    unsigned int n = 0;
    XQueryTree(display, parent, &root, &up, &children, &n);
    // Only direct children are counted; a grandchild does not make the answer 0.
    const Window w = n == 1 ? children[0] : 0;
    if (children) XFree(children);
    return w;
}

std::pair<int, int> window_size(Display* display, Window w) {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(display, w, &a)) return {0, 0};
    return {a.width, a.height};
}

Window find_named(Display* display, Window top, const char* name) {
    char* own = nullptr;
    if (XFetchName(display, top, &own) && own) {
        // Compared before XFree, because the name is Xlib's memory and is gone afterwards.
        const bool match = std::strcmp(own, name) == 0;
        XFree(own);
        if (match) return top;
    }
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, top, &root, &parent, &children, &count)) return 0;
    Window found = 0;
    // Each child's whole subtree is searched before its next sibling, and the first hit stops the
    // loop, yet the list is still freed below.
    for (unsigned int i = 0; i < count && !found; ++i)
        found = find_named(display, children[i], name);
    if (children) XFree(children);
    return found;
}

void send_button(Display* display, Window w, int type, int x, int y, unsigned int button) {
    XEvent e{};
    e.xbutton.type = type;
    e.xbutton.display = display;
    e.xbutton.window = w;
    e.xbutton.root = DefaultRootWindow(display);
    e.xbutton.x = x;
    e.xbutton.y = y;
    e.xbutton.button = button;
    e.xbutton.same_screen = True;
    // The mask picks which clients get the event: those that selected presses or releases on w.
    // With propagation on, it climbs to an ancestor if none did.
    XSendEvent(display, w, True, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask, &e);
    // Without the flush the event could sit in Xlib's output buffer while the test waits for its
    // effect.
    XFlush(display);
}

void click(Display* display, Window w, int x, int y, unsigned int button) {
    send_button(display, w, ButtonPress, x, y, button);
    send_button(display, w, ButtonRelease, x, y, button);
}

int import_window(const std::string& display_name, Window w, const std::string& png) {
    // Window ids belong to the server, not to a connection, so a separate process can be given the
    // plain number.
    return run_program({"import", "-display", display_name, "-window", std::to_string(w), png});
}

}  // namespace editor_test
#endif
