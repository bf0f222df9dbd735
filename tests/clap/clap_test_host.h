#pragma once
// A small CLAP host for the tests: loads a .clap file, finds its entry and factory, creates
// one plug-in with a host record of ours, and drives it as a sequencer does (activation,
// process calls with events at frames, flush, state through short streams). Whatever the
// plug-in asks of the host (rescans, flush requests, timers, file descriptors, callbacks) is
// recorded for the tests to read. Process calls may come from another thread than the one
// that created the instance (its main thread), as in a real host.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "clap_abi/clap_abi.h"

namespace clap_test {

// One loaded module: its entry, initialised for its path.
class clap_module {
  public:
    static std::unique_ptr<clap_module> load(const std::string& path, std::string* error);
    ~clap_module();  // deinit, then the module is released
    clap_module(const clap_module&) = delete;
    clap_module& operator=(const clap_module&) = delete;

    const clap_plugin_entry* entry() const { return entry_; }
    const clap_plugin_factory* factory() const;

  private:
    clap_module() = default;
    void* module_ = nullptr;
    const clap_plugin_entry* entry_ = nullptr;
    bool initialised_ = false;
};

// An event the plug-in handed us during a process call or a flush: a parameter's value, or
// the beginning or end of a gesture on it (value 0).
struct out_value {
    uint32_t time;
    clap_id id;
    double value;
    uint16_t type = CLAP_EVENT_PARAM_VALUE;
};

// What the host remembers of the plug-in's requests.
struct host_records {
    int rescans = 0;
    uint32_t rescan_flags = 0;
    std::atomic<int> flush_requests{0};  // thread-safe requests: from any thread
    std::atomic<int> callback_requests{0};
    int dirty_marks = 0;
    std::vector<std::pair<clap_id, uint32_t>> timers;  // registered: id, period in ms
    std::vector<std::pair<int, uint32_t>> fds;         // registered: fd, flags
    // Calls whose events to the host went back in time (a host may refuse such a list).
    int unordered_out = 0;
    // Main-thread requests made on another thread.
    std::atomic<int> thread_errors{0};
};

// Which of its extensions the host offers.
struct host_options {
    bool timers = true;
    bool fds = true;
};

class clap_instance {
  public:
    // Creates the plug-in `id` from the module and calls init; null (with a reason) on failure.
    static std::unique_ptr<clap_instance> create(const clap_module& module, const char* id,
                                                 std::string* error, host_options options = {});
    ~clap_instance();  // deactivates if active, then destroy
    clap_instance(const clap_instance&) = delete;
    clap_instance& operator=(const clap_instance&) = delete;

    const clap_plugin* plugin() const { return plugin_; }
    template <typename T>
    const T* extension(const char* id) const {
        return static_cast<const T*>(plugin_->get_extension(plugin_, id));
    }
    host_records& records() { return records_; }

    bool activate(double rate, uint32_t min_frames, uint32_t max_frames);
    void deactivate();

    // Events of the next process call (or flush), kept in time order as added.
    void add_note(uint16_t type, uint32_t time, int16_t key, int16_t channel = 0,
                  double velocity = 0.8, int16_t port = 0, int32_t note_id = -1);
    void add_midi(uint32_t time, uint8_t status, uint8_t data1, uint8_t data2);
    // A parameter value (or, by `type`, a modulation, which shares its layout) in `space`.
    void add_param(uint32_t time, clap_id id, double value, uint16_t type = CLAP_EVENT_PARAM_VALUE,
                   uint16_t space = CLAP_CORE_EVENT_SPACE_ID);
    // One process call of `frames` frames on stereo buffers (poisoned first, so frames the
    // plug-in leaves unwritten show); the events added since the last call go with it.
    clap_process_status process(uint32_t frames);
    const float* output(int channel) const { return outputs_[channel].data(); }
    // A flush with the events added since the last call.
    void flush();
    // The plug-in's parameter events of the last process call or flush.
    const std::vector<out_value>& out_values() const { return out_; }

    double value(clap_id id);
    std::string text(clap_id id, double value);
    bool from_text(clap_id id, const char* text, double* value);

    // The state through streams that pass at most `piece` bytes per call (0: no limit).
    bool save(std::vector<uint8_t>* data, size_t piece = 0);
    bool load(const std::vector<uint8_t>& data, size_t piece = 0);

  private:
    clap_instance();

    clap_host host_{};
    host_options options_;
    const clap_plugin* plugin_ = nullptr;
    bool active_ = false;
    uint32_t max_frames_ = 0;
    host_records records_;
    // The event list of the next call: bytes of events, each at an 8-byte aligned offset.
    std::vector<uint64_t> storage_;
    std::vector<size_t> offsets_;
    std::vector<out_value> out_;
    std::vector<std::vector<float>> outputs_;
    // The thread that created the instance is its main thread; the thread inside a process
    // call (or start/stop, or a flush while active) is its audio thread.
    std::thread::id main_thread_;
    clap_id next_timer_ = 7;

    friend struct host_callbacks;
};

}  // namespace clap_test
