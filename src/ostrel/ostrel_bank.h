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

// How a bank's RC stages run. The 256-bit kernel may run where the processor and the system run
// AVX (allowed by default); forbidden, the 128-bit one does. The stages' recursion is cut into
// stretches run side by side, each chain after the first warmed up from rest for `warmup` steps
// (-1: the default for the rate) and checked against its predecessor's end, its stretch run again
// when they differ; with `allow_chains` false one chain runs it all. Every way gives the same
// tables bit for bit, which is what the choices are for: comparing them. Afterwards `used_avx`,
// `chains` and `reruns` tell what ran.
struct ostrel_bank_kernel {
    bool allow_avx = true;
    bool allow_chains = true;
    int warmup = -1;
    bool used_avx = false;
    int chains = 0;
    int reruns = 0;
};

// The tone generator's bank supplier: nullptr (with a diagnostic line) for unsupported rates.
// `kernel` may be nullptr (AVX allowed).
oscillators_bank* ostrel_bank_filtered(int sampling_rate, ostrel_rng* rng,
                                       ostrel_bank_kernel* kernel = nullptr);
// Fills the bank's tables; returns the bank, or frees it and returns nullptr when its rate has
// no FIR set.
oscillators_bank* drask_bank_filtered(oscillators_bank* osc_bank, int sampling_rate,
                                      ostrel_rng* rng, ostrel_bank_kernel* kernel = nullptr);
