// Declarations, creation, host call orders, and parameter state.
#include <algorithm>
#include <cfloat>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>

#include "tools/validate/checks.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace validate {

// Loads the plug-in anew for a check and questions it through host calls, recording deviations in
// the report. Checks that need a running instance get it from fresh, which has already reported
// the failure when it returns null; the others create their own, because the calls before the
// first block are what they test. Text requests go through bounded_text, except indexed program
// names, which have a guarded buffer of their own. chord and sounds supply the playing. A wrong
// answer is usually recorded and the check goes on, while a missing instance ends the check or the
// scenario.
std::unique_ptr<Instance> fresh(const Options& o, Report& r, float rate, int block) {
    std::string error;
    auto inst = Instance::create(o.plugin, &error);
    if (!inst) {
        r.fail("%s", error.c_str());
        return nullptr;
    }
    inst->start(rate, block);
    return inst;
}

namespace {

// Asks for a text into a buffer of `limit` characters plus terminator, followed by canary
// bytes; fails when the plug-in wrote past the buffer or left it unterminated.
bool bounded_text(Instance& inst, VstInt32 op, VstInt32 index, int limit, std::string* text,
                  std::string* why) {
    constexpr int kCanary = 96;
    std::vector<unsigned char> buf(static_cast<size_t>(limit) + 1 + kCanary, 0xA5);
    // The text area starts as zeros, so a plug-in that writes nothing yields an empty, terminated
    // text and passes.
    std::fill(buf.begin(), buf.begin() + limit + 1, 0);
    inst.host().dispatch(op, index, 0, buf.data());
    int overrun = 0;
    // Scanning from the far end finds the last byte changed, even if untouched ones lie before it.
    // With a limit of 8, the canary starts at byte 9; a plug-in that writes 12 bytes changes bytes
    // 9 to 11, so i stops at 2 and the overrun is 3.
    for (int i = kCanary - 1; i >= 0; --i)
        if (buf[static_cast<size_t>(limit) + 1 + i] != 0xA5) {
            overrun = i + 1;
            break;
        }
    // Only the first limit + 1 bytes count: a terminator placed in the canary does not make the
    // text valid.
    const void* nul = std::memchr(buf.data(), 0, static_cast<size_t>(limit) + 1);
    // Filled before the verdict, so callers get a text even on failure. The string is built with a
    // fixed length and then cut at its first zero, which stays within bounds when the plug-in left
    // no terminator.
    if (text)
        *text =
            std::string(reinterpret_cast<const char*>(buf.data()), static_cast<size_t>(limit) + 1)
                .c_str();
    // Tested before the terminator, since a text that is too long usually breaks both rules and
    // the overrun is the more telling report.
    if (overrun) {
        *why = format("wrote %d bytes past a buffer of %d+1 (\"%.*s\")", overrun, limit,
                      limit + 1 + overrun, reinterpret_cast<const char*>(buf.data()));
        return false;
    }
    if (!nul) {
        *why = format("left a buffer of %d+1 unterminated", limit);
        return false;
    }
    return true;
}

EventBlock chord() {
    EventBlock e;
    for (int n : kHeldChord) e.note_on(0, n);
    return e;
}

// Plays the chord at `rate` for a third of a second; `want_sound` asks for an audible second
// half. Returns false after reporting in `r` under `label`.
bool sounds(Instance& inst, Report& r, const char* label, int rate, int block, bool want_sound) {
    EventBlock first = chord();
    std::string why;
    float peak = play(inst, &first, 0.3, block, rate, &why);
    // A negative peak is how play reports failure, so it must be tested before the loudness.
    // Scenarios that accept silence still fail here.
    if (peak < 0.f) {
        r.fail("%s: %s", label, why.c_str());
        return false;
    }
    if (want_sound && peak < kAudible) {
        r.fail("%s: silent while keys are held (peak %.3g)", label, peak);
        return false;
    }
    return true;
}

// The steady clock does not jump when the system time is adjusted, so a duration cannot come out
// negative.
double ms_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

// ---- declarations -------------------------------------------------------------------------

void check_declarations(const Options& o, Report& r) {
    std::string error;
    auto inst = Instance::create(o.plugin, &error);
    if (!inst) return r.fail("%s", error.c_str());
    AEffect* e = inst->fx();
    auto& h = inst->host();
    std::string why, vendor, product, name, program;
    const struct {
        VstInt32 op;
        int limit;
        const char* what;
        std::string* text;
    } texts[] = {{effGetEffectName, kVstMaxEffectNameLen, "effect name", &name},
                 {effGetVendorString, kVstMaxVendorStrLen, "vendor", &vendor},
                 {effGetProductString, kVstMaxProductStrLen, "product", &product},
                 {effGetProgramName, kVstMaxProgNameLen, "program name", &program}};
    for (const auto& t : texts)
        if (!bounded_text(*inst, t.op, 0, t.limit, t.text, &why))
            r.fail("%s: %s", t.what, why.c_str());
    // The bound is inclusive, so the first number past the end is asked too: with 4 programs p
    // runs from 0 to 4, and 4 must go unanswered. The cap of 128 limits the work, and with more
    // programs than that the number past the end is not reached.
    for (int p = 0; p <= std::min(e->numPrograms, 128); ++p) {
        std::vector<unsigned char> buf(kVstMaxProgNameLen + 1 + 64, 0);
        // Bytes beyond the permitted text carry the guard value; a change in any of them is an
        // overrun.
        std::fill(buf.begin() + kVstMaxProgNameLen + 1, buf.end(), 0xA5);
        VstIntPtr answered = h.dispatch(effGetProgramNameIndexed, p, -1, buf.data());
        bool overrun = std::any_of(buf.begin() + kVstMaxProgNameLen + 1, buf.end(),
                                   [](unsigned char c) { return c != 0xA5; });
        if (overrun) r.fail("program name %d overruns a buffer of %d+1", p, kVstMaxProgNameLen);
        if (p == e->numPrograms && answered)
            r.fail("answers a name for program %d, past its %d programs", p, e->numPrograms);
    }

    const int category = h.category();
    const int version = h.vst_version();
    const bool synth = (e->flags & effFlagsIsSynth) != 0;
    const VstIntPtr midi = h.can_do("receiveVstMidiEvent");
    const VstIntPtr events = h.can_do("receiveVstEvents");
    // A name no plug-in can know. Zero or a negative answer is accepted below, and only a positive
    // one fails, since it suggests that the plug-in says yes to everything.
    const VstIntPtr nonsense = h.can_do("validatorNoSuchCapability");
    // Written before the verdicts, so the declared values are in the report whichever of them
    // fail. The identifier is printed as four characters, highest byte first.
    r.note(
        "%d inputs, %d outputs, %d parameters, %d programs, flags 0x%x, id '%c%c%c%c', "
        "version %d, category %d, VST %d",
        e->numInputs, e->numOutputs, e->numParams, e->numPrograms, e->flags,
        (e->uniqueID >> 24) & 0xFF, (e->uniqueID >> 16) & 0xFF, (e->uniqueID >> 8) & 0xFF,
        e->uniqueID & 0xFF, e->version, category, version);
    r.note(
        "effect \"%s\", vendor \"%s\", product \"%s\", program \"%s\"; canDo "
        "receiveVstEvents %ld, receiveVstMidiEvent %ld, unknown text %ld",
        name.c_str(), vendor.c_str(), product.c_str(), program.c_str(), static_cast<long>(events),
        static_cast<long>(midi), static_cast<long>(nonsense));

    if (e->numOutputs < 1) r.fail("declares %d outputs", e->numOutputs);
    if (e->numInputs < 0 || e->numParams < 0 || e->numPrograms < 0)
        r.fail("declares a negative count");
    // The flag and the function pointer must agree: a host that trusts the flag would otherwise
    // call a null entry.
    if (!(e->flags & effFlagsCanReplacing) || !e->processReplacing)
        r.fail("does not offer replacing processing (flag and entry are both required in 2.4)");
    if ((e->flags & effFlagsCanDoubleReplacing) && !e->processDoubleReplacing)
        r.fail("claims 64-bit processing without the entry");
    if (!e->setParameter || !e->getParameter) r.fail("lacks the parameter entries");
    if (e->uniqueID == 0) r.fail("has no unique identifier");
    if (version < kVstVersion) r.fail("answers VST version %d, not %d", version, kVstVersion);
    if (synth && category != kPlugCategSynth)
        r.fail("is flagged a synthesizer but answers category %d", category);
    // Either capability is enough; a synthesizer fails only when it confirms neither.
    if (synth && midi != 1 && events != 1) r.fail("is a synthesizer that takes no MIDI events");
    if (nonsense > 0) r.fail("answers 1 to a capability nobody defined");
    if (e->flags & effFlagsHasEditor) {
        ERect rect{};
        // Asked while the editor is closed, because a host sizes its window from this answer
        // before opening the editor.
        if (!h.editor_get_rect(&rect))
            r.fail("has an editor but gives no rectangle before it is opened");
        else if (rect.right - rect.left <= 0 || rect.bottom - rect.top <= 0)
            r.fail("editor rectangle %d x %d", rect.right - rect.left, rect.bottom - rect.top);
        else
            r.note("editor %d x %d", rect.right - rect.left, rect.bottom - rect.top);
    }
    // Program numbers outside the bank are ignored.
    const VstInt32 program_before = h.get_program();
    // Covers the first number past the end as well as both far extremes. Comparing once after the
    // whole series is enough, since a change that sticks shows in the final program number.
    for (VstInt32 p : {-1, e->numPrograms, e->numPrograms + 1, 1 << 30, INT_MIN}) h.set_program(p);
    if (h.get_program() != program_before)
        r.fail("program %d became %d after requests outside its %d programs", program_before,
               h.get_program(), e->numPrograms);
    // Opcodes no host defines answer without harm.
    for (VstInt32 op : {-1, 90, 1000, INT_MAX}) h.dispatch(op, 0, 0, nullptr, 0.f);
}

// ---- open cold and warm -------------------------------------------------------------------

void check_open(const Options& o, Report& r) {
    constexpr int kRounds = 50;
    std::string error, why;

    // The clock stops after the rate call, so block size and resume are not in the figure. On
    // failure it returns null with the reason in `error` and leaves `ms` untouched.
    auto one = [&](double* ms) -> std::unique_ptr<Instance> {
        auto t0 = std::chrono::steady_clock::now();
        auto inst = Instance::create(o.plugin, &error);
        if (!inst) return nullptr;
        inst->host().open();
        inst->set_rate(44100.f);
        *ms = ms_since(t0);
        inst->set_block(512);
        inst->resume();
        return inst;
    };

    stage("first creation");
    double cold = 0;
    // Kept alive through the rounds below, so the library stays loaded until the pin is taken.
    auto first = one(&cold);
    if (!first) return r.fail("first creation: %s", error.c_str());

        // Keep the module mapped so that the rounds measure creation, not loading.
#if defined(_WIN32)
    HMODULE pin = LoadLibraryA(o.plugin.c_str());
#else
    // RTLD_NOLOAD loads nothing: it returns a handle and adds a reference only if the library is
    // already in memory, which holds while `first` is alive.
    void* pin = dlopen(o.plugin.c_str(), RTLD_NOW | RTLD_NOLOAD);
#endif
    std::vector<double> warm;
    for (int i = 0; i < kRounds; ++i) {
        double ms = 0;
        auto inst = one(&ms);
        // Numbered from the user's view: the cold creation was number 1, so i = 0 is creation 2 of
        // 51.
        if (!inst) return r.fail("creation %d of %d: %s", i + 2, kRounds + 1, error.c_str());
        warm.push_back(ms);
        EventBlock notes = chord();
        if (!inst->run(&notes, 512, &why)) return r.fail("creation %d: %s", i + 2, why.c_str());
        if (!inst->last_scan().clean())
            return r.fail("creation %d: %s", i + 2, inst->last_scan().describe().c_str());
        // The instance goes out of scope right after this, so each round also exercises a full
        // teardown.
        inst->suspend();
    }

    stage("eight instances alive at once");
    // Many alive at once, released out of creation order.
    std::vector<std::unique_ptr<Instance>> alive;
    for (int i = 0; i < 8; ++i) {
        double ms = 0;
        alive.push_back(one(&ms));
        if (!alive.back())
            return r.fail("instance %d of 8 alive at once: %s", i + 1, error.c_str());
        if (!alive.back()->run(nullptr, 64, &why)) return r.fail("%s", why.c_str());
    }
    // Each index from 0 to 7 appears once. Mixing old and new instances exposes teardown that
    // relies on creation order.
    for (int i : {3, 0, 7, 1, 6, 2, 5, 4}) alive[i].reset();
    // Must go before the pin is dropped below; while an instance holds the library, the reload
    // rounds would find it still mapped.
    first.reset();

#if defined(_WIN32)
    if (pin) FreeLibrary(pin);
#else
    if (pin) dlclose(pin);
#endif
    stage("unload and load again");
    // Unload and load again: static constructors and destructors must survive a cycle.
    std::vector<double> reload;
    // The instance dies at the end of each round, releasing its hold on the library, so the next
    // round can load it again.
    for (int i = 0; i < 3; ++i) {
        double ms = 0;
        auto inst = one(&ms);
        if (!inst) return r.fail("load after unload %d: %s", i + 1, error.c_str());
        reload.push_back(ms);
        if (!inst->run(nullptr, 256, &why)) return r.fail("%s", why.c_str());
    }

    std::vector<double> sorted = warm;
    std::sort(sorted.begin(), sorted.end());
    // With 50 rounds the median is the mean of the sorted entries 24 and 25. It resists a few slow
    // rounds that would pull an average up.
    double median = (sorted[kRounds / 2 - 1] + sorted[kRounds / 2]) / 2;
    // Only the first reload time is printed; the later two rounds serve to repeat the cycle.
    r.note(
        "creation, entry through the first sample-rate call: cold %.1f ms, warm median "
        "%.1f ms (min %.1f, max %.1f) over %d, after reload %.1f ms",
        cold, median, sorted.front(), sorted.back(), kRounds, reload.front());
}

// ---- host call orders ---------------------------------------------------------------------

void check_host_order(const Options& o, Report& r) {
    std::string error;
    struct Scenario {
        const char* name;
        void (*run)(Instance&, Report&, const char*);
    };
    // The lambdas capture nothing, which is what lets them convert to the plain function pointer
    // in Scenario. Anything they need must come through the arguments.
    static const Scenario scenarios[] = {
        {"rate and block size before open",
         [](Instance& i, Report& rr, const char* n) {
             i.set_rate(44100.f);
             i.set_block(512);
             i.host().open();
             i.resume();
             sounds(i, rr, n, 44100, 512, true);
         }},
        {"rate and block size after open",
         [](Instance& i, Report& rr, const char* n) {
             i.host().open();
             i.set_rate(48000.f);
             i.set_block(256);
             i.resume();
             sounds(i, rr, n, 48000, 256, true);
         }},
        {"rate and block size changed while resumed",
         [](Instance& i, Report& rr, const char* n) {
             i.start(44100.f, 512);
             if (!sounds(i, rr, n, 44100, 512, true)) return;
             // No suspend comes before these changes. The block size first grows from 512 to 1024
             // and then shrinks to 64, so both directions are met on a running instance.
             i.set_rate(48000.f);
             i.set_block(1024);
             sounds(i, rr, n, 48000, 1024, true);
             i.set_block(64);
             sounds(i, rr, n, 48000, 64, true);
         }},
        {"never resumed",
         [](Instance& i, Report& rr, const char* n) {
             i.host().open();
             i.set_rate(44100.f);
             i.set_block(512);
             // Sound is demanded although resume was not called, so the plug-in may not depend on
             // it to begin playing.
             sounds(i, rr, n, 44100, 512, true);
         }},
        {"process before any rate or block size",
         [](Instance& i, Report& rr, const char* n) {
             i.host().open();
             // Silence is accepted because no rate has been given yet, but a failed run is not.
             // Once rate and size arrive, the same instance must sound, so the early blocks may
             // not leave it stuck.
             if (!sounds(i, rr, n, 44100, 512, false)) return;
             i.set_rate(44100.f);
             i.set_block(512);
             i.resume();
             sounds(i, rr, n, 44100, 512, true);
         }},
        {"block size but no rate",
         [](Instance& i, Report& rr, const char* n) {
             i.host().open();
             i.set_block(300);
             i.resume();
             // The 44100 only tells play how many frames to run; the plug-in has not been sent a
             // rate.
             if (!sounds(i, rr, n, 44100, 300, false)) return;
             // The rate comes after resume and no second resume follows, so it has to take effect
             // by itself.
             i.set_rate(22050.f);
             sounds(i, rr, n, 22050, 300, true);
         }},
        {"suspend and resume between blocks",
         [](Instance& i, Report& rr, const char* n) {
             i.start(44100.f, 128);
             for (int k = 0; k < 10; ++k) {
                 i.suspend();
                 i.resume();
                 if (!sounds(i, rr, n, 44100, 128, true)) return;
             }
         }},
        {"processing while suspended",
         [](Instance& i, Report& rr, const char* n) {
             i.start(44100.f, 512);
             i.suspend();
             // A suspended plug-in may answer with silence, yet the call must still succeed.
             sounds(i, rr, n, 44100, 512, false);
         }},
        {"rate 0 and block size 0 after valid ones",
         [](Instance& i, Report& rr, const char* n) {
             i.start(44100.f, 512);
             // These values must be ignored: the sound test that follows goes on with 44100 Hz and
             // blocks of 512, the last valid pair.
             i.set_rate(0.f);
             i.set_block(0);
             i.set_block(-5);
             sounds(i, rr, n, 44100, 512, true);
         }},
        {"closed while resumed, editor never opened",
         [](Instance& i, Report& rr, const char* n) {
             i.start(44100.f, 512);
             sounds(i, rr, n, 44100, 512, true);
             // Closes without a suspend first; the instance object is then destroyed by the loop
             // below.
             i.host().close();
         }},
        {"closed without open", [](Instance& i, Report&, const char*) { i.host().close(); }},
    };
    for (const Scenario& s : scenarios) {
        auto inst = Instance::create(o.plugin, &error);
        if (!inst) {
            r.fail("%s: %s", s.name, error.c_str());
            // Goes on to the next scenario, as each one has its own instance and does not depend
            // on the others.
            continue;
        }
        int before = r.failures();
        stage(s.name);
        s.run(*inst, r, s.name);
        // Destroyed here rather than at the end of the loop body, so teardown is over before the
        // scenario is noted as ok.
        inst.reset();
        if (r.failures() == before) r.note("ok: %s", s.name);
    }
}

// ---- parameter state ----------------------------------------------------------------------

namespace {
// Copies the bytes because reading a float through an integer pointer is undefined. Comparing bits
// tells 0 from -0 and, unlike ==, lets a NaN equal itself.
uint32_t bits_of(float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}
// The verdict is dropped on purpose of use: this name only decorates failure messages, and
// bounded_text fills it even when the bounds were broken.
std::string param_name(Instance& inst, int i) {
    std::string name, why;
    bounded_text(inst, effGetParamName, i, kVstMaxParamNameLen, &name, &why);
    return name;
}
}  // namespace

void check_state_readback(const Options& o, Report& r) {
    auto inst = fresh(o, r);
    if (!inst) return;
    Rng rng(o.seed);
    const int n = inst->fx()->numParams;
    auto& h = inst->host();
    for (int i = 0; i < n; ++i) {
        // Six values are written out and the other six start as zero until the loop fills them
        // with random ones. 1/3 has no exact float, so a plug-in that stores parameters in coarse
        // steps or through rounded text is caught.
        float values[12] = {0.f, 1.f, 0.5f, 0.25f, 0.75f, 1.f / 3.f};
        for (int k = 6; k < 12; ++k) values[k] = rng.unit();
        for (float v : values) {
            h.set_parameter(i, v);
            float back = h.get_parameter(i);
            // No tolerance is allowed: the float read back must have the very bits that were set.
            if (bits_of(back) != bits_of(v))
                r.fail("parameter %d (%s): set %.9g, reads back %.9g", i,
                       param_name(*inst, i).c_str(), v, back);
        }
    }
    // All at once: setting one parameter must not move another.
    std::vector<float> set(static_cast<size_t>(n));
    for (int round = 0; round < 4; ++round) {
        // Writes all parameters before reading any. The value is stored in `set` within the call
        // itself, so a later parameter that disturbs an earlier one shows up in the second loop.
        for (int i = 0; i < n; ++i) h.set_parameter(i, set[i] = rng.unit());
        for (int i = 0; i < n; ++i) {
            float back = h.get_parameter(i);
            if (bits_of(back) != bits_of(set[i]))
                r.fail("after setting every parameter, %d (%s) reads %.9g instead of %.9g", i,
                       param_name(*inst, i).c_str(), back, set[i]);
        }
    }
    r.note("%d parameters, %d values each read back", n, 12 + 4);
}

void check_state_display(const Options& o, Report& r) {
    auto inst = fresh(o, r);
    if (!inst) return;
    const int n = inst->fx()->numParams;
    auto& h = inst->host();
    // Mixes ordinary values with ones outside 0 to 1, the largest floats and a subnormal. Printed
    // with "%f", 1e30 takes 38 characters, so a display that formats without a limit overruns its
    // buffer.
    const float values[] = {0.f,    0.1f,   0.29f, 0.5f,      0.51f,   1.f,      -0.3f,  1.7f,
                            1e-30f, -1e30f, 1e30f, 1234567.f, FLT_MAX, -FLT_MAX, 1e-40f, 99999.9f};
    std::string text, why;
    std::string sample;
    for (int i = 0; i < n; ++i) {
        // Put back after the extremes, so the display in the sample text shows the parameter's own
        // value and the next parameter is tested with this one undisturbed.
        const float keep = h.get_parameter(i);
        for (float v : values) {
            h.set_parameter(i, v);
            if (!bounded_text(*inst, effGetParamDisplay, i, kVstMaxParamStrLen, &text, &why))
                r.fail("display of parameter %d at %g: %s", i, v, why.c_str());
            if (!bounded_text(*inst, effGetParamLabel, i, kVstMaxParamStrLen, &text, &why))
                r.fail("label of parameter %d at %g: %s", i, v, why.c_str());
        }
        h.set_parameter(i, keep);
        if (!bounded_text(*inst, effGetParamDisplay, i, kVstMaxParamStrLen, &text, &why))
            r.fail("display of parameter %d: %s", i, why.c_str());
        std::string name;
        if (!bounded_text(*inst, effGetParamName, i, kVstMaxParamNameLen, &name, &why))
            r.fail("name of parameter %d: %s", i, why.c_str());
        // Only the first four parameters go into the note, which keeps it to one line; the closing
        // dots stand for the rest.
        if (i < 4) sample += format("%s\"%s\"=\"%s\"", i ? ", " : "", name.c_str(), text.c_str());
    }
    // Indices outside the parameters: nothing written past the buffers, nothing crashes.
    for (int i : {-1, -1000, INT_MIN, n, n + 1, n + 7, 100000, INT_MAX}) {
        for (VstInt32 op : {effGetParamDisplay, effGetParamLabel, effGetParamName}) {
            // Names have a limit constant of their own, so the buffer must follow the opcode.
            int limit = op == effGetParamName ? kVstMaxParamNameLen : kVstMaxParamStrLen;
            if (!bounded_text(*inst, op, i, limit, &text, &why))
                r.fail("opcode %d for index %d: %s", op, i, why.c_str());
        }
        float v = h.get_parameter(i);
        if (!std::isfinite(v)) r.fail("getParameter(%d) answers %g", i, v);
        // There is no value to compare here; the write only has to return without harm.
        h.set_parameter(i, 0.5f);
    }
    r.note("%d parameters x %d values, texts within %d+1 and names within %d+1; %s%s", n,
           static_cast<int>(sizeof values / sizeof values[0]), kVstMaxParamStrLen,
           kVstMaxParamNameLen, sample.c_str(), n > 4 ? ", ..." : "");
}

void check_state_nonfinite(const Options& o, Report& r) {
    auto inst = fresh(o, r);
    if (!inst) return;
    const int n = inst->fx()->numParams;
    auto& h = inst->host();
    const float bad[] = {
        std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
        -std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::quiet_NaN()};
    // Runs parallel to `bad`: entry k names value k, so the two lists must change together.
    const char* bad_names[] = {"NaN", "+inf", "-inf", "-NaN"};
    for (int i = 0; i < n; ++i) {
        for (int k = 0; k < 4; ++k) {
            // Read anew before each write, so a parameter that did change is reported once and not
            // again for the values after it. Clamping is not accepted either: a parameter at 0.5
            // that turns +inf into 1 fails.
            float before = h.get_parameter(i);
            h.set_parameter(i, bad[k]);
            float after = h.get_parameter(i);
            if (bits_of(after) != bits_of(before))
                r.fail("parameter %d (%s): setParameter(%s) changed it from %g to %g", i,
                       param_name(*inst, i).c_str(), bad_names[k], before, after);
        }
    }
    // Every parameter hit at once, then play: the output must stay finite.
    for (int k = 0; k < 4; ++k)
        for (int i = 0; i < n; ++i) h.set_parameter(i, bad[k]);
    // Built after the writes, so the chord is the first thing played on the bad values. The
    // 256-frame blocks used below stay within the 512 that fresh announced.
    EventBlock first = chord();
    std::string why;
    Scan total;
    if (play(*inst, &first, 0.5, 256, 44100, &why, &total) < 0.f)
        r.fail("after non-finite parameters: %s", why.c_str());
    else
        r.note("%d parameters kept their values through NaN and infinities; output finite", n);
}

}  // namespace validate
