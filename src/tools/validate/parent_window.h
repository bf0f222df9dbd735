#pragma once
// A top-level window to parent a plug-in's editor, as a host makes one. On Linux Xlib is loaded
// at run time, so the validator needs no X libraries where no display exists.
#include <cstdlib>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace validate {

// A top-level window to parent the editor, made on the thread that uses it. On Linux Xlib is
// loaded at run time, so the validator needs no X libraries where no display exists.
class ParentWindow {
  public:
    ParentWindow() {
#if defined(_WIN32)
        hwnd_ = CreateWindowExA(0, "STATIC", "ostrel-validate", WS_OVERLAPPEDWINDOW, 0, 0, 640, 480,
                                nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
        if (hwnd_) ShowWindow(hwnd_, SW_SHOWNOACTIVATE);
#else
        if (!std::getenv("DISPLAY")) return;
        x11_ = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        if (!x11_) return;
        open_ = reinterpret_cast<void* (*)(const char*)>(dlsym(x11_, "XOpenDisplay"));
        close_ = reinterpret_cast<int (*)(void*)>(dlsym(x11_, "XCloseDisplay"));
        auto screen = reinterpret_cast<int (*)(void*)>(dlsym(x11_, "XDefaultScreen"));
        auto root = reinterpret_cast<unsigned long (*)(void*, int)>(dlsym(x11_, "XRootWindow"));
        auto create =
            reinterpret_cast<unsigned long (*)(void*, unsigned long, int, int, unsigned, unsigned,
                                               unsigned, unsigned long, unsigned long)>(
                dlsym(x11_, "XCreateSimpleWindow"));
        auto map = reinterpret_cast<int (*)(void*, unsigned long)>(dlsym(x11_, "XMapWindow"));
        flush_ = reinterpret_cast<int (*)(void*)>(dlsym(x11_, "XFlush"));
        destroy_ = reinterpret_cast<int (*)(void*, unsigned long)>(dlsym(x11_, "XDestroyWindow"));
        if (!open_ || !close_ || !screen || !root || !create || !map || !flush_ || !destroy_)
            return;
        display_ = open_(nullptr);
        if (!display_) return;
        window_ = create(display_, root(display_, screen(display_)), 0, 0, 640, 480, 0, 0, 0);
        map(display_, window_);
        flush_(display_);
#endif
    }
    ~ParentWindow() {
#if defined(_WIN32)
        if (hwnd_) DestroyWindow(hwnd_);
#else
        if (display_) {
            if (!destroyed_) destroy_(display_, window_);
            flush_(display_);
            close_(display_);
        }
        if (x11_) dlclose(x11_);
#endif
    }
    // What effEditOpen takes: a window handle, or an X11 window id.
    void* handle() const {
#if defined(_WIN32)
        return hwnd_;
#else
        return display_ ? reinterpret_cast<void*>(window_) : nullptr;
#endif
    }
    // The host destroys its window while the editor is still open in it.
    void destroy() {
#if defined(_WIN32)
        if (hwnd_) DestroyWindow(hwnd_);
        hwnd_ = nullptr;
#else
        if (display_ && window_) {
            destroy_(display_, window_);
            flush_(display_);
            // The id now names no window; handle() keeps answering it, as a stale host does.
            destroyed_ = true;
        }
#endif
    }
#if !defined(_WIN32)
    // The process's X error handler (what XSetErrorHandler would replace); null without X.
    void* error_handler() const {
        if (!x11_) return nullptr;
        auto set = reinterpret_cast<void* (*)(void*)>(dlsym(x11_, "XSetErrorHandler"));
        if (!set) return nullptr;
        void* current = set(nullptr);
        set(current);
        return current;
    }
#endif
    void pump() {
#if defined(_WIN32)
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
#else
        if (display_) flush_(display_);
#endif
    }

  private:
#if defined(_WIN32)
    HWND hwnd_ = nullptr;
#else
    void* x11_ = nullptr;
    void* display_ = nullptr;
    unsigned long window_ = 0;
    bool destroyed_ = false;
    void* (*open_)(const char*) = nullptr;
    int (*close_)(void*) = nullptr;
    int (*flush_)(void*) = nullptr;
    int (*destroy_)(void*, unsigned long) = nullptr;
#endif
};

}  // namespace validate
