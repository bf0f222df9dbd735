// What a host finds in the bundle: the module's entries, the factory's one instrument class,
// the buses, the arrangements and sample sizes it takes, the parameters and the controller
// mapping.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>

#include "instrument/instrument.h"
#include "support.h"
#include "vst3/organ_vst3.h"
#include "vst3_host.h"

namespace {

using namespace vst3;
using vst3_host::instance;
using vst3_host::module;
using vst3_host::utf8;

// A failed load is recorded here with the bundle's path and the loader's error, but the null
// pointer is still returned: ASSERT_ macros can't be used in a function that returns a value. Each
// test therefore asserts the module before it dereferences it.
std::unique_ptr<module> load_module() {
    std::string error;
    auto m = module::load(vst3_host::built_bundle(), &error);
    EXPECT_TRUE(m) << vst3_host::built_bundle() << ": " << error;
    return m;
}

// Creates the organ from the module and, on failure, returns null like load_module. The instance
// runs code that lives in the module, so the tests declare the module first: locals are destroyed
// in reverse order and the instance goes before its module. Nothing here calls start, so the tests
// query an instance that has processed no block.
std::unique_ptr<instance> make(const module& m) {
    std::string error;
    auto p = instance::create(m, organ_vst3::kComponentCid, &error);
    EXPECT_TRUE(p) << error;
    return p;
}

#if !defined(_WIN32)
TEST(Vst3Bundle, StandardLayoutAndOnlyTheThreeEntries) {
    struct stat st;
    const std::string so = vst3_host::built_bundle() + "/Contents/x86_64-linux/Mallowgrove.so";
    ASSERT_EQ(stat(so.c_str(), &st), 0) << so;
    EXPECT_NE(vst3_host::built_bundle().find("Mallowgrove.vst3"), std::string::npos);
    // The dynamic symbol table holds the three entries and nothing else of ours.
    bool ok = false;
    // The -D option reads the dynamic table, which is what a host's loader sees, and
    // --defined-only drops the symbols the library merely imports. The path is quoted for the
    // shell.
    const std::string listing =
        test_support::command_output("nm -D --defined-only '" + so + "'", &ok);
    ASSERT_TRUE(ok) << listing;
    std::set<std::string> code;
    // nm marks global code symbols with a capital T. Searching backwards from position 0 is a
    // starts-with test, so data symbols and weak ones (W) stay out of the set that is compared.
    for (const std::string& symbol : test_support::nm_symbols(listing))
        if (symbol.rfind("T ", 0) == 0) code.insert(symbol);
    EXPECT_EQ(code, (std::set<std::string>{"T GetPluginFactory", "T ModuleEntry", "T ModuleExit"}))
        << listing;
}

// The 64-bit Windows file of the same bundle (the win64 preset's): a 64-bit PE exporting the
// three Windows entries alone, importing system libraries alone (the runtime is linked in),
// and carrying no debug sections.
TEST(Vst3Bundle, WindowsBinaryExportsItsThreeEntriesAndImportsSystemLibrariesAlone) {
    const std::string file = OSTREL_VST3_WIN64_BINARY;
    // The cross build is optional, so a missing file skips the test instead of failing it; the
    // same goes for a missing objdump below.
    if (!std::filesystem::exists(file)) GTEST_SKIP() << file << " not built (win64 preset)";
    bool ok = false;
    // The -p option prints the PE headers with the import and export tables, and -h the section
    // headers that the debug check at the end searches. Error output is merged in so that the skip
    // message can show why the tool failed.
    const std::string out =
        test_support::command_output("x86_64-w64-mingw32-objdump -p -h '" + file + "' 2>&1", &ok);
    if (!ok) GTEST_SKIP() << "x86_64-w64-mingw32-objdump unavailable: " << out;
    const test_support::dll_facts facts = test_support::read_dll_facts(out);
    EXPECT_TRUE(facts.pe32_plus) << "a 64-bit PE";
    // Compared as a vector, so order and duplicates count; the expected names stand in
    // alphabetical order.
    EXPECT_EQ(facts.exported, (std::vector<std::string>{"ExitDll", "GetPluginFactory", "InitDll"}))
        << out;
    // The lookup is case-sensitive and these names are lower case, so the facts must hold the
    // imports in lower case too. A newly linked system library has to be added here.
    const std::set<std::string> system = {"kernel32.dll", "user32.dll", "gdi32.dll",
                                          "comdlg32.dll", "msvcrt.dll", "advapi32.dll",
                                          "shell32.dll",  "ole32.dll"};
    for (const std::string& dll : facts.imports) EXPECT_TRUE(system.count(dll)) << dll;
    // With no imports found, the loop above would pass without having checked anything.
    EXPECT_FALSE(facts.imports.empty());
    EXPECT_EQ(out.find(".debug_"), std::string::npos) << "debug sections shipped";
}
#endif

TEST(Vst3Bundle, FactoryFilesOneInstrumentClass) {
    auto m = load_module();
    ASSERT_TRUE(m);
    PFactoryInfo info{};
    ASSERT_EQ(m->factory()->getFactoryInfo(&info), kResultOk);
    EXPECT_STREQ(info.vendor, "Quendravik");
    EXPECT_EQ(info.flags & PFactoryInfo::kUnicode, PFactoryInfo::kUnicode);
    ASSERT_EQ(m->factory()->countClasses(), 1);
    ASSERT_TRUE(m->factory2());
    PClassInfo2 c{};
    ASSERT_EQ(m->factory2()->getClassInfo2(0, &c), kResultOk);
    EXPECT_TRUE(uid_equal(c.cid, organ_vst3::kComponentCid));
    EXPECT_STREQ(c.category, "Audio Module Class");
    EXPECT_STREQ(c.name, "Mallowgrove");
    EXPECT_STREQ(c.subCategories, "Instrument|Synth");
    EXPECT_STREQ(c.vendor, "Quendravik");
    EXPECT_EQ(c.cardinality, PClassInfo::kManyInstances);
    EXPECT_NE(m->factory2()->getClassInfo2(1, &c), kResultOk);

    // Another class, or an interface the organ does not have: refused, nothing handed out.
    TUID other, iid;
    // The controller's interface identifier serves as a well-formed class identifier that the
    // factory does not list, paired with an interface the organ does have, so only the class can
    // be the reason for the refusal.
    uid_copy(other, kIEditControllerIid);
    uid_copy(iid, kIComponentIid);
    // The pointer starts out non-null, so finding it null afterwards proves that the refusing call
    // cleared it. The queryInterface check below sets it again for the same reason.
    void* obj = &info;
    EXPECT_EQ(m->factory()->createInstance(reinterpret_cast<FIDString>(other),
                                           reinterpret_cast<FIDString>(iid), &obj),
              kNoInterface);
    EXPECT_EQ(obj, nullptr);
    auto p = make(*m);
    ASSERT_TRUE(p);
    // The factory's own interface is a real one, but it belongs to the factory and not to the
    // component.
    uid_copy(iid, kIPluginFactoryIid);
    obj = &info;
    EXPECT_EQ(p->component->queryInterface(iid, &obj), kNoInterface);
    EXPECT_EQ(obj, nullptr);
    // The controller is the component itself: no class of its own.
    TUID controller_class;
    EXPECT_NE(p->component->getControllerClassId(controller_class), kResultOk);
}

TEST(Vst3Bundle, OneStereoOutputAndOneEventInputOnly) {
    auto m = load_module();
    ASSERT_TRUE(m);
    auto p = make(*m);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->component->getBusCount(kAudio, kInput), 0);
    EXPECT_EQ(p->component->getBusCount(kAudio, kOutput), 1);
    EXPECT_EQ(p->component->getBusCount(kEvent, kInput), 1);
    EXPECT_EQ(p->component->getBusCount(kEvent, kOutput), 0);
    BusInfo bus{};
    ASSERT_EQ(p->component->getBusInfo(kAudio, kOutput, 0, bus), kResultOk);
    EXPECT_EQ(bus.channelCount, 2);
    EXPECT_EQ(bus.busType, kMain);
    EXPECT_EQ(bus.flags & BusInfo::kDefaultActive, static_cast<uint32>(BusInfo::kDefaultActive));
    ASSERT_EQ(p->component->getBusInfo(kEvent, kInput, 0, bus), kResultOk);
    EXPECT_EQ(utf8(bus.name), "MIDI In");
    // Two ways to miss: a direction that has no audio bus, then an index one past the only output.
    EXPECT_NE(p->component->getBusInfo(kAudio, kInput, 0, bus), kResultOk);
    EXPECT_NE(p->component->getBusInfo(kAudio, kOutput, 1, bus), kResultOk);

    // An arrangement is a mask with one bit per speaker: mono has one bit set and 0x3F has six.
    // Only a single stereo output with no inputs is accepted; an added input or a second output is
    // refused even when each is stereo.
    SpeakerArrangement stereo = kStereo, mono = kSpeakerL, surround = 0x3F;
    SpeakerArrangement two[2] = {kStereo, kStereo};
    EXPECT_EQ(p->processor->setBusArrangements(nullptr, 0, &stereo, 1), kResultTrue);
    EXPECT_EQ(p->processor->setBusArrangements(nullptr, 0, &mono, 1), kResultFalse);
    EXPECT_EQ(p->processor->setBusArrangements(nullptr, 0, &surround, 1), kResultFalse);
    EXPECT_EQ(p->processor->setBusArrangements(&stereo, 1, &stereo, 1), kResultFalse);
    EXPECT_EQ(p->processor->setBusArrangements(nullptr, 0, two, 2), kResultFalse);
    SpeakerArrangement arr = 0;
    // Read after the refusals, so it also shows that none of them replaced the stereo arrangement.
    ASSERT_EQ(p->processor->getBusArrangement(kOutput, 0, arr), kResultOk);
    EXPECT_EQ(arr, kStereo);

    EXPECT_EQ(p->processor->canProcessSampleSize(kSample32), kResultTrue);
    EXPECT_EQ(p->processor->canProcessSampleSize(kSample64), kResultFalse);
    // A host may skip the canProcessSampleSize question, so the setup itself must refuse 64-bit
    // samples as well.
    ProcessSetup wide{kRealtime, kSample64, 512, 44100.0};
    EXPECT_NE(p->processor->setupProcessing(wide), kResultOk);
}

TEST(Vst3Bundle, TheTenParametersThenHiddenProxies) {
    auto m = load_module();
    ASSERT_TRUE(m);
    auto p = make(*m);
    ASSERT_TRUE(p);
    const int32 count = p->controller->getParameterCount();
    ASSERT_EQ(count, organ_vst3::kParameterCount);
    // One row per parameter, in identifier order. Steps of 0 mean continuous, 1 a switch and 2
    // three positions, so Split's default of 1.0 is its third mode. Contour's default is written
    // 0.1f because the comparison is exact: the float widened to double is about 1.5e-9 above the
    // double 0.1.
    struct {
        const char* title;
        const char* units;
        int32 steps;
        double default_value;
    } const kRows[OSTREL_NB_PARAMETERS] = {
        {"Flute", "", 1, 1.0},    {"Bright", "", 1, 1.0},   {"Brass", "", 1, 1.0},
        {"Mellow", "", 1, 1.0},   {"Vibrato", "", 1, 0.0},  {"BassChords", "", 1, 1.0},
        {"Volume", "dB", 0, 0.5}, {"Contour", "", 0, 0.1f}, {"Bass", "dB", 0, 0.5},
        {"Split", "", 2, 1.0},
    };
    for (int i = 0; i < OSTREL_NB_PARAMETERS; ++i) {
        SCOPED_TRACE(kRows[i].title);
        ParameterInfo info{};
        ASSERT_EQ(p->controller->getParameterInfo(i, info), kResultOk);
        EXPECT_EQ(info.id, static_cast<ParamID>(i));
        EXPECT_EQ(utf8(info.title), kRows[i].title);
        EXPECT_EQ(utf8(info.units), kRows[i].units);
        EXPECT_EQ(info.stepCount, kRows[i].steps);
        EXPECT_EQ(info.defaultNormalizedValue, kRows[i].default_value);
        EXPECT_TRUE(info.flags & ParameterInfo::kCanAutomate);
        EXPECT_FALSE(info.flags & ParameterInfo::kIsHidden);
        // Before any change the current value must equal the default.
        EXPECT_EQ(p->controller->getParamNormalized(info.id),
                  static_cast<double>(static_cast<float>(kRows[i].default_value)));
    }
    // Every other parameter but the last (the program list's, see the state tests) is hidden,
    // none automatable, every identifier distinct.
    std::vector<ParamID> ids;
    for (int32 i = OSTREL_NB_PARAMETERS; i < count - 1; ++i) {
        ParameterInfo info{};
        ASSERT_EQ(p->controller->getParameterInfo(i, info), kResultOk);
        EXPECT_TRUE(info.flags & ParameterInfo::kIsHidden) << i;
        EXPECT_FALSE(info.flags & ParameterInfo::kCanAutomate) << i;
        ids.push_back(info.id);
    }
    // Sorting puts equal identifiers side by side for adjacent_find and leaves the largest at the
    // back. That one must lie below the program proxies' end, which are sixteen, one for each MIDI
    // channel.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
    EXPECT_LT(ids.back(), organ_vst3::kProgramProxyBase + 16);
    ParameterInfo info{};
    EXPECT_NE(p->controller->getParameterInfo(count, info), kResultOk);
}

TEST(Vst3Bundle, TextsAndStepsAreTheInstruments) {
    auto m = load_module();
    ASSERT_TRUE(m);
    auto p = make(*m);
    ASSERT_TRUE(p);
    // The values 0.49 and 0.5 stand on either side of a switch's threshold. Split spreads three
    // modes over the range, so 0.5 is mode 1 and 1.0 is mode 2, while continuous parameters keep
    // their normalised value as the plain one.
    const struct {
        ParamID id;
        double value;
        double plain;
    } kCases[] = {{0, 0.0, 0},   {0, 0.49, 0}, {0, 0.5, 1}, {6, 0.5, 0.5}, {6, 0.0, 0.0},
                  {7, 0.1, 0.1}, {9, 0.0, 0},  {9, 0.5, 1}, {9, 1.0, 2}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::to_string(c.id) + " at " + std::to_string(c.value));
        String128 text;
        ASSERT_EQ(p->controller->getParamStringByValue(c.id, c.value, text), kResultOk);
        char want[64];
        // The expected text comes from the instrument's own display function, so the controller
        // can't drift from it.
        ostrel_parameter_display(static_cast<int>(c.id), static_cast<float>(c.value), want,
                                 sizeof(want));
        EXPECT_EQ(utf8(text), want);
        // The text reads back as a value with the same text.
        ParamValue back = -1.0;
        ASSERT_EQ(p->controller->getParamValueByString(c.id, text, back), kResultOk);
        String128 again;
        p->controller->getParamStringByValue(c.id, back, again);
        // Texts are compared and not numbers, since different values can stand for one setting: a
        // switch at 0 and at 0.49 is plain 0 both times.
        EXPECT_EQ(utf8(again), want);
        EXPECT_NEAR(p->controller->normalizedParamToPlain(c.id, c.value), c.plain, 1e-6);
    }
    // Split's three modes are the normalised 0, 0.5 and 1.
    for (int mode = 0; mode < 3; ++mode)
        EXPECT_EQ(p->controller->plainParamToNormalized(9, mode), mode / 2.0);
    TChar junk[] = {u'z', u'q', 0};
    // The starting value is a marker: text that can't be read must leave the caller's variable
    // untouched.
    ParamValue v = 0.25;
    EXPECT_NE(p->controller->getParamValueByString(7, junk, v), kResultOk);
    EXPECT_EQ(v, 0.25);
}

TEST(Vst3Bundle, ControllersMapToTheirParameterOrToProxies) {
    auto m = load_module();
    ASSERT_TRUE(m);
    auto p = make(*m);
    ASSERT_TRUE(p);
    ASSERT_TRUE(p->mapping);
    // A controller proxy's identifier is the base plus channel times 128 plus controller number,
    // so channel 3 with controller 123 gives an offset of 507. Program changes have a base of
    // their own, plus the channel. The direct mappings hold for a fresh instance with learn not
    // armed.
    const struct {
        int16 channel;
        CtrlNumber number;
        ParamID id;
    } kCases[] = {
        {0, 80, 0},                                            // Flute's controller
        {0, 7, 6},                                             // Volume's
        {0, 88, 9},                                            // Split's
        {1, 80, organ_vst3::kControllerProxyBase + 128 + 80},  // another channel: a proxy
        {0, 20, organ_vst3::kControllerProxyBase + 20},        // bound to nothing
        {0, 120, organ_vst3::kControllerProxyBase + 120},      // the keys' controllers
        {3, 123, organ_vst3::kControllerProxyBase + 3 * 128 + 123},
        {5, kCtrlProgramChange, organ_vst3::kProgramProxyBase + 5},
    };
    for (const auto& c : kCases) {
        // Starts at a value no case expects, so Flute's identifier 0 can't match by accident.
        ParamID id = 0xFFFFFFFF;
        ASSERT_EQ(p->mapping->getMidiControllerAssignment(0, c.channel, c.number, id), kResultTrue)
            << c.number;
        EXPECT_EQ(id, c.id) << "channel " << c.channel << " controller " << c.number;
    }
    ParamID id = 0;
    // Refused are a second event bus, which doesn't exist, channel 16, the first past the valid 0
    // to 15, and pitch bend. Pitch bend's number lies above 127, so a proxy offset made from it
    // would fall among the next channel's controllers.
    EXPECT_NE(p->mapping->getMidiControllerAssignment(1, 0, 80, id), kResultTrue);
    EXPECT_NE(p->mapping->getMidiControllerAssignment(0, 16, 80, id), kResultTrue);
    EXPECT_NE(p->mapping->getMidiControllerAssignment(0, 0, kPitchBend, id), kResultTrue);
}

}  // namespace
