#include "ostrel/ostrel_bank.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "filter/iir_filter.h"

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#include <emmintrin.h>
#define OSTREL_BANK_SSE2 1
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
    int high;
};
constexpr rc_stage RC_STAGES[3] = {
    {"1 st Low Pass", 33000.0, 3300.0, 2.2e-9, 0.11e-9, 0},
    {"2 nd Low Pass", 10000.0, 1000.0, 3.3e-9, 0.165e-9, 0},
    {"3 th High Pass", 100000.0, 10000.0, 47e-9, 4.7e-9, 1},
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
#ifdef OSTREL_BANK_SSE2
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
#endif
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

    // `start`: the level of samples -100 and before; c: the changes from sample -99 on. Writes
    // outputs 0..n-1 as runs, the summed ones into `sums`.
    void run(float start, const std::vector<level_change>& changes, int n,
             std::vector<fir_run>* runs, std::vector<float>* sums) const {
        runs->clear();
        sums->clear();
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
                runs->push_back({i, end, nullptr, -1, steady_[level_before(k) > 0.0f ? 1 : 0]});
                i = end;
            } else if ((k + 1 == nc || c[k + 1].at > i) && level_before(k) == -c[k].level) {
                // One change between the two levels, until it leaves the window or the next
                // one arrives.
                int end = std::min(c[k].at + FIR_ORDER, n);
                if (k + 1 < nc) end = std::min(end, c[k + 1].at);
                const float* t = after_change_[c[k].level > 0.0f ? 1 : 0];
                runs->push_back({i, end, t + (i - c[k].at), -1, 0.0f});
                i = end;
            } else {
                // Two or more (or the start from silence), until the oldest leaves the window:
                // the inputs x[i-100..end-1] written out and summed.
                const int end = std::min(c[k].at + FIR_ORDER, n);
                const int len = end - i;
                float x[2 * FIR_TAPS];
                float v = level_before(k);
                int j = k;
                for (int p = 0; p < len + FIR_ORDER; ++p) {
                    for (; j < nc && c[j].at <= i - FIR_ORDER + p; ++j) v = c[j].level;
                    x[p] = v;
                }
                const size_t at = sums->size();
                sums->resize(at + static_cast<size_t>(len));
                fir_full(h_, x + FIR_ORDER, sums->data() + at, 0, len);
                runs->push_back({i, end, nullptr, static_cast<int>(at), 0.0f});
                i = end;
            }
        }
        for (fir_run& r : *runs) {
            if (r.full_at >= 0) r.data = sums->data() + r.full_at;
        }
    }

  private:
    const float* h_;
    float steady_[2];                   // window all -0.5, all +0.5
    float after_change_[2][FIR_ORDER];  // [new level][samples since the change]
};

// The three first-order stages in series, with the normalised direct form II of the filter
// module: w = x - a1 z1, y = b0 w + b1 z1, z1 = w. Each stage's own recursion (one multiply and
// one subtraction per sample) is the only chain that must stay serial, so the stages run as the
// lanes of one vector, skewed in time: at step t the first stage takes sample t, the second
// sample t - 2 and the third sample t - 4, each fed by the output its predecessor made two steps
// earlier, which is long since ready. Every lane performs the scalar operations in their order.
// The input comes run by run from the FIR, and only the kept samples of the last stage are
// stored.
struct rc_chain {
    float a[3], b0[3], b1[3];  // per stage
    float z[3];                // per stage: the last w
};

inline float rc_step(rc_chain* r, int s, float x) {
    const float w = x - r->a[s] * r->z[s];
    const float y = r->b0[s] * w + r->b1[s] * r->z[s];
    r->z[s] = w;
    return y;
}

inline float fir_output(const std::vector<fir_run>& runs, int t) {
    for (const fir_run& r : runs) {
        if (t < r.end) return r.data ? r.data[t - r.begin] : r.value;
    }
    return 0.0f;
}

#ifdef OSTREL_BANK_SSE2
struct rc_lanes {
    __m128 a, b0, b1;
    __m128 z;      // per lane: the last w
    __m128 older;  // outputs of step t - 2: lane 0 stage one, lane 1 stage two
    __m128 newer;  // outputs of step t - 1
};

// Steps t = begin..end-1; the third stage's output for sample t - 4 goes to out[t - 4] when
// kStore. kSteady: every input is `value`, else data[t - begin].
template <bool kSteady, bool kStore>
void rc_lanes_run(rc_lanes* s, const float* data, float value, int begin, int end, float* out) {
    const __m128 a = s->a, b0 = s->b0, b1 = s->b1;
    __m128 z = s->z, older = s->older, newer = s->newer;
    const __m128 steady = _mm_set_ss(value);
    for (int t = begin; t < end; ++t) {
        // (x[t], y1[t-2], y2[t-4], 0)
        const __m128 x = kSteady ? steady : _mm_load_ss(data + (t - begin));
        const __m128 in = _mm_move_ss(_mm_shuffle_ps(older, older, _MM_SHUFFLE(2, 1, 0, 0)), x);
        const __m128 w = _mm_sub_ps(in, _mm_mul_ps(a, z));
        const __m128 y = _mm_add_ps(_mm_mul_ps(b0, w), _mm_mul_ps(b1, z));
        z = w;
        older = newer;
        newer = y;
        if (kStore) _mm_store_ss(out + t - 4, _mm_shuffle_ps(y, y, _MM_SHUFFLE(2, 2, 2, 2)));
    }
    s->z = z;
    s->older = older;
    s->newer = newer;
}

template <bool kStore>
void rc_lanes_run(rc_lanes* s, const fir_run& r, int begin, int end, float* out) {
    if (begin >= end) return;
    if (r.data) {
        rc_lanes_run<false, kStore>(s, r.data + (begin - r.begin), 0.0f, begin, end, out);
    } else {
        rc_lanes_run<true, kStore>(s, nullptr, r.value, begin, end, out);
    }
}
#endif

// Runs the chain over inputs 0..n-1 and writes the last stage's outputs keep..n-1 to
// out[0..n-keep-1] (keep >= 4, n >= keep + 4).
void rc_stages(rc_chain* r, const std::vector<fir_run>& runs, int n, int keep, float* out) {
#ifdef OSTREL_BANK_SSE2
    // Prologue: stage one over samples 0..3, stage two over 0..1.
    float y1[4], y2[2];
    for (int i = 0; i < 4; ++i) y1[i] = rc_step(r, 0, fir_output(runs, i));
    for (int i = 0; i < 2; ++i) y2[i] = rc_step(r, 1, y1[i]);
    rc_lanes s;
    s.a = _mm_setr_ps(r->a[0], r->a[1], r->a[2], 0.0f);
    s.b0 = _mm_setr_ps(r->b0[0], r->b0[1], r->b0[2], 0.0f);
    s.b1 = _mm_setr_ps(r->b1[0], r->b1[1], r->b1[2], 0.0f);
    s.z = _mm_setr_ps(r->z[0], r->z[1], r->z[2], 0.0f);
    s.older = _mm_setr_ps(y1[2], y2[0], 0.0f, 0.0f);
    s.newer = _mm_setr_ps(y1[3], y2[1], 0.0f, 0.0f);
    float* const base = out - keep;  // base[t] is output t
    const int store_from = keep + 4;  // the step that makes output `keep`
    for (const fir_run& run : runs) {
        const int b = std::max(run.begin, 4);
        const int e = run.end;
        if (b >= e) continue;
        const int split = std::min(std::max(store_from, b), e);
        rc_lanes_run<false>(&s, run, b, split, base);
        rc_lanes_run<true>(&s, run, split, e, base);
    }
    alignas(16) float zs[4], o[4], ne[4];
    _mm_store_ps(zs, s.z);
    _mm_store_ps(o, s.older);
    _mm_store_ps(ne, s.newer);
    for (int i = 0; i < 3; ++i) r->z[i] = zs[i];
    // Epilogue: stage two over n-2..n-1, stage three over n-4..n-1.
    const float y2_tail[4] = {o[1], ne[1], 0.0f, 0.0f};
    float tail[4] = {y2_tail[0], y2_tail[1], rc_step(r, 1, o[0]), 0.0f};
    tail[3] = rc_step(r, 1, ne[0]);
    for (int i = 0; i < 4; ++i) base[n - 4 + i] = rc_step(r, 2, tail[i]);
#else
    for (const fir_run& run : runs) {
        for (int t = run.begin; t < run.end; ++t) {
            const float x = run.data ? run.data[t - run.begin] : run.value;
            const float y = rc_step(r, 2, rc_step(r, 1, rc_step(r, 0, x)));
            if (t >= keep) out[t - keep] = y;
        }
    }
#endif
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
                                      ostrel_rng* rng) {
    if (osc_bank == nullptr) return nullptr;
    if (osc_bank->nb_oscs <= 0 || osc_bank->oscs.empty()) return osc_bank;
    const int rate = static_cast<int>(osc_bank->oscs[0]->sample_rate);
    const int fir_index = fir_brickwall_find_rate(rate);
    if (fir_index < 0) {
        std::printf(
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
    const brickwall_tables fir_tables(fir->b_coeffs);
    rc_chain chain{};

    // The input's level changes (the FIR's history, the last 100 samples of the previous wave,
    // carried from one oscillator to the next, starting from silence), and the FIR's outputs.
    float start_level = 0.0f;  // of sample -100 and before
    std::vector<level_change> changes;
    std::vector<level_change> history;
    std::vector<fir_run> runs;
    std::vector<float> sums;

    for (oscillator* osc : osc_bank->oscs) {
        for (int s = 0; s < 3; ++s) {
            const rc_stage& st = RC_STAGES[s];
            const float u1 = uniform(rng);
            const float u2 = uniform(rng);
            const float c = static_cast<float>(st.c_nominal + st.c_tolerance * (2.0 * u1 - 1.0));
            const float r = static_cast<float>(st.r_nominal + st.r_tolerance * (2.0 * u2 - 1.0));
            iir_filter_set_coeff_rc_first_order(stages[s], r, c, st.high);
            chain.a[s] = stages[s]->a_coeffs[1];
            chain.b0[s] = stages[s]->b_coeffs[0];
            chain.b1[s] = stages[s]->b_coeffs[1];
        }
        const int l = osc->wav->sample_long;
        const int n = 8 * l + WARMUP;
        const float phi = static_cast<float>(2.0 * PI * static_cast<double>(uniform(rng)));
        changes.swap(history);
        const float before = changes.empty() ? start_level : changes.back().level;
        square_wave(osc->root_freq, rate, phi).changes(n, before, &changes);
        fir_tables.run(start_level, changes, n, &runs, &sums);
        // The eighth period, after the warm-up and seven periods.
        rc_stages(&chain, runs, n, WARMUP + 7 * l, osc->wav->samples.data());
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
    }

    filter_free(fir);
    for (filter* st : stages) filter_free(st);
    return osc_bank;
}

oscillators_bank* ostrel_bank_filtered(int sampling_rate, ostrel_rng* rng) {
    oscillators_bank* bank = ostrel_bank_square(sampling_rate);
    if (bank == nullptr) return nullptr;
    return drask_bank_filtered(bank, sampling_rate, rng);
}
