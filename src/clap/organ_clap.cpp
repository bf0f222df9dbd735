// The organ behind CLAP's plug-in record: lifecycle, processing with sample-accurate
// parameter events, and the audio-ports, note-ports, params, state and latency extensions.
//
// One process call does what a VST host's calls do for blocks cut at the frames of the
// host's parameter events: the block is rendered up to each such event, the value applied
// there, and rendering goes on; notes and MIDI messages reach the engine at their frames in
// between (controllers act at once, as the VST build's processEvents does). So the CLAP build
// sounds exactly as the VST build given the same events in blocks cut at the same frames.
#include "clap/organ_clap.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <vector>

#include "mallowgrove_version.h"
#include "ostrel/presets.h"
#include "vst/kit/aeffeditor.h"

namespace {

clap_organ* self_of(const clap_plugin* plugin) {
    return static_cast<clap_organ*>(plugin->plugin_data);
}

// ---- values: the instrument's 0..1 and what the host sees ----

// Switches show the host 0 and 1, Split its three modes 0, 1 and 2 (all stepped); the other
// parameters are their 0..1 values.
double host_value(int index, float value) {
    switch (ostrel_parameter_table[index].kind) {
        case ostrel_parameter_kind::toggle:
            return ostrel_switch_is_on(value) ? 1.0 : 0.0;
        case ostrel_parameter_kind::mode:
            return ostrel_output_mode_of_split(value);
        default:
            return value;
    }
}

float instrument_value(int index, double value) {
    if (ostrel_parameter_table[index].kind == ostrel_parameter_kind::mode) {
        // Stepped values are whole numbers; a host's rounding error must not pick a neighbour.
        if (!std::isfinite(value)) return static_cast<float>(value);
        const double mode = std::floor(std::clamp(value, 0.0, 2.0) + 0.5);
        return ostrel_split_of_output_mode(static_cast<int>(mode));
    }
    return static_cast<float>(value);
}

bool valid_parameter(clap_id id) {
    return id < static_cast<clap_id>(OSTREL_NB_PARAMETERS);
}

// A value the instrument refused (non-finite) is reported by it off the audio thread: the host
// is asked, once, to call back on its main thread, where the report is printed.
void ask_to_report(clap_organ* self) {
    if (!self->callback_asked.exchange(true, std::memory_order_relaxed))
        self->host->request_callback(self->host);
}

// The panel's knob or tab of a parameter takes its value (any thread: it only stores it).
void show(clap_organ* self, int index, float value) {
    if (self->editor) self->editor->setParameter(index, value);
}

void show_all(clap_organ* self) {
    for (int i = 0; i < OSTREL_NB_PARAMETERS; ++i)
        show(self, i, ostrel_get_parameter(self->inst.get(), i));
}

// A host's change of a parameter (either thread): the instrument's rule, then the panel's knob.
void apply_host_value(clap_organ* self, clap_id id, double value) {
    if (!valid_parameter(id)) return;
    const int index = static_cast<int>(id);
    if (!ostrel_apply_parameter(self->inst.get(), index, instrument_value(index, value),
                                ostrel_source::host)) {
        ask_to_report(self);
        return;
    }
    show(self, index, ostrel_get_parameter(self->inst.get(), index));
}

// ---- events to the host ----

void push_value(const clap_output_events* out, uint32_t time, int index, float value) {
    if (!out) return;
    clap_event_param_value ev{};
    ev.header.size = sizeof(ev);
    ev.header.time = time;
    ev.header.space_id = CLAP_CORE_EVENT_SPACE_ID;
    ev.header.type = CLAP_EVENT_PARAM_VALUE;
    ev.header.flags = 0;
    ev.param_id = static_cast<clap_id>(index);
    ev.cookie = nullptr;
    ev.note_id = -1;
    ev.port_index = -1;
    ev.channel = -1;
    ev.key = -1;
    ev.value = host_value(index, value);
    out->try_push(out, &ev.header);
}

void push_gesture(const clap_output_events* out, uint16_t type, int index) {
    if (!out) return;
    clap_event_param_gesture ev{};
    ev.header.size = sizeof(ev);
    ev.header.time = 0;
    ev.header.space_id = CLAP_CORE_EVENT_SPACE_ID;
    ev.header.type = type;
    ev.header.flags = 0;
    ev.param_id = static_cast<clap_id>(index);
    out->try_push(out, &ev.header);
}

// The panel's changes since the last call, each with its current value, inside the gestures
// that began or ended meanwhile (a whole click between two calls: begin, value, end).
void report_panel_changes(clap_organ* self, const clap_output_events* out) {
    for (int i = 0; i < OSTREL_NB_PARAMETERS; ++i) {
        if (self->gesture_begun[i].exchange(false, std::memory_order_acq_rel))
            push_gesture(out, CLAP_EVENT_PARAM_GESTURE_BEGIN, i);
        if (self->unreported[i].exchange(false, std::memory_order_acq_rel))
            push_value(out, 0, i, ostrel_get_parameter(self->inst.get(), i));
        if (self->gesture_ended[i].exchange(false, std::memory_order_acq_rel))
            push_gesture(out, CLAP_EVENT_PARAM_GESTURE_END, i);
    }
}

// A value a mapped controller (or a completed learn) set during the process call: the panel
// follows it, and so does the host's view of the parameter (audio thread: stores only).
void controller_set(void* user, int index, float value) {
    clap_organ* self = static_cast<clap_organ*>(user);
    show(self, index, value);
    push_value(self->out_events, self->event_time, index, value);
}

// ---- events from the host ----

// A CLAP note event as the MIDI message the engine takes; false when it plays nothing here.
// The organ answers every channel, so a channel wildcard is channel 1. A note off or choke
// with a key wildcard releases (all notes off) or silences (all sound off) every key; the
// organ cuts no single key short, so a choke of one key releases it as a note off does.
bool note_message(const clap_event_note* ev, uint16_t type, uint8_t bytes[3]) {
    if (ev->port_index != 0 && ev->port_index != -1) return false;
    if (ev->channel < -1 || ev->channel > 15 || ev->key < -1 || ev->key > 127) return false;
    const uint8_t channel = static_cast<uint8_t>(ev->channel < 0 ? 0 : ev->channel);
    const double velocity = std::isfinite(ev->velocity) ? std::clamp(ev->velocity, 0.0, 1.0) : 0.0;
    const uint8_t midi_velocity = static_cast<uint8_t>(std::lround(velocity * 127.0));
    if (type == CLAP_EVENT_NOTE_ON) {
        if (ev->key < 0) return false;
        bytes[0] = static_cast<uint8_t>(0x90 | channel);
        bytes[1] = static_cast<uint8_t>(ev->key);
        bytes[2] = midi_velocity > 0 ? midi_velocity : 1;  // velocity 0 would be a note off
        return true;
    }
    if (ev->key < 0) {
        bytes[0] = static_cast<uint8_t>(0xB0 | channel);
        bytes[1] = type == CLAP_EVENT_NOTE_CHOKE ? 120 : 123;
        bytes[2] = 0;
        return true;
    }
    bytes[0] = static_cast<uint8_t>(0x80 | channel);
    bytes[1] = static_cast<uint8_t>(ev->key);
    bytes[2] = midi_velocity;
    return true;
}

// A MIDI 1.0 event of our note port: channel messages only.
bool midi_message(const clap_event_midi* ev, uint8_t bytes[3]) {
    if (ev->port_index != 0) return false;
    if (ev->data[0] < 0x80 || ev->data[0] >= 0xF0) return false;
    std::memcpy(bytes, ev->data, 3);
    return true;
}

// The message the event carries for the engine, if any.
bool event_message(const clap_event_header* ev, uint8_t bytes[3]) {
    switch (ev->type) {
        case CLAP_EVENT_NOTE_ON:
        case CLAP_EVENT_NOTE_OFF:
        case CLAP_EVENT_NOTE_CHOKE:
            return ev->size >= sizeof(clap_event_note) &&
                   note_message(reinterpret_cast<const clap_event_note*>(ev), ev->type, bytes);
        case CLAP_EVENT_MIDI:
            return ev->size >= sizeof(clap_event_midi) &&
                   midi_message(reinterpret_cast<const clap_event_midi*>(ev), bytes);
        default:
            return false;
    }
}

const clap_event_param_value* param_value_event(const clap_event_header* ev) {
    if (ev->space_id != CLAP_CORE_EVENT_SPACE_ID || ev->type != CLAP_EVENT_PARAM_VALUE ||
        ev->size < sizeof(clap_event_param_value))
        return nullptr;
    return reinterpret_cast<const clap_event_param_value*>(ev);
}

// ---- the plug-in record ----

bool plugin_init(const clap_plugin* plugin) {
    clap_organ* self = self_of(plugin);
    const clap_host* host = self->host;
    auto extension = [host](const char* id) {
        return host->get_extension ? host->get_extension(host, id) : nullptr;
    };
    self->thread_check =
        static_cast<const clap_host_thread_check*>(extension(CLAP_EXT_THREAD_CHECK));
    clap_organ_expect_main_thread(self);
    self->host_params = static_cast<const clap_host_params*>(extension(CLAP_EXT_PARAMS));
    self->host_state = static_cast<const clap_host_state*>(extension(CLAP_EXT_STATE));
    self->host_timer =
        static_cast<const clap_host_timer_support*>(extension(CLAP_EXT_TIMER_SUPPORT));
    self->host_fd =
        static_cast<const clap_host_posix_fd_support*>(extension(CLAP_EXT_POSIX_FD_SUPPORT));
    // Nothing thrown may reach the host.
    try {
        self->inst = ostrel_make();
        if (!self->inst) return false;
        ostrel_set_parameter_listener(self->inst.get(), controller_set, self);
        clap_organ_make_panel(self);
        return true;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Mallowgrove: not created: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "Mallowgrove: not created\n");
    }
    return false;
}

void plugin_destroy(const clap_plugin* plugin) {
    clap_organ* self = self_of(plugin);
    clap_organ_expect_main_thread(self);
    delete self;
}

bool plugin_activate(const clap_plugin* plugin, double rate, uint32_t min_frames,
                     uint32_t max_frames) {
    clap_organ* self = self_of(plugin);
    clap_organ_expect_main_thread(self);
    if (self->active || max_frames == 0) return false;
    ostrel_report_pending(self->inst.get());
    // As a VST host's rate and block-size announcements and its switch-on: the tables for the
    // rate are built here, on the main thread, and the first block adopts them. A rate the
    // organ does not serve leaves it silent, said in one line, as in the other builds.
    try {
        ostrel_set_rate(self->inst.get(), rate);
        ostrel_set_block_size(self->inst.get(),
                              static_cast<int>(std::min<uint32_t>(max_frames, ORGAN_MAX_BLOCK)));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Mallowgrove: not activated: %s\n", e.what());
        return false;
    }
    ostrel_resume(self->inst.get());
    self->max_frames = static_cast<int32_t>(std::min<uint32_t>(max_frames, ORGAN_MAX_BLOCK));
    self->active = true;
    return true;
}

void plugin_deactivate(const clap_plugin* plugin) {
    clap_organ* self = self_of(plugin);
    clap_organ_expect_main_thread(self);
    self->active = false;
    ostrel_collect_garbage(self->inst.get());
}

bool plugin_start_processing(const clap_plugin* plugin) {
    clap_organ_expect_audio_thread(self_of(plugin));
    return true;
}

void plugin_stop_processing(const clap_plugin* plugin) {
    clap_organ_expect_audio_thread(self_of(plugin));
}

// Every voice ends and every filter is cleared at the next block, as at a switch-on.
void plugin_reset(const clap_plugin* plugin) {
    clap_organ* self = self_of(plugin);
    clap_organ_expect_audio_thread(self);
    ostrel_resume(self->inst.get());
}

// Renders [from, to) of the call in pieces of at most the announced block.
void render(clap_organ* self, float* out_1, float* out_2, uint32_t from, uint32_t to) {
    const uint32_t piece = static_cast<uint32_t>(self->max_frames);
    while (from < to) {
        const uint32_t n = std::min(to - from, piece);
        ostrel_process(self->inst.get(), out_1 + from, out_2 + from, static_cast<int>(n));
        from += n;
    }
}

clap_process_status plugin_process(const clap_plugin* plugin, const clap_process* process) {
    clap_organ* self = self_of(plugin);
    clap_organ_expect_audio_thread(self);
    if (!process || !self->active) return CLAP_PROCESS_ERROR;
    const uint32_t frames = process->frames_count;
    if (process->audio_outputs_count < 1 || !process->audio_outputs ||
        process->audio_outputs[0].channel_count < 2 || !process->audio_outputs[0].data32)
        return CLAP_PROCESS_ERROR;
    clap_audio_buffer& port = process->audio_outputs[0];
    float* out_1 = port.data32[0];
    float* out_2 = port.data32[1];
    if (!out_1 || !out_2) return CLAP_PROCESS_ERROR;
    port.constant_mask = 0;
    self->out_events = process->out_events;
    // The panel's changes came before this block: told first, at its first frame, so the events
    // the host gets stay in time order.
    report_panel_changes(self, process->out_events);

    // The block is cut at the frame of every parameter event, as a VST host's blocks would be:
    // an event at or past the next cut is handled after the frames up to the cut are rendered
    // (a message at the cut's own frame then acts from there, as in the VST block starting
    // there). And waiting notes must all lie within the next piece the engine renders, so
    // before an event a whole piece or more past the rendered frames those pieces are rendered.
    const uint32_t piece = static_cast<uint32_t>(self->max_frames);
    uint32_t rendered = 0;
    const clap_input_events* in = process->in_events;
    const uint32_t count = in ? in->size(in) : 0;
    uint32_t scan = 0;  // where the next parameter event is looked for
    auto next_cut = [&]() -> uint32_t {
        for (; scan < count; ++scan) {
            const clap_event_header* ev = in->get(in, scan);
            if (!ev || !param_value_event(ev)) continue;
            const uint32_t time = std::min(ev->time, frames);
            if (time > rendered) return time;
        }
        return UINT32_MAX;
    };
    for (uint32_t i = 0; i < count; ++i) {
        const clap_event_header* ev = in->get(in, i);
        if (!ev || ev->space_id != CLAP_CORE_EVENT_SPACE_ID) continue;
        // A time before the last one (out of order) counts as that one, past the end as the end.
        const uint32_t time = std::clamp(ev->time, rendered, frames);
        for (;;) {
            const uint32_t cut = next_cut();
            if (std::min(cut, time) - rendered >= piece) {
                render(self, out_1, out_2, rendered, rendered + piece);
                rendered += piece;
            } else if (cut <= time) {
                render(self, out_1, out_2, rendered, cut);
                rendered = cut;
            } else {
                break;
            }
        }
        self->event_time = time;
        if (const clap_event_param_value* pv = param_value_event(ev)) {
            apply_host_value(self, pv->param_id, pv->value);
            continue;
        }
        uint8_t bytes[3];
        if (!event_message(ev, bytes)) continue;
        // A program change plays the factory bank's program of its number, as in every format,
        // and the host hears of the ten values it set.
        const int program = ostrel_midi_program(bytes);
        if (program >= 0 && ostrel_select_program(self->inst.get(), program)) {
            for (int j = 0; j < ostrel_parameter_count(self->inst.get()); ++j) {
                show(self, j, ostrel_get_parameter(self->inst.get(), j));
                push_value(self->out_events, time, j, ostrel_get_parameter(self->inst.get(), j));
            }
        }
        ostrel_midi_in(self->inst.get(), bytes, static_cast<int>(time - rendered));
        self->midi_events.fetch_add(1, std::memory_order_relaxed);
    }
    render(self, out_1, out_2, rendered, frames);
    self->out_events = nullptr;
    return CLAP_PROCESS_CONTINUE;
}

void plugin_on_main_thread(const clap_plugin* plugin) {
    clap_organ* self = self_of(plugin);
    clap_organ_expect_main_thread(self);
    ostrel_collect_garbage(self->inst.get());
}

// ---- audio ports: one stereo output, the organ's two outputs ----

uint32_t audio_ports_count(const clap_plugin*, bool is_input) {
    return is_input ? 0 : 1;
}

bool audio_ports_get(const clap_plugin*, uint32_t index, bool is_input,
                     clap_audio_port_info* info) {
    if (is_input || index != 0 || !info) return false;
    std::memset(info, 0, sizeof(*info));
    info->id = 0;
    std::snprintf(info->name, sizeof(info->name), "%s", "Output");
    info->flags = CLAP_AUDIO_PORT_IS_MAIN;
    info->channel_count = 2;
    info->port_type = CLAP_PORT_STEREO;
    info->in_place_pair = CLAP_INVALID_ID;
    return true;
}

const clap_plugin_audio_ports kAudioPorts = {audio_ports_count, audio_ports_get};

// ---- note ports: one input, CLAP notes preferred, MIDI taken too ----

uint32_t note_ports_count(const clap_plugin*, bool is_input) {
    return is_input ? 1 : 0;
}

bool note_ports_get(const clap_plugin*, uint32_t index, bool is_input, clap_note_port_info* info) {
    if (!is_input || index != 0 || !info) return false;
    std::memset(info, 0, sizeof(*info));
    info->id = 0;
    info->supported_dialects = CLAP_NOTE_DIALECT_CLAP | CLAP_NOTE_DIALECT_MIDI;
    info->preferred_dialect = CLAP_NOTE_DIALECT_CLAP;
    std::snprintf(info->name, sizeof(info->name), "%s", "Notes");
    return true;
}

const clap_plugin_note_ports kNotePorts = {note_ports_count, note_ports_get};

// ---- parameters ----

uint32_t params_count(const clap_plugin*) {
    return OSTREL_NB_PARAMETERS;
}

bool params_get_info(const clap_plugin* plugin, uint32_t index, clap_param_info* info) {
    clap_organ_expect_main_thread(self_of(plugin));
    if (!valid_parameter(index) || !info) return false;
    const int i = static_cast<int>(index);
    std::memset(info, 0, sizeof(*info));
    info->id = index;  // the table's order is fixed for good: its index is the identifier
    const ostrel_parameter_info& row = ostrel_parameter_table[i];
    const int steps = ostrel_parameter_steps(i);
    info->flags = CLAP_PARAM_IS_AUTOMATABLE;
    if (steps > 0) info->flags |= CLAP_PARAM_IS_STEPPED;
    if (steps > 1) info->flags |= CLAP_PARAM_IS_ENUM;
    info->cookie = nullptr;
    std::snprintf(info->name, sizeof(info->name), "%s", row.name);
    info->module[0] = 0;
    info->min_value = 0.0;
    info->max_value = steps > 0 ? steps : 1.0;
    info->default_value = host_value(i, row.default_value);
    return true;
}

bool params_get_value(const clap_plugin* plugin, clap_id id, double* value) {
    clap_organ* self = self_of(plugin);
    clap_organ_expect_main_thread(self);
    if (!valid_parameter(id) || !value) return false;
    *value = host_value(static_cast<int>(id),
                        ostrel_get_parameter(self->inst.get(), static_cast<int>(id)));
    return true;
}

// The value's text with its unit ("-6.0 dB").
bool params_value_to_text(const clap_plugin* plugin, clap_id id, double value, char* text,
                          uint32_t size) {
    clap_organ_expect_main_thread(self_of(plugin));
    if (!valid_parameter(id) || !text || size == 0) return false;
    const int index = static_cast<int>(id);
    char shown[64];
    ostrel_parameter_display(index, instrument_value(index, value), shown, sizeof(shown));
    const char* label = ostrel_parameter_table[index].label;
    if (label[0])
        std::snprintf(text, size, "%s %s", shown, label);
    else
        std::snprintf(text, size, "%s", shown);
    return true;
}

bool params_text_to_value(const clap_plugin* plugin, clap_id id, const char* text, double* value) {
    clap_organ_expect_main_thread(self_of(plugin));
    if (!valid_parameter(id) || !text || !value) return false;
    const int index = static_cast<int>(id);
    float v = 0.0f;
    if (!ostrel_parameter_from_text(index, text, &v)) return false;
    *value = host_value(index, v);
    return true;
}

// Parameter events outside a process call: applied at once, and the panel's changes told.
void params_flush(const clap_plugin* plugin, const clap_input_events* in,
                  const clap_output_events* out) {
    clap_organ* self = self_of(plugin);
    const uint32_t count = in ? in->size(in) : 0;
    for (uint32_t i = 0; i < count; ++i) {
        const clap_event_header* ev = in->get(in, i);
        if (!ev) continue;
        if (const clap_event_param_value* pv = param_value_event(ev))
            apply_host_value(self, pv->param_id, pv->value);
    }
    report_panel_changes(self, out);
}

const clap_plugin_params kParams = {params_count,         params_get_info,      params_get_value,
                                    params_value_to_text, params_text_to_value, params_flush};

// ---- state: the chunk the other builds keep in a project ----

// A chunk far larger than ours is no state of this plug-in; reading stops there.
constexpr size_t kMaxStateBytes = size_t(1) << 20;

bool state_save(const clap_plugin* plugin, const clap_ostream* stream) {
    clap_organ* self = self_of(plugin);
    clap_organ_expect_main_thread(self);
    if (!stream || !stream->write) return false;
    std::vector<uint8_t> chunk;
    ostrel_state_out(self->inst.get(), &chunk);
    // A stream may take fewer bytes than offered: the rest goes in further writes.
    size_t done = 0;
    while (done < chunk.size()) {
        const int64_t n = stream->write(stream, chunk.data() + done, chunk.size() - done);
        if (n <= 0 || static_cast<uint64_t>(n) > chunk.size() - done) {
            std::fprintf(stderr, "Mallowgrove: state not saved: the host's stream took no more\n");
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool state_load(const clap_plugin* plugin, const clap_istream* stream) {
    clap_organ* self = self_of(plugin);
    clap_organ_expect_main_thread(self);
    if (!stream || !stream->read) return false;
    // A stream may give fewer bytes than asked for: it is read until it reports its end.
    std::vector<uint8_t> chunk;
    uint8_t buffer[4096];
    for (;;) {
        const int64_t n = stream->read(stream, buffer, sizeof(buffer));
        if (n == 0) break;
        if (n < 0 || static_cast<uint64_t>(n) > sizeof(buffer)) {
            std::fprintf(stderr, "Mallowgrove: saved state not read: the host's stream failed\n");
            return false;
        }
        if (chunk.size() + static_cast<size_t>(n) > kMaxStateBytes) {
            std::fprintf(stderr, "Mallowgrove: saved state rejected: larger than %zu bytes\n",
                         kMaxStateBytes);
            return false;
        }
        chunk.insert(chunk.end(), buffer, buffer + n);
    }
    if (!ostrel_state_in(self->inst.get(), chunk.data(), chunk.size())) return false;
    show_all(self);
    return true;
}

const clap_plugin_state kState = {state_save, state_load};

// ---- latency: none ----

uint32_t latency_get(const clap_plugin*) {
    return 0;
}

const clap_plugin_latency kLatency = {latency_get};

const void* plugin_get_extension(const clap_plugin* plugin, const char* id) {
    if (!id) return nullptr;
    if (std::strcmp(id, CLAP_EXT_AUDIO_PORTS) == 0) return &kAudioPorts;
    if (std::strcmp(id, CLAP_EXT_NOTE_PORTS) == 0) return &kNotePorts;
    if (std::strcmp(id, CLAP_EXT_PARAMS) == 0) return &kParams;
    if (std::strcmp(id, CLAP_EXT_STATE) == 0) return &kState;
    if (std::strcmp(id, CLAP_EXT_LATENCY) == 0) return &kLatency;
    if (std::strcmp(id, CLAP_EXT_GUI) == 0) return &clap_organ_gui;
    if (std::strcmp(id, CLAP_EXT_TIMER_SUPPORT) == 0) return &clap_organ_timer;
    if (std::strcmp(id, CLAP_EXT_POSIX_FD_SUPPORT) == 0) return &clap_organ_fd;
    return nullptr;
}

const char* const kFeatures[] = {CLAP_PLUGIN_FEATURE_INSTRUMENT, CLAP_PLUGIN_FEATURE_SYNTHESIZER,
                                 CLAP_PLUGIN_FEATURE_STEREO, nullptr};

}  // namespace

const clap_plugin_descriptor clap_organ_descriptor = {
    CLAP_VERSION,
    "org.mallowgrove.organ",
    "Mallowgrove",
    "Quendravik",
    "",
    "",
    "",
    MALLOWGROVE_VERSION,
    "A transistor combo organ: 49-key manual, four tone stops, vibrato and a 12-key bass",
    kFeatures};

const clap_plugin* clap_organ_create(const clap_host* host) {
    if (!host || !clap_version_is_compatible(host->clap_version)) return nullptr;
    clap_organ* self = new (std::nothrow) clap_organ;
    if (!self) return nullptr;
    self->host = host;
    clap_plugin& p = self->plugin;
    p.desc = &clap_organ_descriptor;
    p.plugin_data = self;
    p.init = plugin_init;
    p.destroy = plugin_destroy;
    p.activate = plugin_activate;
    p.deactivate = plugin_deactivate;
    p.start_processing = plugin_start_processing;
    p.stop_processing = plugin_stop_processing;
    p.reset = plugin_reset;
    p.process = plugin_process;
    p.get_extension = plugin_get_extension;
    p.on_main_thread = plugin_on_main_thread;
    return &self->plugin;
}

clap_organ::~clap_organ() {
    // The window goes first: it may still look at the registry the instrument owns.
    clap_organ_close_panel(this);
    editor.reset();
}

void clap_organ::panelParameterChanged(VstInt32 index, float value) {
    if (index < 0 || index >= OSTREL_NB_PARAMETERS) return;
    if (!ostrel_apply_parameter(inst.get(), index, value, ostrel_source::panel)) return;
    show(this, index, ostrel_get_parameter(inst.get(), index));
    unreported[index].store(true, std::memory_order_release);
    if (host_params) host_params->request_flush(host);
}

void clap_organ::panelCommand(VstInt32 tag, float value) {
    // The panel's commands come back to it, as a VST host's parameter call would bring them.
    if (editor) editor->setParameter(tag, value);
}

void clap_organ::panelGestureBegin(VstInt32 index) {
    if (index < 0 || index >= OSTREL_NB_PARAMETERS) return;
    gesture_begun[index].store(true, std::memory_order_release);
    if (host_params) host_params->request_flush(host);
}

void clap_organ::panelGestureEnd(VstInt32 index) {
    if (index < 0 || index >= OSTREL_NB_PARAMETERS) return;
    gesture_ended[index].store(true, std::memory_order_release);
    if (host_params) host_params->request_flush(host);
}

void clap_organ::panic() {
    ostrel_panic(inst.get());
}

void clap_organ::setOutputMode(int mode) {
    // Split carries the mode: the host shows the choice and keeps it with the project.
    if (mode < 0 || mode >= OSTREL_NB_OUTPUT_MODES) return;
    panelParameterChanged(OSTREL_PARAM_SPLIT, ostrel_split_of_output_mode(mode));
}

void clap_organ::ProgLoad(const char* filename) {
    // A file that does not read as a whole patch is refused in one line and changes nothing.
    if (!ostrel_patch_load(inst.get(), filename)) return;
    show_all(this);
    if (host_params) host_params->rescan(host, CLAP_PARAM_RESCAN_VALUES);
    if (host_state) host_state->mark_dirty(host);
}

void clap_organ::ProgSave(const char* filename) {
    ostrel_patch_save(inst.get(), filename);
}

int32_t clap_organ::takeMidiEvents() {
    return midi_events.exchange(0, std::memory_order_relaxed);
}

void clap_organ_expect_main_thread(const clap_organ* self) {
#ifndef NDEBUG
    if (self->thread_check) assert(self->thread_check->is_main_thread(self->host));
#else
    (void)self;
#endif
}

void clap_organ_expect_audio_thread(const clap_organ* self) {
#ifndef NDEBUG
    if (self->thread_check) assert(self->thread_check->is_audio_thread(self->host));
#else
    (void)self;
#endif
}
