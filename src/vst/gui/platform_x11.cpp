// X11 back-end: a child window of the host's window, on a display connection of its own, shown
// from the frame's canvas. Its events are read on the host's idle calls (the host runs the
// editor on one user-interface thread), so no thread of ours and no event loop is needed.
// A program that is its own host asks for a top-level window instead: the same window with a
// title, a fixed size and the window manager's close button, whose connection the program's
// own event loop watches.
//
// Xlib has one error handler per process, and its default ends the process. The host's window
// may be gone before the editor closes, or the id it passes may be stale: our requests then
// fail with BadWindow. Our handler is installed only while our own requests run (and until
// XSync has brought back their errors), takes the errors of our own display connections, and
// passes every other to the handler it replaced, which it restores afterwards.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <vector>

#include "vst/gui/gui.h"
#include "vst/gui/platform.h"

namespace {

class x11_window;

// Displays of ours whose requests are under way, the handler ours replaced, and how many
// scopes are open (editors of several instances may run on several threads).
struct x_error_routing {
    std::mutex mutex;
    std::vector<x11_window*> windows;
    XErrorHandler previous = nullptr;
    int depth = 0;
};

x_error_routing& routing() {
    static x_error_routing r;
    return r;
}

int on_x_error(Display* display, XErrorEvent* error);

class x11_window : public gui_platform_window {
  public:
    ~x11_window() override {
        if (display) {
            {
                error_scope scope(this);
                if (image) {
                    image->data = nullptr;  // the canvas owns the pixels
                    XDestroyImage(image);
                }
                if (gc) XFreeGC(display, gc);
                // Hosts often destroy their window (and with it ours) before closing the
                // editor: a window that is gone is not destroyed again.
                if (window) {
                    XSync(display, False);
                    XEvent event;
                    while (!destroyed &&
                           XCheckTypedWindowEvent(display, window, DestroyNotify, &event))
                        destroyed = true;
                    if (!destroyed) XDestroyWindow(display, window);
                }
            }
            XCloseDisplay(display);
        }
    }

    // An error of this window's connection, taken by our handler.
    void note_error(const XErrorEvent& error) {
        ++errors;
        // Our window, or the parent it was made in, does not exist (any more).
        if (error.error_code == BadWindow || error.error_code == BadDrawable ||
            error.error_code == BadMatch)
            destroyed = true;
    }
    Display* connection() const { return display; }

    // A child of `parent`, or with a `title` a top-level window on the default screen.
    bool create(Window parent, CFrame* owner, const char* title = nullptr) {
        frame = owner;
        display = XOpenDisplay(nullptr);
        if (!display) {
            std::fprintf(stderr, "editor: cannot open the X display; the editor has no window\n");
            return false;
        }
        error_scope scope(this);
        int screen = DefaultScreen(display);
        if (title) parent = RootWindow(display, screen);
        Visual* visual = DefaultVisual(display, screen);
        int depth = DefaultDepth(display, screen);
        // The canvas words are 0x00RRGGBB: exactly a 24- or 32-bit TrueColor image.
        if ((depth != 24 && depth != 32) || visual->red_mask != 0xFF0000 ||
            visual->green_mask != 0xFF00 || visual->blue_mask != 0xFF) {
            std::fprintf(stderr, "editor: X visual of depth %d is not 24-bit RGB; no window\n",
                         depth);
            return false;
        }
        const gui_canvas& canvas = frame->getCanvas();
        XSetWindowAttributes attributes{};
        attributes.background_pixmap = None;
        attributes.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask |
                                PointerMotionMask | StructureNotifyMask;
        window = XCreateWindow(display, parent, 0, 0, canvas.width, canvas.height, 0, depth,
                               InputOutput, visual, CWBackPixmap | CWEventMask, &attributes);
        if (!window) return false;
        if (title) decorate(title, canvas.width, canvas.height);
        gc = XCreateGC(display, window, 0, nullptr);
        char* pixels = reinterpret_cast<char*>(const_cast<uint32_t*>(canvas.pixels.data()));
        image = XCreateImage(display, visual, depth, ZPixmap, 0, pixels, canvas.width,
                             canvas.height, 32, canvas.width * 4);
        if (!image) return false;
        image->byte_order = LSBFirst;  // the canvas words in this machine's order
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        image->byte_order = MSBFirst;
#endif
        XMapWindow(display, window);
        XSync(display, False);
        if (destroyed) {
            std::fprintf(
                stderr,
                "editor: the host's window 0x%lx does not exist; the editor has no window\n",
                static_cast<unsigned long>(parent));
            return false;
        }
        return true;
    }

    void pump() override {
        error_scope scope(this);
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            switch (event.type) {
                case DestroyNotify:
                    if (event.xdestroywindow.window == window) destroyed = true;
                    break;
                case Expose:
                    if (event.xexpose.count == 0) present(frame->getViewSize());
                    break;
                case ClientMessage:
                    if (wm_delete != None &&
                        static_cast<Atom>(event.xclient.data.l[0]) == wm_delete)
                        close_wanted = true;
                    break;
                case ButtonPress:
                    if (event.xbutton.button <= 3)
                        frame->onMouseDown({event.xbutton.x, event.xbutton.y},
                                           buttons(event.xbutton.button));
                    break;
                case MotionNotify:
                    // Moves without a button too: an open menu follows the pointer.
                    frame->onMouseMoved({event.xmotion.x, event.xmotion.y},
                                        ((event.xmotion.state & Button1Mask) ? kLButton : 0) |
                                            modifiers(event.xmotion.state));
                    break;
                case ButtonRelease:
                    if (event.xbutton.button <= 3)
                        frame->onMouseUp({event.xbutton.x, event.xbutton.y},
                                         buttons(event.xbutton.button));
                    break;
                default:
                    break;
            }
        }
    }

    void present(const gui_rect& area) override {
        if (destroyed) return;
        gui_rect r = area.intersect({0, 0, image->width, image->height});
        if (r.empty()) return;
        error_scope scope(this);
        XPutImage(display, window, gc, image, r.left, r.top, r.left, r.top, r.width(), r.height());
    }

    void* handle() const override {
        return reinterpret_cast<void*>(static_cast<uintptr_t>(window));
    }

    int event_fd() const override {
        return display ? ConnectionNumber(display) : -1;
    }
    bool close_requested() const override {
        return close_wanted || destroyed;
    }

  private:
    // What a top-level window tells the window manager: its title and class, a size that
    // cannot change (the panel is a fixed bitmap), and that we take the close button
    // ourselves rather than have the connection cut.
    void decorate(const char* title, int width, int height) {
        XStoreName(display, window, title);
        XClassHint* class_hint = XAllocClassHint();
        if (class_hint) {
            char name[] = "mallowgrove", klass[] = "Mallowgrove";
            class_hint->res_name = name;
            class_hint->res_class = klass;
            XSetClassHint(display, window, class_hint);
            XFree(class_hint);
        }
        XSizeHints* size = XAllocSizeHints();
        if (size) {
            size->flags = PMinSize | PMaxSize;
            size->min_width = size->max_width = width;
            size->min_height = size->max_height = height;
            XSetWMNormalHints(display, window, size);
            XFree(size);
        }
        wm_delete = XInternAtom(display, "WM_DELETE_WINDOW", False);
        XSetWMProtocols(display, window, &wm_delete, 1);
    }

    // Our handler for the duration of some requests of this window, and XSync at its end so
    // their errors arrive while it is installed.
    class error_scope {
      public:
        explicit error_scope(x11_window* w) : w_(w) {
            x_error_routing& r = routing();
            std::lock_guard<std::mutex> lock(r.mutex);
            if (r.depth++ == 0) r.previous = XSetErrorHandler(on_x_error);
            r.windows.push_back(w_);
        }
        ~error_scope() {
            XSync(w_->display, False);
            x_error_routing& r = routing();
            std::lock_guard<std::mutex> lock(r.mutex);
            auto at = std::find(r.windows.begin(), r.windows.end(), w_);
            if (at != r.windows.end()) r.windows.erase(at);
            if (--r.depth == 0) XSetErrorHandler(r.previous);
        }
        error_scope(const error_scope&) = delete;
        error_scope& operator=(const error_scope&) = delete;

      private:
        x11_window* w_;
    };

    static int modifiers(unsigned int state) {
        return ((state & ShiftMask) ? kShift : 0) | ((state & ControlMask) ? kControl : 0);
    }

    static int buttons(unsigned int button) {
        return button == Button1 ? kLButton : button == Button2 ? kMButton : kRButton;
    }

    CFrame* frame = nullptr;
    Display* display = nullptr;
    Window window = 0;
    GC gc = nullptr;
    XImage* image = nullptr;
    bool destroyed = false;     // the host destroyed its window, and ours with it
    Atom wm_delete = None;      // top level: the window manager's close message
    bool close_wanted = false;  // top level: the close button was pressed
    int errors = 0;             // X errors of our requests, taken by our handler
};

int on_x_error(Display* display, XErrorEvent* error) {
    XErrorHandler previous = nullptr;
    {
        x_error_routing& r = routing();
        std::lock_guard<std::mutex> lock(r.mutex);
        for (x11_window* w : r.windows) {
            if (w->connection() == display) {
                w->note_error(*error);
                return 0;
            }
        }
        previous = r.previous;
    }
    // Not ours: the host's (or another library's) handler decides.
    return previous ? previous(display, error) : 0;
}

}  // namespace

std::unique_ptr<gui_platform_window> gui_platform_window_create(void* parent, CFrame* frame) {
    auto window = std::make_unique<x11_window>();
    if (!window->create(static_cast<Window>(reinterpret_cast<uintptr_t>(parent)), frame))
        return nullptr;
    return window;
}

std::unique_ptr<gui_platform_window> gui_platform_toplevel_create(CFrame* frame,
                                                                  const char* title) {
    auto window = std::make_unique<x11_window>();
    if (!window->create(0, frame, title ? title : "")) return nullptr;
    return window;
}
