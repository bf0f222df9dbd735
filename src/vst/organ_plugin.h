#pragma once
// The plug-in object the host sees: declares the organ to the host and turns every host request
// into operations of the instrument, its control registry and the program bank.
#include <atomic>
#include <cstdint>
#include <vector>

#include "vst/kit/audioeffectx.h"
#include "vst/panel_host.h"

struct control;
struct control_update;
struct organ;
struct ostrel;
struct program;
struct program_bank;

class Organ : public AudioEffectX, public panel_host {
  public:
    // Takes ownership of the instrument; the destructor releases editor, bank and instrument.
    Organ(audioMasterCallback audioMaster, VstInt32 numPrograms, VstInt32 numParams,
          ostrel* instrument);
    ~Organ() override;

    void open() override;
    void close() override;
    void suspend() override;
    void resume() override;
    void setSampleRate(float sampleRate) override;
    void setBlockSize(VstInt32 blockSize) override;
    void processReplacing(float** inputs, float** outputs, VstInt32 sampleFrames) override;
    void setParameter(VstInt32 index, float value) override;
    float getParameter(VstInt32 index) override;
    void setProgram(VstInt32 program) override;
    void setProgramName(char* name) override;
    void getProgramName(char* name) override;
    void getParameterLabel(VstInt32 index, char* label) override;
    void getParameterDisplay(VstInt32 index, char* text) override;
    void getParameterName(VstInt32 index, char* text) override;
    VstInt32 getChunk(void** data, bool isPreset) override;
    VstInt32 setChunk(void* data, VstInt32 byteSize, bool isPreset) override;
    bool getProgramNameIndexed(VstInt32 category, VstInt32 index, char* text) override;
    VstInt32 getNumMidiInputChannels() override;
    VstInt32 getNumMidiOutputChannels() override;
    VstInt32 processEvents(VstEvents* events) override;
    bool getEffectName(char* name) override;
    bool getVendorString(char* text) override;
    bool getProductString(char* text) override;
    VstInt32 getVendorVersion() override;
    VstInt32 canDo(char* text) override;
    VstInt32 getPlugCategory() override;

    // Operations for the editor (user-interface thread).
    void panelParameterChanged(VstInt32 index, float value) override;
    void panelCommand(VstInt32 tag, float value) override;
    void setOutputMode(int mode) override;  // 0 bass right, 1 bass left, 2 mixed
    void panic() override;
    void storeCurrentProg() override;
    void ProgBankLoad(const char* filename) override;
    void ProgBankSave(const char* filename) override;
    void ProgLoad(const char* filename) override;
    void ProgSave(const char* filename) override;
    int32_t takeMidiEvents() override;

    // MIDI channel events of the latest processEvents; the editor's idle reads and clears it.
    std::atomic<int32_t> midiNumEvents{0};
    organ* p_organ = nullptr;
    control* p_control = nullptr;
    control_update* p_control_update = nullptr;
    program_bank* p_prog_bank = nullptr;  // owned

  private:
    // Sets a parameter for a source that is no choice of the user (defaults, patches, saved
    // state, mapped controllers): like setParameter, but the parameter does not become the
    // MIDI-learn target, which only the host's and the panel's own changes choose.
    void applyParameter(VstInt32 index, float value, bool chooses_learn_target);
    // Values and controller assignments of a program that was read and checked whole.
    void applyProgram(const program* prog);
    // Index of the Split parameter, or -1 when the control text has none.
    int split_index = -1;

    ostrel* p_instrument = nullptr;  // owned
    std::vector<uint8_t> chunk;      // the state getChunk last handed out; valid until the next
    // A non-finite value is reported once per instance, but never from setParameter itself:
    // the host may call it on the processing thread, where printing is a system call. The
    // first such value waits here and is printed by the next call that is off the audio path.
    std::atomic<bool> non_finite_reported{false};
    std::atomic<bool> non_finite_pending{false};
    std::atomic<int32_t> non_finite_index{0};
    std::atomic<float> non_finite_value{0.0f};
    void report_deferred();
    // The system-exclusive events of one processEvents call, handed back to the host as one
    // list built in storage made at construction (the audio path allocates nothing).
    std::vector<VstIntPtr> sysex_pointers;
    VstEvents* sysex_list();
};

// The organ's window comes from create_organ_editor (vst/panel_host.h); the plug-in object
// owns it.

// The plug-in instance for a host, or nullptr when the instrument cannot be built (no SSE2).
AudioEffect* createEffectInstance(audioMasterCallback audioMaster);
