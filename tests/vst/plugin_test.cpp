// The plug-in as a host sees it: loaded from its binary through our host layer, driven only
// through the effect record. Under the win32 preset the same tests drive ostrel.dll in wine.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "organ/organ.h"
#include "plugin_support.h"
#include "support.h"

#ifndef _WIN32
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;
using ostrel_host::vst_event_list;
using ostrel_host::vst_host_plugin;
using plugin_test::load_plugin;
using plugin_test::probe_text;

namespace {

enum : VstInt32 {
    kFlute = 0,
    kBright,
    kBrass,
    kMellow,
    kVibrato,
    kBassChords,
    kVolume,
    kContour,
    kBass,
    kSplit,
    kNbParameters
};

// Each test runs one level below a private directory, so the configuration override paths
// ("../control/confs/ostrel.ini") lead into that directory and nowhere else.
class PluginTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directory("run");
        fs::current_path("run");
    }
    void TearDown() override { fs::current_path(cwd.path()); }
    // Writes an override of the control text next to the run directory.
    void write_control_override(const std::string& text) {
        fs::create_directories(cwd.path() + "/control/confs");
        std::ofstream(cwd.path() + "/control/confs/ostrel.ini") << text;
    }
    test_support::ScopedTempCwd cwd;
};

std::string builtin_control_text() {
    std::ifstream in(test_support::source_path("src/control/confs/ostrel.ini"));
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Replaces the first `from` after `anchor` in text.
void replace_after(std::string* text, const std::string& anchor, const std::string& from,
                   const std::string& to) {
    const size_t at = text->find(from, text->find(anchor));
    ASSERT_NE(at, std::string::npos) << anchor << " " << from;
    text->replace(at, from.size(), to);
}

TEST_F(PluginTest, DeclaresTheOrganToTheHost) {
    auto p = load_plugin();
    ASSERT_TRUE(p);
    const AEffect* e = p->effect();
    EXPECT_EQ(e->magic, kEffectMagic);
    EXPECT_EQ(e->numInputs, 0);
    EXPECT_EQ(e->numOutputs, 2);
    EXPECT_EQ(e->numPrograms, 0);
    EXPECT_EQ(e->numParams, kNbParameters);
    EXPECT_EQ(e->version, 1);
    EXPECT_EQ(e->uniqueID, ('M' << 24) | ('a' << 16) | ('l' << 8) | 'l');
    EXPECT_NE(e->flags & effFlagsCanReplacing, 0);
    EXPECT_NE(e->flags & effFlagsIsSynth, 0);
    EXPECT_EQ(e->flags & effFlagsCanDoubleReplacing, 0);
    EXPECT_NE(e->flags & effFlagsProgramChunks, 0);
    // The has-editor flag and the editor's answers agree (the window may be absent in a build).
    ERect rect{};
    EXPECT_EQ(p->has_editor(), p->editor_get_rect(&rect));
    EXPECT_EQ(p->category(), kPlugCategSynth);
    EXPECT_EQ(p->vst_version(), 2400);
    EXPECT_EQ(p->vendor_string(), "Quendravik");
    EXPECT_EQ(p->product_string(), "Mallowgrove");
    EXPECT_EQ(p->effect_name(), "Mallowgrove");
    EXPECT_EQ(p->dispatch(effGetProductString, 0, 0, std::vector<char>(80).data()), 1);
    EXPECT_EQ(p->vendor_version(), 1);
    EXPECT_EQ(p->dispatch(effGetNumMidiInputChannels), 1);
    EXPECT_EQ(p->dispatch(effGetNumMidiOutputChannels), 1);
    EXPECT_EQ(p->dispatch(9999), 0);
    // The entry asked for the host's version; construction asked for MIDI.
    EXPECT_GE(p->host().version_calls, 1);
    EXPECT_GE(p->host().want_midi_calls, 1);
}

TEST_F(PluginTest, CanDoAnswersExactTexts) {
    auto p = load_plugin();
    ASSERT_TRUE(p);
    const struct {
        const char* text;
        VstIntPtr answer;
    } cases[] = {
        {"receiveVstEvents", 1},   {"receiveVstMidiEvent", 1},
        {"receiveVstTimeInfo", 1}, {"sendVstMidiEvent", 0},
        {"ReceiveVstEvents", 0},   {"receiveVstEvents ", 0},
        {"receiveVstMidi", 0},     {"", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(p->can_do(c.text), c.answer) << '"' << c.text << '"';
}

TEST_F(PluginTest, DefaultsAndDisplayTexts) {
    auto p = load_plugin();
    ASSERT_TRUE(p);
    const struct {
        const char* name;
        float value;
        const char* display;
    } defaults[kNbParameters] = {
        {"Flute", 1.0f, "ON"},    {"Bright", 1.0f, "ON"},    {"Brass", 1.0f, "ON"},
        {"Mellow", 1.0f, "ON"},   {"Vibrato", 0.0f, "OFF"},  {"BassChords", 1.0f, "ON"},
        {"Volume", 0.5f, "-6.0"}, {"Contour", 0.1f, "10 %"}, {"Bass", 0.5f, "-6.0"},
        {"Split", 1.0f, "MixLR"},
    };
    for (VstInt32 i = 0; i < kNbParameters; ++i) {
        EXPECT_EQ(p->parameter_name(i), defaults[i].name);
        EXPECT_FLOAT_EQ(p->get_parameter(i), defaults[i].value) << defaults[i].name;
        EXPECT_EQ(p->parameter_display(i), defaults[i].display) << defaults[i].name;
        EXPECT_EQ(p->dispatch(effCanBeAutomated, i), 1);
    }

    // Values set by the host are stored within 0..1: every gain is designed for that range.
    const struct {
        VstInt32 index;
        float set;
        float stored;
        const char* display;
    } changes[] = {
        {kFlute, 0.51f, 0.51f, "ON"},     {kFlute, 0.5f, 0.5f, "ON"},
        {kFlute, 0.49f, 0.49f, "OFF"},    {kSplit, 0.0f, 0.0f, "BassL"},
        {kSplit, 0.5f, 0.5f, "BassR"},    {kSplit, 0.7f, 0.7f, "MixLR"},
        {kFlute, -0.3f, 0.0f, "OFF"},     {kVolume, 0.0f, 0.0f, "-inf"},
        {kVolume, -2.0f, 0.0f, "-inf"},   {kVolume, 1.7f, 1.0f, "0.0"},
        {kVolume, 0.999f, 0.999f, "0.0"}, {kBass, 0.29f, 0.29f, "-10.8"},
        {kVolume, 1e30f, 1.0f, "0.0"},    {kContour, 0.29f, 0.29f, "29 %"},
        {kContour, 2.5f, 1.0f, "100 %"},  {kSplit, 3.0f, 1.0f, "MixLR"},
    };
    for (const auto& c : changes) {
        p->set_parameter(c.index, c.set);
        EXPECT_FLOAT_EQ(p->get_parameter(c.index), c.stored) << c.index << " " << c.set;
        EXPECT_EQ(p->parameter_display(c.index), c.display) << c.index << " " << c.set;
    }
    EXPECT_TRUE(p->host().automations.empty()) << "host parameter calls are not reported back";
}

TEST_F(PluginTest, OverrideUnitsLeaveTheTextsAsTheInstrumentShowsThem) {
    // An override text may name other units; what a value reads as stays the instrument's.
    std::string text = builtin_control_text();
    replace_after(&text, "name=Volume", "unit=db", "unit=hz");
    replace_after(&text, "name=Bass", "unit=db", "unit=%");
    write_control_override(text);
    auto p = load_plugin();
    ASSERT_TRUE(p);
    const struct {
        VstInt32 index;
        float value;
        const char* display;
    } cases[] = {{kVolume, 0.5f, "-6.0"}, {kBass, 0.29f, "-10.8"}, {kBass, 1e-30f, "-600.0"}};
    for (const auto& c : cases) {
        p->set_parameter(c.index, c.value);
        size_t written = 0;
        EXPECT_EQ(probe_text(*p, effGetParamDisplay, c.index, &written), c.display) << c.value;
        EXPECT_LE(written, static_cast<size_t>(kVstMaxParamStrLen));
    }
}

TEST_F(PluginTest, TextsStayWithinTheirBuffers) {
    auto p = load_plugin();
    ASSERT_TRUE(p);
    size_t written = 0;
    for (VstInt32 i = 0; i < kNbParameters; ++i) {
        // The widest texts: the quietest level above silence ("-897.0"), the largest per cent.
        for (const float value : {std::numeric_limits<float>::denorm_min(), 1e20f}) {
            p->set_parameter(i, value);
            probe_text(*p, effGetParamDisplay, i, &written);
            // Display texts hold 8 bytes with the terminator.
            EXPECT_LE(written, static_cast<size_t>(kVstMaxParamStrLen)) << i << " " << value;
        }
        probe_text(*p, effGetParamName, i, &written);
        EXPECT_LE(written, static_cast<size_t>(kVstMaxParamNameLen + 1)) << i;
        // Volume and Bass are labelled in decibels; the others leave the host's text alone.
        const std::string label = probe_text(*p, effGetParamLabel, i, &written);
        if (i == kVolume || i == kBass) {
            EXPECT_EQ(label, "dB") << i;
            EXPECT_EQ(written, 3u) << i;
        } else {
            EXPECT_EQ(written, 0u) << i;
        }
    }
    probe_text(*p, effGetEffectName, 0, &written);
    EXPECT_LE(written, static_cast<size_t>(kVstMaxEffectNameLen + 1));
    probe_text(*p, effGetVendorString, 0, &written);
    EXPECT_LE(written, static_cast<size_t>(kVstMaxVendorStrLen + 1));
    probe_text(*p, effGetProductString, 0, &written);
    EXPECT_LE(written, static_cast<size_t>(kVstMaxProductStrLen + 1));

    // A long program name comes back cut to the program-name size.
    const std::string long_name(300, 'n');
    p->set_program_name(long_name);
    EXPECT_EQ(probe_text(*p, effGetProgramName, 0, &written), long_name.substr(0, 24));
    EXPECT_EQ(written, static_cast<size_t>(kVstMaxProgNameLen + 1));
}

#ifndef _WIN32
TEST_F(PluginTest, ProgramNameIsReadNoFurtherThanTheRegistryHolds) {
    // 1023 characters without a terminator, ending where an unreadable page begins.
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    char* pages = static_cast<char*>(
        mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(pages, MAP_FAILED);
    ASSERT_EQ(mprotect(pages + page, page, PROT_NONE), 0);
    char* name = pages + page - 1023;
    std::memset(name, 'q', 1023);
    auto p = load_plugin();
    ASSERT_TRUE(p);
    p->dispatch(effSetProgramName, 0, 0, name);
    EXPECT_EQ(p->program_name(), std::string(24, 'q'));
    munmap(pages, 2 * page);
}
#endif

TEST_F(PluginTest, IndicesOutsideTheRegistryChangeNothing) {
    auto p = load_plugin();
    ASSERT_TRUE(p);
    std::vector<float> before;
    for (VstInt32 i = 0; i < kNbParameters; ++i) before.push_back(p->get_parameter(i));
    const VstInt32 indices[] = {-1,
                                kNbParameters,
                                1024,
                                1027,
                                1028,
                                1029,
                                std::numeric_limits<VstInt32>::min(),
                                std::numeric_limits<VstInt32>::max()};
    for (VstInt32 index : indices) {
        p->set_parameter(index, 0.7f);
        EXPECT_EQ(p->get_parameter(index), 0.0f) << index;
        size_t written = 1;
        probe_text(*p, effGetParamName, index, &written);
        EXPECT_EQ(written, 0u) << index;
        probe_text(*p, effGetParamDisplay, index, &written);
        EXPECT_EQ(written, 0u) << index;
    }
    for (VstInt32 i = 0; i < kNbParameters; ++i) EXPECT_EQ(p->get_parameter(i), before[i]) << i;
}

TEST_F(PluginTest, NonFiniteValuesAreIgnored) {
    auto p = load_plugin();
    ASSERT_TRUE(p);
    p->set_parameter(kContour, 0.3f);
    p->set_parameter(kVolume, 0.4f);
    for (float bad :
         {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
          -std::numeric_limits<float>::infinity()}) {
        p->set_parameter(kContour, bad);
        p->set_parameter(kVolume, bad);
    }
    EXPECT_FLOAT_EQ(p->get_parameter(kContour), 0.3f);
    EXPECT_FLOAT_EQ(p->get_parameter(kVolume), 0.4f);
    // And the instance still sounds: nothing non-finite reached the filters.
    plugin_test::start_chord(*p, 44100.0f, 256, 0);
    const std::vector<float> audio = plugin_test::render(*p, 20, 256);
    for (float s : audio) ASSERT_TRUE(std::isfinite(s));
}

TEST_F(PluginTest, EachEventAppliesOnlyItsOwnControllerUpdates) {
    auto p = load_plugin();
    ASSERT_TRUE(p);
    p->set_sample_rate(44100.0f);
    p->set_block_size(256);
    // Flute answers controller 80 on channel 1: the controller, then a note, in one block.
    vst_event_list events;
    events.add_midi(0, 0xB0, 80, 0);
    events.add_midi(10, 0x90, 60, 100);
    EXPECT_EQ(p->process_events(events), 1);
    p->process(256);
    EXPECT_EQ(p->get_parameter(kFlute), 0.0f);
    // A later note must not replay the controller's update over the host's value.
    p->set_parameter(kFlute, 1.0f);
    events.clear();
    events.add_midi(0, 0x90, 62, 100);
    events.add_midi(5, 0x80, 60, 0);
    p->process_events(events);
    p->process(256);
    EXPECT_EQ(p->get_parameter(kFlute), 1.0f);
    events.clear();
    events.add_midi(0, 0xB0, 7, 127);  // Volume
    events.add_midi(0, 0xB1, 80, 0);   // channel 2: bound to nothing
    p->process_events(events);
    EXPECT_EQ(p->get_parameter(kVolume), 1.0f);
    EXPECT_EQ(p->get_parameter(kFlute), 1.0f);
    EXPECT_TRUE(p->host().automations.empty()) << "MIDI-driven changes are not reported";
}

TEST_F(PluginTest, MidiLearnBindsTheNextControllerToTheLastTouchedParameter) {
    auto p = load_plugin();
    ASSERT_TRUE(p);
    // The learn command is the editor's, and it acts while the window is open.
    if (!p->has_editor()) GTEST_SKIP() << "this build carries no editor";
#ifndef _WIN32
    unsetenv("DISPLAY");  // the panel opens without a window: only its commands matter here
#endif
    if (p->editor_open(nullptr) == 0) GTEST_SKIP() << "the editor cannot open here";
    p->set_parameter(1024, 1.0f);  // learn
    p->set_parameter(kBrass, 0.0f);
    vst_event_list events;
    const auto controller = [&](uint8_t status, uint8_t number, uint8_t value) {
        events.clear();
        events.add_midi(0, status, number, value);
        p->process_events(events);
    };
    controller(0xB1, 20, 100);  // controller 20, channel 2: binds, and changes nothing yet
    EXPECT_EQ(p->get_parameter(kBrass), 0.0f);
    controller(0xB1, 20, 127);
    EXPECT_EQ(p->get_parameter(kBrass), 1.0f);
    controller(0xB1, 20, 64);
    EXPECT_FLOAT_EQ(p->get_parameter(kBrass), 64.0f / 127.0f);
    controller(0xB0, 82, 0);  // Brass's former controller no longer reaches it
    EXPECT_FLOAT_EQ(p->get_parameter(kBrass), 64.0f / 127.0f);
    // Learning ended: the next controller binds nothing new.
    controller(0xB2, 21, 5);
    EXPECT_FLOAT_EQ(p->get_parameter(kBrass), 64.0f / 127.0f);
    p->editor_idle();
    p->editor_close();
    EXPECT_TRUE(p->host().automations.empty());
}

// The panel's commands act while it is open; without a display it opens without a window.
bool open_headless_editor(vst_host_plugin& p) {
    if (!p.has_editor()) return false;
#ifndef _WIN32
    unsetenv("DISPLAY");
#endif
    return p.editor_open(nullptr) != 0;
}

void send_controller(vst_host_plugin& p, uint8_t status, uint8_t number, uint8_t value) {
    vst_event_list events;
    events.add_midi(0, status, number, value);
    p.process_events(events);
}

std::vector<float> all_values(vst_host_plugin& p) {
    std::vector<float> v;
    for (VstInt32 i = 0; i < kNbParameters; ++i) v.push_back(p.get_parameter(i));
    return v;
}

TEST_F(PluginTest, LearnTargetIsChosenByTheHostAndThePanelAlone) {
    auto p = load_plugin();
    ASSERT_TRUE(p);
    if (!open_headless_editor(*p)) GTEST_SKIP() << "the editor cannot open here";
    // Fresh: the defaults chose no target, so an armed learn binds nothing.
    p->set_parameter(1024, 1.0f);
    send_controller(*p, 0xB1, 20, 100);
    // A mapped controller (7 drives Volume) moves its parameter but chooses no target either.
    send_controller(*p, 0xB0, 7, 10);
    send_controller(*p, 0xB1, 21, 100);
    const std::vector<float> before = all_values(*p);
    send_controller(*p, 0xB1, 20, 0);
    send_controller(*p, 0xB1, 21, 0);
    EXPECT_EQ(all_values(*p), before) << "controllers 20 and 21 were bound";
    // The host's change chooses it; the still-armed learn binds the next controller to it.
    p->set_parameter(kContour, 0.25f);
    send_controller(*p, 0xB1, 22, 100);
    send_controller(*p, 0xB1, 22, 127);
    EXPECT_EQ(p->get_parameter(kContour), 1.0f);
    p->editor_close();
}

TEST_F(PluginTest, OutputModeCommandsMoveSplitAsTheUsersChange) {
    auto p = load_plugin();
    ASSERT_TRUE(p);
    if (!open_headless_editor(*p)) GTEST_SKIP() << "the editor cannot open here";
    const struct {
        float command;
        float split;
        const char* display;
    } cases[] = {{0.0f, 0.0f, "BassL"}, {1.0f, 0.5f, "BassR"}, {2.0f, 1.0f, "MixLR"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.display);
        p->host().clear_records();
        p->set_parameter(1028, c.command);
        EXPECT_EQ(p->get_parameter(kSplit), c.split);
        EXPECT_EQ(p->parameter_display(kSplit), c.display);
        ASSERT_EQ(p->host().automations.size(), 1u);
        EXPECT_EQ(p->host().automations[0].index, kSplit);
        EXPECT_EQ(p->host().automations[0].value, c.split);
    }
    p->editor_close();
}

TEST_F(PluginTest, PatchSaveAndLoadWorkOnTheCurrentSettings) {
    auto p = load_plugin();
    ASSERT_TRUE(p);
    if (!open_headless_editor(*p)) GTEST_SKIP() << "the editor cannot open here";
    std::string chosen;
    p->host().open_file_selector = [&](VstFileSelect* request) -> VstIntPtr {
        std::snprintf(request->returnPath, static_cast<size_t>(request->sizeReturnPath), "%s",
                      chosen.c_str());
        return 1;
    };
    p->host().close_file_selector = [](VstFileSelect*) -> VstIntPtr { return 1; };
    p->set_parameter(kVolume, 0.8f);
    p->set_parameter(kBrass, 0.0f);
    p->set_parameter(1024, 1.0f);  // learn controller 30 on channel 4 for Brass
    send_controller(*p, 0xB3, 30, 0);
    const std::vector<float> saved = all_values(*p);
    chosen = "patch.fxp";
    p->set_parameter(1028, 6.0f);  // save
    EXPECT_EQ(test_support::read_file("patch.fxp").size(), 129u);

    p->set_parameter(kVolume, 0.1f);
    p->set_parameter(kBrass, 1.0f);
    std::ofstream("short.fxp") << "INIT";
    for (const char* bad : {"short.fxp", "missing.fxp"}) {
        chosen = bad;
        p->set_parameter(1028, 5.0f);
        EXPECT_EQ(p->get_parameter(kVolume), 0.1f) << bad;
    }
    chosen = "patch.fxp";
    p->set_parameter(1028, 5.0f);  // load
    EXPECT_EQ(all_values(*p), saved);
    send_controller(*p, 0xB3, 30, 127);  // the loaded assignment drives Brass
    EXPECT_EQ(p->get_parameter(kBrass), 1.0f);
    p->editor_close();
}

// getChunk's state as the host keeps it: a copy of the bytes the plug-in handed out.
std::vector<uint8_t> saved_chunk(vst_host_plugin& p, bool preset) {
    void* data = nullptr;
    const VstIntPtr size = p.dispatch(effGetChunk, preset ? 1 : 0, 0, &data);
    if (size <= 0 || !data) return {};
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    return std::vector<uint8_t>(bytes, bytes + size);
}

VstIntPtr restore_chunk(vst_host_plugin& p, std::vector<uint8_t> chunk, bool preset) {
    return p.dispatch(effSetChunk, preset ? 1 : 0, static_cast<VstIntPtr>(chunk.size()),
                      chunk.data());
}

TEST_F(PluginTest, ProjectStateKeepsValuesAndLearnedControllers) {
    auto p = load_plugin();
    ASSERT_TRUE(p);
    const bool learned = open_headless_editor(*p);
    p->set_parameter(kVibrato, 1.0f);
    p->set_parameter(kSplit, 0.2f);
    p->set_parameter(kContour, 0.6f);  // touched last: the learn target
    if (learned) {
        p->set_parameter(1024, 1.0f);  // controller 40 on channel 3 learned for Contour
        send_controller(*p, 0xB2, 40, 77);
        p->editor_close();
    }
    const std::vector<float> values = all_values(*p);
    const std::vector<uint8_t> chunk = saved_chunk(*p, false);
    ASSERT_EQ(chunk.size(), 8u + 129u);
    EXPECT_EQ(std::string(chunk.begin(), chunk.begin() + 4), "MGst");
    EXPECT_EQ(saved_chunk(*p, true), chunk);

    for (bool preset : {false, true}) {
        auto fresh = load_plugin();
        ASSERT_TRUE(fresh);
        EXPECT_EQ(restore_chunk(*fresh, chunk, preset), 1);
        EXPECT_EQ(all_values(*fresh), values);
        EXPECT_EQ(fresh->parameter_display(kSplit), "BassL");
        EXPECT_EQ(saved_chunk(*fresh, preset), chunk);
        if (learned) {
            send_controller(*fresh, 0xB2, 40, 127);
            EXPECT_EQ(fresh->get_parameter(kContour), 1.0f);
        }
    }

    // A cut, padded or foreign chunk changes nothing.
    std::vector<uint8_t> foreign = chunk, padded = chunk, later = chunk;
    foreign[1] = 'X';
    padded.push_back(0);
    later[4] = 2;
    const std::vector<std::vector<uint8_t>> bad = {
        {},
        std::vector<uint8_t>(chunk.begin(), chunk.end() - 1),
        std::vector<uint8_t>(chunk.begin(), chunk.begin() + 8),
        foreign,
        padded,
        later,
        std::vector<uint8_t>(chunk.begin() + 8, chunk.end())};
    auto fresh = load_plugin();
    ASSERT_TRUE(fresh);
    const std::vector<float> defaults = all_values(*fresh);
    const std::vector<uint8_t> default_chunk = saved_chunk(*fresh, false);
    for (const auto& b : bad) {
        EXPECT_EQ(restore_chunk(*fresh, b, false), 0) << b.size();
        EXPECT_EQ(all_values(*fresh), defaults) << b.size();
        EXPECT_EQ(saved_chunk(*fresh, false), default_chunk) << b.size();
    }

    // A host that kept the parameter values alone restores them through its parameter calls.
    for (VstInt32 i = 0; i < kNbParameters; ++i) fresh->set_parameter(i, values[i]);
    EXPECT_EQ(all_values(*fresh), values);
    EXPECT_EQ(fresh->parameter_display(kSplit), "BassL");
}

TEST_F(PluginTest, SysexEventsArePassedBackOncePerCallWithoutTheChannelEvents) {
    auto p = load_plugin();
    ASSERT_TRUE(p);
    vst_event_list events;
    events.add_sysex(0, {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7});
    for (int k = 0; k < 5; ++k) events.add_midi(3 + k, 0x90, static_cast<uint8_t>(60 + k), 90);
    events.add_sysex(7, {0xF0, 0x43, 0xF7});
    events.add_sysex(9, {0xF0, 0x44, 0x45, 0xF7});
    EXPECT_EQ(p->process_events(events), 1);
    const auto& lists = p->host().received_lists;
    ASSERT_EQ(lists.size(), 1u);
    ASSERT_EQ(lists[0].count, 3);
    ASSERT_EQ(lists[0].events.size(), 3u);
    const size_t sizes[3] = {6, 3, 4};
    const VstInt32 frames[3] = {0, 7, 9};
    for (size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(lists[0].events[k].type, kVstSysExType);
        EXPECT_EQ(lists[0].events[k].bytes.size(), sizes[k]);
        EXPECT_EQ(lists[0].events[k].delta_frames, frames[k]);
    }
    // No sysex, no list; an empty list and an unknown event type are harmless.
    events.clear();
    events.add_midi(0, 0x80, 60, 0);
    EXPECT_EQ(p->process_events(events), 1);
    events.clear();
    EXPECT_EQ(p->process_events(events), 1);
    EXPECT_EQ(p->dispatch(effProcessEvents, 0, 0, nullptr), 0);
    EXPECT_EQ(lists.size(), 1u);
}

TEST_F(PluginTest, SysexBeyondThePassBackRoomIsDropped) {
    // More system-exclusive events in one list than the pass-back list holds: exactly its
    // room's count comes back, the first ones in their order (a write past the room is caught
    // by the sanitizer build).
    constexpr int kRoom = ORGAN_EVENT_QUEUE_SIZE;
    auto p = load_plugin();
    ASSERT_TRUE(p);
    vst_event_list events;
    for (int k = 0; k < kRoom + 5; ++k)
        events.add_sysex(k % 512, {0xF0, static_cast<uint8_t>(k & 0x7F), 0xF7});
    EXPECT_EQ(p->process_events(events), 1);
    const auto& lists = p->host().received_lists;
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(lists[0].count, kRoom);
    ASSERT_EQ(lists[0].events.size(), static_cast<size_t>(kRoom));
    for (int k : {0, 1, kRoom - 1}) {
        ASSERT_EQ(lists[0].events[k].bytes.size(), 3u);
        EXPECT_EQ(lists[0].events[k].bytes[1], k & 0x7F) << k;
        EXPECT_EQ(lists[0].events[k].delta_frames, k % 512) << k;
    }
}

TEST_F(PluginTest, SwitchesAreDescribedAsSwitches) {
    auto p = load_plugin();
    ASSERT_TRUE(p);
    for (VstInt32 i = 0; i < kNbParameters; ++i) {
        VstParameterProperties props;
        std::memset(&props, 0x55, sizeof props);
        ASSERT_EQ(p->dispatch(effGetParameterProperties, i, 0, &props), 1) << i;
        const bool is_switch = i <= kBassChords;
        EXPECT_EQ(props.flags, is_switch ? kVstParameterIsSwitch : 0) << i;
        const std::string name = p->parameter_name(i);
        EXPECT_EQ(std::string(props.label), name);
        EXPECT_EQ(std::string(props.shortLabel), name.substr(0, kVstMaxShortLabelLen - 1));
        EXPECT_EQ(props.categoryLabel[0], 0) << "fields not answered read as zero";
    }
    VstParameterProperties untouched;
    std::memset(&untouched, 0x55, sizeof untouched);
    EXPECT_EQ(p->dispatch(effGetParameterProperties, kNbParameters, 0, &untouched), 0);
    EXPECT_EQ(untouched.flags, 0x55555555);
}

// Hosts label output 1 left: Split's text names the side that carries the bass.
TEST_F(PluginTest, SplitTextNamesTheOutputThatCarriesTheBass) {
    for (const float split : {0.0f, 0.2f, 0.34f, 0.5f, 0.66f, 0.7f, 1.0f}) {
        auto p = load_plugin();
        ASSERT_TRUE(p);
        p->set_parameter(kBassChords, 0.0f);  // the low key sounds the bass alone
        p->set_parameter(kSplit, split);
        const std::string text = p->parameter_display(kSplit);
        p->set_sample_rate(44100.0f);
        p->set_block_size(512);
        p->mains_changed(true);
        vst_event_list events;
        events.add_midi(0, 0x90, 30, 100);
        p->process_events(events);
        const std::vector<float> audio = plugin_test::render(*p, 8, 512);
        double energy[2] = {0.0, 0.0};
        for (size_t i = 0; i < audio.size(); ++i) energy[i % 2] += audio[i] * audio[i];
        SCOPED_TRACE(text + " at " + std::to_string(split));
        if (text == "BassL") {
            EXPECT_GT(energy[0], 0.0);
            EXPECT_EQ(energy[1], 0.0);
        } else if (text == "BassR") {
            EXPECT_EQ(energy[0], 0.0);
            EXPECT_GT(energy[1], 0.0);
        } else {
            EXPECT_EQ(text, "MixLR");
            EXPECT_GT(energy[0], 0.0);
            EXPECT_EQ(energy[0], energy[1]);
        }
    }
}

TEST_F(PluginTest, ProgramRequestsOnAnEmptyBank) {
    auto p = load_plugin();
    ASSERT_TRUE(p);
    p->set_parameter(kBrass, 0.0f);
    EXPECT_EQ(p->program_name(), "NONE");
    p->set_program_name("Hymn");
    EXPECT_EQ(p->program_name(), "Hymn");
    for (VstInt32 program : {0, 1, 3, -1}) {
        p->set_program(program);
        EXPECT_EQ(p->get_program(), 0);
    }
    std::string name = "untouched";
    EXPECT_FALSE(p->program_name_indexed(0, 0, &name));
    EXPECT_FALSE(p->program_name_indexed(0, -1, &name));
    // A program change reaches the engine, which ignores it; no program is applied.
    vst_event_list events;
    events.add_midi(0, 0xC0, 0);
    events.add_midi(0, 0xC0, 127);
    p->process_events(events);
    EXPECT_EQ(p->get_program(), 0);
    EXPECT_EQ(p->get_parameter(kBrass), 0.0f);
    EXPECT_EQ(p->program_name(), "Hymn");
}

TEST_F(PluginTest, RatesAreTruncatedAndZeroesIgnored) {
    using plugin_test::render;
    using plugin_test::start_chord;
    auto reference = load_plugin();
    ASSERT_TRUE(reference);
    start_chord(*reference, 44100.0f, 128, 17);
    const std::vector<float> expected = render(*reference, 12, 128);
    float peak = 0.0f;
    for (float s : expected) peak = std::max(peak, std::fabs(s));
    EXPECT_GT(peak, 1e-3f) << "the chord sounds";

    // A rate within 1 Hz of a served one is that rate (hosts compute rates in single
    // precision); others are silent.
    for (float rate : {44100.7f, 44099.9f, 44099.02f}) {
        auto fractional = load_plugin();
        ASSERT_TRUE(fractional);
        start_chord(*fractional, rate, 128, 17);
        EXPECT_EQ(render(*fractional, 12, 128), expected) << rate << " Hz is 44100 Hz";
    }

    // Rate 0, block sizes and frame counts of 0 or less change nothing.
    auto zeroes = load_plugin();
    ASSERT_TRUE(zeroes);
    zeroes->set_sample_rate(44100.0f);
    zeroes->set_block_size(128);
    start_chord(*zeroes, 0.0f, 0, 17);
    zeroes->set_block_size(-64);
    zeroes->set_sample_rate(0.4f);
    std::vector<float> left(8, 9.0f), right(8, 9.0f);
    float* outputs[2] = {left.data(), right.data()};
    for (VstInt32 frames : {0, -1, std::numeric_limits<VstInt32>::min()})
        zeroes->process(nullptr, outputs, frames);
    EXPECT_EQ(left, std::vector<float>(8, 9.0f));
    EXPECT_EQ(render(*zeroes, 12, 128), expected);

    // Any other rate is silent, also after a served one, and a served rate sounds again.
    for (float rate : {12345.0f, 44098.9f, 44101.0f, 2147483520.0f, -44100.0f, 1e30f,
                       std::numeric_limits<float>::quiet_NaN()}) {
        auto odd = load_plugin();
        ASSERT_TRUE(odd);
        start_chord(*odd, 44100.0f, 128, 0);
        render(*odd, 2, 128);
        odd->set_sample_rate(rate);
        for (float s : render(*odd, 4, 128)) ASSERT_EQ(s, 0.0f) << rate;
        odd->set_sample_rate(44100.0f);
        odd->process_events(*std::make_unique<vst_event_list>());
        vst_event_list chord;
        chord.add_midi(0, 0x90, 64, 100);
        odd->process_events(chord);
        float back = 0.0f;
        for (float s : render(*odd, 12, 128)) back = std::max(back, std::fabs(s));
        EXPECT_GT(back, 1e-3f) << "44100 Hz after " << rate;
    }
}

TEST_F(PluginTest, HugeBlocksArePreparedAtMostOnceAndLongCallsServedInPieces) {
    // One call of 140000 frames (pieces of 65536) against calls of 35000, with a note whose
    // frame lies in the long call's third piece: the same audio.
    constexpr int kFrames = 140000, kLate = 135000;
    auto play = [](vst_host_plugin& p, int block) {
        p.set_sample_rate(48000.0f);
        p.set_block_size(std::numeric_limits<VstInt32>::max());  // prepares 65536
        p.mains_changed(true);
        std::vector<float> left(kFrames), right(kFrames);
        for (int done = 0; done < kFrames; done += block) {
            vst_event_list events;
            if (done == 0) events.add_midi(10, 0x90, 60, 100);
            if (done <= kLate && kLate < done + block) events.add_midi(kLate - done, 0x90, 67, 100);
            if (!events.empty()) p.process_events(events);
            float* outputs[2] = {left.data() + done, right.data() + done};
            p.process(nullptr, outputs, std::min(block, kFrames - done));
        }
        return left;
    };
    auto whole = load_plugin();
    auto split = load_plugin();
    ASSERT_TRUE(whole && split);
    const std::vector<float> a = play(*whole, kFrames);
    const std::vector<float> b = play(*split, 35000);
    for (size_t i = 0; i < a.size(); ++i) ASSERT_EQ(a[i], b[i]) << "frame " << i;
    float early = 0.0f, late = 0.0f;
    for (size_t i = 0; i < a.size(); ++i)
        (i < size_t(kLate) ? early : late) =
            std::max(i < size_t(kLate) ? early : late, std::fabs(a[i]));
    EXPECT_GT(early, 1e-3f);
    EXPECT_GT(late, early * 1.2f) << "the second note sounds from its frame";
}

}  // namespace
