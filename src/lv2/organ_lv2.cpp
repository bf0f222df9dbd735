// The LV2 plug-in: the same instrument as the VST 2.4 build, driven through LV2's entries.
//
// One run call does what a VST host's parameter calls, processEvents and processReplacing do
// for one block: control ports that changed are applied first, then the MIDI events in order
// (controllers reach the registry at once, notes wait in the engine's queue for their frame),
// then the block is rendered. A run longer than the announced maximum is rendered in pieces of
// that maximum, each event delivered before the piece that holds its frame, so the sound is
// that of the VST build given the same events in blocks of that length.
#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <vector>

#include "lv2/ports.h"
#include "ostrel/instrument_api.h"

namespace {

struct control_binding {
    const float* port = nullptr;  // host's port buffer (connect_port)
    int parameter = -1;           // the instrument's index of the port's parameter
    // Value last applied from the port (audio thread); NaN until the first run applies it.
    float applied = NAN;
};

struct lv2_organ {
    ostrel_ptr instrument;
    int32_t max_block = 0;  // frames prepared for, from bufsz:maxBlockLength

    LV2_URID midi_event = 0;
    LV2_URID atom_chunk = 0;
    LV2_URID state_key = 0;

    float* out[2] = {nullptr, nullptr};
    const LV2_Atom_Sequence* midi_in = nullptr;
    std::vector<control_binding> controls;
    // Set by a state restore: the next run applies every port, whatever it last applied.
    std::atomic<bool> reapply_ports{false};
    // Values and controller assignments of a fresh instance, restored by a state that holds
    // no chunk.
    program_ptr initial;
};

// The channel message at the start of an event, or false for system and partial messages.
bool channel_message(const LV2_Atom_Event* ev, uint8_t bytes[3]) {
    const uint32_t size = ev->body.size;
    if (size == 0) return false;
    const uint8_t* data = static_cast<const uint8_t*>(LV2_ATOM_BODY_CONST(&ev->body));
    if (data[0] < 0x80 || data[0] >= 0xF0) return false;
    bytes[0] = data[0];
    bytes[1] = size > 1 ? data[1] : 0;
    bytes[2] = size > 2 ? data[2] : 0;
    return true;
}

LV2_Handle build(double rate, const LV2_Feature* const* features) {
    const LV2_URID_Map* map = nullptr;
    const LV2_Options_Option* options = nullptr;
    for (int i = 0; features && features[i]; ++i) {
        if (std::strcmp(features[i]->URI, LV2_URID__map) == 0)
            map = static_cast<const LV2_URID_Map*>(features[i]->data);
        else if (std::strcmp(features[i]->URI, LV2_OPTIONS__options) == 0)
            options = static_cast<const LV2_Options_Option*>(features[i]->data);
    }
    if (!map || !options) {
        std::fprintf(stderr, "mallowgrove lv2: the host offers no %s\n",
                     !map ? "urid:map" : "options (bufsz:maxBlockLength)");
        return nullptr;
    }
    const LV2_URID max_block_key = map->map(map->handle, LV2_BUF_SIZE__maxBlockLength);
    const LV2_URID atom_int = map->map(map->handle, LV2_ATOM__Int);
    int64_t max_block = 0;
    for (const LV2_Options_Option* o = options; o->key != 0 || o->value != nullptr; ++o) {
        if (o->key == max_block_key && o->type == atom_int && o->size == sizeof(int32_t) &&
            o->value)
            max_block = *static_cast<const int32_t*>(o->value);
    }
    if (max_block <= 0) {
        std::fprintf(stderr,
                     "mallowgrove lv2: no usable bufsz:maxBlockLength among the host's options\n");
        return nullptr;
    }
    // Longer runs are rendered in pieces, so nothing larger than the engine's largest block is
    // prepared.
    if (max_block > OSTREL_MAX_BLOCK) max_block = OSTREL_MAX_BLOCK;

    ostrel_ptr instrument = ostrel_make();
    if (!instrument) return nullptr;
    auto self = std::make_unique<lv2_organ>();
    self->instrument = std::move(instrument);
    self->max_block = static_cast<int32_t>(max_block);
    self->midi_event = map->map(map->handle, LV2_MIDI__MidiEvent);
    self->atom_chunk = map->map(map->handle, LV2_ATOM__Chunk);
    self->state_key = map->map(map->handle, MALLOWGROVE_LV2_STATE_KEY);

    // The table is the instrument's, the same for every instance: built once per process.
    static const std::vector<lv2_control_port> kPorts = lv2_control_ports();
    for (const lv2_control_port& port : kPorts) {
        control_binding binding;
        binding.parameter = port.parameter;
        self->controls.push_back(binding);
    }
    self->initial = ostrel_snapshot(self->instrument.get());

    // A new rate is a new instance in LV2, so the bank and the tables are built here, once,
    // and the buffers sized for the longest block the host will ask for.
    ostrel_prepare(self->instrument.get(), rate, self->max_block);
    return self.release();
}

// Nothing thrown may leave an entry: a host would abort.
LV2_Handle instantiate(const LV2_Descriptor*, double rate, const char*,
                       const LV2_Feature* const* features) {
    try {
        return build(rate, features);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "mallowgrove lv2: instance not built (%s)\n", e.what());
        return nullptr;
    }
}

void connect_port(LV2_Handle handle, uint32_t port, void* data) {
    lv2_organ* self = static_cast<lv2_organ*>(handle);
    if (port == LV2_PORT_OUT_1 || port == LV2_PORT_OUT_2) {
        self->out[port - LV2_PORT_OUT_1] = static_cast<float*>(data);
    } else if (port == LV2_PORT_MIDI_IN) {
        self->midi_in = static_cast<const LV2_Atom_Sequence*>(data);
    } else if (port >= LV2_PORT_FIRST_CONTROL &&
               port - LV2_PORT_FIRST_CONTROL < self->controls.size()) {
        self->controls[port - LV2_PORT_FIRST_CONTROL].port = static_cast<const float*>(data);
    }
}

// Switched (back) on: as the VST build's resume, nothing from before sounds on.
void activate(LV2_Handle handle) {
    ostrel_resume(static_cast<lv2_organ*>(handle)->instrument.get());
}
void deactivate(LV2_Handle) {}

void run(LV2_Handle handle, uint32_t sample_count) {
    lv2_organ* self = static_cast<lv2_organ*>(handle);
    // The host's controls: a port is applied when its value changes, so a value a MIDI
    // controller set lasts until the host moves the port.
    const bool reapply = self->reapply_ports.exchange(false, std::memory_order_acquire);
    for (control_binding& c : self->controls) {
        if (!c.port) continue;
        const float value = *c.port;
        if (!reapply && (value == c.applied || (std::isnan(value) && std::isnan(c.applied))))
            continue;
        c.applied = value;
        ostrel_apply_parameter(self->instrument.get(), c.parameter, value, ostrel_source::host);
    }
    if (sample_count == 0 || !self->out[0] || !self->out[1]) return;

    const int64_t total = sample_count;
    for (int64_t start = 0; start < total; start += self->max_block) {
        const int64_t length = std::min<int64_t>(self->max_block, total - start);
        if (self->midi_in) {
            LV2_ATOM_SEQUENCE_FOREACH(self->midi_in, ev) {
                if (ev->body.type != self->midi_event) continue;
                // Frames before the run count as its first, beyond it as its last.
                int64_t frame = ev->time.frames;
                if (frame < 0) frame = 0;
                if (frame >= total) frame = total - 1;
                if (frame < start || frame >= start + length) continue;
                uint8_t bytes[3];
                // The organ declares no programs: a program change does nothing here.
                if (channel_message(ev, bytes))
                    ostrel_midi_in(self->instrument.get(), bytes, static_cast<int>(frame - start));
            }
        }
        ostrel_process(self->instrument.get(), self->out[0] + start, self->out[1] + start,
                       static_cast<int>(length));
    }
}

void cleanup(LV2_Handle handle) {
    delete static_cast<lv2_organ*>(handle);
}

// The chunk the VST build's project state holds: controller assignments, and the values the
// ports decide at the time of the save (a restore applies the ports again, so a value a
// controller set since the port last changed is not what a restored project sounds at).
LV2_State_Status save_chunk(LV2_Handle handle, LV2_State_Store_Function store,
                            LV2_State_Handle state) {
    lv2_organ* self = static_cast<lv2_organ*>(handle);
    ostrel_report_pending(self->instrument.get());
    program_ptr snapshot = ostrel_snapshot(self->instrument.get());
    for (const control_binding& c : self->controls) {
        if (!c.port || c.parameter < 0 ||
            static_cast<size_t>(c.parameter) >= snapshot->parameter_value.size())
            continue;
        float value = 0.0f;
        if (ostrel_parameter_value_for(*c.port, &value))
            snapshot->parameter_value[c.parameter] = value;
    }
    std::vector<uint8_t> chunk;
    ostrel_state_out(*snapshot, &chunk);
    return store(state, self->state_key, chunk.data(), chunk.size(), self->atom_chunk,
                 LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
}

// Applies the saved state; the ports, which the host restores too, decide the values at the
// next run. A damaged state changes nothing; a state without the chunk (a host resetting the
// plug-in) brings back the assignments of a fresh instance.
LV2_State_Status restore_chunk(LV2_Handle handle, LV2_State_Retrieve_Function retrieve,
                               LV2_State_Handle state) {
    lv2_organ* self = static_cast<lv2_organ*>(handle);
    size_t size = 0;
    uint32_t type = 0;
    uint32_t flags = 0;
    const void* data = retrieve(state, self->state_key, &size, &type, &flags);
    if (!data) {
        ostrel_apply_snapshot(self->instrument.get(), *self->initial, ostrel_source::state);
        self->reapply_ports.store(true, std::memory_order_release);
        return LV2_STATE_SUCCESS;
    }
    if (type != self->atom_chunk) {
        std::fprintf(stderr, "mallowgrove lv2: saved state of another type ignored\n");
        return LV2_STATE_ERR_BAD_TYPE;
    }
    if (!ostrel_state_in(self->instrument.get(), data, size)) return LV2_STATE_ERR_UNKNOWN;
    self->reapply_ports.store(true, std::memory_order_release);
    return LV2_STATE_SUCCESS;
}

LV2_State_Status save(LV2_Handle handle, LV2_State_Store_Function store, LV2_State_Handle state,
                      uint32_t, const LV2_Feature* const*) {
    try {
        return save_chunk(handle, store, state);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "mallowgrove lv2: state not saved (%s)\n", e.what());
        return LV2_STATE_ERR_UNKNOWN;
    }
}

LV2_State_Status restore(LV2_Handle handle, LV2_State_Retrieve_Function retrieve,
                         LV2_State_Handle state, uint32_t, const LV2_Feature* const*) {
    try {
        return restore_chunk(handle, retrieve, state);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "mallowgrove lv2: state not restored (%s)\n", e.what());
        return LV2_STATE_ERR_UNKNOWN;
    }
}

const LV2_State_Interface kStateInterface = {save, restore};

const void* extension_data(const char* uri) {
    if (uri && std::strcmp(uri, LV2_STATE__interface) == 0) return &kStateInterface;
    return nullptr;
}

const LV2_Descriptor kDescriptor = {MALLOWGROVE_LV2_URI, instantiate, connect_port,  activate, run,
                                    deactivate,          cleanup,     extension_data};

}  // namespace

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    return index == 0 ? &kDescriptor : nullptr;
}
