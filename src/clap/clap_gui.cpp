// The organ's panel in the host's window: the same panel as the VST build's, embedded as a
// child of the window the host gives (an X11 window on Linux, an HWND on Windows). The host
// calls all of this on its main thread. On Linux the panel is driven by the host's main loop:
// a timer of the host's (clap.timer-support) draws what changed, and the panel's X connection
// is watched through the host's file-descriptor support, so input is handled as it arrives.
// On Windows the window's own messages bring the input; what changed is drawn on the host's
// timer, or, for a host without timers, on a timer of the panel's window.
#include <cstdint>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#endif

#include "clap/organ_clap.h"
#include "vst/gui/gui.h"
#include "vst/gui/platform.h"
#include "vst/kit/aeffeditor.h"

namespace {

#if defined(_WIN32)
constexpr const char* kWindowApi = CLAP_WINDOW_API_WIN32;
#else
constexpr const char* kWindowApi = CLAP_WINDOW_API_X11;
#endif
// How often the panel draws what changed (the MIDI lamp, values set by controllers), ms.
constexpr uint32_t kIdlePeriodMs = 30;

clap_organ* self_of(const clap_plugin* plugin) {
    return static_cast<clap_organ*>(plugin->plugin_data);
}

bool panel_size(clap_organ* self, uint32_t* width, uint32_t* height) {
    ERect* rect = nullptr;
    if (!self->editor || !self->editor->getRect(&rect) || !rect) return false;
    *width = static_cast<uint32_t>(rect->right - rect->left);
    *height = static_cast<uint32_t>(rect->bottom - rect->top);
    return true;
}

#if defined(_WIN32)
// The panel's window carries its instance, so the window's timer finds it.
constexpr const char* kInstanceProperty = "Mallowgrove.clap";
constexpr UINT_PTR kWindowTimer = 1;

HWND panel_hwnd(clap_organ* self) {
    const CFrame* frame = self->gui ? self->gui->getFrame() : nullptr;
    return frame && frame->getWindow() ? static_cast<HWND>(frame->getWindow()->handle()) : nullptr;
}

void CALLBACK window_timer(HWND hwnd, UINT, UINT_PTR, DWORD) {
    clap_organ* self = static_cast<clap_organ*>(GetPropA(hwnd, kInstanceProperty));
    if (self && self->gui_open) self->editor->idle();
}

void start_window_timer(clap_organ* self) {
    HWND hwnd = panel_hwnd(self);
    if (!hwnd || !SetPropA(hwnd, kInstanceProperty, self)) return;
    if (!SetTimer(hwnd, kWindowTimer, kIdlePeriodMs, window_timer))
        RemovePropA(hwnd, kInstanceProperty);
}

void stop_window_timer(clap_organ* self) {
    HWND hwnd = panel_hwnd(self);
    if (!hwnd || !GetPropA(hwnd, kInstanceProperty)) return;
    KillTimer(hwnd, kWindowTimer);
    RemovePropA(hwnd, kInstanceProperty);
}
#endif

void close_window(clap_organ* self) {
    if (!self->gui_open) return;
#if defined(_WIN32)
    stop_window_timer(self);
#endif
    if (self->gui_fd >= 0 && self->host_fd) self->host_fd->unregister_fd(self->host, self->gui_fd);
    self->gui_fd = -1;
    if (self->idle_timer != CLAP_INVALID_ID && self->host_timer)
        self->host_timer->unregister_timer(self->host, self->idle_timer);
    self->idle_timer = CLAP_INVALID_ID;
    self->editor->close();
    self->gui_open = false;
}

bool gui_is_api_supported(const clap_plugin* plugin, const char* api, bool is_floating) {
    clap_organ* self = self_of(plugin);
    // The panel lives inside the host's window only; there is no floating one.
    return self->editor && !is_floating && api && std::strcmp(api, kWindowApi) == 0;
}

bool gui_get_preferred_api(const clap_plugin* plugin, const char** api, bool* is_floating) {
    if (!self_of(plugin)->editor || !api || !is_floating) return false;
    *api = kWindowApi;
    *is_floating = false;
    return true;
}

bool gui_create(const clap_plugin* plugin, const char* api, bool is_floating) {
    clap_organ* self = self_of(plugin);
    clap_organ_expect_main_thread(self);
    if (self->gui_created || !gui_is_api_supported(plugin, api, is_floating)) return false;
#if !defined(_WIN32)
    // Without the host's timers nothing would ever draw the panel's changes.
    if (!self->host_timer) return false;
#endif
    self->gui_created = true;
    return true;
}

void gui_destroy(const clap_plugin* plugin) {
    clap_organ* self = self_of(plugin);
    clap_organ_expect_main_thread(self);
    close_window(self);
    self->gui_created = false;
}

bool gui_set_scale(const clap_plugin*, double) {
    return false;  // drawn from bitmaps of one size: the host scales if it likes
}

bool gui_get_size(const clap_plugin* plugin, uint32_t* width, uint32_t* height) {
    clap_organ* self = self_of(plugin);
    return width && height && panel_size(self, width, height);
}

bool gui_can_resize(const clap_plugin*) {
    return false;
}

bool gui_get_resize_hints(const clap_plugin*, clap_gui_resize_hints*) {
    return false;
}

bool gui_adjust_size(const clap_plugin* plugin, uint32_t* width, uint32_t* height) {
    return gui_get_size(plugin, width, height);
}

bool gui_set_size(const clap_plugin* plugin, uint32_t width, uint32_t height) {
    uint32_t w = 0, h = 0;
    return gui_get_size(plugin, &w, &h) && w == width && h == height;
}

bool gui_set_parent(const clap_plugin* plugin, const clap_window* window) {
    clap_organ* self = self_of(plugin);
    clap_organ_expect_main_thread(self);
    if (!self->gui_created || self->gui_open || !window || !window->api ||
        std::strcmp(window->api, kWindowApi) != 0)
        return false;
#if defined(_WIN32)
    void* parent = window->win32;
#else
    void* parent = reinterpret_cast<void*>(static_cast<uintptr_t>(window->x11));
#endif
    if (!parent || !self->editor->open(parent)) return false;
    const CFrame* frame = self->gui ? self->gui->getFrame() : nullptr;
    if (!frame || !frame->getWindow()) {
        // No window system (a display that cannot be opened): the panel stays closed.
        self->editor->close();
        return false;
    }
    self->gui_open = true;
    if (self->host_timer &&
        !self->host_timer->register_timer(self->host, kIdlePeriodMs, &self->idle_timer))
        self->idle_timer = CLAP_INVALID_ID;
#if defined(_WIN32)
    if (self->idle_timer == CLAP_INVALID_ID) start_window_timer(self);
#endif
    const int fd = frame->getWindow()->event_fd();
    if (fd >= 0 && self->host_fd &&
        self->host_fd->register_fd(self->host, fd, CLAP_POSIX_FD_READ | CLAP_POSIX_FD_ERROR))
        self->gui_fd = fd;
    self->editor->idle();
    return true;
}

bool gui_set_transient(const clap_plugin*, const clap_window*) {
    return false;
}

void gui_suggest_title(const clap_plugin*, const char*) {}

// The embedded window is shown and hidden with the host's.
bool gui_show(const clap_plugin* plugin) {
    return self_of(plugin)->gui_created;
}

bool gui_hide(const clap_plugin* plugin) {
    return self_of(plugin)->gui_created;
}

void on_timer(const clap_plugin* plugin, clap_id timer_id) {
    clap_organ* self = self_of(plugin);
    clap_organ_expect_main_thread(self);
    if (self->gui_open && timer_id == self->idle_timer) self->editor->idle();
}

// Input waiting on the panel's X connection: handled (and drawn) now.
void on_fd(const clap_plugin* plugin, int fd, uint32_t) {
    clap_organ* self = self_of(plugin);
    clap_organ_expect_main_thread(self);
    if (self->gui_open && fd == self->gui_fd) self->editor->idle();
}

}  // namespace

const clap_plugin_gui clap_organ_gui = {gui_is_api_supported,
                                        gui_get_preferred_api,
                                        gui_create,
                                        gui_destroy,
                                        gui_set_scale,
                                        gui_get_size,
                                        gui_can_resize,
                                        gui_get_resize_hints,
                                        gui_adjust_size,
                                        gui_set_size,
                                        gui_set_parent,
                                        gui_set_transient,
                                        gui_suggest_title,
                                        gui_show,
                                        gui_hide};

const clap_plugin_timer_support clap_organ_timer = {on_timer};
const clap_plugin_posix_fd_support clap_organ_fd = {on_fd};

void clap_organ_make_panel(clap_organ* self) {
    // A panel of its own (no VST effect behind it): file choices go to the system's dialog.
    self->editor.reset(create_organ_editor(self, nullptr, ostrel_registry(self->inst.get())));
    self->gui = dynamic_cast<AEffGUIEditor*>(self->editor.get());
    if (!self->gui) self->editor.reset();
}

void clap_organ_close_panel(clap_organ* self) {
    if (self->editor) close_window(self);
    self->gui_created = false;
}
