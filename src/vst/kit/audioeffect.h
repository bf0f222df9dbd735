#pragma once
// Base of a VST 2.4 plug-in object: owns the effect record the host reads, turns the host's
// calls on that record into virtual operations, and offers the host callback's requests.
#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include "vst/kit/aeffeditor.h"
#include "vst_abi/vst_abi.h"

class AudioEffect {
  public:
    // The longest block a plug-in prepares for, frames. A larger announcement is taken as this,
    // and a longer processing call is served in pieces of at most this length, so no host
    // figure decides how much memory the plug-in takes.
    static constexpr VstInt32 kMaxBlockFrames = 65536;

    AudioEffect(audioMasterCallback audioMaster, VstInt32 numPrograms, VstInt32 numParams);
    // Deletes the editor.
    virtual ~AudioEffect();
    AudioEffect(const AudioEffect&) = delete;
    AudioEffect& operator=(const AudioEffect&) = delete;

    // The record handed to the host; `object` points back to this instance.
    AEffect* getAeffect() { return &cEffect; }

    // Host requests. `dispatcher` answers 0 to every opcode it does not know.
    virtual VstIntPtr dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                                 float opt);
    virtual void open() {}
    virtual void close() {}
    virtual void suspend() {}
    virtual void resume() {}
    virtual void setSampleRate(float rate) {}
    virtual void setBlockSize(VstInt32 size) {}
    // Obsolete accumulating entry: processReplacing into scratch storage, added to outputs, in
    // pieces of at most kMaxBlockFrames. The storage (numOutputs x kMaxBlockFrames, half a
    // megabyte for a stereo instrument that few hosts ever call this way) is allocated by the
    // host's first preparation call (rate, block size or switch-on, never on the audio thread)
    // for the outputs declared by then, and never resized: an announcement may come from another
    // thread while this runs (a larger announcement brings new storage instead). Its pages are
    // written through as far as the announced block size reaches (all of them at a switch-on
    // without one). Called before any preparation it adds nothing.
    virtual void process(float** inputs, float** outputs, VstInt32 sampleFrames);
    virtual void processReplacing(float** inputs, float** outputs, VstInt32 sampleFrames) {}
    virtual void processDoubleReplacing(double** inputs, double** outputs, VstInt32 sampleFrames) {}

    virtual void setParameter(VstInt32 index, float value) {}
    virtual float getParameter(VstInt32 index) { return 0.0f; }
    // setParameter, then tells the host (audioMasterAutomate): the path of user edits.
    virtual void setParameterAutomated(VstInt32 index, float value);

    virtual void setProgram(VstInt32 program) { curProgram = program; }
    virtual VstInt32 getProgram() { return curProgram; }
    virtual void setProgramName(char* name) {}
    virtual void getProgramName(char* name) { *name = 0; }
    // Texts are written into host buffers: at most kVstMaxParamStrLen characters for label and
    // display, kVstMaxParamNameLen for the name, each plus the terminator.
    virtual void getParameterLabel(VstInt32 index, char* label) {}
    virtual void getParameterDisplay(VstInt32 index, char* text) {}
    virtual void getParameterName(VstInt32 index, char* text) {}
    virtual VstInt32 getChunk(void** data, bool isPreset) { return 0; }
    virtual VstInt32 setChunk(void* data, VstInt32 byteSize, bool isPreset) { return 0; }

    // Declarations to the host.
    virtual void setUniqueID(VstInt32 id) { cEffect.uniqueID = id; }
    virtual void setNumInputs(VstInt32 inputs) { cEffect.numInputs = inputs; }
    virtual void setNumOutputs(VstInt32 outputs);
    virtual void canProcessReplacing(bool state = true);
    virtual void canDoubleReplacing(bool state = true);
    virtual void programsAreChunks(bool state = true);

    // The editor; nullptr clears the has-editor flag.
    virtual void setEditor(AEffEditor* newEditor);
    virtual AEffEditor* getEditor() { return editor; }

    // Host callback requests.
    virtual void beginEdit(VstInt32 index);
    virtual void endEdit(VstInt32 index);

    // Fixed-width texts of at most maxLen characters plus the terminator. The number text is an
    // optional minus sign, the integer digits, a point and as many fraction digits as fill
    // maxLen, cut off without rounding (0.1 -> "0.100000" at maxLen 8); a number whose integer
    // part leaves no room for the point shows VST_NUMBER_OVERFLOW_TEXT, as does NaN or infinity.
    static void float2string(float value, char* text, VstInt32 maxLen);
    // "-oo" for value <= 0, otherwise 20 log10(value) as the number text.
    static void dB2string(float value, char* text, VstInt32 maxLen);

    // C entries installed in the effect record. They recover the instance from `object`.
    VST_HOST_ENTRY static VstIntPtr VSTCALLBACK dispatchEffectClass(AEffect* e, VstInt32 opcode,
                                                                    VstInt32 index, VstIntPtr value,
                                                                    void* ptr, float opt);
    VST_HOST_ENTRY static void VSTCALLBACK processClass(AEffect* e, float** inputs, float** outputs,
                                                        VstInt32 sampleFrames);
    VST_HOST_ENTRY static void VSTCALLBACK processClassReplacing(AEffect* e, float** inputs,
                                                                 float** outputs,
                                                                 VstInt32 sampleFrames);
    VST_HOST_ENTRY static void VSTCALLBACK processClassDoubleReplacing(AEffect* e, double** inputs,
                                                                       double** outputs,
                                                                       VstInt32 sampleFrames);
    VST_HOST_ENTRY static void VSTCALLBACK setParameterClass(AEffect* e, VstInt32 index,
                                                             float value);
    VST_HOST_ENTRY static float VSTCALLBACK getParameterClass(AEffect* e, VstInt32 index);

    // An exception stopped at a C entry: one line, once per instance (a host may repeat the
    // call on every block).
    void reportCaught(const char* entry, const char* what);

  protected:
    void setFlag(VstInt32 flag, bool state);

    audioMasterCallback audioMaster;
    AEffEditor* editor = nullptr;  // owned
    VstInt32 numPrograms;
    VstInt32 numParams;
    VstInt32 curProgram = 0;
    AEffect cEffect;

  private:
    struct free_floats {
        void operator()(float* p) const { std::free(p); }
    };
    struct accumulate_storage {
        std::unique_ptr<float[], free_floats> samples;  // channels x kMaxBlockFrames, zeros
        std::vector<float*> pointers;
        size_t touched = 0;  // frames per channel written through before it was published
    };
    // Prepares the accumulating entry's storage on a preparation call (any non-audio thread;
    // racing calls take turns): its pages written through for the frames the audio thread will
    // use, the largest block announced so far (4096 frames before any, every frame at a
    // switch-on with none announced), the rest left untouched (a fresh allocation's pages cost only
    // when first written). A published storage is never written again: a larger announcement
    // publishes a new one, prepared the same way, and the old one is kept until the effect goes,
    // since the audio thread may still be using it.
    void prepareAccumulate(bool switch_on);
    std::atomic<accumulate_storage*> accumulate{nullptr};                 // owned
    std::vector<std::unique_ptr<accumulate_storage>> retired_accumulate;  // under prepare_lock
    static constexpr VstInt32 kFirstBlockFrames = 4096;
    std::atomic<VstInt32> announced_block{0};
    std::mutex prepare_lock;  // preparation calls only, never the audio thread
    std::atomic<bool> exception_reported{false};
};

// Shown by the number texts for a value they cannot show in the width asked for.
extern const char* const VST_NUMBER_OVERFLOW_TEXT;

// Copies at most maxLen characters of src and a terminator into dst (dst holds maxLen + 1).
void vst_strncpy(char* dst, const char* src, VstInt32 maxLen);
