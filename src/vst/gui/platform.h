#pragma once
// What a window-system back-end offers the kit: a child window of the host's window showing a
// frame's canvas and feeding its mouse input to the frame, and the system's file dialog.
#include <cstddef>
#include <memory>

#include "vst/gui/canvas.h"
#include "vst_abi/vst_abi.h"

class CFrame;

class gui_platform_window {
  public:
    virtual ~gui_platform_window() = default;
    // Delivers the input waiting for the window to the frame (UI thread).
    virtual void pump() = 0;
    // Shows this part of the frame's canvas.
    virtual void present(const gui_rect& area) = 0;
    // The window system's handle of the child window (HWND, X11 window id).
    virtual void* handle() const = 0;
    // A top-level window's event source for its program's loop (the X connection), or -1.
    virtual int event_fd() const { return -1; }
    // The user closed the window (or it is gone).
    virtual bool close_requested() const { return false; }
};

// A child window of `parent` (HWND on Windows, X11 window id elsewhere) of the frame's size;
// nullptr when the window system is unavailable (one diagnostic line says why).
std::unique_ptr<gui_platform_window> gui_platform_window_create(void* parent, CFrame* frame);

// A top-level window of its own with this title and the frame's size, for a program that is
// its own host; nullptr when the window system is unavailable (one line says why).
std::unique_ptr<gui_platform_window> gui_platform_toplevel_create(CFrame* frame, const char* title);

// The system's open or save dialog for the request; writes the chosen path into `path` and
// answers true, or answers false when cancelled or when no dialog can be shown.
bool gui_platform_choose_file(const VstFileSelect& request, char* path, size_t size);
