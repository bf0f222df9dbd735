#pragma once
// Fundamental frequency of a periodic stretch of signal, from its autocorrelation.
#include <cstddef>

namespace test_pitch {

// Hertz, or 0 when no period between 1/high_hz and 1/low_hz stands out. The autocorrelation
// of a periodic signal peaks at every multiple of its period; the shortest lag whose peak comes
// within 90 % of the highest is the period (this keeps strong harmonics from winning).
double fundamental(const float* samples, size_t n, double rate, double low_hz, double high_hz);

}  // namespace test_pitch
