// The plug-in object as a careless host drives it through its effect record: parameter calls
// with any index and value, event lists of any content and offsets, rates, block sizes and
// frame counts of any value, and every text request into a buffer of exactly the customary
// size (so that AddressSanitizer sees a single byte written past it).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "control/control.h"
#include "organ/organ.h"
#include "ostrel/ostrel.h"
#include "vst/organ_plugin.h"

namespace {

// Reports version 2400 and accepts event processing. Any other request gets 0, and nothing is
// written through its pointer argument.
VstIntPtr VSTCALLBACK fuzz_host(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
    if (opcode == audioMasterVersion) return 2400;
    if (opcode == audioMasterProcessEvents) return 1;
    return 0;
}

// Takes bytes from the front, and 0 once they run out, so a step cut short still completes. u32
// puts the first byte highest: a final lone 01 gives 0x01000000. f32 takes any bit pattern, NaN
// and infinities included.
struct input {
    const uint8_t* data;
    size_t size;
    uint8_t byte() {
        if (size == 0) return 0;
        --size;
        return *data++;
    }
    uint32_t u32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = (v << 8) | byte();
        return v;
    }
    float f32() {
        const uint32_t bits = u32();
        float v;
        std::memcpy(&v, &bits, sizeof(v));
        return v;
    }
};

// With the top bit set the index is 1020 to 1035. Otherwise the low seven bits are sign-extended
// by shifting left, narrowing and shifting back: 0x3F gives 63, 0x40 gives -64 and 0x7F gives -1.
VstInt32 any_index(input& in) {
    const uint8_t b = in.byte();
    if (b & 0x80) return 1020 + (b & 15);                            // around the editor's commands
    return static_cast<VstInt32>(static_cast<int8_t>(b << 1) >> 1);  // -64..63
}

// A text request into a heap buffer of exactly `size` bytes.
void text_request(AEffect* e, VstInt32 opcode, VstInt32 index, size_t size) {
    std::unique_ptr<char[]> buffer(new char[size]);
    std::memset(buffer.get(), 0, size);
    e->dispatcher(e, opcode, index, 0, buffer.get(), 0.0f);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Refused values print their diagnostic line.
    if (!std::freopen("/dev/null", "w", stdout)) std::abort();
    // The final 1 overwrites a value inherited from the environment, so runs do not differ by it.
    setenv("OSTREL_SEED", "1", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    input in{data, size};
    ostrel_ptr instrument = ostrel_make();
    if (!instrument) return 0;
    // The instrument's ownership moves into the plug-in, which is held by a raw pointer because
    // effClose at the end deletes it. An early return between here and there would leak both.
    Organ* plugin = new Organ(fuzz_host, 0, std::move(instrument));
    AEffect* e = plugin->getAeffect();
    e->dispatcher(e, effOpen, 0, 0, nullptr, 0.0f);
    // No rate yet: building oscillator tables costs far more than anything else here, so
    // only inputs that ask for a rate pay for it.
    e->dispatcher(e, effSetBlockSize, 0, 512, nullptr, 0.0f);
    e->dispatcher(e, effMainsChanged, 0, 1, nullptr, 0.0f);

    // Bounds the frame counts of case 4, which may still exceed the 512 frames announced above.
    constexpr int kMaxFrames = 2048;
    std::vector<float> left(kMaxFrames), right(kMaxFrames);
    float* outputs[2] = {left.data(), right.data()};
    int rate_changes = 0;  // each builds oscillator tables: one per input at most
    for (int step = 0; step < 64 && in.size > 0; ++step) {
        switch (in.byte() % 9) {
            case 0:
                e->setParameter(e, any_index(in), in.f32());
                break;
            case 1:
                e->getParameter(e, any_index(in));
                break;
            case 2: {
                // One index serves all three requests, so they concern the same parameter. The
                // extra byte in each size is for the terminator.
                const VstInt32 index = any_index(in);
                text_request(e, effGetParamDisplay, index, kVstMaxParamStrLen + 1);
                text_request(e, effGetParamLabel, index, kVstMaxParamStrLen + 1);
                text_request(e, effGetParamName, index, kVstMaxParamNameLen + 1);
                break;
            }
            case 3: {
                // An event list: MIDI, sysex or unknown events at any offset.
                const int count = in.byte() % 12;
                // Both lists get their full size first, because the table below keeps pointers
                // into them and growth would move the events. Each position uses an entry from
                // only one of the two.
                std::vector<VstMidiEvent> midi(static_cast<size_t>(count));
                std::vector<VstMidiSysexEvent> sysex(static_cast<size_t>(count));
                std::vector<char> dump(16);
                for (char& c : dump) c = static_cast<char>(in.byte());
                // Pointer-sized words keep the record aligned: two for the header, one per event
                // and two spare. Even with no events that is four words, enough for the whole
                // declared struct.
                std::vector<VstIntPtr> storage(2 + static_cast<size_t>(count) + 2, 0);
                VstEvents* list = reinterpret_cast<VstEvents*>(storage.data());
                list->numEvents = count;
                VstEvent** table = list->events;  // declared with two entries, holds count
                for (int i = 0; i < count; ++i) {
                    const uint8_t kind = in.byte();
                    const VstInt32 offset = static_cast<VstInt32>(in.u32());
                    if (kind % 4 == 3) {
                        VstMidiSysexEvent& s = sysex[static_cast<size_t>(i)];
                        s.type = kVstSysExType;
                        s.byteSize = sizeof(s);
                        s.deltaFrames = offset;
                        // Every sysex event in the list points at the same 16 bytes.
                        s.dumpBytes = static_cast<VstInt32>(dump.size());
                        s.sysexDump = dump.data();
                        table[i] = reinterpret_cast<VstEvent*>(&s);
                    } else {
                        VstMidiEvent& m = midi[static_cast<size_t>(i)];
                        // One kind in four uses the byte itself as the type, for example 10, while
                        // the body stays a MIDI event.
                        m.type = kind % 4 == 2 ? kind : kVstMidiType;
                        m.byteSize = sizeof(m);
                        // Bit 0x10 passes the offset on unchanged. Otherwise the signed remainder
                        // keeps it within -599 to 599, close to either edge of a 512-frame block.
                        m.deltaFrames =
                            (kind & 0x10) ? offset : static_cast<VstInt32>(offset % 600);
                        m.midiData[0] = static_cast<char>(in.byte());
                        m.midiData[1] = static_cast<char>(in.byte());
                        m.midiData[2] = static_cast<char>(in.byte());
                        table[i] = reinterpret_cast<VstEvent*>(&m);
                    }
                }
                // The list, its events and the dump die at the end of this case, so the plug-in
                // must not hold pointers to them until a later processReplacing.
                e->dispatcher(e, effProcessEvents, 0, 0, list, 0.0f);
                break;
            }
            case 4: {
                // Only the low 16 bits count, read as signed: 3000 becomes 951 and -1 stays -1.
                // The result never exceeds the output buffers.
                const int frames = static_cast<int16_t>(in.u32() & 0xFFFF) % (kMaxFrames + 1);
                e->processReplacing(e, nullptr, outputs, frames);
                break;
            }
            case 5: {
                const float rates[] = {22050.0f, 48000.0f, 44100.7f, 0.0f,  -44100.0f,
                                       12345.0f, NAN,      INFINITY, 1e30f, 0.5f};
                const float rate = rates[in.byte() % 10];
                // The counter goes up on every pass, so even a NaN drawn first uses up the one
                // free turn and a later 48000 is skipped. Rates outside the range always go
                // through. The negated test is what includes NaN, since comparisons with it are
                // false.
                if (rate_changes++ < 1 || !(rate >= 1.0f && rate <= 1e6f))
                    e->dispatcher(e, effSetSampleRate, 0, 0, nullptr, rate);
                break;
            }
            case 6:
                // The signed remainder gives sizes from -8191 to 8191.
                e->dispatcher(e, effSetBlockSize, 0,
                              static_cast<VstIntPtr>(static_cast<int32_t>(in.u32()) % 8192),
                              nullptr, 0.0f);
                break;
            case 7: {
                e->dispatcher(e, effSetProgram, 0, static_cast<int32_t>(in.u32()), nullptr, 0.0f);
                // Setting the low bit keeps every character nonzero, so the name runs its full
                // length, up to 63 characters before the terminator.
                std::vector<char> name(in.byte() % 64 + 1);
                for (char& c : name) c = static_cast<char>(in.byte() | 1);
                name.back() = 0;
                e->dispatcher(e, effSetProgramName, 0, 0, name.data(), 0.0f);
                text_request(e, effGetProgramName, 0, kVstMaxProgNameLen + 1);
                std::unique_ptr<char[]> indexed(new char[kVstMaxProgNameLen + 1]);
                e->dispatcher(e, effGetProgramNameIndexed, static_cast<VstInt32>(in.u32()), 0,
                              indexed.get(), 0.0f);
                break;
            }
            default: {
                const uint8_t b = in.byte();
                if (b & 1) plugin->panic();
                // Gives modes -1 to 3: b = 18 gives 4 % 5 - 1 = 3. Bit 2 of b is both the lowest
                // bit of this number and the switch for storeCurrentProg.
                if (b & 2) plugin->setOutputMode(static_cast<int>(b >> 2) % 5 - 1);
                if (b & 4) plugin->storeCurrentProg();
                text_request(e, effGetEffectName, 0, kVstMaxEffectNameLen + 1);
                text_request(e, effGetVendorString, 0, kVstMaxVendorStrLen + 1);
                text_request(e, effGetProductString, 0, kVstMaxProductStrLen + 1);
                break;
            }
        }
    }
    // One last block, so that events sent in the final step are still followed by a render.
    e->processReplacing(e, nullptr, outputs, 64);
    e->dispatcher(e, effClose, 0, 0, nullptr, 0.0f);  // deletes the plug-in and the instrument
    return 0;
}
