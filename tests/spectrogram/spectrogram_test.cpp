// The demo picture: each part of the range, the bass's lowest keys included, gets rows of its
// own, and a tone shows on its row at its time.
#include "tools/spectrogram/spectrogram.h"

#include <cairo.h>
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <string>
#include <vector>

#include "support.h"

// fontconfig, which cairo's text goes through, keeps (and on exit loses) a few hundred bytes of
// its pattern caches; the leak checker of the sanitizer build is told it is theirs. Only that
// build calls this.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

namespace {

constexpr int kRate = 44100;

// Two seconds of the organ's lowest bass key (65.4 Hz), then two of 1 kHz.
std::vector<float> two_tones() {
    std::vector<float> x(size_t(4 * kRate));
    for (size_t i = 0; i < x.size(); ++i) {
        const double hz = i < x.size() / 2 ? 65.406 : 1000.0;
        x[i] = float(0.5 * std::sin(2.0 * M_PI * hz * double(i) / kRate));
    }
    return x;
}

TEST(Spectrogram, OctavesTakeEqualHeightsFrom30HzTo20kHz) {
    const spectrogram::layout l;
    EXPECT_NEAR(spectrogram::row_of(l, 30.0), l.height - 1, 1e-9);
    EXPECT_NEAR(spectrogram::row_of(l, 20000.0), 0.0, 1e-9);
    EXPECT_NEAR(spectrogram::row_of(l, 65.0) - spectrogram::row_of(l, 130.0),
                spectrogram::row_of(l, 5000.0) - spectrogram::row_of(l, 10000.0), 1e-9);
    // A semitone at the bass's bottom key spans several rows.
    EXPECT_GT(spectrogram::row_of(l, 65.406) - spectrogram::row_of(l, 69.296), 4.0);
    for (int row : {0, 17, 300, l.height - 1})
        EXPECT_NEAR(spectrogram::row_of(l, spectrogram::frequency_of(l, row)), row, 1e-9);
}

TEST(Spectrogram, EachToneIsLoudestOnItsOwnRowAtItsOwnTime) {
    const spectrogram::layout l;
    const auto db = spectrogram::levels(two_tones(), kRate, l);
    ASSERT_EQ(db.size(), size_t(l.width));
    const int bass = int(std::lround(spectrogram::row_of(l, 65.406)));
    const int kilo = int(std::lround(spectrogram::row_of(l, 1000.0)));
    const int between = int(std::lround(spectrogram::row_of(l, 250.0)));
    for (int x : {l.width / 8, l.width / 4}) {
        EXPECT_GT(db[size_t(x)][size_t(bass)], -3.0f) << x;
        EXPECT_LT(db[size_t(x)][size_t(kilo)], -60.0f) << x;
        EXPECT_LT(db[size_t(x)][size_t(between)], -40.0f) << x;
        // The fifth above, where the bass line goes next, is well below.
        EXPECT_LT(db[size_t(x)][size_t(std::lround(spectrogram::row_of(l, 98.0)))], -30.0f);
    }
    for (int x : {3 * l.width / 4, 7 * l.width / 8}) {
        EXPECT_GT(db[size_t(x)][size_t(kilo)], -3.0f) << x;
        EXPECT_LT(db[size_t(x)][size_t(bass)], -60.0f) << x;
    }
}

TEST(Spectrogram, DrawsAFileIntoAPicture) {
    test_support::ScopedTempCwd cwd;
    const std::vector<float> x = two_tones();
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open("tones.wav", SFM_WRITE, &info);
    ASSERT_NE(f, nullptr);
    sf_writef_float(f, x.data(), sf_count_t(x.size()));
    sf_close(f);

    const spectrogram::layout l;
    std::string error;
    ASSERT_TRUE(spectrogram::draw_file("tones.wav", "tones.png", "two tones", l, &error)) << error;
    cairo_surface_t* png = cairo_image_surface_create_from_png("tones.png");
    ASSERT_EQ(cairo_surface_status(png), CAIRO_STATUS_SUCCESS);
    EXPECT_EQ(cairo_image_surface_get_width(png), l.left + l.width + l.right);
    EXPECT_EQ(cairo_image_surface_get_height(png), l.top + l.height + l.bottom);
    auto brightness = [&](int px, int row) {
        const unsigned char* data = cairo_image_surface_get_data(png);
        const uint32_t p = reinterpret_cast<const uint32_t*>(
            data + (l.top + row) * cairo_image_surface_get_stride(png))[l.left + px];
        return ((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF);
    };
    const int bass = int(std::lround(spectrogram::row_of(l, 65.406)));
    EXPECT_GT(brightness(l.width / 4, bass), 600u) << "the tone, near white";
    EXPECT_LT(brightness(3 * l.width / 4, bass), 100u) << "after it, near black";
    cairo_surface_destroy(png);

    EXPECT_FALSE(spectrogram::draw_file("missing.wav", "out.png", "", l, &error));
    EXPECT_NE(error.find("cannot read 'missing.wav'"), std::string::npos) << error;
}

}  // namespace
