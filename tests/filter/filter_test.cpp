/*
 * Checks filter design, rate selection and processing for the recursive and the FIR filters. A
 * filter keeps separate coefficients and state for each rate it was created with, and selecting a
 * rate points it at that set, so a rate is normally chosen before a design is made or a block is
 * run. Designs are compared with known coefficients or through the frequency response computed
 * from them. Processing is compared with values worked by hand or with a second filter taken along
 * another path. Cascades also need a block size that covers the longest block, since their
 * sections hand the signal on through a scratch buffer.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "filter/iir_filter.h"

namespace {

const int kRates[] = {22050, 44100, 48000};

// The stages count the sections after the first, so 0 gives a single section. No rate is selected
// yet; the caller does that before designing.
filter_ptr make_iir(unsigned order, unsigned stages = 0) {
    return filter_ptr(iir_filter_create("test", order, stages, 3, kRates));
}

// The fixed start value makes every call return the same sequence, beginning near -0.9592, so
// separate filters can be given identical input. Samples lie in [-1, 1).
std::vector<float> noise(int n) {
    std::vector<float> v(n);
    uint32_t s = 12345;
    for (float& x : v) {
        s = s * 1664525u + 1013904223u;
        x = static_cast<float>(s >> 8) / 8388608.0f - 1.0f;
    }
    return v;
}

// The relative part allows for reference values printed to about six digits: 0.969531 may be off
// by some 0.00002. The small absolute part keeps the check usable where zero is expected.
void expect_close(float actual, double expected, const char* what) {
    EXPECT_NEAR(actual, expected, 2e-5 * std::fabs(expected) + 1e-9) << what;
}

// Published design values, each at one rate.
struct DesignCase {
    const char* label;
    unsigned order;
    int rate;
    // Runs after the rate has been selected, so the same design can be listed at several rates
    // with different results.
    std::function<void(filter*)> design;
    std::vector<double> b;
    std::vector<double> a;  // a[0] included only where the design leaves a checked value
};

TEST(FilterDesign, MatchesPublishedCoefficients) {
    // The 6k and 2.2n low-pass has its corner at about 12057 Hz. That lies above the 11025 Hz a
    // rate of 22050 can carry, so the design leaves zeros there while it works at 48000. For the
    // biquad, a[0] keeps the divisor 1.01019 and the other coefficients are stored already divided
    // by it.
    const DesignCase cases[] = {
        {"first-order high-pass 240 Hz",
         1,
         48000,
         [](filter* f) { iir_filter_set_coeff_first_order(f, 240.0f, IIR_HIGH); },
         {0.969531, -0.969531},
         {0.0, -0.939063}},
        {"first-order high-pass 240 Hz",
         1,
         22050,
         [](filter* f) { iir_filter_set_coeff_first_order(f, 240.0f, IIR_HIGH); },
         {0.935896, -0.935896},
         {0.0, -0.871791}},
        {"first-order low-pass 200 Hz",
         1,
         44100,
         [](filter* f) { iir_filter_set_coeff_first_order(f, 200.0f, IIR_LOW); },
         {0.0277130, 0.0277130},
         {0.0, -0.944574}},
        {"RC low-pass 100k 47n",
         1,
         48000,
         [](filter* f) { iir_filter_set_coeff_rc_first_order(f, 100000.0f, 47e-9f, IIR_LOW); },
         {0.00221141, 0.00221141},
         {0.0, -0.995577}},
        {"RC low-pass 6k 2.2n",
         1,
         48000,
         [](filter* f) { iir_filter_set_coeff_rc_first_order(f, 6000.0f, 2.2e-9f, IIR_LOW); },
         {0.501872, 0.501872},
         {0.0, 0.00374327}},
        {"RC low-pass 6k 2.2n above half the rate",
         1,
         22050,
         [](filter* f) { iir_filter_set_coeff_rc_first_order(f, 6000.0f, 2.2e-9f, IIR_LOW); },
         {0.0, 0.0},
         {0.0, 0.0}},
        {"RC low-pass 16k 2.2n",
         1,
         22050,
         [](filter* f) { iir_filter_set_coeff_rc_first_order(f, 16000.0f, 2.2e-9f, IIR_LOW); },
         {0.428926, 0.428926},
         {0.0, -0.142147}},
        {"biquad low-pass 780 Hz Q 5",
         2,
         48000,
         [](filter* f) { iir_filter_design(f, 780.0f, 5.0f, IIR_BIQUAD_LOW_PASS); },
         {0.00257766, 0.00515531, 0.00257766},
         {1.01019, -1.96951, 0.979821}},
        {"high shelf 20 Hz Q 0.01 30 dB",
         2,
         48000,
         [](filter* f) { iir_filter_design_shelf(f, 20.0f, 0.01f, 30.0f, IIR_HIGH); },
         {25.4638, -48.2635, 22.7997},
         {0.0, -1.52621, 0.526241}},
    };
    for (const DesignCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.label << " at " << c.rate);
        filter_ptr f = make_iir(c.order);
        filter_set_sampling_rate(f.get(), c.rate);
        c.design(f.get());
        for (size_t i = 0; i < c.b.size(); ++i) expect_close(f->b_coeffs[i], c.b[i], "b");
        // Starts at 1 because a[0] is not part of every design's result; a zero in the table means
        // it is not checked.
        for (size_t i = 1; i < c.a.size(); ++i) expect_close(f->a_coeffs[i], c.a[i], "a");
        if (c.a[0] != 0.0) expect_close(f->a_coeffs[0], c.a[0], "a[0]");
    }
}

// The magnitude of a first-order section's response at f Hz, from its stored coefficients.
double first_order_gain_db(const filter* f, double hz) {
    // Evaluates (b0 + b1 z^-1) / (1 + a1 z^-1) on the unit circle, with the leading denominator
    // coefficient taken as 1. The squares of the real and imaginary parts give power, hence the
    // factor 10 and not 20. At 0 Hz a low-pass with b0 = b1 = 0.027713 and a1 = -0.944574 gives a
    // ratio of 1, or 0 dB.
    const double w = 2.0 * M_PI * hz / f->sample_rate;
    const double b0 = f->b_coeffs[0], b1 = f->b_coeffs[1], a1 = f->a_coeffs[1];
    const double nr = b0 + b1 * std::cos(w), ni = -b1 * std::sin(w);
    const double dr = 1.0 + a1 * std::cos(w), di = -a1 * std::sin(w);
    return 10.0 * std::log10((nr * nr + ni * ni) / (dr * dr + di * di));
}

// Where the first-order designs put their corner: the fc design at exactly 2 fc, the RC design
// at 1/(2 pi R C), both half power (-3.01 dB), at every rate; and the fc design refuses fc from
// fs/4 on, where its pole would leave the unit circle.
TEST(FilterDesign, FirstOrderCornersAndTheRangeOfFc) {
    struct Case {
        int rate;
        float fc;
        iir_filter_side side;
        bool designed;
    };
    // The limit itself is refused: 12000 is exactly a quarter of 48000, while 11000 is still
    // designed. At 22050 the limit is 5512.5, so 5000 passes and 7000 does not.
    const Case cases[] = {
        {22050, 240.0f, IIR_HIGH, true},   {48000, 240.0f, IIR_HIGH, true},
        {44100, 200.0f, IIR_LOW, true},    {22050, 5000.0f, IIR_LOW, true},
        {48000, 11000.0f, IIR_HIGH, true}, {48000, 12000.0f, IIR_LOW, false},
        {48000, 15000.0f, IIR_LOW, false}, {22050, 7000.0f, IIR_HIGH, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.fc << " Hz at " << c.rate);
        filter_ptr f = make_iir(1);
        filter_set_sampling_rate(f.get(), c.rate);
        iir_filter_set_coeff_first_order(f.get(), c.fc, c.side);
        if (!c.designed) {
            // A refused design on a new filter leaves zero coefficients, so the filter is silent
            // and not unstable.
            EXPECT_EQ(f->b_coeffs[0], 0.0f);
            EXPECT_EQ(f->a_coeffs[1], 0.0f);
            continue;
        }
        EXPECT_LT(std::fabs(f->a_coeffs[1]), 1.0f) << "a stable pole";
        // Measured at twice fc: the 240 Hz design is half power at 480 Hz. -3.0103 dB is 10
        // log10(1/2), and it holds for the low-pass and the high-pass side alike.
        EXPECT_NEAR(first_order_gain_db(f.get(), 2.0 * c.fc), -3.0103, 0.002);
    }
    // The corner is about 4521 Hz, well inside the range of all three rates, and must not shift
    // with the rate.
    for (int rate : kRates) {
        filter_ptr f = make_iir(1);
        filter_set_sampling_rate(f.get(), rate);
        iir_filter_set_coeff_rc_first_order(f.get(), 16000.0f, 2.2e-9f, IIR_LOW);
        EXPECT_NEAR(first_order_gain_db(f.get(), 1.0 / (2.0 * M_PI * 16000.0 * 2.2e-9)), -3.0103,
                    0.002)
            << rate;
    }
}

TEST(FilterDesign, MultiRateDesignsEveryRateAndRestoresSelection) {
    filter_ptr f = make_iir(1);
    filter_set_sampling_rate(f.get(), 48000);
    iir_filter_set_coeff_first_order_multi_rate(f.get(), 240.0f, IIR_HIGH);
    EXPECT_EQ(f->sample_rate, 48000);
    expect_close(f->b_coeffs[0], 0.969531, "48000 selected");
    // Only the selection changes here, with no new design, so the value must already have been
    // stored for 22050 by the call above.
    filter_set_sampling_rate(f.get(), 22050);
    expect_close(f->b_coeffs[0], 0.935896, "22050 designed with its own rate");

    // No rate selected: the last listed rate stays selected.
    const int order_of_rates[] = {22050, 48000, 44100};
    filter_ptr g(iir_filter_create("g", 2, 0, 3, order_of_rates));
    iir_filter_design_multi_rate(g.get(), 780.0f, 5.0f, IIR_BIQUAD_LOW_PASS);
    EXPECT_EQ(g->sample_rate, 44100);
    filter_set_sampling_rate(g.get(), 48000);
    expect_close(g->b_coeffs[0], 0.00257766, "48000 designed");
}

TEST(FilterDesign, BiquadsClearTheStateFirstOrderKeepsIt) {
    filter_ptr f = make_iir(2);
    filter_set_sampling_rate(f.get(), 48000);
    iir_filter_design(f.get(), 1000.0f, 0.7f, IIR_BIQUAD_LOW_PASS);
    std::vector<float> x = noise(16), y(16);
    iir_filter_process(f.get(), x.data(), y.data(), 16, 0);
    // Makes sure there is something to clear; otherwise the zeros expected below would prove
    // nothing.
    ASSERT_NE(f->z_buff[1], 0.0f);
    iir_filter_design_shelf(f.get(), 100.0f, 0.7f, 6.0f, IIR_LOW);
    EXPECT_EQ(f->z_buff[0], 0.0f);
    EXPECT_EQ(f->z_buff[1], 0.0f);
    EXPECT_EQ(f->z_buff[2], 0.0f);
    // The shelf design cleared the state, so another block is needed to give the first-order
    // design something to keep.
    iir_filter_process(f.get(), x.data(), y.data(), 16, 0);
    const float kept = f->z_buff[1];
    iir_filter_set_coeff_first_order(f.get(), 100.0f, IIR_LOW);
    EXPECT_EQ(f->z_buff[1], kept);
}

TEST(FilterRate, UnsupportedRateKeepsRunningThePreviousSet) {
    filter_ptr f = make_iir(1), reference = make_iir(1);
    for (filter* p : {f.get(), reference.get()}) {
        filter_set_sampling_rate(p, 22050);
        iir_filter_set_coeff_first_order_multi_rate(p, 500.0f, IIR_LOW);
        filter_set_sampling_rate(p, 48000);
    }
    // 96000 is not among the filter's rates. The selected rate becomes -1, but coefficients and
    // state stay those of 48000, so the filter goes on sounding like the reference.
    filter_set_sampling_rate(f.get(), 96000);
    EXPECT_EQ(f->sample_rate, -1);
    std::vector<float> x = noise(64), y(64), want(64);
    iir_filter_process(f.get(), x.data(), y.data(), 64, 0);
    iir_filter_process(reference.get(), x.data(), want.data(), 64, 0);
    EXPECT_EQ(y, want);
}

// A design that visits every rate and restores the selection leaves an unsupported rate's
// filter with no rate selected, running the arrays it ran before; filter_is_at_rest follows
// the selected state.
TEST(FilterRate, RestoredSelectionKeepsNoRateSelected) {
    filter_ptr f = make_iir(1), reference = make_iir(1);
    for (filter* p : {f.get(), reference.get()}) {
        filter_set_sampling_rate(p, 48000);
        iir_filter_set_coeff_first_order_multi_rate(p, 500.0f, IIR_LOW);
        filter_set_sampling_rate(p, 96000);
    }
    // Every rate redesigned, 22050 Hz last: without the restore the filter would run its set.
    const filter_selection selected = filter_get_selection(f.get());
    for (int rate : {48000, 44100, 22050}) {
        for (filter* p : {f.get(), reference.get()}) {
            filter_set_sampling_rate(p, rate);
            // The new design also replaces the 48000 coefficients, in both filters, so what is
            // restored is the choice of arrays and not their former contents.
            iir_filter_set_coeff_rc_first_order(p, 1000.0f, 1e-6f, IIR_LOW);
        }
    }
    filter_restore_selection(f.get(), selected);
    // Brings the reference to the same condition by the ordinary way: 48000 first, then a rate it
    // does not have.
    filter_set_sampling_rate(reference.get(), 48000);
    filter_set_sampling_rate(reference.get(), 96000);
    EXPECT_EQ(f->sample_rate, -1);
    // Nothing has been run since creation, so the restored state is still zero; the block below
    // changes that and clearing returns it to rest.
    EXPECT_TRUE(filter_is_at_rest(f.get()));
    std::vector<float> x = noise(64), y(64), want(64);
    iir_filter_process(f.get(), x.data(), y.data(), 64, 0);
    iir_filter_process(reference.get(), x.data(), want.data(), 64, 0);
    EXPECT_EQ(y, want);
    EXPECT_FALSE(filter_is_at_rest(f.get()));
    filter_clear_state(f.get());
    EXPECT_TRUE(filter_is_at_rest(f.get()));
}

TEST(FilterRate, EachRateKeepsItsOwnState) {
    filter_ptr f = make_iir(1);
    filter_set_sampling_rate(f.get(), 22050);
    iir_filter_set_coeff_first_order_multi_rate(f.get(), 500.0f, IIR_LOW);
    std::vector<float> x = noise(32), y(32);
    iir_filter_process(f.get(), x.data(), y.data(), 32, 0);
    // A copy to compare with later; index 0 belongs to 22050, the first rate in the list.
    const std::vector<float> state_22050 = f->z_buff_array[0];
    filter_set_sampling_rate(f.get(), 48000);
    // 48000 has not run yet, so selecting it shows its own empty state and not the one just left
    // at 22050.
    EXPECT_EQ(f->z_buff[1], 0.0f);
    iir_filter_process(f.get(), x.data(), y.data(), 32, 0);
    filter_set_sampling_rate(f.get(), 22050);
    EXPECT_EQ(f->z_buff_array[0], state_22050);
    // The current state is a pointer into the selected rate's array, not a copy, so processing
    // writes straight into what the rate keeps.
    EXPECT_EQ(f->z_buff, f->z_buff_array[0].data());
}

// One section over a short block, against values worked by hand.
TEST(FilterSection, GainAddAndFeedback) {
    // The sections compute y[n] = b0 x[n] + b1 x[n-1] + ... - a1 y[n-1] - ..., with a[0] equal to
    // 1 in every case. With add set, the result scaled by the gain is added to what dest already
    // holds; otherwise it replaces it.
    struct Case {
        const char* label;
        int order;
        std::vector<float> b, a, in, dest_before;
        int add;
        float gain;
        std::vector<float> want;
    };
    // In the first-order feedback case the impulse gives 1, then 0 + 1 + 0.5 * 1 = 1.5, then 0.5 *
    // 1.5 = 0.75. In "add half" the first sample is 10 + 0.5 * 2 = 11. The taps case has only b2
    // set and so delays the input by two samples.
    const Case cases[] = {
        {"copy", 1, {1, 0}, {1, 0}, {1, 2, 3}, {9, 9, 9}, 0, 1.0f, {1, 2, 3}},
        {"half", 1, {1, 0}, {1, 0}, {1, 2, 3}, {9, 9, 9}, 0, 0.5f, {0.5f, 1, 1.5f}},
        {"add", 1, {1, 0}, {1, 0}, {1, 2, 3}, {10, 20, 30}, 1, 1.0f, {11, 22, 33}},
        {"add half", 1, {1, 0}, {1, 0}, {2, 4, 6}, {10, 20, 30}, 1, 0.5f, {11, 22, 33}},
        {"first-order feedback",
         1,
         {1, 1},
         {1, -0.5f},
         {1, 0, 0},
         {0, 0, 0},
         0,
         1.0f,
         {1, 1.5f, 0.75f}},
        {"second-order impulse",
         2,
         {1, 0, 0},
         {1, -0.5f, 0},
         {1, 0, 0, 0},
         {0, 0, 0, 0},
         0,
         1.0f,
         {1, 0.5f, 0.25f, 0.125f}},
        {"second-order taps",
         2,
         {0, 0, 1},
         {1, 0, 0},
         {1, 2, 3, 4},
         {0, 0, 0, 0},
         0,
         1.0f,
         {0, 0, 1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Three zeroed state values are enough for either order, and new ones for each case keep
        // the cases apart.
        std::vector<float> z(3, 0.0f), dest = c.dest_before;
        const int n = static_cast<int>(c.in.size());
        if (c.order == 1) {
            iir_process_first_order(z.data(), c.a.data(), c.b.data(), c.in.data(), dest.data(), n,
                                    c.add, c.gain);
        } else {
            iir_process_second_order(z.data(), c.a.data(), c.b.data(), c.in.data(), dest.data(), n,
                                     c.add, c.gain);
        }
        // Exact equality is possible because all the values are small sums of powers of two, which
        // floats hold without rounding.
        EXPECT_EQ(dest, c.want);
    }
}

TEST(FilterCascade, GainPerSectionAndOwnState) {
    // One section and one further stage, both using the same coefficients and gain but each with
    // its own state.
    filter_ptr f = make_iir(1, 1);
    filter_set_sampling_rate(f.get(), 48000);
    filter_set_block_size(f.get(), 8);
    const float a[] = {1, -0.5f}, b[] = {1, 0};
    iir_filter_set_a_coeffs(f.get(), a);
    filter_set_b_coeffs(f.get(), b);
    iir_filter_set_gain(f.get(), 0.5f);
    const std::vector<float> x = {1, 0, 0, 0};
    std::vector<float> y(4);
    iir_filter_process(f.get(), x.data(), y.data(), 4, 0);

    // The same two sections run by hand, one after the other.
    std::vector<float> z0(2, 0.0f), z1(2, 0.0f), mid(4), want(4);
    iir_process_first_order(z0.data(), a, b, x.data(), mid.data(), 4, 0, 0.5f);
    iir_process_first_order(z1.data(), a, b, mid.data(), want.data(), 4, 0, 0.5f);
    EXPECT_EQ(y, want);
    // The impulse passes two sections with gain 0.5 each: 1 * 0.5 * 0.5 = 0.25.
    EXPECT_EQ(y[0], 0.25f);  // gain applied twice
    // A first-order section takes two state values, so the first owns z_buff[0] and [1] and the
    // second [2] and [3].
    EXPECT_EQ(f->z_buff[1], z0[1]);
    EXPECT_EQ(f->z_buff[3], z1[1]);  // second section's state right after the first's
    // The two states must differ, or the checks above would not notice sections that share or swap
    // them.
    EXPECT_NE(z0[1], z1[1]);
}

TEST(FilterCascade, LongerThanBlockSizeLeavesOutputAndScratchIsCapacity) {
    filter_ptr f = make_iir(2, 2);
    filter_set_sampling_rate(f.get(), 44100);
    iir_filter_design_multi_rate(f.get(), 1000.0f, 0.7f, IIR_BIQUAD_LOW_PASS);
    filter_set_block_size(f.get(), 64);
    std::vector<float> x = noise(128), y(128, 7.0f);
    iir_filter_process(f.get(), x.data(), y.data(), 128, 0);
    // A cascade given 128 frames with room for 64 does nothing at all: it neither fills the first
    // half nor writes past its scratch buffer.
    EXPECT_EQ(y, std::vector<float>(128, 7.0f));

    filter_set_block_size(f.get(), 128);
    // The address is kept to show below whether the buffer has been reallocated.
    const float* grown = f->p_tmp_buff.data();
    filter_set_block_size(f.get(), 32);
    EXPECT_EQ(f->p_tmp_buff.data(), grown);  // never shrinks nor reallocates
    EXPECT_EQ(f->p_tmp_buff.size(), 128u);

    // Growth prepared elsewhere is adopted by a swap; a smaller buffer stays with the caller.
    std::vector<float> prepared;
    filter_prepare_scratch(f.get(), 100, &prepared);
    ASSERT_EQ(prepared.size(), 100u);
    // 100 is less than the 128 already there, so nothing is exchanged and the caller keeps its
    // buffer.
    filter_adopt_scratch(f.get(), &prepared);
    EXPECT_EQ(f->p_tmp_buff.data(), grown);
    EXPECT_EQ(prepared.size(), 100u);
    filter_prepare_scratch(f.get(), 512, &prepared);
    ASSERT_EQ(prepared.size(), 512u);
    const float* fresh = prepared.data();
    filter_adopt_scratch(f.get(), &prepared);
    EXPECT_EQ(f->p_tmp_buff.data(), fresh);
    // After the exchange the caller holds the old buffer, so the filter has grown without
    // allocating or freeing during the adoption.
    EXPECT_EQ(prepared.data(), grown);
    filter_set_block_size(f.get(), 512);
    // The adopted buffer already has room for 512, so setting that block size need not allocate
    // either.
    EXPECT_EQ(f->p_tmp_buff.data(), fresh);
}

TEST(FilterFir, RunningSumAcrossBlocksAndBlockSizeRestartsIndex) {
    // Order 2 means three taps and a delay line of three samples.
    filter_ptr f(fir_filter_create("fir", 2, 3, kRates));
    filter_set_sampling_rate(f.get(), 44100);
    const float b[] = {1, 1, 1};
    filter_set_b_coeffs(f.get(), b);
    const std::vector<float> x = {1, 2, 3, 4};
    std::vector<float> y(4);
    fir_filter_process(f.get(), x.data(), y.data(), 2, 0);
    fir_filter_process(f.get(), x.data() + 2, y.data() + 2, 2, 0);
    // With all taps at 1 each output is the sum of the last three inputs: 1, 1+2, 1+2+3, 2+3+4.
    // The third value needs samples from the previous block.
    EXPECT_EQ(y, (std::vector<float>{1, 3, 6, 9}));
    // Four samples have gone into a ring of three, so the next write position is 4 mod 3 = 1.
    EXPECT_EQ(f->delay_line_index, 1);

    // Weighted taps: b[0] meets the newest sample.
    const float taps[] = {1, 10, 100};
    filter_set_b_coeffs(f.get(), taps);
    filter_set_block_size(f.get(), 256);
    // Only the position restarts, not the contents. The next sample therefore replaces the newest
    // one, 4, at slot 0 and not the oldest, 2, at slot 1.
    EXPECT_EQ(f->delay_line_index, 0);
    EXPECT_EQ(f->z_buff[1], 2.0f);  // line kept: z = {4, 2, 3}
    const float one = 5;
    float out = 0;
    fir_filter_process(f.get(), &one, &out, 1, 0);  // z = {5, 2, 3}, newest at 0
    // Going back from the newest sample the line reads 5, then 3 from slot 2, then 2 from slot 1,
    // which gives 235.
    EXPECT_EQ(out, 5 + 10 * 3 + 100 * 2);
}

// Every kind of filter: one block equals two halves, and in place equals out of place.
TEST(FilterProcess, BlockSplitAndInPlaceInvariance) {
    // A maker and not a ready filter, because each of the three runs has to start from an
    // untouched state.
    struct Kind {
        const char* label;
        std::function<filter_ptr()> make;
    };
    const Kind kinds[] = {
        {"first order",
         [] {
             filter_ptr f = make_iir(1);
             filter_set_sampling_rate(f.get(), 48000);
             iir_filter_set_coeff_rc_first_order(f.get(), 10000.0f, 10e-9f, IIR_HIGH);
             iir_filter_set_gain(f.get(), 0.8f);
             return f;
         }},
        {"second order cascade",
         [] {
             filter_ptr f = make_iir(2, 3);
             filter_set_sampling_rate(f.get(), 48000);
             iir_filter_design(f.get(), 2000.0f, 2.0f, IIR_BIQUAD_BAND_PASS);
             // The whole run passes 128 frames in one call, and a cascade with a smaller block
             // size would leave its output alone.
             filter_set_block_size(f.get(), 128);
             return f;
         }},
        {"fir",
         [] {
             filter_ptr f(fir_filter_create("fir", 6, 3, kRates));
             filter_set_sampling_rate(f.get(), 48000);
             const float b[] = {0.1f, -0.2f, 0.3f, 0.4f, 0.3f, -0.2f, 0.1f};
             filter_set_b_coeffs(f.get(), b);
             return f;
         }},
    };
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.label);
        const std::vector<float> x = noise(128);
        auto run = [&](filter* f, const float* in, float* out, int n) {
            if (f->type == FILTER_FIR) {
                fir_filter_process(f, in, out, n, 0);
            } else {
                iir_filter_process(f, in, out, n, 0);
            }
        };
        filter_ptr whole = k.make(), split = k.make(), inplace = k.make();
        // c starts as a copy of the input and serves as both source and destination of the
        // in-place run, so x stays intact for the comparisons.
        std::vector<float> a(128), b(128), c = x;
        run(whole.get(), x.data(), a.data(), 128);
        run(split.get(), x.data(), b.data(), 64);
        // The second half continues on the state the first left behind; a filter that lost it
        // between calls would differ from frame 64 on.
        run(split.get(), x.data() + 64, b.data() + 64, 64);
        run(inplace.get(), c.data(), c.data(), 128);
        EXPECT_EQ(a, b);
        EXPECT_EQ(a, c);
        // Rules out a filter that merely passes its input through, for which the two checks above
        // would hold as well.
        EXPECT_NE(a, x);
    }
}

TEST(FilterProcess, UnsupportedOrderLeavesOutput) {
    // There are section loops for first and second order only, so a filter of order 3 can be
    // created and given coefficients but processes nothing.
    filter_ptr f = make_iir(3);
    filter_set_sampling_rate(f.get(), 48000);
    const float b[] = {1, 1, 1, 1};
    filter_set_b_coeffs(f.get(), b);
    std::vector<float> x = noise(8), y(8, 3.0f);
    iir_filter_process(f.get(), x.data(), y.data(), 8, 0);
    EXPECT_EQ(y, std::vector<float>(8, 3.0f));
}

}  // namespace
