#pragma once
// A host's window for the tests that embed a panel under Windows (in wine): the top-level
// window the panel takes as its parent, and the size of what it made there.
#ifdef _WIN32
#include <windows.h>

#include <utility>

namespace test_support {

// A host's top-level window (not shown), or null where there is no window system.
inline HWND make_host_window() {
    return CreateWindowExA(0, "STATIC", "host", WS_OVERLAPPEDWINDOW, 0, 0, 500, 450, nullptr,
                           nullptr, GetModuleHandleA(nullptr), nullptr);
}

// A window's client area: width and height.
inline std::pair<int, int> client_size(HWND window) {
    RECT r{};
    GetClientRect(window, &r);
    return {r.right - r.left, r.bottom - r.top};
}

}  // namespace test_support
#endif
