// The CLAP build plays exactly what the VST 2.4 build plays: the same events and seed give the
// same samples, bit for bit, when the VST build's blocks are cut at the frames where the CLAP
// host's parameter events lie.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "alloc_count/alloc_count.h"
#include "clap_support.h"

namespace {

using clap_test::choke;
using clap_test::controller;
using clap_test::first_difference;
using clap_test::note_off;
using clap_test::note_on;
using clap_test::param;
using clap_test::peak;
using clap_test::release_all;
using clap_test::session;
using clap_test::step;

std::vector<uint32_t> repeat(uint32_t length, int count) {
    return std::vector<uint32_t>(static_cast<size_t>(count), length);
}

std::vector<step> chord(uint32_t frame, std::initializer_list<int16_t> keys, bool on) {
    std::vector<step> steps;
    for (const int16_t k : keys) steps.push_back(on ? note_on(frame, k) : note_off(frame, k));
    return steps;
}

std::vector<step> join(std::initializer_list<std::vector<step>> parts) {
    std::vector<step> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

struct render_case {
    const char* name;
    session s;
};

std::vector<render_case> cases() {
    std::vector<render_case> c;
    {
        session s;  // chords at frames inside blocks of uneven length
        s.blocks = {512, 100, 512, 31, 512, 512, 200, 512, 512};
        s.steps = join({chord(10, {48, 52, 55, 60}, true), chord(700, {48, 52, 55, 60}, false),
                        chord(700, {50, 53, 57, 62, 72}, true), chord(1900, {50, 62}, false)});
        c.push_back({"chords", s});
    }
    {
        // Parameter events at frames inside blocks: switches, levels, Contour and Split, at the
        // block's first frame, within it, and two at one frame.
        session s;
        s.rate = 48000.0;
        s.max_block = 256;
        s.blocks = repeat(256, 40);
        s.steps = join(
            {chord(3, {24, 36, 48, 55, 60, 64, 67}, true),
             {param(0, 7, 0.6), param(300, 4, 1.0), param(777, 2, 0.0), param(1024, 6, 0.9),
              param(1500, 8, 0.1), param(1500, 7, 0.3), param(2100, 9, 0.0), param(3333, 9, 1.0),
              param(4000, 6, 0.2), param(4001, 6, 0.7), param(5555, 5, 0.0), param(7000, 9, 2.0)}});
        c.push_back({"parameter events at frames", s});
    }
    {
        // The bass walking under a held chord, BassChords off by controller, Volume swept by
        // controller 7 and Contour by host events between the controller messages.
        session s;
        s.rate = 22050.0;
        s.max_block = 128;
        s.blocks = repeat(128, 60);
        s.steps = join({{controller(0, 85, 0)}, chord(5, {60, 64, 67}, true)});
        const int16_t walk[] = {24, 28, 31, 26, 35, 29};
        for (int i = 0; i < 6; ++i) {
            s.steps.push_back(note_on(300 + i * 1200, walk[i], 90));
            s.steps.push_back(note_off(300 + i * 1200 + 1000, walk[i]));
            s.steps.push_back(controller(350 + i * 1200, 7, static_cast<uint8_t>(40 + i * 15)));
            // A controller at a parameter event's frame, listed first, acts from that frame.
            s.steps.push_back(controller(400 + i * 1200, 87, static_cast<uint8_t>(120 - i * 20)));
            s.steps.push_back(param(400 + i * 1200, 7, 0.1 + 0.12 * i));
        }
        c.push_back({"bass, controllers and parameters", s});
    }
    {
        // Note events with wildcards and chokes: a note off of every key (channel wildcard and
        // a channel of its own), a choke of one key and of all keys.
        session s;
        s.rate = 96000.0;
        s.blocks = repeat(480, 30);
        s.steps = join({chord(0, {48, 60, 64, 67}, true),
                        {release_all(2000)},
                        chord(3000, {24, 55, 62}, true),
                        {choke(4100, 62)},
                        {release_all(5000, 3)},
                        chord(6000, {36, 60, 72}, true),
                        {choke(8000, -1)},
                        chord(9000, {50}, true)});
        c.push_back({"wildcards and chokes", s});
    }
    {
        session s;  // MIDI notes and controllers through the note port, as a MIDI host sends
        s.rate = 88200.0;
        s.blocks = repeat(333, 30);
        for (uint32_t f = 0; f < 9000; f += 700) {
            step on = controller(f, 0, 0);
            on.bytes[0] = 0x91;
            on.bytes[1] = static_cast<uint8_t>(36 + (f / 700) % 30);
            on.bytes[2] = 100;
            s.steps.push_back(on);
            step off = on;
            off.frame = f + 500;
            off.bytes[0] = 0x81;
            s.steps.push_back(off);
        }
        s.steps.push_back(controller(4000, 86, 100));
        s.steps.push_back(controller(6000, 88, 0));
        // A program change plays the factory bank's program 5 (Flute alone with vibrato).
        step change = controller(2000, 0, 0);
        change.bytes[0] = 0xC0;
        change.bytes[1] = 5;
        s.steps.push_back(change);
        c.push_back({"MIDI events", s});
    }
    return c;
}

TEST(ClapRender, SoundsExactlyAsTheVstBuild) {
    for (const render_case& rc : cases()) {
        SCOPED_TRACE(rc.name);
        const std::vector<float> clap = clap_test::render_clap(rc.s);
        const std::vector<float> vst = clap_test::render_vst(rc.s);
        ASSERT_FALSE(clap.empty());
        EXPECT_GT(peak(clap), 0.01f);
        const int64_t at = first_difference(clap, vst);
        EXPECT_EQ(at, -1) << "first difference at sample " << at << " (frame " << at / 2
                          << "): clap " << clap[static_cast<size_t>(at < 0 ? 0 : at)] << ", vst "
                          << vst[static_cast<size_t>(at < 0 ? 0 : at)];
    }
}

// A parameter event sounds from its own frame: the same event one block's worth of frames
// later, or at the block's start, changes the samples from where it lies and not before.
TEST(ClapRender, AParameterEventActsAtItsFrame) {
    session base;
    base.blocks = repeat(512, 6);
    base.steps = chord(0, {48, 60, 67}, true);
    session later = base;
    later.steps.push_back(param(1300, 6, 0.0));  // Volume off at frame 1300
    const std::vector<float> a = clap_test::render_clap(base);
    const std::vector<float> b = clap_test::render_clap(later);
    ASSERT_EQ(a.size(), b.size());
    EXPECT_EQ(first_difference(a, b) / 2, 1300);
}

// Events that are not the organ's change nothing: notes of another port or out of MIDI's
// range, system messages, modulation (the parameters are not modulatable), parameters that
// do not exist, and events of another space.
TEST(ClapRender, EventsNotForTheOrganChangeNothing) {
    auto module = clap_test::load_module();
    ASSERT_TRUE(module);
    std::vector<float> audio[2];
    for (int run = 0; run < 2; ++run) {
        auto p = clap_test::new_instance(*module);
        ASSERT_TRUE(p);
        ASSERT_TRUE(p->activate(44100.0, 1, 256));
        for (int block = 0; block < 12; ++block) {
            if (block == 0)
                for (const int16_t k : {36, 48, 60, 67}) p->add_note(CLAP_EVENT_NOTE_ON, 5, k);
            if (run == 1 && block == 3) {
                p->add_note(CLAP_EVENT_NOTE_OFF, 10, 48, 0, 0.0, 1);  // port 1
                p->add_note(CLAP_EVENT_NOTE_ON, 11, 200);
                p->add_note(CLAP_EVENT_NOTE_OFF, 12, 60, 16);
                p->add_note(CLAP_EVENT_NOTE_ON, 13, -1);
                p->add_midi(14, 0xF8, 0, 0);
                p->add_midi(15, 0x40, 60, 0);  // no status byte
                p->add_param(16, 6, 0.0, CLAP_EVENT_PARAM_MOD);
                p->add_param(17, 10, 0.0);
                p->add_param(18, 6, 0.0, CLAP_EVENT_PARAM_VALUE, 7);
            }
            ASSERT_EQ(p->process(256), CLAP_PROCESS_CONTINUE);
            for (uint32_t f = 0; f < 256; ++f) {
                audio[run].push_back(p->output(0)[f]);
                audio[run].push_back(p->output(1)[f]);
            }
        }
        EXPECT_TRUE(p->out_values().empty());
    }
    EXPECT_GT(peak(audio[0]), 0.01f);
    EXPECT_EQ(first_difference(audio[0], audio[1]), -1);
}

// Values a mapped controller sets are told to the host at the controller's frame, as
// parameter values; the host's own parameter events are not echoed back.
TEST(ClapRender, ControllerValuesAreToldToTheHost) {
    auto module = clap_test::load_module();
    ASSERT_TRUE(module);
    auto p = clap_test::new_instance(*module);
    ASSERT_TRUE(p);
    ASSERT_TRUE(p->activate(44100.0, 32, 512));
    p->add_midi(100, 0xB0, 86, 127);  // Contour
    p->add_param(200, 6, 0.3);
    p->add_midi(300, 0xB0, 88, 50);  // Split: the middle third, mode 1
    p->add_midi(400, 0xB0, 30, 10);  // mapped to nothing
    ASSERT_EQ(p->process(512), CLAP_PROCESS_CONTINUE);
    const auto& out = p->out_values();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].time, 100u);
    EXPECT_EQ(out[0].id, 7u);
    EXPECT_DOUBLE_EQ(out[0].value, 1.0);
    EXPECT_EQ(out[1].time, 300u);
    EXPECT_EQ(out[1].id, 9u);
    EXPECT_EQ(out[1].value, 1.0);
    EXPECT_FLOAT_EQ(p->value(7), 1.0f);
    EXPECT_EQ(p->value(9), 1.0);
    EXPECT_FLOAT_EQ(p->value(6), 0.3f);
}

// Every served rate sounds at several block lengths, every frame of every block written.
TEST(ClapRender, ServedRatesAndBlockLengths) {
    auto module = clap_test::load_module();
    ASSERT_TRUE(module);
    for (const double rate : {22050.0, 44100.0, 48000.0, 96000.0, 192000.0}) {
        for (const uint32_t block : {1u, 64u, 500u, 4096u}) {
            SCOPED_TRACE(testing::Message() << rate << " Hz, blocks of " << block);
            auto p = clap_test::new_instance(*module);
            ASSERT_TRUE(p);
            ASSERT_TRUE(p->activate(rate, 1, block));
            session s;
            s.rate = rate;
            s.max_block = block;
            s.blocks = repeat(block, static_cast<int>((8192 + block - 1) / block));
            s.steps = chord(0, {36, 60, 67}, true);
            const std::vector<float> audio = clap_test::render_clap(s, p.get());
            EXPECT_GT(peak(audio), 0.01f);
            EXPECT_LT(peak(audio), 100.0f);  // the unwritten-frame marker is 1234.5
        }
    }
}

// At a rate the organ does not play at, it activates, stays silent and says so in one line.
TEST(ClapRender, AnUnservedRateIsSilentAndSaidInOneLine) {
    auto module = clap_test::load_module();
    ASSERT_TRUE(module);
    auto p = clap_test::new_instance(*module);
    ASSERT_TRUE(p);
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const bool activated = p->activate(32000.0, 1, 256);
    const std::string said =
        testing::internal::GetCapturedStderr() + testing::internal::GetCapturedStdout();
    ASSERT_TRUE(activated);
    EXPECT_NE(said.find("32000"), std::string::npos) << said;
    session s;
    s.rate = 32000.0;
    s.max_block = 256;
    s.blocks = repeat(256, 20);
    s.steps = chord(0, {48, 60, 67}, true);
    EXPECT_EQ(peak(clap_test::render_clap(s, p.get())), 0.0f);
}

// Activation announces the longest block; deactivated, the instance can be activated again at
// another rate and plays there.
TEST(ClapRender, ReactivatesAtAnotherRate) {
    auto module = clap_test::load_module();
    ASSERT_TRUE(module);
    auto p = clap_test::new_instance(*module);
    ASSERT_TRUE(p);
    ASSERT_TRUE(p->activate(44100.0, 1, 256));
    p->deactivate();
    ASSERT_TRUE(p->activate(48000.0, 1, 128));
    session s;
    s.rate = 48000.0;
    s.earlier_rates = {44100.0};
    s.max_block = 128;
    s.blocks = repeat(128, 40);
    s.steps = chord(0, {48, 60}, true);
    const std::vector<float> again = clap_test::render_clap(s, p.get());
    EXPECT_EQ(first_difference(again, clap_test::render_vst(s)), -1);
}

TEST(ClapRender, ProcessAllocatesNothing) {
#if defined(_WIN32)
    // The DLL carries its own runtime: its allocations never reach this program's operator new.
    GTEST_SKIP() << "allocations are counted in the Linux build";
#endif
    auto module = clap_test::load_module();
    ASSERT_TRUE(module);
    auto p = clap_test::new_instance(*module);
    ASSERT_TRUE(p);
    ASSERT_TRUE(p->activate(44100.0, 1, 512));
    p->process(512);
    ASSERT_TRUE(test_support::counting_sees_allocations());
    for (int block = 0; block < 40; ++block) {
        for (const int16_t k : {24, 36, 48, 55, 60, 64, 67, 72})
            p->add_note(CLAP_EVENT_NOTE_ON, static_cast<uint32_t>(block % 7), k);
        p->add_midi(100, 0xB0, 86, static_cast<uint8_t>(block * 3));
        p->add_param(200, 7, block % 2 ? 0.3 : 0.6);
        p->add_param(300, 9, block % 3);
        p->add_note(CLAP_EVENT_NOTE_OFF, 400, -1, -1);
        test_support::count_allocations(true);
        p->process(512 - static_cast<uint32_t>(block));
        ASSERT_EQ(test_support::count_allocations(false), 0) << "block " << block;
    }
    EXPECT_EQ(p->records().thread_errors, 0);
}

}  // namespace
