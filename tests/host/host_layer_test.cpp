// The host layer against the probe plug-in: loading and its failures, the callback's answers,
// per-instance records, event lists in and out, and processing into the channel buffers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "host/vst_host.h"
#include "support.h"

using namespace ostrel_host;

namespace {

// The pieces are joined as they stand, so OSTREL_PROBE_DIR has to end in a path separator.
std::string probe_path(const char* variant) {
    return std::string(OSTREL_PROBE_DIR) + "host_probe_" + variant + OSTREL_MODULE_SUFFIX;
}

// Uses EXPECT because gtest's ASSERT macros need a function returning void. A failed load
// therefore comes back as null, and each caller must check the pointer before using it.
std::unique_ptr<vst_host_plugin> load_probe(const char* variant = "normal") {
    std::string error;
    auto p = vst_host_plugin::load(probe_path(variant), &error);
    EXPECT_TRUE(p) << error;
    return p;
}

// Sends a host request from inside the plug-in, as a plug-in would.
VstIntPtr relay(vst_host_plugin& p, VstInt32 host_opcode, VstIntPtr value = 0, void* ptr = nullptr,
                float opt = 0.0f) {
    // The probe forwards this to its host callback, giving `value` as both index and value:
    // relay(p, audioMasterBeginEdit, 3) reaches the host with index 3, which is how the edit tests
    // name a parameter.
    return p.dispatch(effVendorSpecific, host_opcode, value, ptr, opt);
}

TEST(HostLoad, FailuresSayWhy) {
    struct failure {
        std::string path;
        const char* reason;
    } cases[] = {
        {probe_path("missing"), "cannot load plug-in"},
        {test_support::source_path("tests/host/probe_plugin.cpp"), "cannot load plug-in"},
        {probe_path("no_entry"), "exports neither VSTPluginMain nor main"},
        {probe_path("null_entry"), "returned no effect"},
        {probe_path("bad_magic"), "without the VST magic"},
    };
    // An absent file and a file that exists but is no module share one reason, so the path in the
    // message is what tells the user which file was meant.
    for (const failure& f : cases) {
        std::string error;
        EXPECT_FALSE(vst_host_plugin::load(f.path, &error)) << f.path;
        EXPECT_NE(error.find(f.reason), std::string::npos) << f.path << ": " << error;
        EXPECT_NE(error.find(f.path), std::string::npos) << error;
    }
}

// While it is being created the probe calls the host twice: for the version with a null effect,
// then for MIDI with an effect the host has not been handed yet. Neither call identifies a known
// instance, so a count of 1 for each shows that both were credited to the one being loaded.
// "main_only" also covers the fallback to the old entry name.
TEST(HostLoad, CallsFromInsideTheEntryReachTheInstanceBeingLoaded) {
    for (const char* variant : {"normal", "main_only"}) {
        auto p = load_probe(variant);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->host().version_calls, 1) << variant;
        EXPECT_EQ(p->host().want_midi_calls, 1) << variant;
        EXPECT_EQ(p->effect_name(), "Probe");
    }
}

TEST(HostCallback, Answers) {
    auto p = load_probe();
    ASSERT_TRUE(p);
    p->set_sample_rate(48000.0f);
    p->set_block_size(333);
    EXPECT_EQ(relay(*p, audioMasterVersion), 2400);
    EXPECT_EQ(relay(*p, audioMasterGetSampleRate), 48000);
    EXPECT_EQ(relay(*p, audioMasterGetBlockSize), 333);
    EXPECT_EQ(relay(*p, audioMasterGetTime), 0);
    EXPECT_EQ(relay(*p, audioMasterWantMidi), 1);

    char text[kVstMaxVendorStrLen + 1];
    // With no zero byte in the buffer beforehand, the comparisons pass only if the host writes its
    // own terminator. The second, longer string also overwrites the first one's terminator at
    // offset 11.
    std::memset(text, 'x', sizeof text);
    relay(*p, audioMasterGetVendorString, 0, text);
    EXPECT_STREQ(text, "Mallowgrove");
    relay(*p, audioMasterGetProductString, 0, text);
    EXPECT_STREQ(text, "Mallowgrove host");

    // Matching is case-sensitive, hence the 0 for "SendVstEvents". The file selector answers are 0
    // because no handler is installed on this instance.
    struct can_do_case {
        const char* text;
        VstIntPtr answer;
    } can_do[] = {{"sendVstEvents", 1}, {"sendVstMidiEvent", 1}, {"receiveVstEvents", 1},
                  {"SendVstEvents", 0}, {"openFileSelector", 0}, {"closeFileSelector", 0},
                  {"sizeWindow", 0}};
    for (const can_do_case& c : can_do) {
        // relay takes a non-const pointer, so the literal is copied into a writable buffer first.
        char copy[64];
        std::strcpy(copy, c.text);
        EXPECT_EQ(relay(*p, audioMasterCanDo, 0, copy), c.answer) << c.text;
    }

    EXPECT_EQ(relay(*p, 999), 0);
    EXPECT_EQ(relay(*p, audioMasterSizeWindow, 10), 0);
    // The exact list also proves that none of the requests answered earlier in this test was
    // logged as unknown, and that the order of arrival is kept.
    EXPECT_EQ(p->host().unknown_opcodes, (std::vector<VstInt32>{999, audioMasterSizeWindow}));
}

// Both instances come from the same module and only b sends requests, so records shared between
// instances would show up in a.
TEST(HostCallback, AutomationAndEditsAreRecordedPerInstance) {
    auto a = load_probe();
    auto b = load_probe();
    ASSERT_TRUE(a && b);
    std::vector<std::pair<VstInt32, float>> hooked;
    b->host().on_automate = [&](VstInt32 i, float v) { hooked.emplace_back(i, v); };

    EXPECT_EQ(relay(*b, audioMasterBeginEdit, 3), 1);
    relay(*b, audioMasterAutomate, 3, nullptr, 0.75f);
    EXPECT_EQ(relay(*b, audioMasterEndEdit, 3), 1);

    ASSERT_EQ(b->host().automations.size(), 1u);
    EXPECT_EQ(b->host().automations[0].index, 3);
    EXPECT_EQ(b->host().automations[0].value, 0.75f);
    EXPECT_EQ(hooked, (std::vector<std::pair<VstInt32, float>>{{3, 0.75f}}));
    ASSERT_EQ(b->host().edits.size(), 2u);
    EXPECT_TRUE(b->host().edits[0].begin && b->host().edits[0].index == 3);
    EXPECT_TRUE(!b->host().edits[1].begin && b->host().edits[1].index == 3);
    EXPECT_TRUE(a->host().automations.empty());
    EXPECT_TRUE(a->host().edits.empty());
}

TEST(HostCallback, FileSelectorIsOfferedOnlyWhenProgrammed) {
    auto p = load_probe();
    ASSERT_TRUE(p);
    VstFileSelect select{};
    select.command = kVstFileLoad;
    EXPECT_EQ(relay(*p, audioMasterOpenFileSelector, 0, &select), 0);

    std::string chosen = "/tmp/patch.fxp";
    int closes = 0;
    p->host().open_file_selector = [&](VstFileSelect* s) -> VstIntPtr {
        // The pointer refers to the string's own buffer, so `chosen` must stay alive and unchanged
        // until returnPath has been read.
        s->returnPath = &chosen[0];
        s->nbReturnPath = 1;
        return 1;
    };
    // Returning the counter lets one value show two things: the handler ran once and its result
    // travelled back through the callback.
    p->host().close_file_selector = [&](VstFileSelect*) -> VstIntPtr { return ++closes; };
    char can_open[] = "openFileSelector";
    EXPECT_EQ(relay(*p, audioMasterCanDo, 0, can_open), 1);
    EXPECT_EQ(relay(*p, audioMasterOpenFileSelector, 0, &select), 1);
    EXPECT_STREQ(select.returnPath, "/tmp/patch.fxp");
    EXPECT_EQ(relay(*p, audioMasterCloseFileSelector, 0, &select), 1);
    EXPECT_EQ(closes, 1);
}

TEST(HostEvents, ListsGoInWithTheirFramesAndSysexComesBackWhole) {
    auto p = load_probe();
    ASSERT_TRUE(p);
    p->set_sample_rate(44100.0f);
    p->set_block_size(64);
    p->mains_changed(true);

    vst_event_list list;
    list.add_midi(0, 0x90, 60, 64);
    list.add_sysex(5, {0xF0, 0x7D, 0x01, 0x02, 0xF7});
    list.add_midi(17, 0x90, 72, 127);
    list.add_midi(17, 0x80, 72, 0);
    list.add_sysex(30, {0xF0, 0x7D, 0xF7});
    list.add_midi(63, 0x91, 24, 32);
    // The 1 is the probe's own return value. Its note-ons are only queued here and reach the
    // output in the process call that follows.
    EXPECT_EQ(p->process_events(list), 1);
    p->process(64);

    // Each sysex event makes the probe pass the whole list back once.
    const auto& back = p->host().received_lists;
    ASSERT_EQ(back.size(), 2u);
    for (const received_list& r : back) {
        EXPECT_EQ(r.count, 6);
        ASSERT_EQ(r.events.size(), 6u);
        EXPECT_EQ(r.events[1].type, kVstSysExType);
        EXPECT_EQ(r.events[1].delta_frames, 5);
        EXPECT_EQ(r.events[1].bytes, (std::vector<uint8_t>{0xF0, 0x7D, 0x01, 0x02, 0xF7}));
        EXPECT_EQ(r.events[4].bytes.size(), 3u);
        EXPECT_EQ(r.events[2].bytes, (std::vector<uint8_t>{0x90, 72, 127}));
    }

    ASSERT_EQ(p->num_outputs(), 2);
    for (int i = 0; i < 64; ++i) {
        // Only note-ons with a velocity above 0 leave a mark, so the note-off sharing frame 17
        // adds nothing. The default gain makes the scale 2 * 0.5 = 1, and dividing by 128 is exact
        // in binary, which allows EXPECT_EQ on floats.
        const float key = i == 0 ? 60 / 128.0f : i == 17 ? 72 / 128.0f : i == 63 ? 24 / 128.0f : 0;
        EXPECT_EQ(p->output(0)[i], key) << "frame " << i;
    }
    EXPECT_EQ(p->output(1)[17], 127 / 128.0f);

    // The list is reusable: cleared, it carries the next block's events only.
    list.clear();
    list.add_midi(3, 0x90, 48, 100);
    p->process_events(list);
    p->process(8);
    EXPECT_EQ(p->output(0)[3], 48 / 128.0f);
    // Frame 0 held a mark in the previous block; silence here shows that it was not played again.
    EXPECT_EQ(p->output(0)[0], 0.0f);
}

TEST(HostThread, CallbacksFromTwoThreadsAreAllRecorded) {
    // The editor's thread automates while the processing thread passes events back.
    auto p = load_probe();
    ASSERT_TRUE(p);
    constexpr int kCalls = 2000;
    std::thread ui([&] {
        for (int i = 0; i < kCalls; ++i) {
            relay(*p, audioMasterBeginEdit, 1);
            relay(*p, audioMasterAutomate, 1, nullptr, 0.5f);
            relay(*p, audioMasterEndEdit, 1);
            relay(*p, audioMasterUpdateDisplay);
        }
    });
    vst_event_list list;
    list.add_sysex(0, {0xF0, 0x01, 0xF7});
    for (int i = 0; i < kCalls; ++i) {
        // The list goes straight to the host callback, without passing through the probe's own
        // event handling.
        relay(*p, audioMasterProcessEvents, 0, list.get());
        relay(*p, audioMasterIOChanged);
    }
    // The records may be read only after the join, since the other thread is still appending to
    // them until then.
    ui.join();
    EXPECT_EQ(p->host().automations.size(), size_t(kCalls));
    EXPECT_EQ(p->host().edits.size(), size_t(2 * kCalls));
    // This needs the default bounds on kept events to admit 2000 events of 3 bytes each.
    EXPECT_EQ(p->host().received_lists.size(), size_t(kCalls));
    // Display updates from one thread and IO changes from the other both count as unknown: 2000 +
    // 2000.
    EXPECT_EQ(p->host().unknown_opcodes.size(), size_t(2 * kCalls));
}

TEST(HostParameters, NamesValuesAndLookup) {
    auto p = load_probe();
    ASSERT_TRUE(p);
    EXPECT_EQ(p->find_parameter("Tone"), 1);
    EXPECT_EQ(p->find_parameter("tone"), -1);
    p->set_parameter(1, 0.625f);
    EXPECT_EQ(p->get_parameter(1), 0.625f);
    // The probe answers with a fixed text, so the value set above does not appear in it.
    EXPECT_EQ(p->parameter_display(1), "tone");
    EXPECT_EQ(p->vendor_string(), "Mallowgrove tests");
    EXPECT_EQ(p->category(), kPlugCategSynth);
    EXPECT_EQ(p->can_do("receiveVstMidiEvent"), 1);
}

}  // namespace

namespace {

// What a plug-in sends back is kept up to a bound between clears; the rest is counted.
TEST(HostEvents, WhatIsSentBackIsKeptWithinItsBounds) {
    auto p = load_probe();
    ASSERT_TRUE(p);
    host_state& h = p->host();
    h.received_events_limit = 5;
    h.received_bytes_limit = 64;
    vst_event_list list;
    list.add_midi(0, 0x90, 60, 64);                                 // 3 bytes
    list.add_sysex(1, std::vector<uint8_t>(100, 0xF0));             // larger than the byte bound
    list.add_sysex(2, std::vector<uint8_t>(50, 0xF0));              // 53 bytes kept
    for (int k = 0; k < 4; ++k) list.add_midi(3 + k, 0x80, 60, 0);  // 2 fit the byte bound
    relay(*p, audioMasterProcessEvents, 0, list.get());
    relay(*p, audioMasterProcessEvents, 0, list.get());  // nothing more fits: no list kept
    ASSERT_EQ(h.received_lists.size(), 1u);
    // `count` is the length of the list as sent, whatever was kept of it.
    EXPECT_EQ(h.received_lists[0].count, 7);
    EXPECT_EQ(h.received_lists[0].events.size(), 5u);
    // An event that does not fit is skipped and later, smaller ones are still tried: 3, then 100
    // refused, then 53, 56, 59 and 62 bytes. That makes five events, and the last note-off would
    // exceed both bounds.
    EXPECT_EQ(h.received_bytes_kept, 3u + 50u + 3u * 3u);
    // Two events are dropped from the first list, and all seven from the second.
    EXPECT_EQ(h.dropped_events, 2u + 7u);
    // Clearing must also reset the running totals, or the third list would be dropped like the
    // second. The limits themselves stay, so five events are kept again.
    h.clear_records();
    relay(*p, audioMasterProcessEvents, 0, list.get());
    ASSERT_EQ(h.received_lists.size(), 1u);
    EXPECT_EQ(h.received_lists[0].events.size(), 5u);
}

}  // namespace
