// The plug-in object in-process, where the host cannot see: the MIDI-in count the editor
// reads, and the program operations on a bank that has programs (the product declares none,
// so through the binary they only ever find an empty bank).
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <string>

#include "control/control.h"
#include "organ/organ.h"
#include "ostrel/ostrel.h"
#include "plugin_support.h"
#include "support.h"
#include "vst/organ_plugin.h"

namespace fs = std::filesystem;

namespace {

int g_sysex_lists = 0;  // lists the plug-in passed back to the test host

VstIntPtr VSTCALLBACK counting_host(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
    if (opcode == audioMasterVersion) return 2400;
    if (opcode == audioMasterProcessEvents) {
        ++g_sysex_lists;
        return 1;
    }
    return 0;
}

enum : VstInt32 { kBrass = 2, kVolume = 6 };

class OrganObject : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directory("run");
        fs::current_path("run");
        plugin_test::set_seed_environment();
        g_sysex_lists = 0;
    }
    void TearDown() override {
        if (organ_object) {
            AEffect* e = organ_object->getAeffect();
            e->dispatcher(e, effClose, 0, 0, nullptr, 0.0f);
        }
        fs::current_path(cwd.path());
    }
    Organ* create(VstInt32 programs) {
        ostrel_ptr instrument = ostrel_make();
        EXPECT_NE(instrument, nullptr);
        if (!instrument) return nullptr;
        organ_object = new Organ(counting_host, programs, std::move(instrument));
        return organ_object;
    }
    test_support::ScopedTempCwd cwd;
    Organ* organ_object = nullptr;
};

// Holds a VstEvents list of any length.
struct event_list {
    std::vector<VstIntPtr> storage = std::vector<VstIntPtr>(16, 0);
    VstEvents* get(std::vector<VstEvent*> events) {
        VstEvents* list = reinterpret_cast<VstEvents*>(storage.data());
        list->numEvents = static_cast<VstInt32>(events.size());
        VstEvent** table = list->events;
        for (size_t i = 0; i < events.size(); ++i) table[i] = events[i];
        return list;
    }
};

VstMidiEvent midi(uint8_t status, uint8_t data1, uint8_t data2) {
    VstMidiEvent m{};
    m.type = kVstMidiType;
    m.byteSize = sizeof(m);
    m.midiData[0] = static_cast<char>(status);
    m.midiData[1] = static_cast<char>(data1);
    m.midiData[2] = static_cast<char>(data2);
    return m;
}

TEST_F(OrganObject, CountsChannelEventsAndPassesSysexBack) {
    Organ* o = create(0);
    ASSERT_TRUE(o);
    VstMidiSysexEvent sysex{};
    sysex.type = kVstSysExType;
    sysex.byteSize = sizeof(sysex);
    char dump[] = {char(0xF0), 0x7D, char(0xF7)};
    sysex.dumpBytes = 3;
    sysex.sysexDump = dump;
    VstMidiEvent note = midi(0x90, 60, 100);
    VstEvent unknown{};
    unknown.type = 99;
    event_list list;
    EXPECT_EQ(o->processEvents(
                  list.get({reinterpret_cast<VstEvent*>(&sysex), reinterpret_cast<VstEvent*>(&note),
                            &unknown, reinterpret_cast<VstEvent*>(&sysex)})),
              1);
    EXPECT_EQ(g_sysex_lists, 1) << "both sysex events in one list";
    EXPECT_EQ(o->midiNumEvents.load(), 1);
    // The count runs on until the editor's idle takes it: an empty list before the next block
    // does not hide the events of the one before.
    VstMidiEvent off = midi(0x80, 60, 0), controller = midi(0xB0, 7, 64);
    o->processEvents(
        list.get({reinterpret_cast<VstEvent*>(&off), reinterpret_cast<VstEvent*>(&controller)}));
    EXPECT_EQ(o->midiNumEvents.load(), 3);
    o->processEvents(list.get({}));
    EXPECT_EQ(o->midiNumEvents.load(), 3);
}

TEST_F(OrganObject, ProgramsApplyStoreSaveAndLoad) {
    Organ* o = create(2);
    ASSERT_TRUE(o);
    char name[kVstMaxProgNameLen + 1] = {};
    EXPECT_TRUE(o->getProgramNameIndexed(0, 1, name));
    EXPECT_STREQ(name, "INIT");
    EXPECT_FALSE(o->getProgramNameIndexed(0, 2, name));

    // Program 0 takes Brass off; the host then puts it back on.
    o->setParameter(kBrass, 0.0f);
    o->storeCurrentProg();
    o->setParameter(kBrass, 1.0f);
    o->setProgram(0);
    EXPECT_EQ(o->getParameter(kBrass), 0.0f);

    // A program change message applies program 1 (the defaults) and still reaches the engine.
    VstMidiEvent change = midi(0xC0, 1, 0);
    event_list list;
    o->processEvents(list.get({reinterpret_cast<VstEvent*>(&change)}));
    EXPECT_EQ(o->getProgram(), 1);
    EXPECT_EQ(o->getParameter(kBrass), 1.0f);
    change = midi(0xC0, 5, 0);  // beyond the bank: ignored
    o->processEvents(list.get({reinterpret_cast<VstEvent*>(&change)}));
    EXPECT_EQ(o->getProgram(), 1);

    // Program 1 saved with Volume at 0.25, changed, then loaded back and applied.
    o->setParameter(kVolume, 0.25f);
    o->storeCurrentProg();
    o->ProgSave("one.fxp");
    o->setParameter(kVolume, 0.75f);
    o->storeCurrentProg();
    o->ProgLoad("one.fxp");
    EXPECT_EQ(o->getParameter(kVolume), 0.25f);
    o->ProgLoad("missing.fxp");  // nothing read: the program stays as it was
    EXPECT_EQ(o->getParameter(kVolume), 0.25f);
}

}  // namespace

// A non-finite value may arrive on the processing thread, where printing is a system call: the
// one report per instance waits for the next call that is off the audio path.
TEST_F(OrganObject, NonFiniteValueIsReportedOnceAndNotFromSetParameter) {
    Organ* o = create(0);
    ASSERT_NE(o, nullptr);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    o->setParameter(kVolume, std::numeric_limits<float>::quiet_NaN());
    o->setParameter(kBrass, std::numeric_limits<float>::infinity());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FLOAT_EQ(o->getParameter(kVolume), 0.5f);

    testing::internal::CaptureStderr();
    o->setSampleRate(44100.0f);
    o->setBlockSize(256);
    const std::string after = testing::internal::GetCapturedStderr();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "a plug-in writes nothing on stdout";
    EXPECT_NE(after.find("parameter 6: value nan refused"), std::string::npos) << after;
    EXPECT_EQ(after.find("parameter 2"), std::string::npos) << after;
}
