#pragma once
// The VST 2 extensions of the plug-in base: events, capabilities, names, categories, MIDI
// channels, and the host requests that go with them.
#include "vst/kit/audioeffect.h"

class AudioEffectX : public AudioEffect {
  public:
    AudioEffectX(audioMasterCallback audioMaster, VstInt32 numPrograms, VstInt32 numParams);

    VstIntPtr dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                         float opt) override;
    // A synthesizer asks the host for MIDI events (audioMasterWantMidi).
    void resume() override;

    virtual VstInt32 processEvents(VstEvents* events) { return 0; }
    virtual bool canParameterBeAutomated(VstInt32 index);
    // Fills `p` (zeroed) and answers true, or false to leave the host's record alone.
    virtual bool getParameterProperties(VstInt32 index, VstParameterProperties* p) { return false; }
    virtual bool getProgramNameIndexed(VstInt32 category, VstInt32 index, char* text) {
        return false;
    }
    virtual bool getEffectName(char* name) { return false; }
    virtual bool getVendorString(char* text) { return false; }
    virtual bool getProductString(char* text) { return false; }
    virtual VstInt32 getVendorVersion() { return 0; }
    // 1 yes, -1 no, 0 unknown.
    virtual VstInt32 canDo(char* text) { return 0; }
    virtual VstInt32 getPlugCategory();
    virtual VstInt32 getNumMidiInputChannels() { return 0; }
    virtual VstInt32 getNumMidiOutputChannels() { return 0; }
    virtual VstInt32 getTailSize() { return 0; }
    virtual VstInt32 getVstVersion() { return kVstVersion; }

    virtual void isSynth(bool state = true);

    // Host callback requests.
    virtual bool sendVstEventsToHost(VstEvents* events);
    virtual void wantEvents(VstInt32 filter = 1);
    // 1 yes, -1 no, 0 unknown.
    virtual VstInt32 canHostDo(char* text);
    virtual bool openFileSelector(VstFileSelect* ptr);
    virtual bool closeFileSelector(VstFileSelect* ptr);
    virtual bool updateDisplay();
};
