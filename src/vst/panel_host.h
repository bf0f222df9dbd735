#pragma once
// What the organ's panel needs from whatever carries it: the VST plug-in object, or the
// standalone program. The panel calls these on its user-interface thread.
#include <cstdint>

#include "vst_abi/vst_abi.h"

class AEffEditor;
class AudioEffect;
struct control;

class panel_host {
  public:
    virtual ~panel_host() = default;
    // The user moved a control to a new value: set the parameter, and tell whoever records
    // automation (a plug-in's host).
    virtual void panelParameterChanged(VstInt32 index, float value) = 0;
    // The user took hold of a parameter's control and let it go again (a drag, a click): a host
    // that records automation groups the changes in between. Carriers without such a host
    // ignore them; a VST host hears of them through the plug-in the panel is registered with.
    virtual void panelGestureBegin(VstInt32 index) {}
    virtual void panelGestureEnd(VstInt32 index) {}
    // A command tag (learn, panic, option entry, program change) with its value, on the road
    // a host's parameter call would take, so both roads behave the same.
    virtual void panelCommand(VstInt32 tag, float value) = 0;
    virtual void panic() = 0;
    virtual void setOutputMode(int mode) = 0;  // 0 bass right, 1 bass left, 2 mixed
    virtual void setProgram(VstInt32 program) = 0;
    virtual void storeCurrentProg() = 0;
    virtual void ProgBankLoad(const char* filename) = 0;
    virtual void ProgBankSave(const char* filename) = 0;
    virtual void ProgLoad(const char* filename) = 0;
    virtual void ProgSave(const char* filename) = 0;
    // MIDI channel messages since the last call (the MIDI-in lamp); the count restarts at 0.
    virtual int32_t takeMidiEvents() = 0;
    // The standalone program's menu ends with a quit entry; a plug-in's has none.
    virtual bool canQuit() const { return false; }
    virtual void quit() {}
};

// The organ's panel, or nullptr when the build carries none. `effect` is the plug-in the
// window is registered with (its host's edit notifications and file selector go through it),
// or nullptr for a panel of its own (the system's file dialog then); the panel does not own
// `host`.
AEffEditor* create_organ_editor(panel_host* host, AudioEffect* effect, control* p_control);
