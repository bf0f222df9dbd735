/*
 * Loads a CLAP module, creates one plug-in from it and drives that plug-in from test code. Events
 * added between calls are packed into one byte store, handed to the plug-in through small C
 * callbacks by the next process call or flush, then cleared; what the plug-in sends back collects
 * in out_. Requests the plug-in makes of the host come in through host_callbacks, which finds the
 * instance by host_data and writes them to its records. A thread-local flag marks the audio
 * thread's calls, so one thread can play both roles and main-thread requests made inside them are
 * still counted as errors. The order is load, create, activate, process, deactivate; the module
 * has to outlive its instances, which keep no hold on it.
 */
#include "clap_test_host.h"

#include <algorithm>
#include <cstring>

#include "host/shared_library.h"

namespace clap_test {

namespace {

// Whether this thread is inside one of the audio thread's calls.
thread_local bool t_audio_call = false;

// Marks the calling thread for the length of a scope. The flag is per thread, so a processing
// thread does not make the main thread look like audio. The destructor clears the flag instead of
// restoring it, so these scopes must not nest.
struct audio_call {
    audio_call() { t_audio_call = true; }
    ~audio_call() { t_audio_call = false; }
};

// The event list the plug-in reads: ctx is the instance, events live in its storage.
struct event_list {
    // Both point at the instance's own vectors, not at copies, so the list is good only until the
    // call that built it clears them.
    const std::vector<uint64_t>* storage;
    const std::vector<size_t>* offsets;
};

uint32_t list_size(const clap_input_events* list) {
    return static_cast<uint32_t>(static_cast<const event_list*>(list->ctx)->offsets->size());
}

// Offsets count bytes while the storage holds 8-byte words, hence the byte pointer before the
// addition. The returned event lies inside the storage.
const clap_event_header* list_get(const clap_input_events* list, uint32_t index) {
    const event_list* l = static_cast<const event_list*>(list->ctx);
    if (index >= l->offsets->size()) return nullptr;
    const uint8_t* base = reinterpret_cast<const uint8_t*>(l->storage->data());
    return reinterpret_cast<const clap_event_header*>(base + (*l->offsets)[index]);
}

// Events of another space are refused. Core events of other types get true but leave no record, so
// the plug-in sees a host that accepted them.
bool list_push(const clap_output_events* list, const clap_event_header* event) {
    auto* out = static_cast<std::vector<out_value>*>(list->ctx);
    if (!event || event->space_id != CLAP_CORE_EVENT_SPACE_ID) return false;
    // The capacity reserved by the constructor is the limit, and clear() keeps it: the push that
    // would make the vector reallocate during an audio call is refused instead.
    if (out->size() == out->capacity()) return false;  // full: the host takes no more
    if (event->type == CLAP_EVENT_PARAM_VALUE && event->size >= sizeof(clap_event_param_value)) {
        const auto* v = reinterpret_cast<const clap_event_param_value*>(event);
        out->push_back({event->time, v->param_id, v->value});
    } else if ((event->type == CLAP_EVENT_PARAM_GESTURE_BEGIN ||
                event->type == CLAP_EVENT_PARAM_GESTURE_END) &&
               event->size >= sizeof(clap_event_param_gesture)) {
        const auto* g = reinterpret_cast<const clap_event_param_gesture*>(event);
        out->push_back({event->time, g->param_id, 0.0, event->type});
    }
    return true;
}

// Serves both directions: reading advances `at`, writing appends to the data and leaves `at`
// alone. A `piece` of 0 means no cap.
struct byte_stream {
    std::vector<uint8_t>* data;
    size_t at;
    size_t piece;
};

int64_t stream_read(const clap_istream* stream, void* buffer, uint64_t size) {
    byte_stream* s = static_cast<byte_stream*>(stream->ctx);
    // `at` grows only by clamped amounts, so the subtraction cannot wrap. With 10 bytes, a piece
    // of 3 and requests for 8, the reads return 3, 3, 3, 1 and then 0, which is the end of the
    // stream.
    uint64_t n = std::min<uint64_t>(size, s->data->size() - s->at);
    if (s->piece) n = std::min<uint64_t>(n, s->piece);
    if (n > 0) std::memcpy(buffer, s->data->data() + s->at, static_cast<size_t>(n));
    s->at += static_cast<size_t>(n);
    return static_cast<int64_t>(n);
}

// Takes no more than a piece and returns the count taken, so the plug-in has to offer the rest
// again: 8 bytes with a piece of 3 go as 3, 3 and 2.
int64_t stream_write(const clap_ostream* stream, const void* buffer, uint64_t size) {
    byte_stream* s = static_cast<byte_stream*>(stream->ctx);
    uint64_t n = size;
    if (s->piece) n = std::min<uint64_t>(n, s->piece);
    const uint8_t* b = static_cast<const uint8_t*>(buffer);
    s->data->insert(s->data->end(), b, b + n);
    return static_cast<int64_t>(n);
}

}  // namespace

// The host's entries: the instance is the host record's host_data.
struct host_callbacks {
    static clap_instance* self(const clap_host* host) {
        return static_cast<clap_instance*>(host->host_data);
    }
    // A call on the wrong thread is counted, not refused: the request is still carried out, and
    // the test reads the count afterwards.
    static void check_main(const clap_host* host) {
        if (!is_main_thread(host)) ++self(host)->records_.thread_errors;
    }
    static void request_restart(const clap_host*) {}
    static void request_process(const clap_host*) {}
    static void request_callback(const clap_host* host) {
        ++self(host)->records_.callback_requests;
    }
    static void rescan(const clap_host* host, uint32_t flags) {
        check_main(host);
        ++self(host)->records_.rescans;
        // Flags add up over all rescans, so a test sees their union and not the last set.
        self(host)->records_.rescan_flags |= flags;
    }
    static void clear(const clap_host* host, clap_id, uint32_t) { check_main(host); }
    static void request_flush(const clap_host* host) { ++self(host)->records_.flush_requests; }
    static void mark_dirty(const clap_host* host) {
        check_main(host);
        ++self(host)->records_.dirty_marks;
    }
    // No timer runs here; the period is only recorded. Ids count upwards and are not reused after
    // an unregister, so a stale id finds nothing and gets false.
    static bool register_timer(const clap_host* host, uint32_t period, clap_id* id) {
        check_main(host);
        clap_instance* i = self(host);
        *id = i->next_timer_++;
        i->records_.timers.push_back({*id, period});
        return true;
    }
    static bool unregister_timer(const clap_host* host, clap_id id) {
        check_main(host);
        auto& t = self(host)->records_.timers;
        const auto it =
            std::find_if(t.begin(), t.end(), [id](const auto& e) { return e.first == id; });
        if (it == t.end()) return false;
        t.erase(it);
        return true;
    }
    static bool register_fd(const clap_host* host, int fd, uint32_t flags) {
        check_main(host);
        self(host)->records_.fds.push_back({fd, flags});
        return true;
    }
    static bool modify_fd(const clap_host* host, int fd, uint32_t flags) {
        check_main(host);
        // The comma expression stores the new flags first and then returns true.
        for (auto& e : self(host)->records_.fds)
            if (e.first == fd) return e.second = flags, true;
        return false;
    }
    static bool unregister_fd(const clap_host* host, int fd) {
        check_main(host);
        auto& f = self(host)->records_.fds;
        const auto it =
            std::find_if(f.begin(), f.end(), [fd](const auto& e) { return e.first == fd; });
        if (it == f.end()) return false;
        f.erase(it);
        return true;
    }
    // The test's thread is the main thread, and the audio thread while it processes.
    static bool is_main_thread(const clap_host* host) {
        // The creating thread stops being the main thread while it is inside an audio call, so a
        // single-threaded test still catches main-thread requests made from process.
        return !t_audio_call && std::this_thread::get_id() == self(host)->main_thread_;
    }
    static bool is_audio_thread(const clap_host*) { return t_audio_call; }

    // The tables are static, so pointers the plug-in keeps stay valid, and all instances share
    // them because each entry finds its instance through the host record. Timers and descriptors
    // can be withheld by the options, which looks to the plug-in like a host without them.
    static const void* get_extension(const clap_host* host, const char* id) {
        static const clap_host_params kParams = {rescan, clear, request_flush};
        static const clap_host_state kState = {mark_dirty};
        static const clap_host_timer_support kTimers = {register_timer, unregister_timer};
        static const clap_host_posix_fd_support kFds = {register_fd, modify_fd, unregister_fd};
        static const clap_host_thread_check kThreads = {is_main_thread, is_audio_thread};
        const host_options& o = self(host)->options_;
        if (std::strcmp(id, CLAP_EXT_PARAMS) == 0) return &kParams;
        if (std::strcmp(id, CLAP_EXT_STATE) == 0) return &kState;
        if (std::strcmp(id, CLAP_EXT_TIMER_SUPPORT) == 0) return o.timers ? &kTimers : nullptr;
        if (std::strcmp(id, CLAP_EXT_POSIX_FD_SUPPORT) == 0) return o.fds ? &kFds : nullptr;
        if (std::strcmp(id, CLAP_EXT_THREAD_CHECK) == 0) return &kThreads;
        return nullptr;
    }
};

// Every early return destroys the half-built module, which closes the library; deinit is skipped
// there because initialised_ is still false.
std::unique_ptr<clap_module> clap_module::load(const std::string& path, std::string* error) {
    std::unique_ptr<clap_module> m(new clap_module);
    m->module_ = ostrel_host::open_library(path, error);
    if (!m->module_) return nullptr;
    m->entry_ = static_cast<const clap_plugin_entry*>(
        ostrel_host::library_symbol(m->module_, "clap_entry"));
    if (!m->entry_) {
        *error = "no clap_entry in " + path;
        return nullptr;
    }
    if (!clap_version_is_compatible(m->entry_->clap_version) ||
        m->entry_->clap_version.major != 1) {
        *error = "clap_entry of an incompatible version";
        return nullptr;
    }
    if (!m->entry_->init(path.c_str())) {
        *error = "the entry's init failed";
        return nullptr;
    }
    m->initialised_ = true;
    return m;
}

clap_module::~clap_module() {
    // Has to come before the library closes, since the entry and its code live in it.
    if (initialised_) entry_->deinit();
    ostrel_host::close_library(module_);
}

const clap_plugin_factory* clap_module::factory() const {
    return static_cast<const clap_plugin_factory*>(entry_->get_factory(CLAP_PLUGIN_FACTORY_ID));
}

clap_instance::clap_instance() {
    host_.clap_version = CLAP_VERSION;
    // The plug-in is given the address of host_ and the callbacks come back through this pointer,
    // so an instance must stay where it was built; create therefore makes it on the heap.
    host_.host_data = this;
    host_.name = "Mallowgrove test host";
    host_.vendor = "Mallowgrove";
    host_.url = "";
    host_.version = "1.0";
    host_.get_extension = host_callbacks::get_extension;
    host_.request_restart = host_callbacks::request_restart;
    host_.request_process = host_callbacks::request_process;
    host_.request_callback = host_callbacks::request_callback;
    // Whichever thread runs create becomes the main thread for all later checks.
    main_thread_ = std::this_thread::get_id();
    // Room enough that the plug-in's events never make the host allocate during a call.
    out_.reserve(4096);
}

std::unique_ptr<clap_instance> clap_instance::create(const clap_module& module, const char* id,
                                                     std::string* error, host_options options) {
    const clap_plugin_factory* f = module.factory();
    if (!f) {
        *error = "no plug-in factory";
        return nullptr;
    }
    std::unique_ptr<clap_instance> i(new clap_instance);
    // Set before the plug-in receives the host record, because get_extension answers from these
    // options.
    i->options_ = options;
    i->plugin_ = f->create_plugin(f, &i->host_, id);
    if (!i->plugin_) {
        *error = std::string("no plug-in ") + id;
        return nullptr;
    }
    if (!i->plugin_->init(i->plugin_)) {
        // A plug-in whose init failed must still be destroyed. Clearing the pointer then keeps the
        // destructor from destroying it a second time.
        i->plugin_->destroy(i->plugin_);
        i->plugin_ = nullptr;
        *error = "init failed";
        return nullptr;
    }
    return i;
}

clap_instance::~clap_instance() {
    if (!plugin_) return;
    if (active_) deactivate();
    plugin_->destroy(plugin_);
}

bool clap_instance::activate(double rate, uint32_t min_frames, uint32_t max_frames) {
    if (!plugin_->activate(plugin_, rate, min_frames, max_frames)) return false;
    active_ = true;
    max_frames_ = max_frames;
    // Buffers are sized here, so process need not allocate them; max_frames is thus the longest
    // block that process may be given.
    outputs_.assign(2, std::vector<float>(max_frames));
    // Opened only after the plug-in's activate, which belongs to the main thread; start_processing
    // belongs to the audio thread.
    audio_call on_audio_thread;
    return plugin_->start_processing(plugin_);
}

void clap_instance::deactivate() {
    {
        // The inner braces end the audio mark before the plug-in's deactivate, which is a
        // main-thread call again.
        audio_call on_audio_thread;
        plugin_->stop_processing(plugin_);
    }
    plugin_->deactivate(plugin_);
    active_ = false;
}

namespace {
template <typename T>
void append_event(std::vector<uint64_t>* storage, std::vector<size_t>* offsets, const T& ev) {
    // A byte offset is kept, not a pointer, because the resize may move the storage. Sizes round
    // up to whole words: a 44-byte event takes 6 words, so one added to an empty list puts the
    // next at offset 48.
    const size_t at = storage->size() * sizeof(uint64_t);
    storage->resize(storage->size() + (sizeof(T) + 7) / 8);
    std::memcpy(reinterpret_cast<uint8_t*>(storage->data()) + at, &ev, sizeof(T));
    offsets->push_back(at);
}

clap_event_header header(uint32_t size, uint32_t time, uint16_t type) {
    clap_event_header h{};
    h.size = size;
    h.time = time;
    h.space_id = CLAP_CORE_EVENT_SPACE_ID;
    h.type = type;
    h.flags = 0;
    return h;
}
}  // namespace

// Nothing sorts the events, so callers add them in time order. A key, channel or note_id of -1 is
// CLAP's wildcard.
void clap_instance::add_note(uint16_t type, uint32_t time, int16_t key, int16_t channel,
                             double velocity, int16_t port, int32_t note_id) {
    clap_event_note ev{};
    ev.header = header(sizeof(ev), time, type);
    ev.note_id = note_id;
    ev.port_index = port;
    ev.channel = channel;
    ev.key = key;
    ev.velocity = velocity;
    append_event(&storage_, &offsets_, ev);
}

void clap_instance::add_midi(uint32_t time, uint8_t status, uint8_t data1, uint8_t data2) {
    clap_event_midi ev{};
    ev.header = header(sizeof(ev), time, CLAP_EVENT_MIDI);
    ev.port_index = 0;
    ev.data[0] = status;
    ev.data[1] = data1;
    ev.data[2] = data2;
    append_event(&storage_, &offsets_, ev);
}

void clap_instance::add_param(uint32_t time, clap_id id, double value, uint16_t type,
                              uint16_t space) {
    clap_event_param_value ev{};
    ev.header = header(sizeof(ev), time, type);
    ev.header.space_id = space;
    ev.param_id = id;
    // Without a cookie the plug-in has to find the parameter by its id; the -1 fields below
    // address the change to the whole plug-in and not to single notes.
    ev.cookie = nullptr;
    ev.note_id = -1;
    ev.port_index = -1;
    ev.channel = -1;
    ev.key = -1;
    ev.value = value;
    append_event(&storage_, &offsets_, ev);
}

clap_process_status clap_instance::process(uint32_t frames) {
    // The whole buffer is filled, not just `frames`, so writes past the end of a short block show
    // up too.
    for (auto& o : outputs_) std::fill(o.begin(), o.end(), 1234.5f);
    event_list events{&storage_, &offsets_};
    const clap_input_events in = {&events, list_size, list_get};
    out_.clear();
    const clap_output_events out = {&out_, list_push};
    float* channels[2] = {outputs_[0].data(), outputs_[1].data()};
    clap_audio_buffer buffer{};
    buffer.data32 = channels;
    buffer.channel_count = 2;
    clap_process p{};
    // -1 tells the plug-in that no steady time is available. The zeroed rest of the struct means
    // no audio inputs and no transport.
    p.steady_time = -1;
    p.frames_count = frames;
    p.audio_outputs = &buffer;
    p.audio_outputs_count = 1;
    p.in_events = &in;
    p.out_events = &out;
    clap_process_status status;
    {
        audio_call on_audio_thread;
        status = plugin_->process(plugin_, &p);
    }
    // Adds at most one per call, however many events are out of order. Equal times are fine: 0, 5,
    // 5 counts nothing, while 0, 5, 3 counts one.
    for (size_t i = 1; i < out_.size(); ++i) {
        if (out_[i].time < out_[i - 1].time) {
            ++records_.unordered_out;
            break;
        }
    }
    // Each event is delivered once; out_ stays until the next process or flush, for the test to
    // read.
    storage_.clear();
    offsets_.clear();
    return status;
}

void clap_instance::flush() {
    const auto* params = extension<clap_plugin_params>(CLAP_EXT_PARAMS);
    event_list events{&storage_, &offsets_};
    const clap_input_events in = {&events, list_size, list_get};
    out_.clear();
    const clap_output_events out = {&out_, list_push};
    // Active, a flush comes from the audio thread; inactive, from the main thread.
    if (active_) {
        audio_call on_audio_thread;
        params->flush(plugin_, &in, &out);
    } else {
        params->flush(plugin_, &in, &out);
    }
    storage_.clear();
    offsets_.clear();
}

// A result of -1.0 also stands for a refused id, so it tells the two apart only for parameters
// whose range excludes -1.
double clap_instance::value(clap_id id) {
    const auto* params = extension<clap_plugin_params>(CLAP_EXT_PARAMS);
    double v = -1.0;
    if (!params->get_value(plugin_, id, &v)) return -1.0;
    return v;
}

std::string clap_instance::text(clap_id id, double value) {
    const auto* params = extension<clap_plugin_params>(CLAP_EXT_PARAMS);
    char text[256] = {};
    if (!params->value_to_text(plugin_, id, value, text, sizeof(text))) return "(none)";
    return text;
}

bool clap_instance::from_text(clap_id id, const char* text, double* value) {
    const auto* params = extension<clap_plugin_params>(CLAP_EXT_PARAMS);
    return params->text_to_value(plugin_, id, text, value);
}

bool clap_instance::save(std::vector<uint8_t>* data, size_t piece) {
    const auto* state = extension<clap_plugin_state>(CLAP_EXT_STATE);
    // The vector ends up holding this save alone; if the plug-in fails midway, the bytes written
    // so far remain.
    data->clear();
    byte_stream s{data, 0, piece};
    const clap_ostream stream = {&s, stream_write};
    return state->save(plugin_, &stream);
}

bool clap_instance::load(const std::vector<uint8_t>& data, size_t piece) {
    const auto* state = extension<clap_plugin_state>(CLAP_EXT_STATE);
    // The stream struct wants a mutable vector, so it reads from a copy that lives until load
    // returns and the caller's data stays untouched.
    std::vector<uint8_t> copy = data;
    byte_stream s{&copy, 0, piece};
    const clap_istream stream = {&s, stream_read};
    return state->load(plugin_, &stream);
}

}  // namespace clap_test
