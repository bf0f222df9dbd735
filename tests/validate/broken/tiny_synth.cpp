// A tiny, well-behaved VST 2.4 synthesizer (two outputs, 32 sine voices, three
// parameters) that the validator must pass. Built once as it is and once per fault below,
// each build carrying exactly one of the mistakes real plug-ins make, so that every check of
// the validator is seen to fail on the build it is meant to catch.
//
//   FAULT_ALLOC_IN_PROCESS   malloc/free on every block          -> realtime
//   FAULT_NEW_IN_PROCESS     a std::vector grown on every block  -> realtime
//   FAULT_LOCK_IN_PROCESS    a mutex taken on every block        -> realtime
//   FAULT_SLEEP_IN_PROCESS   a zero-length sleep on every block  -> realtime
//   FAULT_STATIC_STATE       oscillator phase shared by all instances -> instances
//   FAULT_NAN_AT_LOW_RATE    a fixed 11.5 kHz bilinear low-pass, unstable at 22050 Hz -> matrix
//   FAULT_SUBNORMAL_TAIL     an output smoother that decays into subnormals -> matrix
//   FAULT_SILENT_HIGH_RATE   silent above 48000 Hz                -> matrix
//   FAULT_CRASH_BEYOND_ANNOUNCED  crashes on blocks longer than the announced size -> matrix
//   FAULT_ZERO_FRAMES        writes frame n-1 even when n is 0    -> matrix
//   FAULT_DROPS_LATE_EVENTS  ignores events at or past the block's end -> events.offsets
//   FAULT_WRITES_AT_OFFSET   writes a click at the raw event offset -> events.offsets
//   FAULT_KEEPS_HOST_ORDER   applies events in the listed order, not by offset -> events.order
//   FAULT_SMALL_QUEUE        drops every event past the 256th of a block -> events.many
//   FAULT_SYSEX_DEREF        reads the first byte of every sysex dump, even an empty one ->
//   events.sysex FAULT_STATUS_TABLE       calls through an empty handler slot for system messages
//   -> events.status FAULT_NEEDS_RATE         processing before any rate reads an unallocated table
//   -> host_order FAULT_INSTANCE_POOL      a static pool of 16 instances whose slots are never
//   returned -> open FAULT_LEAK               leaks a kilobyte per instance (leak checker) -> open
//   FAULT_LONG_VENDOR        writes a vendor text longer than the host's buffer -> declarations
//   FAULT_QUANTIZED_PARAMS   reads parameters back rounded to 1/127 -> state.readback
//   FAULT_DISPLAY_OVERFLOW   keeps values above 1 and formats the display text with an
//   unbounded "%f" -> state.display
//   FAULT_ACCEPTS_NAN        stores NaN and infinity as parameter values -> state.nonfinite
//   FAULT_RACY_PARAMETER     a plain float shared by the automation and audio threads -> threads
//   (tsan)
//   FAULT_ACCUMULATE_SCRATCH the accumulating entry's scratch resized by every block-size
//   announcement -> process.accumulating (tsan)
//   FAULT_EDITOR_NO_HANDLER  an X11 editor window with no error handler of its own, destroyed
//   again after the host destroyed its window -> editor.parent (X display)
//   FAULT_UNBOUNDED_VALUES   keeps parameter values above 1, and the volume scales with them
//   -> state.range
//   FAULT_ECHO_PER_SYSEX     passes the host's whole list back once per sysex event ->
//   events.sendback
//   FAULT_HUGE_BLOCK         allocates scratch for whatever block size is announced -> sizes
//   FAULT_RATE_TABLE         builds a table of one float per hertz of the rate -> sizes
//   FAULT_CHUNK_DROPS        its saved chunk restores the first parameter alone ->
//   state.roundtrip
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "vst_abi/vst_abi.h"

#if defined(FAULT_EDITOR_NO_HANDLER) && !defined(_WIN32)
#include <dlfcn.h>
#endif

#if defined(_WIN32)
#define TINY_EXPORT extern "C" __declspec(dllexport)
#else
#define TINY_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

constexpr int kVoices = 32;
constexpr int kParams = 3;  // 0 volume, 1 tone (brightness), 2 octave switch
constexpr int kQueue = 4096;
constexpr float kTwoPi = 6.28318530718f;
constexpr int kMaxBlock = 8192;               // frames prepared; longer calls are served in pieces
constexpr uint32_t kChunkMagic = 0x53796E54;  // "TnyS"

struct Chunk {
    uint32_t magic;
    float params[kParams];
};

struct Voice {
    int note = -1;          // MIDI note, -1 when free
    float phase = 0.f;      // radians
    float increment = 0.f;  // radians per frame
    float gain = 0.f;       // current envelope gain
    bool releasing = false;
};

struct Pending {
    int frame;
    unsigned char status, data1, data2;
};

struct Tiny {
    AEffect effect{};
    audioMasterCallback host = nullptr;
    float rate = 0.f;  // Hz, 0 until announced
    // Frames announced; announcements may come from two threads while a block runs.
    std::atomic<int> block{0};
#if defined(FAULT_RACY_PARAMETER)
    float params[kParams] = {0.5f, 0.5f, 0.f};
#else
    std::atomic<float> params[kParams] = {{0.5f}, {0.5f}, {0.f}};
#endif
    Voice voices[kVoices];
    Pending queue[kQueue];
    int queued = 0;
    float release_factor = 0.999f;      // per-frame envelope decay after note-off
    float smooth = 0.f;                 // output smoother state
    float lp_z = 0.f, lp_a = 0.f;       // bilinear low-pass state and coefficient
    std::vector<float> rate_table;      // per-rate sine of nothing; allocated with the rate
    std::vector<float> scratch;         // two channels of kMaxBlock for the accumulating entry
    std::vector<VstIntPtr> sysex_list;  // the pass-back list: header and kQueue pointers
    std::vector<float> block_buffer;    // FAULT_HUGE_BLOCK: two channels of the announced size
    Chunk chunk{};                      // what effGetChunk hands out
#if defined(FAULT_EDITOR_NO_HANDLER) && !defined(_WIN32)
    void* x11 = nullptr;
    void* display = nullptr;
    unsigned long window = 0;
#endif
};

#if defined(FAULT_STATIC_STATE)
float shared_phase[kVoices];
#endif
#if defined(FAULT_LOCK_IN_PROCESS)
std::mutex process_mutex;
#endif
#if defined(FAULT_INSTANCE_POOL)
Tiny* pool[16];
#endif

Tiny* self(AEffect* e) {
    return static_cast<Tiny*>(e->object);
}

float get_param(const Tiny* t, int i) {
    return t->params[i];
}
void store_param(Tiny* t, int i, float v) {
    t->params[i] = v;
}

void copy_bounded(void* dst, const char* src, size_t limit) {
    if (!dst) return;
    std::snprintf(static_cast<char*>(dst), limit + 1, "%s", src);
}

void note_on(Tiny* t, int note, int velocity) {
    if (velocity == 0) {
        for (Voice& v : t->voices)
            if (v.note == note && !v.releasing) v.releasing = true;
        return;
    }
    Voice* slot = &t->voices[0];
    for (Voice& v : t->voices) {
        if (v.note < 0) {
            slot = &v;
            break;
        }
        if (v.gain < slot->gain) slot = &v;
    }
    float octave = get_param(t, 2) >= 0.5f ? 2.f : 1.f;
    float hz = 440.f * std::pow(2.f, (note - 69) / 12.f) * octave;
    slot->note = note;
    slot->phase = 0.f;
    slot->increment = t->rate > 0.f ? kTwoPi * hz / t->rate : 0.f;
    slot->gain = 0.2f;
    slot->releasing = false;
}

void apply(Tiny* t, const Pending& p) {
    int kind = p.status & 0xF0;
    if (kind == 0x90) note_on(t, p.data1 & 0x7F, p.data2 & 0x7F);
    if (kind == 0x80) note_on(t, p.data1 & 0x7F, 0);
    if (kind == 0xB0 && (p.data1 == 120 || p.data1 == 123)) {
        for (Voice& v : t->voices) v.releasing = v.note >= 0;
    }
}

void render(Tiny* t, float* l, float* r, int from, int to) {
    float volume = get_param(t, 0);
    for (int i = from; i < to; ++i) {
        float sum = 0.f;
        for (int k = 0; k < kVoices; ++k) {
            Voice& v = t->voices[k];
            if (v.note < 0) continue;
#if defined(FAULT_STATIC_STATE)
            float& phase = shared_phase[k];
#else
            float& phase = v.phase;
#endif
            sum += v.gain * std::sin(phase);
            phase += v.increment;
            if (phase > kTwoPi) phase -= kTwoPi;
            if (v.releasing) {
                v.gain *= t->release_factor;
                if (v.gain < 1e-5f) v.note = -1;
            }
        }
        float y = sum * volume;
#if defined(FAULT_NAN_AT_LOW_RATE)
        t->lp_z = t->lp_a * (y - t->lp_z) + t->lp_z;
        y = t->lp_z;
#endif
#if defined(FAULT_SUBNORMAL_TAIL)
        t->smooth = 0.6f * t->smooth + 0.4f * y;
        y = t->smooth;
#endif
        l[i] = y;
        r[i] = y;
    }
}

void process_replacing(AEffect* e, float** in, float** out, VstInt32 n) {
    Tiny* t = self(e);
#if defined(FAULT_ZERO_FRAMES)
    out[0][n - 1] = 0.f;  // "clear the last frame for the smoother"
#endif
    if (n <= 0) {
        t->queued = 0;
        return;
    }
#if defined(FAULT_ALLOC_IN_PROCESS)
    void* volatile block_copy = std::malloc(static_cast<size_t>(n) * sizeof(float));
    std::free(block_copy);
#endif
#if defined(FAULT_NEW_IN_PROCESS)
    std::vector<float> temp(static_cast<size_t>(n));
    temp[0] = 1.f;
#endif
#if defined(FAULT_LOCK_IN_PROCESS)
    std::lock_guard<std::mutex> lock(process_mutex);
#endif
#if defined(FAULT_SLEEP_IN_PROCESS)
    std::this_thread::sleep_for(std::chrono::nanoseconds(1));
#endif
#if defined(FAULT_CRASH_BEYOND_ANNOUNCED)
    if (n > t->block) {
        volatile int* nowhere = nullptr;
        *nowhere = 1;
    }
#endif
#if defined(FAULT_NEEDS_RATE)
    out[0][0] = t->rate_table.data()[0] * 0.f;  // table exists only once a rate came
#endif
#if !defined(FAULT_KEEPS_HOST_ORDER)
    // In frame order, events on one frame in the listed order: an insertion sort, stable and
    // allocation-free (std::stable_sort may allocate its buffer).
    for (int q = 1; q < t->queued; ++q) {
        const Pending pending = t->queue[q];
        int at = q;
        for (; at > 0 && t->queue[at - 1].frame > pending.frame; --at)
            t->queue[at] = t->queue[at - 1];
        t->queue[at] = pending;
    }
#endif
    float* l = out[0];
    float* r = out[1];
    int frame = 0;
    int last = 0;
    for (int q = 0; q < t->queued; ++q) {
        // Frames are brought into the block (and, with the host's order kept, never backwards).
        int at = std::min(std::max(t->queue[q].frame, last), n - 1);
#if defined(FAULT_DROPS_LATE_EVENTS)
        if (t->queue[q].frame >= n) continue;
#endif
        last = at;
        if (at > frame) {
            render(t, l, r, frame, at);
            frame = at;
        }
        apply(t, t->queue[q]);
#if defined(FAULT_WRITES_AT_OFFSET)
        l[t->queue[q].frame] = 0.f;
#endif
    }
    render(t, l, r, frame, n);
    t->queued = 0;
#if defined(FAULT_SILENT_HIGH_RATE)
    if (t->rate > 48000.f) {
        std::memset(l, 0, sizeof(float) * n);
        std::memset(r, 0, sizeof(float) * n);
    }
#endif
}

void process_accumulating(AEffect* e, float** in, float** out, VstInt32 n) {
    Tiny* t = self(e);
    for (VstInt32 done = 0; done < n;) {
        const VstInt32 piece = std::min<VstInt32>(n - done, kMaxBlock);
#if defined(FAULT_ACCUMULATE_SCRATCH)
        // "sized by the block-size announcement", which another thread may make meanwhile
        if (t->scratch.size() < 2 * static_cast<size_t>(piece))
            t->scratch.resize(2 * static_cast<size_t>(piece));
        const size_t stride = t->scratch.size() / 2;
#else
        const size_t stride = kMaxBlock;
#endif
        float* parts[2] = {t->scratch.data(), t->scratch.data() + stride};
        process_replacing(e, in, parts, piece);
        for (int c = 0; c < 2; ++c)
            for (VstInt32 i = 0; i < piece; ++i) out[c][done + i] += parts[c][i];
        done += piece;
    }
}

void set_parameter(AEffect* e, VstInt32 index, float value) {
    if (index < 0 || index >= kParams) return;
#if !defined(FAULT_ACCEPTS_NAN)
    if (!std::isfinite(value)) return;
#endif
#if defined(FAULT_UNBOUNDED_VALUES) || defined(FAULT_DISPLAY_OVERFLOW)
    store_param(self(e), index, value < 0.f ? 0.f : value);
#else
    store_param(self(e), index, value < 0.f ? 0.f : value > 1.f ? 1.f : value);
#endif
}

float get_parameter(AEffect* e, VstInt32 index) {
    if (index < 0 || index >= kParams) return 0.f;
    float v = get_param(self(e), index);
#if defined(FAULT_QUANTIZED_PARAMS)
    v = std::round(v * 127.f) / 127.f;
#endif
    return v;
}

void take_events(Tiny* t, const VstEvents* events) {
    if (!events) return;
#if defined(FAULT_SMALL_QUEUE)
    const int capacity = 256;
#else
    const int capacity = kQueue;
#endif
    // System-exclusive events go back to the host, each once, in one list per call.
    VstEvents* back = reinterpret_cast<VstEvents*>(t->sysex_list.data());
    VstEvent** back_table = back->events;  // kQueue entries past the declared two
    (void)back_table;                      // (unused by the echoing fault)
    back->numEvents = 0;
    for (int i = 0; i < events->numEvents; ++i) {
        const VstEvent* ev = events->events[i];
        if (!ev) continue;
        if (ev->type == kVstSysExType) {
#if defined(FAULT_SYSEX_DEREF)
            const VstMidiSysexEvent* sx = reinterpret_cast<const VstMidiSysexEvent*>(ev);
            volatile char first = sx->sysexDump[0];
            (void)first;
#endif
#if defined(FAULT_ECHO_PER_SYSEX)
            t->host(&t->effect, audioMasterProcessEvents, 0, 0, const_cast<VstEvents*>(events),
                    0.f);
#else
            if (back->numEvents < kQueue) back_table[back->numEvents++] = const_cast<VstEvent*>(ev);
#endif
            continue;
        }
        if (ev->type != kVstMidiType) continue;
        const VstMidiEvent* me = reinterpret_cast<const VstMidiEvent*>(ev);
        unsigned char status = static_cast<unsigned char>(me->midiData[0]);
#if defined(FAULT_STATUS_TABLE)
        typedef void (*Handler)(Tiny*);
        static Handler const handlers[8] =
            {};  // one per kind 0x80..0xF0; system kinds "never happen"
        if (status >= 0xF0) handlers[(status >> 4) - 8](t);
#endif
        if (status < 0x80 || t->queued >= capacity) continue;
        t->queue[t->queued++] = {me->deltaFrames, status,
                                 static_cast<unsigned char>(me->midiData[1]),
                                 static_cast<unsigned char>(me->midiData[2])};
    }
    if (back->numEvents > 0) t->host(&t->effect, audioMasterProcessEvents, 0, 0, back, 0.f);
}

void set_rate(Tiny* t, float rate) {
    if (!(rate > 0.f)) return;
    t->rate = rate;
    t->release_factor = std::exp(-1.f / (0.01f * rate));  // 10 ms time constant
    // Bilinear one-pole low-pass at 11.5 kHz: fine until the corner passes Nyquist.
    float w = std::tan(3.14159265f * 11500.f / rate);
    t->lp_a = 2.f * w / (1.f + w);
#if defined(FAULT_RATE_TABLE)
    // "one entry per hertz": 8 GB at a rate of 2^31
    t->rate_table.assign(static_cast<size_t>(std::min(rate, 4e9f)), 0.f);
#else
    t->rate_table.assign(16, 0.f);
#endif
}

#if defined(FAULT_EDITOR_NO_HANDLER) && !defined(_WIN32)
// An editor window in the host's window on a connection of its own, with Xlib's default error
// handler, which ends the process on the first error.
template <typename F>
F x(Tiny* t, const char* name) {
    return reinterpret_cast<F>(dlsym(t->x11, name));
}
void editor_open(Tiny* t, void* parent) {
    if (!parent || !std::getenv("DISPLAY")) return;
    if (!t->x11) t->x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (!t->x11) return;
    t->display = x<void* (*)(const char*)>(t, "XOpenDisplay")(nullptr);
    if (!t->display) return;
    t->window = x<unsigned long (*)(void*, unsigned long, int, int, unsigned, unsigned, unsigned,
                                    unsigned long, unsigned long)>(t, "XCreateSimpleWindow")(
        t->display, reinterpret_cast<uintptr_t>(parent), 0, 0, 200, 100, 0, 0, 0);
    x<int (*)(void*, unsigned long)>(t, "XMapWindow")(t->display, t->window);
    x<int (*)(void*, int)>(t, "XSync")(t->display, 0);
}
void editor_idle(Tiny* t) {
    if (!t->display) return;
    x<int (*)(void*, unsigned long)>(t, "XClearWindow")(t->display, t->window);
    x<int (*)(void*, int)>(t, "XSync")(t->display, 0);
}
void editor_close(Tiny* t) {
    if (!t->display) return;
    x<int (*)(void*, unsigned long)>(t, "XDestroyWindow")(t->display, t->window);
    x<int (*)(void*)>(t, "XCloseDisplay")(t->display);
    t->display = nullptr;
}
#endif

VstIntPtr dispatcher(AEffect* e, VstInt32 op, VstInt32 index, VstIntPtr value, void* ptr,
                     float opt) {
    Tiny* t = self(e);
    switch (op) {
        case effClose:
#if defined(FAULT_INSTANCE_POOL)
            // The slot is meant to be returned here, but is not.
#endif
            delete t;
            return 1;
        case effSetSampleRate:
            set_rate(t, opt);
            return 1;
        case effSetBlockSize:
            if (value > 0) {
                t->block = static_cast<int>(std::min<VstIntPtr>(value, kMaxBlock));
#if defined(FAULT_HUGE_BLOCK)
                t->block_buffer.assign(2 * static_cast<size_t>(value), 0.f);
#elif defined(FAULT_ACCUMULATE_SCRATCH)
                t->scratch.assign(2 * static_cast<size_t>(t->block.load()), 0.f);
#endif
            }
            return 1;
        case effGetChunk:
            if (!ptr) return 0;
            t->chunk.magic = kChunkMagic;
            for (int i = 0; i < kParams; ++i) t->chunk.params[i] = get_param(t, i);
            *static_cast<void**>(ptr) = &t->chunk;
            return sizeof(Chunk);
        case effSetChunk: {
            if (!ptr || value != static_cast<VstIntPtr>(sizeof(Chunk))) return 0;
            Chunk in;
            std::memcpy(&in, ptr, sizeof in);
            if (in.magic != kChunkMagic) return 0;
#if defined(FAULT_CHUNK_DROPS)
            const int restored = 1;
#else
            const int restored = kParams;
#endif
            for (int i = 0; i < restored; ++i) set_parameter(&t->effect, i, in.params[i]);
            return 1;
        }
#if defined(FAULT_EDITOR_NO_HANDLER) && !defined(_WIN32)
        case effEditGetRect:
            if (ptr) {
                static ERect rect = {0, 0, 100, 200};
                *static_cast<ERect**>(ptr) = &rect;
            }
            return 1;
        case effEditOpen:
            editor_open(t, ptr);
            return 1;
        case effEditIdle:
            editor_idle(t);
            return 0;
        case effEditClose:
            editor_close(t);
            return 1;
#endif
        case effProcessEvents:
            take_events(t, static_cast<const VstEvents*>(ptr));
            return 1;
        case effGetParamName:
            if (index >= 0 && index < kParams) {
                static const char* const names[kParams] = {"Volume", "Tone", "Octave"};
                copy_bounded(ptr, names[index], kVstMaxParamStrLen);
            }
            return 0;
        case effGetParamLabel:
            if (index == 0) copy_bounded(ptr, "lin", kVstMaxParamStrLen);
            return 0;
        case effGetParamDisplay:
            if (index >= 0 && index < kParams && ptr) {
                float v = get_param(t, index);
#if defined(FAULT_DISPLAY_OVERFLOW)
                std::sprintf(static_cast<char*>(ptr), "%f", v);
#else
                if (std::fabs(v) < 1e6f)
                    std::snprintf(static_cast<char*>(ptr), kVstMaxParamStrLen + 1, "%f", v);
                else
                    copy_bounded(ptr, "***", kVstMaxParamStrLen);
#endif
            }
            return 0;
        case effGetEffectName:
        case effGetProductString:
            copy_bounded(ptr, "Tiny", kVstMaxEffectNameLen);
            return 1;
        case effGetVendorString:
#if defined(FAULT_LONG_VENDOR)
            std::strcpy(static_cast<char*>(ptr),
                        "A vendor whose name runs well past the sixty-four characters a host "
                        "gives");
#else
            copy_bounded(ptr, "Validator fixtures", kVstMaxVendorStrLen);
#endif
            return 1;
        case effGetVendorVersion:
            return 1;
        case effGetPlugCategory:
            return kPlugCategSynth;
        case effGetVstVersion:
            return kVstVersion;
        case effCanDo:
            if (ptr && (std::strcmp(static_cast<const char*>(ptr), "receiveVstEvents") == 0 ||
                        std::strcmp(static_cast<const char*>(ptr), "receiveVstMidiEvent") == 0))
                return 1;
            return 0;
        case effGetProgramName:
            copy_bounded(ptr, "Default", kVstMaxProgNameLen);
            return 0;
        default:
            return 0;
    }
}

}  // namespace

TINY_EXPORT AEffect* VSTPluginMain(audioMasterCallback host) {
    if (!host || host(nullptr, audioMasterVersion, 0, 0, nullptr, 0.f) == 0) return nullptr;
#if defined(FAULT_INSTANCE_POOL)
    int slot = 0;
    while (slot < 16 && pool[slot]) ++slot;
    if (slot == 16) return nullptr;
#endif
    Tiny* t = new Tiny;
#if defined(FAULT_INSTANCE_POOL)
    pool[slot] = t;
#endif
#if defined(FAULT_LEAK)
    char* forgotten = new char[1024];
    asm volatile("" : : "r"(forgotten) : "memory");  // escapes, so the allocation stays
#endif
    t->host = host;
    AEffect& e = t->effect;
    e.magic = kEffectMagic;
    e.dispatcher = dispatcher;
    e.process = process_accumulating;
    e.setParameter = set_parameter;
    e.getParameter = get_parameter;
    e.numPrograms = 1;
    e.numParams = kParams;
    e.numInputs = 0;
    e.numOutputs = 2;
    e.flags = effFlagsCanReplacing | effFlagsIsSynth | effFlagsProgramChunks;
#if defined(FAULT_EDITOR_NO_HANDLER) && !defined(_WIN32)
    e.flags |= effFlagsHasEditor;
#endif
    t->scratch.assign(2 * static_cast<size_t>(kMaxBlock), 0.f);
    t->sysex_list.assign(2 + kQueue, 0);
    e.object = t;
    e.uniqueID = ('T' << 24) | ('i' << 16) | ('n' << 8) | 'y';
    e.version = 1;
    e.processReplacing = process_replacing;
    host(&e, audioMasterWantMidi, 0, 1, nullptr, 0.f);
    return &e;
}
