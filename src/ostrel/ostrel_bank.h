#pragma once
// The band-limited waveform bank: every oscillator table filled with one period of a square
// wave band-limited by a 101-tap FIR and shaped by two RC low-passes and an RC high-pass whose
// component values vary within their tolerances.
#include "common/rng.h"
#include "oscillators/oscillators.h"

// Rates (eight times a host rate) for which the FIR coefficient set is listed.
extern const int fir_brickwall_sampling_rates[];
extern const int nb_fir_brickwall_sampling_rates;
// Index of a rate in fir_brickwall_sampling_rates, or -1.
int fir_brickwall_find_rate(int rate);
// The 101 coefficients of the Hamming-windowed sinc (the same at every listed rate).
const float* fir_brickwall_coeffs(int index);

// Which kernel runs a bank's RC stages. The 256-bit one may run where the processor and the
// system run AVX (allowed by default); forbidden, the 128-bit one does. Both give the same tables
// bit for bit, which is what forbidding it is for: comparing them. `used_avx` tells afterwards
// which one ran.
struct ostrel_bank_kernel {
    bool allow_avx = true;
    bool used_avx = false;
};

// The tone generator's bank supplier: nullptr (with a diagnostic line) for unsupported rates.
// `kernel` may be nullptr (AVX allowed).
oscillators_bank* ostrel_bank_filtered(int sampling_rate, ostrel_rng* rng,
                                       ostrel_bank_kernel* kernel = nullptr);
// Fills the bank's tables; returns the bank, or frees it and returns nullptr when its rate has
// no FIR set.
oscillators_bank* drask_bank_filtered(oscillators_bank* osc_bank, int sampling_rate,
                                      ostrel_rng* rng, ostrel_bank_kernel* kernel = nullptr);
