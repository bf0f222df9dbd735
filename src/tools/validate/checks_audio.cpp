// The processing matrix, real-time safety and instance independence.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>

#include "tools/validate/checks.h"

namespace validate {

namespace {

// Run in this order on one instance, so a cell inherits what the last one left; 137 to 128 is the
// one step down.
constexpr int kBlockSizes[] = {1, 7, 64, 137, 128, 512, 1024, 4096, 8192};

bool is_held(int note) {
    for (int n : kHeldChord)
        if (n == note) return true;
    return false;
}

// Random notes (never the held chord) and controllers that leave the organ sounding.
void random_events(Rng& rng, int frames, std::set<int>* sounding, EventBlock* e) {
    // An event that hits a continue below is dropped, so fewer than the drawn count may be sent.
    const int count = rng.range(0, 3);
    // Listed in frame order: a plug-in applies them by frame, and an off listed after its on
    // but at an earlier frame would leave the note on with `sounding` no longer naming it.
    int last = 0;
    for (int k = 0; k < count; ++k) {
        // Draws of 300 and then 120 both land on frame 300. An empty block puts its events at
        // frame 0.
        const int at = std::max(last, frames > 0 ? rng.range(0, frames - 1) : 0);
        last = at;
        const int kind = rng.range(0, 9);
        if (kind < 6) {
            int note = rng.range(24, 96);
            if (is_held(note)) continue;
            // A note already sounding is switched off. With eight sounding, a new note is swapped
            // for the lowest of them and that one is released, so the set never grows past eight.
            if (sounding->count(note) || sounding->size() >= 8) {
                if (!sounding->count(note)) note = *sounding->begin();
                e->note_off(at, note);
                sounding->erase(note);
            } else {
                e->note_on(at, note, rng.range(1, 127));
                sounding->insert(note);
            }
        } else {
            int cc = rng.range(1, 119);
            // Left out because run_cell treats silence under the held chord as a failure.
            if (controller_may_silence(cc)) continue;
            e->cc(at, cc, rng.range(0, 127));
        }
    }
}

// One cell of the matrix: the chord held for three quarters of the cell while random notes
// and controllers come and go, then everything released. Fails on any bad sample and, when
// `want_sound`, on any 50 ms window of the held part (after the first 50 ms) that is silent.
void run_cell(Instance& inst, Report& r, Rng& rng, int rate, int announced, int min_size,
              int max_size, double seconds, bool want_sound, const char* label, float* peak_out) {
    stage(label);
    // At least four of the largest blocks, so the release falls after the first three: blocks of
    // 8192 give 32768 frames with the release at 24576.
    const long total = std::max<long>(static_cast<long>(seconds * rate), 4L * max_size);
    const long held_end = total * 3 / 4;
    // 50 ms in frames, 2205 at 44.1 kHz; each entry of windows keeps the loudest sample of its
    // stretch over all outputs.
    const long window = std::max(rate / 20, 1);
    std::vector<float> windows(static_cast<size_t>(total / window + 2), 0.f);
    std::set<int> sounding;
    EventBlock ev;
    std::string why;
    long done = 0;
    long released_at = total;  // frame of the block that released the keys
    bool released = false;
    // The block size is announced while the plug-in is suspended, and resume lets it prepare for
    // that size.
    inst.suspend();
    inst.set_block(announced);
    inst.resume();
    while (done < total) {
        int n = min_size == max_size ? max_size : rng.range(min_size, max_size);
        if (min_size != max_size) {
            // The edges come often: empty blocks, single frames, the largest size.
            int pick = rng.range(0, 9);
            // Each edge size gets its own pick on top of the even draw. With a minimum of 0, picks
            // 0 and 1 give the empty block and the single frame.
            if (pick == 0) n = min_size;
            if (pick == 1) n = min_size + 1;
            if (pick == 2) n = max_size;
        }
        // The last block is cut to what remains, so it may be smaller than min_size.
        n = static_cast<int>(std::min<long>(n, total - done));
        ev.clear();
        if (done == 0)
            for (int note : kHeldChord) ev.note_on(0, note);
        // The keys go up at frame 0 of the block that would cross held_end, never in mid-block.
        // That block and those after it get no random events, so nothing is left held.
        if (!released && done + n > held_end) {
            for (int note : kHeldChord) ev.note_off(0, note);
            for (int note : sounding) ev.note_off(0, note);
            sounding.clear();
            released = true;
            // The block's start, not held_end: windows that reach into this block are not judged
            // for sound.
            released_at = done;
        } else if (!released) {
            random_events(rng, n, &sounding, &ev);
        }
        if (!inst.run(&ev, n, &why)) {
            r.fail("%s: %s", label, why.c_str());
            return;
        }
        Scan s = inst.last_scan();
        if (!s.clean()) {
            // first_bad counts from the start of this block, so done is added to give the time
            // within the cell.
            r.fail("%s: %s, first at %.4f s", label, s.describe().c_str(),
                   (done + s.first_bad) / static_cast<double>(rate));
            return;
        }
        *peak_out = std::max(*peak_out, s.peak);
        for (int c = 0; c < inst.outputs(); ++c)
            for (int i = 0; i < n; ++i) {
                // Indexed by the frame within the cell, because a window may span many blocks or a
                // block many windows.
                float& w = windows[static_cast<size_t>((done + i) / window)];
                w = std::max(w, std::fabs(inst.out(c)[i]));
            }
        done += n;
    }
    // Bad samples have failed the cell by now; unsupported rates are excused only from sounding.
    if (!want_sound) return;
    // Whole windows only, and not the first, where the notes are still starting. One second at
    // 44.1 kHz in blocks of 1 releases at frame 33075, so windows 1 to 14 are judged.
    for (long w = 1; (w + 1) * window <= released_at; ++w) {
        if (windows[static_cast<size_t>(w)] < kAudible) {
            r.fail("%s: silent from %.3f s to %.3f s while keys are held (peak %.3g)", label,
                   w * window / static_cast<double>(rate), (w + 1) * window / double(rate),
                   windows[static_cast<size_t>(w)]);
            return;
        }
    }
}

std::vector<int> every_rate(const Options& o) {
    std::vector<int> rates = o.supported_rates;
    rates.insert(rates.end(), o.unsupported_rates.begin(), o.unsupported_rates.end());
    return rates;
}

}  // namespace

// Each rate gets its own instance, shared by its eleven cells: the nine fixed sizes, the random
// sizes and the sizes beyond the announced one. A failed cell does not stop the others, but an
// instance that cannot be created ends the check.
void check_matrix(const Options& o, Report& r) {
    Rng rng(o.seed);
    for (int rate : every_rate(o)) {
        const bool supported = std::find(o.supported_rates.begin(), o.supported_rates.end(),
                                         rate) != o.supported_rates.end();
        std::string error;
        auto inst = Instance::create(o.plugin, &error);
        if (!inst) return r.fail("%d Hz: %s", rate, error.c_str());
        inst->host().open();
        inst->set_rate(static_cast<float>(rate));
        // Compared after the cells, so the summary for a rate depends on that rate's failures
        // alone.
        const int before = r.failures();
        float peak = 0.f;
        int cells = 0;
        for (int b : kBlockSizes) {
            std::string label = format("%d Hz, blocks of %d", rate, b);
            run_cell(*inst, r, rng, rate, b, b, b, o.seconds, supported, label.c_str(), &peak);
            ++cells;
        }
        std::string label = format("%d Hz, random blocks of 0 to 8192", rate);
        run_cell(*inst, r, rng, rate, 8192, 0, 8192, o.seconds, supported, label.c_str(), &peak);
        // Every block here is larger than the size announced, so buffers sized from the
        // announcement would be too small.
        label = format("%d Hz, blocks of 257 to 2048 after announcing 256", rate);
        run_cell(*inst, r, rng, rate, 256, 257, 2048, o.seconds, supported, label.c_str(), &peak);
        cells += 2;
        if (r.failures() == before)
            r.note("%d Hz%s: %d cells clean, peak %.3f", rate, supported ? "" : " (unsupported)",
                   cells, peak);
    }
}

// ---- real-time safety ---------------------------------------------------------------------

void check_realtime(const Options& o, Report& r) {
    // Counts allocations, locks and sleeps while the plug-in processes. Each cell runs one
    // uncounted block, clears the counters and then adds up all its later blocks, so a failure
    // names the cell and not the block.
    if (!rt::available())
        return r.fail(
            "the counting interposer is not loaded (run through the validator's own "
            "launcher, or give --interposer)");
    // The interposer must see a call made inside the guard, or a zero count proves nothing.
    rt::take();
    rt::enter();
    // The volatile pointer keeps the compiler from dropping a malloc and free pair whose result is
    // unused.
    void* volatile probe = std::malloc(24);
    std::free(probe);
    rt::leave();
    if (rt::take().malloc == 0) return r.fail("the interposer does not count allocations");

    Rng rng(o.seed);
    const double seconds = std::max(0.1, o.seconds / 2);
    int cells = 0;
    for (int rate : every_rate(o)) {
        std::string error, why;
        auto inst = Instance::create(o.plugin, &error);
        if (!inst) return r.fail("%d Hz: %s", rate, error.c_str());
        inst->host().open();
        inst->set_rate(static_cast<float>(rate));
        struct Cell {
            int announced, min_size, max_size;
        };
        const Cell cell_list[] = {{1, 1, 1},       {64, 64, 64},       {137, 137, 137},
                                  {512, 512, 512}, {4096, 4096, 4096}, {1024, 1, 1024}};
        for (const Cell& c : cell_list) {
            std::string label = format("%d Hz, blocks of %d to %d", rate, c.min_size, c.max_size);
            stage(label.c_str());
            inst->suspend();
            inst->set_block(c.announced);
            inst->resume();
            std::set<int> sounding;
            EventBlock ev;
            for (int note : kHeldChord) ev.note_on(0, note);
            // The first block at this rate and size may prepare what it needs.
            if (!inst->run(&ev, c.max_size, &why)) return r.fail("%s", why.c_str());
            // Discards the counts of the first block, which is allowed to prepare.
            rt::take();
            // At least eight of the largest blocks, so blocks of 4096 run for 32768 frames or more
            // however short the time asked for.
            const long total = std::max<long>(static_cast<long>(seconds * rate), 8L * c.max_size);
            for (long done = 0; done < total;) {
                int n = c.min_size == c.max_size ? c.max_size : rng.range(c.min_size, c.max_size);
                ev.clear();
                random_events(rng, n, &sounding, &ev);
                // Controller 123 is All Notes Off. No level is judged in this check, so it may
                // silence the chord. The smallest block here is one frame, which keeps the range
                // valid.
                if (rng.range(0, 15) == 0) ev.cc(rng.range(0, n - 1), 123, 0);
                if (!inst->run(&ev, n, &why)) return r.fail("%s", why.c_str());
                done += n;
            }
            rt::Counts counts = rt::take();
            ++cells;
            if (counts.total())
                r.fail("%d Hz, blocks of %s: %s inside processEvents/processReplacing", rate,
                       c.min_size == c.max_size
                           ? format("%d", c.max_size).c_str()
                           : format("%d to %d", c.min_size, c.max_size).c_str(),
                       counts.describe().c_str());
        }
    }
    if (!r.failed())
        r.note("%d cells: no allocation, lock or sleep after the first block of each", cells);
}

// ---- instances ----------------------------------------------------------------------------

namespace {

// What one instance is run with. The solo and the shared runs are built from the same Setup, so a
// difference between them cannot come from the settings.
struct Setup {
    int rate, block;
    std::vector<float> params;
};

// The events instance `k` receives in block `b`: a function of (seed, k, b) alone, so that
// solo and shared runs feed identical input.
void instance_events(uint32_t seed, int k, int b, int frames, EventBlock* e) {
    // The generator is seeded anew for each block, so the events do not depend on how calls for
    // different instances interleave. The unsigned arithmetic may wrap, which is well defined.
    Rng rng(seed * 1000003u + static_cast<uint32_t>(k) * 7919u + static_cast<uint32_t>(b));
    e->clear();
    if (b == 0) {
        // Instance 0 holds 24, 48 and 55; instance 3 holds 30, 63 and 64. Sound leaking from one
        // to another would therefore show.
        e->note_on(0, 24 + k * 2);  // a bass key
        e->note_on(0, 48 + k * 5);  // and a manual chord of its own
        e->note_on(0, 55 + k * 3);
    }
    if (rng.range(0, 3) == 0) {
        int note = 60 + k + rng.range(0, 11);
        if (rng.range(0, 1))
            e->note_on(rng.range(0, frames - 1), note, rng.range(20, 127));
        else
            e->note_off(rng.range(0, frames - 1), note);
    }
}

// Appends, block by block, all of one output's samples and then the next output's. Calls for one
// block at a time join up to the same sequence as a single call for them all, which the comparison
// relies on. An empty result means a failure, with the reason in why.
std::vector<float> render(const Options& o, Instance& inst, const Setup& s, int k, int b_first,
                          int b_count, std::string* why) {
    std::vector<float> out;
    EventBlock ev;
    for (int b = b_first; b < b_first + b_count; ++b) {
        instance_events(o.seed, k, b, s.block, &ev);
        if (!inst.run(&ev, s.block, why)) return {};
        for (int c = 0; c < inst.outputs(); ++c)
            out.insert(out.end(), inst.out(c), inst.out(c) + s.block);
    }
    return out;
}

std::unique_ptr<Instance> make(const Options& o, const Setup& s, std::string* error) {
    auto inst = Instance::create(o.plugin, error);
    if (!inst) return nullptr;
    inst->start(static_cast<float>(s.rate), s.block);
    // Set after the start, in index order, the same way for every run.
    for (size_t i = 0; i < s.params.size(); ++i)
        inst->host().set_parameter(static_cast<VstInt32>(i), s.params[i]);
    return inst;
}

// Returns the index of the first sample that differs, or -1 when all are equal. Unequal lengths
// count as a difference at 0.
long first_difference(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.size() != b.size()) return 0;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0) return static_cast<long>(i);
    return -1;
}

}  // namespace

// Renders four setups alone, then again side by side, and demands identical bits. State shared
// between instances would show as a difference.
void check_instances(const Options& o, Report& r) {
    std::string error, why;
    auto probe = fresh(o, r);
    if (!probe) return;
    const int nparams = probe->fx()->numParams;
    // Needed only for the parameter count; released so that it is not alive beside the solo runs.
    probe.reset();

    Rng rng(o.seed);
    const int rates[4] = {44100, 48000, 44100, 22050};
    const int blocks[4] = {256, 512, 137, 64};
    std::vector<Setup> setups;
    for (int k = 0; k < 4; ++k) {
        Setup s{rates[k], blocks[k], {}};
        // Drawn once and stored, so later runs reuse the values. The offset of 0.25 keeps
        // parameters away from zero, where a level control could silence an instance and void its
        // comparison.
        for (int i = 0; i < nparams; ++i) s.params.push_back(0.25f + 0.75f * rng.unit());
        setups.push_back(s);
    }
    const double seconds = std::max(0.5, 2 * o.seconds);
    std::vector<int> nblocks;
    for (const Setup& s : setups)
        nblocks.push_back(static_cast<int>(seconds * s.rate / s.block) + 1);

    // Alone, one after the other; the first twice, to tell non-determinism from sharing.
    std::vector<std::vector<float>> alone;
    for (int k = 0; k < 4; ++k) {
        // Destroyed at the end of each pass, so no two solo instances exist at once.
        auto inst = make(o, setups[k], &error);
        if (!inst) return r.fail("%s", error.c_str());
        alone.push_back(render(o, *inst, setups[k], k, 0, nblocks[k], &why));
        if (alone.back().empty()) return r.fail("instance %d alone: %s", k + 1, why.c_str());
    }
    {
        // Must come before the shared run: if a repeat alone already differs, a difference there
        // would say nothing about sharing.
        auto inst = make(o, setups[0], &error);
        if (!inst) return r.fail("%s", error.c_str());
        auto again = render(o, *inst, setups[0], 0, 0, nblocks[0], &why);
        long d = first_difference(alone[0], again);
        if (d >= 0)
            return r.fail(
                "two solo runs of the same instance differ from sample %ld: the "
                "plug-in is not deterministic (is OSTREL_SEED=%s honoured?)",
                d, std::getenv("OSTREL_SEED") ? std::getenv("OSTREL_SEED") : "unset");
    }

    stage("four instances together");
    // Together, interleaved block by block in one thread.
    std::vector<std::unique_ptr<Instance>> all;
    // All four exist before the first block is rendered, so creation effects are covered too.
    for (int k = 0; k < 4; ++k) {
        all.push_back(make(o, setups[k], &error));
        if (!all.back()) return r.fail("%s", error.c_str());
    }
    std::vector<std::vector<float>> together(4);
    const int most = *std::max_element(nblocks.begin(), nblocks.end());
    for (int b = 0; b < most; ++b)
        for (int k = 0; k < 4; ++k) {
            // Block counts differ between setups; an instance that has finished stays alive while
            // the others go on.
            if (b >= nblocks[k]) continue;
            auto part = render(o, *all[k], setups[k], k, b, 1, &why);
            if (part.empty()) return r.fail("instance %d together: %s", k + 1, why.c_str());
            together[k].insert(together[k].end(), part.begin(), part.end());
        }
    for (int k = 0; k < 4; ++k) {
        long d = first_difference(alone[k], together[k]);
        float peak = 0.f;
        for (float v : alone[k]) peak = std::max(peak, std::fabs(v));
        if (d >= 0) {
            // Turns a sample index into a block number: with blocks of 256 and two outputs, sample
            // 1300 lies in block 1300 / 512 = 2.
            const int per_block = setups[k].block * all[k]->outputs();
            r.fail(
                "instance %d (%d Hz, blocks of %d) renders differently beside three others: "
                "first at block %ld, value %.9g alone, %.9g together",
                k + 1, setups[k].rate, setups[k].block, d / per_block, alone[k][d], together[k][d]);
        } else if (peak < kAudible) {
            r.fail("instance %d is silent alone, so the comparison proves nothing", k + 1);
        } else {
            r.note("instance %d (%d Hz, blocks of %d): %ld samples equal, peak %.3f", k + 1,
                   setups[k].rate, setups[k].block, static_cast<long>(alone[k].size()), peak);
        }
    }
}

}  // namespace validate
