#pragma once
// Measurements on rendered audio: Hann-windowed spectra (FFTW), partial frequencies refined on
// the windowed DTFT, spectral centroid, and the instantaneous frequency of one band.
#include <complex>
#include <vector>

namespace ostrel_test {

struct power_spectrum {
    std::vector<double> power;  // |X(k)|^2 for k = 0 .. size/2
    double bin_hz = 0.0;
};

power_spectrum hann_power_spectrum(const std::vector<float>& x, double fs);
double spectral_centroid(const power_spectrum& s);

// Hann-windowed DTFT of x at frequency f (Hz).
std::complex<double> windowed_dtft(const std::vector<float>& x, double fs, double f);

// The lowest spectral peak above f_min whose power reaches `floor_db` below the strongest
// peak, refined to the maximum of the windowed DTFT.
double lowest_partial(const std::vector<float>& x, double fs, double f_min, double floor_db = 20);

// Instantaneous frequency (Hz) of the part of x between f_lo and f_hi, per sample, with a
// tenth of the length dropped at each end.
std::vector<double> band_instantaneous_frequency(const std::vector<float>& x, double fs,
                                                 double f_lo, double f_hi);

}  // namespace ostrel_test
