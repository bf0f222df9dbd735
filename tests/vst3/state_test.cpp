// Project state and MIDI learn through the VST 3 interfaces: the state is the VST 2.4 build's
// chunk, a damaged one changes nothing, streams that come back short are read on; a learn
// binds the next controller and tells the host its assignments changed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "host/vst_host.h"
#include "ostrel/presets.h"
#include "support.h"
#include "vst3/organ_vst3.h"
#include "vst3_host.h"

namespace {

using namespace vst3;

class Vst3State : public testing::Test {
  protected:
    void SetUp() override {
        test_support::set_env("OSTREL_SEED", "99");
        std::string error;
        m = vst3_host::module::load(vst3_host::built_bundle(), &error);
        ASSERT_TRUE(m) << error;
        a = make();
        b = make();
        ASSERT_TRUE(a && b);
    }
    std::unique_ptr<vst3_host::instance> make() {
        std::string error;
        auto p = vst3_host::instance::create(*m, organ_vst3::kComponentCid, &error);
        EXPECT_TRUE(p) << error;
        if (p) {
            EXPECT_TRUE(p->start(44100.0, 256));
        }
        return p;
    }
    // Host changes applied at the start of one block.
    static void set(vst3_host::instance* p, std::initializer_list<std::pair<ParamID, double>> v) {
        vst3_host::parameter_changes changes;
        for (const auto& c : v) changes.add(c.first, 0, c.second);
        ASSERT_EQ(p->process(64, &changes), kResultOk);
    }
    static std::vector<double> values(vst3_host::instance* p) {
        std::vector<double> v;
        for (ParamID id = 0; id < OSTREL_NB_PARAMETERS; ++id)
            v.push_back(p->controller->getParamNormalized(id));
        return v;
    }
    std::unique_ptr<vst3_host::module> m;
    std::unique_ptr<vst3_host::instance> a, b;
};

TEST_F(Vst3State, RoundTripCarriesValuesAndAssignmentsThroughShortReads) {
    set(a.get(), {{2, 0.0}, {7, 0.65}, {9, 0.5}});
    // Bind Volume to controller 30 on channel 3 by learning it.
    set(a.get(), {{6, 0.4}, {organ_vst3::kLearnId, 1.0}});
    vst3_host::parameter_changes cc;
    ASSERT_TRUE(a->midi_controller(&cc, 0, 2, 30, 64));
    ASSERT_EQ(a->process(64, &cc), kResultOk);
    const std::vector<uint8_t> chunk = a->state();
    ASSERT_GT(chunk.size(), 4u);
    EXPECT_EQ(std::string(chunk.begin(), chunk.begin() + 4), "MGst");

    for (const int32_t limit : {0, 1, 7}) {
        SCOPED_TRACE(limit);
        auto c = make();
        ASSERT_TRUE(c);
        ASSERT_EQ(c->set_state(chunk, limit), kResultOk);
        EXPECT_EQ(c->state(), chunk);
        EXPECT_EQ(values(c.get()), values(a.get()));
        ParamID id = 0;
        ASSERT_EQ(c->mapping->getMidiControllerAssignment(0, 2, 30, id), kResultTrue);
        EXPECT_EQ(id, 6u);
    }
    // The same bytes as the VST 2.4 build's chunk of the same settings.
    std::string error;
    auto vst = ostrel_host::vst_host_plugin::load(OSTREL_PLUGIN_PATH, &error);
    ASSERT_TRUE(vst) << error;
    void* data = nullptr;
    ASSERT_EQ(vst->dispatch(effSetChunk, 0, static_cast<VstIntPtr>(chunk.size()),
                            const_cast<uint8_t*>(chunk.data())),
              1);
    const VstIntPtr size = vst->dispatch(effGetChunk, 0, 0, &data);
    ASSERT_EQ(static_cast<size_t>(size), chunk.size());
    EXPECT_EQ(std::vector<uint8_t>(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size),
              chunk);
}

TEST_F(Vst3State, ADamagedChunkChangesNothing) {
    set(a.get(), {{0, 0.0}, {7, 0.8}});
    std::vector<uint8_t> good = a->state();
    set(b.get(), {{3, 0.0}, {6, 0.3}});
    const std::vector<uint8_t> before = b->state();
    const std::vector<double> shown = values(b.get());
    std::vector<uint8_t> flipped = good;
    flipped[flipped.size() / 2] ^= 0x5A;
    std::vector<uint8_t> foreign = good;
    foreign[0] = 'X';
    const std::vector<std::vector<uint8_t>> kDamaged = {
        {},
        std::vector<uint8_t>(good.begin(), good.begin() + good.size() / 2),
        foreign,
        std::vector<uint8_t>(good.begin(), good.end() - 1)};
    for (const auto& bad : kDamaged) {
        SCOPED_TRACE(bad.size());
        EXPECT_NE(b->set_state(bad), kResultOk);
        EXPECT_EQ(b->state(), before);
        EXPECT_EQ(values(b.get()), shown);
    }
}

TEST_F(Vst3State, TheControllersViewFollowsTheComponentState) {
    set(a.get(), {{5, 0.0}, {8, 0.9}});
    vst3_host::memory_stream s;
    ASSERT_EQ(a->component->getState(&s), kResultOk);
    s.position = 0;
    // A host that restores the controller alone: its view takes the chunk's values.
    ASSERT_EQ(b->controller->setComponentState(&s), kResultOk);
    EXPECT_EQ(b->controller->getParamNormalized(5), 0.0);
    EXPECT_EQ(b->controller->getParamNormalized(8), static_cast<double>(0.9f));
}

TEST_F(Vst3State, LearnBindsTheNextControllerAndAnnouncesIt) {
    // The host touches Brass, arms learn, then a controller bound to nothing moves.
    set(a.get(), {{2, 0.0}});
    a->handler.restarts.clear();
    a->controller->setParamNormalized(organ_vst3::kLearnId, 1.0);
    set(a.get(), {{organ_vst3::kLearnId, 1.0}});
    ASSERT_EQ(a->handler.restarts.size(), 1u);  // armed: every controller comes as a message
    // While armed even Flute's own controller reaches the learn as a message.
    ParamID id = 0;
    ASSERT_EQ(a->mapping->getMidiControllerAssignment(0, 0, 80, id), kResultTrue);
    EXPECT_EQ(id, organ_vst3::kControllerProxyBase + 80);

    vst3_host::parameter_changes cc;
    ASSERT_TRUE(a->midi_controller(&cc, 10, 1, 20, 127));
    ASSERT_EQ(a->process(64, &cc), kResultOk);
    // The learn ended: the host heard it from the block and, on its thread, of the new map.
    EXPECT_EQ(a->reported.last_value(organ_vst3::kLearnId), 0.0);
    EXPECT_EQ(a->controller->getParamNormalized(organ_vst3::kLearnId), 0.0);
    ASSERT_EQ(a->handler.restarts.size(), 2u);
    EXPECT_EQ(a->handler.restarts.back(), kMidiCCAssignmentChanged);
    // The learning message itself left Brass as it was; the next one drives it.
    EXPECT_EQ(a->controller->getParamNormalized(2), 0.0);
    ASSERT_EQ(a->mapping->getMidiControllerAssignment(0, 1, 20, id), kResultTrue);
    EXPECT_EQ(id, 2u);
    vst3_host::parameter_changes next;
    ASSERT_TRUE(a->midi_controller(&next, 0, 1, 20, 127));
    ASSERT_EQ(a->process(64, &next), kResultOk);
    EXPECT_EQ(a->controller->getParamNormalized(2), 1.0);
    // Flute's controller maps to Flute again.
    ASSERT_EQ(a->mapping->getMidiControllerAssignment(0, 0, 80, id), kResultTrue);
    EXPECT_EQ(id, 0u);
}

// Values a controller sets through the instrument's own routing (a proxy) are reported back.
TEST_F(Vst3State, ValuesTheInstrumentChangesAreReported) {
    set(a.get(), {{organ_vst3::kLearnId, 1.0}});  // armed from the block alone: no restart
    set(a.get(), {{7, 0.5}});
    vst3_host::parameter_changes cc;
    // Armed, Contour's controller comes as a message and rebinds Contour to itself; learning
    // ends with it, and the next message through the proxy sets the value.
    cc.add(organ_vst3::kControllerProxyBase + 86, 0, 100 / 127.0);
    ASSERT_EQ(a->process(64, &cc), kResultOk);
    vst3_host::parameter_changes again;
    again.add(organ_vst3::kControllerProxyBase + 86, 5, 127 / 127.0);
    ASSERT_EQ(a->process(64, &again), kResultOk);
    EXPECT_EQ(a->reported.last_value(7), 1.0);
    EXPECT_EQ(a->controller->getParamNormalized(7), 1.0);
}

}  // namespace

namespace {

// The factory bank as the root unit's program list: the host lists the sixteen names, and its
// program-change parameter (or a MIDI program change through its proxy) chooses one, whose ten
// values the block reports; the project keeps the choice.
TEST_F(Vst3State, TheFactoryBankIsTheRootUnitsProgramList) {
    void* found = nullptr;
    TUID iid;
    uid_copy(iid, kIUnitInfoIid);
    ASSERT_EQ(a->controller->queryInterface(iid, &found), kResultOk);
    IUnitInfo* units = static_cast<IUnitInfo*>(found);
    ASSERT_EQ(units->getUnitCount(), 1);
    UnitInfo unit{};
    ASSERT_EQ(units->getUnitInfo(0, unit), kResultOk);
    EXPECT_EQ(unit.id, kRootUnitId);
    EXPECT_EQ(unit.parentUnitId, kNoParentUnitId);
    ASSERT_EQ(units->getProgramListCount(), 1);
    ProgramListInfo list{};
    ASSERT_EQ(units->getProgramListInfo(0, list), kResultOk);
    EXPECT_EQ(list.id, unit.programListId);
    ASSERT_EQ(list.programCount, OSTREL_NB_PRESETS);
    for (int i = 0; i < OSTREL_NB_PRESETS; ++i) {
        String128 name{};
        ASSERT_EQ(units->getProgramName(list.id, i, name), kResultOk);
        std::string text;
        for (int k = 0; name[k]; ++k) text += static_cast<char>(name[k]);
        EXPECT_EQ(text, ostrel_preset_name(i));
    }
    String128 none{};
    EXPECT_NE(units->getProgramName(list.id, OSTREL_NB_PRESETS, none), kResultOk);
    units->release();

    // The program-change parameter: the last one, a list of sixteen in the root unit.
    ParameterInfo info{};
    ASSERT_EQ(a->controller->getParameterInfo(a->controller->getParameterCount() - 1, info),
              kResultOk);
    EXPECT_EQ(info.id, organ_vst3::kProgramId);
    EXPECT_NE(info.flags & ParameterInfo::kIsProgramChange, 0);
    EXPECT_EQ(info.stepCount, OSTREL_NB_PRESETS - 1);
    EXPECT_EQ(info.unitId, kRootUnitId);

    const double fifth = 4.0 / (OSTREL_NB_PRESETS - 1);
    set(a.get(), {{organ_vst3::kProgramId, fifth}});
    for (ParamID id = 0; id < OSTREL_NB_PARAMETERS; ++id) {
        EXPECT_EQ(a->controller->getParamNormalized(id), ostrel_preset_values(4)[id]) << id;
        EXPECT_EQ(a->reported.last_value(id), ostrel_preset_values(4)[id]) << id;
    }
    EXPECT_DOUBLE_EQ(a->controller->getParamNormalized(organ_vst3::kProgramId), fifth);
    // A MIDI program change through its proxy chooses too.
    set(b.get(), {{organ_vst3::kProgramProxyBase, 4.0 / 127.0}});
    EXPECT_EQ(values(b.get()), values(a.get()));
    // The project keeps the chosen program.
    vst3_host::memory_stream s;
    ASSERT_EQ(a->component->getState(&s), kResultOk);
    s.position = 0;
    auto c = make();
    ASSERT_TRUE(c);
    ASSERT_EQ(c->component->setState(&s), kResultOk);
    EXPECT_DOUBLE_EQ(c->controller->getParamNormalized(organ_vst3::kProgramId), fifth);
}

}  // namespace
