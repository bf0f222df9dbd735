// Three host threads at once: audio blocks, automation every millisecond, and the editor's
// open / idle / close with panic commands. Races show under the thread sanitizer; crashes,
// bad samples and writes outside the block show anywhere.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <set>
#include <thread>

#include "tools/validate/checks.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace validate {

namespace {

// A top-level window to parent the editor, made on the thread that uses it. On Linux Xlib is
// loaded at run time, so the validator needs no X libraries where no display exists.
class ParentWindow {
  public:
    // Each early return below leaves display_ null, so handle() gives null and the destructor only
    // unloads the library if it was loaded.
    ParentWindow() {
#if defined(_WIN32)
        hwnd_ = CreateWindowExA(0, "STATIC", "ostrel-validate", WS_OVERLAPPEDWINDOW, 0, 0, 640, 480,
                                nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
        if (hwnd_) ShowWindow(hwnd_, SW_SHOWNOACTIVATE);
#else
        if (!std::getenv("DISPLAY")) return;
        // RTLD_LOCAL keeps Xlib's symbols from resolving references in libraries loaded later,
        // such as a plug-in's own.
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
        // All symbols are checked before the display is opened, so a non-null display_ also means
        // that flush_, destroy_ and close_ can be called. pump() and the destructor rely on that
        // and test display_ alone.
        if (!open_ || !close_ || !screen || !root || !create || !map || !flush_ || !destroy_)
            return;
        display_ = open_(nullptr);
        if (!display_) return;
        window_ = create(display_, root(display_, screen(display_)), 0, 0, 640, 480, 0, 0, 0);
        map(display_, window_);
        // Requests wait in Xlib's buffer until flushed. An editor using its own connection would
        // otherwise name a parent the server has not created yet.
        flush_(display_);
#endif
    }
    ~ParentWindow() {
#if defined(_WIN32)
        if (hwnd_) DestroyWindow(hwnd_);
#else
        // The library goes last, because destroy_, flush_ and close_ point into it.
        if (display_) {
            destroy_(display_, window_);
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
        // The X11 id is an integer carried in a pointer and must not be dereferenced.
        return display_ ? reinterpret_cast<void*>(window_) : nullptr;
#endif
    }
    void pump() {
#if defined(_WIN32)
        MSG msg;
        // The null window argument takes messages for any window of the calling thread, so this
        // must run on the thread that made the window.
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
    void* (*open_)(const char*) = nullptr;
    int (*close_)(void*) = nullptr;
    int (*flush_)(void*) = nullptr;
    int (*destroy_)(void*, unsigned long) = nullptr;
#endif
};

}  // namespace

// The calling thread plays the audio role and two helper threads share the same instance. The run
// ends after thread_seconds or at the first bad block, and both helpers are joined before the
// instance goes away.
void check_threads(const Options& o, Report& r) {
    auto inst = fresh(o, r, 44100.f, 256);
    if (!inst) return;
    const int nparams = inst->fx()->numParams;
    const bool has_editor = (inst->fx()->flags & effFlagsHasEditor) != 0;
    std::atomic<bool> stop{false};
    std::atomic<long> automations{0}, opens{0}, idles{0}, panics{0};
    std::atomic<bool> windowed{false};

    std::thread automation([&] {
        // Each thread has its own generator with its own seed offset, so no generator state is
        // shared. The random values repeat for a given seed, but the interleaving does not.
        Rng rng(o.seed + 1);
        while (!stop.load()) {
            if (nparams > 0) {
                int i = rng.range(0, nparams - 1);
                inst->host().set_parameter(i, rng.unit());
                inst->host().get_parameter(i);
                ++automations;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });

    std::thread ui([&] {
        Rng rng(o.seed + 2);
        std::unique_ptr<ParentWindow> window;
        // Created and destroyed inside this lambda, because Windows lets only the creating thread
        // destroy a window.
        if (o.editor && has_editor) window.reset(new ParentWindow());
        // Without a usable window the editor is never opened, but an existing editor is still
        // asked for its size and idled.
        windowed = window && window->handle();
        char text[64];
        while (!stop.load()) {
            ERect rect{};
            if (has_editor) inst->host().editor_get_rect(&rect);
            if (windowed) {
                inst->host().editor_open(window->handle());
                ++opens;
            }
            // One pass keeps the editor open for about 10 x 3 ms. A stop request ends this loop
            // early but not the outer pass, so an opened editor still reaches editor_close below.
            for (int k = 0; k < 10 && !stop.load(); ++k) {
                if (has_editor) inst->host().editor_idle();
                ++idles;
                if (window) window->pump();
                if (nparams > 0)
                    inst->host().dispatch(effGetParamDisplay, rng.range(0, nparams - 1), 0, text);
                std::this_thread::sleep_for(std::chrono::milliseconds(3));
            }
            // A negative panic_index turns the panic commands off.
            if (o.panic_index >= 0) {
                inst->host().set_parameter(o.panic_index, 1.f);
                ++panics;
            }
            if (windowed) inst->host().editor_close();
            // Some hosts idle the editor whether or not it is open.
            if (has_editor)
                for (int k = 0; k < 3; ++k) inst->host().editor_idle();
        }
    });

    Rng rng(o.seed);
    EventBlock ev;
    std::string why;
    long blocks = 0;
    // A fractional duration works to the millisecond: 0.5 seconds becomes 500 ms. Blocks run back
    // to back until then, without pacing to real time.
    const auto end = std::chrono::steady_clock::now() +
                     std::chrono::milliseconds(static_cast<long>(o.thread_seconds * 1000));
    while (std::chrono::steady_clock::now() < end) {
        ev.clear();
        // The chord starts in blocks 0, 8, 16 and is released in blocks 5, 13, 21, so each cycle
        // has held notes and a release at random offsets.
        if (blocks % 8 == 0)
            for (int note : kHeldChord) ev.note_on(rng.range(0, 255), note, rng.range(1, 127));
        if (blocks % 8 == 5)
            for (int note : kHeldChord) ev.note_off(rng.range(0, 255), note);
        // About one block in four carries a controller. The numbers stop at 119, below the
        // channel-mode messages that would end notes.
        if (rng.range(0, 3) == 0) ev.cc(rng.range(0, 255), rng.range(1, 119), rng.range(0, 127));
        if (!inst->run(&ev, 256, &why)) {
            r.fail("block %ld: %s", blocks, why.c_str());
            // Leaves the loop instead of returning: destroying a std::thread that has not been
            // joined terminates the program.
            break;
        }
        Scan s = inst->last_scan();
        if (!s.clean()) {
            r.fail("block %ld: %s", blocks, s.describe().c_str());
            break;
        }
        ++blocks;
    }
    stop = true;
    automation.join();
    ui.join();
    // Read after both joins, so the counters are final.
    r.note("%ld blocks, %ld automation calls, %ld editor opens (%s), %ld idles, %ld panics", blocks,
           automations.load(), opens.load(),
           windowed ? "in a window" : (has_editor ? "no window system: idle only" : "no editor"),
           idles.load(), panics.load());
}

}  // namespace validate
