// Back-end for systems without a supported window system: frames stay headless.
#include <cstdio>

#include "vst/gui/platform.h"

// The header's answer for an unavailable window system. Neither argument is touched, so a caller
// tests the result before using it and the frame stays as it was.
std::unique_ptr<gui_platform_window> gui_platform_window_create(void* parent, CFrame* frame) {
    std::fprintf(stderr,
                 "editor: no window system support in this build; the editor has no window\n");
    return nullptr;
}

std::unique_ptr<gui_platform_window> gui_platform_toplevel_create(CFrame* frame,
                                                                  const char* title) {
    std::fprintf(stderr, "editor: no window system support in this build; no window\n");
    return nullptr;
}

// Same answer as a cancelled dialog. `path` is left unwritten here, so a caller reads it only
// after true.
bool gui_platform_choose_file(const VstFileSelect& request, char* path, size_t size) {
    std::fprintf(stderr,
                 "editor: no file selector: the host offers none and this build has no dialog\n");
    return false;
}
