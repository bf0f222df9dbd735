// Side-by-side timing of two builds of the plug-in (this one and a reference), loaded into one
// process and measured in turns, so that both see the same machine load: the waveform bank built
// at every rate, an instance brought up the way a host does it, and blocks of a full chord,
// moving chords and silence. Each figure is the median of many alternating batches; the last
// column is this build's time over the reference's.
//
//   ostrel_compare [--batches N] [--scale F] [--only TEXT] NEW REF   timings, one line each
//   ostrel_compare --once SCENARIO PLUGIN               one run of a scenario (for callgrind:
//       --toggle-collect=*measured_region* counts only the measured work)
//
// Built natively and for 32- and 64-bit Windows (run under wine), so the DLLs' figures come from
// the same program as the Linux build's.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#ifdef _WIN32
#include <io.h>
#define ostrel_dup _dup
#define ostrel_fdopen _fdopen
#else
#include <unistd.h>
#define ostrel_dup dup
#define ostrel_fdopen fdopen
#endif

#include "host/vst_host.h"

namespace {

using ostrel_host::vst_event_list;
using ostrel_host::vst_host_plugin;
using plugin_ptr = std::unique_ptr<vst_host_plugin>;

constexpr int kRate = 44100;
const int kBankRates[] = {22050, 44100, 48000, 88200, 96000, 176400, 192000};

void set_seed() {
    // The same bank in both builds and on every run.
#ifdef _WIN32
    _putenv("OSTREL_SEED=1");
#else
    setenv("OSTREL_SEED", "1", 1);
#endif
}

plugin_ptr load(const std::string& path) {
    std::string error;
    plugin_ptr p = vst_host_plugin::load(path, &error, kRate, 128);
    if (!p) {
        std::fprintf(stderr, "ostrel_compare: %s\n", error.c_str());
        std::exit(2);
    }
    return p;
}

// Entry, open, rate, block size, resume: what a host does before the first block.
plugin_ptr bring_up(const std::string& path, int block) {
    plugin_ptr p = load(path);
    p->open();
    p->set_sample_rate(static_cast<float>(kRate));
    p->set_block_size(block);
    p->mains_changed(true);
    return p;
}

enum class scene { full, chords, idle };

// Chord k and its bass note: four manual notes, the bass walking up and down its octave.
const int kChords[4][4] = {{60, 64, 67, 72}, {60, 65, 69, 72}, {59, 62, 67, 71}, {60, 64, 69, 72}};
const int kWalk[8] = {24, 26, 28, 29, 31, 29, 28, 26};
constexpr int kChordFrames = kRate / 4;  // a new chord every 0.25 s

// An instance playing one scene, block after block.
struct player {
    plugin_ptr p;
    scene kind;
    int block;
    long long frames = 0;
    long long next_chord = 0;
    int chord = 0;
    vst_event_list events;

    player(const std::string& path, scene k, int b) : p(bring_up(path, b)), kind(k), block(b) {
        if (kind == scene::full) {
            const VstInt32 vibrato = p->find_parameter("Vibrato");
            if (vibrato >= 0) p->set_parameter(vibrato, 1.0f);
            for (int note = 24; note <= 72; ++note) events.add_midi(0, 0x90, uint8_t(note), 100);
            p->process_events(events);
            events.clear();
        }
        // Past the attacks and the first bank adoption.
        for (int i = 0; i < kRate / block; ++i) step();
    }

    void step() {
        if (kind == scene::chords && frames + block > next_chord) {
            const int at = static_cast<int>(next_chord - frames);
            events.clear();
            if (chord > 0) {
                for (int n : kChords[(chord - 1) % 4]) events.add_midi(at, 0x80, uint8_t(n), 0);
                events.add_midi(at, 0x80, uint8_t(kWalk[(chord - 1) % 8]), 0);
            }
            for (int n : kChords[chord % 4]) events.add_midi(at, 0x90, uint8_t(n), 100);
            events.add_midi(at, 0x90, uint8_t(kWalk[chord % 8]), 100);
            p->process_events(events);
            ++chord;
            next_chord += kChordFrames;
        }
        p->process(block);
        frames += block;
    }
};

// The work one figure measures, on one build: prepared outside the timed call.
struct subject {
    std::function<void()> prepare;  // untimed, before each batch
    std::function<void()> run;      // the timed batch
    std::function<void()> finish;   // untimed, after each batch
};

struct scenario {
    std::string name;
    std::string unit;  // of the printed figure
    double per_batch;  // units of work in one batch (for the printed figure)
    std::function<subject(const std::string& path)> make;
};

std::vector<scenario> scenarios(double scale) {
    std::vector<scenario> list;
    for (int rate : kBankRates) {
        // Every rate announcement builds a new bank.
        list.push_back({"bank " + std::to_string(rate), "ms", 1.0, [rate](const std::string& path) {
                            auto p = std::make_shared<plugin_ptr>(bring_up(path, 128));
                            return subject{[] {}, [p, rate] { (*p)->set_sample_rate(float(rate)); },
                                           [p] {
                                               // Adopted by a block, the old one freed.
                                               (*p)->process(128);
                                               (*p)->set_block_size(128);
                                           }};
                        }});
    }
    // An instance of the module already loaded, held by the subject's run so that the module
    // stays mapped between batches: the entry and the host's first calls, without the loader.
    list.push_back({"instantiate", "ms", 1.0, [](const std::string& path) {
                        auto keep = std::make_shared<plugin_ptr>(load(path));
                        auto p = std::make_shared<plugin_ptr>();
                        return subject{[] {}, [p, keep, path] { *p = bring_up(path, 128); },
                                       [p] { p->reset(); }};
                    }});
    // The same from an unloaded module: what a host pays to scan or open the plug-in. Nothing
    // else holds the module, so the last instance's release unloads it after each batch.
    list.push_back(
        {"load instantiate", "ms", 1.0, [](const std::string& path) {
             auto p = std::make_shared<plugin_ptr>();
             return subject{[] {}, [p, path] { *p = bring_up(path, 128); }, [p] { p->reset(); }};
         }});
    const struct {
        const char* name;
        scene kind;
    } scenes[] = {{"full chord", scene::full}, {"chords", scene::chords}, {"idle", scene::idle}};
    for (const auto& s : scenes) {
        for (int block : {128, 512}) {
            // About 0.2 s of audio per batch (scaled), reported in microseconds per block.
            const int blocks = std::max(1, static_cast<int>(scale * 0.2 * kRate / block));
            const scene kind = s.kind;
            list.push_back({std::string(s.name) + " " + std::to_string(block), "us/block",
                            static_cast<double>(blocks),
                            [kind, block, blocks](const std::string& path) {
                                auto pl = std::make_shared<player>(path, kind, block);
                                return subject{[] {},
                                               [pl, blocks] {
                                                   for (int i = 0; i < blocks; ++i) pl->step();
                                               },
                                               [] {}};
                            }});
        }
    }
    return list;
}

double now_ms() {
    using clock = std::chrono::steady_clock;
    return std::chrono::duration<double, std::milli>(clock::now().time_since_epoch()).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

}  // namespace

// Not inlined, so that callgrind can count only what runs inside.
extern "C" __attribute__((noinline)) void ostrel_measured_region(const std::function<void()>& f) {
    f();
    __asm__ __volatile__("" ::: "memory");
}

int main(int argc, char** argv) {
    set_seed();
    // The figures go to the original standard output; what the plug-ins print goes nowhere.
    std::fflush(stdout);
    FILE* report = ostrel_fdopen(ostrel_dup(1), "w");
    if (report == nullptr || std::freopen(
#ifdef _WIN32
                                 "NUL",
#else
                                 "/dev/null",
#endif
                                 "w", stdout) == nullptr) {
        report = stdout;
    }
    int batches = 15;
    double scale = 1.0;
    std::vector<std::string> args;
    std::string once;
    std::string only;  // figures whose name contains this
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--batches") && i + 1 < argc) {
            batches = std::max(1, std::atoi(argv[++i]));
        } else if (!std::strcmp(argv[i], "--scale") && i + 1 < argc) {
            scale = std::max(0.01, std::atof(argv[++i]));
        } else if (!std::strcmp(argv[i], "--only") && i + 1 < argc) {
            only = argv[++i];
        } else if (!std::strcmp(argv[i], "--once") && i + 1 < argc) {
            once = argv[++i];
        } else {
            args.push_back(argv[i]);
        }
    }
    const std::vector<scenario> list = scenarios(once.empty() ? scale : 0.25);
    if (!once.empty()) {
        if (args.size() != 1) {
            std::fprintf(stderr, "usage: ostrel_compare --once SCENARIO PLUGIN\n");
            return 2;
        }
        for (const scenario& s : list) {
            if (s.name != once) continue;
            subject sub = s.make(args[0]);
            sub.prepare();
            ostrel_measured_region(sub.run);
            sub.finish();
            return 0;
        }
        std::fprintf(stderr, "ostrel_compare: no scenario \"%s\"\n", once.c_str());
        return 2;
    }
    if (args.size() != 2) {
        std::fprintf(stderr,
                     "usage: ostrel_compare [--batches N] [--scale F] [--only TEXT] NEW REF\n");
        return 2;
    }
    std::fprintf(report, "%-16s %14s %14s %8s  %s\n", "figure", "this build", "reference", "ratio",
                 "unit");
    for (const scenario& s : list) {
        if (s.name.find(only) == std::string::npos) continue;
        subject a = s.make(args[0]);
        subject b = s.make(args[1]);
        std::vector<double> ta, tb;
        // Alternating, the order flipped every turn; one untimed turn each first.
        for (int k = -1; k < batches; ++k) {
            for (int side = 0; side < 2; ++side) {
                const bool first_a = ((k & 1) == 0) == (side == 0);
                subject& sub = first_a ? a : b;
                sub.prepare();
                const double t0 = now_ms();
                sub.run();
                const double t = now_ms() - t0;
                sub.finish();
                if (k >= 0) (first_a ? ta : tb).push_back(t);
            }
        }
        const double unit = s.unit == "ms" ? 1.0 : 1000.0;
        const double ma = median(ta) * unit / s.per_batch;
        const double mb = median(tb) * unit / s.per_batch;
        std::fprintf(report, "%-16s %14.4f %14.4f %8.3f  %s\n", s.name.c_str(), ma, mb, ma / mb,
                     s.unit.c_str());
        std::fflush(report);
    }
    return 0;
}
