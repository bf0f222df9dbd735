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

// +-0.5 square wave: the sign of sin(i * 2 pi f / R + phi), 0 counting as negative. The sign
// follows from the argument in half-turns (even: positive); that position is tracked as
// q = i * step + phi / pi, within 1e-13 half-turns of the formula's own argument. A sample
// within 1e-7 half-turns of a zero crossing evaluates the formula and sin itself, so every
// sample gets the decision of sin; the samples between two crossings are filled as one run.
class square_wave {
  public:
    square_wave(float freq, int rate, float phi)
        : f_(freq), r_(rate), p_(phi), step_(2.0 * f_ / r_), q0_(p_ / PI) {}

    void fill(float* out, int n) const {
        int i = 0;
        while (i < n) {
            long long k;
            out[i] = level(i, &k);
            // Samples strictly inside this half-turn, two samples short of the next crossing
            // (a step is at least 3e-4 half-turns, far above the estimate's error).
            // A sample on a crossing whose sin took the previous half-turn's sign says nothing
            // about the samples after it.
            const double crossing = (static_cast<double>(k + 1) - q0_) / step_;
            int last = crossing < n ? static_cast<int>(crossing) - 2 : n - 1;
            const bool on_parity = (out[i] > 0.0f) == ((k & 1) == 0);
            if (last > i && on_parity) {
                std::fill(out + i + 1, out + last + 1, out[i]);
                i = last + 1;
            } else {
                ++i;
            }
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

// The FIR over a square wave: an output whose 101-sample window holds one level only is the
// same ordered sum every time, so it is computed once per level; only the 100 outputs after
// each level change need their own sums. The inputs x[-100..n-1] are the history followed by
// the new samples.
void fir_brickwall(const float* h, const float* x, float* y, int n) {
    float level_sum[2];  // window all -0.5, all +0.5
    for (int side = 0; side < 2; ++side) {
        const float level = side ? 0.5f : -0.5f;
        float acc = h[0] * level;
        for (int t = 1; t < FIR_TAPS; ++t) acc += h[t] * level;
        level_sum[side] = acc;
    }
    auto next_change = [x, n](int from) {
        for (; from < n; ++from) {
            if (x[from] != x[from - 1]) return from;
        }
        return n;
    };
    int i = 0;
    int change = next_change(-FIR_ORDER + 1);
    while (i < n) {
        if (change > i) {
            // Outputs i..change-1 see one level (the last change is at least 100 samples back).
            const float v = level_sum[x[i] > 0.0f ? 1 : 0];
            std::fill(y + i, y + change, v);
            i = change;
            if (i >= n) break;
        }
        int end = change + FIR_ORDER;
        int next = next_change(change + 1);
        while (next < n && next < end) {
            end = next + FIR_ORDER;
            next = next_change(next + 1);
        }
        end = std::min(end, n);
        fir_full(h, x, y, i, end);
        i = end;
        change = next;
    }
}

// The three first-order stages in series, sample by sample (their recursions overlap in the
// pipeline), with the normalised direct form II of the filter module: w = x - a1 z1,
// y = b0 w + b1 z1, z1 = w.
void rc_stages(filter* const* stages, float* buf, int n) {
    const float a1 = stages[0]->a_coeffs[1], b0 = stages[0]->b_coeffs[0],
                b1 = stages[0]->b_coeffs[1];
    const float a2 = stages[1]->a_coeffs[1], c0 = stages[1]->b_coeffs[0],
                c1 = stages[1]->b_coeffs[1];
    const float a3 = stages[2]->a_coeffs[1], d0 = stages[2]->b_coeffs[0],
                d1 = stages[2]->b_coeffs[1];
    float z1 = stages[0]->z_buff[1], z2 = stages[1]->z_buff[1], z3 = stages[2]->z_buff[1];
    for (int i = 0; i < n; ++i) {
        const float w1 = buf[i] - a1 * z1;
        const float y1 = b0 * w1 + b1 * z1;
        z1 = w1;
        const float w2 = y1 - a2 * z2;
        const float y2 = c0 * w2 + c1 * z2;
        z2 = w2;
        const float w3 = y2 - a3 * z3;
        buf[i] = d0 * w3 + d1 * z3;
        z3 = w3;
    }
    stages[0]->z_buff[0] = stages[0]->z_buff[1] = z1;
    stages[1]->z_buff[0] = stages[1]->z_buff[1] = z2;
    stages[2]->z_buff[0] = stages[2]->z_buff[1] = z3;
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
    const float* h = fir->b_coeffs;

    int longest = 0;
    for (const oscillator* osc : osc_bank->oscs) longest = std::max(longest, osc->wav->sample_long);
    const size_t capacity = static_cast<size_t>(8) * static_cast<size_t>(longest) + WARMUP;
    // Square wave after FIR_ORDER samples of input history (the FIR's memory carries over from
    // one oscillator to the next), and the filtered signal.
    std::vector<float> input(capacity + FIR_ORDER, 0.0f);
    std::vector<float> output(capacity, 0.0f);

    for (oscillator* osc : osc_bank->oscs) {
        for (int s = 0; s < 3; ++s) {
            const rc_stage& st = RC_STAGES[s];
            const float u1 = uniform(rng);
            const float u2 = uniform(rng);
            const float c = static_cast<float>(st.c_nominal + st.c_tolerance * (2.0 * u1 - 1.0));
            const float r = static_cast<float>(st.r_nominal + st.r_tolerance * (2.0 * u2 - 1.0));
            iir_filter_set_coeff_rc_first_order(stages[s], r, c, st.high);
        }
        const int l = osc->wav->sample_long;
        const int n = 8 * l + WARMUP;
        const float phi = static_cast<float>(2.0 * PI * static_cast<double>(uniform(rng)));
        float* x = input.data() + FIR_ORDER;
        square_wave(osc->root_freq, rate, phi).fill(x, n);
        fir_brickwall(h, x, output.data(), n);
        rc_stages(stages, output.data(), n);
        // The eighth period, after the warm-up and seven periods.
        std::copy(output.begin() + WARMUP + 7 * l, output.begin() + n, osc->wav->samples.begin());
        std::memmove(input.data(), x + n - FIR_ORDER, sizeof(float) * FIR_ORDER);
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
