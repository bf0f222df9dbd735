// The LV2 build's panel: the same panel as every other build's, in a binary of its own that
// the host loads beside the plug-in (ui:X11UI). It is embedded as a child of the window the
// host gives (ui:parent), tells the host its size (ui:resize) and runs on the host's idle calls
// (ui:idleInterface): no thread of its own. A host that gives no window shows and hides the
// panel as a window of its own (ui:showInterface).
//
// It speaks to the plug-in through ports only, so it works in any host that runs plug-in and
// panel apart: knob and tab changes are written to the control ports; learn, panic, programs
// and patch and bank files are requests on the "control" atom input; the host hands back the ports'
// values and the plug-in's reports from "notify", which the mirror keeps for the panel.
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/core/lv2.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>

#include "lv2/ports.h"
#include "lv2/protocol.h"
#include "lv2/ui/panel_holder.h"
#include "lv2/ui/panel_mirror.h"
#include "vst/editor/editor.h"
#include "vst/gui/gui.h"
#include "vst/gui/platform.h"
#include "vst/kit/aeffeditor.h"
#include "vst/panel_host.h"

namespace {

// A request's room: its object header and a path of up to 4 KiB.
constexpr uint32_t kRequestBytes = 4096 + 128;
// Idle calls the panel waits for the host's window to exist (about ten seconds at 30 Hz).
constexpr int kAdoptionIdles = 300;

struct lv2_panel : public panel_host {
    LV2UI_Write_Function write = nullptr;
    LV2UI_Controller controller = nullptr;
    const LV2UI_Touch* touch = nullptr;  // optional: gestures for the host's automation
    lv2_protocol_urids urids;
    LV2_URID_Map* map = nullptr;
    lv2_panel_mirror mirror;
    uintptr_t parent = 0;  // the host's window
    int adoption_idles = 0;
    // Declared before the editor: the panel's window goes before the holder it sits in.
    lv2_panel_holder holder;
    std::unique_ptr<AEffEditor> editor;
    bool greeted = false;     // the hello went out (at the first idle: not while instantiating)
    int32_t midi_events = 0;  // reported by the plug-in, not yet shown by the lamp

    void send(const lv2_request& request) {
        alignas(8) uint8_t buffer[kRequestBytes];
        LV2_Atom_Forge forge;
        lv2_atom_forge_init(&forge, map);
        lv2_atom_forge_set_buffer(&forge, buffer, sizeof buffer);
        if (!lv2_forge_request(&forge, urids, request)) return;
        const LV2_Atom* atom = reinterpret_cast<const LV2_Atom*>(buffer);
        write(controller, LV2_PORT_CONTROL_IN, sizeof(LV2_Atom) + atom->size,
              urids.atom_event_transfer, buffer);
    }

    // A value the host or the plug-in told: the mirror keeps it, the panel shows it.
    void show(int index, float value) {
        float shown = 0.0f;
        if (mirror.set(index, value, &shown) && editor) editor->setParameter(index, shown);
    }

    void panelParameterChanged(VstInt32 index, float value) override {
        float shown = 0.0f;
        if (!mirror.set(index, value, &shown)) return;
        write(controller, LV2_PORT_FIRST_CONTROL + static_cast<uint32_t>(index), sizeof shown, 0,
              &shown);
    }
    void panelGestureBegin(VstInt32 index) override {
        if (touch && index >= 0 && index < OSTREL_NB_PARAMETERS)
            touch->touch(touch->handle, LV2_PORT_FIRST_CONTROL + static_cast<uint32_t>(index),
                         true);
    }
    void panelGestureEnd(VstInt32 index) override {
        if (touch && index >= 0 && index < OSTREL_NB_PARAMETERS)
            touch->touch(touch->handle, LV2_PORT_FIRST_CONTROL + static_cast<uint32_t>(index),
                         false);
    }
    void panelCommand(VstInt32 tag, float value) override {
        // The panel's commands come back to it, as a VST host's parameter call would bring
        // them; its learn button flips the mirror's learn word, which the plug-in then follows.
        if (editor) editor->setParameter(tag, value);
        if (tag == MIDI_LEARN_TAG) {
            lv2_request request;
            request.command = lv2_command::learn;
            request.on = mirror.learning();
            send(request);
        }
    }
    void panic() override {
        lv2_request request;
        request.command = lv2_command::panic;
        send(request);
    }
    void setOutputMode(int mode) override {
        // Split carries the mode: the host's port shows the choice and keeps it with the project.
        if (mode < 0 || mode >= OSTREL_NB_OUTPUT_MODES) return;
        const float split = ostrel_split_of_output_mode(mode);
        panelParameterChanged(OSTREL_PARAM_SPLIT, split);
        if (editor) editor->setParameter(OSTREL_PARAM_SPLIT, split);
    }
    void setProgram(VstInt32 program) override {
        if (program < 0 || program >= EDITOR_MENU_PROGRAMS) return;
        lv2_request request;
        request.command = lv2_command::program;
        request.number = program;
        send(request);
        if (editor) editor->setProgram(program);
    }
    void storeCurrentProg() override {}
    void ProgBankLoad(const char* filename) override { file(lv2_command::bank_load, filename); }
    void ProgBankSave(const char* filename) override { file(lv2_command::bank_save, filename); }
    void ProgLoad(const char* filename) override { file(lv2_command::patch_load, filename); }
    void ProgSave(const char* filename) override { file(lv2_command::patch_save, filename); }
    int32_t takeMidiEvents() override {
        const int32_t n = midi_events;
        midi_events = 0;
        return n;
    }

    // A patch or bank file, read or written by the plug-in (on the host's worker thread).
    void file(lv2_command command, const char* filename) {
        if (!filename) return;
        const size_t size = std::strlen(filename);
        if (size == 0 || size >= 4096) {
            std::fprintf(stderr, "mallowgrove lv2 panel: a path of %zu bytes is refused\n", size);
            return;
        }
        lv2_request request;
        request.command = command;
        request.path = filename;
        request.path_size = static_cast<uint32_t>(size);
        send(request);
    }
};

const CFrame* frame_of(const lv2_panel* self) {
    const AEffGUIEditor* gui = dynamic_cast<const AEffGUIEditor*>(self->editor.get());
    return gui ? gui->getFrame() : nullptr;
}

LV2UI_Handle build(LV2UI_Write_Function write, LV2UI_Controller controller, LV2UI_Widget* widget,
                   const LV2_Feature* const* features) {
    LV2_URID_Map* map = nullptr;
    void* parent = nullptr;
    const LV2UI_Resize* resize = nullptr;
    const LV2UI_Touch* touch = nullptr;
    for (int i = 0; features && features[i]; ++i) {
        const char* uri = features[i]->URI;
        if (std::strcmp(uri, LV2_URID__map) == 0)
            map = static_cast<LV2_URID_Map*>(features[i]->data);
        else if (std::strcmp(uri, LV2_UI__parent) == 0)
            parent = features[i]->data;
        else if (std::strcmp(uri, LV2_UI__resize) == 0)
            resize = static_cast<const LV2UI_Resize*>(features[i]->data);
        else if (std::strcmp(uri, LV2_UI__touch) == 0)
            touch = static_cast<const LV2UI_Touch*>(features[i]->data);
    }
    if (!map || !write || !widget) {
        std::fprintf(stderr, "mallowgrove lv2 panel: the host offers no %s\n",
                     !map ? "urid:map" : "write function");
        return nullptr;
    }
    auto self = std::make_unique<lv2_panel>();
    self->write = write;
    self->controller = controller;
    self->touch = touch;
    self->map = map;
    lv2_protocol_map(map, &self->urids);
    // A panel of its own (no VST effect behind it): file choices go to the system's dialog.
    self->editor.reset(create_organ_editor(self.get(), nullptr, self->mirror.registry.get()));
    self->parent = reinterpret_cast<uintptr_t>(parent);
    ERect* rect = nullptr;
    if (!self->editor || !self->editor->getRect(&rect) || !rect) return nullptr;
    const int width = rect->right - rect->left;
    const int height = rect->bottom - rect->top;
    if (!self->holder.create(width, height)) {
        std::fprintf(stderr, "mallowgrove lv2 panel: cannot open the X display; no panel\n");
        return nullptr;
    }
    // Straight into the host's window when it is there already; else at an idle call.
    if (self->parent) self->holder.adopt(self->parent);
    if (!self->editor->open(reinterpret_cast<void*>(self->holder.window()))) return nullptr;
    const CFrame* frame = frame_of(self.get());
    if (!frame || !frame->getWindow()) {
        // No window system (a display that cannot be opened): no panel.
        self->editor->close();
        std::fprintf(stderr, "mallowgrove lv2 panel: no window could be made\n");
        return nullptr;
    }
    *widget = reinterpret_cast<LV2UI_Widget>(self->holder.window());
    if (resize) resize->ui_resize(resize->handle, width, height);
    return self.release();
}

// Nothing thrown may leave an entry: a host would abort.
LV2UI_Handle instantiate(const LV2UI_Descriptor*, const char*, const char*,
                         LV2UI_Write_Function write, LV2UI_Controller controller,
                         LV2UI_Widget* widget, const LV2_Feature* const* features) {
    try {
        return build(write, controller, widget, features);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "mallowgrove lv2 panel: not opened (%s)\n", e.what());
        return nullptr;
    }
}

void cleanup(LV2UI_Handle handle) {
    lv2_panel* self = static_cast<lv2_panel*>(handle);
    if (self->editor) self->editor->close();
    delete self;
}

void port_event(LV2UI_Handle handle, uint32_t port, uint32_t size, uint32_t format,
                const void* buffer) {
    lv2_panel* self = static_cast<lv2_panel*>(handle);
    if (!buffer) return;
    if (format == 0) {
        if (size != sizeof(float) || port < LV2_PORT_FIRST_CONTROL || port >= LV2_PORT_CONTROL_IN)
            return;
        float value = 0.0f;
        std::memcpy(&value, buffer, sizeof value);
        self->show(static_cast<int>(port - LV2_PORT_FIRST_CONTROL), value);
        return;
    }
    if (format != self->urids.atom_event_transfer || port != LV2_PORT_NOTIFY ||
        size < sizeof(LV2_Atom))
        return;
    const LV2_Atom* atom = static_cast<const LV2_Atom*>(buffer);
    if (atom->size > size - sizeof(LV2_Atom)) return;
    lv2_report report;
    if (!lv2_read_report(self->urids, atom, &report)) return;
    for (int i = 0; i < OSTREL_NB_PARAMETERS; ++i)
        if (report.changed & (1u << i)) self->show(i, report.values[i]);
    if (report.has_learning) self->mirror.set_learning(report.learning);
    if (report.has_program && self->editor) self->editor->setProgram(report.program);
    if (report.midi_events > 0) self->midi_events += report.midi_events;
}

int idle(LV2UI_Handle handle) {
    lv2_panel* self = static_cast<lv2_panel*>(handle);
    if (!self->parent) {
        if (self->holder.close_requested()) return 1;  // the host closes the panel
    } else if (!self->holder.adopt(self->parent)) {
        if (self->adoption_idles < kAdoptionIdles) {
            ++self->adoption_idles;
            return 0;
        }
        if (self->adoption_idles++ == kAdoptionIdles)
            std::fprintf(stderr, "mallowgrove lv2 panel: the host's window never appeared\n");
        return 1;  // the host closes the panel
    }
    if (!self->greeted) {
        // What the instrument plays now (a controller's value, the learn state), once.
        lv2_request request;
        request.command = lv2_command::hello;
        self->send(request);
        self->greeted = true;
    }
    self->editor->idle();
    return 0;
}

// Shown and hidden by a host that embeds nothing; an embedded panel goes with the host's window.
int show(LV2UI_Handle handle) {
    lv2_panel* self = static_cast<lv2_panel*>(handle);
    if (self->parent) return 1;
    self->holder.show("Mallowgrove");
    return 0;
}

int hide(LV2UI_Handle handle) {
    lv2_panel* self = static_cast<lv2_panel*>(handle);
    if (self->parent) return 1;
    self->holder.hide();
    return 0;
}

const LV2UI_Idle_Interface kIdle = {idle};
const LV2UI_Show_Interface kShow = {show, hide};

const void* extension_data(const char* uri) {
    if (uri && std::strcmp(uri, LV2_UI__idleInterface) == 0) return &kIdle;
    if (uri && std::strcmp(uri, LV2_UI__showInterface) == 0) return &kShow;
    return nullptr;
}

const LV2UI_Descriptor kDescriptor = {MALLOWGROVE_LV2_UI_URI, instantiate, cleanup, port_event,
                                      extension_data};

}  // namespace

extern "C" LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor(uint32_t index) {
    return index == 0 ? &kDescriptor : nullptr;
}
