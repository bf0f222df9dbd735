#include "standalone/panel_window.h"

#include <cstdio>

#include "standalone/player.h"
#include "vst/gui/gui.h"
#include "vst/gui/platform.h"
#include "vst/kit/aeffeditor.h"

namespace {

// Any thread, the audio thread included: the panel only stores the value into its control, and
// its next idle draws it.
void show_parameter(void* user, int index, float value) {
    static_cast<AEffEditor*>(user)->setParameter(index, value);
}

}  // namespace

panel_window::panel_window(player* player_) : p(player_) {}

panel_window::~panel_window() {
    close();
}

bool panel_window::open() {
    editor.reset(create_organ_editor(this, nullptr, ostrel_registry(p->instrument.get())));
    gui = dynamic_cast<AEffGUIEditor*>(editor.get());
    if (!gui) {
        std::fprintf(stderr, "mallowgrove: this build has no panel; running without a window\n");
        editor.reset();
        return false;
    }
    // A headless panel first, then its window: the X11 back-end's window of our own.
    if (!editor->open(nullptr) || !gui->getFrame() ||
        !gui->getFrame()->openTopLevel("Mallowgrove")) {
        std::fprintf(stderr,
                     "mallowgrove: no window (is DISPLAY set?); use --no-gui to run without one\n");
        editor->close();
        editor.reset();
        gui = nullptr;
        return false;
    }
    p->on_parameter_user = editor.get();
    p->on_parameter = show_parameter;
    gui->idle();
    return true;
}

void panel_window::close() {
    if (!editor) return;
    p->on_parameter = nullptr;
    p->on_parameter_user = nullptr;
    editor->close();
    editor.reset();
    gui = nullptr;
}

int panel_window::event_fd() const {
    const CFrame* frame = gui ? gui->getFrame() : nullptr;
    return frame && frame->getWindow() ? frame->getWindow()->event_fd() : -1;
}

void panel_window::idle() {
    if (editor) editor->idle();
}

bool panel_window::wants_quit() const {
    const CFrame* frame = gui ? gui->getFrame() : nullptr;
    return quit_chosen || (frame && frame->getWindow() && frame->getWindow()->close_requested());
}

void panel_window::panelParameterChanged(VstInt32 index, float value) {
    player_set_parameter(p, index, value, ostrel_source::panel);
}

void panel_window::panelCommand(VstInt32 tag, float value) {
    // The plug-in hands its commands back to its editor through its parameter path; here the
    // panel is the only receiver.
    if (editor) editor->setParameter(tag, value);
}

void panel_window::panic() {
    ostrel_panic(p->instrument.get());
}

void panel_window::setOutputMode(int mode) {
    // Split carries the mode, as in the plug-in: the settings keep it, the panel shows it.
    if (mode < 0 || mode >= OSTREL_NB_OUTPUT_MODES) return;
    if (ostrel_parameter_count(p->instrument.get()) <= OSTREL_PARAM_SPLIT) {
        ostrel_set_output_mode(p->instrument.get(), mode);
        return;
    }
    player_set_parameter(p, OSTREL_PARAM_SPLIT, ostrel_split_of_output_mode(mode),
                         ostrel_source::panel);
}

void panel_window::ProgLoad(const char* filename) {
    // A file that does not read as a whole image is refused with one line; nothing changes.
    if (ostrel_patch_load(p->instrument.get(), filename)) player_show_all(p);
}

void panel_window::ProgSave(const char* filename) {
    ostrel_patch_save(p->instrument.get(), filename);
}

int32_t panel_window::takeMidiEvents() {
    return p->midi_events.exchange(0, std::memory_order_relaxed);
}
