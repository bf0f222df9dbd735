// The parameter table: what the built-in control text says of each parameter, and the texts
// every host and the panel show for a value (and read back).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "control/control.h"
#include "ini/ini.h"
#include "instrument/instrument.h"

namespace {

// The registry is loaded from the built-in text, the hosts' names and the LV2 ports from the
// table: both must say the same of every parameter, in the same order.
TEST(ParameterTable, AgreesWithTheBuiltInControlText) {
    ini_data* text = ini_load_builtin(config_files[0]);
    ASSERT_NE(text, nullptr);
    control_ptr registry(control_create("Mallowgrove"));
    std::string problem;
    // Read without the names required: a text that disagrees must show here, not be replaced.
    ASSERT_TRUE(control_load_checked(registry.get(), text, nullptr, 0, &problem)) << problem;
    ini_data_free(text);
    ASSERT_EQ(registry->nb_parameters, static_cast<uint32_t>(OSTREL_NB_PARAMETERS));
    for (int i = 0; i < OSTREL_NB_PARAMETERS; ++i) {
        const ostrel_parameter_info& row = ostrel_parameter_table[i];
        const parameter* p = registry->parameters[i].get();
        SCOPED_TRACE(row.name);
        EXPECT_EQ(p->name, row.name);
        EXPECT_EQ(ostrel_parameter_names[i], std::string(row.name));
        EXPECT_EQ(p->default_value, row.default_value);
        EXPECT_EQ(p->midi_cc.load(), static_cast<uint32_t>(row.controller));
        EXPECT_EQ(p->midi_channel.load(), 1u);
        const char* unit = row.kind == ostrel_parameter_kind::toggle     ? "bin"
                           : row.kind == ostrel_parameter_kind::level_db ? "db"
                                                                         : "!";
        EXPECT_EQ(p->unit, unit);
        EXPECT_EQ(std::string(row.label), row.kind == ostrel_parameter_kind::level_db ? "dB" : "");
    }
}

std::string display(int index, float value, size_t size = 8) {
    char text[64];
    std::memset(text, 'x', sizeof text);
    ostrel_parameter_display(index, value, text, size);
    EXPECT_LT(std::strlen(text), size) << "fits with its terminator";
    return text;
}

TEST(ParameterTable, DisplayTexts) {
    const float tiny = std::numeric_limits<float>::denorm_min();
    const struct {
        int index;
        float value;
        const char* text;
    } cases[] = {
        {OSTREL_PARAM_FLUTE, 1.0f, "ON"},
        {OSTREL_PARAM_FLUTE, 0.5f, "ON"},  // switches sound from 0.5 up
        {OSTREL_PARAM_FLUTE, 0.49f, "OFF"},
        {OSTREL_PARAM_BASS_CHORDS, 0.0f, "OFF"},
        {OSTREL_PARAM_VOLUME, 0.5f, "-6.0"},
        {OSTREL_PARAM_VOLUME, 1.0f, "0.0"},
        {OSTREL_PARAM_VOLUME, 0.999f, "0.0"},  // no "-0.0"
        {OSTREL_PARAM_VOLUME, 0.0f, "-inf"},
        {OSTREL_PARAM_BASS, 0.29f, "-10.8"},
        {OSTREL_PARAM_BASS, 0.1f, "-20.0"},
        {OSTREL_PARAM_BASS, tiny, "-897.1"},  // the widest level text
        {OSTREL_PARAM_CONTOUR, 0.1f, "10 %"},
        {OSTREL_PARAM_CONTOUR, 0.29f, "29 %"},  // the nearest per cent, not truncated
        {OSTREL_PARAM_CONTOUR, 1.0f, "100 %"},
        {OSTREL_PARAM_CONTOUR, 0.0f, "0 %"},
        {OSTREL_PARAM_SPLIT, 0.0f, "BassL"},  // bass on output 1, which hosts label left
        {OSTREL_PARAM_SPLIT, 0.5f, "BassR"},
        {OSTREL_PARAM_SPLIT, 1.0f, "MixLR"},
        {OSTREL_NB_PARAMETERS, 0.5f, ""},
        {-1, 0.5f, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(display(c.index, c.value), c.text) << c.index;
    EXPECT_EQ(display(OSTREL_PARAM_VOLUME, 0.0f, 3), "-i") << "cut to the room given";
}

TEST(ParameterTable, TextsReadBackAsValues) {
    const struct {
        int index;
        const char* text;
        float value;
    } cases[] = {
        {OSTREL_PARAM_FLUTE, "ON", 1.0f},     {OSTREL_PARAM_FLUTE, " off ", 0.0f},
        {OSTREL_PARAM_FLUTE, "0.3", 0.3f},    {OSTREL_PARAM_VOLUME, "-inf", 0.0f},
        {OSTREL_PARAM_VOLUME, "0", 1.0f},     {OSTREL_PARAM_VOLUME, "-20 dB", 0.1f},
        {OSTREL_PARAM_VOLUME, "+6", 1.0f},  // held to 0..1
        {OSTREL_PARAM_CONTOUR, "10 %", 0.1f}, {OSTREL_PARAM_CONTOUR, "25", 0.25f},
        {OSTREL_PARAM_SPLIT, "bassr", 0.5f},  {OSTREL_PARAM_SPLIT, "BassL", 0.0f},
        {OSTREL_PARAM_SPLIT, "MixLR", 1.0f},
    };
    for (const auto& c : cases) {
        float value = -1.0f;
        EXPECT_TRUE(ostrel_parameter_from_text(c.index, c.text, &value)) << c.text;
        EXPECT_NEAR(value, c.value, 1e-6f) << c.text;
    }
    const struct {
        int index;
        const char* text;
    } refused[] = {{OSTREL_PARAM_FLUTE, ""},        {OSTREL_PARAM_FLUTE, "maybe"},
                   {OSTREL_PARAM_VOLUME, "-6 %"},   {OSTREL_PARAM_VOLUME, "nan"},
                   {OSTREL_PARAM_CONTOUR, "10 dB"}, {OSTREL_PARAM_SPLIT, "Bass"},
                   {OSTREL_NB_PARAMETERS, "0.5"}};
    for (const auto& r : refused) {
        float value = 0.25f;
        EXPECT_FALSE(ostrel_parameter_from_text(r.index, r.text, &value)) << r.text;
        EXPECT_EQ(value, 0.25f) << r.text;
    }
    // Every text a value shows reads back as a value that shows the same text.
    for (int i = 0; i < OSTREL_NB_PARAMETERS; ++i) {
        for (float v = 0.0f; v <= 1.0f; v += 0.0625f) {
            const std::string shown = display(i, v);
            float back = -1.0f;
            ASSERT_TRUE(ostrel_parameter_from_text(i, shown.c_str(), &back)) << shown;
            EXPECT_EQ(display(i, back), shown) << i << " " << v;
        }
    }
}

TEST(ParameterTable, StepsAndModes) {
    for (int i = 0; i < OSTREL_NB_PARAMETERS; ++i) {
        const ostrel_parameter_kind kind = ostrel_parameter_table[i].kind;
        EXPECT_EQ(ostrel_parameter_steps(i), kind == ostrel_parameter_kind::toggle ? 1
                                             : kind == ostrel_parameter_kind::mode ? 2
                                                                                   : 0)
            << i;
    }
    for (int mode = 0; mode < OSTREL_NB_OUTPUT_MODES; ++mode)
        EXPECT_EQ(ostrel_output_mode_of_split(ostrel_split_of_output_mode(mode)), mode);
    // The thirds, in double precision: the float nearest 1/3 lies above it.
    EXPECT_EQ(ostrel_output_mode_of_split(std::nextafter(1.0f / 3.0f, 0.0f)), 0);
    EXPECT_EQ(ostrel_output_mode_of_split(1.0f / 3.0f), 1);
    EXPECT_EQ(ostrel_output_mode_of_split(2.0f / 3.0f), 2);
}

}  // namespace
