/*
 * Plays the part of an LV2 host for one plug-in from one bundle. Loading finds it through lilv,
 * hands it URID, options and worker features, connects its ports to buffers owned here and
 * activates it. The caller then sets controls and queues MIDI or panel atoms, and the next run
 * delivers these, processes a block and carries out the scheduled jobs before returning. Ports are
 * reconnected at the start of each run because queueing may move the buffers. State is saved to
 * and restored from a map keyed by URID.
 */
#include "lv2/host/lv2_host.h"

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/midi/midi.h>

#include <cstring>

namespace ostrel_lv2_host {

namespace {

// C entry point for the map feature; the handle is the urid_table that put its own address there,
// so the table must stay where it was constructed.
LV2_URID map_uri(LV2_URID_Map_Handle handle, const char* uri) {
    return static_cast<urid_table*>(handle)->map(uri);
}

const char* unmap_uri(LV2_URID_Unmap_Handle handle, LV2_URID id) {
    return static_cast<const urid_table*>(handle)->unmap(id);
}

// Copies the value, since the plug-in's memory need not outlive the call. Storing a key a second
// time replaces its bytes, type and flags.
LV2_State_Status store_value(LV2_State_Handle handle, uint32_t key, const void* value, size_t size,
                             uint32_t type, uint32_t flags) {
    auto* store = static_cast<std::map<LV2_URID, lv2_host_plugin::stored_value>*>(handle);
    lv2_host_plugin::stored_value& v = (*store)[key];
    const uint8_t* bytes = static_cast<const uint8_t*>(value);
    v.bytes.assign(bytes, bytes + size);
    v.type = type;
    v.flags = flags;
    return LV2_STATE_SUCCESS;
}

// Returns a pointer into the store itself, good for as long as that entry is left alone. A key
// that was not saved gives null and leaves size, type and flags unwritten.
const void* retrieve_value(LV2_State_Handle handle, uint32_t key, size_t* size, uint32_t* type,
                           uint32_t* flags) {
    const auto* store =
        static_cast<const std::map<LV2_URID, lv2_host_plugin::stored_value>*>(handle);
    const auto it = store->find(key);
    if (it == store->end()) return nullptr;
    *size = it->second.bytes.size();
    *type = it->second.type;
    *flags = it->second.flags;
    // data() of an empty vector may be null, which the plug-in would take for a missing key; the
    // address of this byte with size 0 keeps the two apart.
    static const uint8_t nothing = 0;  // an empty value is still a value
    return it->second.bytes.empty() ? &nothing : it->second.bytes.data();
}

}  // namespace

urid_table::urid_table() {
    map_.handle = this;
    map_.map = map_uri;
    unmap_.handle = this;
    unmap_.unmap = unmap_uri;
}

// An id is the string's position plus one, so the first URI mapped gets 1 and 0 stays free as
// LV2's "no URID". A URI seen before gets its old id back, and entries are not removed, so ids
// hold for the table's life.
LV2_URID urid_table::map(const char* uri) {
    for (size_t i = 0; i < uris_.size(); ++i)
        if (*uris_[i] == uri) return static_cast<LV2_URID>(i + 1);
    // Each string has its own allocation so that a pointer given out by unmap survives the
    // vector's growth.
    uris_.push_back(std::make_unique<std::string>(uri));
    return static_cast<LV2_URID>(uris_.size());
}

// Id 0 and ids beyond the table give null; id 1 reads uris_[0].
const char* urid_table::unmap(LV2_URID id) const {
    return id >= 1 && id <= uris_.size() ? uris_[id - 1]->c_str() : nullptr;
}

// Returns null with a reason in `error` (which may be null) when the plug-in is not found or
// refuses to instantiate; the half-built object then goes through the destructor, which copes with
// a missing instance.
std::unique_ptr<lv2_host_plugin> lv2_host_plugin::load(const std::string& bundle_dir,
                                                       const std::string& uri, double rate,
                                                       int32_t max_block, std::string* error) {
    std::unique_ptr<lv2_host_plugin> h(new lv2_host_plugin);
    h->world_ = lilv_world_new();
    // LV2's core bundle (Debian's lv2 package) names the plug-in classes
    // (lv2:InstrumentPlugin ...); nothing else is loaded besides the bundle under test.
    LilvNode* core = lilv_new_file_uri(h->world_, nullptr, "/usr/lib/lv2/core.lv2/");
    lilv_world_load_bundle(h->world_, core);
    lilv_node_free(core);
    lilv_world_load_specifications(h->world_);
    lilv_world_load_plugin_classes(h->world_);
    std::string dir = bundle_dir;
    // A bundle is named by its directory, and lilv resolves the files in it relative to that URI,
    // so the trailing slash has to be there.
    if (dir.empty() || dir.back() != '/') dir += '/';
    LilvNode* bundle = lilv_new_file_uri(h->world_, nullptr, dir.c_str());
    lilv_world_load_bundle(h->world_, bundle);
    lilv_node_free(bundle);
    LilvNode* uri_node = lilv_new_uri(h->world_, uri.c_str());
    h->plugin_ = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(h->world_), uri_node);
    lilv_node_free(uri_node);
    if (!h->plugin_) {
        if (error) *error = "no plug-in " + uri + " in " + dir;
        return nullptr;
    }

    // Mapped here so that running (maybe on another thread) only reads the table.
    h->midi_event_ = h->urids_.map(LV2_MIDI__MidiEvent);
    h->sequence_type_ = h->urids_.map(LV2_ATOM__Sequence);
    h->block_value_ = max_block;
    // With max_block of 0 or less the option is left out, so the plug-in sees a list holding just
    // the terminator. The option points at block_value_ in the heap object, not at the argument,
    // because it must outlive this call.
    if (max_block > 0) {
        h->options_.push_back({LV2_OPTIONS_INSTANCE, 0, h->urids_.map(LV2_BUF_SIZE__maxBlockLength),
                               sizeof(int32_t), h->urids_.map(LV2_ATOM__Int), &h->block_value_});
    }
    // The zeroed entry ends the options array. It goes in before options_.data() is taken below,
    // as a later push could move the array.
    h->options_.push_back({LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr});
    h->feature_records_.push_back({LV2_URID__map, h->urids_.map_feature()});
    h->feature_records_.push_back({LV2_URID__unmap, h->urids_.unmap_feature()});
    h->feature_records_.push_back({LV2_OPTIONS__options, h->options_.data()});
    h->schedule_.handle = h.get();
    h->schedule_.schedule_work = schedule;
    h->feature_records_.push_back({LV2_WORKER__schedule, &h->schedule_});
    // Pointers are collected once feature_records_ is complete, since growing it would leave
    // earlier ones dangling. The null closes the list as LV2 expects.
    for (const LV2_Feature& f : h->feature_records_) h->features_.push_back(&f);
    h->features_.push_back(nullptr);

    h->instance_ = lilv_plugin_instantiate(h->plugin_, rate, h->features_.data());
    if (!h->instance_) {
        if (error) *error = "the plug-in refused to instantiate";
        return nullptr;
    }

    const uint32_t nb_ports = lilv_plugin_get_num_ports(h->plugin_);
    // Sized once, before the control ports are connected to its elements; resizing it later would
    // leave the plug-in reading freed memory.
    h->controls_.assign(nb_ports, 0.0f);
    LilvNode* audio = lilv_new_uri(h->world_, LV2_CORE__AudioPort);
    LilvNode* control = lilv_new_uri(h->world_, LV2_CORE__ControlPort);
    LilvNode* atom = lilv_new_uri(h->world_, LV2_ATOM__AtomPort);
    std::vector<float> defaults(nb_ports, 0.0f);
    lilv_plugin_get_port_ranges_float(h->plugin_, nullptr, nullptr, defaults.data());
    for (uint32_t i = 0; i < nb_ports; ++i) {
        const LilvPort* port = lilv_plugin_get_port_by_index(h->plugin_, i);
        // Audio ports are taken as outputs in index order without a check of direction. Atom ports
        // are told apart by symbol: "control" and "notify" belong to the panel, and another symbol
        // is taken as the MIDI input.
        if (lilv_port_is_a(h->plugin_, port, audio)) {
            h->output_ports_.push_back(i);
        } else if (lilv_port_is_a(h->plugin_, port, control)) {
            h->controls_[i] = defaults[i];
            h->control_index_[lilv_node_as_string(lilv_port_get_symbol(h->plugin_, port))] = i;
            lilv_instance_connect_port(h->instance_, i, &h->controls_[i]);
        } else if (lilv_port_is_a(h->plugin_, port, atom)) {
            const std::string symbol = lilv_node_as_string(lilv_port_get_symbol(h->plugin_, port));
            if (symbol == "control")
                h->control_port_ = i;
            else if (symbol == "notify")
                h->notify_port_ = i;
            else
                h->atom_port_ = i;
        }
    }
    lilv_node_free(audio);
    lilv_node_free(control);
    lilv_node_free(atom);
    h->outputs_.resize(h->output_ports_.size());
    h->sequence_.assign(8192, 0);
    h->requests_.assign(8192, 0);
    h->set_notify_capacity(h->notify_capacity_);
    // Ports get their buffers before activation; without a stated maximum, 1024 frames are set
    // aside and connect enlarges them when a run asks for more.
    h->connect(static_cast<uint32_t>(max_block > 0 ? max_block : 1024));
    lilv_instance_activate(h->instance_);
    return h;
}

// The instance goes before the world, because lilv's plug-in data belongs to the world.
lv2_host_plugin::~lv2_host_plugin() {
    if (instance_) {
        lilv_instance_deactivate(instance_);
        lilv_instance_free(instance_);
    }
    lilv_world_free(world_);
}

// Writes straight into the float the port is connected to, so the plug-in sees it at the next run.
// The value is not clamped, and an unknown symbol is ignored.
void lv2_host_plugin::set_control(const std::string& symbol, float value) {
    const auto it = control_index_.find(symbol);
    if (it != control_index_.end()) controls_[it->second] = value;
}

float lv2_host_plugin::control(const std::string& symbol) const {
    const auto it = control_index_.find(symbol);
    return it != control_index_.end() ? controls_[it->second] : 0.0f;
}

// Events are laid down in call order without sorting, so the caller adds them by ascending frame,
// as a sequence requires. Each takes 24 bytes: a 16-byte event header and 3 data bytes padded to
// 8.
void lv2_host_plugin::add_midi(int64_t frame, uint8_t status, uint8_t data1, uint8_t data2) {
    // One event: frame time, atom header (size, type), three bytes padded to 8.
    const size_t need_words = (sizeof(LV2_Atom_Sequence) + sequence_bytes_ + 32) / 8 + 1;
    if (sequence_.size() < need_words) sequence_.resize(need_words * 2, 0);
    uint8_t* body = reinterpret_cast<uint8_t*>(sequence_.data()) + sizeof(LV2_Atom_Sequence);
    LV2_Atom_Event* ev = reinterpret_cast<LV2_Atom_Event*>(body + sequence_bytes_);
    ev->time.frames = frame;
    ev->body.size = 3;
    ev->body.type = midi_event_;
    uint8_t* data = reinterpret_cast<uint8_t*>(ev + 1);
    data[0] = status;
    data[1] = data1;
    data[2] = data2;
    sequence_bytes_ += static_cast<uint32_t>(sizeof(LV2_Atom_Event) + 8);
}

// Buffers grow but do not shrink: after a run of 512 frames, one of 256 keeps the 512 floats.
// Growing may move them, hence the reconnection each time. An index of UINT32_MAX marks a port the
// plug-in lacks, and with panel_ports_ off the panel's two ports are connected to null.
void lv2_host_plugin::connect(uint32_t frames) {
    for (size_t c = 0; c < outputs_.size(); ++c) {
        if (outputs_[c].size() < frames) outputs_[c].assign(frames, 0.0f);
        lilv_instance_connect_port(instance_, output_ports_[c], outputs_[c].data());
    }
    if (atom_port_ != UINT32_MAX)
        lilv_instance_connect_port(instance_, atom_port_, sequence_.data());
    if (control_port_ != UINT32_MAX)
        lilv_instance_connect_port(instance_, control_port_,
                                   panel_ports_ ? requests_.data() : nullptr);
    if (notify_port_ != UINT32_MAX)
        lilv_instance_connect_port(instance_, notify_port_,
                                   panel_ports_ ? notify_.data() : nullptr);
}

// The guard zone after the notify buffer's capacity: this pattern, untouched by the plug-in.
constexpr uint64_t kGuard = 0x5AA5C33C5AA5C33Cull;
constexpr size_t kGuardWords = 64;

// Queues a copy of the atom, header included, at frame 0 of the next run.
void lv2_host_plugin::add_request(const LV2_Atom* atom) {
    const uint32_t bytes = static_cast<uint32_t>(sizeof(LV2_Atom)) + atom->size;
    const size_t need_words =
        (sizeof(LV2_Atom_Sequence) + request_bytes_ + sizeof(LV2_Atom_Event) + bytes) / 8 + 2;
    if (requests_.size() < need_words) requests_.resize(need_words * 2, 0);
    uint8_t* body = reinterpret_cast<uint8_t*>(requests_.data()) + sizeof(LV2_Atom_Sequence);
    LV2_Atom_Event* ev = reinterpret_cast<LV2_Atom_Event*>(body + request_bytes_);
    ev->time.frames = 0;
    std::memcpy(&ev->body, atom, bytes);
    // The body is rounded up to 8 so the next event starts aligned: a 13-byte body advances by 16
    // + 16 = 32 bytes. The spare words in need_words cover this padding.
    request_bytes_ += static_cast<uint32_t>(sizeof(LV2_Atom_Event)) + ((atom->size + 7u) & ~7u);
}

// Reallocates the buffer, so pointers from notify() end here and the port is reconnected by the
// next run. The guard starts at the next whole word: for 100 bytes, (16 + 100 + 7) / 8 = 15 words,
// so it begins at byte 120.
void lv2_host_plugin::set_notify_capacity(uint32_t bytes) {
    notify_capacity_ = bytes;
    const size_t words = (sizeof(LV2_Atom_Sequence) + bytes + 7) / 8;
    notify_.assign(words + kGuardWords, 0);
    for (size_t i = words; i < notify_.size(); ++i) notify_[i] = kGuard;
}

const LV2_Atom_Sequence* lv2_host_plugin::notify() const {
    return reinterpret_cast<const LV2_Atom_Sequence*>(notify_.data());
}

bool lv2_host_plugin::notify_guard_intact() const {
    const size_t words = (sizeof(LV2_Atom_Sequence) + notify_capacity_ + 7) / 8;
    for (size_t i = words; i < notify_.size(); ++i)
        if (notify_[i] != kGuard) return false;
    // Within the capacity too: the sequence must say it fits.
    const LV2_Atom_Sequence* seq = notify();
    // atom.size leaves out the 8-byte atom header, so it is added back. The size run() writes
    // beforehand, capacity + 8, gives exactly the limit and passes.
    return sizeof(LV2_Atom) + seq->atom.size <= sizeof(LV2_Atom_Sequence) + notify_capacity_;
}

// Called by the plug-in during run; it copies the data and returns, leaving the work for after the
// block.
LV2_Worker_Status lv2_host_plugin::schedule(LV2_Worker_Schedule_Handle handle, uint32_t size,
                                            const void* data) {
    auto* self = static_cast<lv2_host_plugin*>(handle);
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    self->jobs_.emplace_back(bytes, bytes + size);
    return LV2_WORKER_SUCCESS;
}

namespace {

// Accepts a worker's response and drops it: work_response is not called by this host.
LV2_Worker_Status respond_nothing(LV2_Worker_Respond_Handle, uint32_t, const void*) {
    return LV2_WORKER_SUCCESS;
}

}  // namespace

void lv2_host_plugin::run(uint32_t frames) {
    connect(frames);
    LV2_Atom_Sequence* seq = reinterpret_cast<LV2_Atom_Sequence*>(sequence_.data());
    seq->atom.type = sequence_type_;
    // An atom's size excludes its own header but includes the sequence body's 8 bytes: one MIDI
    // event gives 8 + 24 = 32, an empty block 8.
    seq->atom.size = static_cast<uint32_t>(sizeof(LV2_Atom_Sequence_Body)) + sequence_bytes_;
    seq->body.unit = 0;
    seq->body.pad = 0;
    LV2_Atom_Sequence* req = reinterpret_cast<LV2_Atom_Sequence*>(requests_.data());
    req->atom.type = sequence_type_;
    req->atom.size = static_cast<uint32_t>(sizeof(LV2_Atom_Sequence_Body)) + request_bytes_;
    req->body.unit = 0;
    req->body.pad = 0;
    // An output sequence's size tells the plug-in its capacity, as hosts do.
    LV2_Atom_Sequence* out = reinterpret_cast<LV2_Atom_Sequence*>(notify_.data());
    out->atom.type = 0;
    out->atom.size = notify_capacity_ + static_cast<uint32_t>(sizeof(LV2_Atom_Sequence_Body));
    lilv_instance_run(instance_, frames);
    // The queued events have been delivered; the next block starts empty and reuses the same
    // memory.
    sequence_bytes_ = 0;
    request_bytes_ = 0;
    if (jobs_.empty()) return;
    const auto* worker = static_cast<const LV2_Worker_Interface*>(
        lilv_instance_get_extension_data(instance_, LV2_WORKER__interface));
    std::vector<std::vector<uint8_t>> jobs;
    // Taking the list first means a job scheduled from within work() lands in the emptied jobs_
    // and waits for the next run, rather than growing the vector being walked.
    jobs.swap(jobs_);
    for (const std::vector<uint8_t>& job : jobs) {
        // Without a worker interface the jobs are discarded and not counted in worker_jobs_.
        if (!worker) continue;
        worker->work(lilv_instance_get_handle(instance_), respond_nothing, nullptr,
                     static_cast<uint32_t>(job.size()), job.data());
        ++worker_jobs_;
    }
    if (worker && worker->end_run) worker->end_run(lilv_instance_get_handle(instance_));
}

const LV2_State_Interface* lv2_host_plugin::state_interface() const {
    return static_cast<const LV2_State_Interface*>(
        lilv_instance_get_extension_data(instance_, LV2_STATE__interface));
}

// The plug-in calls store_value once per property it saves. Entries already in `store` stay unless
// their key is written again, so pass an empty map for an exact snapshot.
LV2_State_Status lv2_host_plugin::save_state(std::map<LV2_URID, stored_value>* store) {
    const LV2_State_Interface* state = state_interface();
    if (!state) return LV2_STATE_ERR_NO_FEATURE;
    return state->save(lilv_instance_get_handle(instance_), store_value, store,
                       LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, features_.data());
}

// The cast only fits the store into the callback's void handle; retrieve_value turns it back into
// a const map and does not modify it.
LV2_State_Status lv2_host_plugin::restore_state(const std::map<LV2_URID, stored_value>& store) {
    const LV2_State_Interface* state = state_interface();
    if (!state) return LV2_STATE_ERR_NO_FEATURE;
    return state->restore(lilv_instance_get_handle(instance_), retrieve_value,
                          const_cast<std::map<LV2_URID, stored_value>*>(&store), 0,
                          features_.data());
}

}  // namespace ostrel_lv2_host
