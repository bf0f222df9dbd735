/*
 * Hosts VST 2.4 plug-ins: load opens a module, runs its entry and registers the returned effect
 * record, after which the wrappers send requests through dispatch and process renders blocks.
 * Traffic the other way enters at host_callback, which finds the instance in the shared registry,
 * or in the loading slot during the entry, and passes the call to answer. That method replies from
 * host_ and records there what the plug-in reported. vst_event_list builds the event records
 * handed over by process_events. An instance stays registered until its destructor has sent
 * effClose, and its module is released last.
 */
#include "host/vst_host.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

#include "host/shared_library.h"

namespace ostrel_host {

namespace {

typedef AEffect*(VSTCALLBACK* entry_proc)(audioMasterCallback host);

// Live instances by effect record. The plug-in's calls carry only the record, so this table is
// how the callback finds the instance's own state; it holds no state of its own.
struct instance_registry {
    std::mutex mutex;
    // The pointers are not owned. load adds an entry once the record has passed its checks, and
    // the destructor removes it.
    std::map<const AEffect*, vst_host_plugin*> by_effect;
};

instance_registry& registry() {
    static instance_registry r;
    return r;
}

// While a thread runs a plug-in's entry the effect record is not known yet: calls made from
// inside the entry (version, wants MIDI) reach the instance being loaded through this slot.
thread_local vst_host_plugin* currently_loading = nullptr;

// The capacity counts the NUL: with 8, a text of 10 characters is cut to 7 and dst[7] ends it.
void copy_text(char* dst, size_t capacity, const char* src) {
    if (capacity == 0) return;
    size_t n = std::min(std::strlen(src), capacity - 1);
    std::memcpy(dst, src, n);
    dst[n] = '\0';
}

}  // namespace

// ---- event lists --------------------------------------------------------------------------

void vst_event_list::clear() {
    // The four lists are emptied together because order_ holds indexes into midi_ and sysex_, and
    // the sysex records point into dumps_.
    order_.clear();
    midi_.clear();
    sysex_.clear();
    dumps_.clear();
}

void vst_event_list::add_midi(VstInt32 delta_frames, uint8_t status, uint8_t data1, uint8_t data2) {
    VstMidiEvent e{};
    e.type = kVstMidiType;
    e.byteSize = sizeof(VstMidiEvent);
    e.deltaFrames = delta_frames;
    e.midiData[0] = static_cast<char>(status);
    e.midiData[1] = static_cast<char>(data1);
    e.midiData[2] = static_cast<char>(data2);
    // The size before the push is the index the new event will get. Adding MIDI, sysex, MIDI
    // leaves order_ as {false, 0}, {true, 0}, {false, 1}, which get walks to restore the order of
    // adding.
    order_.push_back({false, midi_.size()});
    midi_.push_back(e);
}

void vst_event_list::add_sysex(VstInt32 delta_frames, const std::vector<uint8_t>& dump) {
    // The dump is copied into a block of its own, so sysexDump outlives the caller's vector and
    // stays valid while dumps_ grows.
    dumps_.push_back(std::make_unique<std::vector<char>>(dump.begin(), dump.end()));
    VstMidiSysexEvent e{};
    e.type = kVstSysExType;
    e.byteSize = sizeof(VstMidiSysexEvent);
    e.deltaFrames = delta_frames;
    e.dumpBytes = static_cast<VstInt32>(dump.size());
    e.sysexDump = dumps_.back()->data();
    order_.push_back({true, sysex_.size()});
    sysex_.push_back(e);
}

VstEvents* vst_event_list::get() {
    // VstEvents ends in a pointer table of numEvents entries (declared with two).
    const size_t header = offsetof(VstEvents, events);
    const size_t slots = std::max<size_t>(order_.size(), 2);
    const size_t bytes = header + slots * sizeof(VstEvent*);
    // Rounds up to whole VstIntPtr units: with 8-byte units, 41 bytes take (41 + 7) / 8 = 6. The
    // assign may move the storage, which invalidates a list returned earlier.
    storage_.assign((bytes + sizeof(VstIntPtr) - 1) / sizeof(VstIntPtr), 0);
    VstEvents* list = reinterpret_cast<VstEvents*>(storage_.data());
    list->numEvents = static_cast<VstInt32>(order_.size());
    list->reserved = 0;
    for (size_t i = 0; i < order_.size(); ++i) {
        const entry& e = order_[i];
        // The addresses are taken here and not while adding, because a push_back may move midi_ or
        // sysex_. Nothing sorts the events by deltaFrames, so callers add them in the order they
        // want.
        list->events[i] = e.sysex ? reinterpret_cast<VstEvent*>(&sysex_[e.index])
                                  : reinterpret_cast<VstEvent*>(&midi_[e.index]);
    }
    return list;
}

// ---- loading ------------------------------------------------------------------------------

std::unique_ptr<vst_host_plugin> vst_host_plugin::load(const std::string& path, std::string* error,
                                                       double sample_rate, VstInt32 block_size) {
    std::string scratch;
    if (!error) error = &scratch;
    std::unique_ptr<vst_host_plugin> p(new vst_host_plugin());
    p->path_ = path;
    p->host_.sample_rate = sample_rate;
    p->host_.block_size = block_size;
    std::string why;
    p->module_ = open_library(path, &why);
    if (!p->module_) {
        *error = "cannot load plug-in '" + path + "': " + why;
        return nullptr;
    }
    void* entry = library_symbol(p->module_, "VSTPluginMain");
    if (!entry) entry = library_symbol(p->module_, "main");
    if (!entry) {
        *error =
            "'" + path + "' is not a VST 2.4 plug-in: it exports neither VSTPluginMain nor main";
        return nullptr;  // the destructor releases the module
    }
    // The old value is put back after the call, so a load that starts inside another entry on the
    // same thread leaves the outer one its slot.
    vst_host_plugin* previous = currently_loading;
    currently_loading = p.get();
    AEffect* effect = reinterpret_cast<entry_proc>(entry)(&vst_host_plugin::host_callback);
    currently_loading = previous;
    if (!effect) {
        *error = "the plug-in '" + path + "' refused to start (its entry returned no effect)";
        return nullptr;
    }
    if (effect->magic != kEffectMagic) {
        *error = "'" + path + "' returned a record without the VST magic 'VstP'";
        return nullptr;
    }
    if (!effect->dispatcher) {
        *error = "'" + path + "' returned a record without a dispatcher";
        return nullptr;
    }
    // Set only after the checks: with effect_ null the destructor skips effClose and the registry,
    // so a rejected record is not called through and just the module is released.
    p->effect_ = effect;
    {
        std::lock_guard<std::mutex> lock(registry().mutex);
        registry().by_effect[effect] = p.get();
    }
    return p;
}

// effClose goes out first, while the registry entry still exists, so callbacks made during it
// reach this instance. The module goes last because the plug-in's code, which effClose runs, lives
// in it. After a failed open, module_ is null, which close_library ignores.
vst_host_plugin::~vst_host_plugin() {
    close();
    if (effect_) {
        std::lock_guard<std::mutex> lock(registry().mutex);
        registry().by_effect.erase(effect_);
    }
    close_library(module_);
}

// ---- the callback -------------------------------------------------------------------------

VstIntPtr VSTCALLBACK vst_host_plugin::host_callback(AEffect* effect, VstInt32 opcode,
                                                     VstInt32 index, VstIntPtr value, void* ptr,
                                                     float opt) {
    vst_host_plugin* self = nullptr;
    if (effect) {
        std::lock_guard<std::mutex> lock(registry().mutex);
        auto it = registry().by_effect.find(effect);
        if (it != registry().by_effect.end()) self = it->second;
    }
    // Covers a null effect as well as a record not registered yet. A registered instance wins even
    // while this thread is loading another.
    if (!self) self = currently_loading;
    if (!self) {
        // A call from an instance we do not know: only the version is safe to answer.
        return opcode == audioMasterVersion ? kVstVersion : 0;
    }
    return self->answer(effect, opcode, index, value, ptr, opt);
}

VstIntPtr vst_host_plugin::answer(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value,
                                  void* ptr, float opt) {
    host_state& h = host_;
    // The processing and the user-interface threads may both call back: records are written
    // under the instance's lock; hooks run outside it, so they may call into the plug-in.
    std::unique_lock<std::mutex> lock(records_mutex_);
    switch (opcode) {
        case audioMasterVersion:
            ++h.version_calls;
            return kVstVersion;
        case audioMasterAutomate:
            h.automations.push_back({index, opt});
            if (h.on_automate) h.on_automate(index, opt);
            return 0;
        case audioMasterProcessEvents: {
            const VstEvents* list = static_cast<const VstEvents*>(ptr);
            if (!list) return 0;
            received_list r;
            r.count = list->numEvents;
            for (VstInt32 i = 0; i < list->numEvents; ++i) {
                const VstEvent* e = list->events[i];
                if (!e) continue;
                // Types other than MIDI and sysex, and sysex without data, keep size 0: they are
                // recorded with no bytes but still use up one place of the event limit.
                size_t size = 0;
                if (e->type == kVstMidiType) {
                    size = 3;
                } else if (e->type == kVstSysExType) {
                    const VstMidiSysexEvent* s = reinterpret_cast<const VstMidiSysexEvent*>(e);
                    if (s->sysexDump && s->dumpBytes > 0) size = static_cast<size_t>(s->dumpBytes);
                }
                // Tested by subtraction, so a huge size cannot wrap a sum; this relies on the byte
                // limit not being set below the bytes already kept. With the default limit of
                // 65536 and 65535 events kept, a list of two small events has its first kept and
                // its second dropped, while count stays 2.
                if (h.received_events_kept >= h.received_events_limit ||
                    size > h.received_bytes_limit - h.received_bytes_kept) {
                    ++h.dropped_events;
                    continue;
                }
                ++h.received_events_kept;
                h.received_bytes_kept += size;
                received_event re;
                re.type = e->type;
                re.delta_frames = e->deltaFrames;
                if (e->type == kVstMidiType) {
                    const VstMidiEvent* m = reinterpret_cast<const VstMidiEvent*>(e);
                    re.bytes.assign(m->midiData, m->midiData + 3);
                } else if (size > 0) {
                    const VstMidiSysexEvent* s = reinterpret_cast<const VstMidiSysexEvent*>(e);
                    re.bytes.assign(s->sysexDump, s->sysexDump + size);
                }
                r.events.push_back(std::move(re));
            }
            if (!r.events.empty() || list->numEvents == 0) h.received_lists.push_back(std::move(r));
            return 1;
        }
        case audioMasterBeginEdit:
            h.edits.push_back({index, true});
            return 1;
        case audioMasterEndEdit:
            h.edits.push_back({index, false});
            return 1;
        case audioMasterWantMidi:
            ++h.want_midi_calls;
            return 1;
        case audioMasterCanDo: {
            const char* text = static_cast<const char*>(ptr);
            if (!text) return 0;
            // These two texts follow the hooks, so the capability answer agrees with the selector
            // requests below.
            if ((std::strcmp(text, "openFileSelector") == 0 && h.open_file_selector) ||
                (std::strcmp(text, "closeFileSelector") == 0 && h.close_file_selector))
                return 1;
            for (const std::string& s : h.host_can_do)
                if (s == text) return 1;
            return 0;
        }
        case audioMasterGetTime:
            return 0;  // no transport: plug-ins see no time information
        case audioMasterGetSampleRate:
            return static_cast<VstIntPtr>(h.sample_rate);
        case audioMasterGetBlockSize:
            return h.block_size;
        case audioMasterGetVendorString:
            if (ptr) copy_text(static_cast<char*>(ptr), kVstMaxVendorStrLen + 1, kHostVendor);
            return ptr ? 1 : 0;
        case audioMasterGetProductString:
            if (ptr) copy_text(static_cast<char*>(ptr), kVstMaxProductStrLen + 1, kHostProduct);
            return ptr ? 1 : 0;
        case audioMasterGetVendorVersion:
            return kHostVendorVersion;
        case audioMasterOpenFileSelector:
            if (h.open_file_selector && ptr)
                return h.open_file_selector(static_cast<VstFileSelect*>(ptr));
            return 0;
        case audioMasterCloseFileSelector:
            if (h.close_file_selector && ptr)
                return h.close_file_selector(static_cast<VstFileSelect*>(ptr));
            return 0;
        default:
            h.unknown_opcodes.push_back(opcode);
            return 0;
    }
}

// ---- dispatcher wrappers ------------------------------------------------------------------

VstIntPtr vst_host_plugin::dispatch(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                                    float opt) {
    // Needs a non-null effect_, which holds for an instance returned by load, where the dispatcher
    // was checked too. The plug-in may call back into answer before this returns.
    return effect_->dispatcher(effect_, opcode, index, value, ptr, opt);
}

void vst_host_plugin::open() {
    dispatch(effOpen);
}

void vst_host_plugin::close() {
    if (effect_ && !closed_) {
        // Marked before the call, so effClose goes out once even if close is entered again while
        // the plug-in handles it; the destructor's own close then does nothing.
        closed_ = true;
        dispatch(effClose);
    }
}

void vst_host_plugin::set_sample_rate(float rate) {
    // Stored before the dispatch, so a plug-in that asks for the rate while handling
    // effSetSampleRate already gets the new one. set_block_size keeps the same order.
    host_.sample_rate = rate;
    dispatch(effSetSampleRate, 0, 0, nullptr, rate);
}

void vst_host_plugin::set_block_size(VstInt32 frames) {
    host_.block_size = frames;
    dispatch(effSetBlockSize, 0, frames);
}

void vst_host_plugin::mains_changed(bool on) {
    dispatch(effMainsChanged, 0, on ? 1 : 0);
}
void vst_host_plugin::start_process() {
    dispatch(effStartProcess);
}
void vst_host_plugin::stop_process() {
    dispatch(effStopProcess);
}

// Send a block's events before the process call for that block, and leave the list unchanged until
// that call returns: a VST plug-in may keep the pointers and read the events while rendering.
VstIntPtr vst_host_plugin::process_events(VstEvents* events) {
    return dispatch(effProcessEvents, 0, 0, events);
}

float vst_host_plugin::get_parameter(VstInt32 index) {
    return effect_->getParameter ? effect_->getParameter(effect_, index) : 0.0f;
}

void vst_host_plugin::set_parameter(VstInt32 index, float value) {
    if (effect_->setParameter) effect_->setParameter(effect_, index, value);
}

std::string vst_host_plugin::text_call(VstInt32 opcode, VstInt32 index) {
    // Far larger than any customary limit: a plug-in that overruns those still lands here.
    std::vector<char> buffer(1024, 0);
    dispatch(opcode, index, 0, buffer.data());
    // The zero fill gives an empty string when the plug-in writes nothing, and this forced NUL
    // bounds the result at 1023 characters.
    buffer.back() = '\0';
    return std::string(buffer.data());
}

std::string vst_host_plugin::parameter_name(VstInt32 index) {
    return text_call(effGetParamName, index);
}
std::string vst_host_plugin::parameter_display(VstInt32 index) {
    return text_call(effGetParamDisplay, index);
}
std::string vst_host_plugin::parameter_label(VstInt32 index) {
    return text_call(effGetParamLabel, index);
}

// Each step is a dispatcher call into the plug-in, so a caller that needs the index often should
// keep it.
VstInt32 vst_host_plugin::find_parameter(const std::string& name) {
    for (VstInt32 i = 0; i < effect_->numParams; ++i)
        if (parameter_name(i) == name) return i;
    return -1;
}

VstIntPtr vst_host_plugin::can_do(const std::string& text) {
    std::vector<char> copy(text.begin(), text.end());
    copy.push_back('\0');
    return dispatch(effCanDo, 0, 0, copy.data());
}

std::string vst_host_plugin::effect_name() {
    return text_call(effGetEffectName, 0);
}
std::string vst_host_plugin::vendor_string() {
    return text_call(effGetVendorString, 0);
}
std::string vst_host_plugin::product_string() {
    return text_call(effGetProductString, 0);
}
VstInt32 vst_host_plugin::vendor_version() {
    return static_cast<VstInt32>(dispatch(effGetVendorVersion));
}
VstInt32 vst_host_plugin::category() {
    return static_cast<VstInt32>(dispatch(effGetPlugCategory));
}
VstInt32 vst_host_plugin::vst_version() {
    return static_cast<VstInt32>(dispatch(effGetVstVersion));
}

VstInt32 vst_host_plugin::get_program() {
    return static_cast<VstInt32>(dispatch(effGetProgram));
}
void vst_host_plugin::set_program(VstInt32 program) {
    dispatch(effSetProgram, 0, program);
}
std::string vst_host_plugin::program_name() {
    return text_call(effGetProgramName, 0);
}

void vst_host_plugin::set_program_name(const std::string& name) {
    std::vector<char> copy(name.begin(), name.end());
    copy.push_back('\0');
    dispatch(effSetProgramName, 0, 0, copy.data());
}

bool vst_host_plugin::program_name_indexed(VstInt32 category, VstInt32 index, std::string* name) {
    std::vector<char> buffer(1024, 0);
    // The category travels in the value argument. `name` is written even when the answer is 0, and
    // then holds whatever the plug-in left in the buffer, or an empty text.
    VstIntPtr r = dispatch(effGetProgramNameIndexed, index, category, buffer.data());
    buffer.back() = '\0';
    if (name) *name = buffer.data();
    return r != 0;
}

bool vst_host_plugin::has_editor() const {
    return effect_ && (effect_->flags & effFlagsHasEditor) != 0;
}

bool vst_host_plugin::editor_get_rect(ERect* rect) {
    ERect* answer = nullptr;
    // The plug-in stores the address of its own rectangle in `answer`. The fields are copied so
    // the caller does not hold on to plug-in memory, and the dispatcher's return value is ignored.
    dispatch(effEditGetRect, 0, 0, &answer);
    if (!answer) return false;
    if (rect) *rect = *answer;
    return true;
}

VstIntPtr vst_host_plugin::editor_open(void* window) {
    return dispatch(effEditOpen, 0, 0, window);
}
void vst_host_plugin::editor_close() {
    dispatch(effEditClose);
}
void vst_host_plugin::editor_idle() {
    dispatch(effEditIdle);
}

// ---- processing ---------------------------------------------------------------------------

void vst_host_plugin::ensure_buffers(VstInt32 frames) {
    // Sample buffers grow but do not shrink: after 512 frames, a call with 64 keeps 512 samples.
    // The pointer tables are rebuilt on each call because a resize can move the samples.
    const size_t n = static_cast<size_t>(std::max(frames, 1));
    inputs_.resize(static_cast<size_t>(std::max(effect_->numInputs, 0)));
    outputs_.resize(static_cast<size_t>(std::max(effect_->numOutputs, 0)));
    input_ptrs_.clear();
    output_ptrs_.clear();
    for (auto& b : inputs_) {
        if (b.size() < n) b.resize(n);
        std::fill(b.begin(), b.end(), 0.0f);
        input_ptrs_.push_back(b.data());
    }
    for (auto& b : outputs_) {
        if (b.size() < n) b.resize(n);
        output_ptrs_.push_back(b.data());
    }
}

void vst_host_plugin::process(VstInt32 frames) {
    if (frames <= 0) return;
    ensure_buffers(frames);
    float** in = input_ptrs_.empty() ? nullptr : input_ptrs_.data();
    float** out = output_ptrs_.empty() ? nullptr : output_ptrs_.data();
    // Both the flag and the entry are required. If neither branch applies, the outputs keep what
    // was there: zeros in new buffers, the last block in old ones.
    if ((effect_->flags & effFlagsCanReplacing) && effect_->processReplacing) {
        effect_->processReplacing(effect_, in, out, frames);
    } else if (effect_->process) {
        // The accumulating entry adds to what the buffer holds, so without this the previous block
        // would be mixed in again. Clearing `frames` samples is enough, as that is the range being
        // rendered.
        for (auto& b : outputs_) std::fill(b.begin(), b.begin() + frames, 0.0f);
        effect_->process(effect_, in, out, frames);
    }
}

void vst_host_plugin::process(float** inputs, float** outputs, VstInt32 frames) {
    // There is no fallback here: without processReplacing the caller's outputs stay as they were.
    if (effect_->processReplacing) effect_->processReplacing(effect_, inputs, outputs, frames);
}

}  // namespace ostrel_host
