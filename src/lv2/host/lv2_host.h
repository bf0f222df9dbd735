#pragma once
// A small LV2 host on lilv, for the tests and the benchmarks: loads one bundle, instantiates
// its plug-in with urid:map, a bufsz:maxBlockLength option and a worker (its jobs run on the
// caller's thread right after the run that scheduled them), connects every port to buffers of
// its own, and runs blocks with MIDI events in an atom sequence. The panel's atom ports (by
// symbol, "control" and "notify") carry requests in and reports out.
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ostrel_lv2_host {

// URIs to numbers and back, one table per host.
class urid_table {
  public:
    urid_table();
    LV2_URID map(const char* uri);
    const char* unmap(LV2_URID id) const;
    LV2_URID_Map* map_feature() { return &map_; }
    LV2_URID_Unmap* unmap_feature() { return &unmap_; }

  private:
    std::vector<std::unique_ptr<std::string>> uris_;  // URID n is uris_[n - 1]
    LV2_URID_Map map_{};
    LV2_URID_Unmap unmap_{};
};

class lv2_host_plugin {
  public:
    // Loads the bundle at `bundle_dir` into a world of its own and instantiates `uri` at
    // `rate` with `max_block` as bufsz:maxBlockLength (no option at all when max_block is 0).
    // Null with a one-line reason in `error` on failure.
    static std::unique_ptr<lv2_host_plugin> load(const std::string& bundle_dir,
                                                 const std::string& uri, double rate,
                                                 int32_t max_block, std::string* error);
    ~lv2_host_plugin();
    lv2_host_plugin(const lv2_host_plugin&) = delete;
    lv2_host_plugin& operator=(const lv2_host_plugin&) = delete;

    LilvWorld* world() const { return world_; }
    const LilvPlugin* plugin() const { return plugin_; }
    LilvInstance* instance() const { return instance_; }
    urid_table& urids() { return urids_; }

    // Control input ports by symbol.
    void set_control(const std::string& symbol, float value);
    float control(const std::string& symbol) const;

    // A MIDI message for the next run, at `frame` within it (events keep the order of calls).
    void add_midi(int64_t frame, uint8_t status, uint8_t data1, uint8_t data2);
    // An atom (header and body) for the "control" input at the next run, at frame 0.
    void add_request(const LV2_Atom* atom);
    // The "notify" output's buffer: its capacity for the next runs (bytes of the sequence's
    // body the plug-in may write), and what the last run wrote there.
    void set_notify_capacity(uint32_t bytes);
    const LV2_Atom_Sequence* notify() const;
    // Bytes written past the capacity given (a guard zone the plug-in must leave untouched).
    bool notify_guard_intact() const;
    // The panel's two atom ports connected (the default) or left unconnected, from the next
    // run on, as a host without panels may.
    void connect_panel_ports(bool connected) { panel_ports_ = connected; }
    // Runs `frames` frames (the event lists are emptied afterwards); the outputs hold them.
    // Worker jobs it scheduled run afterwards, then the worker's end_run.
    void run(uint32_t frames);
    // Worker jobs run so far.
    int worker_jobs() const { return worker_jobs_; }
    const float* output(int channel) const { return outputs_[channel].data(); }

    // The plug-in's state interface with a store of our own: what it saved, by key.
    const LV2_State_Interface* state_interface() const;
    struct stored_value {
        std::vector<uint8_t> bytes;
        uint32_t type = 0;
        uint32_t flags = 0;
    };
    LV2_State_Status save_state(std::map<LV2_URID, stored_value>* store);
    LV2_State_Status restore_state(const std::map<LV2_URID, stored_value>& store);

  private:
    lv2_host_plugin() = default;
    void connect(uint32_t frames);

    urid_table urids_;
    LilvWorld* world_ = nullptr;
    const LilvPlugin* plugin_ = nullptr;
    LilvInstance* instance_ = nullptr;
    int32_t block_value_ = 0;  // the maxBlockLength option's value
    LV2_URID midi_event_ = 0;
    LV2_URID sequence_type_ = 0;
    std::vector<LV2_Options_Option> options_;
    std::vector<LV2_Feature> feature_records_;
    std::vector<const LV2_Feature*> features_;
    std::map<std::string, uint32_t> control_index_;
    std::vector<float> controls_;              // one per port (used by control ports)
    std::vector<std::vector<float>> outputs_;  // audio outputs, in port order
    std::vector<uint32_t> output_ports_;
    uint32_t atom_port_ = UINT32_MAX;
    std::vector<uint64_t> sequence_;  // the atom sequence, 8-byte aligned
    uint32_t sequence_bytes_ = 0;     // body bytes written after the sequence header
    uint32_t control_port_ = UINT32_MAX;
    std::vector<uint64_t> requests_;  // the "control" input's sequence
    uint32_t request_bytes_ = 0;
    uint32_t notify_port_ = UINT32_MAX;
    std::vector<uint64_t> notify_;  // the "notify" output's sequence, then a guard zone
    uint32_t notify_capacity_ = 8192;
    bool panel_ports_ = true;

    static LV2_Worker_Status schedule(LV2_Worker_Schedule_Handle handle, uint32_t size,
                                      const void* data);
    LV2_Worker_Schedule schedule_{};
    std::vector<std::vector<uint8_t>> jobs_;
    int worker_jobs_ = 0;
};

}  // namespace ostrel_lv2_host
