#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "control/control.h"
#include "organ/organ.h"

namespace {

// An engine with a registry of four parameters bound to variables.
struct ParameterFixture : ::testing::Test {
    organ* o = organ_create("E", 0, 0, 0, 0);
    control* reg = control_create("CONTROL");
    std::atomic<float> values[4];
    ParameterFixture() {
        const float defaults[4] = {0.25f, 0.5f, 1.0f, 0.0f};
        for (int i = 0; i < 4; ++i) {
            parameter* p = control_add_parameter(reg, "P");
            values[i].store(-1.0f);
            p->value = &values[i];
            p->default_value = defaults[i];
        }
        o->p_control = reg;
    }
    ~ParameterFixture() override {
        organ_free(o);
        control_free(reg);
    }
    parameter* param(int i) { return reg->parameters[static_cast<size_t>(i)].get(); }
    control_update* update() { return reg->p_control_update.get(); }
    void bind(int i, uint32_t cc, uint32_t channel) {
        param(i)->midi_cc.store(cc);
        param(i)->midi_channel.store(channel);
    }
    void cc(uint8_t status, uint8_t controller, uint8_t value) {
        const uint8_t data[3] = {status, controller, value};
        organ_receive_midi_event(o, data, 0);
    }
    std::vector<std::pair<int, float>> entries() {
        std::vector<std::pair<int, float>> out;
        for (int i = 0; i < update()->nb_parameter_updated; ++i) {
            out.emplace_back(update()->parameter_index[i], update()->parameter_value[i]);
        }
        return out;
    }
};

TEST_F(ParameterFixture, DefaultValuesReachTheBoundVariables) {
    organ_set_default_values(o);
    EXPECT_EQ(values[0].load(), 0.25f);
    EXPECT_EQ(values[1].load(), 0.5f);
    EXPECT_EQ(values[2].load(), 1.0f);
    EXPECT_EQ(values[3].load(), 0.0f);
}

TEST_F(ParameterFixture, ControllersMapToEveryBoundParameterInIndexOrder) {
    bind(1, 7, 1);
    bind(3, 7, 1);
    bind(2, 7, 2);  // same controller, other channel
    struct Case {
        uint8_t status, controller, value;
        std::vector<std::pair<int, float>> want;
    };
    const Case cases[] = {
        {0xB0, 7, 0, {{1, 0.0f}, {3, 0.0f}}},
        {0xB0, 7, 64, {{1, 64.0f / 127.0f}, {3, 64.0f / 127.0f}}},
        {0xB0, 7, 127, {{1, 1.0f}, {3, 1.0f}}},
        {0xB1, 7, 127, {{2, 1.0f}}},
        {0xB0, 8, 127, {}},
        // 120 and 123 with a non-zero value are ordinary controllers.
        {0xB0, 123, 5, {}},
    };
    for (const Case& c : cases) {
        update()->nb_parameter_updated = 99;
        cc(c.status, c.controller, c.value);
        EXPECT_EQ(entries(), c.want) << int(c.status) << " " << int(c.controller);
    }
    bind(0, 123, 1);
    cc(0xB0, 123, 5);
    EXPECT_EQ(entries(), (std::vector<std::pair<int, float>>{{0, 5.0f / 127.0f}}));
    // Notes and the key-acting controllers leave the record alone (the adapter empties it).
    update()->nb_parameter_updated = 0;
    cc(0xB0, 123, 0);
    cc(0xB0, 120, 0);
    const uint8_t note[3] = {0x90, 60, 100};
    organ_receive_midi_event(o, note, 0);
    EXPECT_EQ(update()->nb_parameter_updated, 0);
    EXPECT_EQ(values[1].load(), -1.0f);  // the engine never applies entries itself
}

TEST_F(ParameterFixture, LearnBindsTheLastTouchedParameterAfterMapping) {
    // Armed without a touched parameter: nothing bound, still armed.
    update()->midi_learning.store(1);
    cc(0xB0, 20, 10);
    EXPECT_EQ(update()->midi_learning.load(), 1);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(param(i)->midi_cc.load(), 0u);

    // The message that completes the learn produces no entry for the parameter it binds.
    update()->last_ui_control_changed_index.store(2);
    cc(0xB4, 20, 10);
    EXPECT_TRUE(entries().empty());
    EXPECT_EQ(update()->midi_learning.load(), 0);
    EXPECT_EQ(param(2)->midi_cc.load(), 20u);
    EXPECT_EQ(param(2)->midi_channel.load(), 5u);
    cc(0xB4, 20, 127);
    EXPECT_EQ(entries(), (std::vector<std::pair<int, float>>{{2, 1.0f}}));

    // Learning again on the same controller and channel: the entry comes from the old binding.
    update()->midi_learning.store(1);
    cc(0xB4, 20, 0);
    EXPECT_EQ(entries(), (std::vector<std::pair<int, float>>{{2, 0.0f}}));
    EXPECT_EQ(update()->midi_learning.load(), 0);

    // A stale index beyond the registry disarms without binding anything.
    update()->midi_learning.store(1);
    update()->last_ui_control_changed_index.store(40);
    cc(0xB0, 21, 1);
    EXPECT_EQ(update()->midi_learning.load(), 0);
}

}  // namespace
