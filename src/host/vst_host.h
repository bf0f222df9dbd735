#pragma once
// A small VST 2.4 host: loads a plug-in module, answers its callback, and drives it through
// the dispatcher and the process entries. Everything a plug-in instance talks to lives in one
// `vst_host_plugin` object; the callback finds that object through a registry keyed by the
// effect record (or, while the entry is still running, through the loading thread's slot).
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "vst_abi/vst_abi.h"

namespace ostrel_host {

// What our host tells plug-ins about itself.
constexpr const char* kHostVendor = "Mallowgrove";
constexpr const char* kHostProduct = "Mallowgrove host";
constexpr VstInt32 kHostVendorVersion = 1;

// One event as the plug-in handed it back to us (audioMasterProcessEvents).
struct received_event {
    VstInt32 type = 0;
    VstInt32 delta_frames = 0;
    std::vector<uint8_t> bytes;  // the MIDI data bytes, or the whole sysex dump
};

// One list the plug-in sent back, as it was at the time of the call.
struct received_list {
    VstInt32 count = 0;  // numEvents of the list
    std::vector<received_event> events;
};

struct automation_record {
    VstInt32 index = 0;
    float value = 0.0f;
};

struct edit_record {
    VstInt32 index = 0;
    bool begin = false;  // true for audioMasterBeginEdit, false for audioMasterEndEdit
};

// What the host remembers of, and answers to, one plug-in instance. Tests read and program it.
struct host_state {
    double sample_rate = 44100.0;  // hertz
    VstInt32 block_size = 512;     // frames

    std::vector<automation_record> automations;
    // What the plug-in sent back since the last clear_records, kept up to a bound: a plug-in
    // may send a list per event, or huge dumps, on every block. Past either limit the events
    // are counted in dropped_events and not kept (a list with none kept is not added).
    std::vector<received_list> received_lists;
    size_t received_events_limit = 65536;
    size_t received_bytes_limit = size_t(16) << 20;  // bytes of MIDI data and dumps
    size_t received_events_kept = 0;
    size_t received_bytes_kept = 0;
    uint64_t dropped_events = 0;
    std::vector<edit_record> edits;
    VstInt32 want_midi_calls = 0;
    VstInt32 version_calls = 0;
    std::vector<VstInt32> unknown_opcodes;  // opcodes answered 0 for want of anything better

    // Capability texts answered 1 by audioMasterCanDo (exact comparison); others answer 0.
    std::vector<std::string> host_can_do = {"sendVstEvents", "sendVstMidiEvent", "receiveVstEvents",
                                            "receiveVstMidiEvent"};

    // Forgets what was recorded (long renders call it every block).
    void clear_records() {
        automations.clear();
        received_lists.clear();
        received_events_kept = 0;
        received_bytes_kept = 0;
        edits.clear();
        unknown_opcodes.clear();
    }

    // Called after an automation is recorded (any thread the plug-in calls from).
    std::function<void(VstInt32 index, float value)> on_automate;
    // The host's file selector. Unset: not offered, both requests answer 0 and
    // "openFileSelector" / "closeFileSelector" are not host capabilities.
    std::function<VstIntPtr(VstFileSelect*)> open_file_selector;
    std::function<VstIntPtr(VstFileSelect*)> close_file_selector;
};

// Growable VstEvents list for one block. Pointers handed out by `get` stay valid until the
// next change of the list.
class vst_event_list {
  public:
    void clear();
    void add_midi(VstInt32 delta_frames, uint8_t status, uint8_t data1 = 0, uint8_t data2 = 0);
    void add_sysex(VstInt32 delta_frames, const std::vector<uint8_t>& dump);
    bool empty() const { return order_.empty(); }
    VstEvents* get();

  private:
    struct entry {
        bool sysex;
        size_t index;
    };
    std::vector<entry> order_;
    std::vector<VstMidiEvent> midi_;
    std::vector<VstMidiSysexEvent> sysex_;
    std::vector<std::unique_ptr<std::vector<char>>> dumps_;
    std::vector<VstIntPtr> storage_;  // the VstEvents record, pointer-aligned
};

// One loaded plug-in instance and the module it came from.
class vst_host_plugin {
  public:
    // Loads the module at `path`, calls its entry with our callback and checks the record.
    // On failure returns null and puts a one-line reason into `error`. The rate and block size
    // are what the host answers from the start: some plug-ins read them while they are built
    // and never again.
    static std::unique_ptr<vst_host_plugin> load(const std::string& path, std::string* error,
                                                 double sample_rate = 44100.0,
                                                 VstInt32 block_size = 512);
    ~vst_host_plugin();  // effClose, then the module is released
    vst_host_plugin(const vst_host_plugin&) = delete;
    vst_host_plugin& operator=(const vst_host_plugin&) = delete;

    AEffect* effect() const { return effect_; }
    host_state& host() { return host_; }
    const std::string& path() const { return path_; }

    VstIntPtr dispatch(VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0,
                       void* ptr = nullptr, float opt = 0.0f);

    void open();
    void close();  // effClose; the destructor does it if not done
    void set_sample_rate(float rate);
    void set_block_size(VstInt32 frames);
    void mains_changed(bool on);
    void start_process();
    void stop_process();
    VstIntPtr process_events(VstEvents* events);
    VstIntPtr process_events(vst_event_list& events) { return process_events(events.get()); }

    float get_parameter(VstInt32 index);
    void set_parameter(VstInt32 index, float value);
    std::string parameter_name(VstInt32 index);
    std::string parameter_display(VstInt32 index);
    std::string parameter_label(VstInt32 index);
    // Index of the first parameter named exactly `name`, or -1.
    VstInt32 find_parameter(const std::string& name);

    VstIntPtr can_do(const std::string& text);
    std::string effect_name();
    std::string vendor_string();
    std::string product_string();
    VstInt32 vendor_version();
    VstInt32 category();
    VstInt32 vst_version();

    VstInt32 get_program();
    void set_program(VstInt32 program);
    std::string program_name();
    void set_program_name(const std::string& name);
    // True when the plug-in answered; the name goes to `name`.
    bool program_name_indexed(VstInt32 category, VstInt32 index, std::string* name);

    bool has_editor() const;
    bool editor_get_rect(ERect* rect);  // false when no rectangle was given
    VstIntPtr editor_open(void* window);
    void editor_close();
    void editor_idle();

    // processReplacing over `frames` frames with the plug-in's own channel counts, inputs
    // silent; the outputs are read through `output`. Falls back to the accumulating entry on
    // cleared buffers for plug-ins that cannot replace.
    void process(VstInt32 frames);
    // processReplacing on caller buffers.
    void process(float** inputs, float** outputs, VstInt32 frames);
    const float* output(VstInt32 channel) const { return outputs_[channel].data(); }
    VstInt32 num_outputs() const { return effect_ ? effect_->numOutputs : 0; }

    // The callback every plug-in we load receives.
    static VstIntPtr VSTCALLBACK host_callback(AEffect* effect, VstInt32 opcode, VstInt32 index,
                                               VstIntPtr value, void* ptr, float opt);

  private:
    vst_host_plugin() = default;
    VstIntPtr answer(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                     float opt);
    std::string text_call(VstInt32 opcode, VstInt32 index);
    void ensure_buffers(VstInt32 frames);

    std::string path_;
    void* module_ = nullptr;
    AEffect* effect_ = nullptr;
    bool closed_ = false;
    host_state host_;
    std::mutex records_mutex_;  // guards host_'s records against concurrent callbacks
    std::vector<std::vector<float>> inputs_, outputs_;
    std::vector<float*> input_ptrs_, output_ptrs_;
};

}  // namespace ostrel_host
