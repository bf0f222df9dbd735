#pragma once
// The window the LV2 panel lives in until the host's window can take it. A host may hand the
// panel a parent window that its own X connection has asked for but not yet sent to the server
// (a GTK host realizes its embedding widget and flushes only when its main loop runs next), so
// nothing can be made inside it while the host instantiates the panel. The panel is made in
// this holder instead, a window of our own connection, and the holder moves into the host's
// window at an idle call, once that window exists. A host that embeds nothing (ui:showInterface)
// shows the holder as a window of its own on the desktop.
#include <cstdint>

struct _XDisplay;

class lv2_panel_holder {
  public:
    lv2_panel_holder() = default;
    ~lv2_panel_holder();
    lv2_panel_holder(const lv2_panel_holder&) = delete;
    lv2_panel_holder& operator=(const lv2_panel_holder&) = delete;

    // An unmapped window of `width` x `height` on the default display; false without one.
    bool create(int width, int height);
    uintptr_t window() const { return window_; }
    // Into `parent` and shown: true once done (at once when done before), false while the
    // parent does not exist on the server yet.
    bool adopt(uintptr_t parent);
    bool adopted() const { return adopted_; }
    // As a window of its own, titled, or hidden again (only while not adopted).
    void show(const char* title);
    void hide();
    // The user closed the window of its own (the window manager's close button).
    bool close_requested();

  private:
    _XDisplay* display_ = nullptr;
    uintptr_t window_ = 0;
    bool adopted_ = false;
    unsigned long delete_atom_ = 0;  // WM_DELETE_WINDOW
};
