// The fused pass against the filter module's own loops, bit for bit: every block length from one
// frame up past the four-frame loop's edges, stops switched on and off between blocks, and a
// contour glide that starts, runs across blocks and ends inside one; with its input as given,
// with the vibrato worked inside it (against vibrato_process before the loops) and with the
// vibrato fed inside it (against vibrato_feed), in the SSE2 and the AVX form.
#include "filter/filter_lanes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "common/cpu.h"
#include "filter/iir_filter.h"
#include "vibrato/vibrato.h"

namespace {

// With a single rate each filter has one state array, which is why the comparisons below look at
// z_buff_array[0] alone.
const int kRates[] = {44100};

// One complete set of filters with the glide of its contour. The test builds two alike and runs
// one through the fused pass and the other through the plain loops, so every setting made here
// must be the same for both. The stops are single sections of second and first order; contour and
// bass each have one further section in cascade.
struct bank {
    filter_ptr stops[4], contour, bass;
    filter_glide glide;
    explicit bank(int block) {
        const unsigned orders[4] = {2, 2, 1, 1};
        for (int k = 0; k < 4; ++k) {
            stops[k].reset(iir_filter_create("stop", orders[k], 0, 1, kRates));
            // The rate comes before any design, because the designs compute and store coefficients
            // for the selected rate.
            filter_set_sampling_rate(stops[k].get(), 44100);
        }
        iir_filter_design(stops[0].get(), 900.0f, 0.8f, IIR_BIQUAD_LOW_PASS);
        iir_filter_design_shelf(stops[1].get(), 2500.0f, 0.7f, 6.0f, IIR_HIGH);
        iir_filter_set_coeff_first_order(stops[2].get(), 300.0f, IIR_HIGH);
        iir_filter_set_coeff_first_order(stops[3].get(), 700.0f, IIR_LOW);
        // Only two of the stops get a gain other than one, and the bass gets one while the contour
        // does not, so a gain applied to the wrong filter changes the result.
        iir_filter_set_gain(stops[1].get(), 0.75f);
        iir_filter_set_gain(stops[3].get(), 1.5f);
        contour.reset(iir_filter_create("contour", 1, 1, 1, kRates));
        bass.reset(iir_filter_create("bass", 1, 1, 1, kRates));
        for (filter* f : {contour.get(), bass.get()}) {
            filter_set_sampling_rate(f, 44100);
            // Cascades pass their signal through a scratch buffer of this size, and a longer block
            // would leave the output unwritten; it must cover the longest block of the test.
            filter_set_block_size(f, block);
        }
        iir_filter_set_coeff_rc_first_order(contour.get(), 40000.0f, 2.2e-9f, IIR_LOW);
        iir_filter_set_coeff_first_order(bass.get(), 120.0f, IIR_LOW);
        iir_filter_set_gain(bass.get(), 0.9f);
    }
    // Gathers borrowed pointers, so the bank must outlive the set. The glide is passed only while
    // it has steps left; afterwards the contour runs on its stored coefficients. As that depends
    // on glide.left, a new set is needed for every block. The pass advances the bank's own glide
    // through the pointer, which carries it from one block to the next.
    filter_lane_set set(const bool on[4], bool gliding) {
        filter_lane_set s = {{stops[0].get(), stops[1].get(), stops[2].get(), stops[3].get()},
                             {on[0], on[1], on[2], on[3]},
                             contour.get(),
                             bass.get(),
                             gliding && glide.left > 0 ? &glide : nullptr};
        return s;
    }
};

// Repeatable noise in [-1, 1). The shift leaves 24 bits, which a float holds exactly: 0 becomes -1
// and 16777215 becomes just under 1. The same seed gives the same block on every run.
std::vector<float> noise(int n, uint32_t seed) {
    std::vector<float> v(static_cast<size_t>(n));
    for (float& x : v) {
        seed = seed * 1664525u + 1013904223u;
        x = static_cast<float>(seed >> 8) / 8388608.0f - 1.0f;
    }
    return v;
}

// What the pass does with the vibrato: nothing, works it (on), or feeds it (off).
enum class vibrato_use { none, inside, fed };

// One test parameter: how the vibrato takes part and whether the AVX form is asked for. The name
// ends up in the test's name, so it must be unique and made of letters and digits.
struct pass_form {
    const char* name;
    vibrato_use vibrato;
    bool avx;
};

// GoogleTest finds this by argument lookup and prints the form's name where it would otherwise
// dump the bytes of the struct.
void PrintTo(const pass_form& form, std::ostream* os) {
    *os << form.name;
}

class FilterLanes : public ::testing::TestWithParam<pass_form> {};

vibrato_ptr make_vibrato() {
    const float levels[] = {2.0f};
    vibrato_ptr v(vibrato_create(1, levels, "vibrato"));
    vibrato_set_sampling_rate(v.get(), 44100);
    return v;
}

TEST_P(FilterLanes, FusedPassComputesThePlainLoops) {
    const pass_form form = GetParam();
    if (form.avx && !cpu_has_avx()) GTEST_SKIP() << "this processor or system does not run AVX";
    const int kMax = 600;
    const int lengths[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15, 16, 17, 31, 64, 301, 600};
    for (bool gliding : {false, true}) {
        // Both banks live through all sixty blocks of a gliding setting, so a difference in state
        // left by one block also shows in those after it.
        bank fused(kMax), reference(kMax);
        vibrato_ptr fused_vibrato = make_vibrato(), reference_vibrato = make_vibrato();
        // Checks the precondition of the fused pass once, with all stops on; the blocks below
        // change only the switches and the glide, not the kinds of filter.
        ASSERT_TRUE(
            filter_lanes_fusable(fused.set((const bool[4]){true, true, true, true}, false)));
        uint32_t seed = 99;
        int block = 0;
        for (int round = 0; round < 3; ++round) {
            for (int n : lengths) {
                SCOPED_TRACE(testing::Message() << "gliding " << gliding << ", block " << block
                                                << " of " << n << " frames");
                ++block;
                // The switches follow the bits of the block number and its remainder by three.
                // Block 1 has stops 0, 1 and 3 on, block 6 only stop 2, and block 18 none at all,
                // so filters are also resumed after a pause.
                const bool on[4] = {(block & 1) != 0 || n == 1, (block & 2) == 0, (block & 4) != 0,
                                    (block % 3) != 0};
                if (gliding && block % 7 == 1) {
                    // A glide to the other design and back, ending inside some later block.
                    for (bank* b : {&fused, &reference}) {
                        // The glide starts at half of a1 and three times b0 and b1 and heads for
                        // the contour's stored coefficients, so that dropping the glide at its end
                        // continues with the same design. Every seventh block starts it again,
                        // replacing whatever was left of the one before.
                        filter_glide& g = b->glide;
                        const filter* c = b->contour.get();
                        g.a1 = c->a_coeffs[1] * 0.5f;
                        g.b0 = c->b_coeffs[0] * 3.0f;
                        g.b1 = c->b_coeffs[1] * 3.0f;
                        g.to_a1 = c->a_coeffs[1];
                        g.to_b0 = c->b_coeffs[0];
                        g.to_b1 = c->b_coeffs[1];
                        g.left = 45;
                        g.step_a1 = (g.to_a1 - g.a1) / 45.0f;
                        g.step_b0 = (g.to_b0 - g.b0) / 45.0f;
                        g.step_b1 = (g.to_b1 - g.b1) / 45.0f;
                    }
                }
                // The seed moves on by two a block: the first block uses 99 for the scanner and
                // 100 for the bass.
                const std::vector<float> scanner = noise(n, seed++), bass_in = noise(n, seed++);
                // The outputs are longer than most blocks and filled with 5, so a write past n
                // shows when whole vectors are compared.
                std::vector<float> sum_a(kMax, 5.0f), manual_a(kMax, 5.0f), bass_a(kMax, 5.0f);
                std::vector<float> sum_b(kMax, 5.0f), manual_b(kMax, 5.0f), bass_b(kMax, 5.0f);
                filter_lane_set set = fused.set(on, gliding);
                // Only a request: the pass reports which form it ran, and that answer is checked
                // below. The reference always takes the plain loops.
                set.avx = form.avx;
                std::vector<float> scanned_a(kMax, 5.0f), scanned_b(kMax, 5.0f);
                // Starts as the wrong answer, so the check below can pass only on what the pass
                // itself returned.
                bool ran_avx = !form.avx;
                if (form.vibrato == vibrato_use::fed) {
                    vibrato_cursor cursor;
                    // A negative result means the vibrato cannot be fed this block; otherwise it
                    // is the start position that the pass needs along with the cursor.
                    const int first = vibrato_feed_open(fused_vibrato.get(), n, &cursor);
                    ASSERT_GE(first, 0);
                    ran_avx = filter_lanes_process_feeding(
                        set, &cursor, first, scanner.data(), scanned_a.data(), sum_a.data(),
                        manual_a.data(), bass_in.data(), bass_a.data(), n);
                    // The pass works on the cursor, and closing hands it back to the vibrato. This
                    // has to happen before the two vibratos are compared and before the next block
                    // opens a cursor.
                    vibrato_close(fused_vibrato.get(), cursor);
                    vibrato_feed(reference_vibrato.get(), scanner.data(), scanned_b.data(), n);
                    // A fed vibrato does not colour the sound: the plain loops get the scanner
                    // signal itself, while the vibrato beside them only takes it in.
                    filter_lanes_process_plain(reference.set(on, gliding), scanner.data(),
                                               sum_b.data(), manual_b.data(), bass_in.data(),
                                               bass_b.data(), n);
                } else if (form.vibrato == vibrato_use::inside) {
                    vibrato_cursor cursor;
                    ASSERT_TRUE(vibrato_open(fused_vibrato.get(), &cursor));
                    ran_avx = filter_lanes_process_vibrato(
                        set, &cursor, scanner.data(), scanned_a.data(), sum_a.data(),
                        manual_a.data(), bass_in.data(), bass_a.data(), n);
                    vibrato_close(fused_vibrato.get(), cursor);
                    vibrato_process(reference_vibrato.get(), scanner.data(), scanned_b.data(), n);
                    // Here the vibrato's output is the input of the loops, so the reference works
                    // it over the whole block first and then filters the result.
                    filter_lanes_process_plain(reference.set(on, gliding), scanned_b.data(),
                                               sum_b.data(), manual_b.data(), bass_in.data(),
                                               bass_b.data(), n);
                    ASSERT_EQ(scanned_a, scanned_b);
                } else {
                    ran_avx =
                        filter_lanes_process(set, scanner.data(), sum_a.data(), manual_a.data(),
                                             bass_in.data(), bass_a.data(), n);
                    filter_lanes_process_plain(reference.set(on, gliding), scanner.data(),
                                               sum_b.data(), manual_b.data(), bass_in.data(),
                                               bass_b.data(), n);
                }
                // Both vibratos (unused by the plain form) end alike: ring, sweep, read position.
                ASSERT_EQ(fused_vibrato->p_internal_buffer, reference_vibrato->p_internal_buffer);
                ASSERT_EQ(fused_vibrato->stator, reference_vibrato->stator);
                ASSERT_EQ(fused_vibrato->out_pos, reference_vibrato->out_pos);
                ASSERT_EQ(ran_avx, form.avx) << "the form asked for is the one that ran";
                ASSERT_EQ(sum_a, sum_b);
                ASSERT_EQ(manual_a, manual_b);  // the frames past n untouched on both sides
                ASSERT_EQ(bass_a, bass_b);
                // The manual output must be written even with every stop off, as in block 18; two
                // untouched buffers would compare equal and prove nothing.
                ASSERT_NE(manual_a[0], 5.0f);
                // Equal output is not enough: a differing filter state would be heard only in a
                // later block, so the states are compared after every one.
                for (int k = 0; k < 4; ++k)
                    ASSERT_EQ(fused.stops[k]->z_buff_array[0], reference.stops[k]->z_buff_array[0]);
                ASSERT_EQ(fused.contour->z_buff_array[0], reference.contour->z_buff_array[0]);
                ASSERT_EQ(fused.bass->z_buff_array[0], reference.bass->z_buff_array[0]);
                ASSERT_EQ(fused.glide.left, reference.glide.left);
                ASSERT_EQ(fused.glide.a1, reference.glide.a1);
            }
        }
    }
}

// The three uses of the vibrato, each in the SSE2 and the AVX form.
const pass_form kForms[] = {
    {"GivenInput", vibrato_use::none, false},        {"VibratoInside", vibrato_use::inside, false},
    {"VibratoFed", vibrato_use::fed, false},         {"GivenInputAvx", vibrato_use::none, true},
    {"VibratoInsideAvx", vibrato_use::inside, true}, {"VibratoFedAvx", vibrato_use::fed, true}};

INSTANTIATE_TEST_SUITE_P(Forms, FilterLanes, ::testing::ValuesIn(kForms),
                         [](const ::testing::TestParamInfo<pass_form>& param) {
                             return std::string(param.param.name);
                         });

}  // namespace
