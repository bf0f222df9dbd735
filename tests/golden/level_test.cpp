// The output's calibration, through the plug-in binary at its default settings (every stop
// on, BassChords on, Volume and Bass at 0.5, both signals mixed on both outputs). Two-handed
// playing, a chord in the right hand over each bass key in turn, must leave 6 dB of headroom
// on both outputs, so a host's 16- or 24-bit export of it, or its fixed-point bus, does not
// clip; a single manual note must still stand well clear of the noise floor. Peaks, not mean
// levels: the bass filter overshoots at a key's onset and the overshoot is what clips.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "plugin_support.h"
#include "support.h"

namespace {

constexpr double kHeadroomDbfs = -6.0;       // the loudest two-handed peak allowed
constexpr double kQuietestNoteDbfs = -30.0;  // the quietest single-note peak allowed
constexpr int kSingleNote = 60;
// C3-G3-C4-E4 in the right hand; the left hand plays a bass key (MIDI 24 to 35).
const std::vector<int> kRightHand = {48, 55, 60, 64};
constexpr int kFirstBassNote = 24;
constexpr int kBassKeys = 12;
constexpr double kNoteOn = 0.05;   // seconds
constexpr double kNoteOff = 0.65;  // seconds: past the attack, the filters' settling
constexpr double kEnd = 0.75;      // seconds: through the release
constexpr int kBlock = 512;

double dbfs(double peak) {
    return peak > 0.0 ? 20.0 * std::log10(peak) : -1000.0;
}

// The peak of both outputs, in dBFS, of `notes` held from kNoteOn to kNoteOff by a fresh
// instance built with `seed`.
double peak_dbfs(int rate, const char* seed, const std::vector<int>& notes) {
    test_support::set_env("OSTREL_SEED", seed);
    std::string error;
    auto p = ostrel_host::vst_host_plugin::load(plugin_test::plugin_path(), &error);
    plugin_test::set_seed_environment();
    EXPECT_TRUE(p) << error;
    if (!p) return 0.0;
    p->set_sample_rate(static_cast<float>(rate));
    p->set_block_size(kBlock);
    p->mains_changed(true);
    p->start_process();
    const long on = std::lround(kNoteOn * rate), off = std::lround(kNoteOff * rate);
    const long total = std::lround(kEnd * rate);
    double peak = 0.0;
    ostrel_host::vst_event_list events;
    for (long start = 0; start < total; start += kBlock) {
        events.clear();
        for (int note : notes) {
            if (on >= start && on < start + kBlock)
                events.add_midi(static_cast<VstInt32>(on - start), 0x90, static_cast<uint8_t>(note),
                                100);
            if (off >= start && off < start + kBlock)
                events.add_midi(static_cast<VstInt32>(off - start), 0x80,
                                static_cast<uint8_t>(note), 0);
        }
        if (!events.empty()) p->process_events(events);
        p->process(kBlock);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < kBlock; ++i)
                peak = std::max(peak, std::fabs(static_cast<double>(p->output(c)[i])));
    }
    return dbfs(peak);
}

struct level_case {
    int rate;
    const char* seed;
};

void PrintTo(const level_case& c, std::ostream* os) {
    *os << c.rate << " Hz, seed " << c.seed;
}

std::vector<level_case> level_cases() {
    std::vector<level_case> cases;
    for (int rate : {44100, 48000})
        for (const char* seed : {"1", "2", "3", "1234"}) cases.push_back({rate, seed});
    return cases;
}

class OutputLevel : public ::testing::TestWithParam<level_case> {
  protected:
    test_support::ScopedTempCwd cwd_;  // the built-in texts, never an override file
};

TEST_P(OutputLevel, TwoHandedPlayingLeavesHeadroom) {
    const level_case& c = GetParam();
    for (int key = 0; key < kBassKeys; ++key) {
        std::vector<int> notes = kRightHand;
        notes.push_back(kFirstBassNote + key);
        const double peak = peak_dbfs(c.rate, c.seed, notes);
        EXPECT_LE(peak, kHeadroomDbfs) << "chord over bass note " << kFirstBassNote + key;
    }
}

TEST_P(OutputLevel, OneManualNoteStaysAudible) {
    const level_case& c = GetParam();
    EXPECT_GE(peak_dbfs(c.rate, c.seed, {kSingleNote}), kQuietestNoteDbfs);
}

INSTANTIATE_TEST_SUITE_P(Defaults, OutputLevel, ::testing::ValuesIn(level_cases()),
                         [](const ::testing::TestParamInfo<level_case>& param_info) {
                             return std::to_string(param_info.param.rate) + "_seed_" +
                                    param_info.param.seed;
                         });

}  // namespace
