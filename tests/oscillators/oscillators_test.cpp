/*
 * Checks the stored table of oscillator frequencies against the rule that generates it, then
 * checks the banks built from that table. One helper gives the equal-tempered reference, another
 * the rule's frequency for a chosen number of periods, and the table tests compare the result with
 * the stored floats by exact equality. The bank tests build a bank for a rate and check that each
 * wave length is the whole number of samples in one period at eight times that rate. The last
 * tests cover refused rates and an oscillator made directly from a spec. The tests share no state.
 */
#include "oscillators/oscillators.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

namespace {

// Equal temperament counted from note 0, with note 33 at exactly 440 Hz; note 9 lies 24 semitones
// lower, at 440 / 4 = 110 Hz.
double f_et(int i) {
    return 440.0 * std::pow(2.0, (i - 33) / 12.0);
}
// Signed distance: positive when f lies above ref, 1200 for an octave.
double cents(double f, double ref) {
    return 1200.0 * std::log2(f / ref);
}

// The value the tuning rule gives for p periods: fs p / M, M the nearest whole sample count.
float tuned(int fs, int p, double fet) {
    // For fs 22050, p 1 and note 7 (about 97.999 Hz), 22050 / 97.999 = 225.003 rounds to 225, so
    // the result is 22050 / 225 = 98 Hz.
    const double m = std::nearbyint(fs * static_cast<double>(p) / fet);
    return static_cast<float>(fs * static_cast<double>(p) / m);
}

TEST(OptimizedFreqs, EveryEntryFollowsTheRuleWithinBound) {
    for (int row = 0; row < OSCILLATOR_NB_RATES; ++row) {
        const int fs = oscillator_rates[row];
        for (int i = 0; i < OSTREL_NB_OSCS; ++i) {
            const float v = optimized_oscs_freqs[row][i];
            SCOPED_TRACE("rate " + std::to_string(fs) + " note " + std::to_string(i));
            EXPECT_LT(std::fabs(cents(v, f_et(i))), 0.021);
            bool from_rule = false;
            // Exact comparison works because tuned rounds to float only once, at the end. The
            // search stops at the first period count that reproduces the entry.
            for (int p = 1; p <= 1844 && !from_rule; ++p) from_rule = tuned(fs, p, f_et(i)) == v;
            EXPECT_TRUE(from_rule) << v << " is no fs p / M with p <= 1844";
            // Indices 9, 21, 33 and so on are the A notes, whose frequencies are whole numbers a
            // float holds exactly: index 33 gives 110 * 4 = 440.
            if (i % 12 == 9) {
                EXPECT_EQ(v, 110.0f * static_cast<float>(1 << (i / 12)));
            }
        }
    }
}

TEST(OptimizedFreqs, TellingEntries) {
    struct telling {
        int note, rate, p;
        double printed, step;  // printed value and its last printed digit
    };
    const telling cases[] = {
        {0, 22050, 65, 65.40638, 1e-5},     {0, 44100, 65, 65.40638, 1e-5},
        {0, 48000, 63, 65.40641, 1e-5},     {0, 88200, 63, 65.40639, 1e-5},
        {0, 96000, 63, 65.40641, 1e-5},     {0, 192000, 65, 65.40640, 1e-5},
        {7, 22050, 1, 98.0, 1e-5},          {7, 44100, 97, 97.99776, 1e-5},
        {7, 48000, 96, 97.99876, 1e-5},     {7, 88200, 95, 97.99886, 1e-5},
        {7, 96000, 63, 97.99886, 1e-5},     {7, 192000, 92, 97.99886, 1e-5},
        {33, 22050, 44, 440.0, 1e-9},       {33, 44100, 22, 440.0, 1e-9},
        {33, 48000, 11, 440.0, 1e-9},       {33, 88200, 11, 440.0, 1e-9},
        {33, 96000, 11, 440.0, 1e-9},       {33, 192000, 11, 440.0, 1e-9},
        {48, 22050, 1040, 1046.5021, 1e-4}, {48, 44100, 691, 1046.5023, 1e-4},
        {48, 48000, 647, 1046.5022, 1e-4},  {48, 88200, 1008, 1046.5023, 1e-4},
        {48, 96000, 647, 1046.5022, 1e-4},  {48, 192000, 852, 1046.5022, 1e-4},
        {60, 22050, 1325, 2093.0044, 1e-4}, {60, 44100, 1325, 2093.0044, 1e-4},
        {60, 48000, 647, 2093.0044, 1e-4},  {60, 88200, 1325, 2093.0044, 1e-4},
        {60, 96000, 1467, 2093.0046, 1e-4}, {60, 192000, 1704, 2093.0044, 1e-4},
    };
    for (const telling& c : cases) {
        // A negative row would index before the table, so the test stops here instead of reading
        // on.
        const int row = oscillator_rate_row(c.rate);
        ASSERT_GE(row, 0);
        const float v = optimized_oscs_freqs[row][c.note];
        EXPECT_EQ(v, tuned(c.rate, c.p, f_et(c.note))) << c.note << " at " << c.rate;
        // Allows half a unit of the last printed digit, the most that rounding to print can shift
        // a value, plus a sliver for floating-point error.
        EXPECT_NEAR(v, c.printed, c.step / 2 + 1e-9) << c.note << " at " << c.rate;
    }
}

TEST(OscillatorsBank, TableLengths) {
    struct length_case {
        int rate, note, n;
    };
    // At 44100, note 33 gives 8 * 44100 / 440 = 801.8, cut to 801. At 22050, note 7 is exactly 98
    // Hz, so 176400 / 98 = 1800 with nothing to cut.
    const length_case cases[] = {
        {22050, 7, 1800}, {22050, 33, 400}, {44100, 0, 5393}, {44100, 33, 801},
        {44100, 60, 168}, {48000, 0, 5870}, {48000, 33, 872}, {48000, 60, 183},
    };
    for (const length_case& c : cases) {
        oscillators_bank* bank = ostrel_bank_square(c.rate);
        ASSERT_NE(bank, nullptr);
        EXPECT_EQ(bank->oscs[static_cast<size_t>(c.note)]->wav->sample_long, c.n)
            << c.note << " at " << c.rate;
        oscillators_bank_free(bank);
    }
    struct total_case {
        int rate;
        long total;
    };
    const total_case totals[] = {{22050, 46607}, {44100, 93241}, {48000, 101484}};
    // The sum covers the notes the cases above leave out: a single wave one sample too long or
    // short changes it.
    for (const total_case& c : totals) {
        oscillators_bank* bank = ostrel_bank_square(c.rate);
        long total = 0;
        for (const oscillator_ptr& o : bank->oscs) total += o->wav->sample_long;
        EXPECT_EQ(total, c.total) << c.rate;
        oscillators_bank_free(bank);
    }
}

// N is the exact floor of R / f at every rate: N f <= R < (N + 1) f (products exact in double).
TEST(OscillatorsBank, EveryRateBuildsExactFloorLengthsAndNames) {
    for (int rate : oscillator_rates) {
        oscillators_bank* bank = ostrel_bank_square(rate);
        ASSERT_NE(bank, nullptr) << rate;
        EXPECT_EQ(bank->nb_oscs, OSTREL_NB_OSCS);
        EXPECT_EQ(bank->name, "Ostrel");
        for (int i = 0; i < OSTREL_NB_OSCS; ++i) {
            const oscillator* o = bank->oscs[static_cast<size_t>(i)].get();
            const double r = 8.0 * rate;
            const double n = o->wav->sample_long;
            EXPECT_EQ(o->sample_rate, static_cast<uint32_t>(8 * rate));
            EXPECT_EQ(o->number, static_cast<uint32_t>(i));
            EXPECT_EQ(o->nb_periods, 1u);
            EXPECT_EQ(o->root_freq, optimized_oscs_freqs[oscillator_rate_row(rate)][i]);
            EXPECT_LE(n * o->root_freq, r);
            EXPECT_GT((n + 1) * o->root_freq, r);
            // Ties the stored length to the real buffer size before the samples are walked.
            ASSERT_EQ(o->wav->samples.size(), static_cast<size_t>(o->wav->sample_long));
            for (float s : o->wav->samples) ASSERT_EQ(s, 0.0f);
            EXPECT_EQ(std::strlen(o->name), 3u);
            EXPECT_STREQ(o->name, oscillator_specs[i].name);
        }
        EXPECT_STREQ(bank->oscs[1]->name, "C#2");
        EXPECT_STREQ(bank->oscs[9]->name, "A_2");
        EXPECT_STREQ(bank->oscs[59]->name, "B_6");
        EXPECT_STREQ(bank->oscs[60]->name, "C_7");
        oscillators_bank_free(bank);
    }
}

TEST(OscillatorsBank, UnsupportedRateGivesNoBankAndOneLine) {
    // 44101 sits one off a served rate, so a lookup that picked the nearest rate would fail here.
    for (int rate : {32000, 0, -44100, 44101}) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(ostrel_bank_square(rate), nullptr);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("not supported"), std::string::npos) << out;
        // The first newline must be the last character, so exactly one line was printed. Empty
        // output would pass this check, since size() - 1 wraps to npos; the check before it rules
        // that out.
        EXPECT_EQ(out.find('\n'), out.size() - 1) << out;
    }
}

TEST(OscillatorsBank, CreateFromSpecCopiesThreeCharacters) {
    // The last argument is already the eightfold rate, 8 * 22050 = 176400, hence 1800 samples at
    // 98 Hz. The number 5 is kept as given, independent of the name.
    oscillator_ptr o = oscillator_create_from_spec(5, oscillator_spec{98.0f, "G_2xyz"}, 176400);
    EXPECT_STREQ(o->name, "G_2");
    EXPECT_EQ(o->wav->sample_long, 1800);
    EXPECT_EQ(o->number, 5u);
}

}  // namespace
