// A tiny instrument that exercises the host: it relays requests to the host callback on
// demand, passes system-exclusive lists back like a real instrument does, and marks every
// note-on in its output at the event's frame (output 0: key / 128, output 1: velocity / 128),
// scaled by twice its "Gain" parameter (0.5, the default, is unity; controller 70 sets it, as
// a song's controllers set an instrument's parameters). Built in several broken variants for the
// loading tests: PROBE_NO_ENTRY, PROBE_NULL_ENTRY, PROBE_BAD_MAGIC, PROBE_MAIN_ONLY.
#include <cstring>
#include <vector>

#include "vst_abi/vst_abi.h"

#ifdef _WIN32
#define PROBE_EXPORT extern "C" __declspec(dllexport)
#else
#define PROBE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

struct mark {
    VstInt32 frame;
    float key, velocity;
};

struct probe {
    AEffect effect{};
    audioMasterCallback host = nullptr;
    float gain = 0.5f;
    float tone = 0.25f;
    std::vector<mark> marks;  // note-ons of the coming block
};

probe* self(AEffect* e) {
    return static_cast<probe*>(e->object);
}

void copy(void* dst, const char* text) {
    std::strcpy(static_cast<char*>(dst), text);
}

VstIntPtr VSTCALLBACK dispatcher(AEffect* e, VstInt32 opcode, VstInt32 index, VstIntPtr value,
                                 void* ptr, float opt) {
    probe* p = self(e);
    switch (opcode) {
        case effClose:
            delete p;
            return 1;
        case effGetParamName:
            if (index == 0) copy(ptr, "Gain");
            if (index == 1) copy(ptr, "Tone");
            return 0;
        case effGetParamDisplay:
            copy(ptr, index == 0 ? "gain" : "tone");
            return 0;
        case effGetEffectName:
        case effGetProductString:
            copy(ptr, "Probe");
            return 1;
        case effGetVendorString:
            copy(ptr, "Mallowgrove tests");
            return 1;
        case effGetPlugCategory:
            return kPlugCategSynth;
        case effGetVstVersion:
            return kVstVersion;
        case effCanDo:
            return std::strcmp(static_cast<const char*>(ptr), "receiveVstMidiEvent") == 0 ? 1 : 0;
        case effProcessEvents: {
            VstEvents* list = static_cast<VstEvents*>(ptr);
            for (VstInt32 i = 0; i < list->numEvents; ++i) {
                VstEvent* ev = list->events[i];
                if (ev->type == kVstSysExType) {
                    p->host(e, audioMasterProcessEvents, 0, 0, list, 0.0f);
                } else if (ev->type == kVstMidiType) {
                    VstMidiEvent* m = reinterpret_cast<VstMidiEvent*>(ev);
                    const unsigned char* d = reinterpret_cast<unsigned char*>(m->midiData);
                    if ((d[0] & 0xF0) == 0x90 && d[2] > 0)
                        p->marks.push_back({m->deltaFrames, d[1] / 128.0f, d[2] / 128.0f});
                    if ((d[0] & 0xF0) == 0xB0 && d[1] == 70) p->gain = d[2] / 127.0f;
                }
            }
            return 1;
        }
        case effVendorSpecific:
            // Relay: `index` is the host opcode to send; `value` goes as both its index and value.
            return p->host(e, index, static_cast<VstInt32>(value), value, ptr, opt);
        default:
            return 0;
    }
}

void VSTCALLBACK process_replacing(AEffect* e, float**, float** out, VstInt32 frames) {
    probe* p = self(e);
    for (VstInt32 c = 0; c < 2; ++c) std::memset(out[c], 0, sizeof(float) * frames);
    for (const mark& m : p->marks) {
        if (m.frame < 0 || m.frame >= frames) continue;
        out[0][m.frame] += m.key * 2.0f * p->gain;
        out[1][m.frame] += m.velocity * 2.0f * p->gain;
    }
    p->marks.clear();
}

void VSTCALLBACK set_parameter(AEffect* e, VstInt32 index, float value) {
    if (index == 0) self(e)->gain = value;
    if (index == 1) self(e)->tone = value;
}

float VSTCALLBACK get_parameter(AEffect* e, VstInt32 index) {
    return index == 0 ? self(e)->gain : index == 1 ? self(e)->tone : 0.0f;
}

AEffect* create(audioMasterCallback host) {
    if (host(nullptr, audioMasterVersion, 0, 0, nullptr, 0.0f) == 0) return nullptr;
#ifdef PROBE_NULL_ENTRY
    return nullptr;  // a plug-in that cannot start
#endif
#ifdef PROBE_BAD_MAGIC
    static probe rejected;  // the host cannot close a record it rejected: nothing to leak
    probe* p = &rejected;
#else
    probe* p = new probe;
#endif
    p->host = host;
    AEffect& e = p->effect;
#ifdef PROBE_BAD_MAGIC
    e.magic = kEffectMagic ^ 1;
#else
    e.magic = kEffectMagic;
#endif
    e.dispatcher = dispatcher;
    e.processReplacing = process_replacing;
    e.setParameter = set_parameter;
    e.getParameter = get_parameter;
    e.numParams = 2;
    e.numOutputs = 2;
    e.flags = effFlagsCanReplacing | effFlagsIsSynth;
    e.uniqueID = ('P' << 24) | ('r' << 16) | ('b' << 8) | 'e';
    e.version = 1;
    e.object = p;
    // Like a kit's resume inside the constructor: the host does not know this record yet.
    host(&e, audioMasterWantMidi, 0, 1, nullptr, 0.0f);
    return &e;
}

}  // namespace

#ifdef PROBE_NO_ENTRY
PROBE_EXPORT AEffect* VSTCALLBACK probe_entry_under_another_name(audioMasterCallback host) {
    return create(host);
}
#else
#ifndef PROBE_MAIN_ONLY
PROBE_EXPORT AEffect* VSTCALLBACK VSTPluginMain(audioMasterCallback host) {
    return create(host);
}
#endif
// The C++ name `main` is reserved for the program's entry; the old entry gets its symbol name
// from an assembler label here, and from the module definition file on Windows.
#ifdef _WIN32
extern "C" AEffect* VSTCALLBACK probe_main(audioMasterCallback host);
#else
PROBE_EXPORT AEffect* VSTCALLBACK probe_main(audioMasterCallback host) __asm__("main");
#endif
extern "C" AEffect* VSTCALLBACK probe_main(audioMasterCallback host) {
    return create(host);
}
#endif
