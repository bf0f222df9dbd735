/*
 * Proves that the fast construction of band-limited square-wave tables gives the same samples as a
 * slow, plain one. A reference bank is filled through the ordinary filter objects from a generator
 * seeded like the fast path's, so both must take their random draws in the same order and number.
 * The comparison is repeated over vector widths, chained recursions, partial banks and a wave
 * starting on a zero crossing. Further tests pin down the shared FIR coefficients, the bounds of
 * the tables and the refusal of rates without coefficients.
 */
#include "ostrel/ostrel_bank.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "common/cpu.h"
#include "filter/iir_filter.h"

namespace {

// The generator is local, so equal seeds give equal banks whatever ran before. An unsupported rate
// comes back as an empty pointer.
oscillators_bank_ptr build(int rate, uint32_t seed) {
    ostrel_rng rng;
    rng_seed(&rng, seed);
    return oscillators_bank_ptr(ostrel_bank_filtered(rate, &rng));
}

TEST(FirBrickwall, TellingValuesAndZeros) {
    // The set at index 0 stands for the others too, since RateList finds them identical.
    const float* h = fir_brickwall_coeffs(0);
    ASSERT_NE(h, nullptr);
    const struct {
        int n;
        double value;
    } telling[] = {{50, 0.66685963}, {49, 0.27549395},  {51, 0.27549395}, {48, -0.13737203},
                   {46, 0.06793982}, {45, -0.05390723}, {40, 0.02515195}, {1, 0.00045530},
                   {0, -0.00044119}, {100, -0.00044119}};
    // The values are rounded to eight decimals, so an error of up to 5e-9 comes from the rounding
    // alone.
    for (const auto& t : telling) EXPECT_NEAR(h[t.n], t.value, 5e-9) << "h(" << t.n << ")";
    double sum = 0.0;
    for (int n = 0; n <= 100; ++n) {
        sum += h[n];
        EXPECT_EQ(h[n], h[100 - n]) << n;
        // A low-pass cut at 1/3 of the rate has taps near sin(2 pi k / 3) / (pi k) at distance k
        // from the centre, which vanish when k is a multiple of 3. For k = 1 this is about 0.2757,
        // close to the 0.2755 listed above.
        if (n != 50 && (n - 50) % 3 == 0) {
            EXPECT_NEAR(h[n], 0.0, 1e-16) << n;
        }
    }
    // The sum of the taps is the gain at zero frequency, so a steady level passes unchanged.
    EXPECT_NEAR(sum, 1.0, 1e-6);
}

// Pass-band ripple of these coefficients is +-0.0125 dB to 0.3 of the rate; the stop band from
// 0.37 of the rate stays below -56.49 dB.
TEST(FirBrickwall, Response) {
    const float* h = fir_brickwall_coeffs(0);
    // Evaluates the transfer function on the unit circle. Frequencies are fractions of the table
    // rate, so the results hold for whichever rate uses the taps.
    auto gain_db = [h](double fraction_of_rate) {
        std::complex<double> acc = 0.0;
        for (int n = 0; n <= 100; ++n)
            acc += double(h[n]) * std::polar(1.0, -2.0 * M_PI * fraction_of_rate * n);
        return 20.0 * std::log10(std::abs(acc));
    };
    for (double f = 0.0; f <= 0.3; f += 0.005) EXPECT_NEAR(gain_db(f), 0.0, 0.013) << f;
    EXPECT_NEAR(gain_db(1.0 / 3.0), -6.0, 0.05);
    EXPECT_NEAR(gain_db(0.35), -52.3, 0.1);
    for (double f = 0.37; f <= 0.5; f += 0.001) EXPECT_LT(gain_db(f), -56.4) << f;
}

TEST(FirBrickwall, RateList) {
    // The arguments are table rates, eight times the host's: a host at 22050 Hz looks up 176400,
    // which has index 14.
    EXPECT_EQ(fir_brickwall_find_rate(22050), 0);
    EXPECT_EQ(fir_brickwall_find_rate(176400), 14);
    EXPECT_EQ(fir_brickwall_find_rate(288000), 23);
    EXPECT_EQ(fir_brickwall_find_rate(286650), 24);
    EXPECT_EQ(fir_brickwall_find_rate(352800), 30);
    EXPECT_EQ(fir_brickwall_find_rate(384000), 31);
    EXPECT_EQ(fir_brickwall_find_rate(408000), 33);
    for (int host : oscillator_rates) EXPECT_GE(fir_brickwall_find_rate(8 * host), 0) << host;
    // 256000 is eight times 32000, a host rate the bank tests expect to be refused.
    EXPECT_EQ(fir_brickwall_find_rate(256000), -1);
    EXPECT_EQ(fir_brickwall_find_rate(0), -1);
    // One set of 101 taps serves each listed rate, because the cut-off is relative to the rate.
    for (int i = 0; i < nb_fir_brickwall_sampling_rates; ++i) {
        EXPECT_TRUE(std::equal(fir_brickwall_coeffs(i), fir_brickwall_coeffs(i) + 101,
                               fir_brickwall_coeffs(0)))
            << i;
    }
    EXPECT_EQ(fir_brickwall_coeffs(nb_fir_brickwall_sampling_rates), nullptr);
}

// The bank built the plain way, through the filter module's own objects and processing and
// sin itself: the fast path must give the same tables bit for bit.
void reference_fill(oscillators_bank* bank, ostrel_rng* rng) {
    // This is already the table rate, eight times the host's. It is read from the first
    // oscillator, so the bank must hold at least one and they must share a rate.
    int rate = static_cast<int>(bank->oscs[0]->sample_rate);
    filter* fir = fir_filter_create("Brickwall fs/2", 100, 1, &rate);
    filter_set_sampling_rate(fir, rate);
    filter_set_b_coeffs(fir, fir_brickwall_coeffs(fir_brickwall_find_rate(rate)));
    // Nominal resistances with their spreads, then the same for the capacitors. The first stage's
    // resistor ranges over 33000 +- 3300 ohms, so a draw of 0 gives 29700 and one of 32767 gives
    // 36300.
    const double rn[3] = {33000, 10000, 100000}, rt[3] = {3300, 1000, 10000};
    const double cn[3] = {2.2e-9, 3.3e-9, 47e-9}, ct[3] = {0.11e-9, 0.165e-9, 4.7e-9};
    filter* st[3];
    for (filter*& s : st) {
        s = iir_filter_create("rc", 1, 0, 1, &rate);
        filter_set_sampling_rate(s, rate);
    }
    for (const oscillator_ptr& o : bank->oscs) {
        for (int s = 0; s < 3; ++s) {
            // The order of draws is part of the contract: the first goes to the capacitor, the
            // second to the resistor. Swapping them would leave the generator's final state equal
            // but change the tables.
            const float u1 = float(rng_rand(rng)) / 32767.0f, u2 = float(rng_rand(rng)) / 32767.0f;
            iir_filter_set_coeff_rc_first_order(st[s], float(rn[s] + rt[s] * (2.0 * u2 - 1.0)),
                                                float(cn[s] + ct[s] * (2.0 * u1 - 1.0)),
                                                s == 2 ? IIR_HIGH : IIR_LOW);
        }
        // The extra 100 samples fill the FIR's history, and seven table lengths let the recursive
        // filters settle before the one that is kept. With a table of 400 samples, 3300 are
        // computed and those from 2900 on are copied.
        const int l = o->wav->sample_long, n = 8 * l + 100;
        // The phase is the seventh draw. Its rounding to float must be matched by the fast path,
        // as it can move a level change by one sample.
        const float phi = float(2.0 * M_PI * double(float(rng_rand(rng)) / 32767.0f));
        std::vector<float> buf(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
            const double s = std::sin(double(i) * (2.0 * M_PI) * double(o->root_freq) / rate + phi);
            // A sine of exactly zero takes the low level, which matters when a sample falls on a
            // crossing.
            buf[static_cast<size_t>(i)] = s > 0 ? 0.5f : -0.5f;
        }
        fir_filter_process(fir, buf.data(), buf.data(), n, 0);
        for (filter* s : st) iir_filter_process(s, buf.data(), buf.data(), n, 0);
        std::copy(buf.begin() + 100 + 7 * l, buf.end(), o->wav->samples.begin());
    }
    filter_free(fir);
    for (filter* s : st) filter_free(s);
}

// Both vector kernels (the 256-bit one runs only where the processor has AVX).
const bool kWide[] = {true, false};

// Runs the default chain settings at three rates, with a fresh pair of equally seeded generators
// each time.
TEST(OstrelBank, MatchesThePlainFilterChainExactly) {
    for (bool wide : kWide) {
        for (int rate : {22050, 48000, 192000}) {
            ostrel_bank_kernel kernel;
            kernel.allow_avx = wide;
            ostrel_rng fast_rng, ref_rng;
            rng_seed(&fast_rng, 12345);
            rng_seed(&ref_rng, 12345);
            oscillators_bank_ptr fast(ostrel_bank_filtered(rate, &fast_rng, &kernel));
            // Allowing AVX is a permission, not a demand: on a processor without it both passes
            // use the narrower kernel.
            EXPECT_EQ(kernel.used_avx, wide && cpu_has_avx());
            // The square bank supplies lengths, frequencies and storage; reference_fill then
            // overwrites its samples.
            oscillators_bank_ptr ref(ostrel_bank_square(rate));
            reference_fill(ref.get(), &ref_rng);
            ASSERT_NE(fast, nullptr);
            for (int i = 0; i < OSTREL_NB_OSCS; ++i) {
                ASSERT_EQ(fast->oscs[size_t(i)]->wav->samples, ref->oscs[size_t(i)]->wav->samples)
                    << "oscillator " << i << " at " << rate << (wide ? ", 256-bit" : ", 128-bit");
            }
            // Seven draws per oscillator.
            EXPECT_EQ(fast_rng.state, ref_rng.state);
            // Equal states show that both paths drew alike; counting from the seed also fixes the
            // number, so a draw added to both would be caught.
            ostrel_rng counted;
            rng_seed(&counted, 12345);
            for (int d = 0; d < 7 * OSTREL_NB_OSCS; ++d) rng_rand(&counted);
            EXPECT_EQ(fast_rng.state, counted.state);
        }
    }
}

// The recursion cut into chains run side by side: each later chain, warmed up from rest, must
// meet its predecessor's end bit for bit; with no warm-up at all none does and every stretch is
// run again. Each way gives the plain chain's tables.
TEST(OstrelBank, ChainsMeetOrRunAgainAndMatchThePlainFilterChain) {
    const struct {
        bool wide, chains;
        int warmup;  // -1: the rate's own
    } ways[] = {{true, true, -1}, {false, true, -1}, {true, true, 0},
                {false, true, 0}, {true, false, -1}, {false, false, -1}};
    for (int rate : {22050, 96000}) {
        ostrel_rng ref_rng;
        rng_seed(&ref_rng, 4242);
        oscillators_bank_ptr ref(ostrel_bank_square(rate));
        reference_fill(ref.get(), &ref_rng);
        for (const auto& w : ways) {
            ostrel_bank_kernel kernel;
            kernel.allow_avx = w.wide;
            kernel.allow_chains = w.chains;
            kernel.warmup = w.warmup;
            ostrel_rng rng;
            rng_seed(&rng, 4242);
            oscillators_bank_ptr fast(ostrel_bank_filtered(rate, &rng, &kernel));
            ASSERT_NE(fast, nullptr);
            const std::string way = std::to_string(rate) + (w.wide ? " wide" : " narrow") +
                                    (w.chains ? " chains" : " one chain") + " warm-up " +
                                    std::to_string(w.warmup);
            if (w.chains) {
                // At least four chains must really run, or the comparison would say nothing about
                // joining them.
                EXPECT_GE(kernel.chains, 4) << way;
                // The first chain starts from the true beginning and needs no rerun, so without a
                // warm-up four chains would give three reruns.
                EXPECT_EQ(kernel.reruns, w.warmup == 0 ? kernel.chains - 1 : 0) << way;
            } else {
                EXPECT_EQ(kernel.chains, 1) << way;
                EXPECT_EQ(kernel.reruns, 0) << way;
            }
            for (int i = 0; i < OSTREL_NB_OSCS; ++i) {
                ASSERT_EQ(fast->oscs[size_t(i)]->wav->samples, ref->oscs[size_t(i)]->wav->samples)
                    << "oscillator " << i << ", " << way;
            }
        }
    }
}

// Banks of a few oscillators: short inputs where the filters' bounding runs may never meet, a
// single wave, and a bank starting high (every window holding several level changes).
TEST(OstrelBank, PartialBanksMatchThePlainFilterChain) {
    // The second and third cases both end at oscillator 60, one taking 58 to 60 and the other 40
    // to 60.
    const struct {
        int rate, first, count;
    } cases[] = {{44100, 0, 1}, {44100, 58, 3}, {22050, 40, 21}, {96000, 12, 2}};
    for (bool wide : kWide) {
        for (const auto& c : cases) {
            ostrel_bank_kernel kernel;
            kernel.allow_avx = wide;
            oscillators_bank_ptr fast(ostrel_bank_square(c.rate)), ref(ostrel_bank_square(c.rate));
            for (oscillators_bank_ptr* b : {&fast, &ref}) {
                oscillators_bank* bank = b->get();
                // The wanted oscillators are moved out before the vector is replaced, which
                // releases the rest. The stored count has to follow the vector's new size.
                std::vector<oscillator_ptr> kept;
                for (int i = c.first; i < c.first + c.count; ++i)
                    kept.push_back(std::move(bank->oscs[static_cast<size_t>(i)]));
                bank->oscs = std::move(kept);
                bank->nb_oscs = c.count;
            }
            ostrel_rng fast_rng, ref_rng;
            rng_seed(&fast_rng, 777);
            rng_seed(&ref_rng, 777);
            // Success hands back the very pointer passed in, which the smart pointer still owns,
            // so the result must not be wrapped a second time.
            ASSERT_EQ(drask_bank_filtered(fast.get(), c.rate, &fast_rng, &kernel), fast.get());
            reference_fill(ref.get(), &ref_rng);
            for (int i = 0; i < c.count; ++i) {
                ASSERT_EQ(fast->oscs[size_t(i)]->wav->samples, ref->oscs[size_t(i)]->wav->samples)
                    << "oscillator " << c.first + i << " at " << c.rate
                    << (wide ? ", 256-bit" : ", 128-bit");
            }
        }
    }
}

// A phase draw of 0 puts sample 0, and at 22050 Hz every half period of G_2 (exactly 900
// samples at 176400 Hz), right on a zero crossing, where sin decides the sign of one sample
// only.
TEST(OstrelBank, ZeroPhaseDrawMatchesThePlainFilterChain) {
    // Counting from zero, oscillator 7 takes draws 49 to 55, and its phase is number 55.
    const int g2 = 7, draw = 7 * g2 + 6;  // the phase is each oscillator's seventh draw
    uint32_t seed = 1;
    // Tries seeds in turn until that draw is 0, so the test does not depend on a hand-picked seed.
    for (;; ++seed) {
        ostrel_rng probe;
        rng_seed(&probe, seed);
        int r = -1;
        for (int d = 0; d <= draw; ++d) r = rng_rand(&probe);
        if (r == 0) break;
    }
    ostrel_rng fast_rng, ref_rng;
    rng_seed(&fast_rng, seed);
    rng_seed(&ref_rng, seed);
    oscillators_bank_ptr fast(ostrel_bank_filtered(22050, &fast_rng));
    oscillators_bank_ptr ref(ostrel_bank_square(22050));
    reference_fill(ref.get(), &ref_rng);
    ASSERT_NE(fast, nullptr);
    for (int i = 0; i < OSTREL_NB_OSCS; ++i) {
        ASSERT_EQ(fast->oscs[size_t(i)]->wav->samples, ref->oscs[size_t(i)]->wav->samples)
            << "oscillator " << i << ", seed " << seed;
    }
}

double peak(const oscillator* o) {
    double p = 0.0;
    for (float s : o->wav->samples) p = std::max(p, double(std::fabs(s)));
    return p;
}

TEST(OstrelBank, EveryRateBuildsBoundedTablesWithItsLengths) {
    for (int rate : oscillator_rates) {
        oscillators_bank_ptr bank = build(rate, 99);
        ASSERT_NE(bank, nullptr) << rate;
        oscillators_bank_ptr square(ostrel_bank_square(rate));
        for (int i = 0; i < OSTREL_NB_OSCS; ++i) {
            const oscillator* o = bank->oscs[size_t(i)].get();
            EXPECT_EQ(o->sample_rate, uint32_t(8 * rate));
            EXPECT_EQ(o->wav->sample_long, square->oscs[size_t(i)]->wav->sample_long);
            for (float s : o->wav->samples) ASSERT_TRUE(s >= -1.0f && s <= 1.0f) << s;
            // The lower bound catches a silent table, which would satisfy the range check.
            EXPECT_GT(peak(o), 0.01) << i << " at " << rate;
        }
        // RC low-passes cut the fundamentals of the high notes.
        EXPECT_LT(peak(bank->oscs[60].get()), 0.6 * peak(bank->oscs[0].get())) << rate;
    }
}

TEST(OstrelBank, ANewBankDiffersFromTheLast) {
    ostrel_rng rng;
    rng_seed(&rng, 2024);
    oscillators_bank_ptr first(ostrel_bank_filtered(44100, &rng));
    // The generator is not seeded again, so the second bank continues the stream with new
    // component values and phases.
    oscillators_bank_ptr second(ostrel_bank_filtered(44100, &rng));
    int differing = 0;
    for (int i = 0; i < OSTREL_NB_OSCS; ++i) {
        differing += first->oscs[size_t(i)]->wav->samples != second->oscs[size_t(i)]->wav->samples;
    }
    EXPECT_EQ(differing, OSTREL_NB_OSCS);
    // The same seed gives the same bank.
    EXPECT_EQ(build(44100, 2024)->oscs[33]->wav->samples, first->oscs[33]->wav->samples);
}

TEST(OstrelBank, UnsupportedRatesGiveNoBankAndOneLine) {
    for (int rate : {32000, 8000, 0}) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(build(rate, 1), nullptr);
        const std::string out = testing::internal::GetCapturedStderr();
        EXPECT_NE(out.find("not supported"), std::string::npos) << out;
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    }
    // A bank whose table rate has no FIR set is released, not returned.
    oscillators_bank* odd = new oscillators_bank;
    // A raw pointer, because the failing call below takes the bank over and frees it; deleting it
    // here as well would free it twice.
    odd->nb_oscs = 1;
    odd->oscs.push_back(oscillator_create_from_spec(0, oscillator_specs[33], 8 * 32000));
    ostrel_rng rng;
    testing::internal::CaptureStderr();
    EXPECT_EQ(drask_bank_filtered(odd, 32000, &rng), nullptr);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("not supported"), std::string::npos);
}

}  // namespace
