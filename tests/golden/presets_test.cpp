// The factory bank through the plug-in binary: the host lists sixteen named programs, selecting
// one (by the host or by a MIDI program change) sounds it, each has a sound of its own, and
// none clips two-handed playing.
#include "ostrel/presets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "plugin_support.h"
#include "sound_measure.h"
#include "support.h"

namespace {

constexpr int kRate = 44100;
constexpr int kBlock = 512;
constexpr double kHeadroomDbfs = -6.0;
// Two presets differ when one third-octave band of one output differs by more than this. The
// smallest real difference (a stop, a switch of Split, a Contour step of 0.1) moves some band
// by several dB; two renders of one preset differ by less than 0.01 dB.
constexpr double kDistinctDb = 1.0;
// Or when the vibrato's swing of one partial differs by more than this (Hz): with Vibrato on
// note 60's fundamental swings by several hertz, with it off by a fraction of one.
constexpr double kDistinctSwingHz = 1.0;

const std::vector<int> kRightHand = {48, 55, 60, 64};

std::unique_ptr<ostrel_host::vst_host_plugin> fresh(int program) {
    test_support::set_env("OSTREL_SEED", plugin_test::kSeed);
    auto p = plugin_test::load_plugin();
    if (!p) return p;
    p->set_sample_rate(static_cast<float>(kRate));
    p->set_block_size(kBlock);
    p->set_program(program);
    p->mains_changed(true);
    p->start_process();
    return p;
}

// Both outputs of `notes` held from 50 ms to 650 ms, rendered to 750 ms.
std::vector<std::vector<float>> play(ostrel_host::vst_host_plugin& p, const std::vector<int>& notes,
                                     int program_change = -1) {
    const long on = kRate / 20, off = kRate * 65 / 100, total = kRate * 75 / 100;
    std::vector<std::vector<float>> out(2);
    ostrel_host::vst_event_list events;
    for (long start = 0; start < total; start += kBlock) {
        events.clear();
        if (start == 0 && program_change >= 0)
            events.add_midi(0, 0xC0, static_cast<uint8_t>(program_change));
        for (int note : notes) {
            if (on >= start && on < start + kBlock)
                events.add_midi(static_cast<VstInt32>(on - start), 0x90, static_cast<uint8_t>(note),
                                100);
            if (off >= start && off < start + kBlock)
                events.add_midi(static_cast<VstInt32>(off - start), 0x80,
                                static_cast<uint8_t>(note), 0);
        }
        if (!events.empty()) p.process_events(events);
        p.process(kBlock);
        for (int c = 0; c < 2; ++c) out[c].insert(out[c].end(), p.output(c), p.output(c) + kBlock);
    }
    return out;
}

double peak_dbfs(const std::vector<std::vector<float>>& out) {
    double peak = 0.0;
    for (const auto& channel : out)
        for (float x : channel) peak = std::max(peak, std::fabs(static_cast<double>(x)));
    return peak > 0.0 ? 20.0 * std::log10(peak) : -1000.0;
}

// What tells two presets apart: per-output band levels of the chord over a bass key while held,
// and the vibrato's swing of note 60's fundamental (523 Hz: the manual sounds an octave up)
// played alone, on both outputs mixed.
struct signature {
    std::vector<double> bands[2];
    double swing = 0.0;
};

constexpr size_t kMeasureStart = kRate / 5, kMeasureFrames = 16384;

signature measure(const std::vector<std::vector<float>>& chord,
                  const std::vector<std::vector<float>>& note) {
    signature s;
    for (int c = 0; c < 2; ++c)
        s.bands[c] = golden::band_levels(chord[c], kMeasureStart, kMeasureFrames, kRate);
    std::vector<float> mixed(note[0].size());
    for (size_t i = 0; i < mixed.size(); ++i) mixed[i] = note[0][i] + note[1][i];
    const auto swing = golden::partial_swing(mixed, kMeasureStart, kMeasureFrames, kRate, 523.25);
    s.swing = swing.second - swing.first;
    return s;
}

class FactoryBank : public ::testing::Test {
  protected:
    test_support::ScopedTempCwd cwd_;  // the built-in texts, never an override file
};

TEST_F(FactoryBank, TheHostListsSixteenNamedPrograms) {
    auto p = fresh(0);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->effect()->numPrograms, OSTREL_NB_PRESETS);
    for (int i = 0; i < OSTREL_NB_PRESETS; ++i) {
        std::string name;
        ASSERT_TRUE(p->program_name_indexed(-1, i, &name)) << i;
        EXPECT_EQ(name, ostrel_preset_name(i));
        p->set_program(i);
        EXPECT_EQ(p->program_name(), ostrel_preset_name(i));
        for (int j = 0; j < OSTREL_NB_PARAMETERS; ++j)
            EXPECT_FLOAT_EQ(p->get_parameter(j), ostrel_preset_values(i)[j])
                << ostrel_preset_name(i) << ", " << ostrel_parameter_names[j];
    }
    std::string name;
    EXPECT_FALSE(p->program_name_indexed(-1, OSTREL_NB_PRESETS, &name));
}

TEST_F(FactoryBank, EveryPresetHasItsOwnSoundAndLeavesHeadroom) {
    std::vector<signature> sounds;
    for (int i = 0; i < OSTREL_NB_PRESETS; ++i) {
        double loudest = -1000.0;
        for (int bass = 24; bass < 36; ++bass) {
            auto p = fresh(i);
            ASSERT_TRUE(p);
            std::vector<int> notes = kRightHand;
            notes.push_back(bass);
            const auto out = play(*p, notes);
            loudest = std::max(loudest, peak_dbfs(out));
            if (bass == 31) {
                auto single = fresh(i);
                ASSERT_TRUE(single);
                sounds.push_back(measure(out, play(*single, {60})));
            }
        }
        EXPECT_LE(loudest, kHeadroomDbfs) << ostrel_preset_name(i);
    }
    for (int a = 0; a < OSTREL_NB_PRESETS; ++a)
        for (int b = a + 1; b < OSTREL_NB_PRESETS; ++b) {
            double widest = 0.0;
            for (int c = 0; c < 2; ++c)
                for (size_t k = 0; k < sounds[a].bands[c].size(); ++k)
                    widest =
                        std::max(widest, std::fabs(sounds[a].bands[c][k] - sounds[b].bands[c][k]));
            const double swing = std::fabs(sounds[a].swing - sounds[b].swing);
            EXPECT_TRUE(widest > kDistinctDb || swing > kDistinctSwingHz)
                << ostrel_preset_name(a) << " and " << ostrel_preset_name(b)
                << " sound alike: bands within " << widest << " dB, swings within " << swing
                << " Hz";
        }
}

TEST_F(FactoryBank, AProgramChangeSelectsThePresetOfItsNumber) {
    constexpr int kProgram = 3;
    auto by_host = fresh(kProgram);
    auto by_midi = fresh(0);
    ASSERT_TRUE(by_host && by_midi);
    const auto expected = play(*by_host, kRightHand);
    const auto got = play(*by_midi, kRightHand, kProgram);
    EXPECT_EQ(by_midi->program_name(), ostrel_preset_name(kProgram));
    EXPECT_TRUE(expected == got) << "program change on the MIDI input did not sound the preset";
}

}  // namespace
