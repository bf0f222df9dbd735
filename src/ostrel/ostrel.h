#pragma once
// The instrument: the combo organ built on the engine. One `ostrel` per plug-in instance.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "common/owner.h"
#include "filter/filter_lanes.h"
#include "instrument/instrument.h"
#include "organ/organ.h"
#include "ostrel/ostrel_bass.h"
#include "ostrel/ostrel_output.h"
#include "ostrel/ostrel_steady.h"
#include "ostrel/ostrel_voices.h"
#include "ostrel/presets.h"
#include "program/program.h"
#include "vibrato/vibrato.h"

struct tonegenerator;
struct playing_key;

// How long Volume, Bass and Contour take to glide to a new setting, ms.
constexpr float OSTREL_SMOOTHING_MS = 5.0f;

// The served rate a host's rate stands for: the one within 1 Hz of it (hosts that compute the
// rate in single precision announce 44099.9 for 44100), or 0 when there is none.
int ostrel_served_rate(double rate);
// Gives the engine the rate a host announced, for every glue alike: a served rate (within
// 1 Hz), else any other whole rate the engine can hold (it builds nothing for it, stays silent
// and says so), else none at all (silent, said here in one line).
void ostrel_set_host_sampling_rate(organ* o, double rate);

// The formats reach the instrument through ostrel/instrument_api.h alone: the parameter rule,
// MIDI, processing, state. What is declared here is the instrument's own assembly.

struct ostrel {
    organ_ptr p_organ;
    vibrato_ptr p_vibrato;
    // The organ's tone generator (the organ owns it), for the render callbacks: one load per
    // key and block instead of a chain of them through the organ.
    tonegenerator* p_tg = nullptr;
    float* p_tonegenerator_buffer_organ = nullptr;  // pool buffers, rewritten by the pool
    float* p_tonegenerator_buffer_bass = nullptr;
    float* p_post_scanner = nullptr;
    float* p_filter = nullptr;
    float* p_filter_organ = nullptr;
    float* p_filter_bass = nullptr;
    std::atomic<float> stops[OSTREL_NB_STOPS] = {};  // Flute, Bright, Brass, Mellow
    std::atomic<float> volume{0.0f};
    std::atomic<float> bass_volume{0.0f};
    std::atomic<float> bass_chords_on{0.0f};
    std::atomic<float> vibrato_on{0.0f};
    std::atomic<float> contour_filter_ratio{0.0f};  // Contour as last set
    float contour_applied = -1.0f;  // value the contour filter is designed for (audio thread)
    // A glide redesigns the selected rate's set alone; the others are redesigned once another
    // rate is selected (processing thread).
    bool contour_stale_rates = false;
    int32_t contour_designed_rate = -1;
    // Processing thread: Volume's and Bass's gains and the contour's coefficients glide to each
    // new setting over OSTREL_SMOOTHING_MS, so a knob turned in steps does not click. Until a
    // block has sounded (and again after a resume) a setting applies at once.
    ostrel_ramp volume_ramp;
    ostrel_ramp bass_ramp;
    filter_glide contour_glide;
    bool smoothing_primed = false;
    std::atomic<float> split_output{0.0f};
    std::atomic<int32_t> sound_output_mode{0};  // ostrel_output_mode: OSTREL_BASS_ON_OUTPUT_1 ...
    // Processing thread: frames in a row that reached the vibrato and the filters as silence,
    // and whether this block's bass was rendered straight into its buffer.
    uint32_t silent_input_frames = 0;
    bool bass_rendered_directly = false;
    // Processing thread: the filters were last found at rest at `rest_rate` with the stops of
    // `rest_stops` (a bit each) on. That holds until a filter runs, a stop is switched on, the
    // rate changes or the host resumes; silent blocks meanwhile skip the scan of their state.
    bool rest_known = false;
    uint32_t rest_stops = 0;
    int32_t rest_rate = -1;
    bool unmemoized_rest = false;  // scan every silent block (tests compare the two)
    // Processing thread: the last block took the silent path with the filters known at rest,
    // reading Volume, Bass and Contour as these bits. A block that nothing reaches (no key, no
    // event, nothing posted: the engine's idle callback) and finds those bits and no further
    // stop on repeats it exactly: only the vibrato's sweep moves and the outputs are zeros. It
    // computes no floating-point value, so the engine skips the floating-point mode too.
    bool idle_known = false;
    uint32_t idle_volume_bits = 0;
    uint32_t idle_bass_bits = 0;
    uint32_t contour_seen_bits = 0;  // as the last block start read it
    uint32_t idle_contour_bits = 0;
    bool unskipped_idle = false;  // run every silent block through the output path (tests)
    // Run the vibrato frame by frame while it is off too, instead of feeding its ring only with
    // the frames that outlast the block (tests compare the two).
    bool unfed_vibrato = false;
    // Run the vibrato (or feed it, while it is off) before the filters instead of inside the
    // fused filter pass (the same samples; tests compare the two).
    bool unfused_vibrato = false;
    // The fused filter pass compiled for AVX (the same 128-bit operations in their
    // three-operand form): set at creation where the processor and the system run AVX; tests
    // turn it off to compare.
    bool filter_avx = false;
    // The bass is one voice: the lowest sounding key at every frame. Its keys' stretches of
    // the block are gathered as the keybed renders them (runs of one key that meet are merged)
    // and rendered once the block's keys are all known, each frame by its lowest key.
    std::vector<ostrel_bass_run> bass_runs;  // capacity fixed at creation
    uint32_t nb_bass_runs = 0;
    // per bass key: its latest run this block, -1: none
    int32_t bass_last_run[OSTREL_BASS_KEYS] = {};
    // A steady block's bass as the replay of the last one's runs gives it: the lowest key held,
    // sounding the whole block (no run is recorded then); -1: none.
    int32_t steady_bass_key = -1;
    // Run the filter module's own block loops instead of the fused pass (they compute the same
    // samples; tests compare the two).
    bool reference_filters = false;
    // Contact 0 of every manual key, contact 1 (the bass voice) of the bass keys; `voices_cached`
    // is false when a contact has more voices than a record holds (the matrix is read then).
    ostrel_voices manual_voices[OSTREL_MANUAL_KEYS];
    ostrel_voices bass_voices[OSTREL_BASS_KEYS];
    bool voices_cached = false;
    ostrel_steady_manual steady_manual;
    ostrel_steady_bass steady_bass;
    // Render every steady block key by key (tests compare the two ways).
    bool uncached_steady = false;
    // Build banks with the 128-bit kernel even where AVX runs (tests compare the two). Read on
    // the thread that announces the rate.
    std::atomic<bool> bank_avx_allowed{true};
    // What the fast paths served, each computing what the plain one computes: a path that
    // stopped serving would leave the sound as it is and only cost time (see ostrel_fast_paths).
    uint64_t fused_filter_blocks = 0;    // processing thread
    uint64_t steady_replays = 0;         // processing thread
    uint64_t rest_memo_hits = 0;         // processing thread
    uint64_t idle_blocks = 0;            // processing thread
    uint64_t vibrato_feeds = 0;          // processing thread
    uint64_t fused_vibrato_blocks = 0;   // processing thread
    uint64_t avx_filter_blocks = 0;      // processing thread
    uint64_t fused_feed_blocks = 0;      // processing thread
    uint64_t steady_bass_replays = 0;    // processing thread
    std::atomic<uint64_t> avx_banks{0};  // announcing thread

    // The format interface's side (instrument_api.h). Told of the values the instrument itself
    // changes (set while no block is processed).
    void (*parameter_listener)(void* user, int index, float value) = nullptr;
    void* parameter_listener_user = nullptr;
    // A non-finite value is refused and reported once per instance, but never where it was
    // refused: that may be the audio thread, where printing is a system call. The first such
    // value waits here for the next call off the audio path.
    std::atomic<bool> non_finite_reported{false};
    std::atomic<bool> non_finite_pending{false};
    std::atomic<int32_t> non_finite_index{0};
    std::atomic<float> non_finite_value{0.0f};

    // The programs every format lists (presets.h): the factory bank, made with the instance,
    // and the number of the one last chosen. The bank changes only off the audio thread (a
    // loaded bank or project, a stored program, a new name); choosing a program reads it.
    program_bank_ptr programs;
    std::atomic<int32_t> current_program{0};
    // The programs' values as choosing a program reads them: a copy that every change of the
    // bank refreshes (ostrel_mirror_programs). A program-change message is chosen on the audio
    // thread while the panel may be loading a bank, which replaces the programs' storage; the
    // copy is read value by value and never goes away. NaN marks a value a program lacks.
    std::atomic<float> program_values[OSTREL_NB_PRESETS][OSTREL_NB_PARAMETERS] = {};
};

// Blocks (banks for the last) that each fast path served since creation: the fused filter pass,
// the steady blocks' replayed sums (manual) and runs (bass), the silent blocks that remembered
// the filters at rest, the blocks that only fed the vibrato (off), the vibrato's calls worked as
// runs of one delay, the blocks whose vibrato ran inside the fused filter pass and those whose
// pass ran its AVX form, the tone
// generator's AVX and AVX-512 mixing and its kept held voices (its calls), the steady sums it
// took back from its kept list, and the banks built with the AVX kernel. Read while no block is
// processed.
struct ostrel_fast_path_counts {
    uint64_t fused_filter_blocks = 0;
    uint64_t steady_replays = 0;
    uint64_t steady_bass_replays = 0;
    uint64_t rest_memo_hits = 0;  // silent blocks that knew the filters at rest
    uint64_t idle_blocks = 0;     // of those, blocks that repeated the last one (idle callback)
    uint64_t vibrato_feeds = 0;   // blocks that fed the vibrato while it was off
    uint64_t vibrato_runs = 0;    // vibrato calls worked as runs of one whole delay
    uint64_t fused_vibrato_blocks = 0;  // blocks whose vibrato ran inside the fused filter pass
    uint64_t avx_filter_blocks = 0;     // blocks whose fused pass ran its AVX form
    uint64_t fused_feed_blocks = 0;     // blocks whose vibrato (off) was fed inside it
    uint64_t avx_mixes = 0;
    uint64_t avx512_mixes = 0;
    uint64_t held_replays = 0;
    uint64_t kept_lists = 0;
    uint64_t avx_banks = 0;
};
ostrel_fast_path_counts ostrel_fast_paths(const ostrel* inst);

// Builds the instrument; nullptr when the engine cannot be created (no SSE/SSE2).
ostrel* ostrel_create(const char* name);
void ostrel_free(ostrel* inst);
using ostrel_ptr = std::unique_ptr<ostrel, free_with<ostrel, ostrel_free>>;
// The engine's output-mode callback (organ_set_output_mode): stores the mode as it is.
void ostrel_output_mode_callback(organ* o, int mode);

// Parameter operations bound to Contour and Split (user = the instrument). Contour's filter
// redesign is applied by the processing thread at the next block start.
void contour_filter_set(void* user, float value);
float contour_filter_get(void* user);
void split_set_value(void* user, float value);
float split_get_value(void* user);
std::string split_get_display(void* user);
// Contour's resistance in ohms for a knob value: value x 100000 + 6000.
float contour_resistance(float value);
