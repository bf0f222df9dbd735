/*
 * Presents the organ to a VST 3 host as one reference-counted object that is at once component,
 * audio processor, edit controller, MIDI mapping and unit information. Sound and state live in the
 * instrument behind ostrel_*; the view array beside it holds the values the controller answers
 * with, and set_view keeps it and the panel in step. In process, host changes go through
 * apply_change and notes through deliver_note, with rendering cut at the frames where changes
 * fall. Controllers and program changes, which the host delivers as parameter changes, arrive on
 * hidden proxy parameters that proxy_message turns back into MIDI bytes. What the audio side
 * changes by itself goes back through report_change while a block runs, and a finished learn
 * leaves a flag that a later controller call announces.
 */
#include "vst3/organ_vst3.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>

#include "control/control.h"
#include "ostrel/presets.h"

namespace organ_vst3 {

namespace {

using namespace vst3;

// The longest state a host can hand back that we read: the chunk is a few hundred bytes, so
// anything near this is no state of ours.
constexpr int64_t kMaxStateBytes = int64_t(1) << 20;

// Writes at most 127 characters and always a terminator, so longer text is cut; a null text gives
// an empty string.
void copy_text(String128 out, const char* text) {
    size_t i = 0;
    for (; text && text[i] != 0 && i < 127; ++i)
        out[i] = static_cast<TChar>(static_cast<unsigned char>(text[i]));
    out[i] = 0;
}

// A host's text in ASCII, or false when it holds anything else (no display text does).
bool ascii_text(const TChar* text, char* out, size_t size) {
    if (!text) return false;
    size_t i = 0;
    for (; text[i] != 0; ++i) {
        // The room check counts the terminator: with a size of 128, text of 127 characters passes
        // and 128 fails.
        if (i + 1 >= size || text[i] > 0x7F) return false;
        out[i] = static_cast<char>(text[i]);
    }
    out[i] = 0;
    return true;
}

// Everything the stream holds from where it stands, read on through short reads.
bool read_all(IBStream* stream, std::vector<uint8_t>* bytes) {
    bytes->clear();
    uint8_t block[4096];
    for (;;) {
        int32 got = 0;
        const tresult r = stream->read(block, static_cast<int32>(sizeof(block)), &got);
        // The count comes from the host's stream, so it is checked before it serves as an offset
        // into the block.
        if (got < 0 || got > static_cast<int32>(sizeof(block))) return false;
        bytes->insert(bytes->end(), block, block + got);
        // Checked after every block, so a stream that never ends costs at most one block more than
        // the limit.
        if (static_cast<int64_t>(bytes->size()) > kMaxStateBytes) return false;
        // A read that fails or brings nothing ends the stream and what came before it counts as
        // the whole. A stream that fails at once therefore gives success with no bytes, and
        // judging them is left to the instrument.
        if (r != kResultOk || got == 0) return true;
    }
}

// Repeats the write until the stream has taken all bytes, since one call may take only part of
// them. An empty vector succeeds without a call.
bool write_all(IBStream* stream, const std::vector<uint8_t>& bytes) {
    size_t at = 0;
    while (at < bytes.size()) {
        int32 wrote = 0;
        // The interface counts in int32, so one write is capped at 2^30 bytes, which fits.
        const int32 left = static_cast<int32>(std::min<size_t>(bytes.size() - at, 1u << 30));
        const tresult r = stream->write(const_cast<uint8_t*>(bytes.data() + at), left, &wrote);
        // A write that reports success but takes nothing is a failure too; otherwise the loop
        // would never end.
        if (r != kResultOk || wrote <= 0 || wrote > left) return false;
        at += static_cast<size_t>(wrote);
    }
    return true;
}

// Limits a host's value to 0..1. The comparison is written negated because every comparison with
// NaN is false, so NaN falls into the zero branch as well.
float clamped(double value) {
    if (!(value > 0.0)) return 0.0f;  // NaN too: no proxy message carries it
    return value >= 1.0 ? 1.0f : static_cast<float>(value);
}

// A normalised value back to its seven bits.
uint8_t seven_bits(double value) {
    // Rounds to the nearest step: 0.5 gives 63.5 and so 64, and 1.0 gives 127. The clamp keeps the
    // result within seven bits.
    return static_cast<uint8_t>(std::lround(clamped(value) * 127.0));
}

// The step count in the VST 3 sense, one less than the number of states: a switch has 1, and 0
// means continuous.
int steps_of(ParamID id) {
    if (id < OSTREL_NB_PARAMETERS) return ostrel_parameter_steps(static_cast<int>(id));
    if (id == kProgramId) return OSTREL_NB_PRESETS - 1;
    return id == kLearnId ? 1 : 0;
}

// The program a normalised value of the program parameter names.
int program_of(double value) {
    // Anything not finite, infinity included, chooses program 0; 1.0 chooses the last preset.
    // Rounding makes this the inverse of program / (OSTREL_NB_PRESETS - 1), the value
    // select_program and panel_program send.
    const double v = std::isfinite(value) ? std::clamp(value, 0.0, 1.0) : 0.0;
    return static_cast<int>(std::lround(v * (OSTREL_NB_PRESETS - 1)));
}

}  // namespace

// Undoes the numbering getMidiControllerAssignment hands out, channel * kControllers + number
// above the base. An offset of kControllers + 7 gives status 0xB1 (the second channel) and
// controller 7. Returns false, with the message untouched, for an id that is no proxy.
bool proxy_message(ParamID id, double value, uint8_t message[3]) {
    if (id >= kControllerProxyBase &&
        id < kControllerProxyBase + static_cast<ParamID>(kMidiChannels * kControllers)) {
        const ParamID k = id - kControllerProxyBase;
        message[0] = static_cast<uint8_t>(0xB0 | (k / kControllers));
        message[1] = static_cast<uint8_t>(k % kControllers);
        message[2] = seven_bits(value);
        return true;
    }
    if (id >= kProgramProxyBase && id < kProgramProxyBase + static_cast<ParamID>(kMidiChannels)) {
        message[0] = static_cast<uint8_t>(0xC0 | (id - kProgramProxyBase));
        message[1] = seven_bits(value);
        // A program change has only one data byte; the third is filled so that the message is
        // never partly uninitialised.
        message[2] = 0;
        return true;
    }
    return false;
}

// The view is filled before the listener and the panel exist, so neither can meet unset values.
// Its one slot past the organ's parameters holds the learn switch, which starts off.
plugin::plugin(ostrel_ptr inst, panel_maker make_panel) : instrument(std::move(inst)) {
    for (int j = 0; j < OSTREL_NB_PARAMETERS; ++j)
        view[j].store(ostrel_get_parameter(instrument.get(), j), std::memory_order_relaxed);
    view[OSTREL_NB_PARAMETERS].store(0.0, std::memory_order_relaxed);
    // Sized here for one cursor per declared parameter, so that process never has to allocate on
    // the audio thread.
    cursors.assign(static_cast<size_t>(kParameterCount), 0);
    // Values the instrument changes itself (a mapped controller, a completed learn) reach the
    // controller's view and the host (audio thread: stores only).
    ostrel_set_parameter_listener(
        instrument.get(),
        [](void* user, int index, float value) {
            // The listener gets a plain pointer, so it relies on this object outliving the
            // instrument's use of it. Outside process, report_change finds no output list and only
            // the view and the panel take the value.
            plugin* self = static_cast<plugin*>(user);
            if (index < 0 || index >= OSTREL_NB_PARAMETERS) return;
            self->set_view(index, value);
            self->report_change(static_cast<ParamID>(index), value, self->report_frame);
        },
        this);
    // Made headless with the instance, so values reach it from any thread from the start.
    if (make_panel) panel = make_panel(this);
}

// The panel was made with a pointer to this object, so it goes first, while instrument and handler
// still stand. The handler is released here only if terminate has not already let it go.
plugin::~plugin() {
    panel.reset();
    if (handler) handler->release();
    ostrel_report_pending(instrument.get());
}

// Each face is a separate base with its own address inside the object, so every pointer must be
// cast to the very interface asked for. FUnknown is reachable through several bases; it is always
// answered through IComponent, so that a host comparing FUnknown pointers sees one identity. An
// unknown id leaves a null pointer and takes no reference.
tresult plugin::queryInterface(const TUID iid, void** obj) {
    if (!obj) return kInvalidArgument;
    *obj = nullptr;
    if (uid_equal(iid, kFUnknownIid) || uid_equal(iid, kIPluginBaseIid) ||
        uid_equal(iid, kIComponentIid))
        *obj = static_cast<IComponent*>(this);
    else if (uid_equal(iid, kIAudioProcessorIid))
        *obj = static_cast<IAudioProcessor*>(this);
    else if (uid_equal(iid, kIEditControllerIid))
        *obj = static_cast<IEditController*>(this);
    else if (uid_equal(iid, kIMidiMappingIid))
        *obj = static_cast<IMidiMapping*>(this);
    else if (uid_equal(iid, kIUnitInfoIid))
        *obj = static_cast<IUnitInfo*>(this);
    else
        return kNoInterface;
    // The reference belongs to the caller, who gives it back with release.
    addRef();
    return kResultOk;
}

uint32 plugin::addRef() {
    // Relaxed order is enough: whoever adds a reference already holds one, so the object cannot
    // vanish meanwhile.
    return refs.fetch_add(1, std::memory_order_relaxed) + 1;
}

uint32 plugin::release() {
    // Acquire-release order makes what other threads did before dropping their references visible
    // to the one that deletes. The count is kept in a local because no member may be read after
    // the delete.
    const uint32_t left = refs.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
}

// Stores the value for the controller and shows it on the panel. It runs on the audio thread as
// well as the host's controller calls, hence the atomic store; relaxed order will do because each
// value stands alone. The learn slot is not set through here, as it is no parameter the panel
// shows by index.
void plugin::set_view(int index, double value) {
    view[index].store(value, std::memory_order_relaxed);
    if (panel) panel->show(index, static_cast<float>(value));
}

// Hosts may initialise the object once for each face; the instrument exists from creation.
tresult plugin::initialize(FUnknown*) {
    return kResultOk;
}

// The host's handler is let go here, while the host surely still has it: at destruction it
// may be gone.
tresult plugin::terminate() {
    ostrel_report_pending(instrument.get());
    setComponentHandler(nullptr);
    return kResultOk;
}

// ---------------------------------------------------------------------------------------------
// The component.

tresult plugin::getControllerClassId(TUID) {
    return kResultFalse;  // this object is its own controller
}

tresult plugin::setIoMode(IoMode) {
    return kResultOk;
}

// One audio output and one event input, nothing else. getBusInfo and activateBus also use this to
// decide whether a bus exists, so a new bus must be added here first.
int32 plugin::getBusCount(MediaType type, BusDirection dir) {
    if (type == kAudio && dir == kOutput) return 1;
    if (type == kEvent && dir == kInput) return 1;
    return 0;
}

tresult plugin::getBusInfo(MediaType type, BusDirection dir, int32 index, BusInfo& bus) {
    if (index != 0 || getBusCount(type, dir) == 0) return kInvalidArgument;
    bus.mediaType = type;
    bus.direction = dir;
    bus.busType = kMain;
    bus.flags = BusInfo::kDefaultActive;
    if (type == kAudio) {
        bus.channelCount = 2;
        copy_text(bus.name, "Output");
    } else {
        // For an event bus the channel count means MIDI channels, not audio channels.
        bus.channelCount = kMidiChannels;
        copy_text(bus.name, "MIDI In");
    }
    return kResultOk;
}

tresult plugin::getRoutingInfo(RoutingInfo&, RoutingInfo&) {
    return kNotImplemented;
}

// Both buses are always in use: the organ renders and takes notes whatever a host switches.
tresult plugin::activateBus(MediaType type, BusDirection dir, int32 index, TBool) {
    if (index != 0 || getBusCount(type, dir) == 0) return kInvalidArgument;
    return kResultOk;
}

// Collecting and reporting happen on switching on and off alike; only the reset of the sound
// depends on the state.
tresult plugin::setActive(TBool state) {
    ostrel_collect_garbage(instrument.get());
    ostrel_report_pending(instrument.get());
    // Switched (back) on: nothing from before sounds on, as the VST 2.4 build's resume.
    if (state) ostrel_resume(instrument.get());
    return kResultOk;
}

tresult plugin::setComponentChunk(IBStream* state) {
    if (!state) return kInvalidArgument;
    // No exception may cross into the host, so running out of memory while reading becomes a
    // result code.
    try {
        std::vector<uint8_t> bytes;
        if (!read_all(state, &bytes)) {
            std::fprintf(stderr, "Mallowgrove: saved state unreadable; nothing changed\n");
            return kResultFalse;
        }
        // A damaged or foreign chunk changes nothing (said in one line by the instrument).
        if (!ostrel_state_in(instrument.get(), bytes.data(), bytes.size())) return kResultFalse;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Mallowgrove: saved state not restored (%s)\n", e.what());
        return kOutOfMemory;
    }
    // The instrument now holds new values, so each is read back from it into the view and the
    // panel before the host is told. The host then rereads both the values and the controller
    // assignments, since getMidiControllerAssignment answers from the instrument's present
    // bindings.
    for (int j = 0; j < OSTREL_NB_PARAMETERS; ++j)
        set_view(j, ostrel_get_parameter(instrument.get(), j));
    if (panel) panel->show_program(ostrel_current_program(instrument.get()));
    if (handler) handler->restartComponent(kParamValuesChanged | kMidiCCAssignmentChanged);
    return kResultOk;
}

tresult plugin::getComponentChunk(IBStream* state) {
    if (!state) return kInvalidArgument;
    // Messages still waiting are brought out before the state is taken.
    ostrel_report_pending(instrument.get());
    try {
        std::vector<uint8_t> chunk;
        ostrel_state_out(instrument.get(), &chunk);
        return write_all(state, chunk) ? kResultOk : kResultFalse;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Mallowgrove: state not saved (%s)\n", e.what());
        return kOutOfMemory;
    }
}

// ---------------------------------------------------------------------------------------------
// Processing.

tresult plugin::setBusArrangements(SpeakerArrangement*, int32 numIns, SpeakerArrangement* outputs,
                                   int32 numOuts) {
    // No audio input, one stereo output: the one arrangement there is.
    if (numIns == 0 && numOuts == 1 && outputs && outputs[0] == kStereo) return kResultTrue;
    return kResultFalse;
}

tresult plugin::getBusArrangement(BusDirection dir, int32 index, SpeakerArrangement& arr) {
    if (dir != kOutput || index != 0) return kInvalidArgument;
    arr = kStereo;
    return kResultOk;
}

// Only 32-bit samples are rendered; setupProcessing and process refuse the other size too.
tresult plugin::canProcessSampleSize(int32 symbolicSampleSize) {
    return symbolicSampleSize == kSample32 ? kResultTrue : kResultFalse;
}

uint32 plugin::getLatencySamples() {
    return 0;
}

tresult plugin::setupProcessing(ProcessSetup& setup) {
    // Refused before anything is set, so the earlier rate and block size stay in force.
    if (setup.symbolicSampleSize != kSample32) return kResultFalse;
    ostrel_collect_garbage(instrument.get());
    // An unserved rate is taken and leaves the organ silent, said in one line, as every build.
    ostrel_set_rate(instrument.get(), setup.sampleRate);
    ostrel_set_block_size(instrument.get(), setup.maxSamplesPerBlock);
    return kResultOk;
}

tresult plugin::setProcessing(TBool) {
    return kResultOk;
}

// Adds one point to the host's output changes for the running block. The list exists only while
// process runs; at other times this does nothing. The host may also give no queue, and then the
// change is not reported.
void plugin::report_change(ParamID id, double value, int frame) {
    if (!reports) return;
    int32 index = 0;
    IParamValueQueue* queue = reports->addParameterData(id, index);
    if (queue) queue->addPoint(frame, value, index);
}

// Applies one change from the host at a frame of the block. The ids fall into four groups, tried
// in turn: the organ's own parameters, the program, the learn switch and the MIDI proxies. An id
// outside them is ignored.
void plugin::apply_change(ParamID id, double value, int frame) {
    if (id < OSTREL_NB_PARAMETERS) {
        // The host's own change: the parameter rule as for the VST 2.4 build's host calls.
        const int index = static_cast<int>(id);
        // The view takes the value read back from the instrument, not the one sent, and only if
        // the instrument accepted it. Nothing is reported, as the change came from the host.
        if (ostrel_apply_parameter(instrument.get(), index, static_cast<float>(value),
                                   ostrel_source::host))
            set_view(index, ostrel_get_parameter(instrument.get(), index));
        return;
    }
    if (id == kProgramId) {
        select_program(program_of(value), frame);
        return;
    }
    if (id == kLearnId) {
        if (!std::isfinite(value)) return;
        // A switch carried as a normalised value: 0.5 and above arms the learn, anything lower
        // disarms it.
        ostrel_arm_learn(instrument.get(), value >= 0.5);
        view[OSTREL_NB_PARAMETERS].store(value >= 0.5 ? 1.0 : 0.0, std::memory_order_relaxed);
        return;
    }
    uint8_t message[3];
    if (!proxy_message(id, value, message)) return;
    // Remembered because the message below may be the one that completes the learn; comparing
    // before and after is how that is noticed.
    const bool was_learning = ostrel_learning(instrument.get());
    // The listener set in the constructor may fire inside ostrel_midi_in, and it reports its
    // values at this frame.
    report_frame = frame;
    // A program change plays the factory bank's program of its number, as in every format; the
    // host hears of the ten values it set.
    const int program = ostrel_midi_program(message);
    if (program >= 0) select_program(program, frame);
    // The frame is 0 because process calls this between pieces: everything before the change is
    // already rendered, so the message belongs to the start of the next piece.
    ostrel_midi_in(instrument.get(), message, 0);
    midi_events.fetch_add(1, std::memory_order_relaxed);
    if (was_learning && !ostrel_learning(instrument.get())) {
        view[OSTREL_NB_PARAMETERS].store(0.0, std::memory_order_relaxed);
        // The host must ask for the assignments again, but this is the audio thread, so only a
        // flag is set; announce_assignments picks it up on the next controller call that reads or
        // sets a parameter.
        assignments_changed.store(true, std::memory_order_release);
        report_change(kLearnId, 0.0, frame);
    }
}

// The audio side's program change. A program the instrument refuses changes and reports nothing;
// otherwise all parameter values and the program itself go out at one frame, so the host's record
// matches the sound. panel_program does the same from the user-interface thread, through the
// handler.
void plugin::select_program(int program, int frame) {
    if (!ostrel_select_program(instrument.get(), program)) return;
    for (int j = 0; j < OSTREL_NB_PARAMETERS; ++j) {
        const double v = ostrel_get_parameter(instrument.get(), j);
        set_view(j, v);
        report_change(static_cast<ParamID>(j), v, frame);
    }
    if (panel) panel->show_program(program);
    report_change(kProgramId, static_cast<double>(program) / (OSTREL_NB_PRESETS - 1), frame);
}

// Turns a note event into a MIDI message; returns false for other kinds of event, which are
// dropped. The frame counts from the start of the piece to be rendered next, not from the start of
// the block.
bool plugin::deliver_note(const Event& e, int frame) {
    uint8_t message[3];
    if (e.type == Event::kNoteOnEvent) {
        // The organ plays every key alike; a velocity that rounds to 0 would read as a release.
        const long velocity = std::lround(clamped(e.noteOn.velocity) * 127.0);
        message[0] = static_cast<uint8_t>(0x90 | (e.noteOn.channel & 0x0F));
        message[1] = static_cast<uint8_t>(e.noteOn.pitch & 0x7F);
        message[2] = static_cast<uint8_t>(std::max(1L, velocity));
    } else if (e.type == Event::kNoteOffEvent) {
        message[0] = static_cast<uint8_t>(0x80 | (e.noteOff.channel & 0x0F));
        message[1] = static_cast<uint8_t>(e.noteOff.pitch & 0x7F);
        message[2] = static_cast<uint8_t>(std::lround(clamped(e.noteOff.velocity) * 127.0));
    } else {
        return false;
    }
    ostrel_midi_in(instrument.get(), message, frame);
    midi_events.fetch_add(1, std::memory_order_relaxed);
    return true;
}

tresult plugin::process(ProcessData& data) {
    // Tested before the output list is taken; from there on, every return must clear it again, or
    // a later report would write to a list that belongs to a finished call.
    if (data.symbolicSampleSize != kSample32) return kInvalidArgument;
    const int32 n = data.numSamples;
    IParameterChanges* changes = data.inputParameterChanges;
    // Each queue needs a cursor, and the cursors may not grow here, so queues beyond their number
    // are left out.
    const int32 nb_queues =
        changes ? std::min<int32>(changes->getParameterCount(), static_cast<int32>(cursors.size()))
                : 0;
    IEventList* events = data.inputEvents;
    const int32 nb_events = events ? events->getEventCount() : 0;
    reports = data.outputParameterChanges;
    report_frame = 0;

    if (n <= 0) {
        // A flush: no frames, maybe no buffers. The changes take effect and the notes wait
        // for the next block's start.
        for (int32 q = 0; q < nb_queues; ++q) {
            IParamValueQueue* queue = changes->getParameterData(q);
            if (!queue) continue;
            const ParamID id = queue->getParameterId();
            for (int32 k = 0; k < queue->getPointCount(); ++k) {
                int32 offset = 0;
                ParamValue value = 0.0;
                // With no frames to place it in, a point's offset has no meaning; all points take
                // effect at frame 0, in the order of their queue.
                if (queue->getPoint(k, offset, value) == kResultOk) apply_change(id, value, 0);
            }
        }
        for (int32 i = 0; i < nb_events; ++i) {
            Event e;
            if (events->getEvent(i, e) == kResultOk && e.busIndex == 0) deliver_note(e, 0);
        }
        reports = nullptr;
        return kResultOk;
    }

    // Both channels must be there before any change or note is taken, so a refused block leaves
    // the instrument as it was.
    if (data.numOutputs < 1 || !data.outputs || data.outputs[0].numChannels < 2 ||
        !data.outputs[0].channelBuffers32 || !data.outputs[0].channelBuffers32[0] ||
        !data.outputs[0].channelBuffers32[1]) {
        reports = nullptr;
        return kInvalidArgument;
    }
    float* const out_1 = data.outputs[0].channelBuffers32[0];
    float* const out_2 = data.outputs[0].channelBuffers32[1];
    // Tells the host that neither channel may be assumed silent.
    data.outputs[0].silenceFlags = 0;

    // The block is rendered in pieces that end where a change of the host's takes effect, so
    // each acts at its own frame (offsets outside the block count as its first or last frame).
    // The notes of a piece reach the instrument before its frames, after the changes at its
    // start: the VST 2.4 build cut at the same frames hears the same.
    const int32 last = n - 1;
    // In a block of 512 frames an offset of -5 counts as 0 and one of 600 as 511.
    auto frame_of = [last](int32 offset) { return std::clamp(offset, 0, last); };
    for (int32 q = 0; q < nb_queues; ++q) cursors[static_cast<size_t>(q)] = 0;
    int32 start = 0;
    // Each pass renders one piece, from start to the nearest pending change. With 512 frames and
    // changes at 0 and 100, the first pass renders nothing and applies the change at 0, the second
    // renders frames 0 to 99 and applies the one at 100, and the third renders 100 to 511 and
    // ends.
    for (;;) {
        int32 next = n;
        for (int32 q = 0; q < nb_queues; ++q) {
            IParamValueQueue* queue = changes->getParameterData(q);
            const int32 at = cursors[static_cast<size_t>(q)];
            int32 offset = 0;
            ParamValue value = 0.0;
            if (!queue || at >= queue->getPointCount() ||
                queue->getPoint(at, offset, value) != kResultOk)
                continue;
            // A point that lies before its predecessor in the queue is moved up to start, because
            // the frames before it are already rendered.
            next = std::min(next, std::max(frame_of(offset), start));
        }
        // The whole event list is searched for every piece, so its order does not matter. The
        // pieces meet without overlapping, so each note falls into exactly one. A note on the same
        // frame as a change lands in the piece after it and hears the new value.
        for (int32 i = 0; i < nb_events && next > start; ++i) {
            Event e;
            if (events->getEvent(i, e) != kResultOk || e.busIndex != 0) continue;
            const int32 frame = frame_of(e.sampleOffset);
            if (frame >= start && frame < next) deliver_note(e, frame - start);
        }
        if (next > start)
            ostrel_process(instrument.get(), out_1 + start, out_2 + start, next - start);
        // Offsets are clamped to the last frame, so a readable change always ends its piece before
        // n; reaching n means none is left to apply.
        if (next >= n) break;
        report_frame = next;
        for (int32 q = 0; q < nb_queues; ++q) {
            IParamValueQueue* queue = changes->getParameterData(q);
            if (!queue) continue;
            const ParamID id = queue->getParameterId();
            // A reference, so the advance is kept for the next pass. Every pass that gets here
            // consumes at least the point that set next, which is what makes the outer loop end.
            int32_t& at = cursors[static_cast<size_t>(q)];
            const int32 count = queue->getPointCount();
            while (at < count) {
                int32 offset = 0;
                ParamValue value = 0.0;
                if (queue->getPoint(at, offset, value) != kResultOk) {
                    // An unreadable point gives up the rest of its queue for this block; without
                    // moving the cursor the loop would stay on it forever.
                    at = count;
                } else if (std::max(frame_of(offset), start) <= next) {
                    apply_change(id, value, next);
                    ++at;
                } else {
                    break;
                }
            }
        }
        start = next;
    }
    reports = nullptr;
    return kResultOk;
}

uint32 plugin::getTailSamples() {
    return 0;
}

// ---------------------------------------------------------------------------------------------
// The controller.

void plugin::announce_assignments() {
    // The exchange reads and clears the flag in one step, so a finished learn is announced once
    // even if two calls meet here. Its acquire pairs with the release in apply_change.
    if (assignments_changed.exchange(false, std::memory_order_acq_rel) && handler)
        handler->restartComponent(kMidiCCAssignmentChanged);
}

tresult plugin::setComponentState(IBStream* state) {
    if (!state) return kInvalidArgument;
    try {
        std::vector<uint8_t> bytes;
        if (!read_all(state, &bytes)) return kResultFalse;
        // The view takes the chunk's values; the instrument took them through the component.
        program_ptr scratch = ostrel_snapshot(instrument.get());
        // The values are read into a scratch copy, which leaves the sounding program alone; if the
        // chunk is refused, the view stays as it was.
        if (!ostrel_state_settings(instrument.get(), bytes.data(), bytes.size(), scratch.get()))
            return kResultFalse;
        const size_t nb = std::min<size_t>(OSTREL_NB_PARAMETERS, scratch->parameter_value.size());
        for (size_t j = 0; j < nb; ++j) {
            const float v = scratch->parameter_value[j];
            // These values come straight from the chunk, not from the instrument, so they are
            // brought into 0..1 here and anything not finite becomes 0.
            set_view(static_cast<int>(j), std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 0.0f);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Mallowgrove: saved state not read (%s)\n", e.what());
        return kOutOfMemory;
    }
    return kResultOk;
}

tresult plugin::setControllerChunk(IBStream*) {
    return kResultOk;
}

tresult plugin::getControllerChunk(IBStream*) {
    return kResultOk;
}

int32 plugin::getParameterCount() {
    return kParameterCount;
}

// The index order is fixed: the organ's parameters, the learn switch, one proxy per channel and
// controller, one program proxy per channel, and the program parameter last. Hosts automate by id,
// which differs from the index for everything after the organ's own parameters.
tresult plugin::getParameterInfo(int32 index, ParameterInfo& info) {
    if (index < 0 || index >= kParameterCount) return kInvalidArgument;
    // Clearing first leaves the fields not set below, such as the units of a switch, as empty text
    // or zero.
    std::memset(&info, 0, sizeof(info));
    info.unitId = kRootUnitId;
    char title[64];
    if (index < OSTREL_NB_PARAMETERS) {
        const ostrel_parameter_info& row = ostrel_parameter_table[index];
        info.id = static_cast<ParamID>(index);
        copy_text(info.title, row.name);
        copy_text(info.shortTitle, row.name);
        copy_text(info.units, row.label);
        info.stepCount = ostrel_parameter_steps(index);
        info.defaultNormalizedValue = row.default_value;
        info.flags = ParameterInfo::kCanAutomate;
        if (row.kind == ostrel_parameter_kind::mode) info.flags |= ParameterInfo::kIsList;
        return kResultOk;
    }
    if (index == kParameterCount - 1) {
        info.id = kProgramId;
        copy_text(info.title, "Program");
        copy_text(info.shortTitle, "Program");
        info.stepCount = OSTREL_NB_PRESETS - 1;
        info.flags =
            ParameterInfo::kCanAutomate | ParameterInfo::kIsList | ParameterInfo::kIsProgramChange;
        return kResultOk;
    }
    // The learn switch and the proxies exist for the host's MIDI routing and are kept out of its
    // parameter lists; none of them can be automated.
    info.flags = ParameterInfo::kIsHidden;
    if (index == OSTREL_NB_PARAMETERS) {
        info.id = kLearnId;
        copy_text(info.title, "MIDI Learn");
        copy_text(info.shortTitle, "Learn");
        info.stepCount = 1;
        return kResultOk;
    }
    // The first proxy follows the learn switch, hence the extra 1. Titles count channels from 1: k
    // = kControllers + 7 reads "MIDI CC 2|7".
    const int k = index - OSTREL_NB_PARAMETERS - 1;
    if (k < kMidiChannels * kControllers) {
        info.id = kControllerProxyBase + static_cast<ParamID>(k);
        std::snprintf(title, sizeof(title), "MIDI CC %d|%d", k / kControllers + 1,
                      k % kControllers);
    } else {
        const int channel = k - kMidiChannels * kControllers;
        info.id = kProgramProxyBase + static_cast<ParamID>(channel);
        std::snprintf(title, sizeof(title), "MIDI Program|%d", channel + 1);
    }
    copy_text(info.title, title);
    copy_text(info.shortTitle, title);
    // Seven bits give 128 values and so 127 steps.
    info.stepCount = 127;
    return kResultOk;
}

// Formats the value passed in, which need not be the current one, as hosts ask for texts along an
// automation curve.
tresult plugin::getParamStringByValue(ParamID id, ParamValue value, String128 string) {
    if (!string) return kInvalidArgument;
    char text[64];
    if (id < OSTREL_NB_PARAMETERS) {
        ostrel_parameter_display(static_cast<int>(id), clamped(value), text, sizeof(text));
    } else if (id == kLearnId) {
        std::snprintf(text, sizeof(text), "%s", value >= 0.5 ? "ON" : "OFF");
    } else if (id == kProgramId) {
        std::snprintf(text, sizeof(text), "%s",
                      ostrel_program_name(instrument.get(), program_of(value)));
    } else {
        uint8_t message[3];
        if (!proxy_message(id, value, message)) return kInvalidArgument;
        // A program change carries its number in the first data byte, a controller its value in
        // the second.
        std::snprintf(text, sizeof(text), "%d",
                      (message[0] & 0xF0) == 0xC0 ? message[1] : message[2]);
    }
    copy_text(string, text);
    return kResultOk;
}

tresult plugin::getParamValueByString(ParamID id, TChar* string, ParamValue& valueNormalized) {
    char text[128];
    // Only the organ's own parameters can be typed in; on failure the host's value is left
    // untouched.
    if (id >= OSTREL_NB_PARAMETERS || !ascii_text(string, text, sizeof(text))) return kResultFalse;
    float value = 0.0f;
    if (!ostrel_parameter_from_text(static_cast<int>(id), text, &value)) return kResultFalse;
    valueNormalized = value;
    return kResultOk;
}

// Stepped parameters count their steps as plain values (a switch 0 and 1, Split 0 to 2);
// the others are plain as they are.
ParamValue plugin::normalizedParamToPlain(ParamID id, ParamValue value) {
    const int steps = steps_of(id);
    const double v = clamped(value);
    if (steps <= 0) return v;
    // Divides 0..1 into steps + 1 equal parts. For Split with 2 steps, 0.5 gives 1.5 and so 1; 1.0
    // would give 3, and the minimum brings it back to 2.
    return std::min<double>(steps, std::floor(v * (steps + 1)));
}

ParamValue plugin::plainParamToNormalized(ParamID id, ParamValue plain) {
    const int steps = steps_of(id);
    // Continuous parameters leave here, which also keeps the division below from meeting a zero. A
    // plain 1 of 2 steps becomes 0.5, which normalizedParamToPlain turns back into 1.
    if (steps <= 0) return clamped(plain);
    return clamped(plain / steps);
}

// Parameters and the learn switch are answered from the view, the program from the instrument
// itself. The proxies pass messages on and hold no value, so they read as 0.
ParamValue plugin::getParamNormalized(ParamID id) {
    announce_assignments();
    if (id < OSTREL_NB_PARAMETERS) return view[id].load(std::memory_order_relaxed);
    if (id == kLearnId) return view[OSTREL_NB_PARAMETERS].load(std::memory_order_relaxed);
    if (id == kProgramId)
        return static_cast<double>(ostrel_current_program(instrument.get())) /
               (OSTREL_NB_PRESETS - 1);
    return 0.0;
}

tresult plugin::setParamNormalized(ParamID id, ParamValue value) {
    announce_assignments();
    if (!std::isfinite(value)) return kInvalidArgument;
    if (id < OSTREL_NB_PARAMETERS) {
        // Only the view moves here. The instrument gets its value as a parameter change in
        // process, at the proper frame.
        set_view(static_cast<int>(id), clamped(value));
        return kResultOk;
    }
    if (id == kLearnId) {
        // Armed, every controller must reach the instrument as a message, bound or not: the
        // host is told to ask for the assignments again (and once more when the learn ends).
        const bool on = value >= 0.5;
        view[OSTREL_NB_PARAMETERS].store(on ? 1.0 : 0.0, std::memory_order_relaxed);
        // Acting only on a real change spares the host a restart when it repeats a value the
        // instrument already has.
        if (on != ostrel_learning(instrument.get())) {
            ostrel_arm_learn(instrument.get(), on);
            if (handler) handler->restartComponent(kMidiCCAssignmentChanged);
        }
        return kResultOk;
    }
    // The program parameter's change reaches the processor as a parameter change, which
    // chooses the program there.
    if (id == kProgramId) return kResultOk;
    // The proxies are accepted without effect, since their messages come through process. The
    // single range test relies on the program proxies being numbered above the controller proxies.
    return id >= kControllerProxyBase && id < kProgramProxyBase + kMidiChannels ? kResultOk
                                                                                : kInvalidArgument;
}

// Holds one reference to the host's handler. The new one is taken before the old is released, and
// the same handler again changes nothing; terminate passes null to let go.
tresult plugin::setComponentHandler(IComponentHandler* h) {
    if (h == handler) return kResultOk;
    if (h) h->addRef();
    if (handler) handler->release();
    handler = h;
    return kResultOk;
}

IPlugView* plugin::createView(FIDString name) {
    // A plug-in made without a panel maker has no window to give, and the editor is the only kind
    // of view there is.
    if (!panel || !name || std::strcmp(name, kViewTypeEditor) != 0) return nullptr;
    return panel->create_view();
}

// ---------------------------------------------------------------------------------------------
// The panel's requests (the host's user-interface thread).

void plugin::panel_edit(int index, float value) {
    // An edit on the panel reaches the instrument at once, without waiting for the host, so it
    // sounds even while the host passes nothing on. The value is read back before the view and the
    // host receive it, so all three agree.
    if (index < 0 || index >= OSTREL_NB_PARAMETERS) return;
    if (!ostrel_apply_parameter(instrument.get(), index, value, ostrel_source::panel)) return;
    const double v = ostrel_get_parameter(instrument.get(), index);
    set_view(index, v);
    // The host records it and hands it to the processor, where it is applied once more (the
    // same value) at its frame.
    if (handler) handler->performEdit(static_cast<ParamID>(index), v);
}

void plugin::panel_gesture(int index, bool begin) {
    // The host groups the performEdit calls between begin and end into one gesture, so the panel
    // must send both ends as a pair.
    if (index < 0 || index >= OSTREL_NB_PARAMETERS || !handler) return;
    if (begin)
        handler->beginEdit(static_cast<ParamID>(index));
    else
        handler->endEdit(static_cast<ParamID>(index));
}

// The panel has already switched the learn in the instrument; this brings the view in line. The
// assignments change with it, because an armed learn sends every controller through its proxy.
void plugin::panel_learn_changed() {
    const bool on = ostrel_learning(instrument.get());
    view[OSTREL_NB_PARAMETERS].store(on ? 1.0 : 0.0, std::memory_order_relaxed);
    if (handler) handler->restartComponent(kMidiCCAssignmentChanged);
}

void plugin::panel_program(int program) {
    if (!ostrel_select_program(instrument.get(), program)) return;
    for (int j = 0; j < OSTREL_NB_PARAMETERS; ++j)
        set_view(j, ostrel_get_parameter(instrument.get(), j));
    if (panel) panel->show_program(program);
    if (!handler) return;
    // A program choice is a single click, so the gesture is opened and closed around it. The
    // restart afterwards makes the host reread the other parameters, which changed without edits
    // of their own.
    handler->beginEdit(kProgramId);
    handler->performEdit(kProgramId, static_cast<double>(program) / (OSTREL_NB_PRESETS - 1));
    handler->endEdit(kProgramId);
    handler->restartComponent(kParamValuesChanged);
}

// For changes that replace many values at once: everything is read back from the instrument, then
// the host is told to do the same.
void plugin::panel_values_changed() {
    for (int j = 0; j < OSTREL_NB_PARAMETERS; ++j)
        set_view(j, ostrel_get_parameter(instrument.get(), j));
    if (panel) panel->show_program(ostrel_current_program(instrument.get()));
    if (handler) handler->restartComponent(kParamValuesChanged);
}

int32_t plugin::take_midi_events() {
    // Reading and clearing in one step loses no message counted by the audio thread in between.
    return midi_events.exchange(0, std::memory_order_relaxed);
}

// The index of the one parameter bound to this controller and channel, or -1 when none or several
// are. Channels count from 1 here, so the caller adds 1 to the host's number.
int plugin::sole_parameter_of(int controller, int channel) const {
    control* reg = ostrel_registry(instrument.get());
    if (!reg) return -1;
    int found = -1;
    const int nb = std::min<int>(ostrel_parameter_count(instrument.get()),
                                 static_cast<int>(reg->parameters.size()));
    for (int j = 0; j < nb; ++j) {
        const parameter* p = reg->parameters[static_cast<size_t>(j)].get();
        if (!p || p->midi_cc.load(std::memory_order_relaxed) != static_cast<uint32_t>(controller) ||
            p->midi_channel.load(std::memory_order_relaxed) != static_cast<uint32_t>(channel))
            continue;
        // A host can map a controller to only one parameter id, so a second match means the
        // binding cannot be expressed that way and the message must go to the instrument.
        if (found >= 0) return -1;
        found = j;
    }
    return found;
}

tresult plugin::getMidiControllerAssignment(int32 busIndex, int16 channel, CtrlNumber number,
                                            ParamID& id) {
    if (busIndex != 0 || channel < 0 || channel >= kMidiChannels) return kResultFalse;
    if (number == kCtrlProgramChange) {
        id = kProgramProxyBase + static_cast<ParamID>(channel);
        return kResultTrue;
    }
    if (number < 0 || number >= kControllers) return kResultFalse;
    // A controller bound to exactly one parameter drives it as the host's own change; the
    // keys' controllers, the others, and every controller while a learn waits come as the
    // message, for the instrument's own routing.
    if (number != 120 && number != 123 && !ostrel_learning(instrument.get())) {
        const int sole = sole_parameter_of(number, channel + 1);
        if (sole >= 0) {
            id = static_cast<ParamID>(sole);
            return kResultTrue;
        }
    }
    // The same numbering that proxy_message takes apart and getParameterInfo declares; all three
    // must change together.
    id = kControllerProxyBase + static_cast<ParamID>(channel * kControllers + number);
    return kResultTrue;
}

// IUnitInfo -----------------------------------------------------------------------------------

int32 plugin::getUnitCount() {
    return 1;
}

tresult plugin::getUnitInfo(int32 unitIndex, UnitInfo& info) {
    if (unitIndex != 0) return kInvalidArgument;
    std::memset(&info, 0, sizeof(info));
    info.id = kRootUnitId;
    info.parentUnitId = kNoParentUnitId;
    copy_text(info.name, OSTREL_PRODUCT_NAME);
    // Ties the only unit to the factory list, which is how a host finds the names behind the
    // program parameter.
    info.programListId = kFactoryListId;
    return kResultOk;
}

int32 plugin::getProgramListCount() {
    return 1;
}

tresult plugin::getProgramListInfo(int32 listIndex, ProgramListInfo& info) {
    if (listIndex != 0) return kInvalidArgument;
    std::memset(&info, 0, sizeof(info));
    info.id = kFactoryListId;
    copy_text(info.name, "Factory");
    info.programCount = ostrel_program_count(instrument.get());
    return kResultOk;
}

tresult plugin::getProgramName(ProgramListID listId, int32 programIndex, String128 name) {
    // The list, the buffer and the range are checked first, so the instrument is asked only for
    // programs it has.
    if (listId != kFactoryListId || !name || programIndex < 0 ||
        programIndex >= ostrel_program_count(instrument.get()))
        return kInvalidArgument;
    copy_text(name, ostrel_program_name(instrument.get(), programIndex));
    return kResultOk;
}

tresult plugin::getProgramInfo(ProgramListID, int32, CString, String128) {
    return kResultFalse;  // no attributes beyond the name
}

tresult plugin::hasProgramPitchNames(ProgramListID, int32) {
    return kResultFalse;
}

tresult plugin::getProgramPitchName(ProgramListID, int32, int16, String128) {
    return kResultFalse;
}

UnitID plugin::getSelectedUnit() {
    return kRootUnitId;
}

tresult plugin::selectUnit(UnitID unitId) {
    return unitId == kRootUnitId ? kResultOk : kInvalidArgument;
}

tresult plugin::getUnitByBus(MediaType, BusDirection, int32, int32, UnitID& unitId) {
    // Every bus belongs to the root unit, so the arguments need no check.
    unitId = kRootUnitId;
    return kResultOk;
}

tresult plugin::setUnitProgramData(int32, int32, IBStream*) {
    return kNotImplemented;
}

}  // namespace organ_vst3
