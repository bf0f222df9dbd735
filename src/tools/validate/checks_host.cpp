// What a hostile or careless host does: the accumulating entry while other threads announce
// block sizes, an editor whose parent window is gone or was never there, values far above 1,
// events sent back, absurd block sizes and rates under a memory limit, and a saved state
// restored into a fresh instance.
#include <algorithm>
#include <atomic>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <thread>

#include "tools/validate/checks.h"
#include "tools/validate/parent_window.h"

#if !defined(_WIN32)
#include <sys/resource.h>
#include <unistd.h>
#endif

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VALIDATE_SANITIZED 1
#endif

namespace validate {

namespace {

// The notes all start on one frame, and no note-off is ever queued here, so the keys stay held
// until the caller releases them.
EventBlock chord_at(int frame) {
    EventBlock e;
    for (int n : kHeldChord) e.note_on(frame, n);
    return e;
}

// Gives the bit pattern for exact comparison, where `==` would take 0 and -0 as equal and a NaN as
// unequal to itself. Going through memcpy avoids reading a float through an integer pointer, which
// the language does not allow.
uint32_t bits_of(float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

}  // namespace

// ---- the accumulating entry beside block-size announcements -------------------------------

void check_process_accumulating(const Options& o, Report& r) {
    // Two parts share this instance. First, eight blocks are compared with a twin that gets the
    // same events through the replacing entry. Then the same instance renders blocks of changing
    // length while two threads announce sizes. The first part needs both instances at the same
    // rate and block size and fed in step.
    auto inst = fresh(o, r, 44100.f, 512);
    if (!inst) return;
    if (!inst->fx()->process) {
        r.note("no accumulating entry: nothing to check");
        return;
    }
    // What it adds: onto outputs holding 0.5, the accumulating entry must give 0.5 plus what a
    // twin instance's replacing entry gives.
    auto twin = fresh(o, r, 44100.f, 512);
    if (!twin) return;
    std::string why;
    float worst = 0.f;
    for (int block = 0; block < 8; ++block) {
        // Each instance gets its own event list. The chord goes in with block 0 only, so blocks 1
        // to 7 compare how the held notes carry on across block borders.
        EventBlock a, b;
        if (block == 0) a = chord_at(3), b = chord_at(3);
        // If the first call fails, the twin is not run, so `why` holds the reason of the call that
        // failed.
        if (!inst->run_accumulating(&a, 512, 0.5f, &why) || !twin->run(&b, 512, &why))
            return r.fail("block %d: %s", block, why.c_str());
        for (int c = 0; c < inst->outputs(); ++c)
            for (int i = 0; i < 512; ++i) {
                // Taking the 0.5 away again leaves a rounding error: floats between 0.5 and 1 lie
                // about 6e-8 apart. That is why the comparison below allows 1e-6 rather than
                // asking for equal samples.
                const float added = inst->out(c)[i] - 0.5f;
                worst = std::max(worst, std::fabs(added - twin->out(c)[i]));
            }
    }
    if (!(worst <= 1e-6f))
        r.fail("accumulating output differs from 0.5 + the replacing output by up to %g", worst);

    // Two threads announcing block sizes (as careless hosts do from their user-interface and
    // their engine threads) while the audio thread runs the accumulating entry.
    std::atomic<bool> stop{false};
    // Both announcer threads add to this count, so it has to be atomic just as the stop flag does.
    std::atomic<long> announcements{0};
    // Each thread has its own generator, since one shared between threads would be a data race.
    // The lambda holds references to locals of this function, so both threads must be joined
    // before it returns.
    auto announcer = [&](uint32_t seed) {
        Rng rng(seed);
        while (!stop.load()) {
            // The sizes reach both below and above the blocks rendered meanwhile, which have 1 to
            // 4096 frames: a block of 3000 frames may run just after 64 was announced.
            const int sizes[] = {rng.range(1, 8192), 64, 4096, rng.range(1, 70000)};
            // Straight to the plug-in: the host layer's own record of the size is one word.
            inst->host().dispatch(effSetBlockSize, 0, sizes[rng.range(0, 3)]);
            ++announcements;
        }
    };
    std::thread first(announcer, o.seed + 11), second(announcer, o.seed + 12);
    Rng rng(o.seed);
    long blocks = 0;
    // The loop lasts half of `thread_seconds`: a setting of 2 gives 2 * 500 = 1000 ms.
    const auto end = std::chrono::steady_clock::now() +
                     std::chrono::milliseconds(static_cast<long>(o.thread_seconds * 500));
    stage("accumulating blocks while two threads announce block sizes");
    // Faults leave this loop by break, not by return. The joins below must be reached, because
    // destroying a std::thread that is still joinable ends the process.
    while (std::chrono::steady_clock::now() < end) {
        EventBlock ev;
        // A new chord comes with blocks 0, 16, 32 and so on. Its frame is drawn apart from the
        // block length, so a chord at frame 90 can arrive with a block of 20 frames.
        if (blocks % 16 == 0) ev = chord_at(rng.range(0, 100));
        const int frames = rng.range(1, 4096);
        // With the outputs prefilled with 0, what stands in them afterwards is just what the
        // plug-in added, and the scan judges that alone.
        if (!inst->run_accumulating(&ev, frames, 0.f, &why)) {
            r.fail("block %ld of %d frames: %s", blocks, frames, why.c_str());
            break;
        }
        Scan s = inst->last_scan();
        if (!s.clean()) {
            r.fail("block %ld: %s", blocks, s.describe().c_str());
            break;
        }
        ++blocks;
    }
    // The flag must be set before the joins, as the announcers loop until they see it.
    stop = true;
    first.join();
    second.join();
    r.note("adds what it renders (within %g); %ld accumulating blocks beside %ld announcements",
           worst, blocks, announcements.load());
}

// ---- the editor's parent window gone, or never there --------------------------------------

namespace {
// The step under way, or null when there is nothing to report. It is a global because an atexit
// handler takes no arguments. Just the pointer is kept, so the text must live until the process
// ends, as string literals do.
const char* ending_stage = nullptr;
// Xlib's default error handler ends the process with exit(1): say which stage it was.
void said_at_exit() {
    // The handler also runs at an ordinary exit, where the null pointer keeps it quiet.
    if (ending_stage) std::printf("      fail: the process was ended during: %s\n", ending_stage);
    std::fflush(stdout);
}
}  // namespace

// One instance goes through all the steps: three rounds in which the window dies before the editor
// is closed, then two parents that are not windows. Between and after them it must still render.
// The order within a round (open, destroy, change values, close) is the point of the check.
void check_editor_parent(const Options& o, Report& r) {
    auto inst = fresh(o, r, 44100.f, 256);
    if (!inst) return;
    if (!(inst->fx()->flags & effFlagsHasEditor) || !o.editor) {
        r.note("no editor: nothing to check");
        return;
    }
    auto& h = inst->host();
    const int nparams = inst->fx()->numParams;
    // A registered handler cannot be taken back, so it is `ending_stage` that switches the message
    // on and off.
    std::atexit(said_at_exit);
    auto step = [&](const char* what) {
        stage(what);
        ending_stage = what;
    };
    {
        // The probe lives in its own block, so it is gone before the first round opens a window.
        ParentWindow probe;
        if (!probe.handle()) {
            r.note("no window system: nothing to check");
            return;
        }
    }
    std::string why;
    // Just a failed run counts here, which `play` shows by a negative peak; a silent result is not
    // reported.
    auto still_plays = [&](const char* after) {
        EventBlock first = chord_at(0);
        float peak = play(*inst, &first, 0.1, 256, 44100, &why);
        if (peak < 0.f) r.fail("after %s: %s", after, why.c_str());
    };

#if !defined(_WIN32)
    void* handler_before = nullptr;
#endif
    for (int round = 0; round < 3; ++round) {
        ParentWindow window;
#if !defined(_WIN32)
        // Taken before the editor is opened for the first time, so it serves as the baseline for
        // the comparison at the end. Xlib keeps one error handler for the whole process, so a
        // plug-in that sets its own changes the host's too.
        if (round == 0) handler_before = window.error_handler();
#endif
        step("editor opened in the host's window");
        h.editor_open(window.handle());
        for (int k = 0; k < 3; ++k) h.editor_idle(), window.pump();
        step("host window destroyed with the editor open");
        window.destroy();
        // Values change, so the editor has something to draw into the window that is gone.
        for (int k = 0; k < 5; ++k) {
            // The values alternate 0, 1, 0, 1, 0, and the index wraps round: with 3 parameters it
            // runs 0, 1, 2, 0, 1. The guard also keeps `%` from dividing by zero when there are no
            // parameters.
            if (nparams > 0) h.set_parameter(k % nparams, (k % 2) ? 1.f : 0.f);
            h.editor_idle();
        }
        step("editor closed after its window was destroyed");
        h.editor_close();
        // One more idle call after the close, as a host's timer may still fire once the editor is
        // gone.
        h.editor_idle();
    }
    still_plays("a destroyed parent");

    // A stale id (a window that existed) and one that never did.
    void* stale = nullptr;
    {
        ParentWindow window;
        // The window is destroyed at the end of this block, and the value is used from then on
        // just as a number that once named a window.
        stale = window.handle();
    }
    void* const bogus[] = {stale, reinterpret_cast<void*>(static_cast<uintptr_t>(0x7FFFFFF0))};
    for (void* parent : bogus) {
        step(parent == stale ? "editor opened in a destroyed window's id"
                             : "editor opened in a window id that never existed");
        h.editor_open(parent);
        for (int k = 0; k < 3; ++k) h.editor_idle();
        step("editor closed after a bogus parent");
        h.editor_close();
        h.editor_idle();
    }
    // Cleared before the playing below, so that an exit from here on is not blamed on the last
    // editor step.
    ending_stage = nullptr;
    still_plays("bogus parents");
#if !defined(_WIN32)
    ParentWindow after;
    // Compared after the last editor was closed, so a plug-in may use its own handler meanwhile if
    // it puts the old one back.
    if (after.error_handler() != handler_before)
        r.fail("the process's X error handler was replaced and not restored");
#endif
    if (!r.failed())
        r.note("destroyed parent (3 rounds), stale and bogus parent ids: survived, still plays");
}

// ---- values above 1 -----------------------------------------------------------------------

void check_state_range(const Options& o, Report& r) {
    // Two questions: whether each value reads back within 0..1 after being set too high, and
    // whether such values make the output louder than 1 does. The first uses this one instance,
    // the second a fresh one for each setting.
    auto inst = fresh(o, r);
    if (!inst) return;
    const int n = inst->fx()->numParams;
    auto& h = inst->host();
    // The first entry is the smallest float above 1 (about 1.00000012), which catches a limit that
    // is applied with some slack.
    const float high[] = {1.0000001f, 1.7f, 2.f, 1e30f, FLT_MAX};
    for (int i = 0; i < n; ++i)
        for (float v : high) {
            h.set_parameter(i, v);
            const float back = h.get_parameter(i);
            // Written as a negated range test so that a NaN fails too; `back < 0 || back > 1`
            // would let it pass.
            if (!(back >= 0.f && back <= 1.f))
                r.fail("parameter %d: set %.9g, reads back %.9g (outside 0..1)", i, v, back);
        }
    // The output level with every value far above 1 stays that with every value at 1. Each
    // level is taken in a fresh instance: the same seed, the same notes.
    std::string why;
    float peaks[3] = {};
    const float settings[3] = {1.f, 2.f, 1e30f};
    for (int k = 0; k < 3; ++k) {
        auto one = fresh(o, r);
        if (!one) return;
        for (int i = 0; i < n; ++i) one->host().set_parameter(i, settings[k]);
        EventBlock first = chord_at(0);
        Scan total;
        peaks[k] = play(*one, &first, 0.3, 512, 44100, &why, &total);
        if (peaks[k] < 0.f) return r.fail("every parameter at %g: %s", settings[k], why.c_str());
    }
    // Just a louder peak fails, with 0.1 % and 1e-6 of slack: a peak of 0.5 at 1 allows up to
    // 0.500501.
    for (int k = 1; k < 3; ++k)
        if (peaks[k] > peaks[0] * 1.001f + 1e-6f)
            r.fail("every parameter at %g plays a peak of %g, louder than %g at 1", settings[k],
                   peaks[k], peaks[0]);
    r.note("%d parameters read back within 0..1; peak %.3g at 1, %.3g at 2, %.3g at 1e30", n,
           peaks[0], peaks[1], peaks[2]);
}

// ---- events sent back ---------------------------------------------------------------------

void check_events_sendback(const Options& o, Report& r) {
    auto inst = fresh(o, r);
    if (!inst) return;
    auto& h = inst->host();
    // Just the answer 1 counts as a declaration; 0 and negative answers leave channel events
    // forbidden below.
    const bool sends_midi = h.can_do("sendVstMidiEvent") == 1;
    std::string why;
    struct Round {
        int notes, sysex;
    };
    const Round rounds[] = {{5, 3}, {0, 1}, {3, 0}, {0, 8000}};
    long lists_total = 0, sent_total = 0;
    for (const Round& round : rounds) {
        EventBlock ev;
        // Filled completely before the events take pointers into it, because a growing vector
        // moves its elements. It must also outlive the `run` call that reads the dumps.
        std::vector<std::vector<uint8_t>> dumps;
        // Each dump carries its own number in two 7-bit halves, since sysex data bytes must stay
        // below 0x80. Dump 300 holds 44 and 2, and is read back as 44 | 2 << 7 = 300.
        for (int k = 0; k < round.sysex; ++k)
            dumps.push_back({0xF0, 0x7D, static_cast<uint8_t>(k & 0x7F),
                             static_cast<uint8_t>((k >> 7) & 0x7F), 0xF7});
        // The frame is the index itself, so in the round of 8000 dumps those from 512 on lie
        // beyond the 512-frame block.
        for (int k = 0; k < std::max(round.notes, round.sysex); ++k) {
            if (k < round.notes) ev.note_on(k, 60 + k);
            if (k < round.sysex) ev.sysex(k, &dumps[static_cast<size_t>(k)]);
        }
        const std::string label = format("%d notes and %d sysex", round.notes, round.sysex);
        stage(label.c_str());
        // Records are cleared for each round, so the limit of one list applies to this single
        // call.
        h.host().clear_records();
        h.host().dropped_events = 0;
        if (!inst->run(&ev, 512, &why)) return r.fail("%s: %s", label.c_str(), why.c_str());
        const auto& lists = h.host().received_lists;
        lists_total += static_cast<long>(lists.size());
        if (lists.size() > 1)
            r.fail("%s: %d lists sent back for one call (one per call at most)", label.c_str(),
                   static_cast<int>(lists.size()));
        // How often each numbered dump came back. Coming back once or not at all is allowed; just
        // a count above 1 is a fault.
        std::vector<int> seen(static_cast<size_t>(round.sysex), 0);
        size_t channel = 0, events = 0;
        for (const auto& list : lists)
            for (const auto& e : list.events) {
                ++events;
                if (e.type == kVstMidiType) ++channel;
                // Picks out this check's own dumps by length and second byte. Other sysex still
                // counts in `events`, and the bound on `k` below keeps an altered number from
                // indexing past `seen`.
                if (e.type == kVstSysExType && e.bytes.size() == 5 && e.bytes[1] == 0x7D) {
                    const size_t k = e.bytes[2] | (static_cast<size_t>(e.bytes[3]) << 7);
                    if (k < seen.size()) ++seen[k];
                }
            }
        sent_total += static_cast<long>(events) + static_cast<long>(h.host().dropped_events);
        if (channel > 0 && !sends_midi)
            r.fail(
                "%s: %d MIDI channel events sent back by a plug-in that does not declare "
                "sendVstMidiEvent",
                label.c_str(), static_cast<int>(channel));
        const long twice = std::count_if(seen.begin(), seen.end(), [](int c) { return c > 1; });
        if (twice > 0)
            r.fail("%s: %ld sysex events sent back more than once", label.c_str(), twice);
        // Dropped events count as sent, so a flood cannot hide behind them. For 5 notes and 3
        // sysex the limit is 8 in all.
        if (events + h.host().dropped_events > static_cast<size_t>(round.notes + round.sysex))
            r.fail("%s: %ld events sent back, more than the %d it was given", label.c_str(),
                   static_cast<long>(events + h.host().dropped_events), round.notes + round.sysex);
    }
    r.note("%ld lists and %ld events sent back over %d calls", lists_total, sent_total,
           static_cast<int>(sizeof rounds / sizeof rounds[0]));
}

// ---- absurd sizes and rates under a memory limit ------------------------------------------

namespace {

// Caps this process's address space at what it uses now plus `budget` bytes (ulimit -v), on
// Linux outside the sanitizers (they reserve terabytes of shadow). Returns false without one.
bool limit_memory(size_t budget, std::string* said) {
#if defined(_WIN32) || defined(VALIDATE_SANITIZED)
    (void)budget;
    *said = "no memory limit on this build";
    return false;
#else
    // The first number in statm is the size of the process's address space in pages, the same
    // quantity that RLIMIT_AS limits.
    FILE* f = std::fopen("/proc/self/statm", "r");
    unsigned long pages = 0;
    if (!f || std::fscanf(f, "%lu", &pages) != 1) {
        if (f) std::fclose(f);
        *said = "no /proc/self/statm: no memory limit";
        return false;
    }
    std::fclose(f);
    // For example 50000 pages of 4096 bytes are 195 MiB; with a budget of 1536 MiB the limit
    // becomes 1731 MiB.
    const size_t now = pages * static_cast<size_t>(sysconf(_SC_PAGESIZE));
    struct rlimit limit;
    // Lowering the hard limit as well means an ordinary process cannot raise it again, so whatever
    // runs later in this process lives under the same cap.
    limit.rlim_cur = limit.rlim_max = now + budget;
    if (setrlimit(RLIMIT_AS, &limit) != 0) {
        *said = "setrlimit refused: no memory limit";
        return false;
    }
    *said = format("address space limited to %lu MiB (%lu in use + %lu)",
                   static_cast<unsigned long>((now + budget) >> 20),
                   static_cast<unsigned long>(now >> 20), static_cast<unsigned long>(budget >> 20));
    return true;
#endif
}

}  // namespace

// The order matters: a normal run and the host's large buffers first, then the memory cap, then
// the odd sizes and rates on the same instance, and last a return to normal settings, where it
// must sound again. The cap stays on after the function returns.
void check_sizes(const Options& o, Report& r) {
    constexpr int kLongCall = 10000000;  // frames of one processing call
    auto inst = fresh(o, r, 44100.f, 512);
    if (!inst) return;
    std::string why, said;
    {
        EventBlock first = chord_at(0);
        if (play(*inst, &first, 0.05, 512, 44100, &why) < 0.f) return r.fail("%s", why.c_str());
    }
    inst->reserve(kLongCall);  // the host's own buffers come before the limit
    // Generous for a plug-in at its largest rate and block; far below what a plug-in that
    // believes a block size of 2^31 or a rate of 2^31 Hz would take.
    limit_memory(size_t(1536) << 20, &said);
    // A platform without a limit does not stop the check; the note tells which case applied.
    r.note("%s", said.c_str());

    // Reports a fault and lets the caller go on, so one bad size does not keep the later ones from
    // being tried.
    auto block_ok = [&](const std::string& after, int frames) {
        EventBlock none;
        if (!inst->run(&none, frames, &why))
            return r.fail("after %s: %s", after.c_str(), why.c_str());
        if (!inst->last_scan().clean())
            r.fail("after %s: %s", after.c_str(), inst->last_scan().describe().c_str());
    };
    // All of these fit an int, so the cast below changes none of them. The closing 512 matters:
    // the long call that follows must come after an ordinary announcement, which it exceeds about
    // 19531 times.
    const long long sizes[] = {INT_MAX, 268435456, 1 << 24, 65537, 0, -1, INT_MIN, 512};
    for (long long size : sizes) {
        const std::string label = format("block size %lld announced", size);
        stage(label.c_str());
        inst->set_block(static_cast<int>(size));
        block_ok(label, 512);
    }
    stage("one processing call of 10000000 frames after announcing 512");
    block_ok("a call of 10000000 frames", kLongCall);

    // The first value is the largest float below 2^31 and still fits an int. From 3e9 to the NaN
    // they do not, and converting such a float to int is undefined in C++.
    const float rates[] = {2147483520.f,
                           1e9f,
                           3e9f,
                           1e30f,
                           FLT_MAX,
                           std::numeric_limits<float>::infinity(),
                           std::numeric_limits<float>::quiet_NaN(),
                           -44100.f,
                           1e-3f,
                           32000.f};
    for (float rate : rates) {
        const std::string label = format("rate %g announced", rate);
        stage(label.c_str());
        inst->set_rate(rate);
        block_ok(label, 512);
    }
    // Rates a host computes in single precision: within 1 Hz of a supported rate they sound.
    for (int base : o.supported_rates)
        for (float offset : {-0.1f, 0.7f}) {
            // For 44100 this gives 44099.9 and 44100.7. Cutting off the fraction yields 44099 and
            // 44100, rounding yields 44100 and 44101, so neither finds 44100 in both cases; the
            // plug-in needs a tolerance.
            const float rate = static_cast<float>(base) + offset;
            const std::string label = format("rate %.2f", rate);
            stage(label.c_str());
            // A new instance for each rate, so nothing carries over from the absurd values; it is
            // created under the memory cap if one was set.
            auto one = fresh(o, r, rate, 512);
            if (!one) return;
            EventBlock first = chord_at(0);
            const float peak = play(*one, &first, 0.2, 512, base, &why);
            if (peak < 0.f)
                r.fail("%s: %s", label.c_str(), why.c_str());
            else if (peak < kAudible)
                r.fail("%s (within 1 Hz of %d) is silent while keys are held", label.c_str(), base);
        }
    stage("back at 44100 Hz");
    // This is the instance that took all the absurd sizes and rates, so the playing below shows
    // whether it recovered.
    inst->set_rate(44100.f);
    inst->set_block(512);
    EventBlock first = chord_at(0);
    const float peak = play(*inst, &first, 0.2, 512, 44100, &why);
    if (peak < 0.f)
        r.fail("back at 44100 Hz: %s", why.c_str());
    else if (peak < kAudible)
        r.fail("back at 44100 Hz after the absurd sizes: silent while keys are held");
    r.note("%d block sizes, a call of %d frames, %d rates and %d near-supported rates",
           static_cast<int>(sizeof sizes / sizeof sizes[0]), kLongCall,
           static_cast<int>(sizeof rates / sizeof rates[0]),
           static_cast<int>(2 * o.supported_rates.size()));
}

// ---- a saved state into a fresh instance --------------------------------------------------

namespace {

// Plays the same notes on an instance: half a second, chords moving every tenth.
std::vector<float> performance(Instance& inst, std::string* why) {
    // 44 blocks of 512 frames are 22528 frames, about 0.51 s at 44100 Hz. An empty result means
    // that a block failed, with the reason in `why`.
    std::vector<float> audio;
    for (int block = 0; block < 44; ++block) {
        EventBlock ev;
        // The integer division keeps an on and its off on the same keys: blocks 30 and 36 both
        // give 3 * 5, so keys 55, 59 and 63. The chord of block 40 gets no note-off and is held to
        // the end.
        if (block % 10 == 0)
            for (int k = 0; k < 3; ++k) ev.note_on(k * 7, 40 + block / 10 * 5 + k * 4);
        if (block % 10 == 6)
            for (int k = 0; k < 3; ++k) ev.note_off(k * 9, 40 + block / 10 * 5 + k * 4);
        if (!inst.run(&ev, 512, why)) return {};
        // Samples lie block by block, and within a block channel after channel. Two results can be
        // compared index by index just because both are built this way.
        for (int c = 0; c < inst.outputs(); ++c)
            audio.insert(audio.end(), inst.out(c), inst.out(c) + 512);
    }
    return audio;
}

}  // namespace

// A used instance is the source of the state: random values, some playing, then its values and
// chunk are saved and it is destroyed. A reference set through parameters gives the expected
// audio, and each way of restoring must match the saved values bit for bit and that audio within a
// small tolerance.
void check_state_roundtrip(const Options& o, Report& r) {
    auto used = fresh(o, r);
    if (!used) return;
    const int n = used->fx()->numParams;
    const bool chunks = (used->fx()->flags & effFlagsProgramChunks) != 0;
    Rng rng(o.seed);
    std::vector<float> values(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) used->host().set_parameter(i, rng.unit());
    std::string why;
    {
        EventBlock first = chord_at(0);
        if (play(*used, &first, 0.2, 512, 44100, &why) < 0.f) return r.fail("%s", why.c_str());
    }
    // Saved as the plug-in reports them, not as they were sent, so a parameter that rounds its
    // value is held to its own rounded reading.
    for (int i = 0; i < n; ++i) values[static_cast<size_t>(i)] = used->host().get_parameter(i);
    std::vector<uint8_t> chunk;
    if (chunks) {
        void* data = nullptr;
        // The plug-in hands out a pointer to memory of its own, so the bytes are copied into
        // `chunk` before `used` is destroyed. Index 0 asks for the whole bank rather than one
        // program.
        const VstIntPtr size = used->host().dispatch(effGetChunk, 0, 0, &data);
        if (size <= 0 || !data)
            r.fail("declares chunks but gives none (%ld bytes)", static_cast<long>(size));
        else
            chunk.assign(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
    }
    used.reset();

    // The reference: a fresh instance told every value through its parameters.
    auto reference = fresh(o, r);
    if (!reference) return;
    for (int i = 0; i < n; ++i) reference->host().set_parameter(i, values[static_cast<size_t>(i)]);
    const std::vector<float> want = performance(*reference, &why);
    if (want.empty()) return r.fail("reference: %s", why.c_str());
    float peak = 0.f;
    for (float s : want) peak = std::max(peak, std::fabs(s));

    struct Way {
        const char* name;
        bool by_chunk;
    };
    std::vector<Way> ways = {{"parameters", false}};
    // Without chunk bytes just the parameter way is tried; a plug-in that declares chunks and gave
    // none has already failed above.
    if (!chunk.empty()) ways.push_back({"chunk", true});
    for (const Way& way : ways) {
        auto restored = fresh(o, r);
        if (!restored) return;
        if (way.by_chunk) {
            std::vector<uint8_t> copy = chunk;  // the host's copy, as from a project file
            if (restored->host().dispatch(effSetChunk, 0, static_cast<VstIntPtr>(copy.size()),
                                          copy.data()) == 0)
                r.note("setChunk answered 0 (hosts ignore the answer)");
        } else {
            for (int i = 0; i < n; ++i)
                restored->host().set_parameter(i, values[static_cast<size_t>(i)]);
        }
        for (int i = 0; i < n; ++i) {
            const float back = restored->host().get_parameter(i);
            if (bits_of(back) != bits_of(values[static_cast<size_t>(i)]))
                r.fail("by %s: parameter %d reads %.9g, saved %.9g", way.name, i, back,
                       values[static_cast<size_t>(i)]);
        }
        const std::vector<float> got = performance(*restored, &why);
        // A failed performance is empty, so its size differs from the reference. Stopping here
        // also keeps the loop below from reading past the end of `want`.
        if (got.size() != want.size()) return r.fail("by %s: %s", way.name, why.c_str());
        float worst = 0.f;
        for (size_t k = 0; k < got.size(); ++k)
            worst = std::max(worst, std::fabs(got[k] - want[k]));
        // The tolerance grows with the level: at a peak of 0.5 a difference of up to 6e-6 passes.
        if (worst > 1e-6f + 1e-5f * peak)
            r.fail("by %s: the restored instance plays differently (by up to %g, peak %g)",
                   way.name, worst, peak);
    }
    const std::string chunk_text =
        chunk.empty() ? "" : format(" and a %d-byte chunk", static_cast<int>(chunk.size()));
    r.note("%d parameters%s restored into fresh instances; audio compared over %d samples", n,
           chunk_text.c_str(), static_cast<int>(want.size()));
}

}  // namespace validate
