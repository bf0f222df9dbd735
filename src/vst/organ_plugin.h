#pragma once
// The plug-in object the host sees: declares the organ to the host and translates every host
// request into operations of the instrument interface (ostrel/instrument_api.h).
#include <atomic>
#include <cstdint>
#include <vector>

#include "ostrel/instrument_api.h"
#include "vst/kit/audioeffectx.h"
#include "vst/panel_host.h"

class Organ : public AudioEffectX, public panel_host {
  public:
    // Declares as many parameters as the instrument carries; the destructor releases editor,
    // bank and instrument.
    Organ(audioMasterCallback audioMaster, VstInt32 numPrograms, ostrel_ptr instrument);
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
    bool getParameterProperties(VstInt32 index, VstParameterProperties* p) override;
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
    void setOutputMode(int mode) override;  // OSTREL_BASS_ON_OUTPUT_1 ... OSTREL_MIXED
    void panic() override;
    void storeCurrentProg() override;
    void ProgBankLoad(const char* filename) override;
    void ProgBankSave(const char* filename) override;
    void ProgLoad(const char* filename) override;
    void ProgSave(const char* filename) override;
    int32_t takeMidiEvents() override;

    ostrel* instrument() const { return p_instrument.get(); }
    control* registry() const { return ostrel_registry(p_instrument.get()); }

    // MIDI channel events of the latest processEvents; the editor's idle reads and clears it.
    std::atomic<int32_t> midiNumEvents{0};
    // System-exclusive events one processEvents call passes back to the host; more are dropped.
    static constexpr int kSysexRoom = OSTREL_EVENT_ROOM;

  private:
    // The editor shows the value the instrument holds for a parameter.
    void showParameter(VstInt32 index);
    // After a whole state changed: every control, and the host reads the values back.
    void showAll();

    ostrel_ptr p_instrument;
    program_bank_ptr p_prog_bank;
    std::vector<uint8_t> chunk;  // the state getChunk last handed out; valid until the next
    // The system-exclusive events of one processEvents call, handed back to the host as one
    // list built in storage made at construction (the audio path allocates nothing): a header
    // of two pointer-sized words, then kSysexRoom event pointers.
    std::vector<VstIntPtr> sysex_pointers;
    VstEvents* sysex_list();
};

// The organ's window comes from create_organ_editor (vst/panel_host.h); the plug-in object
// owns it.

// The plug-in instance for a host, or nullptr when the instrument cannot be built (no SSE2).
AudioEffect* createEffectInstance(audioMasterCallback audioMaster);
