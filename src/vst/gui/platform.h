#pragma once
// What a window-system back-end offers the kit: a child window of the host's window showing a
// frame's canvas and feeding its mouse input to the frame, and the system's file dialog.
#include <cstddef>
#include <memory>

#include "vst/gui/canvas.h"
#include "vst/kit/vst_abi.h"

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
};

// A child window of `parent` (HWND on Windows, X11 window id elsewhere) of the frame's size;
// nullptr when the window system is unavailable (one diagnostic line says why).
std::unique_ptr<gui_platform_window> gui_platform_window_create(void* parent, CFrame* frame);

// The system's open or save dialog for the request; writes the chosen path into `path` and
// answers true, or answers false when cancelled or when no dialog can be shown.
bool gui_platform_choose_file(const VstFileSelect& request, char* path, size_t size);
