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

// What a parameter stores for a value a host, a panel or a controller gives: the value within
// 0..1, since every gain and switch of the organ is designed for that range (Volume at 1e30
// would scale the output with it). Refusing non-finite values is the caller's.
float ostrel_parameter_value(float value);

// Hands one MIDI channel message to the engine at `frame`, as every glue's event loop does:
// each parameter value a controller mapping (or a completed learn) yields is passed, in order,
// to `apply`, which stores it through the glue's own parameter path.
typedef void (*ostrel_apply_parameter_fn)(void* user, int index, float value);
void ostrel_receive_midi(organ* o, const uint8_t data[3], int frame,
                         ostrel_apply_parameter_fn apply, void* user);

// The voices of one key contact, copied out of the harp matrix at creation (it is read-only
// afterwards) so the render callbacks read one small flat record per key.
constexpr int OSTREL_MAX_CACHED_VOICES = 8;
struct ostrel_voices {
    uint32_t nb_voices = 0;
    uint32_t oscillators[OSTREL_MAX_CACHED_VOICES] = {};
    float conductance[OSTREL_MAX_CACHED_VOICES] = {};  // siemens
};

// A gain moving linearly to its target over a few milliseconds (processing thread).
struct ostrel_ramp {
    float value = 0.0f;   // gain now
    float target = 0.0f;  // gain the ramp ends on
    float step = 0.0f;    // change per frame
    uint32_t left = 0;    // frames still ramping; 0: steady at target
};

// A stretch of frames [frame, frame + len) of the block in which one bass key sounds.
struct ostrel_bass_run {
    uint32_t key;
    uint32_t frame;
    uint32_t len;
};

// What the manual's keys registered in the last steady block (every sounding key sustaining
// for the whole block), and what that depended on: the keybed's key_changes, the block
// length, the keybed's block size, BassChords and the tone generator's bank. A steady block
// that finds the same registers the remembered sums in one call instead of a render call per
// key (processing thread).
struct ostrel_steady_manual {
    bool valid = false;
    bool recording = false;  // the keybed is walking a steady block whose sums are to be kept
    uint64_t key_changes = 0;
    int32_t frames = 0;
    int32_t block_size = 0;
    bool bass_chords = false;
    const void* bank = nullptr;
    int32_t rate = 0;
    uint32_t nb_oscs = 0;
    uint32_t oscillators[OSTREL_NB_OSCILLATORS] = {};
    float conductance[OSTREL_NB_OSCILLATORS] = {};  // siemens, summed in key order
};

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
    std::atomic<int32_t> sound_output_mode{0};  // 0 "BassR", 1 "BassL", 2 "MixLR"
    // Processing thread: frames in a row that reached the vibrato and the filters as silence,
    // and whether this block's bass was rendered straight into its buffer.
    uint32_t silent_input_frames = 0;
    bool bass_rendered_directly = false;
    // The bass is one voice: the lowest sounding key at every frame. Its keys' stretches of
    // the block are gathered as the keybed renders them (runs of one key that meet are merged)
    // and rendered once the block's keys are all known, each frame by its lowest key.
    std::vector<ostrel_bass_run> bass_runs;  // capacity fixed at creation
    uint32_t nb_bass_runs = 0;
    // per bass key: its latest run this block, -1: none
    int32_t bass_last_run[OSTREL_BASS_KEYS] = {};
    // Run the filter module's own block loops instead of the fused pass (they compute the same
    // samples; tests compare the two).
    bool reference_filters = false;
    // Contact 0 of every manual key, contact 1 (the bass voice) of the bass keys; `voices_cached`
    // is false when a contact has more voices than a record holds (the matrix is read then).
    ostrel_voices manual_voices[OSTREL_MANUAL_KEYS];
    ostrel_voices bass_voices[OSTREL_BASS_KEYS];
    bool voices_cached = false;
    ostrel_steady_manual steady_manual;
    // Render every steady block key by key (tests compare the two ways).
    bool uncached_steady = false;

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
};

// Builds the instrument; nullptr when the engine cannot be created (no SSE/SSE2).
ostrel* ostrel_create(const char* name);
void ostrel_free(ostrel* inst);
using ostrel_ptr = std::unique_ptr<ostrel, free_with<ostrel, ostrel_free>>;
void ostrel_set_output_mode(organ* o, int mode);

struct playing_key;
void render_callback_organ(playing_key* key, uint32_t len);
void render_callback_bass(playing_key* key, uint32_t len);
void ostrel_process_callback(organ* o, float* out_r, float* out_l, int nframes);

// Parameter operations bound to Contour and Split (user = the instrument). Contour's filter
// redesign is applied by the processing thread at the next block start.
void contour_filter_set(void* user, float value);
float contour_filter_get(void* user);
void split_set_value(void* user, float value);
float split_get_value(void* user);
std::string split_get_display(void* user);
// Contour's resistance in ohms for a knob value: value x 100000 + 6000.
float contour_resistance(float value);
