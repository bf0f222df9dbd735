#include "tonegenerator/tonegenerator.h"

#include <emmintrin.h>
#include <xmmintrin.h>

#include "common/cpu.h"

// 256-bit mixing, chosen at run time from the processor and the operating system. In the 32-bit
// build the host may enter with a stack aligned to 4 bytes only: the compiler realigns the frame
// of any function that spills a 256-bit register, and the plug-in's entries realign on the way in.
#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define OSTREL_MIX_AVX 1
#define OSTREL_TARGET_AVX __attribute__((target("avx")))
#endif

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <utility>

namespace {

// Per-frame weights of one render: the summed conductance buffer, or an envelope times a gain,
// or a constant gain.
struct weight_buffer {
    const float* w;
    float operator()(int i) const { return w[i]; }
};
struct weight_env_gain {
    const float* env;
    float gain;
    float operator()(int i) const { return env[i] * gain; }
};
struct weight_const {
    float gain;
    float operator()(int) const { return gain; }
};

// dest[j] += src[j] x w[j], and dest[j] += c, four frames at a time (SSE2 is the engine's
// baseline on every target). The products and sums are the scalar ones, so results do not
// depend on the path.
void mix_weighted(float* dest, const float* src, const float* w, int n) {
    int j = 0;
    for (; j + 4 <= n; j += 4) {
        const __m128 v = _mm_mul_ps(_mm_loadu_ps(src + j), _mm_loadu_ps(w + j));
        _mm_storeu_ps(dest + j, _mm_add_ps(_mm_loadu_ps(dest + j), v));
    }
    for (; j < n; ++j) dest[j] += src[j] * w[j];
}

void mix_constant(float* dest, const float* src, float c, int n) {
    const __m128 vc = _mm_set1_ps(c);
    int j = 0;
    for (; j + 4 <= n; j += 4) {
        const __m128 v = _mm_mul_ps(_mm_loadu_ps(src + j), vc);
        _mm_storeu_ps(dest + j, _mm_add_ps(_mm_loadu_ps(dest + j), v));
    }
    for (; j < n; ++j) dest[j] += src[j] * c;
}

void add_constant(float* dest, float c, int n) {
    const __m128 vc = _mm_set1_ps(c);
    int j = 0;
    for (; j + 4 <= n; j += 4) _mm_storeu_ps(dest + j, _mm_add_ps(_mm_loadu_ps(dest + j), vc));
    for (; j < n; ++j) dest[j] += c;
}

template <typename Weight>
void mix_run(float* dest, const float* src, Weight weight, int first, int n) {
    for (int j = 0; j < n; ++j) dest[j] += src[j] * weight(first + j);
}
template <>
void mix_run<weight_buffer>(float* dest, const float* src, weight_buffer weight, int first, int n) {
    mix_weighted(dest, src, weight.w + first, n);
}
template <>
void mix_run<weight_const>(float* dest, const float* src, weight_const weight, int, int n) {
    mix_constant(dest, src, weight.gain, n);
}

// Reads one oscillator's looping table over frames [b, b + nframes) of the block, linearly
// interpolated, and adds it weighted into dest. The position is derived from the frame counter
// alone: t is the time within the loop, in seconds, in double precision.
// The table rate is a whole multiple of the host rate: every frame lands exactly on a table
// sample (interpolation weight 0), and the frame table lists them in frame order. Returns false
// when the oscillator has no frame table.
template <typename Weight>
bool render_frame_table(tonegenerator* tg, int32_t index, float* dest, int b, int nframes,
                        Weight weight) {
    if (tg->frame_tables_bank != tg->oscs_bank.get() ||
        static_cast<size_t>(index) >= tg->frame_cursors.size())
        return false;
    tonegenerator_frame_cursor& c = tg->frame_cursors[static_cast<size_t>(index)];
    if (c.table == nullptr) return false;
    if (nframes <= 0 || tg->sample_rate <= 0) return true;
    const uint32_t period = c.period;
    const uint64_t frame = tg->global_phase_index + b;
    uint32_t m = c.pos;
    if (c.frame != frame) {
        m = frame <= UINT32_MAX ? static_cast<uint32_t>(frame) % period
                                : static_cast<uint32_t>(frame % period);
    }
    float* out = dest + b;
    int i = 0;
    while (i < nframes) {
        const int run = std::min(nframes - i, static_cast<int>(c.extent - m));
        mix_run(out + i, c.table + m, weight, i, run);
        i += run;
        m += static_cast<uint32_t>(run);
        if (m >= period) m -= period;
    }
    c.frame = frame + static_cast<uint64_t>(nframes);
    c.pos = m;
    // The next block reads on from here: ask for those lines now.
    const int ahead = std::min(nframes, static_cast<int>(period - m));
    for (int j = 0; j < ahead; j += 16)
        _mm_prefetch(reinterpret_cast<const char*>(c.table + m + j), _MM_HINT_T0);
    return true;
}

template <typename Weight>
void render_oscillator(const tonegenerator* tg, const oscillator* osc, float* dest, int b,
                       int nframes, Weight weight) {
    const wave* wav = osc->wav.get();
    const int32_t n = wav->sample_long;
    if (n <= 0 || nframes <= 0 || tg->sample_rate <= 0 || osc->sample_rate == 0) return;
    const float* s = wav->samples.data();
    const double dt = 1.0 / static_cast<double>(tg->sample_rate);   // seconds per output frame
    const double ts = 1.0 / static_cast<double>(osc->sample_rate);  // seconds per table sample
    const double loop = static_cast<double>(n) * ts;                // seconds per loop
    const double g = (static_cast<double>(tg->global_phase_index) + b) * dt;
    const double e = g / loop;
    double t = (e - std::floor(e)) * loop;
    const int32_t last = n - 1;
    float* out = dest + b;
    for (int i = 0; i < nframes; ++i) {
        const double p = t / ts;
        int32_t k = static_cast<int32_t>(p);
        if (k > last) k = last;  // t just below the loop length can round p up to n
        const double f = p - k;
        const float a = s[k];
        const float d = (k == last) ? s[0] - s[last] : s[k + 1] - s[k];
        const double v = a + f * d;
        t += dt;
        if (t >= loop) t -= loop;
        out[i] = static_cast<float>(out[i] + v * weight(i));
    }
}

// Shortest frame table, entries.
constexpr uint32_t FRAME_TABLE_MIN = 1024;
// Entries repeated after a frame table's end, so held oscillators read blocks of up to this
// many frames in one run wherever they stand. Below FRAME_TABLE_MIN, so a position moved past
// the end comes back into the table with one subtraction.
constexpr uint32_t FRAME_TABLE_OVERHANG = 512;

// non_sustained_listed values: not on the list; on it, its weight buffer holding the block's
// weights; on it, already rendered at its constant sustained weight, its buffer untouched.
constexpr uint8_t NOT_LISTED = 0;
constexpr uint8_t LISTED_WEIGHTS = 1;
constexpr uint8_t LISTED_RENDERED = 2;

// The per-oscillator indexes match the lists (they are built with them at each rate).
bool indexed(const tonegenerator* tg) {
    return tg->sustained_entry.size() == tg->sustained_oscillators.size() &&
           tg->non_sustained_listed.size() == tg->non_sustained_oscillators.size();
}

bool on_list(const int32_t* list, int32_t count, int32_t osc) {
    for (int32_t j = 0; j < count; ++j) {
        if (list[j] == osc) return true;
    }
    return false;
}

void clear_used_buffers(tonegenerator* tg) {
    if (tg->p_buffers == nullptr) return;
    const size_t frames =
        std::min<size_t>(static_cast<size_t>(std::max(tg->block_size, 0)), tg->p_buffers->capacity);
    const bool idx = indexed(tg);
    const int32_t* list = tg->non_sustained_oscillators.data();
    const uint8_t* listed = tg->non_sustained_listed.data();
    float* const* weights = tg->non_sustained_oscillators_conductance.data();
    const size_t nb_weights = tg->non_sustained_oscillators_conductance.size();
    const int32_t count = tg->nb_non_sustained_oscs;
    for (int32_t j = 0; j < count; ++j) {
        const size_t o = static_cast<size_t>(list[j]);
        if (idx && listed[o] == LISTED_RENDERED) continue;
        if (o < nb_weights && weights[o] != nullptr)
            std::fill(weights[o], weights[o] + frames, 0.0f);
    }
}

// The per-oscillator weight buffers exist, and the oscillator number has one.
bool has_buffer(const tonegenerator* tg, int oscillator) {
    return oscillator >= 0 &&
           static_cast<size_t>(oscillator) < tg->non_sustained_oscillators_conductance.size() &&
           tg->non_sustained_oscillators_conductance[static_cast<size_t>(oscillator)] != nullptr;
}

// Appends the oscillator to the non-sustained list unless it is on it already.
void list_non_sustained(tonegenerator* tg, int32_t o) {
    tg->weights_listed = true;
    if (indexed(tg)) {
        uint8_t& listed = tg->non_sustained_listed[static_cast<size_t>(o)];
        if (listed != NOT_LISTED) {
            listed = LISTED_WEIGHTS;
            return;
        }
        listed = LISTED_WEIGHTS;
    } else if (on_list(tg->non_sustained_oscillators.data(), tg->nb_non_sustained_oscs, o)) {
        return;
    }
    tg->non_sustained_oscillators[static_cast<size_t>(tg->nb_non_sustained_oscs++)] = o;
}

int32_t nb_oscs_of(const oscillators_bank* bank) {
    return bank != nullptr ? bank->nb_oscs : OSTREL_NB_OSCS;
}

// Frame m of a table read at r = table rate / host rate samples per frame sits on sample
// (r m) mod N; the sequence repeats after N / gcd(r, N) frames.
void build_frame_table(const oscillator* osc, int host_rate, std::vector<float>* out) {
    out->clear();
    const uint32_t rate = static_cast<uint32_t>(host_rate);
    const int32_t n = osc->wav != nullptr ? osc->wav->sample_long : 0;
    if (n <= 0 || osc->sample_rate == 0 || osc->sample_rate % rate != 0) return;
    const uint32_t un = static_cast<uint32_t>(n);
    const uint32_t step = (osc->sample_rate / rate) % un;
    uint32_t a = step, c = un;
    while (a != 0) {
        const uint32_t t = c % a;
        c = a;
        a = t;
    }
    const uint32_t period = un / c;  // c = gcd(step, N); a step of 0 gives period 1
    // Repeated up to at least FRAME_TABLE_MIN entries (a whole number of periods, so entry
    // G mod length is still the sample of frame G): a block then crosses the end at most once.
    // The overhang goes on repeating the period, so one loop fills it with the rest.
    const uint32_t length = period * ((FRAME_TABLE_MIN + period - 1) / period);
    const uint32_t total = length + FRAME_TABLE_OVERHANG;
    out->resize(total);
    float* t = out->data();
    const float* samples = osc->wav->samples.data();
    uint32_t k = 0;
    for (uint32_t m = 0; m < period; ++m) {
        t[m] = samples[k];
        k += step;
        if (k >= un) k -= un;
    }
    // Whole copies of what is already there, doubling: the same entries as one by one.
    for (uint32_t m = period; m < total;) {
        const uint32_t chunk = std::min(m / period * period, total - m);
        std::memcpy(t + m, t, chunk * sizeof(float));
        m += chunk;
    }
}

// Held oscillators at their constant weights, HELD_GROUP at a time, in one pass over dest:
// each frame receives the products in the oscillators' order, exactly as one pass per
// oscillator would add them. Eight at a time halves the loads and stores of dest against four
// and still keeps the weights in registers on x86-64.
constexpr int HELD_GROUP = 8;

struct held_voice {
    tonegenerator_frame_cursor* cursor;
    uint32_t m;
    float c;
};

// dest[j] += t[0][j] c[0] + ... + t[K-1][j] c[K-1], summed left to right, W frames at a time
// (4: SSE2, 8: AVX), then four, then one: every frame gets the same products and sums in the
// same order, whatever the width. One definition for both widths: it is written with the
// compiler's vector types, not intrinsics (an intrinsic inlines only into a function compiled
// for its target, so an AVX one could not appear in a kernel shared with the SSE2 build), and it
// is always inlined, so each caller compiles it for its own target: mix_held_sse2 for the
// baseline, mix_held_avx with AVX enabled. Multiplications and additions only, nothing the
// compiler may fuse (the build contracts no a*b+c, and neither target has FMA). The voices are
// unrolled at compile time: the weights must stay in registers, which a loop over an array of
// them does not get at -O2.
template <int W>
struct held_lanes;
template <>
struct held_lanes<4> {
    typedef float v __attribute__((vector_size(16)));
};
template <>
struct held_lanes<8> {
    typedef float v __attribute__((vector_size(32)));
};

template <int W, size_t... I>
__attribute__((always_inline)) inline void mix_held(float* o, const float* const* t, const float* c,
                                                    int run, std::index_sequence<I...>) {
    typedef typename held_lanes<W>::v lanes;
    typedef typename held_lanes<4>::v quad;
    const float* const tk[] = {t[I]...};
    // Each weight in every lane (c - 0 is c, -0 included).
    const lanes ck[] = {(c[I] - lanes{})...};
    int j = 0;
    for (; j + W <= run; j += W) {
        lanes d, x;
        __builtin_memcpy(&d, o + j, sizeof d);
        ((__builtin_memcpy(&x, tk[I] + j, sizeof x), d = d + x * ck[I]), ...);
        __builtin_memcpy(o + j, &d, sizeof d);
    }
    if constexpr (W > 4) {
        // A run cut short by a table's end leaves up to seven frames: four of them in one step.
        if (j + 4 <= run) {
            const quad cq[] = {(c[I] - quad{})...};
            quad d, x;
            __builtin_memcpy(&d, o + j, sizeof d);
            ((__builtin_memcpy(&x, tk[I] + j, sizeof x), d = d + x * cq[I]), ...);
            __builtin_memcpy(o + j, &d, sizeof d);
            j += 4;
        }
    }
    for (; j < run; ++j) {
        float d = o[j];
        ((d += tk[I][j] * c[I]), ...);
        o[j] = d;
    }
}

template <int K>
void mix_held_sse2(float* o, const float* const* t, const float* c, int run) {
    mix_held<4>(o, t, c, run, std::make_index_sequence<K>());
}

#ifdef OSTREL_MIX_AVX
template <int K>
OSTREL_TARGET_AVX void mix_held_avx(float* o, const float* const* t, const float* c, int run) {
    mix_held<8>(o, t, c, run, std::make_index_sequence<K>());
}

bool cpu_mixes_avx() {
    return cpu_has_avx();
}
#else
bool cpu_mixes_avx() {
    return false;
}
#endif

// Returns whether the AVX kernel mixed any of them.
bool render_held_group(held_voice* v, int count, float* dest, int nframes, uint64_t frame,
                       bool avx) {
    bool avx_mixed = false;
    int i = 0;
    while (i < nframes) {
        int run = nframes - i;
        for (int k = 0; k < count; ++k)
            run = std::min(run, static_cast<int>(v[k].cursor->extent - v[k].m));
        float* o = dest + i;
        const float* t[HELD_GROUP];
        float c[HELD_GROUP];
        for (int k = 0; k < count; ++k) {
            t[k] = v[k].cursor->table + v[k].m;
            c[k] = v[k].c;
        }
        // Passes in oscillator order keep each frame's sum in that order.
        int k = 0;
        if (count - k >= 8) {
#ifdef OSTREL_MIX_AVX
            if (avx) {
                mix_held_avx<8>(o, t + k, c + k, run);
                avx_mixed = true;
            } else
#endif
                mix_held_sse2<8>(o, t + k, c + k, run);
            k += 8;
        }
        if (count - k >= 4) {
#ifdef OSTREL_MIX_AVX
            if (avx) {
                mix_held_avx<4>(o, t + k, c + k, run);
                avx_mixed = true;
            } else
#endif
                mix_held_sse2<4>(o, t + k, c + k, run);
            k += 4;
        }
        for (; k < count; ++k) mix_constant(o, t[k], c[k], run);
        for (int q = 0; q < count; ++q) {
            v[q].m += static_cast<uint32_t>(run);
            if (v[q].m >= v[q].cursor->period) v[q].m -= v[q].cursor->period;
        }
        i += run;
    }
    for (int k = 0; k < count; ++k) {
        v[k].cursor->frame = frame + static_cast<uint64_t>(nframes);
        v[k].cursor->pos = v[k].m;
    }
    return avx_mixed;
}

}  // namespace

tonegenerator* tonegenerator_create(const char* name) {
    tonegenerator* tg = new tonegenerator;
    tg->name = name != nullptr ? name : "";
    tg->p_buffers.reset(buffers_create("tonegenerator_buffers", 0));
    tg->mix_avx = cpu_mixes_avx();
    return tg;
}

void tonegenerator_free(tonegenerator* tg) {
    if (tg == nullptr) return;
    delete tg;
}

void tonegenerator_prepare_sampling_rate(const tonegenerator* tg, int sampling_rate,
                                         tonegenerator_rate_prep* out) {
    out->sampling_rate = sampling_rate;
    out->bank.reset();
    if (sampling_rate <= 0) {
        // No rate: no bank asked for; silent.
    } else if (tg->get_bank != nullptr) {
        out->bank.reset(tg->get_bank(tg->get_bank_user, sampling_rate));
    } else {
        std::fprintf(stderr, "%s: no bank supplier; silent at %d Hz\n", tg->name.c_str(),
                     sampling_rate);
    }
    out->frame_tables.clear();
    out->frame_cursors.clear();
    if (out->bank != nullptr && sampling_rate > 0) {
        const size_t nb_tables = static_cast<size_t>(out->bank->nb_oscs);
        out->frame_tables.resize(nb_tables);
        out->frame_cursors.resize(nb_tables);
        for (size_t o = 0; o < nb_tables; ++o) {
            build_frame_table(out->bank->oscs[o].get(), sampling_rate, &out->frame_tables[o]);
            // The tables' storage moves with the vectors when they are swapped in.
            if (!out->frame_tables[o].empty()) {
                const uint32_t extent = static_cast<uint32_t>(out->frame_tables[o].size());
                out->frame_cursors[o].table = out->frame_tables[o].data();
                out->frame_cursors[o].period = extent - FRAME_TABLE_OVERHANG;
                out->frame_cursors[o].extent = extent;
            }
        }
    }
    // Without a bank the lists and buffers still take every oscillator number, so the voice
    // rendering can go on registering keys while the tone generator stays silent.
    const size_t nb = static_cast<size_t>(nb_oscs_of(out->bank.get()));
    out->sustained_oscillators.assign(nb, 0);
    out->sustained_entry.assign(nb, -1);
    out->non_sustained_listed.assign(nb, 0);
    out->sustained_oscillators_conductance.assign(nb, 0.0f);
    out->non_sustained_oscillators.assign(nb, 0);
    if (tg->p_buffers == nullptr || tg->p_buffers->nb_buffers == 0) {
        // First rate: the weight buffers, at whatever block size was announced before it. An
        // owner that processes blocks meanwhile gives the size, since the blocks resize `tg`.
        const bool given = out->first_capacity >= 0;
        const int capacity =
            given ? out->first_capacity
                  : std::max(tg->block_size, tg->p_buffers ? tg->p_buffers->capacity : 0);
        out->p_buffers.reset(buffers_create("tonegenerator_buffers", capacity));
        out->buffer_refs.assign(nb, nullptr);
        for (size_t i = 0; i < nb; ++i) {
            buffers_add(out->p_buffers.get(), "NON SUSTAINED BUFFER", &out->buffer_refs[i]);
        }
        if (!given) buffers_set_block_size(out->p_buffers.get(), tg->block_size);
    }
}

void tonegenerator_adopt_sampling_rate(tonegenerator* tg, tonegenerator_rate_prep* io) {
    tg->global_phase_index = 0;
    tg->sample_rate = io->sampling_rate;
    clear_used_buffers(tg);
    tg->nb_sustained_oscs = 0;
    tg->nb_non_sustained_oscs = 0;
    tg->weights_listed = false;
    std::swap(tg->oscs_bank, io->bank);
    tg->frame_tables.swap(io->frame_tables);
    tg->frame_cursors.swap(io->frame_cursors);
    tg->frame_tables_bank = tg->frame_tables.empty() ? nullptr : tg->oscs_bank.get();
    tg->sustained_oscillators.swap(io->sustained_oscillators);
    tg->sustained_oscillators_conductance.swap(io->sustained_oscillators_conductance);
    tg->non_sustained_oscillators.swap(io->non_sustained_oscillators);
    tg->sustained_entry.swap(io->sustained_entry);
    tg->non_sustained_listed.swap(io->non_sustained_listed);
    if (io->p_buffers != nullptr) {
        // The pool's owner variables live in the refs' heap storage, which the swap hands over
        // unchanged.
        std::swap(tg->p_buffers, io->p_buffers);
        tg->non_sustained_oscillators_conductance.swap(io->buffer_refs);
    }
    if (tg->p_buffers != nullptr && tg->block_size > 0) {
        buffers_set_block_size(tg->p_buffers.get(), tg->block_size);
    }
}

void tonegenerator_rate_prep_release(tonegenerator_rate_prep* prep) {
    prep->bank.reset();
    prep->p_buffers.reset();
    std::vector<int32_t>().swap(prep->sustained_oscillators);
    std::vector<float>().swap(prep->sustained_oscillators_conductance);
    std::vector<int32_t>().swap(prep->non_sustained_oscillators);
    std::vector<float*>().swap(prep->buffer_refs);
    std::vector<std::vector<float>>().swap(prep->frame_tables);
    std::vector<tonegenerator_frame_cursor>().swap(prep->frame_cursors);
    std::vector<int32_t>().swap(prep->sustained_entry);
    std::vector<uint8_t>().swap(prep->non_sustained_listed);
}

void tonegenerator_set_sampling_rate(tonegenerator* tg, int sampling_rate) {
    tonegenerator_rate_prep prep;
    tonegenerator_prepare_sampling_rate(tg, sampling_rate, &prep);
    tonegenerator_adopt_sampling_rate(tg, &prep);
    tonegenerator_rate_prep_release(&prep);
}

void tonegenerator_set_block_size(tonegenerator* tg, int block_size) {
    if (block_size <= 0) return;
    tg->block_size = block_size;
    if (tg->p_buffers == nullptr) return;
    if (tg->p_buffers->nb_buffers == 0 && !tg->sustained_oscillators.empty()) {
        // A rate was adopted without buffers (not by this module's rate change): make them now.
        const size_t nb = tg->sustained_oscillators.size();
        tg->non_sustained_oscillators_conductance.assign(nb, nullptr);
        for (size_t i = 0; i < nb; ++i) {
            buffers_add(tg->p_buffers.get(), "NON SUSTAINED BUFFER",
                        &tg->non_sustained_oscillators_conductance[i]);
        }
    }
    buffers_set_block_size(tg->p_buffers.get(), block_size);
}

void tone_generator_add_sustained_oscillator(tonegenerator* tg, uint32_t osc, float conductance) {
    if (osc >= tg->sustained_oscillators.size()) return;
    const int32_t o = static_cast<int32_t>(osc);
    if (indexed(tg)) {
        int32_t& entry = tg->sustained_entry[osc];
        if (entry >= 0) {
            tg->sustained_oscillators_conductance[static_cast<size_t>(entry)] += conductance;
            return;
        }
        entry = tg->nb_sustained_oscs;
    }
    for (int32_t j = 0; j < tg->nb_sustained_oscs && !indexed(tg); ++j) {
        if (tg->sustained_oscillators[static_cast<size_t>(j)] == o) {
            tg->sustained_oscillators_conductance[static_cast<size_t>(j)] += conductance;
            return;
        }
    }
    const size_t j = static_cast<size_t>(tg->nb_sustained_oscs++);
    tg->sustained_oscillators[j] = o;
    tg->sustained_oscillators_conductance[j] = conductance;
}

void tone_generator_add_sustained_oscillators(tonegenerator* tg, const uint32_t* osc,
                                              const float* conductance, uint32_t count) {
    if (!indexed(tg)) {
        for (uint32_t v = 0; v < count; ++v)
            tone_generator_add_sustained_oscillator(tg, osc[v], conductance[v]);
        return;
    }
    // Locals rather than the record's fields: the stores into the int32 lists could alias
    // nb_sustained_oscs, which would make the compiler reload everything once per voice.
    const size_t nb = tg->sustained_oscillators.size();
    int32_t* entries = tg->sustained_entry.data();
    int32_t* list = tg->sustained_oscillators.data();
    float* list_conductance = tg->sustained_oscillators_conductance.data();
    int32_t listed = tg->nb_sustained_oscs;
    for (uint32_t v = 0; v < count; ++v) {
        const uint32_t o = osc[v];
        if (o >= nb) continue;
        const int32_t entry = entries[o];
        if (entry >= 0) {
            list_conductance[entry] += conductance[v];
            continue;
        }
        entries[o] = listed;
        list[listed] = static_cast<int32_t>(o);
        list_conductance[listed] = conductance[v];
        ++listed;
    }
    tg->nb_sustained_oscs = listed;
}

void tone_generator_add_non_sustained_oscillator(tonegenerator* tg, int oscillator, int start_index,
                                                 int nframes, const float* p_env,
                                                 float conductance) {
    if (!has_buffer(tg, oscillator)) return;
    // Spans stay inside the block the buffers were sized for.
    const int end = std::min(start_index + std::max(nframes, 0), tg->block_size);
    const int begin = std::max(start_index, 0);
    list_non_sustained(tg, oscillator);
    float* buf = tg->non_sustained_oscillators_conductance[static_cast<size_t>(oscillator)];
    if (p_env != nullptr) {
        for (int i = begin; i < end; ++i) buf[i] += p_env[i - start_index] * conductance;
    } else {
        for (int i = begin; i < end; ++i) buf[i] += conductance;
    }
}

void tone_generator_next(tonegenerator* tg, float* dest, uint32_t osc_start, uint32_t osc_end) {
    const int frames = tg->block_size;
    const oscillators_bank* bank = tg->oscs_bank.get();
    // Constant conductances become per-frame weights, so each oscillator is read once.
    const uint64_t frame = tg->global_phase_index;
    // Everything below that does not change within the block is read once: this loop runs for
    // every sounding oscillator of every block, and its bookkeeping used to cost more than the
    // mixing of a short block.
    const bool idx = indexed(tg);
    const int32_t* sustained = tg->sustained_oscillators.data();
    const float* conductance = tg->sustained_oscillators_conductance.data();
    uint8_t* listed = tg->non_sustained_listed.data();
    int32_t* non_sustained = tg->non_sustained_oscillators.data();
    float* const* weights = tg->non_sustained_oscillators_conductance.data();
    const size_t nb_weights = tg->non_sustained_oscillators_conductance.size();
    const int32_t nb_bank = bank != nullptr ? bank->nb_oscs : 0;
    tonegenerator_frame_cursor* cursors =
        tg->frame_tables_bank == bank && frames > 0 && tg->sample_rate > 0
            ? tg->frame_cursors.data()
            : nullptr;
    const size_t nb_cursors = cursors != nullptr ? tg->frame_cursors.size() : 0;
    held_voice group[HELD_GROUP];
    int grouped = 0;
    bool avx_mixed = false;
    const int32_t nb_sustained = tg->nb_sustained_oscs;
    for (int32_t j = 0; j < nb_sustained; ++j) {
        const int32_t o = sustained[j];
        const uint32_t uo = static_cast<uint32_t>(o);
        if (uo < osc_start || uo > osc_end) continue;
        // has_buffer(), with the sizes read once
        if (o < 0 || static_cast<size_t>(o) >= nb_weights || weights[uo] == nullptr) continue;
        const float c = conductance[j];
        if (o < nb_bank && idx && !listed[uo]) {
            // Held for the whole block and nothing else: its weight is c at every frame, so
            // it is read once with that constant and its weight buffer stays untouched.
            tonegenerator_frame_cursor* cursor =
                static_cast<size_t>(o) < nb_cursors ? &cursors[uo] : nullptr;
            if (cursor != nullptr && cursor->table != nullptr) {
                uint32_t m = cursor->pos;
                if (cursor->frame != frame)
                    m = frame <= UINT32_MAX ? static_cast<uint32_t>(frame) % cursor->period
                                            : static_cast<uint32_t>(frame % cursor->period);
                group[grouped++] = held_voice{cursor, m, c};
                if (grouped == HELD_GROUP) {
                    avx_mixed |=
                        render_held_group(group, grouped, dest, frames, frame, tg->mix_avx);
                    grouped = 0;
                }
            } else {
                render_oscillator(tg, bank->oscs[static_cast<size_t>(o)].get(), dest, 0, frames,
                                  weight_const{c});
            }
            listed[uo] = LISTED_RENDERED;
            non_sustained[tg->nb_non_sustained_oscs++] = o;
            continue;
        }
        add_constant(weights[uo], c, frames);
        list_non_sustained(tg, o);
    }
    if (grouped > 0)
        avx_mixed |= render_held_group(group, grouped, dest, frames, frame, tg->mix_avx);
    if (avx_mixed) ++tg->avx_mixes;
    if (bank == nullptr) return;  // unsupported rate: silence
    // Every listed oscillator was rendered at its constant weight above (the steady state of
    // held keys): nothing has a weight buffer to read.
    if (idx && !tg->weights_listed) return;
    const int32_t nb_non_sustained = tg->nb_non_sustained_oscs;
    for (int32_t j = 0; j < nb_non_sustained; ++j) {
        const int32_t o = non_sustained[j];
        const uint32_t uo = static_cast<uint32_t>(o);
        if (uo < osc_start || uo > osc_end || o >= nb_bank) continue;
        if (idx && listed[uo] == LISTED_RENDERED) continue;
        const weight_buffer w{weights[uo]};
        if (!render_frame_table(tg, o, dest, 0, frames, w))
            render_oscillator(tg, bank->oscs[static_cast<size_t>(o)].get(), dest, 0, frames, w);
    }
}

void tonegenerator_process(tonegenerator* tg, int oscillator, float* dest, int start_index,
                           int nframes, const float* p_env, float gain) {
    const oscillators_bank* bank = tg->oscs_bank.get();
    if (bank == nullptr || oscillator < 0 || oscillator >= bank->nb_oscs) return;
    const ::oscillator* osc = bank->oscs[static_cast<size_t>(oscillator)].get();
    if (p_env != nullptr) {
        const weight_env_gain w{p_env, gain};
        if (!render_frame_table(tg, oscillator, dest, start_index, nframes, w))
            render_oscillator(tg, osc, dest, start_index, nframes, w);
    } else {
        const weight_const w{gain};
        if (!render_frame_table(tg, oscillator, dest, start_index, nframes, w))
            render_oscillator(tg, osc, dest, start_index, nframes, w);
    }
}

void tonegenerator_reset_sustain(tonegenerator* tg) {
    clear_used_buffers(tg);
    const int32_t nb_sustained = tg->nb_sustained_oscs;
    const int32_t nb_non_sustained = tg->nb_non_sustained_oscs;
    if (indexed(tg)) {
        const int32_t* sustained = tg->sustained_oscillators.data();
        int32_t* entries = tg->sustained_entry.data();
        for (int32_t j = 0; j < nb_sustained; ++j) entries[sustained[j]] = -1;
        const int32_t* non_sustained = tg->non_sustained_oscillators.data();
        uint8_t* listed = tg->non_sustained_listed.data();
        for (int32_t j = 0; j < nb_non_sustained; ++j) listed[non_sustained[j]] = NOT_LISTED;
    }
    tg->nb_sustained_oscs = 0;
    std::fill(tg->sustained_oscillators_conductance.begin(),
              tg->sustained_oscillators_conductance.end(), 0.0f);
    tg->nb_non_sustained_oscs = 0;
    tg->weights_listed = false;
}

bool tonegenerator_lists_empty(const tonegenerator* tg) {
    return tg->nb_sustained_oscs == 0 && tg->nb_non_sustained_oscs == 0;
}

int32_t tonegenerator_sustained(const tonegenerator* tg, const int32_t** oscillators,
                                const float** conductance) {
    *oscillators = tg->sustained_oscillators.data();
    *conductance = tg->sustained_oscillators_conductance.data();
    return tg->nb_sustained_oscs;
}

void tonegenerator_advance(tonegenerator* tg, int nframes) {
    tg->global_phase_index += static_cast<uint64_t>(nframes);
}
