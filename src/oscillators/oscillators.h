#pragma once
// Oscillators and oscillator banks: one looping one-period table per semitone, C2 to C7.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/owner.h"

constexpr int OSTREL_NB_OSCS = 61;

// Host rates with a row of tuned frequencies, in row order.
constexpr int OSCILLATOR_NB_RATES = 7;
extern const int
    oscillator_rates[OSCILLATOR_NB_RATES];  // 22050 44100 48000 88200 96000 176400 192000

struct wave {
    std::vector<float> samples;
    int32_t sample_long = 0;  // N: the table loops after sample N-1
};

struct oscillator {
    std::unique_ptr<wave> wav;
    uint32_t number = 0;
    uint32_t nb_periods = 1;            // always 1; kept in the record, unread
    uint32_t nb_contact = 0;            // always 0; kept in the record, unread
    uint32_t nb_sustained_contact = 0;  // always 0; kept in the record, unread
    float root_freq = 0.0f;             // tuned frequency, Hz
    char name[4] = {0, 0, 0, 0};
    uint32_t sample_rate = 0;  // table rate, Hz: eight times the host rate
};

using oscillator_ptr = std::unique_ptr<oscillator>;

struct oscillators_bank {
    int32_t nb_oscs = 0;
    std::vector<oscillator_ptr> oscs;
    std::string name;
};

struct oscillator_spec {
    float root_freq;
    const char* name;  // three characters
};

// Note i (0..60) semitones above C2: names "C_2", "C#2", ... "C_7"; frequencies equal-tempered.
extern const oscillator_spec oscillator_specs[OSTREL_NB_OSCS];
// optimized_oscs_freqs[row][i]: tuned frequency of note i at host rate oscillator_rates[row].
extern const float optimized_oscs_freqs[OSCILLATOR_NB_RATES][OSTREL_NB_OSCS];

// Row of a host rate in optimized_oscs_freqs, or -1.
int oscillator_rate_row(int sampling_rate);

oscillator_ptr oscillator_create_from_spec(int osc_number, oscillator_spec note, int sampling_freq);
// nullptr (with a diagnostic line) for a rate without tuned frequencies.
oscillators_bank* ostrel_bank_square(int sampling_rate);
void oscillators_bank_free(oscillators_bank* bank);
using oscillators_bank_ptr =
    std::unique_ptr<oscillators_bank, free_with<oscillators_bank, oscillators_bank_free>>;
