// The whole instrument at 44100 Hz: real-time factor (seconds of audio per second of CPU) for a
// fully held manual, the same with Volume, Bass and Contour turned at every block (so their
// glides never rest: what smoothing costs against `full`), a moving chord with a walking bass,
// and silence.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "control/control.h"
#include "organ/organ.h"
#include "ostrel/ostrel.h"

namespace {

enum class scenario { full, full_turning, chords, idle };

constexpr int kRate = 44100;
constexpr int kChordFrames = kRate / 4;  // a new chord every 0.25 s

void send(organ* o, uint8_t status, int note, int frame) {
    const uint8_t bytes[3] = {status, static_cast<uint8_t>(note), 100};
    organ_receive_midi_event(o, bytes, frame);
}

void set(organ* o, const char* name, float value) {
    const int index = control_find_parameter(o->p_control, name);
    if (index >= 0) control_set_parameter(o->p_control, index, value);
}

// Chord k and its bass note: four manual notes, the bass walking up and down its octave.
const int chords[4][4] = {{60, 64, 67, 72}, {60, 65, 69, 72}, {59, 62, 67, 71}, {60, 64, 69, 72}};
const int walk[8] = {24, 26, 28, 29, 31, 29, 28, 26};

void change_chord(organ* o, int k, int frame) {
    if (k > 0) {
        for (int n : chords[(k - 1) % 4]) send(o, 0x80, n, frame);
        send(o, 0x80, walk[(k - 1) % 8], frame);
    }
    for (int n : chords[k % 4]) send(o, 0x90, n, frame);
    send(o, 0x90, walk[k % 8], frame);
}

void bench_instrument(benchmark::State& state, scenario kind) {
    const int block = static_cast<int>(state.range(0));
    setenv("OSTREL_SEED", "1", 1);
    ostrel* inst = ostrel_create("Mallowgrove");
    if (!inst) {
        state.SkipWithError("no instrument");
        return;
    }
    organ* o = inst->p_organ.get();
    organ_set_sampling_rate(o, kRate);
    organ_set_block_size(o, block);
    std::vector<float> r(static_cast<size_t>(block)), l(static_cast<size_t>(block));
    if (kind == scenario::full || kind == scenario::full_turning) {
        set(o, "Vibrato", 1.0f);
        for (int note = 24; note <= 72; ++note) send(o, 0x90, note, 0);
    }
    // Past the attacks and the first bank adoption.
    for (int i = 0; i < kRate / block; ++i) organ_process(o, r.data(), l.data(), block);

    int64_t frames = 0;
    int chord = 0;
    int64_t next_chord = 0;
    bool turned = false;
    const int knobs[3] = {control_find_parameter(o->p_control, "Volume"),
                          control_find_parameter(o->p_control, "Bass"),
                          control_find_parameter(o->p_control, "Contour")};
    for (auto _ : state) {
        if (kind == scenario::full_turning) {
            turned = !turned;
            control_set_parameter(o->p_control, knobs[0], turned ? 0.6f : 0.5f);
            control_set_parameter(o->p_control, knobs[1], turned ? 0.4f : 0.5f);
            control_set_parameter(o->p_control, knobs[2], turned ? 0.3f : 0.1f);
        }
        if (kind == scenario::chords && frames + block > next_chord) {
            change_chord(o, chord++, static_cast<int>(next_chord - frames));
            next_chord += kChordFrames;
        }
        organ_process(o, r.data(), l.data(), block);
        benchmark::DoNotOptimize(l.data());
        benchmark::ClobberMemory();
        frames += block;
    }
    state.counters["rtf"] =
        benchmark::Counter(static_cast<double>(frames) / kRate, benchmark::Counter::kIsRate);
    ostrel_free(inst);
}

BENCHMARK_CAPTURE(bench_instrument, full, scenario::full)->Arg(128)->Arg(512);
BENCHMARK_CAPTURE(bench_instrument, full_turning, scenario::full_turning)->Arg(128)->Arg(512);
BENCHMARK_CAPTURE(bench_instrument, chords, scenario::chords)->Arg(128)->Arg(512);
BENCHMARK_CAPTURE(bench_instrument, idle, scenario::idle)->Arg(128)->Arg(512);

}  // namespace
