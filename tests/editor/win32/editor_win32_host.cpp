// A small Win32 host for the editor's screenshot test: a top-level window that takes the
// editor as its child, idles it from a timer in its message loop, clicks the Brass tab, drags
// the Volume knob, loses the capture and opens the option menu with real mouse messages, writes the
// editor's canvas as a BMP and the editor's screen position, waits until the screenshot was
// taken, then opens and cancels the system's open and save dialogs.
//
//   editor_win32_host OUTPUT_DIR
//
// Exit status 0 when every check inside passed.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "control/control.h"
#include "organ/organ.h"
#include "ostrel/ostrel.h"
#include "vst/editor/editor.h"
#include "vst/gui/platform.h"
#include "vst/organ_plugin.h"

namespace {

// Last automation received from the plug-in, written by host_callback and checked by main after
// the click. The start value -1 matches no expected result, so a click that never arrives fails
// the check.
int automated_index = -1;
float automated_value = -1.0f;

// Answers only the two requests the test needs and returns 0 to everything else. Only the latest
// automation is kept, so a later one would overwrite what the click produced.
VstIntPtr VSTCALLBACK host_callback(AEffect* effect, VstInt32 opcode, VstInt32 index,
                                    VstIntPtr value, void* ptr, float opt) {
    if (opcode == audioMasterVersion) return 2400;
    if (opcode == audioMasterAutomate) {
        automated_index = index;
        automated_value = opt;
    }
    return 0;
}

LRESULT CALLBACK host_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcA(hwnd, message, wparam, lparam);
}

// Runs the message loop and the editor's idle for `ms` milliseconds.
void pump(AEffect* effect, int ms) {
    DWORD end = GetTickCount() + static_cast<DWORD>(ms);
    while (GetTickCount() < end) {
        MSG msg;
        // The queue is emptied before each idle call, so a mouse message posted before pump has
        // been dispatched by the time the editor next idles.
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        effect->dispatcher(effect, effEditIdle, 0, 0, nullptr, 0);
        Sleep(10);
    }
}

// Writes the canvas as an uncompressed 24-bit BMP and returns false if the file cannot be opened,
// written in full or closed.
bool write_bmp(const std::string& path, const gui_canvas& canvas) {
    BITMAPFILEHEADER file{};
    BITMAPINFOHEADER info{};
    // BMP rows are padded to a multiple of four bytes. A width of 5 gives 15 bytes of pixels and a
    // row of 16; a width of 480 gives 1440 and needs no padding.
    const DWORD row = (static_cast<DWORD>(canvas.width) * 3 + 3) & ~3u;
    info.biSize = sizeof info;
    info.biWidth = canvas.width;
    info.biHeight = canvas.height;
    info.biPlanes = 1;
    info.biBitCount = 24;
    info.biSizeImage = row * canvas.height;
    file.bfType = 0x4D42;
    file.bfOffBits = sizeof file + sizeof info;
    file.bfSize = file.bfOffBits + info.biSizeImage;
    std::vector<unsigned char> pixels(info.biSizeImage, 0);
    for (int y = 0; y < canvas.height; ++y) {
        // A positive biHeight means the rows are stored bottom-up, so with a height of 400 canvas
        // row 0 goes to file row 399.
        unsigned char* dst = &pixels[static_cast<size_t>(canvas.height - 1 - y) * row];
        for (int x = 0; x < canvas.width; ++x) {
            uint32_t p = canvas.at(x, y);
            // BMP wants blue, green, red. The low byte of the canvas pixel is written first, and
            // its top byte is dropped.
            dst[3 * x] = p & 0xFF;
            dst[3 * x + 1] = (p >> 8) & 0xFF;
            dst[3 * x + 2] = (p >> 16) & 0xFF;
        }
    }
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(&file, sizeof file, 1, f) == 1 &&
              std::fwrite(&info, sizeof info, 1, f) == 1 &&
              std::fwrite(pixels.data(), 1, pixels.size(), f) == pixels.size();
    // The file is closed even when a write failed, and an error while flushing at close also
    // counts as failure.
    return std::fclose(f) == 0 && ok;
}

bool exists(const std::string& path) {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

const char kDialogTitle[] = "Mallowgrove test dialog";

// What the dialog's watcher saw, and whether the dialog call has returned already.
struct dialog_watch {
    LONG seen = 0;
    LONG returned = 0;
};

// Waits (at most a minute, or until the call returned without it) for the dialog titled
// kDialogTitle, then cancels it.
DWORD WINAPI cancel_dialog(void* arg) {
    auto* watch = static_cast<dialog_watch*>(arg);
    for (int i = 0; i < 600 && !InterlockedCompareExchange(&watch->returned, 0, 0); ++i) {
        if (HWND dialog = FindWindowA(nullptr, kDialogTitle)) {
            InterlockedExchange(&watch->seen, 1);
            PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
            return 0;
        }
        Sleep(100);
    }
    return 0;
}

// The system's open or save dialog through the back-end: it must come up (the library behind
// it is loaded on first use) and, cancelled, answer that nothing was chosen.
bool dialog_comes_up(VstInt32 command) {
    VstFileType patch{};
    std::strcpy(patch.name, "Patch");
    std::strcpy(patch.dosType, "fxp");
    VstFileSelect request{};
    request.command = command;
    request.nbFileTypes = 1;
    request.fileTypes = &patch;
    std::strcpy(request.title, kDialogTitle);
    char initial[] = ".\\";
    request.initialPath = initial;
    char path[MAX_PATH] = "left over";
    dialog_watch watch;
    HANDLE watcher = CreateThread(nullptr, 0, cancel_dialog, &watch, 0, nullptr);
    if (!watcher) return false;
    const bool chosen = gui_platform_choose_file(request, path, sizeof path);
    InterlockedExchange(&watch.returned, 1);
    WaitForSingleObject(watcher, INFINITE);
    CloseHandle(watcher);
    const bool seen = watch.seen != 0;
    if (!seen || chosen || path[0] != 0) {
        std::fprintf(stderr, "%s dialog: %s, answered %d, path \"%s\"\n",
                     command == kVstFileSave ? "save" : "open", seen ? "came up" : "never came up",
                     chosen ? 1 : 0, path);
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: editor_win32_host OUTPUT_DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    ostrel_ptr instrument = ostrel_make();
    if (!instrument) return 3;
    auto* plugin = new Organ(host_callback, std::move(instrument));
    AEffect* effect = plugin->getAeffect();

    ERect* rect = nullptr;
    effect->dispatcher(effect, effEditGetRect, 0, 0, &rect, 0);
    if (!rect || rect->right != 480 || rect->bottom != 400) return 4;

    WNDCLASSA wc{};
    wc.lpfnWndProc = host_procedure;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    wc.lpszClassName = "MallowgroveTestHost";
    RegisterClassA(&wc);
    RECT frame_rect{0, 0, rect->right, rect->bottom};
    AdjustWindowRect(&frame_rect, WS_OVERLAPPEDWINDOW, FALSE);
    HWND host =
        CreateWindowA("MallowgroveTestHost", "Mallowgrove test host",
                      WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40, 40, frame_rect.right - frame_rect.left,
                      frame_rect.bottom - frame_rect.top, nullptr, nullptr, wc.hInstance, nullptr);
    if (!host) return 5;
    if (effect->dispatcher(effect, effEditOpen, 0, 0, host, 0) != 1) return 6;
    auto* editor = dynamic_cast<Editor*>(plugin->getEditor());
    if (!editor || !editor->getFrame() || !editor->getFrame()->hasWindow()) return 7;
    HWND child = static_cast<HWND>(editor->getFrame()->getWindow()->handle());
    pump(effect, 500);

    // The Brass tab (on by default), clicked through the window's mouse messages.
    const CRect& brass = editor->controls[2]->getViewSize();
    LPARAM at = MAKELPARAM((brass.left + brass.right) / 2, (brass.top + brass.bottom) / 2);
    PostMessageA(child, WM_LBUTTONDOWN, MK_LBUTTON, at);
    PostMessageA(child, WM_LBUTTONUP, 0, at);
    pump(effect, 300);
    int status = 0;
    if (automated_index != 2 || automated_value != 0.0f) {
        std::fprintf(stderr, "click on Brass: automation %d %g\n", automated_index,
                     static_cast<double>(automated_value));
        status = 8;
    }
    // Volume from the host: drawn at the next idle.
    effect->setParameter(effect, 6, 1.0f);
    pump(effect, 300);

    // A vertical drag down Volume, 40 pixels: 1.0 to 0.8. Then another window takes the
    // capture before the release: the next click must still count.
    const CRect& volume = editor->controls[6]->getViewSize();
    const int vx = (volume.left + volume.right) / 2, vy = (volume.top + volume.bottom) / 2;
    PostMessageA(child, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(vx, vy));
    for (int i = 1; i <= 10; ++i)
        PostMessageA(child, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(vx + i % 2, vy + 4 * i));
    PostMessageA(child, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(host));
    pump(effect, 300);
    const float dragged = effect->getParameter(effect, 6);
    if (dragged < 0.799f || dragged > 0.801f) {
        std::fprintf(stderr, "vertical drag on Volume: %g\n", static_cast<double>(dragged));
        status = 11;
    }
    PostMessageA(child, WM_LBUTTONDOWN, MK_LBUTTON, at);
    PostMessageA(child, WM_LBUTTONUP, 0, at);
    pump(effect, 300);
    if (automated_index != 2 || automated_value != 1.0f) {
        std::fprintf(stderr, "click after a lost capture: automation %d %g\n", automated_index,
                     static_cast<double>(automated_value));
        status = 12;
    }
    // The option menu, opened by a right click on the background and left open for the
    // screenshot, the second row under the pointer.
    PostMessageA(child, WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(24, 250));
    PostMessageA(child, WM_RBUTTONUP, 0, MAKELPARAM(24, 250));
    pump(effect, 200);
    if (!editor->getFrame()->getMenu()) {
        std::fprintf(stderr, "right click on the background opened no menu\n");
        status = 13;
    } else {
        const CRect r = editor->getFrame()->getMenu()->rowRect(1);
        PostMessageA(child, WM_MOUSEMOVE, 0, MAKELPARAM(r.left + 40, r.top + r.height() / 2));
        pump(effect, 300);
    }

    if (!write_bmp(dir + "/editor-win32-canvas.bmp", editor->getFrame()->getCanvas())) return 9;
    POINT origin{0, 0};
    ClientToScreen(child, &origin);
    {
        std::string where = std::to_string(origin.x) + " " + std::to_string(origin.y) + "\n";
        FILE* f = std::fopen((dir + "/editor-win32-ready.tmp").c_str(), "wb");
        if (!f) return 10;
        std::fwrite(where.data(), 1, where.size(), f);
        std::fclose(f);
        MoveFileA((dir + "/editor-win32-ready.tmp").c_str(), (dir + "/editor-win32-ready").c_str());
    }
    // Keep the window alive and painted until the screenshot is taken (at most a minute).
    for (int i = 0; i < 600 && !exists(dir + "/editor-win32-done"); ++i) pump(effect, 100);

    for (VstInt32 command : {kVstFileLoad, kVstFileSave})
        if (!dialog_comes_up(command)) status = 14;

    effect->dispatcher(effect, effEditClose, 0, 0, nullptr, 0);
    DestroyWindow(host);
    delete plugin;
    return status;
}
