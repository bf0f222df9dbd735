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

// Each stage's own recursion (one multiply and one subtraction per sample) is the only chain that
// must stay serial, so the three stages run as the lanes of one vector, skewed in time: at step g
// lane 2 (the first stage) takes sample g, lane 1 (the second) sample g - 2 and lane 0 (the third)
// sample g - 4, each fed by the output its predecessor made two steps earlier, long since ready.
// Every lane performs the scalar operations in their order. Before the first samples reach them,
// the second and third stages turn zeros into zeros, as the filters at rest would.
//
// The steps fall into pieces over which the input's source, the lanes' components and the output
// place stay the same.
struct rc_piece {
    int begin, end;            // steps
    const float* in;           // input of step begin; then in[in_stride * (g - begin)]
    int in_stride;             // 0 for a run of one value
    float* out;                // third stage's output of step begin (sample begin - 4), then on;
                               // a scratch for samples not kept
    float a[4], b0[4], b1[4];  // per lane: the components of the wave holding its sample
};

// The chain's state after a step: w per lane and the outputs of the last two steps.
struct rc_state {
    __m128 z, older, newer;
};

// Lanes that carry the recursion: z of the three stages (0..2); outputs of stages two and one
// (1, 2).
bool same_state(const rc_state& p, const rc_state& q) {
    const __m128i zi = _mm_castps_si128(p.z), zj = _mm_castps_si128(q.z);
    const __m128i oi = _mm_castps_si128(p.older), oj = _mm_castps_si128(q.older);
    const __m128i ni = _mm_castps_si128(p.newer), nj = _mm_castps_si128(q.newer);
    const int z = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(zi, zj)));
    const int o = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(oi, oj)));
    const int nw = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(ni, nj)));
    return (z & 7) == 7 && (o & 6) == 6 && (nw & 6) == 6;
}

// One chain of the bank's recursion: where it is in the pieces and its state. Outputs of steps
// before `own` (its warm-up) and of samples no table keeps go to a sink.
struct rc_chain {
    const rc_piece* piece;
    int step;  // next step, within *piece
    int own;   // first step whose outputs it stores
    rc_state s;
};

// What one chain reads and writes while its piece lasts.
struct rc_lane_io {
    const float* in;
    float* out;
    std::ptrdiff_t in_stride, out_stride;
};

inline rc_lane_io rc_io(const rc_chain& c, float* sink) {
    const rc_piece& p = *c.piece;
    const int at = c.step - p.begin;
    rc_lane_io io;
    io.in = p.in + p.in_stride * at;
    io.in_stride = p.in_stride;
    const bool stores = p.out != nullptr && c.step >= c.own;
    io.out = stores ? p.out + at : sink;
    io.out_stride = stores ? 1 : 0;
    return io;
}

// Advances K chains by `count` steps, interleaved so that the processor overlaps their
// recursions (each chain's own step is a few dependent operations long).
template <int K>
void rc_advance(rc_chain* chains, int count, float* sink) {
    rc_lane_io io[K];
    rc_state s[K];
    __m128 a[K], b0[K], b1[K];
#pragma GCC unroll 8
    for (int k = 0; k < K; ++k) {
        io[k] = rc_io(chains[k], sink);
        s[k] = chains[k].s;
        a[k] = _mm_loadu_ps(chains[k].piece->a);
        b0[k] = _mm_loadu_ps(chains[k].piece->b0);
        b1[k] = _mm_loadu_ps(chains[k].piece->b1);
    }
    for (int i = 0; i < count; ++i) {
#pragma GCC unroll 8
        for (int k = 0; k < K; ++k) {
            // (y2[g-4], y1[g-2], x[g], x[g])
            const __m128 in =
                _mm_shuffle_ps(s[k].older, _mm_load_ss(io[k].in), _MM_SHUFFLE(0, 0, 2, 1));
            const __m128 w = _mm_sub_ps(in, _mm_mul_ps(a[k], s[k].z));
            const __m128 y = _mm_add_ps(_mm_mul_ps(b0[k], w), _mm_mul_ps(b1[k], s[k].z));
            s[k].z = w;
            s[k].older = s[k].newer;
            s[k].newer = y;
            _mm_store_ss(io[k].out, y);
            io[k].in += io[k].in_stride;
            io[k].out += io[k].out_stride;
        }
    }
#pragma GCC unroll 8
    for (int k = 0; k < K; ++k) {
        chains[k].s = s[k];
        chains[k].step += count;
    }
}

#ifdef OSTREL_BANK_AVX
// The same step for two chains at once, one in each half of a 256-bit register: the 256-bit
// shuffle, multiplies, subtraction and addition act on each half as their 128-bit forms do, in
// the same order (no fused multiply-add), so each chain gets the bits it gets alone.
OSTREL_BANK_TARGET_AVX inline __m256 rc_join(__m128 low, __m128 high) {
    return _mm256_insertf128_ps(_mm256_castps128_ps256(low), high, 1);
}

OSTREL_BANK_TARGET_AVX inline __m256 rc_join_loadu(const float* low, const float* high) {
    return rc_join(_mm_loadu_ps(low), _mm_loadu_ps(high));
}

// P pairs of chains (2P chains).
template <int P>
OSTREL_BANK_TARGET_AVX void rc_advance_avx(rc_chain* chains, int count, float* sink) {
    rc_lane_io io[2 * P];
    __m256 z[P], older[P], newer[P], a[P], b0[P], b1[P];
#pragma GCC unroll 8
    for (int p = 0; p < P; ++p) {
        const rc_chain& lo = chains[2 * p];
        const rc_chain& hi = chains[2 * p + 1];
        io[2 * p] = rc_io(lo, sink);
        io[2 * p + 1] = rc_io(hi, sink);
        z[p] = rc_join(lo.s.z, hi.s.z);
        older[p] = rc_join(lo.s.older, hi.s.older);
        newer[p] = rc_join(lo.s.newer, hi.s.newer);
        a[p] = rc_join_loadu(lo.piece->a, hi.piece->a);
        b0[p] = rc_join_loadu(lo.piece->b0, hi.piece->b0);
        b1[p] = rc_join_loadu(lo.piece->b1, hi.piece->b1);
    }
    for (int i = 0; i < count; ++i) {
#pragma GCC unroll 8
        for (int p = 0; p < P; ++p) {
            rc_lane_io& l = io[2 * p];
            rc_lane_io& h = io[2 * p + 1];
            // x[g] in element 0 of each half.
            const __m256 v =
                _mm256_blend_ps(_mm256_broadcast_ss(l.in), _mm256_broadcast_ss(h.in), 0xf0);
            // (y2[g-4], y1[g-2], x[g], x[g]) in each half
            const __m256 in = _mm256_shuffle_ps(older[p], v, _MM_SHUFFLE(0, 0, 2, 1));
            const __m256 w = _mm256_sub_ps(in, _mm256_mul_ps(a[p], z[p]));
            const __m256 y = _mm256_add_ps(_mm256_mul_ps(b0[p], w), _mm256_mul_ps(b1[p], z[p]));
            z[p] = w;
            older[p] = newer[p];
            newer[p] = y;
            _mm_store_ss(l.out, _mm256_castps256_ps128(y));
            _mm_store_ss(h.out, _mm256_extractf128_ps(y, 1));
            l.in += l.in_stride;
            l.out += l.out_stride;
            h.in += h.in_stride;
            h.out += h.out_stride;
        }
    }
#pragma GCC unroll 8
    for (int p = 0; p < P; ++p) {
        rc_chain& lo = chains[2 * p];
        rc_chain& hi = chains[2 * p + 1];
        lo.s = {_mm256_castps256_ps128(z[p]), _mm256_castps256_ps128(older[p]),
                _mm256_castps256_ps128(newer[p])};
        hi.s = {_mm256_extractf128_ps(z[p], 1), _mm256_extractf128_ps(older[p], 1),
                _mm256_extractf128_ps(newer[p], 1)};
        lo.step += count;
        hi.step += count;
    }
}
#endif

void rc_dispatch(rc_chain* chains, int k, int count, float* sink, bool avx) {
#ifdef OSTREL_BANK_AVX
    if (avx) {
        switch (k) {
            case 6:
                rc_advance_avx<3>(chains, count, sink);
                return;
            case 4:
                rc_advance_avx<2>(chains, count, sink);
                return;
            case 2:
                rc_advance_avx<1>(chains, count, sink);
                return;
            default:
                break;
        }
    }
#else
    (void)avx;
#endif
    switch (k) {
        case 4:
            rc_advance<4>(chains, count, sink);
            break;
        case 2:
            rc_advance<2>(chains, count, sink);
            break;
        default:
            for (int c = 0; c < k; ++c) rc_advance<1>(chains + c, count, sink);
            break;
    }
}

// Builds the pieces of steps 0..samples+3, also cut at `extra` (ascending).
void rc_make_pieces(const std::vector<rc_wave>& waves, const std::vector<fir_run>& runs,
                    const std::vector<int>& extra, std::vector<rc_piece>* pieces) {
    static const float silence = 0.0f;
    const int samples = waves.back().first + waves.back().n;
    std::vector<int> cuts;
    cuts.reserve(runs.size() + 4 * waves.size() + extra.size() + 1);
    for (const fir_run& r : runs) cuts.push_back(r.begin);
    const size_t from_runs = cuts.size();
    // The waves' cuts come in order, and so do the extra ones: three merges.
    for (const rc_wave& w : waves) {
        cuts.push_back(w.first + 2);
        cuts.push_back(w.first + 4);
        cuts.push_back(w.first + w.keep + 4);
        cuts.push_back(w.first + w.n + 4);
    }
    // A wave's last cut may pass the next wave's first ones (a wave shorter than four samples
    // does not occur, but the merge needs sorted input).
    std::sort(cuts.begin() + static_cast<std::ptrdiff_t>(from_runs), cuts.end());
    const size_t from_extra = cuts.size();
    cuts.push_back(samples);
    cuts.insert(cuts.end(), extra.begin(), extra.end());
    std::inplace_merge(cuts.begin() + static_cast<std::ptrdiff_t>(from_extra),
                       cuts.begin() + static_cast<std::ptrdiff_t>(from_extra + 1), cuts.end());
    std::inplace_merge(cuts.begin() + static_cast<std::ptrdiff_t>(from_runs),
                       cuts.begin() + static_cast<std::ptrdiff_t>(from_extra), cuts.end());
    std::inplace_merge(cuts.begin(), cuts.begin() + static_cast<std::ptrdiff_t>(from_runs),
                       cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    // The wave of a lane's sample, the pieces running forward: samples before the first wave
    // belong to it (zeros), after the last to the last.
    size_t lane_wave[3] = {0, 0, 0};
    auto wave_of = [&](int lane, int sample) {
        size_t& w = lane_wave[lane];
        while (w + 1 < waves.size() && waves[w + 1].first <= sample) ++w;
        return &waves[w];
    };
    pieces->clear();
    pieces->reserve(cuts.size());
    size_t r = 0;
    for (size_t k = 0; k < cuts.size(); ++k) {
        const int begin = cuts[k];
        const int end = k + 1 < cuts.size() ? cuts[k + 1] : samples + 4;
        if (begin >= end || begin < 0) continue;
        rc_piece p;
        p.begin = begin;
        p.end = end;
        while (r < runs.size() && runs[r].end <= begin) ++r;
        if (begin >= samples) {
            p.in = &silence;
            p.in_stride = 0;
        } else if (runs[r].data) {
            p.in = runs[r].data + (begin - runs[r].begin);
            p.in_stride = 1;
        } else {
            p.in = &runs[r].value;
            p.in_stride = 0;
        }
        const rc_wave* l0 = wave_of(0, begin);
        const rc_wave* l1 = wave_of(1, begin - 2);
        const rc_wave* l2 = wave_of(2, begin - 4);
        const float a[4] = {l2->a[2], l1->a[1], l0->a[0], 0.0f};
        const float b0[4] = {l2->b0[2], l1->b0[1], l0->b0[0], 0.0f};
        const float b1[4] = {l2->b1[2], l1->b1[1], l0->b1[0], 0.0f};
        std::copy(a, a + 4, p.a);
        std::copy(b0, b0 + 4, p.b0);
        std::copy(b1, b1 + 4, p.b1);
        const int sample = begin - 4;
        if (sample >= l2->first + l2->keep && sample < l2->first + l2->n) {
            p.out = l2->out + (sample - l2->first - l2->keep);
        } else {
            p.out = nullptr;  // not kept: the sink
        }
        pieces->push_back(p);
    }
}

// Steps a chain started from rest needs before it runs bit for bit with the true one, per
// table sample rate (the high-pass stage's time constant is 4.7 ms; its state's distance to the
// true one shrinks by about e every time constant, and must fall far below one unit in the last
// place). Generous: a chain that has not yet met costs a rerun of its stretch, never a
// different table.
constexpr double RC_WARMUP_SECONDS = 0.12;

// The recursion is serial, and each of its steps is a few dependent operations long, so the
// steps are cut into stretches run side by side as chains of their own. A chain after the first
// starts from rest some way before its stretch (the filters forget their state), and once its
// warm-up is over its state is compared with the state the chain before it ends its stretch
// with, bit for bit: equal, the recursion from there on is the same and so are its outputs;
// otherwise the stretch is run again from the true state (and that check holds the tables
// exact on its own, whatever the warm-up).
void rc_fast(const std::vector<rc_wave>& waves, const std::vector<fir_run>& runs, int rate,
             ostrel_bank_kernel* kernel) {
    const int samples = waves.back().first + waves.back().n;
    const int steps = samples + 4;
#ifdef OSTREL_BANK_AVX
    const bool avx = kernel->allow_avx && cpu_has_avx();
#else
    const bool avx = false;
#endif
    kernel->used_avx = avx;
    const int warmup = kernel->warmup >= 0
                           ? kernel->warmup
                           : static_cast<int>(RC_WARMUP_SECONDS * static_cast<double>(rate));
    // As many chains as the stretches allow, each at least twice its warm-up long.
    int k = kernel->allow_chains ? (avx ? 6 : 4) : 1;
    auto length = [&](int c) {
        return static_cast<int>((static_cast<long long>(steps) + (c - 1) * warmup + c - 1) / c);
    };
    while (k > 1 && length(k) - warmup < 2 * warmup + 1) k = k > 4 ? 4 : k / 2;
    const int len = length(k);  // steps each chain runs
    rc_chain chains[6];
    int own_end[6];
    std::vector<int> extra;
    for (int c = 0; c < k; ++c) {
        const int own = c == 0 ? 0 : len + (c - 1) * (len - warmup);
        const int start = c == 0 ? 0 : (c + 1 == k ? steps - len : own - warmup);
        chains[c].step = start;
        chains[c].own = own;
        own_end[c] = c + 1 == k ? steps : own + len - warmup;
        if (c > 0) {
            extra.push_back(start);
            extra.push_back(own);
        }
    }
    std::sort(extra.begin(), extra.end());
    std::vector<rc_piece> pieces;
    rc_make_pieces(waves, runs, extra, &pieces);
    const rc_piece* const last = pieces.data() + pieces.size() - 1;
    const __m128 zero = _mm_setzero_ps();
    for (int c = 0; c < k; ++c) {
        chains[c].s = {zero, zero, zero};
        const rc_piece* p = pieces.data();
        while (p->end <= chains[c].step) ++p;
        chains[c].piece = p;
    }
    float sink = 0.0f;
    rc_state at_own[6];
    const rc_piece* piece_at_own[6] = {};
    for (int c = 0; c < k; ++c) {
        at_own[c] = chains[c].s;  // no warm-up
        piece_at_own[c] = chains[c].piece;
    }
    int done = 0;
    while (done < len) {
        int count = len - done;
        for (int c = 0; c < k; ++c) count = std::min(count, chains[c].piece->end - chains[c].step);
        rc_dispatch(chains, k, count, &sink, avx);
        done += count;
        for (int c = 0; c < k; ++c) {
            rc_chain& ch = chains[c];
            if (ch.step == ch.piece->end && ch.piece != last) ++ch.piece;
            if (ch.step == ch.own) {
                at_own[c] = ch.s;
                piece_at_own[c] = ch.piece;
            }
        }
    }
    // Each stretch against the true state its predecessor ends with.
    kernel->chains = k;
    kernel->reruns = 0;
    rc_state truth = chains[0].s;
    for (int c = 1; c < k; ++c) {
        if (!same_state(truth, at_own[c])) {
            ++kernel->reruns;
            rc_chain again{piece_at_own[c], chains[c].own, chains[c].own, truth};
            while (again.step < own_end[c]) {
                rc_advance<1>(&again, std::min(again.piece->end, own_end[c]) - again.step, &sink);
                if (again.step == again.piece->end && again.piece != last) ++again.piece;
            }
            chains[c].s = again.s;
        }
        truth = chains[c].s;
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
