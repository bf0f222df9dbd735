/*
 * Connects the C record a host holds to the C++ object behind it: static entries recover the
 * object from the record, run the matching method under an exception guard and give a neutral
 * answer when it fails. Host requests fan out through the dispatcher, whose rate, block size and
 * switch-on cases also prepare the storage that the accumulating process renders into. That
 * storage is published through an atomic pointer, so the audio side reads it without the lock
 * preparation takes. Until one of those requests has run, process adds nothing.
 */
#include "vst/kit/audioeffect.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <new>

const char* const VST_NUMBER_OVERFLOW_TEXT = "OVERFLOW";

// Copies at most maxLen characters and then terminates, so dst needs maxLen + 1 bytes: with maxLen
// 3, "OVERFLOW" becomes "OVE" and the zero goes to dst[3]. A null src gives an empty string.
void vst_strncpy(char* dst, const char* src, VstInt32 maxLen) {
    if (!dst || maxLen < 0) return;
    VstInt32 n = 0;
    if (src) {
        while (n < maxLen && src[n] != 0) {
            dst[n] = src[n];
            ++n;
        }
    }
    dst[n] = 0;
}

namespace {

// Host values arrive in pointer-sized words; only those that fit 32 bits mean anything.
bool fits_int32(VstIntPtr value) {
#if INTPTR_MAX == INT32_MAX
    (void)value;
    // The word itself is 32 bits wide here, so there is nothing to reject.
    return true;
#else
    return value >= INT32_MIN && value <= INT32_MAX;
#endif
}

}  // namespace

AudioEffect::AudioEffect(audioMasterCallback audioMaster, VstInt32 numPrograms, VstInt32 numParams)
    : audioMaster(audioMaster), numPrograms(numPrograms), numParams(numParams) {
    // Cleared before the fields are set, so that whatever is not assigned below, the flags among
    // them, starts at zero.
    std::memset(&cEffect, 0, sizeof(cEffect));
    cEffect.magic = kEffectMagic;
    cEffect.dispatcher = dispatchEffectClass;
    cEffect.process = processClass;
    cEffect.setParameter = setParameterClass;
    cEffect.getParameter = getParameterClass;
    cEffect.numPrograms = numPrograms;
    cEffect.numParams = numParams;
    cEffect.numInputs = 1;
    cEffect.numOutputs = 2;
    cEffect.ioRatio = 1.0f;
    // The way back: the static entries get only the record and find the instance through this
    // field.
    cEffect.object = this;
    // Four characters packed with the first in the highest byte, giving 0x4E6F4566.
    cEffect.uniqueID = ('N' << 24) | ('o' << 16) | ('E' << 8) | 'f';
    cEffect.version = 1;
    cEffect.processReplacing = processClassReplacing;
    cEffect.processDoubleReplacing = processClassDoubleReplacing;
}

AudioEffect::~AudioEffect() {
    // Any derived part of the plug-in is already destroyed at this point, so an editor's
    // destructor may reach only this base.
    delete editor;
    editor = nullptr;
    // prepareAccumulate released this storage from its unique_ptr, so it has to be freed by hand.
    delete accumulate.load(std::memory_order_acquire);
}

void AudioEffect::setFlag(VstInt32 flag, bool state) {
    if (state)
        cEffect.flags |= flag;
    else
        cEffect.flags &= ~flag;
}

void AudioEffect::canProcessReplacing(bool state) {
    setFlag(effFlagsCanReplacing, state);
}
void AudioEffect::canDoubleReplacing(bool state) {
    setFlag(effFlagsCanDoubleReplacing, state);
}
void AudioEffect::programsAreChunks(bool state) {
    setFlag(effFlagsProgramChunks, state);
}

// The flag follows the pointer: passing null also withdraws the announcement of an editor.
void AudioEffect::setEditor(AEffEditor* newEditor) {
    editor = newEditor;
    setFlag(effFlagsHasEditor, newEditor != nullptr);
}

// The value is set before the host is told, so a host that reads it back inside the callback finds
// setParameter already done.
void AudioEffect::setParameterAutomated(VstInt32 index, float value) {
    setParameter(index, value);
    if (audioMaster) audioMaster(&cEffect, audioMasterAutomate, index, 0, nullptr, value);
}

void AudioEffect::beginEdit(VstInt32 index) {
    if (audioMaster) audioMaster(&cEffect, audioMasterBeginEdit, index, 0, nullptr, 0.0f);
}

void AudioEffect::endEdit(VstInt32 index) {
    if (audioMaster) audioMaster(&cEffect, audioMasterEndEdit, index, 0, nullptr, 0.0f);
}

// Belongs before the first preparation call: prepareAccumulate reads this count when it builds a
// storage, and afterwards compares only lengths.
void AudioEffect::setNumOutputs(VstInt32 outputs) {
    cEffect.numOutputs = outputs;
}

// Readies storage for the announced block length and replaces the published one only when its
// touched part is too short. For example, with 256 frames touched and 512 announced, the larger of
// 512, 2 * 256 and 1024 gives 1024 frames, capped at kMaxBlockFrames.
void AudioEffect::prepareAccumulate(bool switch_on) {
    const VstInt32 announced = announced_block.load(std::memory_order_relaxed);
    // Before any announcement a common block length, so that the usual order (rate, then block
    // size, then switch-on) prepares one storage only.
    const size_t wanted = announced > 0 ? static_cast<size_t>(std::min(announced, kMaxBlockFrames))
                          : switch_on   ? static_cast<size_t>(kMaxBlockFrames)
                                        : static_cast<size_t>(kFirstBlockFrames);
    // Serialises preparing threads only; process does not take this lock and so cannot be held up
    // by an allocation here.
    std::lock_guard<std::mutex> hold(prepare_lock);
    accumulate_storage* current = accumulate.load(std::memory_order_acquire);
    if (current != nullptr && current->touched >= wanted) return;
    // Growing at least twofold (and from 1024 frames on), so that a host announcing ever larger
    // blocks leaves few storages behind.
    const size_t frames =
        current == nullptr
            ? wanted
            : std::min(static_cast<size_t>(kMaxBlockFrames),
                       std::max({wanted, 2 * current->touched, static_cast<size_t>(1024)}));
    // Each channel reserves kMaxBlockFrames whatever length is touched, so process can use full
    // pieces. The one extra float keeps the request above zero bytes when there are no channels,
    // where calloc might answer null and look like a failure.
    const size_t channels = cEffect.numOutputs > 0 ? static_cast<size_t>(cEffect.numOutputs) : 0;
    auto made = std::make_unique<accumulate_storage>();
    // Zeros from the allocator, whose fresh pages cost nothing until written.
    made->samples.reset(static_cast<float*>(
        std::calloc(channels * static_cast<size_t>(kMaxBlockFrames) + 1, sizeof(float))));
    // Thrown before anything is published, so an earlier storage stays in use.
    if (!made->samples) throw std::bad_alloc();
    made->pointers.assign(channels, nullptr);
    for (size_t c = 0; c < channels; ++c) {
        made->pointers[c] = made->samples.get() + c * kMaxBlockFrames;
        // Written through here, so that the audio thread's first use meets no fresh page.
        std::fill(made->pointers[c], made->pointers[c] + frames, 0.0f);
    }
    made->touched = frames;
    // The replaced storage is kept rather than freed, because a process call under way may still
    // be rendering into it.
    if (current != nullptr) retired_accumulate.emplace_back(current);
    // The release store pairs with the acquire load in process: whoever sees the new pointer also
    // sees the channel pointers and zeros written above.
    accumulate.store(made.release(), std::memory_order_release);
}

// Renders through processReplacing into the prepared storage, then adds the result to the outputs.
// Longer blocks are cut up: kMaxBlockFrames + 100 frames run as one full piece and one of 100.
void AudioEffect::process(float** inputs, float** outputs, VstInt32 sampleFrames) {
    if (!outputs || sampleFrames <= 0) return;
    // Loaded once, so a storage published during the call takes effect only from the next one.
    accumulate_storage* storage = accumulate.load(std::memory_order_acquire);
    if (!storage) return;  // no preparation call yet: nothing to render into
    std::vector<float*>& pointers = storage->pointers;
    const size_t channels = pointers.size();
    if (channels == 0) return;
    // Inputs follow the pieces too (null when the host gives none).
    const size_t nb_inputs = cEffect.numInputs > 0 ? static_cast<size_t>(cEffect.numInputs) : 0;
    float* input_piece[8] = {};
    const bool inputs_follow = inputs && nb_inputs <= 8;
    for (VstInt32 done = 0; done < sampleFrames;) {
        const VstInt32 n =
            sampleFrames - done < kMaxBlockFrames ? sampleFrames - done : kMaxBlockFrames;
        if (inputs_follow)
            for (size_t c = 0; c < nb_inputs; ++c)
                input_piece[c] = inputs[c] ? inputs[c] + done : nullptr;
        // The storage is not cleared between pieces, so processReplacing must write all n frames
        // of each channel; a skipped frame would add old samples to the outputs.
        processReplacing(inputs_follow ? input_piece : inputs, pointers.data(), n);
        for (size_t c = 0; c < channels; ++c) {
            // A null output is left out of the mix, though its channel was still rendered.
            if (!outputs[c]) continue;
            float* to = outputs[c] + done;
            const float* from = pointers[c];
            for (VstInt32 i = 0; i < n; ++i) to[i] += from[i];
        }
        done += n;
    }
}

void AudioEffect::reportCaught(const char* entry, const char* what) {
    // The exchange hands back the earlier value, so only the first exception prints and repeated
    // failures in the audio callback do not flood the log.
    if (exception_reported.exchange(true, std::memory_order_relaxed)) return;
    std::fprintf(stderr, "plug-in: %s stopped by an exception (%s); that call does nothing\n",
                 entry, what);
}

// Fills the width exactly, then terminates, so text needs maxLen + 1 bytes. -12.5 with maxLen 6
// has a head of "-12." and room for two digits, giving "-12.50".
void AudioEffect::float2string(float value, char* text, VstInt32 maxLen) {
    if (!text || maxLen < 0) return;
    const double v = value;
    // Negative zero is not below zero and prints without a sign, while -0.004 keeps its minus:
    // "-0.00" at maxLen 5.
    const bool negative = v < 0.0;
    const double magnitude = std::fabs(v);
    const double whole = std::floor(magnitude);
    // 2^63 bounds what the digit conversion below can hold; far more than any width needs.
    if (!std::isfinite(v) || whole >= 9.2e18) {
        vst_strncpy(text, VST_NUMBER_OVERFLOW_TEXT, maxLen);
        return;
    }
    char digits[32];
    const int nb_digits =
        std::snprintf(digits, sizeof(digits), "%llu", static_cast<unsigned long long>(whole));
    const int head = (negative ? 1 : 0) + nb_digits + 1;  // sign, digits, point
    // The point counts as part of the head, so 123 needs maxLen 4 and then prints as "123."; at 3
    // it becomes the cut overflow text.
    if (head > maxLen) {
        vst_strncpy(text, VST_NUMBER_OVERFLOW_TEXT, maxLen);
        return;
    }
    int n = 0;
    if (negative) text[n++] = '-';
    std::memcpy(text + n, digits, static_cast<size_t>(nb_digits));
    n += nb_digits;
    text[n++] = '.';
    // A float's fraction has at most 24 significant bits, so each step of x10 and the removal of
    // the leading digit stay exact in double for the few digits a display shows: the digits are
    // cut, never rounded.
    double fraction = magnitude - whole;
    while (n < maxLen) {
        fraction *= 10.0;
        int digit = static_cast<int>(fraction);
        // Keeps the character within '0' to '9'; a 10 would print as a colon.
        if (digit > 9) digit = 9;
        fraction -= digit;
        text[n++] = static_cast<char>('0' + digit);
    }
    text[n] = 0;
}

// Turns an amplitude ratio into decibels: 0.5 gives about -6.0206, shown as "-6.02" at maxLen 5.
// Zero and negative values have no finite logarithm and are caught first; a NaN passes that test
// and ends as the overflow text.
void AudioEffect::dB2string(float value, char* text, VstInt32 maxLen) {
    if (!text || maxLen < 0) return;
    if (value <= 0.0f) {
        vst_strncpy(text, "-oo", maxLen);
        return;
    }
    float2string(static_cast<float>(20.0 * std::log10(static_cast<double>(value))), text, maxLen);
}

// Routes one host request by opcode. Requests without a result, and unknown ones, answer 0.
// effClose only calls close() here; deleting the instance is left to dispatchEffectClass.
VstIntPtr AudioEffect::dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                                  float opt) {
    char* text = static_cast<char*>(ptr);
    switch (opcode) {
        case effOpen:
            open();
            return 0;
        case effClose:
            close();
            return 0;
        case effSetProgram:
            // An oversized word is dropped, not narrowed: 2^32 + 1 would otherwise select program
            // 1.
            if (fits_int32(value)) setProgram(static_cast<VstInt32>(value));
            return 0;
        case effGetProgram:
            return getProgram();
        case effSetProgramName:
            if (text) setProgramName(text);
            return 0;
        case effGetProgramName:
            if (text) getProgramName(text);
            return 0;
        case effGetParamLabel:
            if (text) getParameterLabel(index, text);
            return 0;
        case effGetParamDisplay:
            if (text) getParameterDisplay(index, text);
            return 0;
        case effGetParamName:
            if (text) getParameterName(index, text);
            return 0;
        // The host's preparation calls: the accumulating entry's storage comes with the first.
        case effSetSampleRate:
            setSampleRate(opt);
            prepareAccumulate(false);
            return 0;
        case effSetBlockSize:
            // A word past 32 bits is as far past the largest block as INT32_MAX.
            setBlockSize(fits_int32(value) ? static_cast<VstInt32>(value)
                                           : (value > 0 ? INT32_MAX : 0));
            if (value > 0) {
                const VstInt32 frames =
                    fits_int32(value) ? static_cast<VstInt32>(value) : INT32_MAX;
                // Keeps the largest length announced so far: 512 followed by 256 leaves 512. A
                // failed exchange reloads `was`, so the loop ends once our value is stored or
                // another thread's is at least as large.
                VstInt32 was = announced_block.load(std::memory_order_relaxed);
                while (frames > was && !announced_block.compare_exchange_weak(was, frames)) {
                }
            }
            prepareAccumulate(false);
            return 0;
        case effMainsChanged:
            if (value) {
                resume();
                // If no block size was announced by now, this readies the full kMaxBlockFrames,
                // since no further preparation call need come before audio starts.
                prepareAccumulate(true);
            } else {
                suspend();
            }
            return 0;
        case effEditGetRect:
            if (!editor || !ptr) return 0;
            return editor->getRect(static_cast<ERect**>(ptr)) ? 1 : 0;
        case effEditOpen:
            if (!editor) return 0;
            return editor->open(ptr) ? 1 : 0;
        case effEditClose:
            if (!editor) return 0;
            editor->close();
            return 1;
        case effEditIdle:
            if (editor) editor->idle();
            return 0;
        case effGetChunk:
            if (!ptr) return 0;
            // A nonzero index asks for the single program, zero for the whole bank.
            return getChunk(static_cast<void**>(ptr), index != 0);
        case effSetChunk:
            // setChunk takes a 32-bit length; a narrowed one would misstate how much data ptr
            // holds.
            if (!fits_int32(value)) return 0;
            return setChunk(ptr, static_cast<VstInt32>(value), index != 0);
        default:
            return 0;
    }
}

// No exception may cross into the host, which is C: each entry stops it, says so once, and
// answers as a call that did nothing (the process entries leave their outputs silent).
namespace {

// True only when the body ran to its end. Callers capture their result by reference, so after an
// exception it still holds the initial value they gave it.
template <typename Body>
bool guarded(AudioEffect* effect, const char* entry, Body body) {
    try {
        body();
        return true;
    } catch (const std::exception& e) {
        effect->reportCaught(entry, e.what());
    } catch (...) {
        effect->reportCaught(entry, "unknown");
    }
    return false;
}

// Clears each non-null output over the whole block, including any part written before the
// exception. Zero bytes read as 0.0 for both sample types.
template <typename Sample>
void silence(AEffect* e, Sample** outputs, VstInt32 sampleFrames) {
    if (!outputs || sampleFrames <= 0) return;
    for (VstInt32 c = 0; c < e->numOutputs; ++c)
        if (outputs[c])
            std::memset(outputs[c], 0, sizeof(Sample) * static_cast<size_t>(sampleFrames));
}

}  // namespace

VstIntPtr VSTCALLBACK AudioEffect::dispatchEffectClass(AEffect* e, VstInt32 opcode, VstInt32 index,
                                                       VstIntPtr value, void* ptr, float opt) {
    if (!e || !e->object) return 0;
    AudioEffect* effect = static_cast<AudioEffect*>(e->object);
    VstIntPtr answer = 0;
    if (opcode == effClose) {
        // The host's last call on this record: the instance goes with it.
        guarded(effect, "effClose", [&] { effect->dispatcher(opcode, index, value, ptr, opt); });
        // Runs even when close() threw. The record is a member of the object, so `e` is gone as
        // well and must not be touched after this.
        delete effect;
        return 1;
    }
    guarded(effect, "dispatcher",
            [&] { answer = effect->dispatcher(opcode, index, value, ptr, opt); });
    return answer;
}

// No silence() after a failure, unlike the replacing entries: these outputs may carry other
// sources already mixed in, which clearing would wipe out.
void VSTCALLBACK AudioEffect::processClass(AEffect* e, float** inputs, float** outputs,
                                           VstInt32 sampleFrames) {
    if (!e || !e->object) return;
    AudioEffect* effect = static_cast<AudioEffect*>(e->object);
    // Accumulating: on failure the outputs keep what they held.
    guarded(effect, "process", [&] { effect->process(inputs, outputs, sampleFrames); });
}

void VSTCALLBACK AudioEffect::processClassReplacing(AEffect* e, float** inputs, float** outputs,
                                                    VstInt32 sampleFrames) {
    if (!e || !e->object) return;
    AudioEffect* effect = static_cast<AudioEffect*>(e->object);
    // A replacing call that stops midway leaves stale or partial samples in the outputs, so they
    // are cleared instead of played.
    if (!guarded(effect, "processReplacing",
                 [&] { effect->processReplacing(inputs, outputs, sampleFrames); }))
        silence(e, outputs, sampleFrames);
}

void VSTCALLBACK AudioEffect::processClassDoubleReplacing(AEffect* e, double** inputs,
                                                          double** outputs, VstInt32 sampleFrames) {
    if (!e || !e->object) return;
    AudioEffect* effect = static_cast<AudioEffect*>(e->object);
    if (!guarded(effect, "processDoubleReplacing",
                 [&] { effect->processDoubleReplacing(inputs, outputs, sampleFrames); }))
        silence(e, outputs, sampleFrames);
}

// Index and value pass through as the host gave them, so any range check belongs in setParameter.
void VSTCALLBACK AudioEffect::setParameterClass(AEffect* e, VstInt32 index, float value) {
    if (!e || !e->object) return;
    AudioEffect* effect = static_cast<AudioEffect*>(e->object);
    guarded(effect, "setParameter", [&] { effect->setParameter(index, value); });
}

float VSTCALLBACK AudioEffect::getParameterClass(AEffect* e, VstInt32 index) {
    if (!e || !e->object) return 0.0f;
    AudioEffect* effect = static_cast<AudioEffect*>(e->object);
    // The answer the host gets if getParameter throws.
    float value = 0.0f;
    guarded(effect, "getParameter", [&] { value = effect->getParameter(index); });
    return value;
}
