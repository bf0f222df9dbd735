// Measurements on the rendered sound: pitch, the stops' spectra, Contour, the vibrato's depth,
// at every host rate the instrument serves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <map>
#include <string>

#include "fft_analysis.h"
#include "filter/iir_filter.h"
#include "instrument_fixture.h"
#include "oscillators/oscillators.h"
#include "tonegenerator/tonegenerator.h"
#include "vibrato/vibrato.h"

using ostrel_test::instrument;
using ostrel_test::peak_abs;

namespace {

class Spectrum : public ::testing::Test {
  protected:
    test_support::ScopedTempCwd cwd_;
};

// Oscillator 33 (A_4, tuned to exactly 440 Hz at every rate) loops N = floor(8 rate / 440)
// table samples at eight times the host rate, so it sounds at 8 rate / N.
double a4_pitch(int rate) {
    const double table_rate = 8.0 * rate;
    return table_rate / std::floor(table_rate / 440.0);
}

// MIDI 57 is manual key 33: oscillators 33, 45, 57, the lowest partial being oscillator 33's.
double note57_lowest_partial(instrument& organ, int rate) {
    organ.skip(rate / 4);
    return ostrel_test::lowest_partial(organ.render(rate).l, rate, 100.0);
}

// Peak pitch deviation of the A_4 partial under the vibrato, in cents.
double vibrato_depth_cents(instrument& organ, int rate) {
    organ.set("Vibrato", 1.0f);
    organ.skip(rate / 4);
    const std::vector<double> f =
        ostrel_test::band_instantaneous_frequency(organ.render(rate).l, rate, 400.0, 480.0);
    const auto range = std::minmax_element(f.begin(), f.end());
    organ.set("Vibrato", 0.0f);
    return 600.0 * std::log2(*range.second / *range.first);
}

std::complex<double> response(const filter* f, double freq, double rate) {
    const std::complex<double> z1 = std::polar(1.0, -2.0 * M_PI * freq / rate);
    const float* a = f->a_coeffs;
    const float* b = f->b_coeffs;
    std::complex<double> num = static_cast<double>(b[0]) + static_cast<double>(b[1]) * z1;
    std::complex<double> den = 1.0 + static_cast<double>(a[1]) * z1;
    if (f->order == 2) {
        num += static_cast<double>(b[2]) * z1 * z1;
        den += static_cast<double>(a[2]) * z1 * z1;
    }
    return static_cast<double>(f->gain) * num / den;
}

TEST_F(Spectrum, EveryStandardRate) {
    std::map<int, double> depth;
    for (int rate : s_rate) {
        SCOPED_TRACE(rate);
        instrument organ(rate, 512);
        organ.note_on(57);
        EXPECT_NEAR(note57_lowest_partial(organ, rate), a4_pitch(rate), 0.003);

        if (rate == 22050 || rate == 44100 || rate == 48000) {
            // The original rates keep the original depth of 9 samples.
            const uint32_t* offsets = organ.get()->p_vibrato->offset_table[0].data();
            EXPECT_EQ(offsets[1024], 1245184u);
            EXPECT_EQ(offsets[3072], 65536u);
        }
        depth[rate] = vibrato_depth_cents(organ, rate);

        for (int k = 0; k < 4; ++k) {
            SCOPED_TRACE(k);
            organ.stops(k == 0, k == 1, k == 2, k == 3);
            organ.skip(rate / 10);
            EXPECT_GT(peak_abs(organ.render(rate / 20).l), 1e-3);
        }
        organ.set("Split", 0.0f);  // bass on out_r
        organ.set("BassChords", 0.0f);
        organ.note_on(26);
        organ.skip(rate / 10);
        EXPECT_GT(peak_abs(organ.render(rate / 10).r), 1e-3);
    }
    // The vibrato's delay is the same in seconds at every rate of a family.
    EXPECT_GT(depth[44100], 5.0);
    EXPECT_GT(depth[48000], 5.0);
    for (auto pair : {std::make_pair(88200, 44100), std::make_pair(176400, 44100),
                      std::make_pair(96000, 48000), std::make_pair(192000, 48000)})
        EXPECT_NEAR(depth[pair.first], depth[pair.second], 0.05 * depth[pair.second])
            << pair.first << " against " << pair.second;
}

TEST_F(Spectrum, RateChangesKeepSounding) {
    instrument organ(44100, 256);
    organ.note_on(57);
    for (int rate : {44100, 96000, 44100}) {
        SCOPED_TRACE(rate);
        organ.set_rate(rate);
        EXPECT_NEAR(note57_lowest_partial(organ, rate), a4_pitch(rate), 0.003);
    }
    testing::internal::CaptureStderr();
    organ.set_rate(32000);
    const ostrel_test::stereo s = organ.render(32000);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_EQ(peak_abs(s.l), 0.0);
    EXPECT_EQ(peak_abs(s.r), 0.0);
    organ.set_rate(44100);
    EXPECT_NEAR(note57_lowest_partial(organ, 44100), a4_pitch(44100), 0.003);
}

TEST_F(Spectrum, StopsShapeTheSpectrumAsTheirFiltersSay) {
    // With the same seed every instance mixes the same tone; each stop alone, against all four,
    // scales each partial by its own filter's response over the four filters' sum.
    const int rate = 44100;
    auto play = [&](int only_stop, instrument* keep) {
        keep->note_on(60);  // manual key 36: oscillators 36 and 48
        if (only_stop >= 0)
            keep->stops(only_stop == 0, only_stop == 1, only_stop == 2, only_stop == 3);
        keep->skip(rate / 2);
        return keep->render(2 * rate).l;
    };
    instrument all(rate, 512);
    const std::vector<float> reference = play(-1, &all);
    const tonegenerator* tg = all.o()->p_tonegenerators[0].get();
    ASSERT_NE(tg->oscs_bank, nullptr);
    auto pitch = [&](int osc) {
        const oscillator* o = tg->oscs_bank->oscs[static_cast<size_t>(osc)].get();
        return static_cast<double>(o->sample_rate) / o->wav->sample_long;
    };
    const double probes[] = {pitch(36), 3 * pitch(36), 5 * pitch(36), pitch(48), 3 * pitch(48)};
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        instrument alone(rate, 512);
        const std::vector<float> y = play(k, &alone);
        for (double f : probes) {
            SCOPED_TRACE(f);
            std::complex<double> sum = 0.0;
            for (int j = 0; j < 4; ++j) {
                ASSERT_EQ(alone.o()->p_filters[static_cast<size_t>(j)]->sample_rate, rate);
                sum += response(alone.o()->p_filters[static_cast<size_t>(j)].get(), f, rate);
            }
            const double expected = std::abs(
                response(alone.o()->p_filters[static_cast<size_t>(k)].get(), f, rate) / sum);
            const double measured = std::abs(ostrel_test::windowed_dtft(y, rate, f)) /
                                    std::abs(ostrel_test::windowed_dtft(reference, rate, f));
            EXPECT_NEAR(measured, expected, 0.03 * expected);
        }
    }
    // And in the words of the panel: Flute and Mellow keep most of the energy below 1 kHz,
    // Bright lifts the highs above every other stop.
    std::vector<double> centroid(4), below_1k(4);
    for (int k = 0; k < 4; ++k) {
        instrument alone(rate, 512);
        const ostrel_test::power_spectrum s =
            ostrel_test::hann_power_spectrum(play(k, &alone), rate);
        centroid[static_cast<size_t>(k)] = ostrel_test::spectral_centroid(s);
        double low = 0.0, total = 0.0;
        for (size_t i = 0; i < s.power.size(); ++i) {
            total += s.power[i];
            if (i * s.bin_hz < 1000.0) low += s.power[i];
        }
        below_1k[static_cast<size_t>(k)] = low / total;
    }
    EXPECT_GT(below_1k[0], 2.0 / 3.0);
    EXPECT_GT(below_1k[3], 2.0 / 3.0);
    EXPECT_LT(below_1k[1], 0.5);
    for (int k : {0, 2, 3}) EXPECT_GT(centroid[1], centroid[static_cast<size_t>(k)]) << k;
}

TEST_F(Spectrum, RaisingContourLowersTheCentroid) {
    instrument organ(44100, 512);
    organ.note_on(60);
    organ.note_on(67);
    double previous = 1e9;
    for (float contour : {0.0f, 0.1f, 0.3f, 0.6f, 1.0f}) {
        SCOPED_TRACE(contour);
        organ.set("Contour", contour);
        organ.skip(22050);
        const double c = ostrel_test::spectral_centroid(
            ostrel_test::hann_power_spectrum(organ.render(44100).l, 44100));
        EXPECT_LT(c, previous);
        previous = c;
    }
}

}  // namespace
