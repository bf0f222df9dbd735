// X11 back-end: a child window of the host's window, on a display connection of its own, shown
// from the frame's canvas. Its events are read on the host's idle calls (the host runs the
// editor on one user-interface thread), so no thread of ours and no event loop is needed.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdint>
#include <cstdio>

#include "vst/gui/gui.h"
#include "vst/gui/platform.h"

namespace {

class x11_window : public gui_platform_window {
  public:
    ~x11_window() override {
        if (image) {
            image->data = nullptr;  // the canvas owns the pixels
            XDestroyImage(image);
        }
        if (gc) XFreeGC(display, gc);
        // Hosts often destroy their window (and with it ours) before closing the editor; a
        // request on a window that is gone would end the host through Xlib's error handler.
        if (window && display) {
            XSync(display, False);
            XEvent event;
            while (!destroyed && XCheckTypedWindowEvent(display, window, DestroyNotify, &event))
                destroyed = true;
            if (!destroyed) XDestroyWindow(display, window);
        }
        if (display) XCloseDisplay(display);
    }

    bool create(Window parent, CFrame* owner) {
        frame = owner;
        display = XOpenDisplay(nullptr);
        if (!display) {
            std::printf("editor: cannot open the X display; the editor has no window\n");
            return false;
        }
        int screen = DefaultScreen(display);
        Visual* visual = DefaultVisual(display, screen);
        int depth = DefaultDepth(display, screen);
        // The canvas words are 0x00RRGGBB: exactly a 24- or 32-bit TrueColor image.
        if ((depth != 24 && depth != 32) || visual->red_mask != 0xFF0000 ||
            visual->green_mask != 0xFF00 || visual->blue_mask != 0xFF) {
            std::printf("editor: X visual of depth %d is not 24-bit RGB; no window\n", depth);
            return false;
        }
        const gui_canvas& canvas = frame->getCanvas();
        XSetWindowAttributes attributes{};
        attributes.background_pixmap = None;
        attributes.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask |
                                ButtonMotionMask | StructureNotifyMask;
        window = XCreateWindow(display, parent, 0, 0, canvas.width, canvas.height, 0, depth,
                               InputOutput, visual, CWBackPixmap | CWEventMask, &attributes);
        if (!window) return false;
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
        XFlush(display);
        return true;
    }

    void pump() override {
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
                case ButtonPress:
                    if (event.xbutton.button <= 3)
                        frame->onMouseDown({event.xbutton.x, event.xbutton.y},
                                           buttons(event.xbutton.button));
                    break;
                case MotionNotify:
                    frame->onMouseMoved({event.xmotion.x, event.xmotion.y},
                                        kLButton | modifiers(event.xmotion.state));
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
        XPutImage(display, window, gc, image, r.left, r.top, r.left, r.top, r.width(), r.height());
        XFlush(display);
    }

    void* handle() const override {
        return reinterpret_cast<void*>(static_cast<uintptr_t>(window));
    }

  private:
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
    bool destroyed = false;  // the host destroyed its window, and ours with it
};

}  // namespace

std::unique_ptr<gui_platform_window> gui_platform_window_create(void* parent, CFrame* frame) {
    auto window = std::make_unique<x11_window>();
    if (!window->create(static_cast<Window>(reinterpret_cast<uintptr_t>(parent)), frame))
        return nullptr;
    return window;
}
