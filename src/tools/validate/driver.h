#pragma once
// What every check needs to drive a plug-in like a host does: options, a report that collects
// the check's findings, a seeded random source, event blocks built ahead of the audio call,
// output buffers fenced by guard samples, and a per-block scan of the output.
#include <cstdarg>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/vst_host.h"

namespace validate {

struct Options {
    std::string plugin;
    double seconds = 0.25;        // audio length of one processing-matrix cell, seconds
    double thread_seconds = 1.0;  // wall-clock length of the threads check, seconds
    uint32_t seed = 1;
    std::vector<int> supported_rates = {22050, 44100, 48000, 88200, 96000, 176400, 192000};
    std::vector<int> unsupported_rates = {32000};
    int panic_index = 1027;  // setParameter index of the plug-in's panic command; -1 for none
    std::string interposer;  // path of the allocation/lock/sleep counter library
    bool editor = true;      // open the editor in the threads check when a window can be made
};

// Findings of one check. Notes are informative; any failure fails the check.
class Report {
  public:
    void note(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void fail(const char* format, ...) __attribute__((format(printf, 2, 3)));
    bool failed() const { return failures_ > 0; }
    int failures() const { return failures_; }

  private:
    int failures_ = 0;
};

// Small, fast, reproducible random source (xorshift64*), one per check.
class Rng {
  public:
    explicit Rng(uint64_t seed) : s_(seed * 0x9E3779B97F4A7C15ull + 1) {}
    uint32_t next() {
        s_ ^= s_ >> 12;
        s_ ^= s_ << 25;
        s_ ^= s_ >> 27;
        return static_cast<uint32_t>((s_ * 0x2545F4914F6CDD1Dull) >> 32);
    }
    int range(int lo, int hi) {  // inclusive
        return lo + static_cast<int>(next() % static_cast<uint32_t>(hi - lo + 1));
    }
    float unit() { return static_cast<float>(next() >> 8) / 16777216.0f; }  // [0, 1)

  private:
    uint64_t s_;
};

// A VstEvents list of raw records, filled before the audio call so that handing it over
// allocates nothing. Records are 32-byte MIDI events or sysex events; `raw` takes any type.
class EventBlock {
  public:
    void clear();
    void midi(int32_t frame, uint8_t status, uint8_t data1 = 0, uint8_t data2 = 0);
    void note_on(int32_t frame, int note, int velocity = 100, int channel = 0) {
        midi(frame, static_cast<uint8_t>(0x90 | channel), static_cast<uint8_t>(note),
             static_cast<uint8_t>(velocity));
    }
    void note_off(int32_t frame, int note, int channel = 0) {
        midi(frame, static_cast<uint8_t>(0x80 | channel), static_cast<uint8_t>(note), 0);
    }
    void cc(int32_t frame, int controller, int value, int channel = 0) {
        midi(frame, static_cast<uint8_t>(0xB0 | channel), static_cast<uint8_t>(controller),
             static_cast<uint8_t>(value));
    }
    // A sysex record over `bytes` (null with a zero length is allowed).
    void sysex(int32_t frame, const std::vector<uint8_t>* bytes);
    void raw(int32_t type, int32_t byte_size, int32_t frame);
    size_t size() const { return records_.size(); }
    // The list for the plug-in; valid until the next change.
    VstEvents* list();

  private:
    struct Record {
        alignas(
            8) unsigned char bytes[sizeof(VstMidiSysexEvent) > 32 ? sizeof(VstMidiSysexEvent) : 32];
    };
    std::vector<Record> records_;
    std::vector<std::unique_ptr<std::vector<uint8_t>>> dumps_;
    std::vector<VstIntPtr> storage_;
};

// Output statistics of one block or of a run of blocks.
struct Scan {
    long nans = 0, infs = 0, subnormals = 0;
    long first_bad = -1;  // frame of the first non-finite or subnormal sample
    float peak = 0.f;     // largest magnitude among finite samples
    void merge(const Scan& o);
    bool clean() const { return nans == 0 && infs == 0 && subnormals == 0; }
    std::string describe() const;
};

Scan scan(const float* x, long n);

// One plug-in instance as the checks drive it: host-layer calls, fenced output buffers, and
// the interposer armed around the two audio calls only.
class Instance {
  public:
    // Loads the module and creates one instance; null with the reason in `error`.
    static std::unique_ptr<Instance> create(const std::string& path, std::string* error);

    ostrel_host::vst_host_plugin& host() { return *plugin_; }
    AEffect* fx() { return plugin_->effect(); }
    int outputs() const { return outputs_; }

    // Rate, block size and mains on, in the order most hosts use.
    void start(float rate, int block);
    void set_rate(float rate);
    void set_block(int block);
    void resume() { plugin_->mains_changed(true); }
    void suspend() { plugin_->mains_changed(false); }

    // Hands over `events` (when not empty) and processes `frames` frames into the fenced
    // buffers; the interposer counts only inside these two calls. Returns false, with the
    // reason, when the plug-in wrote outside the block or left frames unwritten.
    bool run(EventBlock* events, int frames, std::string* why);
    // The same through the accumulating entry (`process`), on outputs holding `prefill`;
    // false, with the reason, when the plug-in has no such entry or wrote outside the block.
    bool run_accumulating(EventBlock* events, int frames, float prefill, std::string* why);
    // Makes the output buffers hold `frames` now, so a later run allocates nothing.
    void reserve(int frames) { fence(frames); }
    // Frames of the last block, channel `c`.
    const float* out(int c) const { return outputs_buf_[c].data() + kGuard; }
    Scan last_scan() const;
    // Peak over both channels of the last block from frame `from` on.
    float last_peak(int from = 0) const;

  private:
    static constexpr int kGuard = 64;  // fence samples on each side of every output block
    void fence(int frames);
    bool check_fence(int frames, std::string* why) const;

    std::unique_ptr<ostrel_host::vst_host_plugin> plugin_;
    int outputs_ = 0;
    int last_frames_ = 0;
    std::vector<std::vector<float>> outputs_buf_, inputs_buf_;
    std::vector<float*> out_ptrs_, in_ptrs_;
};

// Guard calls of the interposer, looked up at run time; no-ops when it is not loaded.
namespace rt {
bool available();
void enter();
void leave();
struct Counts {
    uint64_t malloc = 0, free = 0, realloc = 0, calloc = 0, news = 0, deletes = 0, locks = 0,
             sleeps = 0;
    uint64_t total() const {
        return malloc + free + realloc + calloc + news + deletes + locks + sleeps;
    }
    std::string describe() const;
};
Counts take();  // counts since the previous take, then zero
}  // namespace rt

// Note numbers and controllers used by the musical checks.
constexpr int kHeldChord[] = {48, 55, 60, 64, 67};
bool controller_may_silence(int cc);

// Sounding check helpers: play `seconds` of audio with `events_first` in the first block;
// returns the peak of the last half, or -1 on a fault (reason in `why`).
float play(Instance& inst, EventBlock* first, double seconds, int block, int rate, std::string* why,
           Scan* total = nullptr);

// Thresholds (linear full scale).
constexpr float kAudible = 1e-4f;  // -80 dBFS: a held key must reach this
constexpr float kQuiet = 1e-5f;    // -100 dBFS: released keys must fall below this

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// What the check is doing, named in the child's last words should the plug-in crash it.
void stage(const char* what);
const char* current_stage();

}  // namespace validate
