/*
 * Turns a stretch of rendered samples into numbers that tests can compare. band_levels windows the
 * stretch, transforms it with fft and sums bin powers into bands; partial_swing filters it sample
 * by sample and times the zero crossings. The two share no changing state, so their order of calls
 * is free. Where the stretch runs past the end of x, the first reads zeros and the second stops.
 */
#include "sound_measure.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace golden {

namespace {

const double kPi = 3.14159265358979323846;

// In-place iterative radix-2 FFT; a.size() is a power of two.
void fft(std::vector<std::complex<double>>& a) {
    const size_t n = a.size();
    // j counts in bit-reversed order beside i: with n = 8, i = 1 gives j = 4. Swapping only when i
    // < j matters, because a second swap at i = 4, j = 1 would undo the first.
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const double angle = -2.0 * kPi / static_cast<double>(len);
        for (size_t i = 0; i < n; i += len) {
            for (size_t k = 0; k < len / 2; ++k) {
                // Twiddles from the angle directly: no error accumulates along a stage.
                const std::complex<double> w = std::polar(1.0, angle * static_cast<double>(k));
                const std::complex<double> u = a[i + k];
                const std::complex<double> v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
            }
        }
    }
}

double to_db(double power) {
    // A power of 1e-20 is exactly -200 dB, so the floor joins the scale without a step and log10
    // never sees zero.
    return power > 1e-20 ? 10.0 * std::log10(power) : kSilentDb;
}

// A constant-peak-gain band-pass biquad (bilinear transform of s / (s^2 + s/Q + 1)), in double.
struct resonator {
    // There is no b1 because it is zero for this filter. The history starts at zero and is kept
    // between calls of run, so each measurement needs a fresh instance.
    double b0, b2, a1, a2;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    resonator(double f0, double q, double rate) {
        const double w = 2.0 * kPi * f0 / rate;
        const double alpha = std::sin(w) / (2.0 * q);
        const double a0 = 1.0 + alpha;
        b0 = alpha / a0;
        b2 = -alpha / a0;
        a1 = -2.0 * std::cos(w) / a0;
        a2 = (1.0 - alpha) / a0;
    }
    double run(double x) {
        const double y = b0 * x + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

}  // namespace

const std::vector<double>& third_octave_centres() {
    static const std::vector<double> centres = {25,   31.5, 40,    50,    63,    80,   100,  125,
                                                160,  200,  250,   315,   400,   500,  630,  800,
                                                1000, 1250, 1600,  2000,  2500,  3150, 4000, 5000,
                                                6300, 8000, 10000, 12500, 16000, 20000};
    return centres;
}

std::vector<double> band_levels(const std::vector<float>& x, size_t start, size_t n, double rate) {
    std::vector<std::complex<double>> a(n);
    double window_power = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const double w =
            0.5 - 0.5 * std::cos(2.0 * kPi * static_cast<double>(i) / static_cast<double>(n));
        const double s = start + i < x.size() ? static_cast<double>(x[start + i]) : 0.0;
        a[i] = s * w;
        window_power += w * w;
    }
    fft(a);
    // Parseval: twice the positive-frequency power over n * sum(w^2) is the mean power.
    const double scale = 2.0 / (static_cast<double>(n) * window_power);
    const double bin_hz = rate / static_cast<double>(n);
    const auto& centres = third_octave_centres();
    std::vector<double> levels(centres.size(), kSilentDb);
    for (size_t b = 0; b < centres.size(); ++b) {
        // Exact base-two centres (1000 * 2^(k/3)) behind the rounded nominal ones.
        const double exact =
            1000.0 * std::pow(2.0, std::round(3.0 * std::log2(centres[b] / 1000.0)) / 3.0);
        // Neighbouring bands meet at their edges: nominal 31.5 becomes 31.25 Hz and spans about
        // 27.8 to 35.1 Hz, while nominal 25 ends at 27.8.
        const double lo = exact * std::pow(2.0, -1.0 / 6.0);
        const double hi = exact * std::pow(2.0, 1.0 / 6.0);
        double power = 0.0;
        bool any = false;
        for (size_t k = 1; k < n / 2; ++k) {
            const double f = static_cast<double>(k) * bin_hz;
            if (f < lo || f >= hi) continue;
            power += std::norm(a[k]);
            any = true;
        }
        // A band too narrow to hold a bin also stays at kSilentDb: with n = 1024 at 44100 Hz the
        // bins lie 43 Hz apart and the 25 Hz band gets none.
        if (any) levels[b] = to_db(power * scale);
    }
    return levels;
}

std::pair<double, double> partial_swing(const std::vector<float>& x, size_t start, size_t n,
                                        double rate, double f0) {
    resonator first(f0, 6.0, rate), second(f0, 6.0, rate);
    const size_t settle = static_cast<size_t>(0.05 * rate);
    std::vector<double> crossings;  // fractional sample positions of upward zero crossings
    double previous = 0.0;
    for (size_t i = 0; i < n && start + i < x.size(); ++i) {
        const double y = second.run(first.run(x[start + i]));
        // Linear interpolation places the crossing between samples: previous = -1 and y = 3 at i =
        // 10 give 10 - 3/4 = 9.25. The strict test on previous keeps the divisor above zero.
        if (i > settle && previous < 0.0 && y >= 0.0)
            crossings.push_back(static_cast<double>(i) - y / (y - previous));
        previous = y;
    }
    constexpr size_t kPeriods = 4;
    // One span of four periods needs five crossings; with fewer, the result is a swing of zero.
    if (crossings.size() <= kPeriods) return {0.0, 0.0};
    double lo = 1e300, hi = 0.0;
    for (size_t i = kPeriods; i < crossings.size(); ++i) {
        const double f = rate * kPeriods / (crossings[i] - crossings[i - kPeriods]);
        lo = std::min(lo, f);
        hi = std::max(hi, f);
    }
    return {lo, hi};
}

}  // namespace golden
