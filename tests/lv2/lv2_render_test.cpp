// The LV2 build plays exactly what the VST 2.4 build plays: the same events, block lengths and
// seed give the same samples, bit for bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "alloc_count/alloc_count.h"
#include "lv2_support.h"

namespace {

using lv2_test::first_difference;
using lv2_test::midi_event;
using lv2_test::peak;
using lv2_test::port_change;
using lv2_test::session;

std::vector<int> repeat(int length, int count) {
    return std::vector<int>(static_cast<size_t>(count), length);
}

std::vector<midi_event> chord(int64_t frame, std::initializer_list<uint8_t> notes, bool on) {
    std::vector<midi_event> events;
    for (uint8_t n : notes)
        events.push_back(
            {frame, static_cast<uint8_t>(on ? 0x90 : 0x80), n, on ? uint8_t(100) : uint8_t(0)});
    return events;
}

std::vector<midi_event> join(std::initializer_list<std::vector<midi_event>> parts) {
    std::vector<midi_event> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

std::vector<midi_event> sweep(int64_t from, int64_t step, uint8_t controller, int count,
                              int first_value, int value_step) {
    std::vector<midi_event> events;
    for (int i = 0; i < count; ++i)
        events.push_back({from + i * step, 0xB0, controller,
                          static_cast<uint8_t>(first_value + i * value_step)});
    return events;
}

struct render_case {
    const char* name;
    session s;
};

std::vector<render_case> cases() {
    std::vector<render_case> c;
    {
        session s;  // chords in blocks of uneven length, notes inside blocks
        s.lv2_runs = {256, 100, 256, 31, 256, 256, 200, 256, 256, 256, 256, 256, 256};
        s.events = join({chord(10, {48, 52, 55, 60}, true), chord(700, {48, 52, 55, 60}, false),
                         chord(700, {50, 53, 57, 62, 72}, true), chord(1900, {50, 62}, false)});
        c.push_back({"chords", s});
    }
    {
        session s;  // the bass walking under a held chord, BassChords off by controller
        s.rate = 48000.0;
        s.max_block = 128;
        s.lv2_runs = repeat(128, 60);
        s.events = join({{{0, 0xB0, 85, 0}}, chord(5, {60, 64, 67}, true)});
        const uint8_t walk[] = {24, 28, 31, 26, 35, 29};
        for (int i = 0; i < 6; ++i) {
            s.events.push_back({300 + i * 1200, 0x90, walk[i], 90});
            s.events.push_back({300 + i * 1200 + 1000, 0x80, walk[i], 0});
        }
        c.push_back({"bass", s});
    }
    {
        session s;  // Contour, Volume, Bass and Split swept by controllers, vibrato switched in
        s.rate = 22050.0;
        s.lv2_runs = repeat(256, 48);
        s.events = join({chord(0, {24, 36, 48, 55, 60, 64, 67, 72}, true),
                         {{1000, 0xB0, 84, 127}},
                         sweep(2000, 97, 86, 40, 0, 3),
                         sweep(3000, 131, 7, 30, 127, -4),
                         sweep(4000, 257, 87, 20, 0, 6),
                         sweep(6000, 300, 88, 12, 0, 10)});
        c.push_back({"controller sweeps", s});
    }
    {
        session s;  // controller 123 and 120 after held chords, on the bound channel and another
        s.lv2_runs = repeat(256, 40);
        s.events = join({chord(0, {48, 60, 64, 67}, true),
                         {{2000, 0xB0, 123, 0}},
                         chord(3000, {24, 55, 62}, true),
                         {{4500, 0xB3, 123, 0}},
                         {{6000, 0xB0, 120, 0}},
                         chord(7000, {60}, true),
                         {{8500, 0xB0, 123, 5}}});
        c.push_back({"controller 123", s});
    }
    {
        session s;  // host changes of the ports between runs, and a controller overruling one
        s.lv2_runs = repeat(256, 40);
        s.events =
            join({chord(0, {36, 48, 60, 67}, true), {{3000, 0xB0, 80, 0}}, {{5200, 0xB0, 7, 20}}});
        s.ports = {{1024, "contour", 7, 0.75f},
                   {2048, "vibrato", 4, 1.0f},
                   {4096, "brass", 2, 0.0f},
                   {6144, "volume", 6, 0.9f},
                   {7680, "split", 9, 0.2f}};
        c.push_back({"port changes", s});
    }
    {
        // Runs longer than the announced maximum: rendered in pieces of it, every event in the
        // piece that holds its frame, so they sound as the VST build in blocks of the maximum.
        session s;
        s.max_block = 64;
        s.lv2_runs = {64 * 5 + 17, 64 * 3, 1000};
        for (const int run : s.lv2_runs) {
            for (int left = run; left > 0; left -= 64) s.vst_blocks.push_back(std::min(left, 64));
        }
        s.events = join({chord(3, {48, 60}, true),
                         chord(130, {64, 67}, true),
                         {{200, 0xB0, 86, 90}},
                         chord(337, {60}, false),
                         {{530, 0xB0, 7, 100}},
                         chord(700, {24, 72}, true),
                         chord(1400, {48, 64}, false)});
        c.push_back({"runs in pieces", s});
    }
    {
        // Events every few frames across runs of many short pieces: each reaches the piece that
        // holds its frame, in order, though the pieces share one walk over the sequence.
        session s;
        s.max_block = 8;
        s.lv2_runs = {500, 3, 301, 64};
        for (const int run : s.lv2_runs) {
            for (int left = run; left > 0; left -= 8) s.vst_blocks.push_back(std::min(left, 8));
        }
        for (int64_t f = 0; f < 740; f += 3) {
            const uint8_t key = static_cast<uint8_t>(36 + (f / 3) % 36);
            s.events.push_back({f, 0x90, key, 100});
            s.events.push_back({f + 120, 0x80, key, 0});
            if (f % 5 == 0) s.events.push_back({f, 0xB0, 86, static_cast<uint8_t>(f % 128)});
        }
        std::stable_sort(
            s.events.begin(), s.events.end(),
            [](const midi_event& a, const midi_event& b) { return a.frame < b.frame; });
        c.push_back({"dense events in pieces", s});
    }
    return c;
}

TEST(Lv2Render, SoundsExactlyAsTheVstBuild) {
    for (const render_case& rc : cases()) {
        SCOPED_TRACE(rc.name);
        const std::vector<float> lv2 = lv2_test::render_lv2(rc.s);
        const std::vector<float> vst = lv2_test::render_vst(rc.s);
        ASSERT_FALSE(lv2.empty());
        EXPECT_GT(peak(lv2), 0.01f);
        const int64_t at = first_difference(lv2, vst);
        EXPECT_EQ(at, -1) << "first difference at sample " << at << " (frame " << at / 2
                          << "): lv2 " << lv2[static_cast<size_t>(at < 0 ? 0 : at)] << ", vst "
                          << vst[static_cast<size_t>(at < 0 ? 0 : at)];
    }
}

// Without the host moving a port, a value a controller set stays: the next run does not put
// the port's value back.
TEST(Lv2Render, AControllerValueLastsUntilThePortChanges) {
    auto p = lv2_test::load_lv2(44100.0, 256);
    ASSERT_TRUE(p);
    for (uint8_t n : {48, 60, 67}) p->add_midi(0, 0x90, n, 100);
    p->add_midi(0, 0xB0, 7, 0);  // Volume to 0 by controller
    std::vector<float> silent;
    for (int i = 0; i < 20; ++i) {
        p->run(256);
        for (int f = 0; f < 256; ++f) silent.push_back(p->output(0)[f]);
    }
    EXPECT_EQ(peak(silent), 0.0f);
    p->set_control("volume", 0.6f);
    p->run(256);
    p->run(256);
    EXPECT_GT(std::fabs(p->output(0)[200]) + std::fabs(p->output(1)[200]), 0.0f);
}

// Ports beyond their range sound exactly as their ends: every value is held to 0..1.
TEST(Lv2Render, PortsBeyondTheirRangeSoundAsTheirEnds) {
    session s;
    s.lv2_runs = repeat(256, 12);
    s.events = chord(0, {36, 48, 60, 67}, true);
    session ends = s;
    s.ports = {{0, "volume", 6, 1.5f},
               {0, "contour", 7, -0.5f},
               {0, "bass", 8, 1.5f},
               {0, "vibrato", 4, 1.5f},
               {0, "brass", 2, -0.5f}};
    ends.ports = {{0, "volume", 6, 1.0f},
                  {0, "contour", 7, 0.0f},
                  {0, "bass", 8, 1.0f},
                  {0, "vibrato", 4, 1.0f},
                  {0, "brass", 2, 0.0f}};
    const std::vector<float> beyond = lv2_test::render_lv2(s);
    EXPECT_GT(peak(beyond), 0.01f);
    EXPECT_EQ(first_difference(beyond, lv2_test::render_lv2(ends)), -1);
}

TEST(Lv2Render, RunAllocatesNothing) {
    auto p = lv2_test::load_lv2(44100.0, 512);
    ASSERT_TRUE(p);
    // Warm the host's own buffers for every length used below.
    p->run(3 * 512 + 5);
    ASSERT_TRUE(test_support::counting_sees_allocations());
    for (int block = 0; block < 40; ++block) {
        for (uint8_t n : {24, 36, 48, 55, 60, 64, 67, 72}) p->add_midi(block % 7, 0x90, n, 100);
        p->add_midi(100, 0xB0, 86, static_cast<uint8_t>(block * 3));
        p->add_midi(400, 0xB0, 123, 0);
        p->set_control("contour", block % 2 ? 0.3f : 0.6f);
        test_support::count_allocations(true);
        p->run(block % 5 == 0 ? 3 * 512 + 5 : 512 - block);
        ASSERT_EQ(test_support::count_allocations(false), 0) << "block " << block;
    }
}

// Every rate the VST build serves sounds; at any other the instance exists and is silent, and
// says so in one line.
TEST(Lv2Render, ServedRatesSoundOthersAreSilentWithOneLine) {
    const struct {
        double rate;
        bool sounds;
    } kRates[] = {{22050.0, true},  {44100.0, true},  {48000.0, true},
                  {88200.0, true},  {96000.0, true},  {176400.0, true},
                  {192000.0, true}, {32000.0, false}, {12345.0, false}};
    for (const auto& r : kRates) {
        SCOPED_TRACE(r.rate);
        lv2_test::capture_output();
        auto p = lv2_test::load_lv2(r.rate, 256);
        session s;
        s.rate = r.rate;
        s.lv2_runs = repeat(256, 12);
        s.events = chord(0, {48, 60, 67}, true);
        const std::vector<float> audio = lv2_test::render_lv2(s, p.get());
        p.reset();
        const std::vector<std::string> said = lv2_test::diagnostics(lv2_test::captured_output());
        ASSERT_FALSE(audio.empty());
        if (r.sounds) {
            EXPECT_GT(peak(audio), 0.01f);
            EXPECT_TRUE(said.empty()) << said[0];
        } else {
            EXPECT_EQ(peak(audio), 0.0f);
            EXPECT_EQ(said.size(), 1u);
        }
    }
}

}  // namespace
