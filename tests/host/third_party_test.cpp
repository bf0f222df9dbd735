// Our host against instruments nobody here wrote, from Debian's packages: each loads, takes a
// note at a frame inside the block, and sounds it at the note's pitch.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "host/vst_host.h"
#include "pitch.h"
#include "support.h"

using namespace ostrel_host;

namespace {

// The installed path of `file` from Debian package `package`, or "" when it is not there.
std::string packaged_file(const std::string& package, const std::string& file) {
    std::string cmd = "dpkg -L " + package + " 2>/dev/null";
    FILE* pipe = popen(cmd.c_str(), "r");
    if (!pipe) return "";
    std::string found;
    char line[4096];
    while (std::fgets(line, sizeof line, pipe)) {
        std::string path(line);
        while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
        if (path.size() >= file.size() + 1 &&
            path.compare(path.size() - file.size() - 1, std::string::npos, "/" + file) == 0)
            found = path;
    }
    pclose(pipe);
    return found;
}

struct instrument {
    const char* package;
    const char* file;
    int outputs;
};

const instrument kInstruments[] = {
    {"amsynth", "amsynth_vst.so", 2},
    {"zynaddsubfx-vst", "ZynAddSubFX.so", 2},
    {"dpf-plugins-vst", "Kars-vst.so", 1},
    {"dpf-plugins-vst", "Nekobi-vst.so", 1},
};

class ThirdPartyInstrument : public ::testing::TestWithParam<instrument> {};

TEST_P(ThirdPartyInstrument, PlaysNotesAtTheirPitchFromTheirFrame) {
    const instrument& in = GetParam();
    const std::string path = packaged_file(in.package, in.file);
    if (path.empty()) GTEST_SKIP() << in.file << ": package " << in.package << " is not installed";
    test_support::ScopedTempCwd cwd;  // some of them write settings next to where they run
#if defined(__SANITIZE_ADDRESS__)
    __lsan::ScopedDisabler their_leaks_are_not_ours;
#endif

    constexpr int kRate = 48000, kBlock = 256, kOnset = 100;
    for (int key : {45, 69}) {
        std::string error;
        auto p = vst_host_plugin::load(path, &error, kRate, kBlock);
        ASSERT_TRUE(p) << error;
        EXPECT_EQ(p->num_outputs(), in.outputs);
        EXPECT_TRUE(p->effect()->flags & effFlagsIsSynth);
        p->open();
        p->set_sample_rate(kRate);
        p->set_block_size(kBlock);
        p->mains_changed(true);
        p->start_process();

        vst_event_list list;
        list.add_midi(kOnset, 0x90, uint8_t(key), 100);
        std::vector<std::vector<float>> out(size_t(in.outputs));
        for (int pos = 0; pos < kRate; pos += kBlock) {
            if (pos == 0) p->process_events(list);
            p->process(kBlock);
            for (int c = 0; c < in.outputs; ++c)
                out[size_t(c)].insert(out[size_t(c)].end(), p->output(c), p->output(c) + kBlock);
        }
        p->stop_process();
        p->mains_changed(false);

        const double expected = 440.0 * std::pow(2.0, (key - 69) / 12.0);
        for (int c = 0; c < in.outputs; ++c) {
            const std::vector<float>& x = out[size_t(c)];
            size_t onset = 0;
            while (onset < x.size() && std::fabs(x[onset]) < 1e-6f) ++onset;
            EXPECT_GE(onset, size_t(kOnset)) << in.file << " sounds before the note's frame";
            ASSERT_LT(onset, x.size()) << in.file << " channel " << c << " stays silent";
            // A stretch after the attack: 0.1 s to 0.4 s after the onset.
            const size_t from = onset + kRate / 10, n = size_t(kRate) * 3 / 10;
            ASSERT_LE(from + n, x.size());
            const double f = test_pitch::fundamental(&x[from], n, kRate, 40.0, 2000.0);
            ASSERT_GT(f, 0.0) << in.file << " key " << key << ": no clear period";
            // Within a quarter tone: a wrong key is 100 cents off, 44100 Hz taken for 48000 Hz
            // 147; Kars' whole-sample string delay alone is up to 30 cents flat at 440 Hz.
            EXPECT_LT(std::fabs(1200.0 * std::log2(f / expected)), 50.0)
                << in.file << " key " << key << ": " << f << " Hz for " << expected << " Hz";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Debian, ThirdPartyInstrument, ::testing::ValuesIn(kInstruments),
                         [](const ::testing::TestParamInfo<instrument>& param_info) {
                             std::string name = param_info.param.file;
                             return name.substr(0, name.find_first_of("_-."));
                         });

TEST(HostPitch, EstimatorFindsTheFundamentalOfAHarmonicTone) {
    // A tone whose second harmonic is stronger than its fundamental must still read as the
    // fundamental; a pure sine reads as itself.
    constexpr double kRate = 48000.0;
    for (double f0 : {55.0, 220.0, 1046.5}) {
        std::vector<float> x(14400);
        for (size_t i = 0; i < x.size(); ++i) {
            const double t = double(i) / kRate;
            x[i] = float(0.3 * std::sin(2 * M_PI * f0 * t) + 0.6 * std::sin(4 * M_PI * f0 * t) +
                         0.2 * std::sin(6 * M_PI * f0 * t + 1.0));
        }
        EXPECT_NEAR(test_pitch::fundamental(x.data(), x.size(), kRate, 40, 2000), f0, f0 * 1e-3);
    }
    std::vector<float> silence(4800, 0.0f);
    EXPECT_EQ(test_pitch::fundamental(silence.data(), silence.size(), kRate, 40, 2000), 0.0);
}

}  // namespace
