// Win32 back-end: a GDI child window inside the host's window, painted from the frame's canvas,
// with mouse input; the system's open and save dialogs. The host's message loop delivers the
// window's messages on its user-interface thread.
#include <windows.h>
// After windows.h, which they build on. commdlg.h for the dialog's record and entry types only:
// the library itself is loaded when a dialog first opens (see common_dialog below).
#include <commdlg.h>
#include <windowsx.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "vst/gui/gui.h"
#include "vst/gui/platform.h"

namespace {

// Looks up the module that contains this function's own address, so a plug-in library gets its own
// handle and not that of the host program. The reference count stays unchanged, so no FreeLibrary
// is owed.
HINSTANCE this_module() {
    HMODULE module = nullptr;
    GetModuleHandleExA(
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
        reinterpret_cast<LPCSTR>(&this_module), &module);
    return module;
}

class win32_window : public gui_platform_window {
  public:
    ~win32_window() override {
        if (hwnd) {
            // DestroyWindow sends further messages before it returns. With the pointer cleared
            // first, they go to DefWindowProcA and not into an object that is being destroyed. The
            // window must also be gone before its class can be unregistered.
            SetWindowLongPtrA(hwnd, GWLP_USERDATA, 0);
            DestroyWindow(hwnd);
        }
        // One class per window, named after the object, so that a library unloaded and loaded
        // again never finds a class whose procedure points into its old image.
        if (class_registered) UnregisterClassA(class_name, this_module());
    }

    bool create(HWND parent, CFrame* owner) {
        frame = owner;
        std::snprintf(class_name, sizeof class_name, "MallowgroveEditor%p",
                      static_cast<void*>(this));
        WNDCLASSEXA wc{};
        wc.cbSize = sizeof wc;
        wc.style = CS_DBLCLKS;
        wc.lpfnWndProc = &win32_window::procedure;
        wc.hInstance = this_module();
        wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
        wc.lpszClassName = class_name;
        if (!RegisterClassExA(&wc)) {
            std::fprintf(stderr, "editor: cannot register the window class (error %lu)\n",
                         static_cast<unsigned long>(GetLastError()));
            return false;
        }
        class_registered = true;
        const gui_canvas& canvas = frame->getCanvas();
        hwnd =
            CreateWindowExA(0, class_name, "Mallowgrove", WS_CHILD | WS_VISIBLE, 0, 0, canvas.width,
                            canvas.height, parent, nullptr, this_module(), nullptr);
        if (!hwnd) {
            std::fprintf(stderr, "editor: cannot create the editor window (error %lu)\n",
                         static_cast<unsigned long>(GetLastError()));
            return false;
        }
        SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        return true;
    }

    void pump() override {}

    // UpdateWindow sends WM_PAINT directly to the procedure, so the area is on screen when this
    // returns and does not wait for the message queue to run empty.
    void present(const gui_rect& area) override {
        RECT r{area.left, area.top, area.right, area.bottom};
        InvalidateRect(hwnd, &r, FALSE);
        UpdateWindow(hwnd);
    }

    void* handle() const override { return hwnd; }

  private:
    static int modifiers(WPARAM wparam) {
        return ((wparam & MK_SHIFT) ? kShift : 0) | ((wparam & MK_CONTROL) ? kControl : 0);
    }

    // Passes the whole canvas each time; the paint context clips it to the invalid area.
    // BeginPaint also marks that area valid, without which WM_PAINT would keep coming.
    void paint() {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        const gui_canvas& canvas = frame->getCanvas();
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        info.bmiHeader.biWidth = canvas.width;
        info.bmiHeader.biHeight = -canvas.height;  // top-down rows
        info.bmiHeader.biPlanes = 1;
        // At 32 bits, BI_RGB reads each word as 0x00RRGGBB, and rows of four-byte pixels need no
        // padding.
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        SetDIBitsToDevice(dc, 0, 0, canvas.width, canvas.height, 0, 0, 0, canvas.height,
                          canvas.pixels.data(), &info, DIB_RGB_COLORS);
        EndPaint(hwnd, &ps);
    }

    VST_HOST_ENTRY static LRESULT CALLBACK procedure(HWND hwnd, UINT message, WPARAM wparam,
                                                     LPARAM lparam) {
        auto* self = reinterpret_cast<win32_window*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
        if (!self) return DefWindowProcA(hwnd, message, wparam, lparam);
        CPoint where{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
        switch (message) {
            case WM_PAINT:
                self->paint();
                return 0;
            case WM_ERASEBKGND:
                return 1;
            case WM_LBUTTONDOWN:
            case WM_LBUTTONDBLCLK:
                SetCapture(hwnd);
                self->frame->onMouseDown(where, kLButton);
                return 0;
            case WM_RBUTTONDOWN:
                self->frame->onMouseDown(where, kRButton);
                return 0;
            case WM_MOUSEMOVE:
                // Moves without a button too: an open menu follows the pointer.
                self->frame->onMouseMoved(
                    where, ((wparam & MK_LBUTTON) ? kLButton : 0) | modifiers(wparam));
                return 0;
            case WM_LBUTTONUP:
                // The release first: giving the capture back below announces its loss.
                self->frame->onMouseUp(where, kLButton);
                ReleaseCapture();
                return 0;
            case WM_CAPTURECHANGED:
                // Another window took the pointer mid-drag: no release will come to us.
                if (reinterpret_cast<HWND>(lparam) != hwnd) self->frame->onCaptureLost();
                return 0;
            case WM_RBUTTONUP:
                self->frame->onMouseUp(where, kRButton);
                return 0;
            default:
                return DefWindowProcA(hwnd, message, wparam, lparam);
        }
    }

    CFrame* frame = nullptr;
    HWND hwnd = nullptr;
    bool class_registered = false;
    char class_name[64] = {};
};

// The open and save entries of the common dialogs library. The library, and the shell and COM
// libraries it brings along, cost more to map than the rest of the plug-in together (some 15 ms
// under wine), and only a file dialog needs them: they are loaded the first time one opens, not
// with the plug-in. The library then stays for the life of the process (another module may hold
// it too; freeing it while a dialog's shell threads still run in it would be unsafe).
struct common_dialog {
    using entry = BOOL(WINAPI*)(LPOPENFILENAMEA);
    entry open = nullptr;
    entry save = nullptr;
};

const common_dialog& common_dialogs() {
    // Built once, thread-safely, by whichever thread opens the first dialog.
    static const common_dialog dialogs = [] {
        common_dialog d;
        HMODULE library = LoadLibraryA("comdlg32.dll");
        if (!library) {
            std::fprintf(stderr, "editor: cannot load comdlg32.dll (error %lu): no file dialog\n",
                         static_cast<unsigned long>(GetLastError()));
            return d;
        }
        // Through a generic function pointer, which any function pointer converts from and to.
        using generic = void (*)();
        d.open = reinterpret_cast<common_dialog::entry>(
            reinterpret_cast<generic>(GetProcAddress(library, "GetOpenFileNameA")));
        d.save = reinterpret_cast<common_dialog::entry>(
            reinterpret_cast<generic>(GetProcAddress(library, "GetSaveFileNameA")));
        if (!d.open || !d.save)
            std::fprintf(stderr, "editor: comdlg32.dll lacks its file dialogs: no file dialog\n");
        return d;
    }();
    return dialogs;
}

}  // namespace

// When create fails, the unique_ptr destroys the window object, which cleans up. The frame's
// canvas must already have its final size, because the window takes its width and height from it.
std::unique_ptr<gui_platform_window> gui_platform_window_create(void* parent, CFrame* frame) {
    auto window = std::make_unique<win32_window>();
    if (!window->create(static_cast<HWND>(parent), frame)) return nullptr;
    return window;
}

// Only the Linux program opens a window of its own.
std::unique_ptr<gui_platform_window> gui_platform_toplevel_create(CFrame* frame,
                                                                  const char* title) {
    return nullptr;
}

bool gui_platform_choose_file(const VstFileSelect& request, char* path, size_t size) {
    if (size == 0) return false;
    path[0] = 0;
    // "Patch (*.fxp)" NUL "*.fxp" NUL NUL
    std::string filter;
    std::string ext;
    if (request.nbFileTypes > 0 && request.fileTypes) {
        ext = request.fileTypes[0].dosType;
        filter = std::string(request.fileTypes[0].name) + " (*." + ext + ")";
        filter.push_back('\0');
        filter += "*." + ext;
        filter.push_back('\0');
    }
    filter.push_back('\0');
    OPENFILENAMEA ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = GetActiveWindow();
    ofn.lpstrFilter = filter.c_str();
    ofn.lpstrFile = path;
    ofn.nMaxFile = static_cast<DWORD>(size);
    ofn.lpstrInitialDir = request.initialPath;
    ofn.lpstrTitle = request.title;
    ofn.lpstrDefExt = ext.empty() ? nullptr : ext.c_str();
    bool save = request.command == kVstFileSave;
    ofn.Flags =
        OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR | (save ? OFN_OVERWRITEPROMPT : OFN_FILEMUSTEXIST);
    const common_dialog& dialogs = common_dialogs();
    const common_dialog::entry run = save ? dialogs.save : dialogs.open;
    if (!run) return false;
    BOOL ok = run(&ofn);
    return ok && path[0] != 0;
}
