/*
 * Builds banks of one-period oscillator tables, sized for a host rate but filled with zeros, so
 * the waveform still has to be written into them. ostrel_bank_square turns the rate into a row of
 * tuned frequencies, then makes each oscillator at eight times that rate. The caller owns the
 * returned bank and releases it with oscillators_bank_free.
 */
#include "oscillators/oscillators.h"

#include <cmath>
#include <cstdio>

const int oscillator_rates[OSCILLATOR_NB_RATES] = {22050, 44100,  48000, 88200,
                                                   96000, 176400, 192000};

int oscillator_rate_row(int sampling_rate) {
    for (int row = 0; row < OSCILLATOR_NB_RATES; ++row) {
        if (oscillator_rates[row] == sampling_rate) return row;
    }
    return -1;
}

// Exact floor of rate / freq. The product of a table length (< 2^24) and a single-precision
// frequency is exact in double precision, so the quotient's rounding is corrected exactly.
static int32_t exact_floor_quotient(int sampling_freq, float freq) {
    const double rate = static_cast<double>(sampling_freq);
    const double f = static_cast<double>(freq);
    // Written negated so that NaN, like a zero or negative frequency, yields 0 and thus an empty
    // table.
    if (!(f > 0.0)) return 0;
    // For 384000 and 440 Hz, n is 872: 872 * 440 = 383680 fits, 873 * 440 = 384120 does not.
    double n = std::floor(rate / f);
    while (n > 0.0 && n * f > rate) n -= 1.0;
    while ((n + 1.0) * f <= rate) n += 1.0;
    return static_cast<int32_t>(n);
}

oscillator_ptr oscillator_create_from_spec(int osc_number, oscillator_spec note,
                                           int sampling_freq) {
    oscillator_ptr osc = std::make_unique<oscillator>();
    osc->root_freq = note.root_freq;
    osc->nb_periods = 1;
    osc->sample_rate = static_cast<uint32_t>(sampling_freq);
    osc->wav = std::make_unique<wave>();
    osc->wav->sample_long = exact_floor_quotient(sampling_freq, note.root_freq);
    osc->wav->samples.assign(static_cast<size_t>(osc->wav->sample_long), 0.0f);
    osc->number = static_cast<uint32_t>(osc_number);
    osc->nb_contact = 0;
    osc->nb_sustained_contact = 0;
    // Stops at the terminator, so a name shorter than three characters is not read past its end.
    for (int c = 0; c < 3; ++c) {
        osc->name[c] = (note.name != nullptr) ? note.name[c] : '\0';
        if (osc->name[c] == '\0') break;
    }
    osc->name[3] = '\0';
    return osc;
}

oscillators_bank* ostrel_bank_square(int sampling_rate) {
    const int row = oscillator_rate_row(sampling_rate);
    // Passing this check also bounds the rate at 192000, so 8 * sampling_rate below fits an int.
    if (row < 0) {
        std::printf("Ostrel bank: sampling rate %d Hz is not supported\n", sampling_rate);
        return nullptr;
    }
    oscillators_bank* bank = new oscillators_bank;
    bank->nb_oscs = OSTREL_NB_OSCS;
    bank->name = "Ostrel";
    bank->oscs.resize(OSTREL_NB_OSCS);
    for (int i = 0; i < OSTREL_NB_OSCS; ++i) {
        oscillator_spec note = oscillator_specs[i];
        // note is a copy, so the shared equal-tempered specs keep their values.
        note.root_freq = optimized_oscs_freqs[row][i];
        bank->oscs[static_cast<size_t>(i)] =
            oscillator_create_from_spec(i, note, 8 * sampling_rate);
    }
    return bank;
}

void oscillators_bank_free(oscillators_bank* bank) {
    delete bank;
}
