#include "pitch.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace test_pitch {

double fundamental(const float* samples, size_t n, double rate, double low_hz, double high_hz) {
    // Wiener-Khinchin: the autocorrelation is the inverse transform of the power spectrum;
    // zero padding to twice the length keeps it linear rather than circular.
    const size_t size = 2 * n;
    std::vector<double> time(size, 0.0);
    double mean = 0.0;
    for (size_t i = 0; i < n; ++i) mean += samples[i];
    mean /= double(n);
    for (size_t i = 0; i < n; ++i) time[i] = samples[i] - mean;
    std::vector<fftw_complex> spectrum(size / 2 + 1);
    fftw_plan forward =
        fftw_plan_dft_r2c_1d(int(size), time.data(), spectrum.data(), FFTW_ESTIMATE);
    fftw_execute(forward);
    fftw_destroy_plan(forward);
    for (fftw_complex& c : spectrum) {
        c[0] = c[0] * c[0] + c[1] * c[1];
        c[1] = 0.0;
    }
    std::vector<double> acf(size);
    fftw_plan backward =
        fftw_plan_dft_c2r_1d(int(size), spectrum.data(), acf.data(), FFTW_ESTIMATE);
    fftw_execute(backward);
    fftw_destroy_plan(backward);
    if (acf[0] <= 0.0) return 0.0;
    // Unbiased: each lag has n - lag products.
    for (size_t lag = 0; lag < n; ++lag) acf[lag] /= acf[0] * double(n - lag) / double(n);

    const size_t first = std::max<size_t>(2, size_t(rate / high_hz));
    const size_t last = std::min(n / 2, size_t(rate / low_hz) + 1);
    if (first + 2 >= last) return 0.0;
    double best = 0.0;
    for (size_t lag = first; lag <= last; ++lag) best = std::max(best, acf[lag]);
    if (best < 0.3) return 0.0;
    for (size_t lag = first; lag < last; ++lag) {
        if (acf[lag] >= 0.9 * best && acf[lag] >= acf[lag - 1] && acf[lag] >= acf[lag + 1]) {
            // Parabola through the peak and its neighbours for the fractional lag.
            const double a = acf[lag - 1], b = acf[lag], c = acf[lag + 1];
            const double d = a - 2 * b + c;
            const double shift = d != 0.0 ? 0.5 * (a - c) / d : 0.0;
            return rate / (double(lag) + shift);
        }
    }
    return 0.0;
}

}  // namespace test_pitch
