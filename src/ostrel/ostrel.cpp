// The combo organ's assembly: the engine, its voices, filters and parameters put together
// for one instrument, the host rate and MIDI entry points, and the parameter operations.
#include "ostrel/ostrel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "buffers/buffers.h"
#include "common/cpu.h"
#include "control/control.h"
#include "dsp_stack/dsp_stack.h"
#include "filter/iir_filter.h"
#include "harpmatrix/harpmatrix.h"
#include "keybed/keybed.h"
#include "ostrel/instrument_api.h"
#include "ostrel/ostrel_bank.h"
#include "ostrel/ostrel_shared.h"
#include "tonegenerator/tonegenerator.h"
#include "vibrato/vibrato.h"

using namespace ostrel_shared;

int ostrel_served_rate(double rate) {
    for (int served : s_rate)
        if (std::fabs(rate - served) < 1.0) return served;
    return 0;  // NaN included: no comparison holds
}

void ostrel_set_host_sampling_rate(organ* o, double rate) {
    const int served = ostrel_served_rate(rate);
    if (served != 0) {
        organ_set_sampling_rate(o, served);
    } else if (rate >= 1.0 && rate < 2147483648.0) {
        organ_set_sampling_rate(o, static_cast<int>(rate));
    } else {
        std::fprintf(stderr, "Organ: sampling rate %g Hz refused; silent\n", rate);
        organ_set_sampling_rate(o, 0);
    }
}

namespace {

// The harp matrix must wire every manual key, give the bass keys their bass contact and name
// only oscillators of the bank.
harpmatrix_limits ostrel_wiring_limits() {
    harpmatrix_limits limits;
    limits.min_keys = OSTREL_MANUAL_KEYS;
    limits.bass_keys = OSTREL_BASS_KEYS;
    limits.nb_oscillators = OSTREL_NB_OSCILLATORS;
    return limits;
}

bool serves_rate(const organ*, int sampling_rate) {
    for (int served : s_rate)
        if (served == sampling_rate) return true;
    return false;
}

// The tone generator's bank supplier. Runs on the thread that announces the rate and draws
// from this engine's own generator.
oscillators_bank* bank_supplier(void* user, int sampling_rate) {
    organ* o = static_cast<organ*>(user);
    ostrel* inst = instrument_of(o);
    ostrel_bank_kernel kernel;
    kernel.allow_avx = inst->bank_avx_allowed.load(relaxed);
    // The vibrato's offsets for the rate are made here too, off the processing thread.
    vibrato_prepare_sampling_rate(inst->p_vibrato.get(), sampling_rate);
    oscillators_bank* bank = ostrel_bank_filtered(sampling_rate, &o->rng, &kernel);
    if (bank != nullptr && kernel.used_avx) inst->avx_banks.fetch_add(1, relaxed);
    return bank;
}
// The loader has made sure each parameter sits at its index under its name; a registry
// without parameters (no control text at all) binds nothing.
void bind_variable(control* c, ostrel_parameter index, std::atomic<float>* variable) {
    if (static_cast<uint32_t>(index) >= c->nb_parameters) {
        std::fprintf(stderr, "ostrel: no parameter \"%s\" in the control text\n",
                     ostrel_parameter_names[index]);
        return;
    }
    c->parameters[index]->value = variable;
}

void bind_functions(control* c, ostrel_parameter index, ostrel* inst, parameter_get_fn get,
                    parameter_set_fn set, parameter_display_fn display) {
    if (static_cast<uint32_t>(index) >= c->nb_parameters) {
        std::fprintf(stderr, "ostrel: no parameter \"%s\" in the control text\n",
                     ostrel_parameter_names[index]);
        return;
    }
    parameter* p = c->parameters[index].get();
    p->value = nullptr;
    p->user = inst;
    p->get_parameter_value = get;
    p->set_parameter_value = set;
    if (display) p->get_parameter_display = display;
}

// The voicing: the stops, the contour and the bass filter, each with what it does to the tone
// (responses measured at 48 kHz; the other rates differ by tenths of a dB below 5 kHz).
//
// Flute: a resonant second-order low-pass (cookbook biquad) tuned to 780 Hz with Q 5: 0 dB at
// DC, a +14.0 dB peak at 772 Hz, -3 dB again at 1.20 kHz and 12 dB per octave beyond (-16 dB
// at 2.1 kHz). A flute sounds little more than its fundamental: the squares' harmonics go, and
// the resonance lifts the notes around G5 the way a pipe's formant would.
constexpr float FLUTE_FC = 780.0f;  // Hz, the resonance
constexpr float FLUTE_Q = 5.0f;
// Bright: a high shelf "at 20 Hz" whose Q of 0.01 spreads its transition over the whole audio
// band, so it is a gentle treble tilt rather than a shelf: +15 dB in the bass rising to +29.4 dB
// at 10 kHz. The gain of 0.1 (-20 dB) leaves -5 dB below 200 Hz, 0 dB at 1.3 kHz, +7.5 dB at
// 5 kHz and +9.4 dB at 10 kHz: the squares' upper harmonics brought forward, the bass held back.
constexpr float BRIGHT_FC = 20.0f;   // Hz, the shelf's nominal midpoint
constexpr float BRIGHT_Q = 0.01f;    // the spread of its transition
constexpr float BRIGHT_G = 30.0f;    // dB between its two sides
constexpr float BRIGHT_GAIN = 0.1f;  // -20 dB at the section's output
// Brass: a first-order high-pass, -3.01 dB at 480 Hz (iir_filter_set_coeff_first_order's fc is
// half the corner) and 6 dB per octave below: the low notes' fundamentals thinned so that their
// harmonics, the brassy edge, lead.
constexpr float BRASS_FC = 240.0f;  // Hz: corner 480 Hz
// Mellow: a first-order low-pass, -3.01 dB at 400 Hz and 6 dB per octave above: a soft, dark
// voice; its gain of 1.4 (+2.9 dB) makes up part of what the low-pass takes from the middle of
// the keyboard.
constexpr float MELLOW_FC = 200.0f;  // Hz: corner 400 Hz
constexpr float MELLOW_GAIN = 1.4f;
// Contour: the RC low-pass of the tone control, two identical sections in series (-6.02 dB at
// the RC corner, -3.01 dB at 0.64 of it, 12 dB per octave above): 2.2 nF behind 6 kOhm plus the
// knob's 100 kOhm puts the corner at 12.06 kHz (knob 0, held below half of 22050 Hz there), at
// 4.52 kHz (the default 0.1) and at 683 Hz (knob 1).
// Bass: the bass voice's RC low-pass, 100 kOhm and 47 nF, two sections in series: -6.0 dB at
// its corner of 33.9 Hz, -13.5 dB at C2 (65.4 Hz) and -23.1 dB at B2 (123.5 Hz). The bass
// squares become a round, nearly sine tone: a C2's third harmonic ends 27 dB below its
// fundamental, where a square's is 9.5 dB below.
constexpr float BASS_FILTER_R = 100000.0f;  // ohms
constexpr float BASS_FILTER_C = 4.7e-8f;    // farads

struct filter_row {
    const char* name;
    unsigned int order;
    unsigned int nb_cascaded_stages;  // sections in series beyond the first
};

const filter_row filter_table[NB_FILTERS] = {
    {"Ostrel Flute filter", 2, 0},
    {"Ostrel Bright filter", 2, 0},
    {"Ostrel Brass IIR Filter", 1, 0},
    {"Ostrel Mellow IIR Filter", 1, 0},
    {"out_filter", 1, 1},
    {"out_bass_filter", 1, 1},
};

void design_filter(ostrel* inst, int slot, filter* f) {
    switch (slot) {
        case FILTER_FLUTE:
            iir_filter_design_multi_rate(f, FLUTE_FC, FLUTE_Q, IIR_BIQUAD_LOW_PASS);
            break;
        case FILTER_BRIGHT:
            iir_filter_design_shelf_multi_rate(f, BRIGHT_FC, BRIGHT_Q, BRIGHT_G, IIR_HIGH);
            iir_filter_set_gain(f, BRIGHT_GAIN);
            break;
        case FILTER_BRASS:
            iir_filter_set_coeff_first_order_multi_rate(f, BRASS_FC, IIR_HIGH);
            break;
        case FILTER_MELLOW:
            iir_filter_set_coeff_first_order_multi_rate(f, MELLOW_FC, IIR_LOW);
            iir_filter_set_gain(f, MELLOW_GAIN);
            break;
        case FILTER_CONTOUR:
            iir_filter_set_coeff_rc_first_order_multi_rate(f, CONTOUR_RESISTANCE_MIN,
                                                           CONTOUR_CAPACITANCE, IIR_LOW);
            inst->contour_applied = 0.0f;
            break;
        case FILTER_BASS:
            iir_filter_set_coeff_rc_first_order_multi_rate(f, BASS_FILTER_R, BASS_FILTER_C,
                                                           IIR_LOW);
            break;
        default:
            break;
    }
}
}  // namespace

float contour_resistance(float value) {
    return value * CONTOUR_RESISTANCE_SPAN + CONTOUR_RESISTANCE_MIN;
}

ostrel* ostrel_create(const char* name) {
    organ* o = organ_create(name, 2, 1, 1, NB_FILTERS);
    if (!o) return nullptr;
    ostrel* inst = new ostrel;
    inst->p_organ.reset(o);
    o->user = inst;

    control* registry = control_create("Mallowgrove");
    o->p_control = registry;
    control_load_ini(registry, "../control/confs/ostrel.ini", ostrel_parameter_names,
                     OSTREL_NB_PARAMETERS);

    o->set_output_mode_callback = ostrel_output_mode_callback;
    o->serves_sampling_rate = serves_rate;

    buffers_add(o->p_buffers, "p_tonegenerator_buffer_organ", &inst->p_tonegenerator_buffer_organ);
    buffers_add(o->p_buffers, "p_tonegenerator_buffer_bass", &inst->p_tonegenerator_buffer_bass);
    buffers_add(o->p_buffers, "p_post_scanner", &inst->p_post_scanner);
    buffers_add(o->p_buffers, "filter", &inst->p_filter);
    buffers_add(o->p_buffers, "filter_organ", &inst->p_filter_organ);
    buffers_add(o->p_buffers, "filter_bass", &inst->p_filter_bass);
    inst->bass_runs.resize(ORGAN_EVENT_QUEUE_SIZE + OSTREL_BASS_KEYS);
    forget_bass_runs(inst);

    tonegenerator* tg = tonegenerator_create("ORGAN TG");
    o->p_tonegenerators[0].reset(tg);
    inst->p_tg = tg;

    keybed* manual = keybed_create(OSTREL_MANUAL_KEYS, OSTREL_MANUAL_FIRST_NOTE, "ORGAN KEY BED");
    manual->user = inst;
    o->p_keybeds[0].reset(manual);

    harpmatrix* matrix = harpmatrix_create("OSTREL_MANUAL", ostrel_wiring_limits());
    o->p_harpmatrixes[0].reset(matrix);
    harpmatrix_load_ini(matrix, "../harpmatrix/ostrel.ini", &o->rng);
    cache_voices(inst);

    tg->get_bank = bank_supplier;
    tg->get_bank_user = o;
    manual->keybed_callback = render_callback_organ;
    manual->steady_callback = steady_manual;

    keybed* bass = keybed_create(OSTREL_BASS_KEYS, OSTREL_BASS_FIRST_NOTE, "BASS KEY BED");
    bass->user = inst;
    bass->keybed_callback = render_callback_bass;
    bass->steady_callback = steady_bass;
    o->p_keybeds[1].reset(bass);

    const float vibrato_levels[1] = {9.0f};
    inst->p_vibrato.reset(vibrato_create(1, vibrato_levels, "Main Vibrato"));
    inst->filter_avx = cpu_has_avx();
    dsp_stack_add(o->p_dsp_stack, vibrato_set_sampling_rate, vibrato_set_block_size,
                  inst->p_vibrato.get(), inst->p_vibrato->name.c_str());

    for (int slot = 0; slot < NB_FILTERS; ++slot) {
        const filter_row& row = filter_table[slot];
        filter* f =
            iir_filter_create(row.name, row.order, row.nb_cascaded_stages, OSTREL_NB_RATES, s_rate);
        o->p_filters[slot].reset(f);
        filter_set_sampling_rate(f, 48000);
        design_filter(inst, slot, f);
    }
    organ_add_filters_to_dsp_stack(o);

    bind_variable(registry, OSTREL_PARAM_VOLUME, &inst->volume);
    bind_variable(registry, OSTREL_PARAM_BASS, &inst->bass_volume);
    bind_variable(registry, OSTREL_PARAM_FLUTE, &inst->stops[0]);
    bind_variable(registry, OSTREL_PARAM_BRIGHT, &inst->stops[1]);
    bind_variable(registry, OSTREL_PARAM_BRASS, &inst->stops[2]);
    bind_variable(registry, OSTREL_PARAM_MELLOW, &inst->stops[3]);
    bind_variable(registry, OSTREL_PARAM_BASS_CHORDS, &inst->bass_chords_on);
    bind_variable(registry, OSTREL_PARAM_VIBRATO, &inst->vibrato_on);
    bind_functions(registry, OSTREL_PARAM_CONTOUR, inst, contour_filter_get, contour_filter_set,
                   nullptr);
    bind_functions(registry, OSTREL_PARAM_SPLIT, inst, split_get_value, split_set_value,
                   split_get_display);

    envelope_update_second_long(manual->p_env_attack, 30.0f, 30.0f);
    envelope_update_second_long(manual->p_env_release, 30.0f, 30.0f);

    organ_set_default_values(o);
    // Construction is single-threaded: the default Contour is designed now rather than at the
    // first block start.
    o->block_start_callback = block_start;
    o->resume_callback = resume;
    block_start(o);

    o->process_callback = ostrel_process_callback;
    o->idle_callback = ostrel_idle_callback;
    return inst;
}

void ostrel_free(ostrel* inst) {
    if (!inst) return;
    // A refused value still waiting to be reported is said now, as the instance goes.
    ostrel_report_pending(inst);
    // The engine refers to the registry without owning it: the registry goes last.
    control* registry = inst->p_organ ? inst->p_organ->p_control : nullptr;
    inst->p_organ.reset();
    inst->p_vibrato.reset();
    if (registry) control_free(registry);
    delete inst;
}

ostrel_fast_path_counts ostrel_fast_paths(const ostrel* inst) {
    ostrel_fast_path_counts counts;
    counts.fused_filter_blocks = inst->fused_filter_blocks;
    counts.steady_replays = inst->steady_replays;
    counts.rest_memo_hits = inst->rest_memo_hits;
    counts.idle_blocks = inst->idle_blocks;
    counts.vibrato_feeds = inst->vibrato_feeds;
    counts.vibrato_runs = inst->p_vibrato->run_calls;
    counts.fused_vibrato_blocks = inst->fused_vibrato_blocks;
    counts.avx_filter_blocks = inst->avx_filter_blocks;
    counts.fused_feed_blocks = inst->fused_feed_blocks;
    counts.steady_bass_replays = inst->steady_bass_replays;
    counts.avx_mixes = inst->p_tg->avx_mixes;
    counts.avx512_mixes = inst->p_tg->avx512_mixes;
    counts.held_replays = inst->p_tg->held_replays;
    counts.kept_lists = inst->p_tg->kept_list_replays;
    counts.avx_banks = inst->avx_banks.load(relaxed);
    return counts;
}

void ostrel_output_mode_callback(organ* o, int mode) {
    instrument_of(o)->sound_output_mode.store(mode, relaxed);
}

void contour_filter_set(void* user, float value) {
    static_cast<ostrel*>(user)->contour_filter_ratio.store(value, relaxed);
}

float contour_filter_get(void* user) {
    return static_cast<ostrel*>(user)->contour_filter_ratio.load(relaxed);
}

void split_set_value(void* user, float value) {
    ostrel* inst = static_cast<ostrel*>(user);
    inst->split_output.store(value, relaxed);
    inst->sound_output_mode.store(ostrel_output_mode_of_split(value), relaxed);
}

float split_get_value(void* user) {
    return static_cast<ostrel*>(user)->split_output.load(relaxed);
}

std::string split_get_display(void* user) {
    const float split = static_cast<ostrel*>(user)->split_output.load(relaxed);
    return ostrel_output_mode_name(ostrel_output_mode_of_split(split));
}
