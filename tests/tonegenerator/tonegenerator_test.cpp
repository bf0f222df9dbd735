/*
 * Tests the tone generator through its block cycle: oscillators are registered as held or with
 * per-frame weights, a range of them is mixed into a buffer, the lists are reset and the frame
 * counter moves on. Most tests replace the real bank with short ramp tables, so each output frame
 * can be compared with a value computed from exact integer positions. Others cover the order of
 * rate and block size calls, a rate that has no bank, and a rate change prepared apart and then
 * adopted. The last one runs the real bank and looks for the expected fundamental in half a second
 * of output.
 */
#include "tonegenerator/tonegenerator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ostrel/ostrel_bank.h"

namespace {

// Host rate 3000 Hz, tables at 8000 Hz: frame j reads table position 8 j / 3, which visits
// every third of a sample, the loop end included. Oscillator i holds a ramp of 15 + i samples,
// s[k] = 0.1 k + 0.01 i, so the jump from the last sample back to the first is large.
constexpr int FS = 3000;
constexpr uint32_t TABLE_RATE = 8000;

int table_length(int i) {
    return 15 + i;
}
float table_value(int i, int k) {
    return 0.1f * k + 0.01f * i;
}

// Reaches ramp_bank through the user pointer, so a test can tell how often the tone generator
// asked for a bank.
struct supplier_state {
    int calls = 0;
    int last_rate = 0;
    bool fail = false;
};

// The tables stay at 8000 Hz whatever rate is asked for, so the host rate alone sets the reading
// step: 8/3 samples per frame at 3000 Hz, 4/3 at 6000 Hz. The bank is handed over by raw pointer
// and nothing here keeps it, so the receiver has to own it.
oscillators_bank* ramp_bank(void* user, int rate) {
    supplier_state* st = static_cast<supplier_state*>(user);
    ++st->calls;
    st->last_rate = rate;
    if (st->fail) return nullptr;
    oscillators_bank* bank = new oscillators_bank;
    bank->nb_oscs = OSTREL_NB_OSCS;
    bank->name = "ramps";
    for (int i = 0; i < OSTREL_NB_OSCS; ++i) {
        oscillator_ptr o = std::make_unique<oscillator>();
        o->wav = std::make_unique<wave>();
        o->wav->sample_long = table_length(i);
        for (int k = 0; k < table_length(i); ++k) o->wav->samples.push_back(table_value(i, k));
        o->number = static_cast<uint32_t>(i);
        o->sample_rate = TABLE_RATE;
        bank->oscs.push_back(std::move(o));
    }
    return bank;
}

// Oscillator i at absolute frame m since the rate change, from exact rational arithmetic.
double expected(int i, uint64_t m) {
    const int n = table_length(i);
    // Taking the remainder before dividing keeps the position exact however large m grows. For i =
    // 0 and m = 28: 224000 mod 45000 = 44000, which gives k = 14 and f = 2000 / 3000.
    const uint64_t num = (m * TABLE_RATE) % (static_cast<uint64_t>(n) * FS);  // position x FS
    const int k = static_cast<int>(num / FS);
    const double f = static_cast<double>(num % FS) / FS;
    const double a = table_value(i, k);
    // The sample after the last one is the first, since the table is a loop.
    const double next = (k == n - 1) ? table_value(i, 0) : table_value(i, k + 1);
    return a + f * (next - a);
}

// Gives each test a fresh tone generator at 3000 Hz with blocks of 128 frames. The supplier is set
// before the rate because announcing a rate is what asks for a bank, so one call is already
// counted when a test body starts.
class ToneGenerator : public testing::Test {
  protected:
    void SetUp() override {
        tg.reset(tonegenerator_create("ORGAN TG"));
        tg->get_bank = ramp_bank;
        tg->get_bank_user = &supplier;
        tonegenerator_set_sampling_rate(tg.get(), FS);
        tonegenerator_set_block_size(tg.get(), 128);
    }
    // Looked up anew on each call, because growing the block size replaces the buffers and would
    // leave a stored pointer dangling.
    const float* weights(int osc) { return tg->non_sustained_oscillators_conductance[size_t(osc)]; }

    // Declared before tg and therefore destroyed after it, so the user pointer given to the tone
    // generator stays valid for its whole life.
    supplier_state supplier;
    tonegenerator_ptr tg;
};

TEST_F(ToneGenerator, SustainedAdditionsSumPerOscillator) {
    tone_generator_add_sustained_oscillator(tg.get(), 30, 0.00001f);
    tone_generator_add_sustained_oscillator(tg.get(), 31, 0.5f);
    tone_generator_add_sustained_oscillator(tg.get(), 30, 0.00001f);
    // The count is of distinct oscillators: the third call finds the entry of 30 and adds to its
    // weight, however small that weight is.
    ASSERT_EQ(tg->nb_sustained_oscs, 2);
    EXPECT_EQ(tg->sustained_oscillators[0], 30);
    EXPECT_FLOAT_EQ(tg->sustained_oscillators_conductance[0], 0.00002f);
    tone_generator_add_sustained_oscillator(tg.get(), 61, 1.0f);  // beyond the bank: ignored
    EXPECT_EQ(tg->nb_sustained_oscs, 2);
}

TEST_F(ToneGenerator, NonSustainedSpanWritesOnlyItsFrames) {
    // A null envelope stands for a constant 1. Frames 100 to 127 are the last of the block, so a
    // span one frame too long would leave the buffer.
    tone_generator_add_non_sustained_oscillator(tg.get(), 5, 100, 28, nullptr, 0.00001f);
    const float env[4] = {1.0f, 0.5f, 0.25f, 0.0f};
    tone_generator_add_non_sustained_oscillator(tg.get(), 5, 10, 4, env, 2.0f);
    EXPECT_EQ(tg->nb_non_sustained_oscs, 1);
    for (int i = 0; i < 128; ++i) {
        // The envelope span covers frames 10 to 13 with the weights 2, 1, 0.5 and 0. Exact
        // comparison works because doubling a float does not round here.
        const float want = i >= 100 ? 0.00001f : (i >= 10 && i < 14) ? env[i - 10] * 2.0f : 0.0f;
        ASSERT_EQ(weights(5)[i], want) << i;
    }
    // The reset has to zero the weights as well as the lists, or the next block would add to what
    // this one left.
    tonegenerator_reset_sustain(tg.get());
    for (int i = 0; i < 128; ++i) ASSERT_EQ(weights(5)[i], 0.0f) << i;
}

// Oscillator 3 sustained (0.25) and, from frame 40, non-sustained (+1.0): one read, weight the
// sum. Oscillator 4 first sounds at frame 40 where it would have been all along. Block 1 starts
// at frame 256 since the rate change, to check the phase follows the frame counter.
TEST_F(ToneGenerator, MixingReadsEachOscillatorOnceWithSummedWeights) {
    tg->global_phase_index = 256;
    tone_generator_add_sustained_oscillator(tg.get(), 3, 0.25f);
    tone_generator_add_non_sustained_oscillator(tg.get(), 3, 40, 88, nullptr, 1.0f);
    tone_generator_add_non_sustained_oscillator(tg.get(), 4, 40, 88, nullptr, 0.5f);
    std::vector<float> out(128, 0.0f);
    tone_generator_next(tg.get(), out.data(), 0, 60);
    for (int j = 0; j < 128; ++j) {
        // The phase comes from the frame counter, not from when an oscillator was registered, so
        // oscillator 4 is expected at 256 + j even though it only starts at j = 40.
        const double want = expected(3, 256 + j) * (j >= 40 ? 1.25 : 0.25) +
                            (j >= 40 ? 0.5 * expected(4, 256 + j) : 0.0);
        ASSERT_NEAR(out[size_t(j)], want, 1e-5) << j;
    }
}

TEST_F(ToneGenerator, LoopEndInterpolatesTowardsTheFirstSample) {
    // Oscillator 0 (15 samples): frame 28 reads position 224/3 = 4 loops + 14 2/3.
    tone_generator_add_sustained_oscillator(tg.get(), 0, 1.0f);
    std::vector<float> out(128, 0.0f);
    tone_generator_next(tg.get(), out.data(), 0, 0);
    const float last = table_value(0, 14), first = table_value(0, 0);
    // With last = 1.4 and first = 0 this is about 0.467. Reading on up the ramp instead of
    // wrapping would give about 1.467.
    EXPECT_NEAR(out[28], last + (2.0 / 3.0) * (first - last), 1e-6);
    EXPECT_NEAR(out[0], first, 1e-7);  // t = 0 right after the rate change
}

TEST_F(ToneGenerator, RangesAreDisjointAndResetForgetsUnrendered) {
    tone_generator_add_sustained_oscillator(tg.get(), 2, 1.0f);
    tone_generator_add_sustained_oscillator(tg.get(), 20, 1.0f);
    std::vector<float> manual(128, 0.0f), bass(128, 0.0f);
    tone_generator_next(tg.get(), manual.data(), 12, 60);
    for (int j = 0; j < 128; ++j) ASSERT_NEAR(manual[size_t(j)], expected(20, j), 1e-5);
    // Mixing moves a held oscillator's weight into its per-frame buffer and lists it there, so the
    // one entry is oscillator 20. Oscillator 2 lies outside 12 to 60 and is still only in the held
    // list.
    EXPECT_EQ(tg->nb_non_sustained_oscs, 1);  // oscillator 2 never reached its buffer
    tonegenerator_reset_sustain(tg.get());
    EXPECT_EQ(tg->nb_sustained_oscs, 0);
    EXPECT_EQ(tg->nb_non_sustained_oscs, 0);
    for (int i = 0; i < OSTREL_NB_OSCS; ++i) {
        EXPECT_EQ(tg->sustained_oscillators_conductance[size_t(i)], 0.0f);
        for (int j = 0; j < 128; ++j) ASSERT_EQ(weights(i)[j], 0.0f);
    }
    // Oscillator 2 was registered but not mixed before the reset, so its own range must now be
    // silent.
    tone_generator_next(tg.get(), bass.data(), 0, 11);
    for (float v : bass) ASSERT_EQ(v, 0.0f);
}

TEST_F(ToneGenerator, OneBlockOf128EqualsTwoOf64) {
    std::vector<float> whole(128, 0.0f), split(128, 0.0f);
    const float env[128] = {};
    // One whole block as a host would run it. The frame counter is moved on by hand at the end,
    // which makes the second block of 64 start at frame 1064, where the first one stopped.
    auto cycle = [&](float* dest, int frames) {
        tone_generator_add_sustained_oscillator(tg.get(), 7, 0.3f);
        tone_generator_add_sustained_oscillator(tg.get(), 45, 0.7f);
        // The envelope is all zeros, so this call must add nothing; only the next one, with weight
        // 0.2, shows up in the expected sum.
        tonegenerator_process(tg.get(), 9, dest, 0, frames, env, 1.0f);
        tonegenerator_process(tg.get(), 9, dest, 0, frames, nullptr, 0.2f);
        tone_generator_next(tg.get(), dest, 0, 60);
        tonegenerator_reset_sustain(tg.get());
        tg->global_phase_index += static_cast<uint32_t>(frames);
    };
    tg->global_phase_index = 1000;
    cycle(whole.data(), 128);
    // Back to the same starting frame, so that both runs read the same table positions.
    tg->global_phase_index = 1000;
    tonegenerator_set_block_size(tg.get(), 64);
    cycle(split.data(), 64);
    cycle(split.data() + 64, 64);
    for (int j = 0; j < 128; ++j) {
        ASSERT_NEAR(whole[size_t(j)], split[size_t(j)], 2e-6) << j;
        ASSERT_NEAR(whole[size_t(j)],
                    0.3 * expected(7, 1000 + j) + 0.7 * expected(45, 1000 + j) +
                        0.2 * expected(9, 1000 + j),
                    1e-5);
    }
}

TEST_F(ToneGenerator, RateChangeRestartsPhaseAndEmptiesLists) {
    tg->global_phase_index = 12345;
    tone_generator_add_sustained_oscillator(tg.get(), 8, 1.0f);
    tone_generator_add_non_sustained_oscillator(tg.get(), 9, 0, 128, nullptr, 1.0f);
    float* before = tg->non_sustained_oscillators_conductance[9];
    tonegenerator_set_sampling_rate(tg.get(), FS);
    // One call from SetUp and one from here: announcing the rate already in use still fetches a
    // bank and restarts everything.
    EXPECT_EQ(supplier.calls, 2);
    EXPECT_EQ(tg->global_phase_index, 0u);
    EXPECT_EQ(tg->nb_sustained_oscs, 0);
    EXPECT_EQ(tg->nb_non_sustained_oscs, 0);
    EXPECT_EQ(tg->non_sustained_oscillators_conductance[9], before);  // the buffers stay
    for (int j = 0; j < 128; ++j) ASSERT_EQ(before[j], 0.0f);
}

TEST_F(ToneGenerator, BlockSizeWithinCapacityKeepsStorage) {
    float* before = tg->non_sustained_oscillators_conductance[0];
    tonegenerator_set_block_size(tg.get(), 128);
    tonegenerator_set_block_size(tg.get(), 32);
    EXPECT_EQ(tg->block_size, 32);
    EXPECT_EQ(tg->non_sustained_oscillators_conductance[0], before);
    tonegenerator_set_block_size(tg.get(), 1024);  // growth: every buffer anew, all zero
    EXPECT_EQ(tg->p_buffers->capacity, 1024);
    for (int i = 0; i < OSTREL_NB_OSCS; ++i) {
        // After growth the table of pointers has to follow the new storage; an old entry would
        // point into freed memory.
        ASSERT_EQ(tg->non_sustained_oscillators_conductance[size_t(i)],
                  tg->p_buffers->buffers[size_t(i)].data());
    }
}

TEST(ToneGeneratorOrder, BlockSizeBeforeTheFirstRateStillMakesBuffers) {
    supplier_state supplier;
    tonegenerator_ptr tg(tonegenerator_create("ORGAN TG"));
    tg->get_bank = ramp_bank;
    tg->get_bank_user = &supplier;
    tonegenerator_set_block_size(tg.get(), 256);
    tonegenerator_set_sampling_rate(tg.get(), FS);
    ASSERT_EQ(tg->p_buffers->nb_buffers, OSTREL_NB_OSCS);
    ASSERT_GE(tg->p_buffers->capacity, 256);
    // The span ends exactly at frame 256, so it only fits if the size announced before the bank
    // existed was remembered.
    tone_generator_add_non_sustained_oscillator(tg.get(), 60, 200, 56, nullptr, 1.0f);
    std::vector<float> out(256, 0.0f);
    tone_generator_next(tg.get(), out.data(), 0, 60);
    EXPECT_EQ(out[199], 0.0f);
    EXPECT_NEAR(out[255], expected(60, 255), 1e-5);
}

// The real supplier at a rate it cannot serve: one line, silence, the voice rendering may go on
// registering oscillators; the next supported rate sounds again.
TEST(ToneGeneratorOrder, UnsupportedRateRendersSilence) {
    // Outlives tg, which holds its address as the supplier's user pointer.
    ostrel_rng rng;
    tonegenerator_ptr tg(tonegenerator_create("ORGAN TG"));
    tg->get_bank = [](void* user, int rate) {
        return ostrel_bank_filtered(rate, static_cast<ostrel_rng*>(user));
    };
    tg->get_bank_user = &rng;
    tonegenerator_set_block_size(tg.get(), 64);
    testing::internal::CaptureStdout();
    tonegenerator_set_sampling_rate(tg.get(), 32000);
    const std::string line = testing::internal::GetCapturedStdout();
    EXPECT_NE(line.find("32000"), std::string::npos) << line;
    EXPECT_NE(line.find("not supported"), std::string::npos) << line;
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
    EXPECT_EQ(tg->oscs_bank, nullptr);
    std::vector<float> out(64, 0.0f);
    // Goes through each way of registering and rendering, since all of them must cope with a
    // missing bank. The output is not cleared between cycles, but the first cycle leaves it all
    // zero, so the energy measured later comes from the second alone.
    auto cycle = [&]() {
        tone_generator_add_sustained_oscillator(tg.get(), 33, 1.0f);
        tone_generator_add_non_sustained_oscillator(tg.get(), 40, 0, 64, nullptr, 1.0f);
        tonegenerator_process(tg.get(), 5, out.data(), 0, 64, nullptr, 1.0f);
        tone_generator_next(tg.get(), out.data(), 0, 60);
        tonegenerator_reset_sustain(tg.get());
    };
    cycle();
    for (float v : out) ASSERT_EQ(v, 0.0f);
    tonegenerator_set_sampling_rate(tg.get(), 44100);
    ASSERT_NE(tg->oscs_bank, nullptr);
    cycle();
    double energy = 0.0;
    for (float v : out) energy += double(v) * v;
    EXPECT_GT(energy, 0.01);
}

TEST(ToneGeneratorOrder, PrepareLeavesTheToneGeneratorAlone) {
    supplier_state supplier;
    tonegenerator_ptr tg(tonegenerator_create("ORGAN TG"));
    tg->get_bank = ramp_bank;
    tg->get_bank_user = &supplier;
    tonegenerator_set_sampling_rate(tg.get(), FS);
    tonegenerator_set_block_size(tg.get(), 64);
    tg->global_phase_index = 99;
    oscillators_bank* old_bank = tg->oscs_bank.get();
    tonegenerator_rate_prep prep;
    // The new bank is built in prep while tg keeps playing from the old one.
    tonegenerator_prepare_sampling_rate(tg.get(), 6000, &prep);
    EXPECT_EQ(tg->oscs_bank.get(), old_bank);
    EXPECT_EQ(tg->global_phase_index, 99u);
    EXPECT_EQ(prep.p_buffers, nullptr);  // the buffers exist already
    tonegenerator_adopt_sampling_rate(tg.get(), &prep);
    EXPECT_EQ(tg->sample_rate, 6000);
    // Adopting swaps the banks: the old one ends up in prep and lives until the release below, so
    // it is not freed during the adoption.
    EXPECT_EQ(prep.bank.get(), old_bank);
    EXPECT_NE(tg->oscs_bank.get(), old_bank);
    tonegenerator_rate_prep_release(&prep);
    EXPECT_EQ(prep.bank, nullptr);
}

}  // namespace

namespace {

// Power of x at a single frequency by the Goertzel recurrence: a two-state resonator runs over the
// samples and the squared magnitude follows from its last two states, without complex numbers. At
// a quarter of the rate c is 0, and the input 1, 0, 0, 0 ends with s1 = 0 and s2 = -1, a power of
// 1. The result is not scaled by length, so compare only values taken from the same x.
double goertzel_power(const std::vector<float>& x, double freq, int rate) {
    const double w = 2.0 * M_PI * freq / rate;
    const double c = 2.0 * std::cos(w);
    double s1 = 0.0, s2 = 0.0;
    for (float v : x) {
        const double s0 = v + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - c * s1 * s2;
}

// A_4 (oscillator 33, MIDI note 57) through the real bank at every host rate: its fundamental
// sits at R / N for that rate's table (R eight times the rate), clearly above its neighbourhood.
TEST(ToneGeneratorRates, NoteFiftySevenSoundsAtTableRateOverLength) {
    for (int rate : oscillator_rates) {
        ostrel_rng rng;
        tonegenerator_ptr tg(tonegenerator_create("ORGAN TG"));
        tg->get_bank = [](void* user, int r) {
            return ostrel_bank_filtered(r, static_cast<ostrel_rng*>(user));
        };
        tg->get_bank_user = &rng;
        tonegenerator_set_sampling_rate(tg.get(), rate);
        tonegenerator_set_block_size(tg.get(), 512);
        ASSERT_NE(tg->oscs_bank, nullptr) << rate;
        const oscillator* a4 = tg->oscs_bank->oscs[33].get();
        const double f0 = double(a4->sample_rate) / a4->wav->sample_long;
        // Half a second separates frequencies about 2 Hz apart, just enough for the 1 % offsets
        // below, which are about 2.2 Hz at a fundamental near 220 Hz.
        std::vector<float> out(static_cast<size_t>(rate / 2), 0.0f);  // half a second
        for (size_t at = 0; at < out.size(); at += 512) {
            // The last block may be shorter: at 44100 Hz, 22050 frames are 43 blocks of 512 and
            // one of 34.
            const int n = static_cast<int>(std::min<size_t>(512, out.size() - at));
            tone_generator_add_sustained_oscillator(tg.get(), 33, 1.0f);
            // Announced after the oscillator is registered, so the test relies on the registration
            // surviving it. n is at most 512, the size set above, so the buffers need not grow.
            tonegenerator_set_block_size(tg.get(), n);
            tone_generator_next(tg.get(), out.data() + at, 12, 60);
            tonegenerator_reset_sustain(tg.get());
            // Without this each block would start again at phase 0, and the jumps at the block
            // edges would blur the spectral line.
            tg->global_phase_index += static_cast<uint32_t>(n);
        }
        const double at_f0 = goertzel_power(out, f0, rate);
        for (double off : {-0.01, 0.01, -0.02, 0.02}) {
            EXPECT_GT(at_f0, 20.0 * goertzel_power(out, f0 * (1.0 + off), rate))
                << rate << " Hz, offset " << off;
        }
    }
}

}  // namespace
