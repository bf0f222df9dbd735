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
// 512-bit mixing on x86-64 only, and not in the Windows builds: 64-bit MinGW does not realign
// the stack for spills wider than 16 bytes, and the 32-bit build's eight vector registers would
// spill the weights.
#if defined(OSTREL_MIX_AVX) && defined(__x86_64__) && !defined(_WIN32)
#define OSTREL_MIX_AVX512 1
#define OSTREL_TARGET_AVX512 __attribute__((target("avx512f")))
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
    int width;  // mix_width: the widest kernel allowed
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

// dest[j] += src[j] x w[j] at the given width (mix_width), defined with the wide kernels.
void mix_weighted_wide(int width, float* dest, const float* src, const float* w, int n);

template <typename Weight>
void mix_run(float* dest, const float* src, Weight weight, int first, int n) {
    for (int j = 0; j < n; ++j) dest[j] += src[j] * weight(first + j);
}
template <>
void mix_run<weight_buffer>(float* dest, const float* src, weight_buffer weight, int first, int n) {
    mix_weighted_wide(weight.width, dest, src, weight.w + first, n);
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

// The kept list's entries cleared, as the reset would have cleared them (see
// tonegenerator::kept_nb). Before anything is registered: it would find them and sum into them.
void clear_kept(tonegenerator* tg) {
    const int32_t nb = tg->kept_nb;
    const int32_t* list = tg->sustained_oscillators.data();
    int32_t* entries = tg->sustained_entry.data();
    for (int32_t j = 0; j < nb; ++j) entries[list[j]] = -1;
    std::fill(tg->sustained_oscillators_conductance.begin(),
              tg->sustained_oscillators_conductance.begin() + nb, 0.0f);
    tg->kept_nb = 0;
}

inline void drop_kept(tonegenerator* tg) {
    if (tg->kept_nb > 0) clear_kept(tg);
}

// The per-oscillator weight buffers exist, and the oscillator number has one.
bool has_buffer(const tonegenerator* tg, int oscillator) {
    return oscillator >= 0 &&
           static_cast<size_t>(oscillator) < tg->non_sustained_oscillators_conductance.size() &&
           tg->non_sustained_oscillators_conductance[static_cast<size_t>(oscillator)] != nullptr;
}

// The voices of kept records mixed this block, put on the lists as the look-up would have put
// them (rendered at their constant weights).
void mark_held(tonegenerator* tg) {
    for (int32_t p = 0; p < tg->nb_unmarked; ++p) {
        const tonegenerator_held_plan* plan = tg->unmarked[p];
        uint8_t* listed = tg->non_sustained_listed.data();
        int32_t* non_sustained = tg->non_sustained_oscillators.data();
        int32_t nb = tg->nb_non_sustained_oscs;
        for (int32_t v = 0; v < plan->nb_voices; ++v) {
            listed[plan->osc[v]] = LISTED_RENDERED;
            non_sustained[nb++] = plan->osc[v];
        }
        tg->nb_non_sustained_oscs = nb;
    }
    tg->nb_unmarked = 0;
}

void note_served(tonegenerator* tg, uint32_t from, uint32_t to) {
    if (tg->nb_served < 4) {
        tg->served_from[tg->nb_served] = from;
        tg->served_to[tg->nb_served] = to;
    }
    if (tg->nb_served <= 4) ++tg->nb_served;
}

bool overlaps_served(const tonegenerator* tg, uint32_t from, uint32_t to) {
    if (tg->nb_served > 4) return true;
    for (int32_t i = 0; i < tg->nb_served; ++i)
        if (from <= tg->served_to[i] && tg->served_from[i] <= to) return true;
    return false;
}

// Appends the oscillator to the non-sustained list unless it is on it already.
void list_non_sustained(tonegenerator* tg, int32_t o) {
    if (tg->nb_unmarked > 0) mark_held(tg);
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
constexpr int HELD_GROUP = HELD_VOICES_PER_GROUP;

// dest[j] += t[0][j] c[0] + ... + t[K-1][j] c[K-1], summed left to right, W frames at a time
// (4: SSE2, 8: AVX, 16: AVX-512), then eight, then four, then one: every frame gets the same
// products and sums in the same order, whatever the width. One definition for every width: it
// is written with the compiler's vector types, not intrinsics (an intrinsic inlines only into a
// function compiled for its target, so an AVX one could not appear in a kernel shared with the
// SSE2 build), and it is always inlined, so each caller compiles it for its own target:
// mix_held_sse2 for the baseline, mix_held_avx and mix_held_avx512 with their extensions.
// Multiplications and additions only, nothing the compiler may fuse: the build is ISO C++
// (-std=c++17, not gnu++17), under which GCC contracts no a*b+c even where the target has FMA,
// as AVX-512 does. The voices are unrolled at compile time: the weights must stay in registers,
// which a loop over an array of them does not get at -O2.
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
template <>
struct held_lanes<16> {
    typedef float v __attribute__((vector_size(64)));
};

// One step of V frames at o[j], t[.][j].
template <int V, size_t... I>
__attribute__((always_inline)) inline void mix_held_step(float* o, const float* const* tk,
                                                         const float* c, int j,
                                                         std::index_sequence<I...>) {
    typedef typename held_lanes<V>::v lanes;
    const lanes cv[] = {(c[I] - lanes{})...};
    lanes d, x;
    __builtin_memcpy(&d, o + j, sizeof d);
    ((__builtin_memcpy(&x, tk[I] + j, sizeof x), d = d + x * cv[I]), ...);
    __builtin_memcpy(o + j, &d, sizeof d);
}

template <int W, size_t... I>
__attribute__((always_inline)) inline void mix_held(float* o, const float* const* t, const float* c,
                                                    int run, std::index_sequence<I...> seq) {
    typedef typename held_lanes<W>::v lanes;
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
    // A run cut short by a table's end (or a block of odd length) leaves up to W - 1 frames:
    // eight, then four of them in one step.
    if constexpr (W > 8) {
        if (j + 8 <= run) {
            mix_held_step<8>(o, tk, c, j, seq);
            j += 8;
        }
    }
    if constexpr (W > 4) {
        if (j + 4 <= run) {
            mix_held_step<4>(o, tk, c, j, seq);
            j += 4;
        }
    }
    for (; j < run; ++j) {
        float d = o[j];
        ((d += tk[I][j] * c[I]), ...);
        o[j] = d;
    }
}

// dest[j] += src[j] c and dest[j] += c over n frames, W at a time, then four, then one.
template <int W>
__attribute__((always_inline)) inline void scale_add(float* dest, const float* src, float c,
                                                     int n) {
    typedef typename held_lanes<W>::v lanes;
    typedef typename held_lanes<4>::v quad;
    const lanes cv = c - lanes{};
    int j = 0;
    for (; j + W <= n; j += W) {
        lanes d, x;
        __builtin_memcpy(&d, dest + j, sizeof d);
        __builtin_memcpy(&x, src + j, sizeof x);
        d = d + x * cv;
        __builtin_memcpy(dest + j, &d, sizeof d);
    }
    if constexpr (W > 4) {
        const quad cq = c - quad{};
        for (; j + 4 <= n; j += 4) {
            quad d, x;
            __builtin_memcpy(&d, dest + j, sizeof d);
            __builtin_memcpy(&x, src + j, sizeof x);
            d = d + x * cq;
            __builtin_memcpy(dest + j, &d, sizeof d);
        }
    }
    for (; j < n; ++j) dest[j] += src[j] * c;
}

template <int W>
__attribute__((always_inline)) inline void weighted_add(float* dest, const float* src,
                                                        const float* w, int n) {
    typedef typename held_lanes<W>::v lanes;
    typedef typename held_lanes<4>::v quad;
    int j = 0;
    for (; j + W <= n; j += W) {
        lanes d, x, y;
        __builtin_memcpy(&d, dest + j, sizeof d);
        __builtin_memcpy(&x, src + j, sizeof x);
        __builtin_memcpy(&y, w + j, sizeof y);
        d = d + x * y;
        __builtin_memcpy(dest + j, &d, sizeof d);
    }
    if constexpr (W > 4) {
        for (; j + 4 <= n; j += 4) {
            quad d, x, y;
            __builtin_memcpy(&d, dest + j, sizeof d);
            __builtin_memcpy(&x, src + j, sizeof x);
            __builtin_memcpy(&y, w + j, sizeof y);
            d = d + x * y;
            __builtin_memcpy(dest + j, &d, sizeof d);
        }
    }
    for (; j < n; ++j) dest[j] += src[j] * w[j];
}

template <int W>
__attribute__((always_inline)) inline void add_const(float* dest, float c, int n) {
    typedef typename held_lanes<W>::v lanes;
    typedef typename held_lanes<4>::v quad;
    const lanes cv = c - lanes{};
    int j = 0;
    for (; j + W <= n; j += W) {
        lanes d;
        __builtin_memcpy(&d, dest + j, sizeof d);
        d = d + cv;
        __builtin_memcpy(dest + j, &d, sizeof d);
    }
    if constexpr (W > 4) {
        const quad cq = c - quad{};
        for (; j + 4 <= n; j += 4) {
            quad d;
            __builtin_memcpy(&d, dest + j, sizeof d);
            d = d + cq;
            __builtin_memcpy(dest + j, &d, sizeof d);
        }
    }
    for (; j < n; ++j) dest[j] += c;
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
OSTREL_TARGET_AVX void scale_add_avx(float* dest, const float* src, float c, int n) {
    scale_add<8>(dest, src, c, n);
}
OSTREL_TARGET_AVX void add_const_avx(float* dest, float c, int n) {
    add_const<8>(dest, c, n);
}
OSTREL_TARGET_AVX void weighted_add_avx(float* dest, const float* src, const float* w, int n) {
    weighted_add<8>(dest, src, w, n);
}

bool cpu_mixes_avx() {
    return cpu_has_avx();
}
#else
bool cpu_mixes_avx() {
    return false;
}
#endif

#ifdef OSTREL_MIX_AVX512
template <int K>
OSTREL_TARGET_AVX512 void mix_held_avx512(float* o, const float* const* t, const float* c,
                                          int run) {
    mix_held<16>(o, t, c, run, std::make_index_sequence<K>());
}
OSTREL_TARGET_AVX512 void scale_add_avx512(float* dest, const float* src, float c, int n) {
    scale_add<16>(dest, src, c, n);
}
OSTREL_TARGET_AVX512 void add_const_avx512(float* dest, float c, int n) {
    add_const<16>(dest, c, n);
}
OSTREL_TARGET_AVX512 void weighted_add_avx512(float* dest, const float* src, const float* w,
                                              int n) {
    weighted_add<16>(dest, src, w, n);
}

bool cpu_mixes_avx512() {
    return cpu_has_avx512f();
}
#else
bool cpu_mixes_avx512() {
    return false;
}
#endif

// The widest kernel this tone generator may run: AVX-512 only where AVX is allowed too, so
// turning AVX off gives the 128-bit mixing alone.
enum mix_width { MIX_SSE2 = 0, MIX_AVX = 1, MIX_AVX512 = 2 };

mix_width width_of(const tonegenerator* tg) {
    if (!tg->mix_avx) return MIX_SSE2;
    return tg->mix_avx512 ? MIX_AVX512 : MIX_AVX;
}

// Counts a call in which a wide kernel mixed.
void count_mix(tonegenerator* tg, mix_width width) {
    if (width == MIX_AVX) ++tg->avx_mixes;
    if (width == MIX_AVX512) ++tg->avx512_mixes;
}

// dest += src c over n frames, at the widest width allowed.
void scale_add_any(mix_width width, float* dest, const float* src, float c, int n) {
#ifdef OSTREL_MIX_AVX512
    if (width == MIX_AVX512) return scale_add_avx512(dest, src, c, n);
#endif
#ifdef OSTREL_MIX_AVX
    if (width == MIX_AVX) return scale_add_avx(dest, src, c, n);
#endif
    (void)width;
    mix_constant(dest, src, c, n);
}

void mix_weighted_wide(int width, float* dest, const float* src, const float* w, int n) {
#ifdef OSTREL_MIX_AVX512
    if (width == MIX_AVX512) return weighted_add_avx512(dest, src, w, n);
#endif
#ifdef OSTREL_MIX_AVX
    if (width == MIX_AVX) return weighted_add_avx(dest, src, w, n);
#endif
    (void)width;
    mix_weighted(dest, src, w, n);
}

void add_const_any(mix_width width, float* dest, float c, int n) {
#ifdef OSTREL_MIX_AVX512
    if (width == MIX_AVX512) return add_const_avx512(dest, c, n);
#endif
#ifdef OSTREL_MIX_AVX
    if (width == MIX_AVX) return add_const_avx(dest, c, n);
#endif
    (void)width;
    add_constant(dest, c, n);
}

// K held voices (8 or 4) over one run.
template <int K>
void mix_held_any(mix_width width, float* o, const float* const* t, const float* c, int run) {
#ifdef OSTREL_MIX_AVX512
    if (width == MIX_AVX512) return mix_held_avx512<K>(o, t, c, run);
#endif
#ifdef OSTREL_MIX_AVX
    if (width == MIX_AVX) return mix_held_avx<K>(o, t, c, run);
#endif
    (void)width;
    mix_held_sse2<K>(o, t, c, run);
}

// Up to HELD_GROUP voices over `run` frames at o: eight in one pass, then four, then one at a
// time, so that each frame receives the products in the voices' order.
void mix_group(mix_width width, float* o, const float* const* t, const float* c, int count,
               int run) {
    int k = 0;
    if (count - k >= 8) {
        mix_held_any<8>(width, o, t + k, c + k, run);
        k += 8;
    }
    if (count - k >= 4) {
        mix_held_any<4>(width, o, t + k, c + k, run);
        k += 4;
    }
    for (; k < count; ++k) scale_add_any(width, o, t[k], c[k], run);
}

// Up to HELD_GROUP voices over a block, in runs up to the nearest table end.
void render_held_runs(tonegenerator_frame_cursor* const* cursor, uint32_t* m, const float* c,
                      int count, float* dest, int nframes, mix_width width) {
    int i = 0;
    while (i < nframes) {
        int run = nframes - i;
        for (int k = 0; k < count; ++k)
            run = std::min(run, static_cast<int>(cursor[k]->extent - m[k]));
        float* o = dest + i;
        const float* t[HELD_GROUP];
        for (int k = 0; k < count; ++k) t[k] = cursor[k]->table + m[k];
        mix_group(width, o, t, c, count, run);
        for (int q = 0; q < count; ++q) {
            m[q] += static_cast<uint32_t>(run);
            if (m[q] >= cursor[q]->period) m[q] -= cursor[q]->period;
        }
        i += run;
    }
}

// Mixes `count` held voices over the block, HELD_GROUP at a time: table pointers and weights
// in list order, each voice's position in its table in m (moved on by the block).
void render_held_group(tonegenerator_frame_cursor* const* cursor, uint32_t* m, const float* c,
                       int count, float* dest, int nframes, mix_width width) {
    if (nframes <= static_cast<int>(FRAME_TABLE_OVERHANG)) {
        // One run: a position is always below its period, and the overhang after the period
        // holds a whole block of this length. Any number of voices, HELD_GROUP at a time.
        for (int g = 0; g < count; g += HELD_GROUP) {
            const int n = std::min(HELD_GROUP, count - g);
            const float* t[HELD_GROUP];
            for (int k = 0; k < n; ++k) t[k] = cursor[g + k]->table + m[g + k];
            mix_group(width, dest, t, c + g, n, nframes);
        }
        for (int q = 0; q < count; ++q) {
            m[q] += static_cast<uint32_t>(nframes);
            if (m[q] >= cursor[q]->period) m[q] -= cursor[q]->period;
        }
        return;
    }
    // Longer blocks: in runs up to the nearest table end, HELD_GROUP voices at a time (in
    // their order).
    for (int g = 0; g < count; g += HELD_GROUP)
        render_held_runs(cursor + g, m + g, c + g, std::min(HELD_GROUP, count - g), dest, nframes,
                         width);
}

// A kept record's voices over a block of at most FRAME_TABLE_OVERHANG frames: the passes of
// render_held_group's one-run branch, with the tables and periods read from the record.
void replay_held(tonegenerator_held_plan* p, float* dest, int nframes, mix_width width) {
    const int count = p->nb_voices;
    uint32_t* m = p->m;
    for (int g = 0; g < count; g += HELD_GROUP) {
        const int n = std::min(HELD_GROUP, count - g);
        const float* t[HELD_GROUP];
        for (int k = 0; k < n; ++k) t[k] = p->table[g + k] + m[g + k];
        mix_group(width, dest, t, p->c + g, n, nframes);
    }
    // m + n, less the period where it reaches it, four voices at a time: positions and periods
    // stay far below 2^31, so the signed comparison is the unsigned one.
    const __m128i vn = _mm_set1_epi32(nframes);
    int q = 0;
    for (; q + 4 <= count; q += 4) {
        __m128i v = _mm_add_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(m + q)), vn);
        const __m128i period = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p->period + q));
        v = _mm_sub_epi32(v, _mm_andnot_si128(_mm_cmpgt_epi32(period, v), period));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(m + q), v);
    }
    for (; q < count; ++q) {
        m[q] += static_cast<uint32_t>(nframes);
        if (m[q] >= p->period[q]) m[q] -= p->period[q];
    }
}

// The cursors of mixed voices are left where the voices are, for the other paths that read
// them (a block that follows on then needs no division).
void follow(tonegenerator_frame_cursor* const* cursor, const uint32_t* m, int count,
            uint64_t end_frame) {
    for (int k = 0; k < count; ++k) {
        cursor[k]->frame = end_frame;
        cursor[k]->pos = m[k];
    }
}

// The kept held voices name tables, buffers and a bank that a rate change or a new block size
// may replace.
void forget_held_plans(tonegenerator* tg) {
    for (tonegenerator_held_plan& p : tg->held_plans) p.valid = false;
}

}  // namespace

tonegenerator* tonegenerator_create(const char* name) {
    tonegenerator* tg = new tonegenerator;
    tg->name = name != nullptr ? name : "";
    tg->p_buffers.reset(buffers_create("tonegenerator_buffers", 0));
    tg->mix_avx = cpu_mixes_avx();
    return tg;
}

bool tonegenerator_runs_avx512() {
    return cpu_mixes_avx() && cpu_mixes_avx512();
}

bool tonegenerator_allow_avx512(tonegenerator* tg) {
    tg->mix_avx512 = cpu_mixes_avx512();
    return tg->mix_avx512;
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
    forget_held_plans(tg);
    // The lists are replaced by empty ones: nothing kept, nothing tagged.
    tg->kept_nb = 0;
    tg->list_tag = 0;
    tg->global_phase_index = 0;
    tg->sample_rate = io->sampling_rate;
    clear_used_buffers(tg);
    tg->nb_sustained_oscs = 0;
    tg->nb_non_sustained_oscs = 0;
    tg->weights_listed = false;
    tg->nb_unmarked = 0;
    tg->nb_served = 0;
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
    forget_held_plans(tg);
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
    drop_kept(tg);
    const int32_t o = static_cast<int32_t>(osc);
    if (indexed(tg)) {
        int32_t& entry = tg->sustained_entry[osc];
        if (entry >= 0) {
            // Summed into a tagged registration's entry: the list no longer starts with it.
            if (entry < tg->list_tag_nb) tg->list_tag = 0;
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
    drop_kept(tg);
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
    const int32_t tagged = tg->list_tag_nb;
    bool touched = false;  // summed into a tagged registration's entry
    for (uint32_t v = 0; v < count; ++v) {
        const uint32_t o = osc[v];
        if (o >= nb) continue;
        const int32_t entry = entries[o];
        if (entry >= 0) {
            touched = touched || entry < tagged;
            list_conductance[entry] += conductance[v];
            continue;
        }
        entries[o] = listed;
        list[listed] = static_cast<int32_t>(o);
        list_conductance[listed] = conductance[v];
        ++listed;
    }
    tg->nb_sustained_oscs = listed;
    if (touched) tg->list_tag = 0;
}

void tone_generator_set_sustained_oscillators(tonegenerator* tg, const uint32_t* osc,
                                              const float* conductance, uint32_t count) {
    drop_kept(tg);
    const size_t nb = tg->sustained_oscillators.size();
    if (!indexed(tg) || tg->nb_sustained_oscs != 0 || count > nb) {
        tone_generator_add_sustained_oscillators(tg, osc, conductance, count);
        return;
    }
    // Nothing to copy: a steady block may hold no voice at all, and then comes with no list.
    if (count == 0) return;
    // An empty list has no entries: each oscillator, in range and met once, gets the next one,
    // as adding it would give it. One that is not (out of range, or met before) is left to
    // the adding, which skips or sums it.
    int32_t* entries = tg->sustained_entry.data();
    for (uint32_t v = 0; v < count; ++v) {
        const uint32_t o = osc[v];
        if (o >= nb || entries[o] >= 0) {
            for (uint32_t u = 0; u < v; ++u) entries[osc[u]] = -1;
            tone_generator_add_sustained_oscillators(tg, osc, conductance, count);
            return;
        }
        entries[o] = static_cast<int32_t>(v);
    }
    std::memcpy(tg->sustained_oscillators.data(), osc, sizeof(int32_t) * count);
    std::memcpy(tg->sustained_oscillators_conductance.data(), conductance, sizeof(float) * count);
    tg->nb_sustained_oscs = static_cast<int32_t>(count);
}

uint64_t tonegenerator_new_list_tag(tonegenerator* tg) {
    return ++tg->list_tags;
}

void tone_generator_set_tagged_sustained_oscillators(tonegenerator* tg, const uint32_t* osc,
                                                     const float* conductance, uint32_t count,
                                                     uint64_t tag) {
    if (tg->keep_lists && tag != 0 && tg->kept_nb > 0 && tg->kept_tag == tag &&
        tg->nb_sustained_oscs == 0) {
        // The kept list starts with this registration, as it was made last time: only the
        // entries registered after it are cleared.
        const int32_t nb = tg->kept_tag_nb;
        const int32_t* list = tg->sustained_oscillators.data();
        int32_t* entries = tg->sustained_entry.data();
        float* list_conductance = tg->sustained_oscillators_conductance.data();
        for (int32_t j = nb; j < tg->kept_nb; ++j) {
            entries[list[j]] = -1;
            list_conductance[j] = 0.0f;
        }
        tg->nb_sustained_oscs = nb;
        tg->kept_nb = 0;
        tg->list_tag = tag;
        tg->list_tag_nb = nb;
        ++tg->kept_list_replays;
        return;
    }
    const bool onto_empty = tg->nb_sustained_oscs == 0;
    tone_generator_set_sustained_oscillators(tg, osc, conductance, count);
    if (tg->keep_lists && tag != 0 && onto_empty && indexed(tg)) {
        tg->list_tag = tag;
        tg->list_tag_nb = tg->nb_sustained_oscs;
    }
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
    if (end <= begin) return;
    // Four to sixteen frames at a time: each frame's product and sum are the ones a
    // frame-by-frame loop computes (the compiler keeps the scalar loop, since the buffer might
    // overlap the envelope).
    const mix_width width = width_of(tg);
    if (p_env != nullptr) {
        scale_add_any(width, buf + begin, p_env + (begin - start_index), conductance, end - begin);
    } else {
        add_const_any(width, buf + begin, conductance, end - begin);
    }
    count_mix(tg, width);
}

namespace {

// The record for a range: the one that served it last, else the one used least recently.
tonegenerator_held_plan* plan_for(tonegenerator* tg, uint32_t osc_start, uint32_t osc_end) {
    tonegenerator_held_plan* oldest = &tg->held_plans[0];
    for (tonegenerator_held_plan& p : tg->held_plans) {
        if (p.valid && p.osc_start == osc_start && p.osc_end == osc_end) return &p;
        if (!p.valid || p.last_use < oldest->last_use) oldest = &p;
    }
    oldest->valid = false;
    oldest->osc_start = osc_start;
    oldest->osc_end = osc_end;
    return oldest;
}

// Entries [from, nb) of the two lists are the same, bit for bit.
bool same_entries(const tonegenerator_held_plan* p, const int32_t* list, const float* conductance,
                  int32_t from, int32_t nb) {
    const size_t n = static_cast<size_t>(nb - from);
    if (n <= 4) {
        // A few entries (a voice registered after the tagged ones): no call for them.
        for (size_t j = 0; j < n; ++j) {
            uint32_t a, b;
            std::memcpy(&a, p->list_conductance + from + j, sizeof a);
            std::memcpy(&b, conductance + from + j, sizeof b);
            if (p->list[from + j] != list[from + j] || a != b) return false;
        }
        return true;
    }
    return std::memcmp(p->list + from, list + from, sizeof(int32_t) * n) == 0 &&
           std::memcmp(p->list_conductance + from, conductance + from, sizeof(float) * n) == 0;
}

// The sustained list is the one the record was taken from, bit for bit. Both starting with the
// same tagged registration, the same number of entries long, only the entries after it are
// compared (see tonegenerator::list_tag). A record found the same as a tagged list from its
// first entry on starts with that registration too, and says so for the next block.
bool same_list(tonegenerator_held_plan* p, const tonegenerator* tg, const int32_t* list,
               const float* conductance, int32_t nb) {
    if (p->nb_list != nb) return false;
    const bool tagged = tg->list_tag != 0 && tg->list_tag_nb <= nb;
    if (tagged && p->list_tag == tg->list_tag && p->list_tag_nb == tg->list_tag_nb)
        return same_entries(p, list, conductance, tg->list_tag_nb, nb);
    if (!same_entries(p, list, conductance, 0, nb)) return false;
    p->list_tag = tagged ? tg->list_tag : 0;
    p->list_tag_nb = tagged ? tg->list_tag_nb : 0;
    return true;
}

}  // namespace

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
    const mix_width width = width_of(tg);
    const int32_t nb_sustained = tg->nb_sustained_oscs;
    // Only held voices (nothing on the non-sustained list with weights to read), every one of
    // them on a frame table: what the record keeps.
    const bool plannable = tg->keep_held_plans && idx && !tg->weights_listed &&
                           cursors != nullptr && bank != nullptr && nb_sustained <= OSTREL_NB_OSCS;
    tonegenerator_held_plan* plan = plannable ? plan_for(tg, osc_start, osc_end) : nullptr;
    if (plan != nullptr) plan->last_use = ++tg->held_plan_uses;
    if (plan != nullptr && plan->valid && plan->next_frame == frame && plan->bank == bank &&
        plan->cursors == cursors && same_list(plan, tg, sustained, conductance, nb_sustained)) {
        // The voices of the last block, each where it left off. The lists are marked as the
        // look-up below would mark them, at once when an earlier call of the block overlaps
        // the range (its marks decide which voices are still to mix), else when read.
        const int32_t n = plan->nb_voices;
        if (!overlaps_served(tg, osc_start, osc_end) && tg->nb_unmarked < 2) {
            if (frames <= static_cast<int>(FRAME_TABLE_OVERHANG))
                replay_held(plan, dest, frames, width);
            else
                render_held_group(plan->cursor, plan->m, plan->c, n, dest, frames, width);
            tg->unmarked[tg->nb_unmarked++] = plan;
            note_served(tg, osc_start, osc_end);
            plan->next_frame = frame + static_cast<uint64_t>(frames);
            if (n > 0) count_mix(tg, width);
            ++tg->held_replays;
            return;
        }
        mark_held(tg);
        bool fresh = true;
        for (int32_t v = 0; v < n; ++v) fresh = fresh && listed[plan->osc[v]] == NOT_LISTED;
        if (fresh) {
            if (frames <= static_cast<int>(FRAME_TABLE_OVERHANG))
                replay_held(plan, dest, frames, width);
            else
                render_held_group(plan->cursor, plan->m, plan->c, n, dest, frames, width);
            int32_t nb_non_sustained = tg->nb_non_sustained_oscs;
            for (int32_t v = 0; v < n; ++v) {
                listed[plan->osc[v]] = LISTED_RENDERED;
                non_sustained[nb_non_sustained++] = plan->osc[v];
            }
            tg->nb_non_sustained_oscs = nb_non_sustained;
            note_served(tg, osc_start, osc_end);
            plan->next_frame = frame + static_cast<uint64_t>(frames);
            if (n > 0) count_mix(tg, width);
            ++tg->held_replays;
            return;
        }
    }
    // The look-up reads the marks (and may reuse a record still to be marked).
    mark_held(tg);
    note_served(tg, osc_start, osc_end);
    if (plan != nullptr) {
        plan->valid = false;
        plan->nb_voices = 0;
    }
    // Held voices go into the record's arrays (or these, without one) and are mixed a group
    // at a time as they fill.
    tonegenerator_held_plan* into = plan;
    int32_t local_osc[HELD_GROUP];
    tonegenerator_frame_cursor* local_cursor[HELD_GROUP];
    uint32_t local_m[HELD_GROUP];
    float local_c[HELD_GROUP];
    int32_t* g_osc = into != nullptr ? into->osc : local_osc;
    tonegenerator_frame_cursor** g_cursor = into != nullptr ? into->cursor : local_cursor;
    uint32_t* g_m = into != nullptr ? into->m : local_m;
    float* g_c = into != nullptr ? into->c : local_c;
    int32_t held = 0;     // voices in the arrays
    int32_t flushed = 0;  // of which mixed
    bool keepable = into != nullptr;
    bool wide_mixed = false;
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
                g_osc[held] = o;
                g_cursor[held] = cursor;
                g_m[held] = m;
                g_c[held] = c;
                ++held;
                if (held - flushed == HELD_GROUP) {
                    render_held_group(g_cursor + flushed, g_m + flushed, g_c + flushed, HELD_GROUP,
                                      dest, frames, width);
                    follow(g_cursor + flushed, g_m + flushed, HELD_GROUP,
                           frame + static_cast<uint64_t>(frames));
                    wide_mixed = true;
                    if (into != nullptr) {
                        flushed = held;
                    } else {
                        held = flushed = 0;
                    }
                }
            } else {
                keepable = false;
                render_oscillator(tg, bank->oscs[static_cast<size_t>(o)].get(), dest, 0, frames,
                                  weight_const{c});
            }
            listed[uo] = LISTED_RENDERED;
            non_sustained[tg->nb_non_sustained_oscs++] = o;
            continue;
        }
        keepable = false;
        add_constant(weights[uo], c, frames);
        list_non_sustained(tg, o);
    }
    if (held > flushed) {
        render_held_group(g_cursor + flushed, g_m + flushed, g_c + flushed, held - flushed, dest,
                          frames, width);
        follow(g_cursor + flushed, g_m + flushed, held - flushed,
               frame + static_cast<uint64_t>(frames));
        wide_mixed = true;
    }
    if (wide_mixed) count_mix(tg, width);
    if (into != nullptr && keepable) {
        into->valid = true;
        into->bank = bank;
        into->cursors = cursors;
        into->next_frame = frame + static_cast<uint64_t>(frames);
        into->nb_voices = held;
        for (int32_t v = 0; v < held; ++v) {
            into->table[v] = into->cursor[v]->table;
            into->period[v] = into->cursor[v]->period;
        }
        into->nb_list = nb_sustained;
        into->list_tag = tg->list_tag;
        into->list_tag_nb = tg->list_tag_nb;
        std::memcpy(into->list, sustained, sizeof(int32_t) * static_cast<size_t>(nb_sustained));
        std::memcpy(into->list_conductance, conductance,
                    sizeof(float) * static_cast<size_t>(nb_sustained));
    }
    if (bank == nullptr) return;  // unsupported rate: silence
    // Every listed oscillator was rendered at its constant weight above (the steady state of
    // held keys): nothing has a weight buffer to read.
    if (idx && !tg->weights_listed) return;
    const int32_t nb_non_sustained = tg->nb_non_sustained_oscs;
    bool weights_mixed = false;
    for (int32_t j = 0; j < nb_non_sustained; ++j) {
        const int32_t o = non_sustained[j];
        const uint32_t uo = static_cast<uint32_t>(o);
        if (uo < osc_start || uo > osc_end || o >= nb_bank) continue;
        if (idx && listed[uo] == LISTED_RENDERED) continue;
        const weight_buffer w{weights[uo], width};
        if (render_frame_table(tg, o, dest, 0, frames, w))
            weights_mixed = true;
        else
            render_oscillator(tg, bank->oscs[static_cast<size_t>(o)].get(), dest, 0, frames, w);
    }
    if (weights_mixed) count_mix(tg, width);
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
    // Only an oscillator listed with weights has a buffer to clear: with none (held keys
    // alone), every listed one was rendered at its constant weight and its buffer is untouched.
    if (!indexed(tg) || tg->weights_listed) clear_used_buffers(tg);
    const int32_t nb_sustained = tg->nb_sustained_oscs;
    const int32_t nb_non_sustained = tg->nb_non_sustained_oscs;
    // A list that starts with a tagged registration stays in place, kept for the next one
    // under the tag (nothing is kept yet: registering cleared what was).
    const bool keep = tg->list_tag != 0 && nb_sustained > 0 && indexed(tg);
    if (keep) {
        tg->kept_nb = nb_sustained;
        tg->kept_tag = tg->list_tag;
        tg->kept_tag_nb = tg->list_tag_nb;
    }
    tg->list_tag = 0;
    if (indexed(tg)) {
        const int32_t* sustained = tg->sustained_oscillators.data();
        int32_t* entries = tg->sustained_entry.data();
        if (!keep)
            for (int32_t j = 0; j < nb_sustained; ++j) entries[sustained[j]] = -1;
        const int32_t* non_sustained = tg->non_sustained_oscillators.data();
        uint8_t* listed = tg->non_sustained_listed.data();
        for (int32_t j = 0; j < nb_non_sustained; ++j) listed[non_sustained[j]] = NOT_LISTED;
    }
    tg->nb_sustained_oscs = 0;
    // Entries past the list's length are never read (a new entry is written, not summed
    // into): only the listed ones are cleared.
    const size_t nb_cleared = keep ? 0
                                   : std::min(static_cast<size_t>(std::max(nb_sustained, 0)),
                                              tg->sustained_oscillators_conductance.size());
    std::fill(
        tg->sustained_oscillators_conductance.begin(),
        tg->sustained_oscillators_conductance.begin() + static_cast<std::ptrdiff_t>(nb_cleared),
        0.0f);
    tg->nb_non_sustained_oscs = 0;
    tg->weights_listed = false;
    // Unmarked voices were never listed: nothing of theirs to clear.
    tg->nb_unmarked = 0;
    tg->nb_served = 0;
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
