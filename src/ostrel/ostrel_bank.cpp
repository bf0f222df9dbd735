#include "ostrel/ostrel_bank.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/cpu.h"
#include "filter/iir_filter.h"

// SSE2 is the engine's baseline on every target (organ_create refuses a processor without it).
#include <emmintrin.h>

// Two RC chains in the halves of one 256-bit register, chosen at run time from the processor and
// the operating system (the 32-bit build's eight vector registers cannot hold two chains' 128-bit
// states and components without spilling on the recursion's path).
#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define OSTREL_BANK_AVX 1
#define OSTREL_BANK_TARGET_AVX __attribute__((target("avx")))
#endif

// The historical list (22050 k and 24000 k Hz, k = 1..17, interleaved, so not ascending from
// k = 12 on), then the eightfold rates of the higher host rates, which their tables use.
const int fir_brickwall_sampling_rates[] = {
    22050,  24000,  44100,  48000,  66150,  72000,  88200,   96000,   110250, 120000,
    132300, 144000, 154350, 168000, 176400, 192000, 198450,  216000,  220500, 240000,
    242550, 264000, 264600, 288000, 286650, 312000, 308700,  336000,  330750, 360000,
    352800, 384000, 374850, 408000, 705600, 768000, 1411200, 1536000,
};
const int nb_fir_brickwall_sampling_rates = static_cast<int>(
    sizeof(fir_brickwall_sampling_rates) / sizeof(fir_brickwall_sampling_rates[0]));

namespace {

constexpr double PI = 3.14159265358979323846;
constexpr int FIR_ORDER = 100;
constexpr int FIR_TAPS = FIR_ORDER + 1;
constexpr int WARMUP = 100;  // samples before the first of the eight periods

// The one coefficient set: a Hamming-windowed sinc with its -6 dB point at a third of the
// rate, normalised to unit DC gain. The cut-off is relative to the rate, so one set serves all.
std::array<float, FIR_TAPS> make_brickwall() {
    double raw[FIR_TAPS];
    double sum = 0.0;
    for (int n = 0; n < FIR_TAPS; ++n) {
        const double x = (2.0 / 3.0) * (n - FIR_ORDER / 2);
        const double sinc = (n == FIR_ORDER / 2) ? 1.0 : std::sin(PI * x) / (PI * x);
        const double window = 0.54 - 0.46 * std::cos(2.0 * PI * n / FIR_ORDER);
        raw[n] = window * (2.0 / 3.0) * sinc;
        sum += raw[n];
    }
    std::array<float, FIR_TAPS> h{};
    for (int n = 0; n < FIR_TAPS; ++n) h[static_cast<size_t>(n)] = static_cast<float>(raw[n] / sum);
    return h;
}

const std::array<float, FIR_TAPS>& brickwall() {
    static const std::array<float, FIR_TAPS> h = make_brickwall();  // immutable once made
    return h;
}

// One RC stage of the tone shaping network: nominal values and tolerances.
struct rc_stage {
    const char* name;
    double r_nominal, r_tolerance;  // ohms
    double c_nominal, c_tolerance;  // farads
    iir_filter_side side;
};
constexpr rc_stage RC_STAGES[3] = {
    {"1 st Low Pass", 33000.0, 3300.0, 2.2e-9, 0.11e-9, IIR_LOW},
    {"2 nd Low Pass", 10000.0, 1000.0, 3.3e-9, 0.165e-9, IIR_LOW},
    {"3 th High Pass", 100000.0, 10000.0, 47e-9, 4.7e-9, IIR_HIGH},
};

float uniform(ostrel_rng* rng) {
    return static_cast<float>(rng_rand(rng)) / static_cast<float>(RNG_MAX);
}

// A sample whose level differs from the one before it.
struct level_change {
    int at;       // sample index
    float level;  // +-0.5 from here on (0 before the first wave)
};

// +-0.5 square wave: the sign of sin(i * 2 pi f / R + phi), 0 counting as negative. The sign
// follows from the argument in half-turns (even: positive); that position is tracked as
// q = i * step + phi / pi, within 1e-13 half-turns of the formula's own argument. A sample
// within 1e-7 half-turns of a zero crossing evaluates the formula and sin itself, so every
// sample gets the decision of sin; the samples between two crossings form one run and are
// never visited. The wave is described by its level changes only.
class square_wave {
  public:
    square_wave(float freq, int rate, float phi)
        : f_(freq), r_(rate), p_(phi), step_(2.0 * f_ / r_), q0_(p_ / PI) {}

    // Appends the changes of samples 0..n-1, `before` being the level of sample -1.
    void changes(int n, float before, std::vector<level_change>* out) const {
        float previous = before;
        int i = 0;
        while (i < n) {
            long long k;
            const float v = level(i, &k);
            if (v != previous) out->push_back({i, v});
            previous = v;
            // Samples strictly inside this half-turn, two samples short of the next crossing
            // (a step is at least 3e-4 half-turns, far above the estimate's error).
            // A sample on a crossing whose sin took the previous half-turn's sign says nothing
            // about the samples after it.
            const double crossing = (static_cast<double>(k + 1) - q0_) / step_;
            const int last = crossing < n ? static_cast<int>(crossing) - 2 : n - 1;
            const bool on_parity = (v > 0.0f) == ((k & 1) == 0);
            i = (last > i && on_parity) ? last + 1 : i + 1;
        }
    }

  private:
    float level(int i, long long* half_turn) const {
        const double q = static_cast<double>(i) * step_ + q0_;  // >= 0
        const long long k = static_cast<long long>(q);
        const double frac = q - static_cast<double>(k);
        *half_turn = k;
        bool positive;
        if (frac > 1e-7 && frac < 1.0 - 1e-7) {
            positive = (k & 1) == 0;
        } else {
            positive = std::sin(static_cast<double>(i) * (2.0 * PI) * f_ / r_ + p_) > 0.0;
        }
        return positive ? 0.5f : -0.5f;
    }

    double f_, r_, p_, step_, q0_;
};

// y[i] = sum over t = 0..100 of h[t] x[i - t], accumulated in t order in single precision,
// exactly as the delay-line FIR does it; x[-100..-1] hold the previous inputs. Vectorised across
// output samples only, so each output's sum keeps its order.
void fir_full(const float* h, const float* x, float* y, int begin, int end) {
    int i = begin;
    const int n = end;
    for (; i + 16 <= n; i += 16) {
        const float* xi = x + i;
        __m128 h0 = _mm_set1_ps(h[0]);
        __m128 a0 = _mm_mul_ps(h0, _mm_loadu_ps(xi));
        __m128 a1 = _mm_mul_ps(h0, _mm_loadu_ps(xi + 4));
        __m128 a2 = _mm_mul_ps(h0, _mm_loadu_ps(xi + 8));
        __m128 a3 = _mm_mul_ps(h0, _mm_loadu_ps(xi + 12));
        for (int t = 1; t < FIR_TAPS; ++t) {
            const __m128 ht = _mm_set1_ps(h[t]);
            const float* xt = xi - t;
            a0 = _mm_add_ps(a0, _mm_mul_ps(ht, _mm_loadu_ps(xt)));
            a1 = _mm_add_ps(a1, _mm_mul_ps(ht, _mm_loadu_ps(xt + 4)));
            a2 = _mm_add_ps(a2, _mm_mul_ps(ht, _mm_loadu_ps(xt + 8)));
            a3 = _mm_add_ps(a3, _mm_mul_ps(ht, _mm_loadu_ps(xt + 12)));
        }
        _mm_storeu_ps(y + i, a0);
        _mm_storeu_ps(y + i + 4, a1);
        _mm_storeu_ps(y + i + 8, a2);
        _mm_storeu_ps(y + i + 12, a3);
    }
    for (; i + 4 <= n; i += 4) {
        const float* xi = x + i;
        __m128 a0 = _mm_mul_ps(_mm_set1_ps(h[0]), _mm_loadu_ps(xi));
        for (int t = 1; t < FIR_TAPS; ++t) {
            a0 = _mm_add_ps(a0, _mm_mul_ps(_mm_set1_ps(h[t]), _mm_loadu_ps(xi - t)));
        }
        _mm_storeu_ps(y + i, a0);
    }
    for (; i < n; ++i) {
        float acc = h[0] * x[i];
        for (int t = 1; t < FIR_TAPS; ++t) acc += h[t] * x[i - t];
        y[i] = acc;
    }
}

// A stretch of FIR outputs: one value throughout, or values read from memory.
struct fir_run {
    int begin, end;     // output samples
    const float* data;  // nullptr: `value` throughout; else output t is data[t - begin]
    int full_at;        // while building: offset of a summed stretch in the scratch, or -1
    float value;
};

// The FIR's outputs over a +-0.5 square wave, whose window (x[i-100..i]) holds one of few
// patterns most of the time. A window of one level gives the same ordered sum every time, and a
// window with one level change d samples back (x[i-d] != x[i-d-1], none other) gives the sum
// whose first d + 1 terms see the new level and the rest the old one: both are tabulated once,
// summed in exactly the order of the full sum. Only windows holding two changes or more (notes
// whose half period is shorter than the filter, and the first wave's start from silence) are
// summed in full, over the few samples concerned.
class brickwall_tables {
  public:
    explicit brickwall_tables(const float* h) : h_(h) {
        for (int side = 0; side < 2; ++side) {
            const float level = side ? 0.5f : -0.5f;
            float acc = h[0] * level;
            for (int t = 1; t < FIR_TAPS; ++t) acc += h[t] * level;
            steady_[side] = acc;
            for (int d = 0; d < FIR_ORDER; ++d) {
                float step = h[0] * level;
                for (int t = 1; t < FIR_TAPS; ++t) step += h[t] * (t <= d ? level : -level);
                after_change_[side][d] = step;
            }
        }
    }

    // `start`: the level of samples -100 and before; c: the changes from sample -99 on.
    // Appends outputs 0..n-1 as runs numbered from `offset` on, the summed ones into `sums`
    // (their `data` is set once every wave is done, since `sums` may move).
    void run(float start, const std::vector<level_change>& changes, int n, int offset,
             std::vector<fir_run>* runs, std::vector<float>* sums) {
        const level_change* c = changes.data();
        const int nc = static_cast<int>(changes.size());
        auto level_before = [&](int k) { return k > 0 ? c[k - 1].level : start; };
        int k = 0;  // first change still inside the window, c[k].at >= i - 99
        int i = 0;
        while (i < n) {
            while (k < nc && c[k].at < i - FIR_ORDER + 1) ++k;
            if (k == nc || c[k].at > i) {
                // No change in the window until the next one arrives.
                const int end = k < nc ? c[k].at : n;
                runs->push_back({offset + i, offset + end, nullptr, -1,
                                 steady_[level_before(k) > 0.0f ? 1 : 0]});
                i = end;
            } else if ((k + 1 == nc || c[k + 1].at > i) && level_before(k) == -c[k].level) {
                // One change between the two levels, until it leaves the window or the next
                // one arrives.
                int end = std::min(c[k].at + FIR_ORDER, n);
                if (k + 1 < nc) end = std::min(end, c[k + 1].at);
                const float* t = after_change_[c[k].level > 0.0f ? 1 : 0];
                runs->push_back({offset + i, offset + end, t + (i - c[k].at), -1, 0.0f});
                i = end;
            } else {
                // Two or more (or the start from silence), until the window holds one change
                // at most: the inputs x[i-100..end-1] written out and summed.
                int last = k;
                while (last + 2 < nc && c[last + 2].at <= c[last].at + FIR_ORDER) ++last;
                const int end = std::min(c[last].at + FIR_ORDER, n);
                const int len = end - i;
                if (x_.size() < static_cast<size_t>(len + FIR_ORDER)) {
                    x_.resize(static_cast<size_t>(len + FIR_ORDER));
                }
                float* x = x_.data();
                float v = level_before(k);
                int j = k;
                for (int p = 0; p < len + FIR_ORDER; ++p) {
                    for (; j < nc && c[j].at <= i - FIR_ORDER + p; ++j) v = c[j].level;
                    x[p] = v;
                }
                const size_t at = sums->size();
                sums->resize(at + static_cast<size_t>(len));
                fir_full(h_, x + FIR_ORDER, sums->data() + at, 0, len);
                runs->push_back({offset + i, offset + end, nullptr, static_cast<int>(at), 0.0f});
                i = end;
            }
        }
    }

  private:
    const float* h_;
    std::vector<float> x_;              // a summed stretch's inputs
    float steady_[2];                   // window all -0.5, all +0.5
    float after_change_[2][FIR_ORDER];  // [new level][samples since the change]
};

// The three first-order stages in series, with the normalised direct form II of the filter
// module: w = x - a1 z1, y = b0 w + b1 z1, z1 = w, each oscillator with its own components and
// the state running on from one oscillator into the next. The bank is one long input: wave after
// wave, `sample` counting from the first wave's first sample.
struct rc_wave {
    int first, n;              // its samples: first..first+n-1
    int keep;                  // the stored samples: first+keep..first+n-1
    float* out;                // their table
    float a[3], b0[3], b1[3];  // per stage
};

// The recursion is serial, and each of its steps is a few dependent operations long, so the
// bank's samples are cut into stretches run side by side, one per vector lane: every lane runs
// the three stages one after the other on its own sample, with each operation exactly as the
// scalar filter does it (no fused multiply-add). A lane after the first starts from rest some
// way before its stretch (the filters forget their state), and once its warm-up is over its state
// is compared with the state the lane before it ends its stretch with, bit for bit: equal, the
// recursion from there on is the same and so are its outputs; otherwise the stretch is run again
// from the true state (that check holds the tables exact on its own, whatever the warm-up).

// Steps a chain started from rest needs before it runs bit for bit with the true one, in seconds
// of the table rate (the high-pass stage's time constant is 4.7 ms; its state's distance to the
// true one shrinks by about e every time constant, and must fall below one unit in the last
// place). With a margin: a chain that has not yet met costs a rerun of its stretch, never a
// different table.
constexpr double RC_WARMUP_SECONDS = 0.12;
constexpr int RC_BLOCK = 512;  // samples per lane between the lanes' bookkeeping (see RC_ROW)

// One block of every lane: x and y hold sample i of lane l at [i * W + l], `coeffs` the nine
// per-lane components (a, b0, b1 of each stage), `z` the three stages' states. The same
// operations at both widths.
#define OSTREL_RC_BLOCK(T, W, LOAD, STORE, MUL, ADD, SUB)                              \
    const T a1 = LOAD(coeffs), b01 = LOAD(coeffs + (W)), b11 = LOAD(coeffs + 2 * (W)); \
    const T a2 = LOAD(coeffs + 3 * (W)), b02 = LOAD(coeffs + 4 * (W));                 \
    const T b12 = LOAD(coeffs + 5 * (W)), a3 = LOAD(coeffs + 6 * (W));                 \
    const T b03 = LOAD(coeffs + 7 * (W)), b13 = LOAD(coeffs + 8 * (W));                \
    T z1 = LOAD(z), z2 = LOAD(z + (W)), z3 = LOAD(z + 2 * (W));                        \
    for (int i = 0; i < n; ++i) {                                                      \
        const T in = LOAD(x + i * (W));                                                \
        T w = SUB(in, MUL(a1, z1));                                                    \
        T o = ADD(MUL(b01, w), MUL(b11, z1));                                          \
        z1 = w;                                                                        \
        w = SUB(o, MUL(a2, z2));                                                       \
        o = ADD(MUL(b02, w), MUL(b12, z2));                                            \
        z2 = w;                                                                        \
        w = SUB(o, MUL(a3, z3));                                                       \
        o = ADD(MUL(b03, w), MUL(b13, z3));                                            \
        z3 = w;                                                                        \
        STORE(y + i * (W), o);                                                         \
    }                                                                                  \
    STORE(z, z1);                                                                      \
    STORE(z + (W), z2);                                                                \
    STORE(z + 2 * (W), z3)

void rc_block_sse(const float* x, float* y, int n, const float* coeffs, float* z) {
    OSTREL_RC_BLOCK(__m128, 4, _mm_loadu_ps, _mm_storeu_ps, _mm_mul_ps, _mm_add_ps, _mm_sub_ps);
}

#ifdef OSTREL_BANK_AVX
OSTREL_BANK_TARGET_AVX void rc_block_avx(const float* x, float* y, int n, const float* coeffs,
                                         float* z) {
    OSTREL_RC_BLOCK(__m256, 8, _mm256_loadu_ps, _mm256_storeu_ps, _mm256_mul_ps, _mm256_add_ps,
                    _mm256_sub_ps);
}
#endif
#undef OSTREL_RC_BLOCK

// Lane-major rows (rows[l * RC_ROW + i]) into sample-major order (x[i * W + l]), in tiles of W
// samples (a tile may run past n: rows are long enough).
constexpr int RC_ROW = RC_BLOCK + 16;

void rc_transpose_sse(const float* rows, float* x, int n) {
    for (int t = 0; t < n; t += 4) {
        __m128 r0 = _mm_loadu_ps(rows + t), r1 = _mm_loadu_ps(rows + RC_ROW + t);
        __m128 r2 = _mm_loadu_ps(rows + 2 * RC_ROW + t), r3 = _mm_loadu_ps(rows + 3 * RC_ROW + t);
        _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
        _mm_storeu_ps(x + 4 * t, r0);
        _mm_storeu_ps(x + 4 * t + 4, r1);
        _mm_storeu_ps(x + 4 * t + 8, r2);
        _mm_storeu_ps(x + 4 * t + 12, r3);
    }
}

#ifdef OSTREL_BANK_AVX
OSTREL_BANK_TARGET_AVX void rc_transpose_avx(const float* rows, float* x, int n) {
    for (int t = 0; t < n; t += 8) {
        __m256 r[8];
        for (int l = 0; l < 8; ++l) r[l] = _mm256_loadu_ps(rows + l * RC_ROW + t);
        const __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]), t1 = _mm256_unpackhi_ps(r[0], r[1]);
        const __m256 t2 = _mm256_unpacklo_ps(r[2], r[3]), t3 = _mm256_unpackhi_ps(r[2], r[3]);
        const __m256 t4 = _mm256_unpacklo_ps(r[4], r[5]), t5 = _mm256_unpackhi_ps(r[4], r[5]);
        const __m256 t6 = _mm256_unpacklo_ps(r[6], r[7]), t7 = _mm256_unpackhi_ps(r[6], r[7]);
        const __m256 s0 = _mm256_shuffle_ps(t0, t2, 0x44), s1 = _mm256_shuffle_ps(t0, t2, 0xee);
        const __m256 s2 = _mm256_shuffle_ps(t1, t3, 0x44), s3 = _mm256_shuffle_ps(t1, t3, 0xee);
        const __m256 s4 = _mm256_shuffle_ps(t4, t6, 0x44), s5 = _mm256_shuffle_ps(t4, t6, 0xee);
        const __m256 s6 = _mm256_shuffle_ps(t5, t7, 0x44), s7 = _mm256_shuffle_ps(t5, t7, 0xee);
        float* o = x + 8 * t;
        _mm256_storeu_ps(o, _mm256_permute2f128_ps(s0, s4, 0x20));
        _mm256_storeu_ps(o + 8, _mm256_permute2f128_ps(s1, s5, 0x20));
        _mm256_storeu_ps(o + 16, _mm256_permute2f128_ps(s2, s6, 0x20));
        _mm256_storeu_ps(o + 24, _mm256_permute2f128_ps(s3, s7, 0x20));
        _mm256_storeu_ps(o + 32, _mm256_permute2f128_ps(s0, s4, 0x31));
        _mm256_storeu_ps(o + 40, _mm256_permute2f128_ps(s1, s5, 0x31));
        _mm256_storeu_ps(o + 48, _mm256_permute2f128_ps(s2, s6, 0x31));
        _mm256_storeu_ps(o + 56, _mm256_permute2f128_ps(s3, s7, 0x31));
    }
}
#endif

constexpr int RC_MAX_LANES = 8;

// n samples of a row: copied from `from`, or `value` throughout (nullptr), sixteen at a time (a
// value's last sixteen may write past n: the row has room, and the next stretch writes over
// them).
inline void rc_fill(float* to, const float* from, float value, int n) {
    if (from != nullptr) {
        int i = 0;
        for (; i + 4 <= n; i += 4) _mm_storeu_ps(to + i, _mm_loadu_ps(from + i));
        for (; i < n; ++i) to[i] = from[i];
    } else {
        const __m128 v = _mm_set1_ps(value);
        for (int i = 0; i < n; i += 16) {
            _mm_storeu_ps(to + i, v);
            _mm_storeu_ps(to + i + 4, v);
            _mm_storeu_ps(to + i + 8, v);
            _mm_storeu_ps(to + i + 12, v);
        }
    }
}

// What one lane runs: samples start..start+len-1, storing from `own` on.
struct rc_lane {
    bool active = false;
    int start = 0, own = 0, len = 0;
    float z[3] = {0.0f, 0.0f, 0.0f};    // in: the state before `start`; out: after the last
    float at_own[3] = {0.f, 0.f, 0.f};  // out: the state before `own`
};

// Runs the lanes in lockstep (their lengths equal, or inactive).
void rc_run_lanes(const std::vector<rc_wave>& waves, const std::vector<fir_run>& runs,
                  rc_lane* lanes, int width, bool avx) {
    // Each lane's inputs (a row each), the same in sample order, the outputs.
    std::vector<float> buffers(3 * static_cast<size_t>(RC_MAX_LANES * RC_ROW), 0.0f);
    float* const rows = buffers.data();
    float* const x = rows + RC_MAX_LANES * RC_ROW;
    float* const y = x + RC_MAX_LANES * RC_ROW;
    alignas(32) float coeffs[9 * RC_MAX_LANES] = {};
    alignas(32) float z[3 * RC_MAX_LANES] = {};
    size_t wave[RC_MAX_LANES] = {}, run[RC_MAX_LANES] = {};
    int pos[RC_MAX_LANES] = {};
    int len = 0;
    for (int l = 0; l < width; ++l) {
        pos[l] = lanes[l].start;
        if (!lanes[l].active) continue;
        len = lanes[l].len;
        for (int s = 0; s < 3; ++s) z[s * width + l] = lanes[l].z[s];
        while (waves[wave[l]].first + waves[wave[l]].n <= pos[l]) ++wave[l];
        while (runs[run[l]].end <= pos[l]) ++run[l];
        if (pos[l] == lanes[l].own) std::copy(lanes[l].z, lanes[l].z + 3, lanes[l].at_own);
    }
    auto set_coeffs = [&](int l) {
        const rc_wave& w = waves[wave[l]];
        for (int s = 0; s < 3; ++s) {
            coeffs[(3 * s) * width + l] = w.a[s];
            coeffs[(3 * s + 1) * width + l] = w.b0[s];
            coeffs[(3 * s + 2) * width + l] = w.b1[s];
        }
    };
    for (int l = 0; l < width; ++l) {
        if (lanes[l].active) set_coeffs(l);
    }
    for (int done = 0; done < len;) {
        // A block ends before any lane leaves its wave or reaches its own stretch.
        int n = std::min(RC_BLOCK, len - done);
        for (int l = 0; l < width; ++l) {
            if (!lanes[l].active) continue;
            const rc_wave& w = waves[wave[l]];
            n = std::min(n, w.first + w.n - pos[l]);
            if (pos[l] < lanes[l].own) n = std::min(n, lanes[l].own - pos[l]);
        }
        for (int l = 0; l < width; ++l) {
            if (!lanes[l].active) continue;
            float* row = rows + l * RC_ROW;
            for (int i = pos[l]; i < pos[l] + n;) {
                const fir_run& r = runs[run[l]];
                const int stop = std::min(r.end, pos[l] + n);
                float* to = row + (i - pos[l]);
                rc_fill(to, r.data ? r.data + (i - r.begin) : nullptr, r.value, stop - i);
                i = stop;
                if (i == r.end) ++run[l];
            }
        }
#ifdef OSTREL_BANK_AVX
        if (avx) {
            rc_transpose_avx(rows, x, n);
            rc_block_avx(x, y, n, coeffs, z);
        } else {
            rc_transpose_sse(rows, x, n);
            rc_block_sse(x, y, n, coeffs, z);
        }
#else
        (void)avx;
        rc_transpose_sse(rows, x, n);
        rc_block_sse(x, y, n, coeffs, z);
#endif
        for (int l = 0; l < width; ++l) {
            if (!lanes[l].active) continue;
            const rc_wave& w = waves[wave[l]];
            const int end = pos[l] + n;
            if (pos[l] >= lanes[l].own) {
                const int from = std::max(pos[l], w.first + w.keep);
                for (int i = from; i < end; ++i) {
                    w.out[i - w.first - w.keep] = y[(i - pos[l]) * width + l];
                }
            }
            pos[l] = end;
            if (end == lanes[l].own) {
                for (int s = 0; s < 3; ++s) lanes[l].at_own[s] = z[s * width + l];
            }
            if (end == w.first + w.n && wave[l] + 1 < waves.size()) {
                ++wave[l];
                set_coeffs(l);
            }
        }
        done += n;
    }
    for (int l = 0; l < width; ++l) {
        if (!lanes[l].active) continue;
        for (int s = 0; s < 3; ++s) lanes[l].z[s] = z[s * width + l];
    }
}

bool same_bits(const float* p, const float* q) {
    return std::memcmp(p, q, 3 * sizeof(float)) == 0;
}

void rc_fast(const std::vector<rc_wave>& waves, const std::vector<fir_run>& runs, int rate,
             ostrel_bank_kernel* kernel) {
    const int samples = waves.back().first + waves.back().n;
#ifdef OSTREL_BANK_AVX
    const bool avx = kernel->allow_avx && cpu_has_avx();
#else
    const bool avx = false;
#endif
    kernel->used_avx = avx;
    const int width = avx ? 8 : 4;
    const int warmup = kernel->warmup >= 0
                           ? kernel->warmup
                           : static_cast<int>(RC_WARMUP_SECONDS * static_cast<double>(rate));
    // Every lane runs `len` samples: the first from sample 0, the others their warm-up and their
    // stretch, the last ending with the bank. Each stretch is at least twice its warm-up long.
    const int len = static_cast<int>((static_cast<long long>(samples) +
                                      (width - 1) * static_cast<long long>(warmup) + width - 1) /
                                     width);
    const bool chains = kernel->allow_chains && len - warmup >= 2 * warmup + 1;
    rc_lane lanes[RC_MAX_LANES];
    kernel->reruns = 0;
    if (!chains) {
        kernel->chains = 1;
        lanes[0].active = true;
        lanes[0].len = samples;
        rc_run_lanes(waves, runs, lanes, width, avx);
        return;
    }
    kernel->chains = width;
    int own_end[RC_MAX_LANES];
    for (int l = 0; l < width; ++l) {
        rc_lane& lane = lanes[l];
        lane.active = true;
        lane.len = len;
        lane.own = l == 0 ? 0 : len + (l - 1) * (len - warmup);
        lane.start = l == 0 ? 0 : (l + 1 == width ? samples - len : lane.own - warmup);
        own_end[l] = lane.start + len;
    }
    rc_run_lanes(waves, runs, lanes, width, avx);
    // Each stretch against the true state its predecessor ends with.
    float truth[3];
    std::copy(lanes[0].z, lanes[0].z + 3, truth);
    for (int l = 1; l < width; ++l) {
        if (!same_bits(truth, lanes[l].at_own)) {
            ++kernel->reruns;
            rc_lane again[RC_MAX_LANES];
            again[0].active = true;
            again[0].start = again[0].own = lanes[l].own;
            again[0].len = own_end[l] - lanes[l].own;
            std::copy(truth, truth + 3, again[0].z);
            rc_run_lanes(waves, runs, again, width, avx);
            std::copy(again[0].z, again[0].z + 3, lanes[l].z);
        }
        std::copy(lanes[l].z, lanes[l].z + 3, truth);
    }
}

}  // namespace

int fir_brickwall_find_rate(int rate) {
    for (int i = 0; i < nb_fir_brickwall_sampling_rates; ++i) {
        if (fir_brickwall_sampling_rates[i] == rate) return i;
    }
    return -1;
}

const float* fir_brickwall_coeffs(int index) {
    if (index < 0 || index >= nb_fir_brickwall_sampling_rates) return nullptr;
    return brickwall().data();
}

oscillators_bank* drask_bank_filtered(oscillators_bank* osc_bank, int sampling_rate,
                                      ostrel_rng* rng, ostrel_bank_kernel* kernel) {
    if (osc_bank == nullptr) return nullptr;
    if (osc_bank->nb_oscs <= 0 || osc_bank->oscs.empty()) return osc_bank;
    const int rate = static_cast<int>(osc_bank->oscs[0]->sample_rate);
    const int fir_index = fir_brickwall_find_rate(rate);
    if (fir_index < 0) {
        std::fprintf(stderr,
                     "Ostrel bank: no band-limiting filter for %d Hz tables; host rate %d Hz is "
                     "not supported\n",
                     rate, sampling_rate);
        oscillators_bank_free(osc_bank);
        return nullptr;
    }
    ostrel_rng fallback;
    if (rng == nullptr) rng = &fallback;

    filter* fir = fir_filter_create("Brickwall fs/2", FIR_ORDER, 1, &rate);
    filter_set_sampling_rate(fir, rate);
    filter_set_b_coeffs(fir, fir_brickwall_coeffs(fir_index));
    filter* stages[3];
    for (int s = 0; s < 3; ++s) {
        stages[s] = iir_filter_create(RC_STAGES[s].name, 1, 0, 1, &rate);
        filter_set_sampling_rate(stages[s], rate);
    }
    brickwall_tables fir_tables(fir->b_coeffs);

    // The input's level changes (the FIR's history, the last 100 samples of the previous wave,
    // carried from one oscillator to the next, starting from silence), and the FIR's outputs.
    float start_level = 0.0f;  // of sample -100 and before
    std::vector<level_change> changes;
    std::vector<level_change> history;
    std::vector<fir_run> runs;
    std::vector<float> sums;
    std::vector<rc_wave> waves;
    runs.reserve(64 * osc_bank->oscs.size());
    waves.reserve(osc_bank->oscs.size());
    int first = 0;

    for (const oscillator_ptr& osc : osc_bank->oscs) {
        const int l = osc->wav->sample_long;
        const int n = 8 * l + WARMUP;
        rc_wave wave;
        wave.first = first;
        wave.n = n;
        wave.keep = WARMUP + 7 * l;  // the eighth period, after the warm-up and seven periods
        wave.out = osc->wav->samples.data();
        for (int s = 0; s < 3; ++s) {
            const rc_stage& st = RC_STAGES[s];
            const float u1 = uniform(rng);
            const float u2 = uniform(rng);
            const float c = static_cast<float>(st.c_nominal + st.c_tolerance * (2.0 * u1 - 1.0));
            const float r = static_cast<float>(st.r_nominal + st.r_tolerance * (2.0 * u2 - 1.0));
            iir_filter_set_coeff_rc_first_order(stages[s], r, c, st.side);
            wave.a[s] = stages[s]->a_coeffs[1];
            wave.b0[s] = stages[s]->b_coeffs[0];
            wave.b1[s] = stages[s]->b_coeffs[1];
        }
        waves.push_back(wave);
        const float phi = static_cast<float>(2.0 * PI * static_cast<double>(uniform(rng)));
        changes.swap(history);
        const float before = changes.empty() ? start_level : changes.back().level;
        square_wave(osc->root_freq, rate, phi).changes(n, before, &changes);
        fir_tables.run(start_level, changes, n, first, &runs, &sums);
        // Samples n-100..n-1 become the next wave's history -100..-1.
        history.clear();
        start_level = 0.0f;
        for (const level_change& c : changes) {
            if (c.at <= n - FIR_TAPS) {
                start_level = c.level;
            } else {
                history.push_back({c.at - n, c.level});
            }
        }
        if (changes.empty()) start_level = before;
        first += n;
    }
    for (fir_run& r : runs) {
        if (r.full_at >= 0) r.data = sums.data() + r.full_at;
    }
    ostrel_bank_kernel defaults;
    rc_fast(waves, runs, rate, kernel != nullptr ? kernel : &defaults);

    filter_free(fir);
    for (filter* st : stages) filter_free(st);
    return osc_bank;
}

oscillators_bank* ostrel_bank_filtered(int sampling_rate, ostrel_rng* rng,
                                       ostrel_bank_kernel* kernel) {
    oscillators_bank* bank = ostrel_bank_square(sampling_rate);
    if (bank == nullptr) return nullptr;
    return drask_bank_filtered(bank, sampling_rate, rng, kernel);
}
