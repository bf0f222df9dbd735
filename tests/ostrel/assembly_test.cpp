// How the instrument is put together: keybeds, DSP stack, filters, envelopes, bindings,
// defaults, Split and Contour.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>

#include "dsp_stack/dsp_stack.h"
#include "filter/iir_filter.h"
#include "instrument_fixture.h"
#include "keybed/keybed.h"
#include "vibrato/vibrato.h"

using ostrel_test::instrument;

namespace {

std::set<int> sounding_keys(const keybed* kb) {
    std::set<int> keys;
    for (int i = 0; i < kb->nb_keys; ++i)
        if (kb->p_key_list->active[static_cast<size_t>(i)]) keys.insert(i);
    return keys;
}

class Assembly : public ::testing::Test {
  protected:
    test_support::ScopedTempCwd cwd_;
};

TEST_F(Assembly, NotesReachTheKeybedsOfTheirRange) {
    instrument organ;
    ASSERT_NE(organ.get(), nullptr);
    // One note per channel: both keybeds listen to every channel.
    const int notes[] = {30, 72, 36, 23, 73, 24, 35};
    for (int i = 0; i < 7; ++i) organ.midi(static_cast<uint8_t>(0x90 + i * 2), notes[i], 90, 0);
    organ.skip(512);
    EXPECT_EQ(sounding_keys(organ.o()->p_keybeds[0].get()), (std::set<int>{6, 48, 12, 0, 11}));
    EXPECT_EQ(sounding_keys(organ.o()->p_keybeds[1].get()), (std::set<int>{6, 0, 11}));
}

TEST_F(Assembly, DspStackHoldsVibratoThenTheSixFilters) {
    instrument organ(0, 0);
    const dsp_stack* stack = organ.o()->p_dsp_stack;
    const char* names[7] = {"Main Vibrato",
                            "Ostrel Flute filter",
                            "Ostrel Bright filter",
                            "Ostrel Brass IIR Filter",
                            "Ostrel Mellow IIR Filter",
                            "out_filter",
                            "out_bass_filter"};
    ASSERT_EQ(stack->nb_dsp_objs, 7u);
    EXPECT_EQ(stack->objs[0], organ.get()->p_vibrato.get());
    for (int i = 0; i < 7; ++i) {
        EXPECT_STREQ(stack->objs_names[static_cast<size_t>(i)], names[i]);
        if (i > 0) {
            EXPECT_EQ(stack->objs[static_cast<size_t>(i)], organ.o()->p_filters[i - 1u].get());
        }
    }
}

TEST_F(Assembly, FiltersServeEveryRateAndStartOn48000) {
    instrument organ(0, 0);
    struct expected {
        int order;
        unsigned stages;
        float gain;
    };
    const expected table[6] = {{2, 0, 1.0f}, {2, 0, 0.1f}, {1, 0, 1.0f},
                               {1, 0, 1.4f}, {1, 1, 1.0f}, {1, 1, 1.0f}};
    for (int slot = 0; slot < 6; ++slot) {
        SCOPED_TRACE(slot);
        const filter* f = organ.o()->p_filters[static_cast<size_t>(slot)].get();
        EXPECT_EQ(f->type, FILTER_IIR);
        EXPECT_EQ(f->order, table[slot].order);
        EXPECT_EQ(f->nb_cascaded_stages, table[slot].stages);
        EXPECT_EQ(f->gain, table[slot].gain);
        // Registration in the DSP stack announced a rate of 10 Hz, which no filter serves:
        // the 48000 Hz set stays selected.
        EXPECT_EQ(f->sample_rate, -1);
        EXPECT_EQ(f->b_coeffs, f->b_coeffs_array[2].data());
        EXPECT_EQ(f->z_buff, f->z_buff_array[2].data());
        ASSERT_EQ(f->nb_sample_rate, OSTREL_NB_RATES);
        for (int r = 0; r < OSTREL_NB_RATES; ++r) {
            EXPECT_EQ(f->supported_sample_rate[static_cast<size_t>(r)], s_rate[r]);
            // Designed at every rate (the default Contour's corner lies below every Nyquist).
            EXPECT_NE(f->b_coeffs_array[static_cast<size_t>(r)][0], 0.0f) << s_rate[r];
        }
    }
    // The default Contour (0.1: 16000 ohms) is designed at creation.
    const filter* contour = organ.o()->p_filters[4].get();
    EXPECT_NEAR(contour->b_coeffs_array[0][0], 0.428926f, 1e-5f);
    EXPECT_NEAR(contour->a_coeffs_array[0][1], -0.142147f, 1e-5f);
}

TEST_F(Assembly, EnvelopesAt44100) {
    instrument organ(44100, 512);
    organ.skip(512);  // the rate is adopted at a block start
    const keybed* manual = organ.o()->p_keybeds[0].get();
    const keybed* bass = organ.o()->p_keybeds[1].get();
    EXPECT_EQ(manual->p_env_attack->real_sample_long, 1323u);
    EXPECT_EQ(manual->p_env_release->real_sample_long, 1323u);
    EXPECT_EQ(manual->p_env_attack->p_env_buffer.size(), 1323u);
    EXPECT_EQ(bass->p_env_attack->real_sample_long, 132u);
    EXPECT_EQ(bass->p_env_release->real_sample_long, 132u);
}

TEST_F(Assembly, DefaultsAndBindings) {
    instrument organ(0, 0);
    ostrel* inst = organ.get();
    struct row {
        const char* name;
        float default_value;
        std::atomic<float>* variable;  // nullptr: bound to functions
    };
    const row rows[] = {
        {"Flute", 1.0f, &inst->stops[0]},     {"Bright", 1.0f, &inst->stops[1]},
        {"Brass", 1.0f, &inst->stops[2]},     {"Mellow", 1.0f, &inst->stops[3]},
        {"Vibrato", 0.0f, &inst->vibrato_on}, {"BassChords", 1.0f, &inst->bass_chords_on},
        {"Volume", 0.5f, &inst->volume},      {"Contour", 0.1f, &inst->contour_filter_ratio},
        {"Bass", 0.5f, &inst->bass_volume},   {"Split", 1.0f, &inst->split_output},
    };
    EXPECT_EQ(inst->sound_output_mode.load(), 2);
    float probe = 0.125f;
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(organ.get(r.name), r.default_value);
        EXPECT_EQ(r.variable->load(), r.default_value);
        organ.set(r.name, probe);
        EXPECT_EQ(r.variable->load(), probe);
        EXPECT_EQ(organ.get(r.name), probe);
        probe += 0.0625f;
    }
}

TEST_F(Assembly, SplitChoosesTheOutputMode) {
    instrument organ(0, 0);
    struct row {
        float split;
        int mode;
        const char* display;
    };
    const row rows[] = {
        // Named after the host's side that carries the bass: mode 0 puts it on output 1, left.
        {0.0f, 0, "BassL"},
        {0.25f, 0, "BassL"},
        {1.0f / 3.0f, 1, "BassR"},  // the float nearest 1/3 lies above it
        {std::nextafter(1.0f / 3.0f, 0.0f), 0, "BassL"},
        {0.5f, 1, "BassR"},
        {std::nextafter(2.0f / 3.0f, 0.0f), 1, "BassR"},
        {2.0f / 3.0f, 2, "MixLR"},
        {1.0f, 2, "MixLR"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.split);
        organ.set("Split", r.split);
        EXPECT_EQ(organ.get()->sound_output_mode.load(), r.mode);
        EXPECT_EQ(split_get_value(organ.get()), r.split);
        EXPECT_EQ(split_get_display(organ.get()), r.display);
    }
}

TEST_F(Assembly, OutputModeCallbackLeavesSplitAlone) {
    instrument organ(44100, 64);
    organ_set_output_mode(organ.o(), 0);
    organ.skip(64);  // posted, applied at the block start
    EXPECT_EQ(organ.get()->sound_output_mode.load(), 0);
    EXPECT_EQ(organ.get("Split"), 1.0f);
    EXPECT_EQ(split_get_display(organ.get()), "MixLR");
}

TEST_F(Assembly, ContourRedesignsTheOutputFilterAtTheNextBlock) {
    struct row {
        float value;
        float ohms;
    };
    for (const row& r : {row{0.0f, 6000.0f}, row{0.1f, 16000.0f}, row{1.0f, 106000.0f}})
        EXPECT_EQ(contour_resistance(r.value), r.ohms) << r.value;

    instrument organ(48000, 64);
    organ.skip(64);
    const filter* f = organ.o()->p_filters[4].get();
    const float designed_b0 = f->b_coeffs[0];
    organ.set("Contour", 0.0f);
    EXPECT_EQ(organ.get("Contour"), 0.0f);
    EXPECT_EQ(f->b_coeffs[0], designed_b0);  // not yet: the processing thread redesigns
    organ.skip(64);
    EXPECT_EQ(f->sample_rate, 48000);
    EXPECT_NEAR(f->b_coeffs[0], 0.501872f, 1e-5f);
    EXPECT_NEAR(f->a_coeffs[1], 0.00374327f, 1e-6f);
    // Values that name no resistor leave a usable filter.
    organ.set("Contour", std::nanf(""));
    organ.skip(64);
    EXPECT_NEAR(f->b_coeffs[0], 0.501872f, 1e-5f);
    organ.set("Contour", -3.0f);
    organ.skip(64);
    EXPECT_NEAR(f->b_coeffs[0], 0.501872f, 1e-5f);
}

TEST_F(Assembly, CreateAndFreeCycles) {
    // Under the leak checker: the engine, the vibrato and the registry go with the instance,
    // and so do banks replaced by rate changes.
    for (int cycle = 0; cycle < 3; ++cycle) {
        instrument organ(cycle == 1 ? 0 : 22050, 256);
        organ.note_on(60);
        organ.skip(512);
        organ.set_rate(48000);
        organ.skip(512);
    }
}

}  // namespace
