// The kit's own behaviour, without the organ: number texts, the dispatcher's routing to the
// editor, the host requests it makes, and the accumulating entry.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "alloc_count/alloc_count.h"
#include "vst/kit/audioeffectx.h"

namespace {

// Drives the kit through the function pointers of its effect record, as a host would, with small
// probe classes in place of a real plug-in. Calls go in through the dispatcher, setParameter,
// process and processReplacing and end in the probes' overrides, which note their arguments, write
// constant samples or throw. Requests to the host come back through record_host, which appends
// them to the vector g_calls points at while a KitDispatch test runs. An effect is destroyed by
// dispatching effClose, not by delete, and must not be used after that. The text tests need no
// instance.
struct TextCase {
    float value;
    const char* expected;
};

// The buffer starts full of 'x', so a byte that float2string skips before its terminator shows up
// in the returned text. maxLen counts characters without the terminator: "OVERFLOW" fills all 8,
// and its terminator is the ninth byte written.
std::string number_text(float value, int maxLen = 8) {
    char text[64];
    std::memset(text, 'x', sizeof(text));
    AudioEffect::float2string(value, text, maxLen);
    EXPECT_LE(std::strlen(text), static_cast<size_t>(maxLen));
    return text;
}

TEST(KitText, NumberTextIsFixedWidthAndCut) {
    // With 8 characters, a sign costs one digit: -0.5 keeps five decimals where 0.1 keeps six. The
    // point must always fit, so -1234567 overflows although its sign and seven digits are exactly
    // 8 characters.
    const TextCase cases[] = {
        {0.1f, "0.100000"},        {1.0f, "1.000000"},        {0.0f, "0.000000"},
        {-0.5f, "-0.50000"},       {0.29f, "0.289999"},  // 0.28999999165...: cut, not rounded
        {0.99999994f, "0.999999"},                       // the float just below 1
        {1234567.0f, "1234567."},                        // room for the point and no fraction digit
        {-123456.0f, "-123456."},  {12345678.0f, "OVERFLOW"},  // no room for the point
        {-1234567.0f, "OVERFLOW"}, {1e30f, "OVERFLOW"},       {INFINITY, "OVERFLOW"},
        {NAN, "OVERFLOW"},
    };
    for (const auto& c : cases) EXPECT_EQ(number_text(c.value), c.expected) << c.value;
    EXPECT_EQ(number_text(3.25f, 3), "3.2");
    EXPECT_EQ(number_text(3.25f, 4), "3.25");
}

// Half amplitude is 20 * log10(0.5) = -6.0205999..., which is cut to "-6.02059"; rounding would
// give "-6.02060". Zero and negative values have no logarithm and read as "-oo".
TEST(KitText, DecibelTexts) {
    char text[16];
    AudioEffect::dB2string(0.5f, text, 8);
    EXPECT_STREQ(text, "-6.02059");
    AudioEffect::dB2string(1.0f, text, 8);
    EXPECT_STREQ(text, "0.000000");
    AudioEffect::dB2string(0.0f, text, 8);
    EXPECT_STREQ(text, "-oo");
    AudioEffect::dB2string(-1.0f, text, 8);
    EXPECT_STREQ(text, "-oo");
}

// Records every host callback.
struct HostCall {
    VstInt32 opcode;
    VstInt32 index;
    VstIntPtr value;
    float opt;
};
std::vector<HostCall>* g_calls = nullptr;  // the test's record; set per test

VstIntPtr VSTCALLBACK record_host(AEffect*, VstInt32 opcode, VstInt32 index, VstIntPtr value, void*,
                                  float opt) {
    // g_calls is null in the KitEntries tests, which share this callback, and also while the
    // fixture builds its effect, because members are initialised before SetUp. Host requests made
    // by the constructor therefore never enter the record.
    if (g_calls) g_calls->push_back({opcode, index, value, opt});
    if (opcode == audioMasterVersion) return 2400;
    if (opcode == audioMasterProcessEvents) return 1;
    return 0;
}

struct ProbeEditor : AEffEditor {
    // ERect runs top, left, bottom, right, so this is 480 wide and 400 high.
    explicit ProbeEditor(AudioEffect* e) : AEffEditor(e) { rect = {0, 0, 400, 480}; }
    bool getRect(ERect** r) override {
        *r = &rect;
        return true;
    }
    bool open(void* parent) override {
        // isOpen is not overridden here, so the open state the tests check is the base class's;
        // the base call has to stay.
        AEffEditor::open(parent);
        return true;
    }
    void idle() override { ++idles; }
    // There is no override for key releases: the test expects a release to arrive here too.
    bool onKeyDown(VstKeyCode& key) override {
        last_key = key;
        return true;
    }
    ERect rect;
    int idles = 0;
    VstKeyCode last_key{};
};

struct ProbeEffect : AudioEffectX {
    // No programs and three parameters, so index 2 is the last valid one and 3 the first beyond
    // the end.
    explicit ProbeEffect(audioMasterCallback host) : AudioEffectX(host, 0, 3) {
        isSynth();
        setNumInputs(0);
        setNumOutputs(2);
    }
    ~ProbeEffect() override {
        // Reported through a pointer to the test's own variable, since the members are gone once
        // the effect is destroyed.
        if (destroyed) *destroyed = true;
    }
    void setParameter(VstInt32 index, float value) override {
        last_index = index;
        last_value = value;
    }
    void processReplacing(float**, float** outputs, VstInt32 frames) override {
        for (VstInt32 i = 0; i < frames; ++i) {
            // The two channels get different constants, so swapped outputs would show.
            outputs[0][i] = 1.0f;
            outputs[1][i] = 2.0f;
        }
    }
    VstInt32 last_index = -1;
    float last_value = 0.0f;
    bool* destroyed = nullptr;
};

class KitDispatch : public ::testing::Test {
  protected:
    void SetUp() override { g_calls = &calls; }
    void TearDown() override {
        // Cleared before the close, so host requests made while closing are not recorded.
        g_calls = nullptr;
        if (effect) {
            AEffect* e = effect->getAeffect();
            e->dispatcher(e, effClose, 0, 0, nullptr, 0.0f);
        }
    }
    VstIntPtr dispatch(VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0,
                       void* ptr = nullptr, float opt = 0.0f) {
        AEffect* e = effect->getAeffect();
        return e->dispatcher(e, opcode, index, value, ptr, opt);
    }
    std::vector<HostCall> calls;
    // A raw pointer on purpose: effClose destroys the object, and an owning pointer would delete
    // it a second time.
    ProbeEffect* effect = new ProbeEffect(record_host);
};

TEST_F(KitDispatch, RecordAndFixedAnswers) {
    AEffect* e = effect->getAeffect();
    EXPECT_EQ(e->magic, kEffectMagic);
    EXPECT_EQ(e->object, effect);
    EXPECT_EQ(e->flags & effFlagsHasEditor, 0);
    EXPECT_EQ(dispatch(effGetVstVersion), 2400);
    EXPECT_EQ(dispatch(effGetPlugCategory), kPlugCategSynth);
    EXPECT_EQ(dispatch(12345), 0);
    EXPECT_EQ(dispatch(effCanBeAutomated, 2), 1);
    EXPECT_EQ(dispatch(effCanBeAutomated, 3), 0);
    // Editor requests without an editor answer 0 and touch nothing.
    ERect* rect = reinterpret_cast<ERect*>(0x1);
    EXPECT_EQ(dispatch(effEditGetRect, 0, 0, &rect), 0);
    EXPECT_EQ(dispatch(effEditOpen), 0);
    EXPECT_EQ(dispatch(effEditKeyDown, 'a'), 0);
    dispatch(effEditIdle);
    dispatch(effEditClose);
}

TEST_F(KitDispatch, EntriesRecoverTheInstanceFromObjectNotUser) {
    AEffect* e = effect->getAeffect();
    e->user = nullptr;  // hosts may keep their own pointer here
    e->setParameter(e, 2, 0.25f);
    EXPECT_EQ(effect->last_index, 2);
    EXPECT_EQ(effect->last_value, 0.25f);
    bool destroyed = false;
    effect->destroyed = &destroyed;
    EXPECT_EQ(dispatch(effClose), 1);
    EXPECT_TRUE(destroyed);
    // The effect is already gone; without this, TearDown would close it again through a dangling
    // pointer.
    effect = nullptr;
}

TEST_F(KitDispatch, EditorRequestsReachTheEditor) {
    auto* editor = new ProbeEditor(effect);  // registers itself; the effect owns it
    EXPECT_EQ(effect->getEditor(), editor);
    EXPECT_NE(effect->getAeffect()->flags & effFlagsHasEditor, 0);
    ERect* rect = nullptr;
    EXPECT_EQ(dispatch(effEditGetRect, 0, 0, &rect), 1);
    ASSERT_NE(rect, nullptr);
    EXPECT_EQ(rect->right, 480);
    int window = 0;
    EXPECT_EQ(dispatch(effEditOpen, 0, 0, &window), 1);
    EXPECT_TRUE(editor->isOpen());
    dispatch(effEditIdle);
    EXPECT_EQ(editor->idles, 1);
    // The index carries the character, the value the virtual key and the float the modifier.
    EXPECT_EQ(dispatch(effEditKeyDown, 'q', 7, nullptr, 4.0f), 1);
    EXPECT_EQ(editor->last_key.character, 'q');
    EXPECT_EQ(editor->last_key.virt, 7);
    EXPECT_EQ(editor->last_key.modifier, 4);
    EXPECT_EQ(dispatch(effEditKeyUp, 'r'), 1);  // answered as the press
    EXPECT_EQ(editor->last_key.character, 'r');
    dispatch(effEditClose);
    EXPECT_FALSE(editor->isOpen());
}

TEST_F(KitDispatch, HostRequests) {
    effect->setParameterAutomated(1, 0.75f);
    // setParameterAutomated does two things: it sets the value on the effect, checked here, and
    // tells the host, which is calls[0] below.
    EXPECT_EQ(effect->last_index, 1);
    effect->beginEdit(1);
    effect->endEdit(1);
    dispatch(effMainsChanged, 0, 1);  // resume: a synthesizer wants MIDI
    VstEvents events{};
    EXPECT_TRUE(effect->sendVstEventsToHost(&events));
    // The checks below rely on this exact count and on the order of the requests above.
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[0].opcode, audioMasterAutomate);
    EXPECT_EQ(calls[0].index, 1);
    EXPECT_EQ(calls[0].opt, 0.75f);
    EXPECT_EQ(calls[1].opcode, audioMasterBeginEdit);
    EXPECT_EQ(calls[2].opcode, audioMasterEndEdit);
    EXPECT_EQ(calls[3].opcode, audioMasterWantMidi);
    EXPECT_EQ(calls[3].value, 1);
    EXPECT_EQ(calls[4].opcode, audioMasterProcessEvents);
}

TEST_F(KitDispatch, AccumulatingEntryAddsToTheOutputsInPiecesOfTheLargestBlock) {
    AEffect* e = effect->getAeffect();
    dispatch(effSetBlockSize, 0, 4);
    // Twice the largest block and 6 frames more, so one pass over a block of that size cannot
    // cover the call and the last piece is a short one.
    const int frames = AudioEffect::kMaxBlockFrames * 2 + 6;  // longer than any block
    std::vector<float> left(frames, 0.5f), right(frames, 0.5f);
    float* outputs[2] = {left.data(), right.data()};
    // If the counter did not see allocations at all, the zero expected below would prove nothing.
    ASSERT_TRUE(test_support::counting_sees_allocations());
    test_support::count_allocations(true);
    e->process(e, nullptr, outputs, frames);
    EXPECT_EQ(test_support::count_allocations(false), 0) << "the audio thread allocated";
    for (int i = 0; i < frames; ++i) {
        // Each frame must be added to exactly once: 0.5 + 1.0 = 1.5, while a skipped frame would
        // stay at 0.5 and one added twice would read 2.5.
        ASSERT_EQ(left[i], 1.5f) << i;
        ASSERT_EQ(right[i], 2.5f) << i;
    }
}

// Announcements after the first preparation bring new storage for larger blocks (the old one
// is never written again): the entry adds right at every size, larger than announced included,
// and never allocates on the audio thread.
TEST_F(KitDispatch, AccumulatingEntryFollowsEveryAnnouncement) {
    AEffect* e = effect->getAeffect();
    // The steps run in order on one effect, so each meets the storage left by those before it.
    // Some process more than was announced, such as 5000 frames after a block size of 64.
    const struct {
        VstInt32 opcode;
        VstIntPtr value;
        float opt;
        int frames;  // then processed
    } steps[] = {{effSetSampleRate, 0, 44100.0f, 64}, {effSetBlockSize, 128, 0.0f, 128},
                 {effSetBlockSize, 3000, 0.0f, 3000}, {effSetBlockSize, 64, 0.0f, 5000},
                 {effMainsChanged, 1, 0.0f, 70000},   {effSetBlockSize, 1 << 20, 0.0f, 256}};
    ASSERT_TRUE(test_support::counting_sees_allocations());
    for (const auto& st : steps) {
        dispatch(st.opcode, 0, st.value, nullptr, st.opt);
        // Built before counting starts, since the vectors themselves allocate.
        std::vector<float> left(st.frames, 0.5f), right(st.frames, 0.5f);
        float* outputs[2] = {left.data(), right.data()};
        test_support::count_allocations(true);
        e->process(e, nullptr, outputs, st.frames);
        EXPECT_EQ(test_support::count_allocations(false), 0) << st.frames;
        EXPECT_EQ(left, std::vector<float>(st.frames, 1.5f)) << st.frames;
        EXPECT_EQ(right, std::vector<float>(st.frames, 2.5f)) << st.frames;
    }
}

// The accumulating entry's storage comes with the host's first preparation call, whichever it
// is; before any, the entry adds nothing, and in neither case does it allocate.
TEST(KitEntries, AccumulatingEntryIsPreparedByTheFirstPreparationCall) {
    const struct {
        const char* name;
        VstInt32 opcode;
        VstIntPtr value;
        float opt;
    } calls[] = {{"rate", effSetSampleRate, 0, 48000.0f},
                 {"block size", effSetBlockSize, 256, 0.0f},
                 {"switch-on", effMainsChanged, 1, 0.0f}};
    ASSERT_TRUE(test_support::counting_sees_allocations());
    for (const auto& call : calls) {
        SCOPED_TRACE(call.name);
        // A new effect for each case, because storage prepared in one case would hide a missing
        // preparation in the next.
        AEffect* e = (new ProbeEffect(record_host))->getAeffect();
        std::vector<float> left(64, 0.5f), right(64, 0.5f);
        float* outputs[2] = {left.data(), right.data()};
        test_support::count_allocations(true);
        e->process(e, nullptr, outputs, 64);
        EXPECT_EQ(test_support::count_allocations(false), 0);
        EXPECT_EQ(left, std::vector<float>(64, 0.5f));
        EXPECT_EQ(right, std::vector<float>(64, 0.5f));
        e->dispatcher(e, call.opcode, 0, call.value, nullptr, call.opt);
        e->dispatcher(e, effMainsChanged, 0, 0, nullptr, 0.0f);  // not a preparation
        test_support::count_allocations(true);
        e->process(e, nullptr, outputs, 64);
        EXPECT_EQ(test_support::count_allocations(false), 0);
        // 1.5 and not 2.5 also confirms that the call before preparation added nothing.
        EXPECT_EQ(left, std::vector<float>(64, 1.5f));
        EXPECT_EQ(right, std::vector<float>(64, 2.5f));
        e->dispatcher(e, effClose, 0, 0, nullptr, 0.0f);
    }
}

// An exception never reaches the host: the entry reports it once and does nothing (the
// replacing entry leaves silence).
struct ThrowingEffect : AudioEffectX {
    explicit ThrowingEffect(audioMasterCallback host) : AudioEffectX(host, 0, 1) {
        setNumOutputs(2);
    }
    void processReplacing(float**, float**, VstInt32) override { throw std::bad_alloc(); }
    void setBlockSize(VstInt32) override { throw std::length_error("block"); }
    // An int does not derive from std::exception, so a handler for that type alone would let it
    // through to the host.
    float getParameter(VstInt32) override { throw 7; }
};

TEST(KitEntries, NoExceptionLeavesAnEntry) {
    AEffect* e = (new ThrowingEffect(record_host))->getAeffect();
    // Filled with 9 so that silence counts only if the entry really writes zeros.
    std::vector<float> left(8, 9.0f), right(8, 9.0f);
    float* outputs[2] = {left.data(), right.data()};
    testing::internal::CaptureStderr();
    e->processReplacing(e, nullptr, outputs, 8);
    EXPECT_EQ(e->dispatcher(e, effSetBlockSize, 0, 512, nullptr, 0.0f), 0);
    EXPECT_EQ(e->getParameter(e, 0), 0.0f);
    e->processReplacing(e, nullptr, outputs, 8);
    const std::string said = testing::internal::GetCapturedStderr();
    // Four calls throw, from three different overrides, yet one line is expected: the report is
    // made once per effect, not once per entry or per kind of exception.
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_EQ(left, std::vector<float>(8, 0.0f));
    EXPECT_EQ(right, std::vector<float>(8, 0.0f));
    e->dispatcher(e, effClose, 0, 0, nullptr, 0.0f);
}

}  // namespace
