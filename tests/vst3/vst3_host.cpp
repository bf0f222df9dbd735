/*
 * The host's side of the tests: objects handed to the plug-in, and the loading and driving of the
 * bundle itself. A module is loaded first and yields the factory. An instance made from that
 * factory holds the component, its processor and its controller, and must be destroyed while the
 * module is still loaded. After start, each block goes through process, which feeds in parameter
 * changes and events and passes whatever the component reported on to the controller. Streams,
 * queues and lists are plain vectors, so a test can fill them beforehand and inspect them
 * afterwards.
 */
#include "vst3_host.h"

#include <algorithm>
#include <cstring>

#include "host/shared_library.h"

namespace vst3_host {

using namespace vst3;

// A short or empty read is not an error: the result is kResultOk and only `got` tells how much
// came. The caller has to loop or compare counts.
tresult memory_stream::read(void* buffer, int32 n, int32* got) {
    if (n < 0) return kInvalidArgument;
    // With 10 bytes stored, position 8 and n 4, take is 2; a read_limit of 1 then cuts it to 1.
    int64_t take = std::min<int64_t>(n, static_cast<int64_t>(bytes.size()) - position);
    if (read_limit > 0) take = std::min<int64_t>(take, read_limit);
    // A seek may have left the position beyond the end, which makes the remainder negative; such a
    // read delivers nothing and leaves the position where it is.
    if (take < 0) take = 0;
    if (take > 0) std::memcpy(buffer, bytes.data() + position, static_cast<size_t>(take));
    position += take;
    if (got) *got = static_cast<int32>(take);
    return kResultOk;
}

tresult memory_stream::write(void* buffer, int32 n, int32* wrote) {
    if (n < 0) return kInvalidArgument;
    const size_t end = static_cast<size_t>(position) + static_cast<size_t>(n);
    // Writing in the middle overwrites and grows the vector only when needed: 10 bytes, position 8
    // and n 4 give a size of 12, with the last two old bytes replaced. After a seek past the end,
    // the gap is filled with zeros.
    if (bytes.size() < end) bytes.resize(end);
    std::memcpy(bytes.data() + position, buffer, static_cast<size_t>(n));
    position += n;
    if (wrote) *wrote = n;
    return kResultOk;
}

tresult memory_stream::seek(int64 pos, int32 mode, int64* result) {
    // A mode other than current or end counts from the start.
    const int64_t base = mode == IBStream::kIBSeekCur   ? position
                         : mode == IBStream::kIBSeekEnd ? static_cast<int64_t>(bytes.size())
                                                        : 0;
    // Only a target before the start is refused, and the position then stays unchanged. A target
    // past the end is accepted.
    if (base + pos < 0) return kInvalidArgument;
    position = base + pos;
    if (result) *result = position;
    return kResultOk;
}

tresult memory_stream::tell(int64* pos) {
    if (pos) *pos = position;
    return kResultOk;
}

tresult value_queue::getPoint(int32 index, int32& offset, ParamValue& value) {
    if (index < 0 || index >= getPointCount()) return kInvalidArgument;
    offset = points[static_cast<size_t>(index)].first;
    value = points[static_cast<size_t>(index)].second;
    return kResultOk;
}

// Points keep the order of the calls; nothing sorts them by offset, so a test adds them in the
// order the plug-in should see.
tresult value_queue::addPoint(int32 offset, ParamValue value, int32& index) {
    index = getPointCount();
    points.emplace_back(offset, value);
    return kResultOk;
}

void parameter_changes::add(ParamID id, int32_t offset, double value) {
    int32 index = 0;
    // `index` serves twice: it first receives the queue's place in the list, then the point's
    // place in the queue. Neither is needed here.
    addParameterData(id, index)->addPoint(offset, value, index);
}

double parameter_changes::last_value(ParamID id) const {
    // Queues emptied by clear_points remain in the list, so an empty one counts as no value. The
    // -1 lies outside the normalized range 0 to 1 and cannot be mistaken for a reported value.
    for (const auto& q : queues)
        if (q->id == id && !q->points.empty()) return q->points.back().second;
    return -1.0;
}

IParamValueQueue* parameter_changes::getParameterData(int32 index) {
    if (index < 0 || index >= getParameterCount()) return nullptr;
    return queues[static_cast<size_t>(index)].get();
}

// Returns the existing queue for an id before making one, so a parameter has at most one queue and
// repeated adds gather their points there. The queues are held by pointer, so a pointer returned
// earlier stays valid when the vector grows.
IParamValueQueue* parameter_changes::addParameterData(const ParamID& id, int32& index) {
    for (size_t i = 0; i < queues.size(); ++i) {
        if (queues[i]->id == id) {
            index = static_cast<int32>(i);
            return queues[i].get();
        }
    }
    queues.push_back(std::make_unique<value_queue>());
    queues.back()->id = id;
    index = static_cast<int32>(queues.size() - 1);
    return queues.back().get();
}

void event_list::note_on(int32_t offset, int channel, int pitch, float velocity) {
    Event e{};
    e.sampleOffset = offset;
    e.type = Event::kNoteOnEvent;
    e.noteOn.channel = static_cast<int16>(channel);
    e.noteOn.pitch = static_cast<int16>(pitch);
    e.noteOn.velocity = velocity;
    // The note carries no id of its own, so a note-off is matched to it by channel and pitch.
    e.noteOn.noteId = -1;
    events.push_back(e);
}

void event_list::note_off(int32_t offset, int channel, int pitch) {
    Event e{};
    e.sampleOffset = offset;
    e.type = Event::kNoteOffEvent;
    e.noteOff.channel = static_cast<int16>(channel);
    e.noteOff.pitch = static_cast<int16>(pitch);
    e.noteOff.noteId = -1;
    events.push_back(e);
}

tresult event_list::getEvent(int32 index, Event& e) {
    if (index < 0 || index >= getEventCount()) return kInvalidArgument;
    e = events[static_cast<size_t>(index)];
    return kResultOk;
}

tresult event_list::addEvent(Event& e) {
    events.push_back(e);
    return kResultOk;
}

tresult host_frame::queryInterface(const TUID iid, void** obj) {
    *obj = nullptr;
    // The casts matter: the two base interfaces sit at different addresses within this object, and
    // the caller uses the void pointer as exactly the interface it asked for. Both share one
    // reference count, which lets a test see whether the view gave everything back.
    if (uid_equal(iid, kFUnknownIid) || uid_equal(iid, kIPlugFrameIid))
        *obj = static_cast<IPlugFrame*>(this);
    else if (run_loop && uid_equal(iid, linux_ui::kIRunLoopIid))
        *obj = static_cast<linux_ui::IRunLoop*>(this);
    else
        return kNoInterface;
    ++refs;
    return kResultOk;
}

tresult host_frame::registerEventHandler(linux_ui::IEventHandler* handler,
                                         linux_ui::FileDescriptor fd) {
    if (!handler) return kInvalidArgument;
    handlers.emplace_back(handler, fd);
    return kResultOk;
}

// Drops every registration of this handler, whatever its descriptor. Removing one that was not
// registered is reported as an invalid argument.
tresult host_frame::unregisterEventHandler(linux_ui::IEventHandler* handler) {
    const size_t before = handlers.size();
    handlers.erase(std::remove_if(handlers.begin(), handlers.end(),
                                  [handler](const auto& h) { return h.first == handler; }),
                   handlers.end());
    return handlers.size() < before ? kResultOk : kInvalidArgument;
}

tresult host_frame::registerTimer(linux_ui::ITimerHandler* handler, linux_ui::TimerInterval ms) {
    if (!handler) return kInvalidArgument;
    timers.emplace_back(handler, ms);
    return kResultOk;
}

tresult host_frame::unregisterTimer(linux_ui::ITimerHandler* handler) {
    const size_t before = timers.size();
    timers.erase(std::remove_if(timers.begin(), timers.end(),
                                [handler](const auto& t) { return t.first == handler; }),
                 timers.end());
    return timers.size() < before ? kResultOk : kInvalidArgument;
}

namespace {

#if defined(_WIN32)
constexpr const char* kBinaryDir = "/Contents/x86_64-win/";
constexpr const char* kBinarySuffix = ".vst3";
constexpr const char* kEntry = "InitDll";
constexpr const char* kExit = "ExitDll";
#else
constexpr const char* kBinaryDir = "/Contents/x86_64-linux/";
constexpr const char* kBinarySuffix = ".so";
constexpr const char* kEntry = "ModuleEntry";
constexpr const char* kExit = "ModuleExit";
#endif

}  // namespace

// For a bundle /b/Foo.vst3 on Linux the name is Foo.vst3, the stem Foo and the path
// /b/Foo.vst3/Contents/x86_64-linux/Foo.so. The bundle path must not end in a slash, or the name
// comes out empty.
std::unique_ptr<module> module::load(const std::string& bundle, std::string* error) {
    const std::string name = bundle.substr(bundle.find_last_of('/') + 1);
    const std::string stem = name.substr(0, name.rfind(".vst3"));
    const std::string path = bundle + kBinaryDir + stem + kBinarySuffix;
    std::unique_ptr<module> m(new module);
    m->handle_ = ostrel_host::open_library(path, error);
    if (!m->handle_) return nullptr;
    auto get_factory = reinterpret_cast<IPluginFactory* (*)()>(m->symbol("GetPluginFactory"));
    // All three symbols are checked before any is called, so a library lacking one is turned away
    // without being entered.
    if (!m->symbol(kEntry) || !get_factory || !m->symbol(kExit)) {
        *error = path + ": an entry is missing";
        return nullptr;
    }
#if defined(_WIN32)
    const bool entered = reinterpret_cast<bool (*)()>(m->symbol(kEntry))();
#else
    // Here the entry receives the library's own handle; the Windows entry above takes no argument.
    const bool entered = reinterpret_cast<bool (*)(void*)>(m->symbol(kEntry))(m->handle_);
#endif
    if (!entered) {
        *error = std::string(kEntry) + " failed";
        return nullptr;
    }
    // The factory is asked for only once the entry has succeeded.
    m->factory_ = get_factory();
    if (!m->factory_) {
        *error = "no factory";
        return nullptr;
    }
    TUID iid;
    uid_copy(iid, kIPluginFactory2Iid);
    void* f2 = nullptr;
    // The second factory interface is optional: without it factory2_ stays null and loading still
    // succeeds. When present it holds a reference of its own.
    if (m->factory_->queryInterface(iid, &f2) == kResultOk)
        m->factory2_ = static_cast<IPluginFactory2*>(f2);
    return m;
}

void* module::symbol(const char* name) const {
    if (!handle_) return nullptr;
    return ostrel_host::library_symbol(handle_, name);
}

// The order is fixed: factory references go first, then the module's exit runs, and the library is
// unloaded last, because the code behind all of these calls lives in it.
module::~module() {
    if (factory2_) factory2_->release();
    if (factory_) factory_->release();
    if (handle_) {
        auto exit = reinterpret_cast<bool (*)()>(symbol(kExit));
        if (exit) exit();
        ostrel_host::close_library(handle_);
    }
}

namespace {
// Gives null for a null source or an unsupported interface. A pointer it does return carries a
// reference, which ~instance releases.
template <class T>
T* query(FUnknown* from, const uid_words& iid) {
    TUID id;
    uid_copy(id, iid);
    void* obj = nullptr;
    if (!from || from->queryInterface(id, &obj) != kResultOk) return nullptr;
    return static_cast<T*>(obj);
}
}  // namespace

std::unique_ptr<instance> instance::create(const module& m, const uid_words& cid,
                                           std::string* error) {
    std::unique_ptr<instance> p(new instance);
    TUID class_id, iid;
    uid_copy(class_id, cid);
    uid_copy(iid, kIComponentIid);
    void* obj = nullptr;
    // The factory takes ids as FIDString, but what is passed is the raw bytes of the id, not
    // readable text.
    if (m.factory()->createInstance(reinterpret_cast<FIDString>(class_id),
                                    reinterpret_cast<FIDString>(iid), &obj) != kResultOk ||
        !obj) {
        *error = "createInstance failed";
        return nullptr;
    }
    p->component = static_cast<IComponent*>(obj);
    if (p->component->initialize(nullptr) != kResultOk) {
        *error = "initialize failed";
        return nullptr;
    }
    p->processor = query<IAudioProcessor>(p->component, kIAudioProcessorIid);
    p->controller = query<IEditController>(p->component, kIEditControllerIid);
    // The component may be its own controller; otherwise a separate object is made from the class
    // id it names. Only the separate one is initialised here, since the other was initialised with
    // the component.
    if (!p->controller) {
        TUID controller_cid;
        if (p->component->getControllerClassId(controller_cid) == kResultOk) {
            uid_copy(iid, kIEditControllerIid);
            if (m.factory()->createInstance(reinterpret_cast<FIDString>(controller_cid),
                                            reinterpret_cast<FIDString>(iid), &obj) == kResultOk)
                p->controller = static_cast<IEditController*>(obj);
            if (p->controller) p->controller->initialize(nullptr);
        }
    }
    if (!p->processor || !p->controller) {
        *error = "no processor or no controller";
        return nullptr;
    }
    // The mapping may be missing; midi_controller then returns false.
    p->mapping = query<IMidiMapping>(p->controller, kIMidiMappingIid);
    p->controller->setComponentHandler(&p->handler);
    return p;
}

// The handler is a member of this instance, so the controller is made to let go of it first. Both
// objects are terminated while all references are still held, and the releases follow. The null
// checks let this also clean up after a create that stopped halfway.
instance::~instance() {
    if (controller) {
        controller->setComponentHandler(nullptr);
        controller->terminate();
    }
    if (component) {
        component->setActive(false);
        component->terminate();
    }
    if (mapping) mapping->release();
    if (controller) controller->release();
    if (processor) processor->release();
    if (component) component->release();
}

// Sets up no input and one stereo output. Arrangement and setup come before activation, and
// processing is switched on last; the first refusal ends the sequence with false.
bool instance::start(double rate, int32_t max_block) {
    SpeakerArrangement stereo = kStereo;
    if (processor->setBusArrangements(nullptr, 0, &stereo, 1) != kResultTrue) return false;
    ProcessSetup setup{kRealtime, kSample32, max_block, rate};
    if (processor->setupProcessing(setup) != kResultOk) return false;
    if (component->setActive(1) != kResultOk) return false;
    return processor->setProcessing(1) == kResultOk;
}

// `frames` should not exceed the max_block given to start, as nothing here checks it.
tresult instance::process(int32_t frames, parameter_changes* changes, event_list* events) {
    out_.resize(2);
    // The buffers start at 7 rather than 0, so samples the component did not write can be told
    // from silence.
    for (auto& o : out_) o.assign(static_cast<size_t>(std::max(frames, 0)), 7.0f);
    float* channels[2] = {out_[0].data(), out_[1].data()};
    AudioBusBuffers bus{};
    bus.numChannels = 2;
    bus.channelBuffers32 = channels;
    ProcessData data{};
    data.processMode = kRealtime;
    data.symbolicSampleSize = kSample32;
    data.numSamples = frames;
    data.numOutputs = frames > 0 ? 1 : 0;
    data.outputs = frames > 0 ? &bus : nullptr;
    data.inputParameterChanges = changes;
    // Old points must go before the call, or they would be handed to the controller a second time
    // below.
    reported.clear_points();
    data.outputParameterChanges = &reported;
    data.inputEvents = events;
    const tresult r = processor->process(data);
    // What the component reported reaches the controller, as a host hands it on (an empty
    // queue is one a block before this one filled).
    for (const auto& q : reported.queues)
        for (const auto& point : q->points) controller->setParamNormalized(q->id, point.second);
    return r;
}

bool instance::midi_controller(parameter_changes* changes, int32_t offset, int channel, int number,
                               int value) {
    ParamID id = 0;
    if (!mapping ||
        mapping->getMidiControllerAssignment(0, static_cast<int16>(channel),
                                             static_cast<CtrlNumber>(number), id) != kResultTrue)
        return false;
    // Controller value 127 becomes 1.0 and 64 about 0.504. The change is only queued; it takes
    // effect when the caller passes `changes` to process.
    changes->add(id, offset, value / 127.0);
    return true;
}

std::vector<uint8_t> instance::state() {
    memory_stream s;
    component->getState(&s);
    return s.bytes;
}

// The returned result is the component's alone; the controller's is not looked at.
tresult instance::set_state(const std::vector<uint8_t>& bytes, int32_t read_limit) {
    memory_stream s;
    s.bytes = bytes;
    s.read_limit = read_limit;
    const tresult r = component->setState(&s);
    // The component's reading has moved the first stream's position, so the controller gets a
    // fresh one that starts at 0 with the same read limit.
    memory_stream again;
    again.bytes = bytes;
    again.read_limit = read_limit;
    controller->setComponentState(&again);
    return r;
}

// The path is fixed at compile time by a macro.
std::string built_bundle() {
    return OSTREL_VST3_BUNDLE;
}

std::string utf8(const TChar* text) {
    std::string out;
    for (size_t i = 0; text[i] != 0 && i < 128; ++i) out.push_back(static_cast<char>(text[i]));
    return out;
}

}  // namespace vst3_host
