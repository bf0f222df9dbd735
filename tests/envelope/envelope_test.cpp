/*
 * Checks the gain tables that an envelope builds from a nominal length, a real length and a
 * sampling rate. Setting the rate or changing the lengths turns milliseconds into samples and
 * rebuilds the table: the generator's curve over the nominal part, then its end value held to the
 * real length. The generator must therefore be in place before the rate is set. A table can also
 * be prepared aside for another rate and swapped in, which must give the same result as a direct
 * rebuild. The last test looks entries up by gain.
 */
#include "envelope/envelope.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(Envelope, LengthsInSamples) {
    struct Case {
        int rate;
        float nominal_ms, real_ms;
        uint32_t sample_long, real_sample_long;
    };
    // Fractions of a sample are dropped: 3 ms at 44100 Hz is 132.3 and gives 132, and 10 ms at
    // 22050 Hz is 220.5 and gives 220. A zero or negative rate, a zero length or NAN must all end
    // as an empty table, not as a huge unsigned length.
    const Case cases[] = {
        {44100, 3.0f, 3.0f, 132, 132},
        {44100, 30.0f, 30.0f, 1323, 1323},
        {48000, 3.0f, 3.0f, 144, 144},
        {22050, 3.0f, 10.0f, 66, 220},
        {0, 3.0f, 3.0f, 0, 0},
        {44100, 0.0f, 0.0f, 0, 0},
        {-44100, 3.0f, 3.0f, 0, 0},
        {44100, NAN, NAN, 0, 0},
        // A real length below the nominal one is raised to it.
        {44100, 3.0f, 1.0f, 132, 132},
    };
    for (const Case& c : cases) {
        envelope* env = envelope_create("E", c.nominal_ms, c.real_ms);
        // Creation alone fixes no length in samples; that needs a rate.
        EXPECT_EQ(env->real_sample_long, 0u);
        envelope_set_sampling_rate(env, c.rate);
        EXPECT_EQ(env->sample_long, c.sample_long) << c.rate << " " << c.nominal_ms;
        EXPECT_EQ(env->real_sample_long, c.real_sample_long) << c.rate << " " << c.real_ms;
        EXPECT_EQ(env->p_env_buffer.size(), c.real_sample_long);
        envelope_free(env);
    }
}

TEST(Envelope, GeneratorsAgainstTheirCurvesAndEndValues) {
    struct Case {
        envelope_generator gen;
        float end_value;
        double (*curve)(uint32_t i, uint32_t n);
    };
    const Case cases[] = {
        {envelope_generate_linear_up, 1.0f,
         [](uint32_t i, uint32_t n) { return double(float(i) / float(n)); }},
        {envelope_generate_linear_down, 0.0f,
         [](uint32_t i, uint32_t n) { return double(1.0f - float(i) / float(n)); }},
        {envelope_generate_exp_up, 1.0f,
         [](uint32_t i, uint32_t n) { return 1.0 - std::exp(-10.0 * i / n); }},
        {envelope_generate_exp_down, 0.0f,
         [](uint32_t i, uint32_t n) { return 1.0 - std::exp(-10.0 * (n - i) / n); }},
    };
    for (const Case& c : cases) {
        // 3 ms of curve and 5 ms of table at 44100 Hz: 132 curve entries, 88 of end value.
        envelope* env = envelope_create("E", 3.0f, 5.0f);
        // Assigned before the rate, because setting the rate is what runs the generator.
        env->callback_generate = c.gen;
        envelope_set_sampling_rate(env, 44100);
        ASSERT_EQ(env->sample_long, 132u);
        ASSERT_EQ(env->real_sample_long, 220u);
        for (uint32_t i = 0; i < 132; ++i) {
            // Exact: the curve in double precision, rounded once when stored.
            ASSERT_EQ(env->p_env_buffer[i], static_cast<float>(c.curve(i, 132))) << i;
        }
        // The tail holds the end value itself, not the curve's last point: a linear rise stops at
        // 131/132 in entry 131 and is exactly 1 from entry 132 on.
        for (uint32_t i = 132; i < 220; ++i) ASSERT_EQ(env->p_env_buffer[i], c.end_value);
        envelope_free(env);
    }
    // Landmarks: a rise starts at 0, a linear fall at 1, the exponential fall ends at
    // 1 - exp(-10 / n).
    envelope* env = envelope_create("E", 3.0f, 3.0f);
    env->callback_generate = envelope_generate_exp_down;
    envelope_set_sampling_rate(env, 44100);
    // The last curve entry has n - i = 1, so it is 1 - exp(-10/132), about 0.073. The exponential
    // fall does not reach 0 within its curve; only a held tail brings it there.
    EXPECT_FLOAT_EQ(env->p_env_buffer[131], float(1.0 - std::exp(-10.0 / 132)));
    envelope_free(env);
}

TEST(Envelope, RebuildsOnEveryChangeAndTheDefaultGeneratorIsALinearRise) {
    envelope* env = envelope_create("E", 3.0f, 3.0f);
    envelope_set_sampling_rate(env, 44100);
    EXPECT_EQ(env->p_env_buffer[0], 0.0f);
    // Entry 66 of 132 is the middle of the rise, 66/132 = 0.5, which tells the linear default from
    // an exponential rise.
    EXPECT_FLOAT_EQ(env->p_env_buffer[66], 0.5f);
    envelope_set_sampling_rate(env, 48000);
    EXPECT_EQ(env->real_sample_long, 144u);
    // A value no generator yields marks the table, so a skipped rebuild would leave it visible.
    env->p_env_buffer[10] = 99.0f;
    envelope_update_second_long(env, 3.0f, 3.0f);  // same values: still rebuilt
    EXPECT_NE(env->p_env_buffer[10], 99.0f);
    // The real length of 2 ms is below the nominal 10 ms and is raised to it, giving 48000 * 0.010
    // = 480 samples.
    envelope_update_second_long(env, 10.0f, 2.0f);
    EXPECT_EQ(env->real_m_second_long, 10.0f);
    EXPECT_EQ(env->real_sample_long, 480u);
    envelope_free(env);
}

TEST(Envelope, PreparedTableEqualsADirectRebuildAndAdoptionHandsTheOldOneBack) {
    envelope* env = envelope_create("E", 3.0f, 4.0f);
    env->callback_generate = envelope_generate_exp_up;
    envelope_set_sampling_rate(env, 44100);
    // A copy, since the envelope's own buffer is about to be exchanged.
    const std::vector<float> old = env->p_env_buffer;

    envelope_table table;
    envelope_prepare_sampling_rate(env, 48000, &table);
    EXPECT_EQ(env->p_env_buffer, old);  // the envelope itself is untouched
    // Adoption is an exchange: the envelope takes the new buffer, lengths and rate, and the table
    // comes back holding the previous buffer and its 44100 Hz, so the old storage is the caller's
    // to release.
    envelope_adopt_table(env, &table);
    EXPECT_EQ(table.p_env_buffer, old);
    EXPECT_EQ(table.sampling_rate, 44100);

    envelope* direct = envelope_create("D", 3.0f, 4.0f);
    direct->callback_generate = envelope_generate_exp_up;
    envelope_set_sampling_rate(direct, 48000);
    EXPECT_EQ(env->sampling_rate, 48000);
    EXPECT_EQ(env->sample_long, direct->sample_long);
    EXPECT_EQ(env->real_sample_long, direct->real_sample_long);
    EXPECT_EQ(env->p_env_buffer, direct->p_env_buffer);
    envelope_free(direct);
    envelope_free(env);
}

}  // namespace

namespace {

// The entry nearest a gain, in a rising and in a falling table with a held tail.
TEST(Envelope, NearestEntryToAGain) {
    // A gain outside the table's range gets the entry at the near end. A tie goes to the lower
    // index: 0.375 lies midway between 0.25 and 0.5 and gives 1. Among equal held values the first
    // wins, so 0.9 in the rise gives 4, not 5, and 0.1 in the fall gives 4 because 0 is nearer
    // than 0.25.
    struct Case {
        envelope_generator gen;
        float gain;
        uint32_t entry;
    };
    // 1 ms nominal, 1.5 ms real at 4000 Hz: rise 0 .25 .5 .75 1 1, fall 1 .75 .5 .25 0 0.
    const Case cases[] = {
        {envelope_generate_linear_up, -1.0f, 0},  {envelope_generate_linear_up, 0.1f, 0},
        {envelope_generate_linear_up, 0.2f, 1},   {envelope_generate_linear_up, 0.375f, 1},
        {envelope_generate_linear_up, 0.9f, 4},   {envelope_generate_linear_up, 2.0f, 4},
        {envelope_generate_linear_down, 2.0f, 0}, {envelope_generate_linear_down, 0.8f, 1},
        {envelope_generate_linear_down, 0.1f, 4}, {envelope_generate_linear_down, -1.0f, 4},
    };
    for (const Case& c : cases) {
        envelope* env = envelope_create("E", 1.0f, 1.5f);
        env->callback_generate = c.gen;
        envelope_set_sampling_rate(env, 4000);
        ASSERT_EQ(env->p_env_buffer.size(), 6u);
        EXPECT_EQ(envelope_nearest_entry(env, c.gain), c.entry) << c.gain;
        envelope_free(env);
    }
    // An empty table also answers 0, which is no readable entry there, so a caller must check the
    // size before using the index.
    envelope* empty = envelope_create("E", 0.0f, 0.0f);
    envelope_set_sampling_rate(empty, 44100);
    EXPECT_EQ(envelope_nearest_entry(empty, 0.5f), 0u);
    envelope_free(empty);
}

}  // namespace
