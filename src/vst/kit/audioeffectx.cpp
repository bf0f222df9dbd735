/*
 * Translates the host's numbered requests into virtual calls and sends the plug-in's own requests
 * back through the host callback. A request enters at dispatcher, which casts the generic
 * arguments for the matching operation and returns its answer as an integer. The outgoing requests
 * share audioMaster and pass &cEffect to identify the instance; without a callback they answer 0
 * or false, or do nothing. Both directions meet in the synth flag of cEffect: isSynth has to set
 * it before resume runs, or no events are requested.
 */
#include "vst/kit/audioeffectx.h"

AudioEffectX::AudioEffectX(audioMasterCallback audioMaster, VstInt32 numPrograms,
                           VstInt32 numParams)
    : AudioEffect(audioMaster, numPrograms, numParams) {}

void AudioEffectX::isSynth(bool state) {
    setFlag(effFlagsIsSynth, state);
}

VstInt32 AudioEffectX::getPlugCategory() {
    return (cEffect.flags & effFlagsIsSynth) ? kPlugCategSynth : kPlugCategUnknown;
}

bool AudioEffectX::canParameterBeAutomated(VstInt32 index) {
    // The upper bound is exclusive: with 3 parameters, 0 to 2 pass while -1 and 3 fail.
    return index >= 0 && index < numParams;
}

void AudioEffectX::resume() {
    // An override has to call this one to keep the request.
    if (cEffect.flags & effFlagsIsSynth) wantEvents(1);
}

bool AudioEffectX::sendVstEventsToHost(VstEvents* events) {
    if (!audioMaster) return false;
    // Exactly 1 counts as success here, whereas the file selector and display requests accept
    // every nonzero answer.
    return audioMaster(&cEffect, audioMasterProcessEvents, 0, 0, events, 0.0f) == 1;
}

void AudioEffectX::wantEvents(VstInt32 filter) {
    if (audioMaster) audioMaster(&cEffect, audioMasterWantMidi, 0, filter, nullptr, 0.0f);
}

VstInt32 AudioEffectX::canHostDo(char* text) {
    if (!audioMaster || !text) return 0;
    return static_cast<VstInt32>(audioMaster(&cEffect, audioMasterCanDo, 0, 0, text, 0.0f));
}

bool AudioEffectX::openFileSelector(VstFileSelect* ptr) {
    if (!audioMaster || !ptr) return false;
    return audioMaster(&cEffect, audioMasterOpenFileSelector, 0, 0, ptr, 0.0f) != 0;
}

bool AudioEffectX::closeFileSelector(VstFileSelect* ptr) {
    if (!audioMaster || !ptr) return false;
    return audioMaster(&cEffect, audioMasterCloseFileSelector, 0, 0, ptr, 0.0f) != 0;
}

bool AudioEffectX::updateDisplay() {
    if (!audioMaster) return false;
    return audioMaster(&cEffect, audioMasterUpdateDisplay, 0, 0, nullptr, 0.0f) != 0;
}

VstIntPtr AudioEffectX::dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                                   float opt) {
    char* text = static_cast<char*>(ptr);
    switch (opcode) {
        case effProcessEvents:
            return ptr ? processEvents(static_cast<VstEvents*>(ptr)) : 0;
        case effCanBeAutomated:
            return canParameterBeAutomated(index) ? 1 : 0;
        case effGetProgramNameIndexed:
            if (!text) return 0;
            // The category travels in `value` and the program in `index`, so the two swap places
            // in the call.
            return getProgramNameIndexed(static_cast<VstInt32>(value), index, text) ? 1 : 0;
        case effGetParameterProperties: {
            if (!ptr) return 0;
            // Every field the plug-in does not answer reads as zero; a parameter it does not
            // describe leaves the host's record as it was.
            VstParameterProperties answer{};
            if (!getParameterProperties(index, &answer)) return 0;
            *static_cast<VstParameterProperties*>(ptr) = answer;
            return 1;
        }
        case effGetPlugCategory:
            return getPlugCategory();
        case effGetEffectName:
            // A null buffer ends the test before the virtual call, so overrides reached from here
            // get a usable pointer.
            return text && getEffectName(text) ? 1 : 0;
        case effGetVendorString:
            return text && getVendorString(text) ? 1 : 0;
        case effGetProductString:
            return text && getProductString(text) ? 1 : 0;
        case effGetVendorVersion:
            return getVendorVersion();
        case effCanDo:
            return text ? canDo(text) : 0;
        case effGetTailSize:
            return getTailSize();
        case effGetVstVersion:
            return getVstVersion();
        case effEditKeyDown:
        case effEditKeyUp: {
            if (!editor) return 0;
            VstKeyCode key;
            key.character = index;
            key.virt = static_cast<unsigned char>(value & 0xFF);
            // Converting a float outside the byte's range is undefined, hence the test: 2.7
            // becomes 2, while 256, -1 and NaN give 0.
            key.modifier = (opt >= 0.0f && opt < 256.0f) ? static_cast<unsigned char>(opt) : 0;
            const bool used =
                opcode == effEditKeyDown ? editor->onKeyDown(key) : editor->onKeyUp(key);
            return used ? 1 : 0;
        }
        case effGetNumMidiInputChannels:
            return getNumMidiInputChannels();
        case effGetNumMidiOutputChannels:
            return getNumMidiOutputChannels();
        default:
            // Arguments go on unchanged, so the base sees the request as the host made it.
            return AudioEffect::dispatcher(opcode, index, value, ptr, opt);
    }
}
