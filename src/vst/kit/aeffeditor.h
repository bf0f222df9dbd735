#pragma once
// The editor base the host reaches through the dispatcher's editor requests. A plug-in's window
// derives from it; the plug-in object owns it and deletes it with itself.
#include "vst_abi/vst_abi.h"

class AudioEffect;

// A key as the host reports it with the editor key requests: the character (index), the
// virtual key code (value) and the modifier bits (opt).
struct VstKeyCode {
    VstInt32 character;
    unsigned char virt;
    unsigned char modifier;
};

class AEffEditor {
  public:
    // Registers itself with the effect (which then declares that it has an editor).
    explicit AEffEditor(AudioEffect* effect = nullptr);
    virtual ~AEffEditor() = default;
    AEffEditor(const AEffEditor&) = delete;
    AEffEditor& operator=(const AEffEditor&) = delete;

    // The window rectangle in pixels; *rect stays valid while the editor exists.
    virtual bool getRect(ERect** rect) {
        *rect = nullptr;
        return false;
    }
    // parent: the host's window (HWND on Windows, X11 window id on Linux).
    virtual bool open(void* parent) {
        systemWindow = parent;
        return false;
    }
    virtual void close() { systemWindow = nullptr; }
    virtual bool isOpen() { return systemWindow != nullptr; }
    virtual void idle() {}
    // True when the key was used, so the host does not pass it on.
    virtual bool onKeyDown(VstKeyCode& keyCode) { return false; }
    // A release is answered as its press was, unless an editor tells them apart: a host must
    // not see the release of a key whose press the editor took.
    virtual bool onKeyUp(VstKeyCode& keyCode) { return onKeyDown(keyCode); }

    // The plug-in tells its editor of every parameter change (and of the editor's own
    // commands, indices at or above the parameter count) and of program changes.
    virtual void setParameter(VstInt32 index, float value) {}
    virtual void setProgram(VstInt32 program) {}

  protected:
    AudioEffect* effect;
    void* systemWindow = nullptr;
};
