#include "lv2/host/lv2_host.h"

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/midi/midi.h>

#include <cstring>

namespace ostrel_lv2_host {

namespace {

LV2_URID map_uri(LV2_URID_Map_Handle handle, const char* uri) {
    return static_cast<urid_table*>(handle)->map(uri);
}

const char* unmap_uri(LV2_URID_Unmap_Handle handle, LV2_URID id) {
    return static_cast<const urid_table*>(handle)->unmap(id);
}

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

const void* retrieve_value(LV2_State_Handle handle, uint32_t key, size_t* size, uint32_t* type,
                           uint32_t* flags) {
    const auto* store =
        static_cast<const std::map<LV2_URID, lv2_host_plugin::stored_value>*>(handle);
    const auto it = store->find(key);
    if (it == store->end()) return nullptr;
    *size = it->second.bytes.size();
    *type = it->second.type;
    *flags = it->second.flags;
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

LV2_URID urid_table::map(const char* uri) {
    for (size_t i = 0; i < uris_.size(); ++i)
        if (*uris_[i] == uri) return static_cast<LV2_URID>(i + 1);
    uris_.push_back(std::make_unique<std::string>(uri));
    return static_cast<LV2_URID>(uris_.size());
}

const char* urid_table::unmap(LV2_URID id) const {
    return id >= 1 && id <= uris_.size() ? uris_[id - 1]->c_str() : nullptr;
}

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
    if (max_block > 0) {
        h->options_.push_back({LV2_OPTIONS_INSTANCE, 0, h->urids_.map(LV2_BUF_SIZE__maxBlockLength),
                               sizeof(int32_t), h->urids_.map(LV2_ATOM__Int), &h->block_value_});
    }
    h->options_.push_back({LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr});
    h->feature_records_.push_back({LV2_URID__map, h->urids_.map_feature()});
    h->feature_records_.push_back({LV2_URID__unmap, h->urids_.unmap_feature()});
    h->feature_records_.push_back({LV2_OPTIONS__options, h->options_.data()});
    for (const LV2_Feature& f : h->feature_records_) h->features_.push_back(&f);
    h->features_.push_back(nullptr);

    h->instance_ = lilv_plugin_instantiate(h->plugin_, rate, h->features_.data());
    if (!h->instance_) {
        if (error) *error = "the plug-in refused to instantiate";
        return nullptr;
    }

    const uint32_t nb_ports = lilv_plugin_get_num_ports(h->plugin_);
    h->controls_.assign(nb_ports, 0.0f);
    LilvNode* audio = lilv_new_uri(h->world_, LV2_CORE__AudioPort);
    LilvNode* control = lilv_new_uri(h->world_, LV2_CORE__ControlPort);
    LilvNode* atom = lilv_new_uri(h->world_, LV2_ATOM__AtomPort);
    std::vector<float> defaults(nb_ports, 0.0f);
    lilv_plugin_get_port_ranges_float(h->plugin_, nullptr, nullptr, defaults.data());
    for (uint32_t i = 0; i < nb_ports; ++i) {
        const LilvPort* port = lilv_plugin_get_port_by_index(h->plugin_, i);
        if (lilv_port_is_a(h->plugin_, port, audio)) {
            h->output_ports_.push_back(i);
        } else if (lilv_port_is_a(h->plugin_, port, control)) {
            h->controls_[i] = defaults[i];
            h->control_index_[lilv_node_as_string(lilv_port_get_symbol(h->plugin_, port))] = i;
            lilv_instance_connect_port(h->instance_, i, &h->controls_[i]);
        } else if (lilv_port_is_a(h->plugin_, port, atom)) {
            h->atom_port_ = i;
        }
    }
    lilv_node_free(audio);
    lilv_node_free(control);
    lilv_node_free(atom);
    h->outputs_.resize(h->output_ports_.size());
    h->sequence_.assign(8192, 0);
    h->connect(static_cast<uint32_t>(max_block > 0 ? max_block : 1024));
    lilv_instance_activate(h->instance_);
    return h;
}

lv2_host_plugin::~lv2_host_plugin() {
    if (instance_) {
        lilv_instance_deactivate(instance_);
        lilv_instance_free(instance_);
    }
    lilv_world_free(world_);
}

void lv2_host_plugin::set_control(const std::string& symbol, float value) {
    const auto it = control_index_.find(symbol);
    if (it != control_index_.end()) controls_[it->second] = value;
}

float lv2_host_plugin::control(const std::string& symbol) const {
    const auto it = control_index_.find(symbol);
    return it != control_index_.end() ? controls_[it->second] : 0.0f;
}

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

void lv2_host_plugin::connect(uint32_t frames) {
    for (size_t c = 0; c < outputs_.size(); ++c) {
        if (outputs_[c].size() < frames) outputs_[c].assign(frames, 0.0f);
        lilv_instance_connect_port(instance_, output_ports_[c], outputs_[c].data());
    }
    if (atom_port_ != UINT32_MAX)
        lilv_instance_connect_port(instance_, atom_port_, sequence_.data());
}

void lv2_host_plugin::run(uint32_t frames) {
    connect(frames);
    LV2_Atom_Sequence* seq = reinterpret_cast<LV2_Atom_Sequence*>(sequence_.data());
    seq->atom.type = sequence_type_;
    seq->atom.size = static_cast<uint32_t>(sizeof(LV2_Atom_Sequence_Body)) + sequence_bytes_;
    seq->body.unit = 0;
    seq->body.pad = 0;
    lilv_instance_run(instance_, frames);
    sequence_bytes_ = 0;
}

const LV2_State_Interface* lv2_host_plugin::state_interface() const {
    return static_cast<const LV2_State_Interface*>(
        lilv_instance_get_extension_data(instance_, LV2_STATE__interface));
}

LV2_State_Status lv2_host_plugin::save_state(std::map<LV2_URID, stored_value>* store) {
    const LV2_State_Interface* state = state_interface();
    if (!state) return LV2_STATE_ERR_NO_FEATURE;
    return state->save(lilv_instance_get_handle(instance_), store_value, store,
                       LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, features_.data());
}

LV2_State_Status lv2_host_plugin::restore_state(const std::map<LV2_URID, stored_value>& store) {
    const LV2_State_Interface* state = state_interface();
    if (!state) return LV2_STATE_ERR_NO_FEATURE;
    return state->restore(lilv_instance_get_handle(instance_), retrieve_value,
                          const_cast<std::map<LV2_URID, stored_value>*>(&store), 0,
                          features_.data());
}

}  // namespace ostrel_lv2_host
