// The organ's panel in the host's window: the same panel as the VST and CLAP builds', embedded
// as a child of the window the host attaches the view to (an X11 window on Linux, an HWND on
// Windows). The host makes every call here on its user-interface thread.
//
// Linux has no system-wide event loop: the panel runs on the host's (IRunLoop, asked of the
// frame the host gives with setFrame). A timer of the host's draws what changed, and the
// panel's X connection is watched by the host, so input is handled as it arrives; no thread of
// ours. On Windows the window's own messages bring the input, and a timer of the panel's window
// draws what changed.
#include "vst3/organ_vst3_view.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#endif

#include "ostrel/presets.h"
#include "vst/editor/editor.h"
#include "vst/gui/gui.h"
#include "vst/gui/platform.h"
#include "vst/panel_host.h"

namespace organ_vst3 {

namespace {

using namespace vst3;

#if defined(_WIN32)
constexpr const char* kPlatformType = kPlatformTypeHWND;
// The panel's window carries its view, so the window's timer finds it.
constexpr const char* kViewProperty = "Mallowgrove.vst3";
constexpr UINT_PTR kWindowTimer = 1;
#else
constexpr const char* kPlatformType = kPlatformTypeX11EmbedWindowID;
#endif

class organ_view;

// The panel of one instance: the editor, headless between views, and the panel_host it talks
// to, which hands every request to the plug-in object.
class organ_panel final : public panel_port, public panel_host {
  public:
    explicit organ_panel(plugin* p) : owner(p) {
        // A panel of its own (no VST effect behind it): file choices go to the system's dialog.
        editor.reset(create_organ_editor(this, nullptr, ostrel_registry(owner->instrument_of())));
        gui = dynamic_cast<AEffGUIEditor*>(editor.get());
        if (!gui) editor.reset();
    }
    ~organ_panel() override {
        if (editor) editor->close();
    }

    // panel_port
    void show(int index, float value) override {
        if (editor) editor->setParameter(index, value);
    }
    void show_program(int program) override {
        if (editor) editor->setProgram(program);
    }
    IPlugView* create_view() override;

    // panel_host
    void panelParameterChanged(VstInt32 index, float value) override {
        owner->panel_edit(index, value);
    }
    void panelGestureBegin(VstInt32 index) override { owner->panel_gesture(index, true); }
    void panelGestureEnd(VstInt32 index) override { owner->panel_gesture(index, false); }
    void panelCommand(VstInt32 tag, float value) override {
        // The panel's commands come back to it, as a VST host's parameter call would bring them.
        if (editor) editor->setParameter(tag, value);
        if (tag == MIDI_LEARN_TAG) owner->panel_learn_changed();
    }
    void panic() override { ostrel_panic(owner->instrument_of()); }
    void setOutputMode(int mode) override {
        // Split carries the mode: the host records it as the user's change.
        if (mode < 0 || mode >= OSTREL_NB_OUTPUT_MODES) return;
        owner->panel_gesture(OSTREL_PARAM_SPLIT, true);
        owner->panel_edit(OSTREL_PARAM_SPLIT, ostrel_split_of_output_mode(mode));
        owner->panel_gesture(OSTREL_PARAM_SPLIT, false);
    }
    void setProgram(VstInt32 program) override { owner->panel_program(program); }
    void storeCurrentProg() override { ostrel_store_program(owner->instrument_of()); }
    void ProgBankLoad(const char* filename) override {
        if (ostrel_bank_load(owner->instrument_of(), filename)) owner->panel_values_changed();
    }
    void ProgBankSave(const char* filename) override {
        ostrel_bank_save(owner->instrument_of(), filename);
    }
    void ProgLoad(const char* filename) override {
        // A file that does not read as a whole patch is refused in one line, changing nothing.
        if (ostrel_patch_load(owner->instrument_of(), filename)) owner->panel_values_changed();
    }
    void ProgSave(const char* filename) override {
        ostrel_patch_save(owner->instrument_of(), filename);
    }
    int32_t takeMidiEvents() override { return owner->take_midi_events(); }

    plugin* const owner;
    std::unique_ptr<AEffEditor> editor;
    AEffGUIEditor* gui = nullptr;
    organ_view* view = nullptr;  // the live view (the host holds it), or none
};

#if defined(_WIN32)
// The view alone: Windows has its own event loop.
class view_interfaces : public IPlugView {};
#else
// The view, and the two handlers the host's run loop calls back.
class view_interfaces : public IPlugView,
                        public linux_ui::IEventHandler,
                        public linux_ui::ITimerHandler {};
#endif

class organ_view final : public view_interfaces {
  public:
    explicit organ_view(organ_panel* p) : panel(p) {
        // The instance outlives its view: a host may release them in any order.
        panel->owner->addRef();
        panel->view = this;
    }

    tresult VST3_CALL queryInterface(const TUID iid, void** obj) override {
        if (!obj) return kInvalidArgument;
        *obj = nullptr;
        if (uid_equal(iid, kFUnknownIid) || uid_equal(iid, kIPlugViewIid))
            *obj = static_cast<IPlugView*>(this);
#if !defined(_WIN32)
        else if (uid_equal(iid, linux_ui::kIEventHandlerIid))
            *obj = static_cast<linux_ui::IEventHandler*>(this);
        else if (uid_equal(iid, linux_ui::kITimerHandlerIid))
            *obj = static_cast<linux_ui::ITimerHandler*>(this);
#endif
        else
            return kNoInterface;
        addRef();
        return kResultOk;
    }
    uint32 VST3_CALL addRef() override {
        return refs.fetch_add(1) + 1;
    }
    uint32 VST3_CALL release() override {
        const uint32_t left = refs.fetch_sub(1) - 1;
        if (left == 0) delete this;
        return left;
    }

    tresult VST3_CALL isPlatformTypeSupported(FIDString type) override {
        return type && std::strcmp(type, kPlatformType) == 0 ? kResultTrue : kResultFalse;
    }

    tresult VST3_CALL attached(void* parent, FIDString type) override {
        if (open || !parent || isPlatformTypeSupported(type) != kResultTrue) return kResultFalse;
        if (!panel->editor->open(parent)) return kResultFalse;
        if (!window()) {
            // No window system (a display that cannot be opened): the panel stays closed.
            panel->editor->close();
            return kResultFalse;
        }
        open = true;
#if defined(_WIN32)
        start_window_timer();
#else
        // A frame without a run loop could never drive the panel: no window then. A host that
        // gives its frame only after attaching is served when it does.
        if (frame && !connect()) {
            std::fprintf(stderr, "Mallowgrove: the host's frame has no run loop; no panel\n");
            close_window();
            return kResultFalse;
        }
#endif
        idle();
        return kResultOk;
    }

    tresult VST3_CALL removed() override {
        if (!open) return kResultFalse;
        close_window();
        return kResultOk;
    }

    // Keys and the wheel belong to the host (transport, shortcuts): the panel takes none.
    tresult VST3_CALL onWheel(float) override {
        return kResultFalse;
    }
    tresult VST3_CALL onKeyDown(TChar, int16, int16) override {
        return kResultFalse;
    }
    tresult VST3_CALL onKeyUp(TChar, int16, int16) override {
        return kResultFalse;
    }

    tresult VST3_CALL getSize(ViewRect* size) override {
        int32 width = 0, height = 0;
        if (!size || !panel_size(&width, &height)) return kInvalidArgument;
        *size = ViewRect{0, 0, width, height};
        return kResultOk;
    }

    // The panel is drawn from bitmaps of one size: the only size it takes is its own.
    tresult VST3_CALL onSize(ViewRect* size) override {
        int32 width = 0, height = 0;
        if (!size || !panel_size(&width, &height)) return kInvalidArgument;
        return size->right - size->left == width && size->bottom - size->top == height
                   ? kResultOk
                   : kResultFalse;
    }
    tresult VST3_CALL canResize() override {
        return kResultFalse;
    }
    tresult VST3_CALL checkSizeConstraint(ViewRect* rect) override {
        int32 width = 0, height = 0;
        if (!rect || !panel_size(&width, &height)) return kInvalidArgument;
        rect->right = rect->left + width;
        rect->bottom = rect->top + height;
        return kResultTrue;
    }

    tresult VST3_CALL onFocus(TBool) override {
        return kResultOk;
    }

    tresult VST3_CALL setFrame(IPlugFrame* f) override {
        if (f == frame) return kResultOk;
#if !defined(_WIN32)
        disconnect();
#endif
        frame = f;
#if !defined(_WIN32)
        if (open && frame) connect();
#endif
        return kResultOk;
    }

#if !defined(_WIN32)
    // Input waiting on the panel's X connection: handled (and drawn) now.
    void VST3_CALL onFDIsSet(linux_ui::FileDescriptor fd) override {
        if (open && fd == watched_fd) idle();
    }
    void VST3_CALL onTimer() override {
        if (open) idle();
    }
#endif

  private:
    ~organ_view() {
        close_window();
#if !defined(_WIN32)
        disconnect();
#endif
        panel->view = nullptr;
        panel->owner->release();  // may be the instance's last reference: nothing after it
    }

    gui_platform_window* window() const {
        const CFrame* f = panel->gui ? panel->gui->getFrame() : nullptr;
        return f ? f->getWindow() : nullptr;
    }

    bool panel_size(int32* width, int32* height) const {
        ERect* rect = nullptr;
        if (!panel->editor->getRect(&rect) || !rect) return false;
        *width = rect->right - rect->left;
        *height = rect->bottom - rect->top;
        return true;
    }

    void idle() {
        panel->editor->idle();
        panel->owner->panel_idle();
    }

    void close_window() {
        if (!open) return;
#if defined(_WIN32)
        stop_window_timer();
#else
        disconnect();
#endif
        panel->editor->close();
        open = false;
    }

#if defined(_WIN32)
    HWND panel_hwnd() const {
        gui_platform_window* w = window();
        return w ? static_cast<HWND>(w->handle()) : nullptr;
    }

    static void CALLBACK window_timer(HWND hwnd, UINT, UINT_PTR, DWORD) {
        organ_view* self = static_cast<organ_view*>(GetPropA(hwnd, kViewProperty));
        if (self && self->open) self->idle();
    }

    void start_window_timer() {
        HWND hwnd = panel_hwnd();
        if (!hwnd || !SetPropA(hwnd, kViewProperty, this)) return;
        if (!SetTimer(hwnd, kWindowTimer, kPanelIdleMs, window_timer))
            RemovePropA(hwnd, kViewProperty);
    }

    void stop_window_timer() {
        HWND hwnd = panel_hwnd();
        if (!hwnd || !GetPropA(hwnd, kViewProperty)) return;
        KillTimer(hwnd, kWindowTimer);
        RemovePropA(hwnd, kViewProperty);
    }
#else
    // Registers the panel's timer and X connection with the frame's run loop, held while the
    // window is open. False when the frame has none.
    bool connect() {
        if (run_loop) return true;
        TUID iid;
        uid_copy(iid, linux_ui::kIRunLoopIid);
        void* obj = nullptr;
        if (!frame || frame->queryInterface(iid, &obj) != kResultOk || !obj) return false;
        run_loop = static_cast<linux_ui::IRunLoop*>(obj);
        timer_registered = run_loop->registerTimer(static_cast<linux_ui::ITimerHandler*>(this),
                                                   kPanelIdleMs) == kResultOk;
        gui_platform_window* w = window();
        const int fd = w ? w->event_fd() : -1;
        if (fd >= 0 && run_loop->registerEventHandler(static_cast<linux_ui::IEventHandler*>(this),
                                                      fd) == kResultOk)
            watched_fd = fd;
        return true;
    }

    void disconnect() {
        if (!run_loop) return;
        if (watched_fd >= 0)
            run_loop->unregisterEventHandler(static_cast<linux_ui::IEventHandler*>(this));
        watched_fd = -1;
        if (timer_registered)
            run_loop->unregisterTimer(static_cast<linux_ui::ITimerHandler*>(this));
        timer_registered = false;
        run_loop->release();
        run_loop = nullptr;
    }

    linux_ui::IRunLoop* run_loop = nullptr;  // the frame's, held while connected
    bool timer_registered = false;
    int watched_fd = -1;
#endif

    std::atomic<uint32_t> refs{1};
    organ_panel* const panel;
    IPlugFrame* frame = nullptr;  // the host's, which outlives its use here
    bool open = false;
};

IPlugView* organ_panel::create_view() {
    if (!editor || view) return nullptr;
    return new organ_view(this);
}

}  // namespace

std::unique_ptr<panel_port> make_panel(plugin* owner) {
    auto panel = std::make_unique<organ_panel>(owner);
    if (!panel->editor) return nullptr;
    return panel;
}

}  // namespace organ_vst3
