// Events as careless hosts send them: offsets outside the block, out of order, hundreds per
// block, sysex of every shape, every status byte and unknown event types.
#include <algorithm>
#include <climits>

#include "tools/validate/checks.h"

namespace validate {

namespace {

constexpr int kRate = 44100;
constexpr int kBlock = 512;

// Runs `blocks` blocks, the first with `first`; fails in `r` on a fault. Returns the peak of
// the last `tail` blocks, or -1.
float run_blocks(Instance& inst, Report& r, const char* label, EventBlock* first, int blocks,
                 int tail, int frames = kBlock) {
    stage(label);
    EventBlock none;
    std::string why;
    float peak = 0.f;
    for (int b = 0; b < blocks; ++b) {
        if (!inst.run(b == 0 ? first : &none, frames, &why)) {
            r.fail("%s: %s", label, why.c_str());
            return -1.f;
        }
        Scan s = inst.last_scan();
        if (!s.clean()) {
            r.fail("%s: %s", label, s.describe().c_str());
            return -1.f;
        }
        if (b >= blocks - tail) peak = std::max(peak, s.peak);
    }
    return peak;
}

// After `off` (handed over in the first block) everything falls silent: 60 dB under the level
// `held` that sounded before, or under -100 dBFS, within three seconds. A release tail decays
// through that; a key whose note-off was lost stays near its level.
bool falls_silent(Instance& inst, Report& r, const char* label, EventBlock* off, float held) {
    const float limit = std::max(kQuiet, held * 1e-3f);
    const int window = kRate / 4 / kBlock;
    float peak = 0.f;
    for (int w = 0; w < 12; ++w) {
        peak = run_blocks(inst, r, label, w == 0 ? off : nullptr, window, window);
        if (peak < 0.f) return false;
        if (peak <= limit) return true;
    }
    r.fail("%s: the note-off was lost, still sounding 3 s later (peak %.3g, held %.3g)", label,
           peak, held);
    return false;
}

// The key sounds within a few blocks, then falls silent after its note-off.
bool note_cycle(Instance& inst, Report& r, const char* label, EventBlock* on, EventBlock* off) {
    float peak = run_blocks(inst, r, label, on, 12, 8);
    if (peak < 0.f) return false;
    if (peak < kAudible) {
        r.fail("%s: the note-on was dropped (peak %.3g)", label, peak);
        return false;
    }
    return !off || falls_silent(inst, r, label, off, peak);
}

}  // namespace

void check_events_offsets(const Options& o, Report& r) {
    auto inst = fresh(o, r, kRate, kBlock);
    if (!inst) return;
    const struct {
        const char* name;
        int frame;
    } offsets[] = {{"-1", -1},
                   {"-100000", -100000},
                   {"INT_MIN", INT_MIN},
                   {"equal to the block length", kBlock},
                   {"block length + 1", kBlock + 1},
                   {"ten blocks ahead", 10 * kBlock},
                   {"INT_MAX", INT_MAX},
                   {"last frame", kBlock - 1}};
    for (const auto& c : offsets) {
        EventBlock on, off;
        on.note_on(c.frame, 60);
        off.note_off(c.frame, 60);
        std::string label = format("offset %s", c.name);
        if (note_cycle(*inst, r, label.c_str(), &on, &off)) r.note("ok: %s", label.c_str());
    }
}

void check_events_order(const Options& o, Report& r) {
    auto inst = fresh(o, r, kRate, kBlock);
    if (!inst) return;
    // Events apply in frame order, whatever order the host listed them in; events on one
    // frame keep the listed order. First a note on and off in one block that leave the note
    // sounding: a later on listed first, and an off then an on on one frame.
    const struct {
        const char* label;
        int note, on_frame, off_frame;
        bool on_listed_first;
    } sounding[] = {{"on at 300 then off at 100", 62, 300, 100, true},
                    {"off then on at frame 200", 65, 200, 200, false}};
    for (const auto& c : sounding) {
        EventBlock on, off;
        if (c.on_listed_first) on.note_on(c.on_frame, c.note);
        on.note_off(c.off_frame, c.note);
        if (!c.on_listed_first) on.note_on(c.on_frame, c.note);
        off.note_off(0, c.note);
        if (note_cycle(*inst, r, c.label, &on, &off)) r.note("ok: %s sounds", c.label);
    }
    {
        EventBlock on;
        on.note_off(400, 64);
        on.note_on(50, 64);
        const char* label = "off at 400 then on at 50 in one block";
        // A key left on by the listed order would sound near the level of one organ key.
        if (falls_silent(*inst, r, label, &on, 0.1f)) r.note("ok: %s ends silent", label);
    }
    {
        EventBlock on, off;
        for (int k = 0; k < 24; ++k) on.note_on(kBlock - 1 - k * 20, 48 + k);
        for (int k = 0; k < 24; ++k) off.note_off(k * 20, 48 + k);
        if (note_cycle(*inst, r, "24 keys at falling offsets", &on, &off))
            r.note("ok: 24 keys at falling offsets, on and off");
    }
}

void check_events_many(const Options& o, Report& r) {
    auto inst = fresh(o, r, kRate, kBlock);
    if (!inst) return;
    // Silent fillers (note-offs of keys that are not sounding) ahead of the one key that must
    // be honoured: a queue that drops the overflow loses that key's on, then its off.
    for (int count : {512, 600, 2048}) {
        EventBlock on, off;
        for (int k = 0; k + 1 < count; ++k) {
            int note = 36 + k % 60;
            if (note == 60) note = 100;
            on.note_off(k * kBlock / count, note);
            off.note_off(k * kBlock / count, note);
        }
        on.note_on(kBlock - 1, 60);
        off.note_off(kBlock - 1, 60);
        std::string label = format("%d events in one block", count);
        if (note_cycle(*inst, r, label.c_str(), &on, &off)) r.note("ok: %s", label.c_str());
    }
    // A flood of every kind: nothing crashes, nothing bad comes out.
    EventBlock flood;
    Rng rng(o.seed);
    for (int k = 0; k < 10000; ++k) {
        int at = rng.range(-10, kBlock + 10);
        switch (rng.range(0, 2)) {
            case 0:
                flood.note_on(at, rng.range(0, 127), rng.range(0, 127), rng.range(0, 15));
                break;
            case 1:
                flood.note_off(at, rng.range(0, 127), rng.range(0, 15));
                break;
            default:
                flood.cc(at, rng.range(0, 127), rng.range(0, 127), rng.range(0, 15));
                break;
        }
    }
    if (run_blocks(*inst, r, "10000 events in one block", &flood, 8, 1) >= 0.f)
        r.note("ok: 10000 notes and controllers in one block");
}

void check_events_sysex(const Options& o, Report& r) {
    auto inst = fresh(o, r, kRate, kBlock);
    if (!inst) return;
    const std::vector<uint8_t> identity = {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};
    const std::vector<uint8_t> start_only = {0xF0, 0x43, 0x10};          // continues later
    const std::vector<uint8_t> continuation = {0x4C, 0x00, 0x00, 0xF7};  // no leading F0
    const std::vector<uint8_t> lone_end = {0xF7};
    std::vector<uint8_t> large(65536, 0x55);
    large.front() = 0xF0;
    large.back() = 0xF7;
    const std::vector<uint8_t> empty;
    EventBlock on, off;
    on.sysex(0, &identity);
    on.sysex(0, nullptr);  // zero bytes, no dump at all
    on.sysex(10, &empty);
    on.sysex(20, &start_only);
    on.note_on(30, 60);
    on.sysex(40, &continuation);
    on.sysex(50, &lone_end);
    on.sysex(-5, &large);
    on.sysex(kBlock + 3, &identity);
    for (int k = 0; k < 40; ++k) off.sysex(k, &identity);
    off.note_off(100, 60);
    inst->host().host().received_lists.clear();
    if (note_cycle(*inst, r, "sysex of every shape around a note", &on, &off))
        r.note(
            "ok: a note among %d and %d sysex records of 0 to 65536 bytes; %d lists "
            "passed back to the host",
            static_cast<int>(on.size() - 1), static_cast<int>(off.size() - 1),
            static_cast<int>(inst->host().host().received_lists.size()));
}

void check_events_status(const Options& o, Report& r) {
    auto inst = fresh(o, r, kRate, kBlock);
    if (!inst) return;
    const int n = inst->fx()->numParams;
    std::vector<float> defaults;
    for (int i = 0; i < n; ++i) defaults.push_back(inst->host().get_parameter(i));
    // Every status byte, each with data bytes low, high and out of range (running status:
    // data-only messages too), in blocks of 64 messages.
    const uint8_t data[][2] = {{0, 0}, {64, 64}, {127, 127}, {0xFF, 0xFF}, {0x80, 0x00}};
    EventBlock ev;
    int sent = 0;
    for (int status = 0; status < 256; ++status)
        for (const auto& d : data) {
            ev.midi(sent % kBlock, static_cast<uint8_t>(status), d[0], d[1]);
            if (++sent % 64 == 0) {
                if (run_blocks(*inst, r, "status bytes", &ev, 1, 1) < 0.f) return;
                ev.clear();
            }
        }
    // Event types nobody defined, and records whose size field lies.
    for (int type : {0, 2, 3, 4, 5, 7, 100, -1, INT_MAX}) ev.raw(type, sizeof(VstMidiEvent) - 8, 0);
    ev.raw(kVstMidiType, 0, 0);
    ev.raw(kVstMidiType, -1, 0);
    if (run_blocks(*inst, r, "unknown event types", &ev, 4, 1) < 0.f) return;

    // Afterwards the instrument still plays: every key and channel released, defaults back.
    EventBlock reset;
    for (int ch = 0; ch < 16; ++ch) {
        reset.cc(0, 120, 0, ch);
        reset.cc(0, 123, 0, ch);
        reset.midi(0, static_cast<uint8_t>(0xE0 | ch), 0, 64);  // pitch bend centred
    }
    if (run_blocks(*inst, r, "reset", &reset, 2, 1) < 0.f) return;
    for (int i = 0; i < n; ++i) inst->host().set_parameter(i, defaults[i]);
    EventBlock on, off;
    on.note_on(0, 60);
    off.note_off(0, 60);
    if (note_cycle(*inst, r, "a note after every status byte", &on, &off))
        r.note("ok: %d messages of all 256 status bytes and 11 odd records, then a note sounds",
               sent);
}

}  // namespace validate
