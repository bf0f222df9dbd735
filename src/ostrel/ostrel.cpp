// The combo organ: assembly of the engine, voice rendering and the output path.
#include "ostrel/ostrel.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "buffers/buffers.h"
#include "control/control.h"
#include "dsp_stack/dsp_stack.h"
#include "filter/filter_lanes.h"
#include "filter/iir_filter.h"
#include "harpmatrix/harpmatrix.h"
#include "keybed/keybed.h"
#include "ostrel/ostrel_bank.h"
#include "tonegenerator/tonegenerator.h"
#include "vibrato/vibrato.h"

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
        std::printf("Organ: sampling rate %g Hz refused; silent\n", rate);
        organ_set_sampling_rate(o, 0);
    }
}

float ostrel_parameter_value(float value) {
    return std::clamp(value, 0.0f, 1.0f);
}

void ostrel_receive_midi(organ* o, const uint8_t data[3], int frame,
                         ostrel_apply_parameter_fn apply, void* user) {
    control_update* update = o->p_control->p_control_update.get();
    update->nb_parameter_updated = 0;
    organ_receive_midi_event(o, data, frame);
    int32_t updated = update->nb_parameter_updated;
    const int32_t capacity = static_cast<int32_t>(update->parameter_index.size());
    if (updated > capacity) updated = capacity;
    for (int32_t k = 0; k < updated; ++k)
        apply(user, update->parameter_index[k], update->parameter_value[k]);
}

namespace {

constexpr auto relaxed = std::memory_order_relaxed;

// Slots of the filter table.
enum {
    FILTER_FLUTE = 0,
    FILTER_BRIGHT = 1,
    FILTER_BRASS = 2,
    FILTER_MELLOW = 3,
    FILTER_CONTOUR = 4,
    FILTER_BASS = 5,
    NB_FILTERS = 6
};

// Oscillators 0..11 are the bass tones (contact 1 of manual keys 0..11), 12..60 the manual's.
constexpr uint32_t BASS_OSC_FIRST = 0;
constexpr uint32_t BASS_OSC_LAST = OSTREL_FIRST_MANUAL_OSCILLATOR - 1;
constexpr uint32_t MANUAL_OSC_FIRST = OSTREL_FIRST_MANUAL_OSCILLATOR;
constexpr uint32_t MANUAL_OSC_LAST = OSTREL_NB_OSCILLATORS - 1;
// Manual keys 0..11 (MIDI 24..35) double as the bass keys; they sound their manual voices only
// with BassChords on.
constexpr uint32_t LAST_BASS_CHORD_KEY = OSTREL_BASS_KEYS - 1;
static_assert(OSTREL_NB_OSCILLATORS == OSTREL_NB_OSCS, "the oscillator bank holds every tone");
static_assert(OSTREL_NB_RATES == OSCILLATOR_NB_RATES, "a row of frequencies per served rate");

// The harp matrix must wire every manual key, give the bass keys their bass contact and name
// only oscillators of the bank.
harpmatrix_limits ostrel_wiring_limits() {
    harpmatrix_limits limits;
    limits.min_keys = OSTREL_MANUAL_KEYS;
    limits.bass_keys = OSTREL_BASS_KEYS;
    limits.nb_oscillators = OSTREL_NB_OSCILLATORS;
    return limits;
}

// Contour's RC low-pass: the knob moves the resistor in front of a 2.2 nF capacitor.
constexpr float CONTOUR_CAPACITANCE = 2.2e-9f;        // farads
constexpr float CONTOUR_RESISTANCE_SPAN = 100000.0f;  // ohms over the knob's travel
constexpr float CONTOUR_RESISTANCE_MIN = 6000.0f;     // ohms at knob 0

bool serves_rate(const organ*, int sampling_rate) {
    for (int served : s_rate)
        if (served == sampling_rate) return true;
    return false;
}

ostrel* instrument_of(organ* o) {
    return static_cast<ostrel*>(o->user);
}

bool switched_on(float value) {
    return value >= 0.5f;
}

// Output mode chosen by a Split value; the thresholds are compared in double precision, so the
// float nearest 1/3 (just above it) already selects mode 1.
int split_mode(float value) {
    const double v = value;
    if (v <= 1.0 / 3.0) return 0;
    if (v < 2.0 / 3.0) return 1;
    return 2;
}

// The tone generator's bank supplier. Runs on the thread that announces the rate and draws
// from this engine's own generator.
oscillators_bank* bank_supplier(void* user, int sampling_rate) {
    organ* o = static_cast<organ*>(user);
    return ostrel_bank_filtered(sampling_rate, &o->rng);
}

// Frames a glide of OSTREL_SMOOTHING_MS lasts at the engine's rate (at least one).
uint32_t smoothing_frames(const organ* o) {
    const double frames = static_cast<double>(o->sampling_rate) * OSTREL_SMOOTHING_MS / 1000.0;
    return frames >= 1.0 ? static_cast<uint32_t>(frames + 0.5) : 1u;
}

// The smallest resistance the contour takes at a rate: its corner 1/(2 pi R C) held at 0.49 of
// the rate, just below half of it, where the bilinear design still exists. At 22050 Hz this
// is about 6700 ohms, so the knob's first 0.7 % all give the brightest design rather than none
// (a design above half the rate is refused, which used to keep the previous, darker one).
float contour_min_resistance(int rate) {
    constexpr double kPi = 3.14159265358979323846;
    return static_cast<float>(1.0 / (2.0 * kPi * static_cast<double>(CONTOUR_CAPACITANCE) * 0.49 *
                                     static_cast<double>(rate)));
}

// Designs the contour low-pass for one rate, its resistance kept above that rate's minimum.
// Selecting a rate only repoints the filter's per-rate arrays: allocation-free.
void design_contour_at(filter* f, int32_t rate, float value) {
    filter_set_sampling_rate(f, rate);
    iir_filter_set_coeff_rc_first_order(
        f, std::max(contour_resistance(value), contour_min_resistance(rate)), CONTOUR_CAPACITANCE,
        0);
}

// Redesigns the contour low-pass for `value`: for every rate, or (`all_rates` false, while a
// knob turns) for the selected one only, the others being brought up to date when another
// rate is selected. The filter keeps the rate selected before, or, at a rate it does not
// serve, the arrays it was using.
void apply_contour(ostrel* inst, float value, bool all_rates) {
    filter* f = inst->p_organ->p_filters[FILTER_CONTOUR].get();
    const filter_selection selected = filter_get_selection(f);
    const int32_t rate = selected.sample_rate;
    if (all_rates || rate == -1) {
        for (int32_t i = 0; i < f->nb_sample_rate; ++i)
            design_contour_at(f, f->supported_sample_rate[static_cast<size_t>(i)], value);
        inst->contour_stale_rates = false;
    } else {
        design_contour_at(f, rate, value);
        inst->contour_stale_rates = true;
    }
    inst->contour_designed_rate = rate;
    filter_restore_selection(f, selected);
    inst->contour_applied = value;
}

// Processing thread, at every block start: adopts a Contour value set from any thread.
// A value that is not a number keeps the current design; one below 0 (a negative resistance) is
// designed as 0. Once the instrument has sounded, the coefficients glide from where they are
// (a glide under way included) to the new design.
void block_start(organ* o) {
    ostrel* inst = instrument_of(o);
    const filter* f = o->p_filters[FILTER_CONTOUR].get();
    // Another rate selected since a single-rate redesign: its set still holds an older design.
    if (inst->contour_stale_rates && f->sample_rate != inst->contour_designed_rate)
        apply_contour(inst, inst->contour_applied, true);
    float value = inst->contour_filter_ratio.load(relaxed);
    if (!std::isfinite(value)) return;
    if (value < 0.0f) value = 0.0f;
    if (value == inst->contour_applied) return;
    filter_glide& g = inst->contour_glide;
    const bool glide = inst->smoothing_primed && f->sample_rate != -1;
    if (glide && !(g.left > 0 && g.rate == f->sample_rate)) {
        g.a1 = f->a_coeffs[1];
        g.b0 = f->b_coeffs[0];
        g.b1 = f->b_coeffs[1];
    }
    apply_contour(inst, value, !glide);
    if (!glide) {
        g.left = 0;
        return;
    }
    const uint32_t frames = smoothing_frames(o);
    const float n = static_cast<float>(frames);
    g.rate = f->sample_rate;
    g.left = frames;
    g.to_a1 = f->a_coeffs[1];
    g.to_b0 = f->b_coeffs[0];
    g.to_b1 = f->b_coeffs[1];
    g.step_a1 = (g.to_a1 - g.a1) / n;
    g.step_b0 = (g.to_b0 - g.b0) / n;
    g.step_b1 = (g.to_b1 - g.b1) / n;
}

// A gain ramp aimed at `target`: a new target starts a linear ramp from the gain now; before
// the instrument has sounded the gain is simply the target.
void aim(ostrel_ramp* ramp, float target, bool primed, uint32_t frames) {
    if (!primed) {
        *ramp = ostrel_ramp{target, target, 0.0f, 0};
        return;
    }
    if (target == ramp->target) return;
    ramp->target = target;
    ramp->left = frames;
    ramp->step = (target - ramp->value) / static_cast<float>(frames);
}

// The frames of an n-frame block at the start of which a ramp still moves: frame i has gain
// value + step (i + 1). The ramp's last frame, and everything after, is exactly the target.
int ramping_frames(const ostrel_ramp* ramp, int n) {
    if (ramp->left == 0) return 0;
    return ramp->left <= static_cast<uint32_t>(n) ? static_cast<int>(ramp->left) - 1 : n;
}

// The gains of frames i .. i + 3 of a ramp moving over its first k frames.
inline __m128 ramp_gains(const ostrel_ramp* ramp, int k, int i) {
    const __m128 frame = _mm_add_ps(_mm_set1_ps(static_cast<float>(i)), _mm_setr_ps(0, 1, 2, 3));
    const __m128 moving =
        _mm_add_ps(_mm_set1_ps(ramp->value),
                   _mm_mul_ps(_mm_set1_ps(ramp->step), _mm_add_ps(frame, _mm_set1_ps(1.0f))));
    const __m128 inside = _mm_cmplt_ps(frame, _mm_set1_ps(static_cast<float>(k)));
    return _mm_or_ps(_mm_and_ps(inside, moving), _mm_andnot_ps(inside, _mm_set1_ps(ramp->target)));
}

inline float ramp_gain(const ostrel_ramp* ramp, int k, int i) {
    return i < k ? ramp->value + ramp->step * static_cast<float>(i + 1) : ramp->target;
}

// The ramp moved on by an n-frame block.
void advance(ostrel_ramp* ramp, int n) {
    if (ramp->left == 0) return;
    if (ramp->left <= static_cast<uint32_t>(n)) {
        ramp->value = ramp->target;
        ramp->left = 0;
    } else {
        ramp->value = ramp->value + ramp->step * static_cast<float>(n);
        ramp->left -= static_cast<uint32_t>(n);
    }
}

// Every glide ends where it is headed (nothing sounds to glide through).
void settle_smoothing(ostrel* inst) {
    for (ostrel_ramp* ramp : {&inst->volume_ramp, &inst->bass_ramp}) {
        ramp->value = ramp->target;
        ramp->left = 0;
    }
    inst->contour_glide.left = 0;
}

void forget_bass_runs(ostrel* inst) {
    inst->nb_bass_runs = 0;
    for (int32_t& last : inst->bass_last_run) last = -1;
}

// Processing thread, when a resume is applied: the keys have ended and the engine's filters
// are cleared; the vibrato forgets its ring too.
void resume(organ* o) {
    ostrel* inst = instrument_of(o);
    vibrato_clear(inst->p_vibrato.get());
    inst->silent_input_frames = VIBRATO_RING_SIZE;
    inst->bass_rendered_directly = false;
    forget_bass_runs(inst);
    settle_smoothing(inst);
    inst->smoothing_primed = false;
}

// The filters this block would run hold no energy.
bool filters_at_rest(const ostrel* inst) {
    const organ* o = inst->p_organ.get();
    for (int k = 0; k < 4; ++k)
        if (switched_on(inst->stops[k].load(relaxed)) && !filter_is_at_rest(o->p_filters[k].get()))
            return false;
    return filter_is_at_rest(o->p_filters[FILTER_CONTOUR].get()) &&
           filter_is_at_rest(o->p_filters[FILTER_BASS].get());
}

// out[i] = x[i] g, and out[i] = x[i] g + y[i] b, four frames at a time (the compiler does not
// vectorise them itself, since the host's outputs might overlap the engine's buffers; they
// never do). The same products and sums as one frame at a time.
void scale(const float* x, float g, float* out, int n) {
    const __m128 vg = _mm_set1_ps(g);
    int i = 0;
    for (; i + 4 <= n; i += 4) _mm_storeu_ps(out + i, _mm_mul_ps(_mm_loadu_ps(x + i), vg));
    for (; i < n; ++i) out[i] = x[i] * g;
}

void mix(const float* x, float g, const float* y, float b, float* out, int n) {
    const __m128 vg = _mm_set1_ps(g), vb = _mm_set1_ps(b);
    int i = 0;
    for (; i + 4 <= n; i += 4)
        _mm_storeu_ps(out + i, _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(x + i), vg),
                                          _mm_mul_ps(_mm_loadu_ps(y + i), vb)));
    for (; i < n; ++i) out[i] = x[i] * g + y[i] * b;
}

// x g over a block whose gain may be ramping: the moving frames four at a time, the steady
// rest through scale (so a steady gain computes exactly what it always did).
void scale_ramped(const float* x, ostrel_ramp* g, float* out, int n) {
    const int k = ramping_frames(g, n);
    int i = 0;
    for (; i + 4 <= k; i += 4)
        _mm_storeu_ps(out + i, _mm_mul_ps(_mm_loadu_ps(x + i), ramp_gains(g, k, i)));
    for (; i < k; ++i) out[i] = x[i] * ramp_gain(g, k, i);
    scale(x + k, g->target, out + k, n - k);
    advance(g, n);
}

void mix_ramped(const float* x, ostrel_ramp* g, const float* y, ostrel_ramp* b, float* out, int n) {
    const int kg = ramping_frames(g, n), kb = ramping_frames(b, n);
    const int k = std::max(kg, kb);
    int i = 0;
    for (; i + 4 <= k; i += 4)
        _mm_storeu_ps(out + i, _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(x + i), ramp_gains(g, kg, i)),
                                          _mm_mul_ps(_mm_loadu_ps(y + i), ramp_gains(b, kb, i))));
    for (; i < k; ++i) out[i] = x[i] * ramp_gain(g, kg, i) + y[i] * ramp_gain(b, kb, i);
    mix(x + k, g->target, y + k, b->target, out + k, n - k);
    advance(g, n);
    advance(b, n);
}

// Copies a contact's voices; false when they do not fit (or the contact does not exist).
bool cache_contact(const harpmatrix* matrix, uint32_t key_index, uint32_t contact_index,
                   ostrel_voices* out) {
    out->nb_voices = 0;
    if (key_index >= matrix->nb_keys || matrix->p_keys[key_index] == nullptr) return false;
    const key* k = matrix->p_keys[key_index].get();
    if (contact_index >= k->nb_contacts || k->p_contacts[contact_index] == nullptr) return false;
    const contact* c = k->p_contacts[contact_index].get();
    if (c->nb_voices > static_cast<uint32_t>(OSTREL_MAX_CACHED_VOICES)) return false;
    for (uint32_t v = 0; v < c->nb_voices; ++v) {
        out->oscillators[v] = c->oscillators[v];
        out->conductance[v] = c->conductance[v];
    }
    out->nb_voices = c->nb_voices;
    return true;
}

void cache_voices(ostrel* inst) {
    const harpmatrix* matrix = inst->p_organ->p_harpmatrixes[0].get();
    bool ok = true;
    for (uint32_t k = 0; k < OSTREL_MANUAL_KEYS; ++k)
        ok = cache_contact(matrix, k, 0, &inst->manual_voices[k]) && ok;
    for (uint32_t k = 0; k < OSTREL_BASS_KEYS; ++k)
        ok = cache_contact(matrix, k, 1, &inst->bass_voices[k]) && ok;
    inst->voices_cached = ok;
}

struct voice_view {
    uint32_t nb_voices;
    const uint32_t* oscillators;
    const float* conductance;  // siemens
};

// A key contact's voices: from the instrument's copy, or from the matrix when the copy could
// not hold them. No voices when the contact does not exist.
voice_view voices_of(const ostrel* inst, bool bass, uint32_t key_index) {
    if (inst->voices_cached) {
        const ostrel_voices& v =
            bass ? inst->bass_voices[key_index] : inst->manual_voices[key_index];
        return {v.nb_voices, v.oscillators, v.conductance};
    }
    const harpmatrix* matrix = inst->p_organ->p_harpmatrixes[0].get();
    const uint32_t contact_index = bass ? 1 : 0;
    if (key_index >= matrix->nb_keys || matrix->p_keys[key_index] == nullptr)
        return {0, nullptr, nullptr};
    const key* k = matrix->p_keys[key_index].get();
    if (contact_index >= k->nb_contacts || k->p_contacts[contact_index] == nullptr)
        return {0, nullptr, nullptr};
    const contact* c = k->p_contacts[contact_index].get();
    return {c->nb_voices, c->oscillators.data(), c->conductance.data()};
}

// The loader has made sure each parameter sits at its index under its name; a registry
// without parameters (no control text at all) binds nothing.
void bind_variable(control* c, ostrel_parameter index, std::atomic<float>* variable) {
    if (static_cast<uint32_t>(index) >= c->nb_parameters) {
        std::printf("ostrel: no parameter \"%s\" in the control text\n",
                    ostrel_parameter_names[index]);
        return;
    }
    c->parameters[index]->value = variable;
}

void bind_functions(control* c, ostrel_parameter index, ostrel* inst, parameter_get_fn get,
                    parameter_set_fn set, parameter_display_fn display) {
    if (static_cast<uint32_t>(index) >= c->nb_parameters) {
        std::printf("ostrel: no parameter \"%s\" in the control text\n",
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

struct filter_row {
    const char* name;
    unsigned int order;
    unsigned int nb_cascaded_stages;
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
            iir_filter_design_multi_rate(f, 780.0f, 5.0f, 0);
            break;
        case FILTER_BRIGHT:
            iir_filter_design_shelf_multi_rate(f, 20.0f, 0.01f, 30.0f, 1);
            iir_filter_set_gain(f, 0.1f);
            break;
        case FILTER_BRASS:
            iir_filter_set_coeff_first_order_multi_rate(f, 240.0f, 1);
            break;
        case FILTER_MELLOW:
            iir_filter_set_coeff_first_order_multi_rate(f, 200.0f, 0);
            iir_filter_set_gain(f, 1.4f);
            break;
        case FILTER_CONTOUR:
            iir_filter_set_coeff_rc_first_order_multi_rate(f, CONTOUR_RESISTANCE_MIN,
                                                           CONTOUR_CAPACITANCE, 0);
            inst->contour_applied = 0.0f;
            break;
        case FILTER_BASS:
            iir_filter_set_coeff_rc_first_order_multi_rate(f, 100000.0f, 4.7e-8f, 0);
            break;
        default:
            break;
    }
}

// The manual's steady blocks. Before the walk: the remembered sums when everything they
// depended on is as it was (the tone generator's lists still empty, as they were when the sums
// were taken), else the keybed walks and its registrations are taken afterwards. Every render
// call of a steady walk takes the sustained path (len = block size, state 'S') or none, so the
// walk's registrations are exactly the tone generator's sustained list then.
bool steady_manual(keybed* kb, int nframes, bool walked) {
    ostrel* inst = static_cast<ostrel*>(kb->user);
    ostrel_steady_manual& c = inst->steady_manual;
    tonegenerator* tg = inst->p_tg;
    const bool chords = switched_on(inst->bass_chords_on.load(relaxed));
    const bool same = c.key_changes == kb->key_changes && c.frames == nframes &&
                      c.block_size == kb->block_size && c.bass_chords == chords &&
                      c.bank == tg->oscs_bank && c.rate == tg->sample_rate;
    if (walked) {
        const int32_t* oscs = nullptr;
        const float* conductance = nullptr;
        const int32_t count = tonegenerator_sustained(tg, &oscs, &conductance);
        // Kept only if nothing changed under the walk (BassChords included) and it registered
        // constant weights alone.
        c.valid = c.recording && same && tg->nb_non_sustained_oscs == 0 && count >= 0 &&
                  count <= OSTREL_NB_OSCILLATORS;
        c.recording = false;
        if (!c.valid) return false;
        c.nb_oscs = static_cast<uint32_t>(count);
        for (int32_t j = 0; j < count; ++j) {
            c.oscillators[j] = static_cast<uint32_t>(oscs[j]);
            c.conductance[j] = conductance[j];
        }
        return false;
    }
    c.recording = false;
    if (inst->uncached_steady || !tonegenerator_lists_empty(tg)) {
        c.valid = false;
        return false;
    }
    if (c.valid && same) {
        tone_generator_add_sustained_oscillators(tg, c.oscillators, c.conductance, c.nb_oscs);
        return true;
    }
    c.valid = false;
    c.recording = true;
    c.key_changes = kb->key_changes;
    c.frames = nframes;
    c.block_size = kb->block_size;
    c.bass_chords = chords;
    c.bank = tg->oscs_bank;
    c.rate = tg->sample_rate;
    return false;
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

    o->set_output_mode_callback = ostrel_set_output_mode;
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
    o->p_keybeds[1].reset(bass);

    const float vibrato_levels[1] = {9.0f};
    inst->p_vibrato.reset(vibrato_create(1, vibrato_levels, "Main Vibrato"));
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
    return inst;
}

void ostrel_free(ostrel* inst) {
    if (!inst) return;
    // The engine refers to the registry without owning it: the registry goes last.
    control* registry = inst->p_organ ? inst->p_organ->p_control : nullptr;
    inst->p_organ.reset();
    inst->p_vibrato.reset();
    if (registry) control_free(registry);
    delete inst;
}

void ostrel_set_output_mode(organ* o, int mode) {
    instrument_of(o)->sound_output_mode.store(mode, relaxed);
}

void render_callback_organ(playing_key* key, uint32_t len) {
    keybed* kb = key->p_keybed;
    ostrel* inst = static_cast<ostrel*>(kb->user);
    if (key->index <= LAST_BASS_CHORD_KEY && !switched_on(inst->bass_chords_on.load(relaxed)))
        return;
    tonegenerator* tg = inst->p_tg;
    if (!tg->oscs_bank || len == 0) return;
    const voice_view c = voices_of(inst, false, key->index);

    if (len == static_cast<uint32_t>(kb->block_size) && key->key_state == KEY_SUSTAIN) {
        tone_generator_add_sustained_oscillators(tg, c.oscillators, c.conductance, c.nb_voices);
        return;
    }
    const float* gains = nullptr;  // constant gain in sustain
    const envelope* env = nullptr;
    if (key->key_state == KEY_ATTACK) env = key->p_env_attack;
    if (key->key_state == KEY_RELEASE) env = key->p_env_release;
    if (env) {
        // The keybed keeps a phase inside its table; a stretch that would still run past the
        // end (a table swapped under a sounding key) sounds at constant gain, never reads out
        // of bounds.
        if (static_cast<uint64_t>(key->phase) + len <= env->p_env_buffer.size())
            gains = env->p_env_buffer.data() + key->phase;
    }
    for (uint32_t v = 0; v < c.nb_voices; ++v)
        tone_generator_add_non_sustained_oscillator(tg, static_cast<int>(c.oscillators[v]),
                                                    static_cast<int>(key->frame_index),
                                                    static_cast<int>(len), gains, c.conductance[v]);
}

void render_callback_bass(playing_key* key, uint32_t len) {
    keybed* kb = key->p_keybed;
    ostrel* inst = static_cast<ostrel*>(kb->user);
    if (!inst->p_tg->oscs_bank || len == 0 || key->index >= OSTREL_BASS_KEYS) return;
    // Only recorded here: which key is lowest at a frame is known once every key has been
    // brought to the block's end (a lower key may end, or start, inside this stretch).
    int32_t& last = inst->bass_last_run[key->index];
    if (last >= 0) {
        ostrel_bass_run& run = inst->bass_runs[static_cast<size_t>(last)];
        if (run.frame + run.len == key->frame_index) {
            run.len += len;
            return;
        }
    }
    // A key's runs in one block are parted only by its release ending and a new note on, so
    // there are at most one per key and one per queued event: the capacity holds them all.
    if (inst->nb_bass_runs >= inst->bass_runs.size()) return;
    last = static_cast<int32_t>(inst->nb_bass_runs);
    inst->bass_runs[inst->nb_bass_runs++] = {key->index, key->frame_index, len};
}

namespace {

// One part [frame, frame + len) of a bass key's voice: a whole block registers the oscillator
// as held, a part of one renders into the bass buffer at once.
void render_bass_part(ostrel* inst, uint32_t key, uint32_t frame, uint32_t len, int nframes) {
    const voice_view c = voices_of(inst, true, key);
    if (c.nb_voices == 0 || len == 0) return;
    tonegenerator* tg = inst->p_tg;
    if (frame == 0 && len == static_cast<uint32_t>(nframes)) {
        tone_generator_add_sustained_oscillator(tg, c.oscillators[0], c.conductance[0]);
        return;
    }
    inst->bass_rendered_directly = true;
    tonegenerator_process(tg, static_cast<int>(c.oscillators[0]), inst->p_tonegenerator_buffer_bass,
                          static_cast<int>(frame), static_cast<int>(len), nullptr,
                          c.conductance[0]);
}

// The block's bass runs, each frame sounding only its lowest key: the voice passes from one
// key to the next at the very frame where the lower one ends or the new lower one starts.
void render_bass(ostrel* inst, int nframes) {
    const uint32_t nb = inst->nb_bass_runs;
    bool one_key = true;
    for (uint32_t r = 1; r < nb && one_key; ++r)
        one_key = inst->bass_runs[r].key == inst->bass_runs[0].key;
    // Every run the whole block (the keys held): the lowest key's alone sounds, as the walk
    // below would find.
    bool whole = true;
    uint32_t lowest = UINT32_MAX;
    for (uint32_t r = 0; r < nb && whole; ++r) {
        const ostrel_bass_run& run = inst->bass_runs[r];
        whole = run.frame == 0 && run.len == static_cast<uint32_t>(nframes);
        lowest = std::min(lowest, run.key);
    }
    if (whole && !one_key) {
        render_bass_part(inst, lowest, 0, static_cast<uint32_t>(nframes), nframes);
        forget_bass_runs(inst);
        return;
    }
    if (one_key) {
        for (uint32_t r = 0; r < nb; ++r) {
            const ostrel_bass_run& run = inst->bass_runs[r];
            render_bass_part(inst, run.key, run.frame, run.len, nframes);
        }
        forget_bass_runs(inst);
        return;
    }
    // Between two run boundaries every run either covers all frames or none, so the lowest key
    // sounding there is found per stretch, not per frame; a key's stretches inside one of its
    // runs join into one part. There are few runs (the keys held and the events of the block).
    const ostrel_bass_run* runs = inst->bass_runs.data();
    for (uint32_t r = 0; r < nb; ++r) {
        const ostrel_bass_run& run = runs[r];
        const uint32_t end = run.frame + run.len;
        uint32_t part = UINT32_MAX;  // start of the part being joined
        for (uint32_t i = run.frame; i < end;) {
            uint32_t next = end;
            bool lower = false;
            for (uint32_t q = 0; q < nb; ++q) {
                const uint32_t from = runs[q].frame, to = runs[q].frame + runs[q].len;
                if (from > i && from < next) next = from;
                if (to > i && to < next) next = to;
                if (runs[q].key < run.key && from <= i && i < to) lower = true;
            }
            if (!lower && part == UINT32_MAX) part = i;
            if (lower && part != UINT32_MAX) {
                render_bass_part(inst, run.key, part, i - part, nframes);
                part = UINT32_MAX;
            }
            i = next;
        }
        if (part != UINT32_MAX) render_bass_part(inst, run.key, part, end - part, nframes);
    }
    forget_bass_runs(inst);
}

}  // namespace

void ostrel_process_callback(organ* o, float* out_r, float* out_l, int nframes) {
    if (nframes <= 0) return;
    ostrel* inst = instrument_of(o);
    tonegenerator* tg = o->p_tonegenerators[0].get();
    const size_t bytes = sizeof(float) * static_cast<size_t>(nframes);
    float* organ_buf = inst->p_tonegenerator_buffer_organ;
    float* bass_buf = inst->p_tonegenerator_buffer_bass;

    // A knob value that is not a finite number silences its signal instead of spreading NaN
    // or infinity through the outputs.
    float gain = inst->volume.load(relaxed) * 10000.0f;
    float bass_gain =
        static_cast<float>(static_cast<double>(inst->bass_volume.load(relaxed)) * 10000.0 * 200.0);
    if (!std::isfinite(gain)) gain = 0.0f;
    if (!std::isfinite(bass_gain)) bass_gain = 0.0f;
    const uint32_t ramp_frames = smoothing_frames(o);
    aim(&inst->volume_ramp, gain, inst->smoothing_primed, ramp_frames);
    aim(&inst->bass_ramp, bass_gain, inst->smoothing_primed, ramp_frames);
    // A glide leads to one rate's design; another rate's set is already designed.
    if (inst->contour_glide.rate != o->p_filters[FILTER_CONTOUR]->sample_rate)
        inst->contour_glide.left = 0;

    // A rate without a bank (nor filter coefficients) is silent, not the filters' tails of the
    // last rate that sounded.
    if (!tg->oscs_bank || o->p_filters[FILTER_CONTOUR]->sample_rate == -1) {
        settle_smoothing(inst);
        forget_bass_runs(inst);
        tonegenerator_reset_sustain(tg);
        inst->bass_rendered_directly = false;
        std::memset(out_r, 0, bytes);
        std::memset(out_l, 0, bytes);
        std::memset(organ_buf, 0, bytes);
        std::memset(bass_buf, 0, bytes);
        return;
    }

    render_bass(inst, nframes);

    // Silence in, silence out: with no voice this block, a vibrato ring that has emptied and
    // filters at rest, the whole path would compute zeros. Only the vibrato's sweep and read
    // position move on, as they would have.
    const bool silent_input = tg->nb_sustained_oscs == 0 && tg->nb_non_sustained_oscs == 0 &&
                              !inst->bass_rendered_directly;
    inst->bass_rendered_directly = false;
    const bool ring_empty = inst->silent_input_frames >= VIBRATO_RING_SIZE;
    if (silent_input) {
        if (inst->silent_input_frames < VIBRATO_RING_SIZE)
            inst->silent_input_frames += static_cast<uint32_t>(nframes);
    } else {
        inst->silent_input_frames = 0;
    }
    if (silent_input && ring_empty && filters_at_rest(inst)) {
        vibrato_skip(inst->p_vibrato.get(), nframes);
        settle_smoothing(inst);
        inst->smoothing_primed = true;
        std::memset(out_r, 0, bytes);
        std::memset(out_l, 0, bytes);
        return;
    }

    tone_generator_next(tg, organ_buf, MANUAL_OSC_FIRST, MANUAL_OSC_LAST);
    tone_generator_next(tg, bass_buf, BASS_OSC_FIRST, BASS_OSC_LAST);
    tonegenerator_reset_sustain(tg);

    vibrato_process(inst->p_vibrato.get(), organ_buf, inst->p_post_scanner, nframes);
    const float* scanner =
        switched_on(inst->vibrato_on.load(relaxed)) ? inst->p_post_scanner : organ_buf;

    float* stops_sum = inst->p_filter;
    float* manual_out = inst->p_filter_organ;
    float* bass_out = inst->p_filter_bass;
    filter_lane_set set = {{o->p_filters[FILTER_FLUTE].get(), o->p_filters[FILTER_BRIGHT].get(),
                            o->p_filters[FILTER_BRASS].get(), o->p_filters[FILTER_MELLOW].get()},
                           {},
                           o->p_filters[FILTER_CONTOUR].get(),
                           o->p_filters[FILTER_BASS].get(),
                           inst->contour_glide.left > 0 ? &inst->contour_glide : nullptr};
    for (int k = 0; k < 4; ++k) set.stop_on[k] = switched_on(inst->stops[k].load(relaxed));
    if (!inst->reference_filters && nframes <= set.contour->block_size &&
        nframes <= set.bass->block_size && filter_lanes_fusable(set)) {
        filter_lanes_process(set, scanner, stops_sum, manual_out, bass_buf, bass_out, nframes);
    } else {
        std::memset(stops_sum, 0, bytes);
        for (int k = 0; k < 4; ++k) {
            if (set.stop_on[k]) iir_filter_process(set.stops[k], scanner, stops_sum, nframes, 1);
        }
        if (set.glide != nullptr)
            filter_glide_process(set.contour, set.glide, stops_sum, manual_out, nframes);
        else
            iir_filter_process(set.contour, stops_sum, manual_out, nframes, 0);
        iir_filter_process(set.bass, bass_buf, bass_out, nframes, 0);
    }

    ostrel_ramp* g = &inst->volume_ramp;
    ostrel_ramp* b = &inst->bass_ramp;
    switch (inst->sound_output_mode.load(relaxed)) {
        case 0:  // "BassR"
            scale_ramped(manual_out, g, out_l, nframes);
            scale_ramped(bass_out, b, out_r, nframes);
            break;
        case 1:  // "BassL"
            scale_ramped(bass_out, b, out_l, nframes);
            scale_ramped(manual_out, g, out_r, nframes);
            break;
        case 2:  // "MixLR"
            mix_ramped(manual_out, g, bass_out, b, out_l, nframes);
            if (out_r != out_l) std::memcpy(out_r, out_l, bytes);
            break;
        default:  // a mode no one defined: silence rather than whatever the host left there
            std::memset(out_r, 0, bytes);
            std::memset(out_l, 0, bytes);
            advance(g, nframes);
            advance(b, nframes);
            break;
    }

    std::memset(organ_buf, 0, bytes);
    std::memset(bass_buf, 0, bytes);
    inst->smoothing_primed = true;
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
    inst->sound_output_mode.store(split_mode(value), relaxed);
}

float split_get_value(void* user) {
    return static_cast<ostrel*>(user)->split_output.load(relaxed);
}

std::string split_get_display(void* user) {
    static const char* const names[3] = {"BassR", "BassL", "MixLR"};
    return names[split_mode(static_cast<ostrel*>(user)->split_output.load(relaxed))];
}
