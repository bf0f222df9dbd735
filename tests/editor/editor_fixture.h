/*
 * Gives editor tests a running plug-in, a recording host and ways to look at the drawn panel.
 * Requests go in through the effect's own entry points; what the plug-in calls back lands in
 * host_callback, which writes to the host_record that current_host() points to, while
 * RecordingOrgan notes program changes and command tags before passing them on. SetUp sets the
 * record before creating the plug-in, and TearDown destroys the plug-in before clearing it.
 * Helpers that look up controls need an open editor, and the canvas they compare shows the last
 * drawing, so changes need an idle() first.
 */
#pragma once
// A plug-in object with its editor, driven like a host drives it: through the dispatcher for
// the editor requests, processEvents and processReplacing for MIDI and audio, and mouse events
// delivered to the editor's frame at the panel's coordinates. The host callback records what
// the plug-in tells the host.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "control/control.h"
#include "organ/organ.h"
#include "ostrel/ostrel.h"
#include "support.h"
#include "vst/editor/editor.h"
#include "vst/organ_plugin.h"

namespace editor_test {

// Parameter indices of the built-in control text.
enum {
    FLUTE_TAG = 0,
    BRIGHT_TAG,
    BRASS_TAG,
    MELLOW_TAG,
    VIBRATO_TAG,
    BASS_CHORDS_TAG,
    VOLUME_TAG,
    CONTOUR_TAG,
    BASS_TAG,
    SPLIT_TAG
};

// What the plug-in told the host.
struct host_record {
    std::vector<std::pair<int, float>> automated;  // index, value
    std::vector<int> begin_edits, end_edits;
    bool offer_file_selector = false;
    std::string file_to_choose;  // "" cancels the host's selector
    int file_selector_opens = 0, file_selector_closes = 0;
    // The last request's fields, copied while the selector was open.
    int command = -1, nb_file_types = 0;
    std::string title, initial_path, type_name, mac_type, dos_type, unix_type, mime1, mime2;
};

// The callback's signature has no user pointer, so the record is reached through one static shared
// by all plug-in objects in the process. Only one fixture can be live at a time. While it is null,
// nothing is recorded.
inline host_record*& current_host() {
    static host_record* record = nullptr;
    return record;
}

inline VstIntPtr VSTCALLBACK host_callback(AEffect* effect, VstInt32 opcode, VstInt32 index,
                                           VstIntPtr value, void* ptr, float opt) {
    host_record* h = current_host();
    switch (opcode) {
        case audioMasterVersion:
            return 2400;
        case audioMasterAutomate:
            if (h) h->automated.emplace_back(index, opt);
            return 0;
        case audioMasterBeginEdit:
            if (h) h->begin_edits.push_back(index);
            return 1;
        case audioMasterEndEdit:
            if (h) h->end_edits.push_back(index);
            return 1;
        case audioMasterCanDo:
            // Only openFileSelector is affirmed, and only when the test offers it; otherwise the
            // plug-in has to find another way to choose a file.
            return h && h->offer_file_selector && ptr &&
                           std::strcmp(static_cast<const char*>(ptr), "openFileSelector") == 0
                       ? 1
                       : 0;
        case audioMasterOpenFileSelector: {
            if (!h || !ptr) return 0;
            auto* fs = static_cast<VstFileSelect*>(ptr);
            ++h->file_selector_opens;
            h->command = fs->command;
            h->nb_file_types = fs->nbFileTypes;
            h->title = fs->title;
            h->initial_path = fs->initialPath ? fs->initialPath : "";
            if (fs->nbFileTypes > 0) {
                const VstFileType& t = fs->fileTypes[0];
                h->type_name = t.name;
                h->mac_type = t.macType;
                h->dos_type = t.dosType;
                h->unix_type = t.unixType;
                h->mime1 = t.mimeType1;
                h->mime2 = t.mimeType2;
            }
            // The request is copied before this check, so a cancelled one can still be inspected.
            // Answering 0 means no path was chosen.
            if (h->file_to_choose.empty()) return 0;
            // Bounded by the size the plug-in gives for its buffer; a longer path is cut and still
            // terminated.
            std::snprintf(fs->returnPath, static_cast<size_t>(fs->sizeReturnPath), "%s",
                          h->file_to_choose.c_str());
            return 1;
        }
        case audioMasterCloseFileSelector:
            if (h) ++h->file_selector_closes;
            return 1;
        default:
            return 0;
    }
}

// The plug-in object with the few virtual entries the editor uses recorded on the way.
class RecordingOrgan : public Organ {
  public:
    using Organ::Organ;
    void setProgram(VstInt32 program) override {
        programs_asked.push_back(program);
        Organ::setProgram(program);
    }
    void setParameter(VstInt32 index, float value) override {
        // Parameter indices stay below the table's 256 entries, so they never reach 1024. Ordinary
        // parameter changes are forwarded without being recorded.
        if (index >= 1024) commands.emplace_back(index, value);
        Organ::setParameter(index, value);
    }
    std::vector<VstInt32> programs_asked;
    std::vector<std::pair<int, float>> commands;  // editor command tags that passed
};

class EditorFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        current_host() = &host;
        ostrel_ptr instrument = ostrel_make();
        // A fatal failure here skips the test body, but TearDown still runs and copes with a
        // plugin that is still null.
        ASSERT_NE(instrument, nullptr);
        plugin = std::make_unique<RecordingOrgan>(host_callback, 0, std::move(instrument));
        effect = plugin->getAeffect();
        editor = dynamic_cast<Editor*>(plugin->getEditor());
        ASSERT_NE(editor, nullptr);
        dispatch(effSetSampleRate, 0, 0, nullptr, 44100.0f);
        dispatch(effSetBlockSize, 0, 256, nullptr);
        registry = plugin->registry();
    }
    void TearDown() override {
        // The plug-in goes first, so that any call it makes to the host while being destroyed
        // still finds the record. The pointer is then cleared because the record dies with this
        // fixture.
        plugin.reset();
        current_host() = nullptr;
    }

    VstIntPtr dispatch(VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0,
                       void* ptr = nullptr, float opt = 0.0f) {
        return effect->dispatcher(effect, opcode, index, value, ptr, opt);
    }
    bool open(void* parent = nullptr) { return dispatch(effEditOpen, 0, 0, parent) != 0; }
    void close() { dispatch(effEditClose); }
    void idle() { dispatch(effEditIdle); }

    CFrame* frame() const { return editor->getFrame(); }
    // Gives null for a parameter without a control, such as Split. The editor has to be open,
    // since frame() is null otherwise.
    CControl* control_of(int tag) const {
        for (auto& v : frame()->getViews()) {
            auto* c = dynamic_cast<CControl*>(v.get());
            if (c && c->getTag() == tag) return c;
        }
        return nullptr;
    }
    // Integer division rounds down: Volume at 341..393 by 274..325 gives (367, 299). The tag must
    // have a control.
    CPoint centre_of(int tag) const {
        const CRect& r = control_of(tag)->getViewSize();
        return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    }
    void click(int tag) {
        CPoint p = centre_of(tag);
        frame()->onMouseDown(p, kLButton);
        frame()->onMouseUp(p, kLButton);
    }

    // The frame of the control's bitmap that the canvas shows at the control's place, or -1.
    // Pixels that a view added later covers (Bright overlaps Flute by one column) are skipped.
    static int shown_frame(const gui_canvas& canvas, const CFrame* f, const CControl* c) {
        const CRect& r = c->getViewSize();
        std::vector<CRect> covering;
        bool after = false;
        for (auto& v : f->getViews()) {
            if (after) covering.push_back(v->getViewSize());
            // Set after the push above, so the control itself is not counted as covering its own
            // pixels.
            if (v.get() == c) after = true;
        }
        const gui_canvas& bmp = c->getBackground()->getPixels();
        // Frames are stacked from top to bottom in one bitmap, so frame k begins at row k times
        // the frame height: for a 51-pixel knob, frame 15 starts at row 765. The first match wins.
        for (int k = 0; k < c->getNbFrames(); ++k) {
            bool same = true;
            for (int y = r.top; same && y < r.bottom; ++y) {
                for (int x = r.left; same && x < r.right; ++x) {
                    bool covered = false;
                    for (const CRect& o : covering) covered = covered || o.contains(x, y);
                    if (covered) continue;
                    same =
                        canvas.at(x, y) == bmp.at(x - r.left, y - r.top + k * c->getFrameHeight());
                }
            }
            if (same) return k;
        }
        return -1;
    }
    int shown(int tag) const { return shown_frame(frame()->getCanvas(), frame(), control_of(tag)); }

    void send_midi(uint8_t status, uint8_t data1, uint8_t data2, int delta = 0) {
        VstMidiEvent ev{};
        ev.type = kVstMidiType;
        ev.byteSize = sizeof ev;
        ev.deltaFrames = delta;
        ev.midiData[0] = static_cast<char>(status);
        ev.midiData[1] = static_cast<char>(data1);
        ev.midiData[2] = static_cast<char>(data2);
        VstEvents list{};
        list.numEvents = 1;
        list.events[0] = reinterpret_cast<VstEvent*>(&ev);
        dispatch(effProcessEvents, 0, 0, &list);
    }
    // One block; answers the peak magnitude of the two outputs.
    float process(int frames = 256) {
        std::vector<float> r(static_cast<size_t>(frames)), l(static_cast<size_t>(frames));
        float* outs[2] = {r.data(), l.data()};
        effect->processReplacing(effect, nullptr, outs, frames);
        float peak = 0;
        for (int i = 0; i < frames; ++i) peak = std::max({peak, std::fabs(r[i]), std::fabs(l[i])});
        return peak;
    }
    ostrel* instrument() const { return plugin->instrument(); }

    test_support::ScopedTempCwd cwd;
    host_record host;
    // The raw pointers below are borrowed from this object and dangle once TearDown has reset it.
    std::unique_ptr<RecordingOrgan> plugin;
    AEffect* effect = nullptr;
    Editor* editor = nullptr;
    control* registry = nullptr;
};

}  // namespace editor_test
