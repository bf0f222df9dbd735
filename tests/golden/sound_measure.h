#pragma once
// Measurements of rendered audio that survive a change of compiler, C library or vectorisation:
// levels per third-octave band and the frequency swing of one partial. Plain C++ (no FFT
// library), so the Windows build measures alike.
#include <cstddef>
#include <utility>
#include <vector>

namespace golden {

// Nominal centres (Hz) of the third-octave bands from 25 Hz to 20 kHz; band k spans
// centre * 2^(-1/6) .. centre * 2^(1/6), computed from the exact base-two centre.
const std::vector<double>& third_octave_centres();

// Level in dB of each band of x[start, start + n) (n a power of two), Hann-windowed: the
// band's share of the mean power, so a full-scale sine reads -3 dB wherever it falls. Bands
// above the Nyquist frequency, and silence, read kSilentDb.
constexpr double kSilentDb = -200.0;
std::vector<double> band_levels(const std::vector<float>& x, size_t start, size_t n, double rate);

// Lowest and highest frequency (Hz) of the partial near f0 in x[start, start + n): the signal is
// passed through two resonators tuned to f0 (so neighbouring partials an octave away are some
// 35 dB down), and the frequency is read from the spacing of its upward zero crossings,
// averaged over four periods. The first 50 ms are left to the resonators to settle.
std::pair<double, double> partial_swing(const std::vector<float>& x, size_t start, size_t n,
                                        double rate, double f0);

}  // namespace golden
