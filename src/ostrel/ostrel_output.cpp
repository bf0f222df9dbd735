// The output path: the block's voices mixed, the vibrato, the stop, contour and bass filters,
// Volume and Bass with their glides, and the outputs by the output mode.
#include "ostrel/ostrel_output.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "filter/filter_lanes.h"
#include "filter/iir_filter.h"
#include "ostrel/ostrel.h"
#include "ostrel/ostrel_bass.h"
#include "ostrel/ostrel_shared.h"
#include "tonegenerator/tonegenerator.h"
#include "vibrato/vibrato.h"

using namespace ostrel_shared;

namespace {

// The output stage's gains at knob 1. The voices reach the buses as conductances (siemens): a
// contact's 100 kOhm tapering resistor weighs 1e-5, so the bus carries the current its
// oscillators drive through those resistors. Volume's scale is the load that current meets,
// 10 kOhm: one manual voice sounds at a tenth of its table, a key (two to four voices) at a
// quarter to a half of it, before the stops.
constexpr float VOLUME_SCALE = 10000.0f;  // ohms
// The bass has one voice where a manual key has two to four, and its filter takes 13.5 dB (C2)
// to 23.1 dB (B2) off the fundamentals: 200 times more (+46 dB) brings it up beside the manual.
constexpr double BASS_SCALE = 200.0;
// At those scales the default settings put two-handed playing (a four-note chord over a bass
// key, every stop on) up to 8 dB over full scale, so every 16- or 24-bit export and fixed-point
// bus clipped, and the bass stood about 18 dB above a manual note. Two trims calibrate them.
// The bass comes down 12 dB against the manual: its lowest keys then sound about as loud as
// the right hand's chord, its highest near one manual note. Then both come down 9.5 dB:
// two-handed playing peaks near -7.5 dBFS at the defaults (and still below full scale with
// Volume and Bass at 1), while one note in the middle of the manual peaks near -28 dBFS.
// tests/golden/level_test.cpp holds the calibration.
constexpr double BASS_GAIN = static_cast<double>(VOLUME_SCALE) * BASS_SCALE;
constexpr float OUTPUT_TRIM = 1.0f / 3.0f;  // both signals: -9.5 dB
constexpr double BASS_TRIM = 0.25;          // the bass against the manual: -12 dB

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
        IIR_LOW);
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

}  // namespace

namespace ostrel_shared {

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
    std::memcpy(&inst->contour_seen_bits, &value, sizeof value);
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

}  // namespace ostrel_shared

namespace {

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
// The stops switched on, a bit each.
uint32_t stops_on(const ostrel* inst) {
    uint32_t on = 0;
    for (int k = 0; k < 4; ++k)
        if (ostrel_switch_is_on(inst->stops[k].load(relaxed))) on |= 1u << k;
    return on;
}

// The filters this block would run hold no energy. Their state changes only when they run
// (a rate change selects another state, a resume clears it), so an answer found once holds
// for every silent block after it as long as no stop is switched on that was off then: a
// switched-off stop keeps its state, which may hold energy.
bool filters_at_rest(ostrel* inst) {
    const organ* o = inst->p_organ.get();
    const uint32_t on = stops_on(inst);
    const int32_t rate = o->p_filters[FILTER_CONTOUR]->sample_rate;
    if (inst->rest_known && !inst->unmemoized_rest && (on & ~inst->rest_stops) == 0 &&
        rate == inst->rest_rate) {
        ++inst->rest_memo_hits;
        return true;
    }
    for (int k = 0; k < 4; ++k)
        if ((on >> k & 1u) != 0 && !filter_is_at_rest(o->p_filters[k].get())) return false;
    if (!filter_is_at_rest(o->p_filters[FILTER_CONTOUR].get()) ||
        !filter_is_at_rest(o->p_filters[FILTER_BASS].get()))
        return false;
    inst->rest_known = true;
    inst->rest_stops = on;
    inst->rest_rate = rate;
    return true;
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

// `copy`, when not nullptr, receives the same samples as out (the mixed mode's second output),
// in the same pass rather than copied after it.
void mix(const float* x, float g, const float* y, float b, float* out, float* copy, int n) {
    const __m128 vg = _mm_set1_ps(g), vb = _mm_set1_ps(b);
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m128 v =
            _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(x + i), vg), _mm_mul_ps(_mm_loadu_ps(y + i), vb));
        _mm_storeu_ps(out + i, v);
        if (copy != nullptr) _mm_storeu_ps(copy + i, v);
    }
    for (; i < n; ++i) {
        out[i] = x[i] * g + y[i] * b;
        if (copy != nullptr) copy[i] = out[i];
    }
}

// Zeros n floats: a silent block's outputs. Windows' C library memset (wine's msvcrt, where the
// DLLs are measured) writes a few bytes a cycle, a loop of 16-byte stores a store a cycle; the
// loop is compiled without loop-pattern distribution, which would turn it back into a memset
// call. Elsewhere the C library's own (glibc's 32-byte stores) is the faster.
#ifdef _WIN32
__attribute__((optimize("no-tree-loop-distribute-patterns"))) void zero(float* out, int n) {
    const __m128 z = _mm_setzero_ps();
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        _mm_storeu_ps(out + i, z);
        _mm_storeu_ps(out + i + 4, z);
        _mm_storeu_ps(out + i + 8, z);
        _mm_storeu_ps(out + i + 12, z);
    }
    for (; i < n; ++i) out[i] = 0.0f;
}
#else
void zero(float* out, int n) {
    std::memset(out, 0, sizeof(float) * static_cast<size_t>(n));
}
#endif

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

void mix_ramped(const float* x, ostrel_ramp* g, const float* y, ostrel_ramp* b, float* out,
                float* copy, int n) {
    const int kg = ramping_frames(g, n), kb = ramping_frames(b, n);
    const int k = std::max(kg, kb);
    int i = 0;
    for (; i + 4 <= k; i += 4) {
        const __m128 v = _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(x + i), ramp_gains(g, kg, i)),
                                    _mm_mul_ps(_mm_loadu_ps(y + i), ramp_gains(b, kb, i)));
        _mm_storeu_ps(out + i, v);
        if (copy != nullptr) _mm_storeu_ps(copy + i, v);
    }
    for (; i < k; ++i) {
        out[i] = x[i] * ramp_gain(g, kg, i) + y[i] * ramp_gain(b, kb, i);
        if (copy != nullptr) copy[i] = out[i];
    }
    mix(x + k, g->target, y + k, b->target, out + k, copy != nullptr ? copy + k : nullptr, n - k);
    advance(g, n);
    advance(b, n);
}
}  // namespace

namespace ostrel_shared {

// Processing thread, when a resume is applied: the keys have ended and the engine's filters
// are cleared; the vibrato forgets its ring too.
void resume(organ* o) {
    ostrel* inst = instrument_of(o);
    vibrato_clear(inst->p_vibrato.get());
    inst->silent_input_frames = VIBRATO_RING_SIZE;
    inst->rest_known = false;
    inst->bass_rendered_directly = false;
    forget_bass_runs(inst);
    settle_smoothing(inst);
    inst->smoothing_primed = false;
}
}  // namespace ostrel_shared

void ostrel_process_callback(organ* o, float* out_r, float* out_l, int nframes) {
    if (nframes <= 0) return;
    ostrel* inst = instrument_of(o);
    tonegenerator* tg = o->p_tonegenerators[0].get();
    const size_t bytes = sizeof(float) * static_cast<size_t>(nframes);
    float* organ_buf = inst->p_tonegenerator_buffer_organ;
    float* bass_buf = inst->p_tonegenerator_buffer_bass;

    inst->idle_known = false;
    // A knob value that is not a finite number silences its signal instead of spreading NaN
    // or infinity through the outputs.
    const float volume = inst->volume.load(relaxed);
    const float bass_volume = inst->bass_volume.load(relaxed);
    float gain = volume * VOLUME_SCALE * OUTPUT_TRIM;
    float bass_gain = static_cast<float>(static_cast<double>(bass_volume) * BASS_GAIN * BASS_TRIM *
                                         static_cast<double>(OUTPUT_TRIM));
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
        zero(out_r, nframes);
        zero(out_l, nframes);
        // Everything this block read is known now: a block that reads the same repeats it.
        // The gains are at their targets, no glide is left, the bass and the ring are empty.
        if (!inst->unmemoized_rest && !inst->unskipped_idle) {
            inst->idle_known = true;
            std::memcpy(&inst->idle_volume_bits, &volume, sizeof volume);
            std::memcpy(&inst->idle_bass_bits, &bass_volume, sizeof bass_volume);
            inst->idle_contour_bits = inst->contour_seen_bits;
        }
        return;
    }

    tone_generator_next(tg, organ_buf, MANUAL_OSC_FIRST, MANUAL_OSC_LAST);
    tone_generator_next(tg, bass_buf, BASS_OSC_FIRST, BASS_OSC_LAST);
    tonegenerator_reset_sustain(tg);

    inst->rest_known = false;  // the filters run
    float* stops_sum = inst->p_filter;
    float* manual_out = inst->p_filter_organ;
    float* bass_out = inst->p_filter_bass;
    filter_lane_set set = {{o->p_filters[FILTER_FLUTE].get(), o->p_filters[FILTER_BRIGHT].get(),
                            o->p_filters[FILTER_BRASS].get(), o->p_filters[FILTER_MELLOW].get()},
                           {},
                           o->p_filters[FILTER_CONTOUR].get(),
                           o->p_filters[FILTER_BASS].get(),
                           inst->contour_glide.left > 0 ? &inst->contour_glide : nullptr,
                           inst->filter_avx};
    for (int k = 0; k < 4; ++k) set.stop_on[k] = ostrel_switch_is_on(inst->stops[k].load(relaxed));
    const bool fused = !inst->reference_filters && nframes <= set.contour->block_size &&
                       nframes <= set.bass->block_size && filter_lanes_fusable(set);

    // Vibrato off, nobody hears its output; its ring goes on filling all the same, so that
    // switching it on sounds what the scanner was fed. On, it runs inside the fused pass where
    // that runs: its chain of frames then runs beside the filters' recursions instead of before
    // them (0.09 us of the 0.95 us a 128-frame block of the full chord took).
    vibrato* vib = inst->p_vibrato.get();
    const bool vibrato_on = ostrel_switch_is_on(inst->vibrato_on.load(relaxed));
    vibrato_cursor cursor;
    // Calls that the vibrato works in runs of one delay gain from it only in the pass's AVX
    // form (512 frames: 6 % of the block; the SSE2 form takes the same time either way), so
    // without it those keep their runs.
    const bool vibrato_inside = vibrato_on && fused && !inst->unfused_vibrato &&
                                (set.avx || nframes < vib->run_min_frames) &&
                                vibrato_open(vib, &cursor);
    // Off, the frames of the feed that are worked are worked inside the pass as well.
    const bool feed_inside =
        !vibrato_on && !inst->unfed_vibrato && fused && !inst->unfused_vibrato && set.avx;
    int first_fed = -1;
    if (feed_inside) first_fed = vibrato_feed_open(vib, nframes, &cursor);
    if (vibrato_inside || first_fed >= 0) {
        // Worked in the pass below.
    } else if (vibrato_on || inst->unfed_vibrato) {
        vibrato_process(vib, organ_buf, inst->p_post_scanner, nframes);
    } else {
        vibrato_feed(vib, organ_buf, inst->p_post_scanner, nframes);
    }
    if (!vibrato_on && !inst->unfed_vibrato) ++inst->vibrato_feeds;
    const float* scanner = vibrato_on ? inst->p_post_scanner : organ_buf;

    bool avx = false;  // the pass ran its AVX form
    if (vibrato_inside) {
        avx = filter_lanes_process_vibrato(set, &cursor, organ_buf, inst->p_post_scanner, stops_sum,
                                           manual_out, bass_buf, bass_out, nframes);
        vibrato_close(vib, cursor);
        ++inst->fused_filter_blocks;
        ++inst->fused_vibrato_blocks;
    } else if (first_fed >= 0) {
        avx = filter_lanes_process_feeding(set, &cursor, first_fed, organ_buf, inst->p_post_scanner,
                                           stops_sum, manual_out, bass_buf, bass_out, nframes);
        vibrato_close(vib, cursor);
        ++inst->fused_filter_blocks;
        ++inst->fused_feed_blocks;
    } else if (fused) {
        avx =
            filter_lanes_process(set, scanner, stops_sum, manual_out, bass_buf, bass_out, nframes);
        ++inst->fused_filter_blocks;
    } else {
        filter_lanes_process_plain(set, scanner, stops_sum, manual_out, bass_buf, bass_out,
                                   nframes);
    }
    if (avx) ++inst->avx_filter_blocks;

    ostrel_ramp* g = &inst->volume_ramp;
    ostrel_ramp* b = &inst->bass_ramp;
    switch (inst->sound_output_mode.load(relaxed)) {
        // The engine's out_r is the host's output 1, which hosts label left.
        case OSTREL_BASS_ON_OUTPUT_1:  // "BassL"
            scale_ramped(manual_out, g, out_l, nframes);
            scale_ramped(bass_out, b, out_r, nframes);
            break;
        case OSTREL_BASS_ON_OUTPUT_2:  // "BassR"
            scale_ramped(bass_out, b, out_l, nframes);
            scale_ramped(manual_out, g, out_r, nframes);
            break;
        case OSTREL_MIXED:  // "MixLR"
            mix_ramped(manual_out, g, bass_out, b, out_l, out_r != out_l ? out_r : nullptr,
                       nframes);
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

// A block that nothing reaches (the engine checked: no key, no event, nothing posted, the block
// size as before) after a silent block that knew the filters at rest: with the same Volume,
// Bass and Contour (bit for bit) and no stop on that was off then, the output path would take
// its silent branch again and change nothing but the vibrato's sweep and read position: the
// block start finds Contour designed, the gains are at their targets, the rate is the same.
// Only integer work and comparisons with 0.5 here (the stops), so the floating-point mode the
// engine leaves unset changes nothing.
bool ostrel_idle_callback(organ* o, float* out_r, float* out_l, int nframes) {
    ostrel* inst = instrument_of(o);
    if (!inst->idle_known || inst->unskipped_idle || inst->unmemoized_rest) return false;
    auto bits = [](const std::atomic<float>& knob) {
        const float value = knob.load(relaxed);
        uint32_t b;
        std::memcpy(&b, &value, sizeof b);
        return b;
    };
    if (bits(inst->volume) != inst->idle_volume_bits ||
        bits(inst->bass_volume) != inst->idle_bass_bits ||
        bits(inst->contour_filter_ratio) != inst->idle_contour_bits ||
        (stops_on(inst) & ~inst->rest_stops) != 0)
        return false;
    vibrato_skip(inst->p_vibrato.get(), nframes);
    ++inst->rest_memo_hits;
    ++inst->idle_blocks;
    zero(out_r, nframes);
    zero(out_l, nframes);
    return true;
}
