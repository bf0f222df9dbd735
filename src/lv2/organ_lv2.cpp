// The LV2 plug-in: the same instrument as the VST 2.4 build, driven through LV2's entries.
//
// One run call does what a VST host's parameter calls, processEvents and processReplacing do
// for one block: control ports that changed are applied first, then the MIDI events in order
// (controllers reach the registry at once, notes wait in the engine's queue for their frame),
// then the block is rendered. A run longer than the announced maximum is rendered in pieces of
// that maximum, each event delivered before the piece that holds its frame (one walk over the
// sequence for all of them), so the sound is that of the VST build given the same events in
// blocks of that length.
//
// The panel (a binary of its own, see ui/) writes the control ports like any host slider, and
// its requests (learn, panic, a program, a patch or bank file) arrive as atom objects on the
// "control" input; the plug-in tells it on the "notify" output what the instrument really plays,
// which the ports cannot say (a value a controller, a learn or a program set, the learn state, MIDI
// activity). Both atom ports may stay unconnected: a host without the panel plays as before.
// Patch and bank files are read and written by the host's worker thread, never in run.
#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <thread>
#include <vector>

#include "lv2/ports.h"
#include "lv2/protocol.h"
#include "ostrel/instrument_api.h"
#include "ostrel/presets.h"

// A test that builds this file into itself counts here the events run() looks at.
#ifndef OSTREL_LV2_EVENT_VISITED
#define OSTREL_LV2_EVENT_VISITED()
#endif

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
    const LV2_Atom_Sequence* requests = nullptr;  // the panel's requests
    LV2_Atom_Sequence* notify = nullptr;          // reports to the panel

    lv2_protocol_urids urids;
    LV2_Atom_Forge forge{};
    const LV2_Worker_Schedule* worker = nullptr;  // optional: patch files need it
    // Parameters whose value the instrument changed since the last report (bit n: parameter
    // n): written by the listener on the audio thread, by a patch the worker loaded and by a
    // restore, taken by the report.
    std::atomic<uint32_t> changed{0};
    // Set by the panel's hello: the next report says the learn state and the program whatever
    // they were before.
    bool tell_all = false;
    bool reported_learning = false;
    int32_t reported_program = 0;
    int32_t midi_events = 0;  // channel messages not yet reported (audio thread)
    // A bank loading on the worker thread rewrites the programs that a program change reads:
    // meanwhile the processing thread holds its program changes back (the last one waits for
    // a later run), and the worker starts only once no program change is under way.
    std::atomic<bool> bank_loading{false};
    std::atomic<int> choosing{0};
    int held_program = -1;  // audio thread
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
    const LV2_Worker_Schedule* worker = nullptr;
    for (int i = 0; features && features[i]; ++i) {
        if (std::strcmp(features[i]->URI, LV2_URID__map) == 0)
            map = static_cast<const LV2_URID_Map*>(features[i]->data);
        else if (std::strcmp(features[i]->URI, LV2_WORKER__schedule) == 0)
            worker = static_cast<const LV2_Worker_Schedule*>(features[i]->data);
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
    lv2_protocol_map(map, &self->urids);
    lv2_atom_forge_init(&self->forge, const_cast<LV2_URID_Map*>(map));
    self->worker = worker;
    // Said once here, since the refusal itself happens in run, where nothing may be printed.
    if (!worker)
        std::fprintf(stderr,
                     "mallowgrove lv2: the host offers no worker (work:schedule): the "
                     "panel's patch and bank files are refused\n");

    // The table is the instrument's, the same for every instance: built once per process.
    static const std::vector<lv2_control_port> kPorts = lv2_control_ports();
    for (const lv2_control_port& port : kPorts) {
        control_binding binding;
        binding.parameter = port.parameter;
        self->controls.push_back(binding);
    }
    self->initial = ostrel_snapshot(self->instrument.get());
    // A controller's value (a mapped one, or the one a learn just bound) is news for the panel.
    ostrel_set_parameter_listener(
        self->instrument.get(),
        [](void* user, int index, float) {
            if (index >= 0 && index < OSTREL_NB_PARAMETERS)
                static_cast<lv2_organ*>(user)->changed.fetch_or(1u << index,
                                                                std::memory_order_relaxed);
        },
        self.get());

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
    } else if (port == LV2_PORT_CONTROL_IN) {
        self->requests = static_cast<const LV2_Atom_Sequence*>(data);
    } else if (port == LV2_PORT_NOTIFY) {
        self->notify = static_cast<LV2_Atom_Sequence*>(data);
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

// The worker's job: the request's command as a byte, then the file's path with its
// terminating zero.
constexpr uint32_t kWorkMaxPath = 4096;

void run_block(lv2_organ* self, uint32_t sample_count);

// Program `n` of the instance's bank (a MIDI program change, the panel's menu), or held back
// while a bank loads. Audio thread.
void choose_program(lv2_organ* self, int n) {
    self->choosing.fetch_add(1, std::memory_order_seq_cst);
    if (self->bank_loading.load(std::memory_order_seq_cst)) {
        self->held_program = n;
    } else {
        self->held_program = -1;
        if (ostrel_select_program(self->instrument.get(), n))
            self->changed.fetch_or(LV2_ALL_PARAMETERS, std::memory_order_relaxed);
    }
    self->choosing.fetch_sub(1, std::memory_order_seq_cst);
}

// Worker thread: a bank's load, once no program change is under way.
bool load_bank(lv2_organ* self, const char* path) {
    self->bank_loading.store(true, std::memory_order_seq_cst);
    while (self->choosing.load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
    const bool loaded = ostrel_bank_load(self->instrument.get(), path);
    self->bank_loading.store(false, std::memory_order_seq_cst);
    return loaded;
}

// The panel's requests, after the ports (so a program or a learn sees the ports' values).
void take_requests(lv2_organ* self) {
    if (self->held_program >= 0) choose_program(self, self->held_program);
    const LV2_Atom_Sequence* sequence = self->requests;
    if (!sequence || sequence->atom.type != self->urids.atom_sequence) return;
    LV2_ATOM_SEQUENCE_FOREACH(sequence, ev) {
        lv2_request request;
        if (!lv2_read_request(self->urids, &ev->body, &request)) continue;
        switch (request.command) {
            case lv2_command::hello:
                self->changed.fetch_or(LV2_ALL_PARAMETERS, std::memory_order_relaxed);
                self->tell_all = true;
                break;
            case lv2_command::learn:
                ostrel_arm_learn(self->instrument.get(), request.on);
                break;
            case lv2_command::panic:
                ostrel_panic(self->instrument.get());
                break;
            case lv2_command::program:
                choose_program(self, request.number);
                break;
            case lv2_command::patch_load:
            case lv2_command::patch_save:
            case lv2_command::bank_load:
            case lv2_command::bank_save: {
                // Without the host's worker there is no thread to touch files on: refused.
                if (!self->worker || request.path_size >= kWorkMaxPath) break;
                uint8_t job[kWorkMaxPath + 1];
                job[0] = static_cast<uint8_t>(request.command);
                std::memcpy(job + 1, request.path, request.path_size + 1);
                self->worker->schedule_work(self->worker->handle, request.path_size + 2, job);
                break;
            }
            default:
                break;
        }
    }
}

// The report, within the notify buffer's capacity; what does not fit waits for the next run.
void write_report(lv2_organ* self) {
    LV2_Atom_Sequence* notify = self->notify;
    if (!notify) return;
    const uint32_t capacity = notify->atom.size;
    lv2_atom_forge_set_buffer(&self->forge, reinterpret_cast<uint8_t*>(notify), capacity);
    LV2_Atom_Forge_Frame sequence_frame;
    if (!lv2_atom_forge_sequence_head(&self->forge, &sequence_frame, 0)) {
        // The forge keeps to the size as the capacity, leaving the header's own 8 bytes aside;
        // an empty sequence still fits the whole buffer when the size is that of its body.
        if (capacity >= sizeof(LV2_Atom_Sequence_Body)) {
            notify->atom.type = self->urids.atom_sequence;
            notify->atom.size = sizeof(LV2_Atom_Sequence_Body);
            notify->body.unit = 0;
            notify->body.pad = 0;
        } else {
            notify->atom.type = 0;  // not even that: a host's mistake, told nothing
            notify->atom.size = 0;
        }
        return;
    }
    lv2_report report;
    report.changed = self->changed.load(std::memory_order_relaxed);
    const bool learning = ostrel_learning(self->instrument.get());
    report.has_learning = self->tell_all || learning != self->reported_learning;
    report.learning = learning;
    report.program = ostrel_current_program(self->instrument.get());
    report.has_program = self->tell_all || report.program != self->reported_program;
    report.midi_events = self->midi_events;
    if (report.changed != 0 || report.has_learning || report.has_program ||
        report.midi_events > 0) {
        for (int i = 0; i < OSTREL_NB_PARAMETERS; ++i)
            report.values[i] = ostrel_get_parameter(self->instrument.get(), i);
        if (lv2_atom_forge_frame_time(&self->forge, 0) &&
            lv2_forge_report(&self->forge, self->urids, report)) {
            // Taken only once told: a change the listener stores meanwhile stays for the next.
            self->changed.fetch_and(~report.changed, std::memory_order_relaxed);
            self->tell_all = false;
            self->reported_learning = learning;
            self->reported_program = report.program;
            self->midi_events = 0;
        } else {
            // Cut short: the sequence ends before the partial event.
            lv2_atom_forge_set_buffer(&self->forge, reinterpret_cast<uint8_t*>(notify), capacity);
            lv2_atom_forge_sequence_head(&self->forge, &sequence_frame, 0);
        }
    }
    lv2_atom_forge_pop(&self->forge, &sequence_frame);
}

void run(LV2_Handle handle, uint32_t sample_count) {
    lv2_organ* self = static_cast<lv2_organ*>(handle);
    run_block(self, sample_count);
    write_report(self);
}

void run_block(lv2_organ* self, uint32_t sample_count) {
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
    take_requests(self);
    if (sample_count == 0 || !self->out[0] || !self->out[1]) return;

    const int64_t total = sample_count;
    // The sequence is in time order: one walk over it serves every piece, each piece taking
    // the events up to its end, so a run in many pieces looks at each event once.
    const LV2_Atom_Sequence* sequence = self->midi_in;
    const LV2_Atom_Event* ev = sequence ? lv2_atom_sequence_begin(&sequence->body) : nullptr;
    for (int64_t start = 0; start < total; start += self->max_block) {
        const int64_t length = std::min<int64_t>(self->max_block, total - start);
        for (; ev && !lv2_atom_sequence_is_end(&sequence->body, sequence->atom.size, ev);
             ev = lv2_atom_sequence_next(ev)) {
            OSTREL_LV2_EVENT_VISITED();
            // Frames before the run count as its first, beyond it as its last.
            int64_t frame = ev->time.frames;
            if (frame < 0) frame = 0;
            if (frame >= total) frame = total - 1;
            if (frame >= start + length) break;
            // An event out of order (a host's mistake) sounds at the start of this piece.
            if (frame < start) frame = start;
            uint8_t bytes[3];
            if (ev->body.type == self->midi_event && channel_message(ev, bytes)) {
                ++self->midi_events;
                // A program change plays the factory bank's program of its number; the host's
                // ports keep their values until the host moves them.
                const int program = ostrel_midi_program(bytes);
                if (program >= 0) choose_program(self, program);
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
    ostrel_state_out(self->instrument.get(), *snapshot, &chunk);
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
        self->changed.fetch_or(LV2_ALL_PARAMETERS, std::memory_order_relaxed);
        return LV2_STATE_SUCCESS;
    }
    if (type != self->atom_chunk) {
        std::fprintf(stderr, "mallowgrove lv2: saved state of another type ignored\n");
        return LV2_STATE_ERR_BAD_TYPE;
    }
    if (!ostrel_state_in(self->instrument.get(), data, size)) return LV2_STATE_ERR_UNKNOWN;
    self->reapply_ports.store(true, std::memory_order_release);
    self->changed.fetch_or(LV2_ALL_PARAMETERS, std::memory_order_relaxed);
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

// The worker thread: patch and bank files, read and written as the VST build's panel does,
// beside the processing thread. A file that reads tells the panel its values at the next run.
LV2_Worker_Status work(LV2_Handle handle, LV2_Worker_Respond_Function, LV2_Worker_Respond_Handle,
                       uint32_t size, const void* data) {
    lv2_organ* self = static_cast<lv2_organ*>(handle);
    const char* job = static_cast<const char*>(data);
    if (size < 3 || job[size - 1] != 0) return LV2_WORKER_ERR_UNKNOWN;
    try {
        ostrel* inst = self->instrument.get();
        const char* path = job + 1;
        bool loaded = false;
        switch (static_cast<lv2_command>(job[0])) {
            case lv2_command::patch_load:
                loaded = ostrel_patch_load(inst, path);
                break;
            case lv2_command::patch_save:
                ostrel_patch_save(inst, path);
                break;
            case lv2_command::bank_load:
                loaded = load_bank(self, path);
                break;
            case lv2_command::bank_save:
                ostrel_bank_save(inst, path);
                break;
            default:
                return LV2_WORKER_ERR_UNKNOWN;
        }
        if (loaded) self->changed.fetch_or(LV2_ALL_PARAMETERS, std::memory_order_relaxed);
        ostrel_report_pending(self->instrument.get());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "mallowgrove lv2: patch file not handled (%s)\n", e.what());
        return LV2_WORKER_ERR_UNKNOWN;
    }
    return LV2_WORKER_SUCCESS;
}

LV2_Worker_Status work_response(LV2_Handle, uint32_t, const void*) {
    return LV2_WORKER_SUCCESS;  // nothing is sent back: the report tells the panel
}

const LV2_Worker_Interface kWorkerInterface = {work, work_response, nullptr};

const void* extension_data(const char* uri) {
    if (uri && std::strcmp(uri, LV2_STATE__interface) == 0) return &kStateInterface;
    if (uri && std::strcmp(uri, LV2_WORKER__interface) == 0) return &kWorkerInterface;
    return nullptr;
}

const LV2_Descriptor kDescriptor = {MALLOWGROVE_LV2_URI, instantiate, connect_port,  activate, run,
                                    deactivate,          cleanup,     extension_data};

}  // namespace

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    return index == 0 ? &kDescriptor : nullptr;
}
