/*
 * Finds frequencies in rendered audio with FFTW's single-precision transforms and a directly
 * summed DTFT. The search for a partial is coarse to fine: the zero-padded spectrum supplies a
 * peak bin, and the DTFT, using the same Hann window, is then maximised around it. The band
 * measurement takes a separate path, masking an unwindowed transform, going back to the time
 * domain and reading the phase step between neighbouring samples. Each function that calls FFTW
 * frees its own plans and buffers before it returns.
 */
#include "fft_analysis.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>

namespace ostrel_test {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Rounds up to a power of two and doubles it: 1000 samples give 1024, then 2048.
size_t fft_size(size_t n) {
    size_t size = 1;
    while (size < n) size <<= 1;
    return size * 2;  // zero padding: half-bin spacing for the peak search
}

// Symmetric window that is zero at both i = 0 and i = n - 1. It needs n of at least 2, because n -
// 1 is the divisor.
double hann(size_t i, size_t n) {
    return 0.5 - 0.5 * std::cos(2.0 * kPi * i / (n - 1));
}

}  // namespace

power_spectrum hann_power_spectrum(const std::vector<float>& x, double fs) {
    const size_t n = x.size();
    const size_t size = fft_size(n);
    float* in = fftwf_alloc_real(size);
    fftwf_complex* out = fftwf_alloc_complex(size / 2 + 1);
    // Planning with FFTW_ESTIMATE leaves the arrays untouched, so the input may be filled before
    // or after. A real transform yields only size / 2 + 1 bins, the rest being their mirror image.
    fftwf_plan plan = fftwf_plan_dft_r2c_1d(static_cast<int>(size), in, out, FFTW_ESTIMATE);
    for (size_t i = 0; i < size; ++i) in[i] = i < n ? static_cast<float>(x[i] * hann(i, n)) : 0.0f;
    fftwf_execute(plan);
    power_spectrum s;
    s.bin_hz = fs / static_cast<double>(size);
    s.power.resize(size / 2 + 1);
    // The powers are not normalised and grow with the length of x, so compare them within one
    // spectrum only.
    for (size_t k = 0; k <= size / 2; ++k)
        s.power[k] =
            static_cast<double>(out[k][0]) * out[k][0] + static_cast<double>(out[k][1]) * out[k][1];
    fftwf_destroy_plan(plan);
    fftwf_free(in);
    fftwf_free(out);
    return s;
}

double spectral_centroid(const power_spectrum& s) {
    double weighted = 0.0, total = 0.0;
    // Starting at bin 1 keeps a constant offset in the signal from pulling the centroid down.
    for (size_t k = 1; k < s.power.size(); ++k) {
        weighted += s.power[k] * k * s.bin_hz;
        total += s.power[k];
    }
    return total > 0.0 ? weighted / total : 0.0;
}

// Costs a full pass over x for each frequency, so it suits refining one peak rather than scanning
// a spectrum.
std::complex<double> windowed_dtft(const std::vector<float>& x, double fs, double f) {
    const size_t n = x.size();
    const double w = -2.0 * kPi * f / fs;
    std::complex<double> sum = 0.0;
    // Rotation recomputed every 1024 samples keeps the phasor's error negligible.
    std::complex<double> phasor = 1.0;
    const std::complex<double> step = std::polar(1.0, w);
    for (size_t i = 0; i < n; ++i) {
        if ((i & 1023) == 0) phasor = std::polar(1.0, w * static_cast<double>(i));
        sum += phasor * (x[i] * hann(i, n));
        phasor *= step;
    }
    return sum;
}

double lowest_partial(const std::vector<float>& x, double fs, double f_min, double floor_db) {
    const power_spectrum s = hann_power_spectrum(x, fs);
    // Truncating and adding one gives the first bin strictly above f_min. It also makes k_min at
    // least 1, which keeps the k - 1 access below in range and frees 0 to mean that no peak was
    // found.
    const size_t k_min = static_cast<size_t>(f_min / s.bin_hz) + 1;
    double strongest = 0.0;
    for (size_t k = k_min; k < s.power.size(); ++k) strongest = std::max(strongest, s.power[k]);
    // These are powers, so decibels divide by 10: the default of 20 dB puts the floor at 1/100 of
    // the strongest bin.
    const double floor = strongest * std::pow(10.0, -floor_db / 10.0);
    size_t peak = 0;
    for (size_t k = k_min; k + 1 < s.power.size(); ++k) {
        if (s.power[k] >= floor && s.power[k] >= s.power[k - 1] && s.power[k] >= s.power[k + 1]) {
            peak = k;
            break;
        }
    }
    if (peak == 0) return 0.0;
    // Golden-section search for the DTFT's maximum within a bin of the FFT peak.
    double lo = (peak - 1.0) * s.bin_hz, hi = (peak + 1.0) * s.bin_hz;
    // g is about 0.618 and satisfies g * g = 1 - g, so one inner point of the old bracket lands on
    // an inner point of the new one. Each step therefore needs a single new DTFT.
    const double g = (std::sqrt(5.0) - 1.0) / 2.0;
    double a = hi - g * (hi - lo), b = lo + g * (hi - lo);
    double fa = std::abs(windowed_dtft(x, fs, a)), fb = std::abs(windowed_dtft(x, fs, b));
    while (hi - lo > 1e-5) {
        // The larger value at a puts the maximum between lo and b, provided that the bracket holds
        // a single peak.
        if (fa > fb) {
            hi = b;
            b = a;
            fb = fa;
            a = hi - g * (hi - lo);
            fa = std::abs(windowed_dtft(x, fs, a));
        } else {
            lo = a;
            a = b;
            fa = fb;
            b = lo + g * (hi - lo);
            fb = std::abs(windowed_dtft(x, fs, b));
        }
    }
    return 0.5 * (lo + hi);
}

std::vector<double> band_instantaneous_frequency(const std::vector<float>& x, double fs,
                                                 double f_lo, double f_hi) {
    const size_t n = x.size();
    const size_t size = fft_size(n);
    fftwf_complex* buf = fftwf_alloc_complex(size);
    fftwf_plan forward =
        fftwf_plan_dft_1d(static_cast<int>(size), buf, buf, FFTW_FORWARD, FFTW_ESTIMATE);
    fftwf_plan backward =
        fftwf_plan_dft_1d(static_cast<int>(size), buf, buf, FFTW_BACKWARD, FFTW_ESTIMATE);
    for (size_t i = 0; i < size; ++i) {
        buf[i][0] = i < n ? x[i] : 0.0f;
        buf[i][1] = 0.0f;
    }
    fftwf_execute(forward);
    // Analytic signal of the band: positive frequencies inside it only.
    const double bin = fs / static_cast<double>(size);
    for (size_t k = 0; k < size; ++k) {
        const double f = k * bin;
        // Bins from size / 2 upwards stand for negative frequencies. Dropping them leaves a
        // complex signal whose angle is the phase of the band.
        const bool keep = k < size / 2 && f >= f_lo && f <= f_hi;
        buf[k][0] = keep ? buf[k][0] * 2.0f : 0.0f;
        buf[k][1] = keep ? buf[k][1] * 2.0f : 0.0f;
    }
    fftwf_execute(backward);
    std::vector<double> freq;
    const size_t margin = n / 10;
    // The edges of the recording smear through the band filter, so they are left out. With n =
    // 1000 the loop covers 100 to 898 and returns 799 values.
    for (size_t i = margin; i + 1 < n - margin; ++i) {
        const std::complex<double> z0(buf[i][0], buf[i][1]), z1(buf[i + 1][0], buf[i + 1][1]);
        // The angle of z1 times the conjugate of z0 is the phase advance over one sample, so no
        // unwrapping is needed; a quarter turn means fs / 4. FFTW's unscaled inverse does not
        // matter, since amplitude cancels out.
        freq.push_back(std::arg(z1 * std::conj(z0)) * fs / (2.0 * kPi));
    }
    fftwf_destroy_plan(forward);
    fftwf_destroy_plan(backward);
    fftwf_free(buf);
    return freq;
}

}  // namespace ostrel_test
