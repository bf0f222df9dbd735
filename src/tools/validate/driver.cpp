/*
 * Drives a plug-in through its audio calls and judges what comes back. Events are collected in an
 * EventBlock beforehand; Instance::run then fences the buffers, delivers the events and the block
 * between rt::enter and rt::leave, and inspects the guards. The scan and peak methods read those
 * same buffers afterwards, so their answers describe the latest block until the next run
 * overwrites it. Creating an instance does not start it; that is a separate call, which play
 * leaves to its caller. Report and stage carry the findings and the current activity out as text.
 */
#include "tools/validate/driver.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace validate {

// Text beyond 1023 characters is cut off, since vsnprintf keeps the last byte for the terminator.
std::string format(const char* fmt, ...) {
    char buffer[1024];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(buffer, sizeof buffer, fmt, args);
    va_end(args);
    return buffer;
}

namespace {
// A plain array with static storage, so it can be read after a crash without allocating.
char stage_text[256] = "starting";
}

// Copies the text, cut to 255 characters, so the caller's string need not outlive the call.
void stage(const char* what) {
    std::snprintf(stage_text, sizeof stage_text, "%s", what);
}
const char* current_stage() {
    return stage_text;
}

void Report::note(const char* fmt, ...) {
    char buffer[1024];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(buffer, sizeof buffer, fmt, args);
    va_end(args);
    std::printf("      %s\n", buffer);
    // Flushed at once, because buffered output would be lost if the plug-in crashed the process.
    std::fflush(stdout);
}

void Report::fail(const char* fmt, ...) {
    // Counting goes on past the print limit, so failures() stays exact: with 40 failures, 25 are
    // printed, then the cut-off notice, and the count still reads 40.
    ++failures_;
    if (failures_ > 25) return;  // the first findings tell the story
    char buffer[1024];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(buffer, sizeof buffer, fmt, args);
    va_end(args);
    std::printf("      fail: %s\n", buffer);
    if (failures_ == 25) std::printf("      (further failures not shown)\n");
    std::fflush(stdout);
}

// ---- events -------------------------------------------------------------------------------

void EventBlock::clear() {
    // Sysex records point into dumps_, so both are emptied together.
    records_.clear();
    dumps_.clear();
}

void EventBlock::midi(int32_t frame, uint8_t status, uint8_t data1, uint8_t data2) {
    VstMidiEvent e{};
    e.type = kVstMidiType;
    e.byteSize = sizeof(VstMidiEvent);
    e.deltaFrames = frame;
    e.midiData[0] = static_cast<char>(status);
    e.midiData[1] = static_cast<char>(data1);
    e.midiData[2] = static_cast<char>(data2);
    records_.emplace_back();
    std::memcpy(records_.back().bytes, &e, sizeof e);
}

void EventBlock::sysex(int32_t frame, const std::vector<uint8_t>* bytes) {
    VstMidiSysexEvent e{};
    e.type = kVstSysExType;
    e.byteSize = sizeof(VstMidiSysexEvent) - 8;
    e.deltaFrames = frame;
    if (bytes) {
        // Copies the dump, so the caller's vector may go away. Each copy sits behind its own
        // unique_ptr, which keeps the address in sysexDump valid when dumps_ itself reallocates.
        // With null bytes the length and pointer stay zero.
        dumps_.push_back(std::make_unique<std::vector<uint8_t>>(*bytes));
        e.dumpBytes = static_cast<VstInt32>(bytes->size());
        e.sysexDump = reinterpret_cast<char*>(dumps_.back()->data());
    }
    records_.emplace_back();
    std::memcpy(records_.back().bytes, &e, sizeof e);
}

// Builds a record whose type and claimed size are stored as given, without comparing the size to
// the real record.
void EventBlock::raw(int32_t type, int32_t byte_size, int32_t frame) {
    VstEvent e{};
    e.type = type;
    e.byteSize = byte_size;
    e.deltaFrames = frame;
    records_.emplace_back();
    // The fill has to come first: the copy then overwrites the front, leaving 0xFF just in the
    // bytes beyond sizeof(VstEvent).
    std::memset(records_.back().bytes, 0xFF, sizeof(Record));
    std::memcpy(records_.back().bytes, &e, sizeof e);
}

// Points into records_, whose elements can move when it grows, so the list is rebuilt on each
// call, after the last event has been added.
VstEvents* EventBlock::list() {
    const size_t header = offsetof(VstEvents, events);
    const size_t slots = std::max<size_t>(records_.size(), 2);
    // Elements of VstIntPtr give the block pointer alignment, and the extra one covers the
    // division's remainder. With 8-byte pointers and a 16-byte header, five events need 56 bytes,
    // and 56 / 8 + 1 reserves eight elements.
    storage_.assign((header + slots * sizeof(VstEvent*)) / sizeof(VstIntPtr) + 1, 0);
    VstEvents* l = reinterpret_cast<VstEvents*>(storage_.data());
    l->numEvents = static_cast<VstInt32>(records_.size());
    for (size_t i = 0; i < records_.size(); ++i)
        l->events[i] = reinterpret_cast<VstEvent*>(records_[i].bytes);
    return l;
}

// ---- output scans -------------------------------------------------------------------------

void Scan::merge(const Scan& o) {
    // The index is taken over without an offset, so after merging several blocks it counts from
    // the start of the block that reported it, not from the start of the run.
    if (first_bad < 0 && o.first_bad >= 0) first_bad = o.first_bad;
    nans += o.nans;
    infs += o.infs;
    subnormals += o.subnormals;
    peak = std::max(peak, o.peak);
}

std::string Scan::describe() const {
    return format("%ld NaN, %ld infinite, %ld subnormal samples", nans, infs, subnormals);
}

Scan scan(const float* x, long n) {
    Scan s;
    for (long i = 0; i < n; ++i) {
        float v = x[i];
        float a = std::fabs(v);
        // NaN is the one value unequal to itself. This depends on IEEE comparisons, which
        // fast-math options would let the compiler drop.
        if (v != v) {
            ++s.nans;
        } else if (a > FLT_MAX) {
            ++s.infs;
        } else {
            if (a != 0.f && a < FLT_MIN) ++s.subnormals;
            if (a > s.peak) s.peak = a;
            continue;
        }
        if (s.first_bad < 0) s.first_bad = i;
    }
    // Runs just when the first pass found subnormals but nothing non-finite. A NaN at frame 90
    // therefore takes precedence over a subnormal at frame 3, and first_bad is 90.
    for (long i = 0; s.first_bad < 0 && s.subnormals && i < n; ++i) {
        float a = std::fabs(x[i]);
        if (a != 0.f && a < FLT_MIN) s.first_bad = i;
    }
    return s;
}

// ---- instances ----------------------------------------------------------------------------

namespace {
// A quiet NaN with a payload no arithmetic produces: a frame still holding it was never written.
constexpr uint32_t kUnwritten = 0x7FC0DEADu;
// Also a NaN, but different from kUnwritten, so a guard sample cannot be mistaken for an untouched
// frame.
constexpr uint32_t kFence = 0x7FA5A5A5u;

float from_bits(uint32_t b) {
    float f;
    std::memcpy(&f, &b, 4);
    return f;
}
// The markers are NaNs and would compare unequal even to themselves as floats, so the checks
// compare bit patterns.
uint32_t bits(float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}
}  // namespace

std::unique_ptr<Instance> Instance::create(const std::string& path, std::string* error) {
    auto plugin = ostrel_host::vst_host_plugin::load(path, error);
    if (!plugin) return nullptr;
    std::unique_ptr<Instance> inst(new Instance());
    inst->plugin_ = std::move(plugin);
    inst->outputs_ = std::max(inst->plugin_->effect()->numOutputs, 0);
    // At least two buffers exist even for a plug-in with fewer outputs. The checks loop over
    // outputs_, so with one output the second buffer is supplied but not inspected.
    int channels = std::max(inst->outputs_, 2);
    inst->outputs_buf_.resize(channels);
    inst->inputs_buf_.resize(std::max(inst->plugin_->effect()->numInputs, 2));
    inst->out_ptrs_.resize(channels);
    inst->in_ptrs_.resize(inst->inputs_buf_.size());
    return inst;
}

void Instance::start(float rate, int block) {
    plugin_->open();
    plugin_->set_sample_rate(rate);
    plugin_->set_block_size(block);
    plugin_->mains_changed(true);
}

// Does not switch mains off and on; a caller that wants the change made while suspended must call
// suspend and resume around it.
void Instance::set_rate(float rate) {
    plugin_->set_sample_rate(rate);
}
void Instance::set_block(int block) {
    plugin_->set_block_size(block);
}

// Lays out each output as guard, frames, guard. For 256 frames that is 384 samples: guards at 0 to
// 63 and 320 to 383, with the plug-in's pointer at 64. Buffers grow but do not shrink, so a
// smaller block gets its rear guard directly behind its own last frame.
void Instance::fence(int frames) {
    const size_t need = static_cast<size_t>(std::max(frames, 1)) + 2 * kGuard;
    for (size_t c = 0; c < outputs_buf_.size(); ++c) {
        auto& b = outputs_buf_[c];
        if (b.size() < need) b.resize(need);
        std::fill(b.begin(), b.begin() + kGuard, from_bits(kFence));
        std::fill(b.begin() + kGuard, b.begin() + kGuard + frames, from_bits(kUnwritten));
        std::fill(b.begin() + kGuard + frames, b.begin() + kGuard + frames + kGuard,
                  from_bits(kFence));
        // Set again on each call because the resize may have moved the samples.
        out_ptrs_[c] = b.data() + kGuard;
    }
    for (size_t c = 0; c < inputs_buf_.size(); ++c) {
        auto& b = inputs_buf_[c];
        if (b.size() < need) b.assign(need, 0.f);
        in_ptrs_[c] = b.data() + kGuard;
    }
}

bool Instance::check_fence(int frames, std::string* why) const {
    for (int c = 0; c < outputs_; ++c) {
        const float* b = outputs_buf_[c].data();
        for (int i = 0; i < kGuard; ++i) {
            // Searching from the outermost sample makes the message give the furthest reach within
            // the guard: damage first seen at i = 60 is reported as 4 frames before the start.
            if (bits(b[i]) != kFence) {
                *why = format("wrote %d frames before the start of output %d (block of %d)",
                              kGuard - i, c, frames);
                return false;
            }
        }
        for (int i = 0; i < kGuard; ++i) {
            if (bits(b[kGuard + frames + i]) != kFence) {
                *why = format("wrote past the end of output %d: frame %d of a block of %d", c,
                              frames + i, frames);
                return false;
            }
        }
        for (int i = 0; i < frames; ++i) {
            if (bits(b[kGuard + i]) == kUnwritten) {
                *why = format("left frame %d of output %d unwritten (block of %d)", i, c, frames);
                return false;
            }
        }
    }
    return true;
}

bool Instance::run(EventBlock* events, int frames, std::string* why) {
    // The list and the fences are prepared before rt::enter, so their allocations are not counted
    // against the plug-in. The calls below go straight to the AEffect for the same reason,
    // bypassing the host layer.
    VstEvents* list = events && events->size() ? events->list() : nullptr;
    fence(frames);
    AEffect* e = plugin_->effect();
    rt::enter();
    if (list) e->dispatcher(e, effProcessEvents, 0, 0, list, 0.f);
    if (e->processReplacing) e->processReplacing(e, in_ptrs_.data(), out_ptrs_.data(), frames);
    rt::leave();
    last_frames_ = std::max(frames, 0);
    // Reported after rt::leave, since assigning the message may allocate.
    if (!e->processReplacing) {
        *why = "has no processReplacing";
        return false;
    }
    return check_fence(last_frames_, why);
}

bool Instance::run_accumulating(EventBlock* events, int frames, float prefill, std::string* why) {
    VstEvents* list = events && events->size() ? events->list() : nullptr;
    fence(frames);
    // Replaces the kUnwritten marks, which as NaNs would spoil whatever is added to them. As a
    // result check_fence can report guard damage here, but not frames left unwritten.
    for (size_t c = 0; c < outputs_buf_.size(); ++c)
        std::fill(out_ptrs_[c], out_ptrs_[c] + std::max(frames, 0), prefill);
    AEffect* e = plugin_->effect();
    if (!e->process) {
        *why = "has no accumulating entry";
        return false;
    }
    rt::enter();
    if (list) e->dispatcher(e, effProcessEvents, 0, 0, list, 0.f);
    e->process(e, in_ptrs_.data(), out_ptrs_.data(), frames);
    rt::leave();
    last_frames_ = std::max(frames, 0);
    return check_fence(last_frames_, why);
}

Scan Instance::last_scan() const {
    Scan s;
    for (int c = 0; c < outputs_; ++c) s.merge(scan(out(c), last_frames_));
    return s;
}

float Instance::last_peak(int from) const {
    float p = 0.f;
    for (int c = 0; c < outputs_; ++c)
        for (int i = std::max(from, 0); i < last_frames_; ++i) {
            float a = std::fabs(out(c)[i]);
            // The self-comparison skips NaN samples; infinities still count. If from lies at or
            // past the end of the block the peak is 0.
            if (a == a && a > p) p = a;
        }
    return p;
}

// ---- interposer ---------------------------------------------------------------------------

namespace rt {
namespace {
typedef void (*guard_fn)(void);
typedef void (*take_fn)(uint64_t*);
struct Probe {
    guard_fn enter = nullptr, leave = nullptr;
    take_fn take = nullptr;
    Probe() {
#if !defined(_WIN32)
        enter = reinterpret_cast<guard_fn>(dlsym(RTLD_DEFAULT, "ostrel_rtprobe_enter"));
        leave = reinterpret_cast<guard_fn>(dlsym(RTLD_DEFAULT, "ostrel_rtprobe_leave"));
        take = reinterpret_cast<take_fn>(dlsym(RTLD_DEFAULT, "ostrel_rtprobe_take"));
        // All or nothing: with one symbol missing, arming without a way to read the counts would
        // be useless, so the three are cleared and available() returns false.
        if (!enter || !leave || !take) enter = leave = nullptr, take = nullptr;
#endif
    }
};
// The static makes the lookup happen once. When enter is the first caller, the lookup completes
// before counting is armed.
const Probe& probe() {
    static const Probe p;
    return p;
}
}  // namespace

bool available() {
    return probe().take != nullptr;
}
void enter() {
    if (probe().enter) probe().enter();
}
void leave() {
    if (probe().leave) probe().leave();
}
Counts take() {
    Counts c;
    if (!probe().take) return c;
    uint64_t v[8] = {};
    probe().take(v);
    // The slot order is a contract with the library behind ostrel_rtprobe_take; reordering one
    // side alone would put counts under the wrong names.
    c.malloc = v[0], c.free = v[1], c.realloc = v[2], c.calloc = v[3];
    c.news = v[4], c.deletes = v[5], c.locks = v[6], c.sleeps = v[7];
    return c;
}
std::string Counts::describe() const {
    std::string s;
    const struct {
        const char* name;
        uint64_t n;
    } items[] = {{"malloc", malloc}, {"free", free},      {"realloc", realloc},  {"calloc", calloc},
                 {"new", news},      {"delete", deletes}, {"mutex lock", locks}, {"sleep", sleeps}};
    // Zero counts are left out: two mallocs and one lock give "2 malloc, 1 mutex lock", and no
    // counts at all give "none".
    for (const auto& it : items) {
        if (!it.n) continue;
        if (!s.empty()) s += ", ";
        s += format("%llu %s", static_cast<unsigned long long>(it.n), it.name);
    }
    return s.empty() ? "none" : s;
}
}  // namespace rt

// ---- musical helpers ----------------------------------------------------------------------

bool controller_may_silence(int cc) {
    // Volume, the four stop tabs, the vibrato/bass switch, and the channel-mode messages
    // (All Sound Off, Reset All Controllers, All Notes Off and the mode changes, which end notes).
    return cc == 7 || (cc >= 80 && cc <= 83) || cc == 87 || cc >= 120;
}

float play(Instance& inst, EventBlock* first, double seconds, int block, int rate, std::string* why,
           Scan* total) {
    // At least two blocks are played, however short the time. At 0.25 s, 44100 Hz and blocks of
    // 256 this is 11025 frames: 43 full blocks and a last one of 17. The block size must be
    // positive or the loop cannot advance.
    const long frames = std::max<long>(static_cast<long>(seconds * rate), 2L * block);
    long done = 0;
    float peak_late = 0.f;
    EventBlock none;
    while (done < frames) {
        int n = static_cast<int>(std::min<long>(block, frames - done));
        if (!inst.run(done == 0 ? first : &none, n, why)) return -1.f;
        Scan s = inst.last_scan();
        // Merged before the clean test, so the totals include the block that ends the run.
        if (total) total->merge(s);
        if (!s.clean()) {
            *why = format("block at frame %ld: %s", done, s.describe().c_str());
            return -1.f;
        }
        // A block that crosses the midpoint counts in full. With 11025 frames the midpoint is
        // 5512, so the block covering 5376 to 5631 is the first one measured.
        if (done + n > frames / 2) peak_late = std::max(peak_late, inst.last_peak());
        done += n;
    }
    return peak_late;
}

}  // namespace validate
