#include "lv2/ui/panel_holder.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstring>

namespace {

// Xlib's error handler belongs to the process: ours is in place only around our own requests,
// on the user-interface thread, and the one before it comes back afterwards.
int g_errors = 0;

int count_error(Display*, XErrorEvent*) {
    ++g_errors;
    return 0;
}

class error_count {
  public:
    explicit error_count(Display* display) : display_(display) {
        g_errors = 0;
        previous_ = XSetErrorHandler(count_error);
    }
    ~error_count() { XSetErrorHandler(previous_); }
    // Every request so far answered: did any fail?
    bool failed() {
        XSync(display_, False);
        return g_errors != 0;
    }

  private:
    Display* display_;
    XErrorHandler previous_ = nullptr;
};

}  // namespace

lv2_panel_holder::~lv2_panel_holder() {
    if (!display_) return;
    if (window_) {
        error_count errors(display_);
        XDestroyWindow(display_, static_cast<Window>(window_));
        errors.failed();  // the host may have destroyed its window, and ours in it, before
    }
    XCloseDisplay(display_);
}

bool lv2_panel_holder::create(int width, int height) {
    if (display_ || width <= 0 || height <= 0) return false;
    display_ = XOpenDisplay(nullptr);
    if (!display_) return false;
    error_count errors(display_);
    XSetWindowAttributes attributes{};
    attributes.background_pixel = BlackPixel(display_, DefaultScreen(display_));
    const Window window =
        XCreateWindow(display_, DefaultRootWindow(display_), 0, 0, static_cast<unsigned>(width),
                      static_cast<unsigned>(height), 0, CopyFromParent, InputOutput, CopyFromParent,
                      CWBackPixel, &attributes);
    if (errors.failed() || !window) return false;
    window_ = window;
    // Named, for whoever looks for the panel among the host's windows (our own tests).
    XStoreName(display_, window, "Mallowgrove panel");
    errors.failed();
    return true;
}

void lv2_panel_holder::show(const char* title) {
    if (!display_ || !window_ || adopted_) return;
    const Window window = static_cast<Window>(window_);
    error_count errors(display_);
    XStoreName(display_, window, title);
    // Closed from the window manager's button: the host hears it from the next idle call.
    Atom protocol = XInternAtom(display_, "WM_DELETE_WINDOW", False);
    delete_atom_ = protocol;
    XSetWMProtocols(display_, window, &protocol, 1);
    XSelectInput(display_, window, StructureNotifyMask);
    // A fixed size: the panel is drawn from bitmaps of one size.
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display_, window, &attributes)) {
        XSizeHints* hints = XAllocSizeHints();
        if (hints) {
            hints->flags = PMinSize | PMaxSize;
            hints->min_width = hints->max_width = attributes.width;
            hints->min_height = hints->max_height = attributes.height;
            XSetWMNormalHints(display_, window, hints);
            XFree(hints);
        }
    }
    XMapRaised(display_, window);
    errors.failed();
}

void lv2_panel_holder::hide() {
    if (!display_ || !window_ || adopted_) return;
    error_count errors(display_);
    XUnmapWindow(display_, static_cast<Window>(window_));
    errors.failed();
}

bool lv2_panel_holder::close_requested() {
    if (!display_ || !window_ || adopted_) return false;
    bool requested = false;
    error_count errors(display_);
    while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type == ClientMessage && event.xclient.format == 32 &&
            static_cast<unsigned long>(event.xclient.data.l[0]) == delete_atom_)
            requested = true;
    }
    return requested;
}

bool lv2_panel_holder::adopt(uintptr_t parent) {
    if (adopted_) return true;
    if (!display_ || !window_ || !parent) return false;
    error_count errors(display_);
    XReparentWindow(display_, static_cast<Window>(window_), static_cast<Window>(parent), 0, 0);
    // Shown only once inside: mapped beside the desktop's windows it would be a stray one.
    if (errors.failed()) return false;
    XMapWindow(display_, static_cast<Window>(window_));
    if (errors.failed()) return false;
    adopted_ = true;
    return true;
}
