/*
 * Turns a sound file into a PNG with time running across and frequency rising on a logarithmic
 * axis. draw_file mixes the input to mono, gets a grid of decibels from levels, writes one pixel
 * per grid cell straight into a cairo image and then draws the axes and captions over it. row_of
 * and frequency_of are inverses over the same layout: levels picks spectrum bins with the second
 * and draw_file places the frequency marks with the first, so they must change together.
 */
#include "tools/spectrogram/spectrogram.h"

#include <cairo.h>
#include <fftw3.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace spectrogram {

namespace {

// 8192 samples (0.19 s at 44.1 kHz), a compromise: a tone's peak is about 20 Hz wide, the
// bass keys' fifths (the demo's bass line) stand apart, and a note of half a second still
// shows as one. Zero-padded to twice that, the spectrum is sampled finely enough for the
// bottom octaves' rows to read between its bins.
constexpr int kWindow = 8192;
// The second half of each transform is padding; at 44.1 kHz the bins lie 44100 / 16384 = 2.69 Hz
// apart.
constexpr int kTransform = 2 * kWindow;
// levels clamps to this floor and draw_file divides by it, which keeps the colour argument within
// 0 to 1.
constexpr double kRangeDb = 100.0;  // the darkest colour

// Black through blue, purple, red and yellow to white: the usual heat scale.
void colour(double t, double* r, double* g, double* b) {
    // Three clamped ramps: t = 0 is black, 0.35 is full blue with 0.17 of red, 0.7 is 0.94 of red
    // with 0.22 of green and no blue, 1 is white.
    t = std::clamp(t, 0.0, 1.0);
    *r = std::clamp(t * 2.2 - 0.6, 0.0, 1.0);
    *g = std::clamp(t * 2.6 - 1.6, 0.0, 1.0);
    *b = t < 0.35 ? t / 0.35 : t < 0.7 ? 1.0 - (t - 0.35) / 0.35 : (t - 0.7) / 0.3;
    *b = std::clamp(*b, 0.0, 1.0);
}

}  // namespace

// low_hz lands on row height - 1 and high_hz on row 0. The default layout spreads 9.38 octaves
// over 599 steps, about 64 rows to the octave.
double row_of(const layout& l, double hz) {
    const double octaves = std::log2(l.high_hz / l.low_hz);
    return (l.height - 1) * (1.0 - std::log2(hz / l.low_hz) / octaves);
}

double frequency_of(const layout& l, int row) {
    const double octaves = std::log2(l.high_hz / l.low_hz);
    return l.low_hz * std::exp2(octaves * (1.0 - double(row) / (l.height - 1)));
}

std::vector<std::vector<float>> levels(const std::vector<float>& mono, int rate, const layout& l) {
    std::vector<std::vector<float>> columns(size_t(l.width), std::vector<float>(size_t(l.height)));
    double* in = fftw_alloc_real(kTransform);
    fftw_complex* out = fftw_alloc_complex(kTransform / 2 + 1);
    fftw_plan plan = fftw_plan_dft_r2c_1d(kTransform, in, out, FFTW_ESTIMATE);
    std::vector<double> window(kWindow);
    for (int i = 0; i < kWindow; ++i)
        window[size_t(i)] = 0.5 - 0.5 * std::cos(2.0 * M_PI * (i + 0.5) / kWindow);
    // Where each row reads the spectrum: the bins its band covers (the loudest of them), or
    // between two bins where rows are finer than bins.
    const double bin_hz = double(rate) / kTransform;
    std::vector<int> first(size_t(l.height)), last(size_t(l.height));
    for (int row = 0; row < l.height; ++row) {
        // Half a row either way, at the default layout's 64 rows per octave.
        const double lo = frequency_of(l, row) * std::exp2(-0.5 / 64.0);
        const double hi = frequency_of(l, row) * std::exp2(0.5 / 64.0);
        // Bin 0, the constant offset, is never read. At 44.1 kHz the 30 Hz row gets bin 11 alone,
        // while a row at 1 kHz takes the loudest of bins 369 to 373.
        first[size_t(row)] = std::max(1, int(std::floor(lo / bin_hz)));
        // The inner maximum gives a row at least one bin. A row wholly above half the sample rate
        // ends up with last below first, so it reads nothing and stays at the floor.
        last[size_t(row)] =
            std::min(kTransform / 2, std::max(first[size_t(row)], int(hi / bin_hz)));
    }
    std::vector<double> power(kTransform / 2 + 1);
    // Starting above zero keeps the division below defined for a silent signal, which comes out at
    // -100 dB throughout.
    double loudest = 1e-30;
    // Ten seconds at 44.1 kHz advance (441000 - 8192) / 1200 = 360.7 samples per column. A signal
    // no longer than the window gives a step of 0, so its columns are all alike.
    const double step = mono.size() > size_t(kWindow) ? double(mono.size() - kWindow) / l.width : 0;
    for (int x = 0; x < l.width; ++x) {
        const size_t start = size_t(x * step);
        // Clears the padding and also whatever the previous column left where a short signal does
        // not fill the window.
        std::fill(in, in + kTransform, 0.0);
        for (int i = 0; i < kWindow && start + size_t(i) < mono.size(); ++i)
            in[i] = mono[start + size_t(i)] * window[size_t(i)];
        fftw_execute(plan);
        for (int k = 0; k <= kTransform / 2; ++k)
            power[size_t(k)] = out[k][0] * out[k][0] + out[k][1] * out[k][1];
        for (int row = 0; row < l.height; ++row) {
            double p = 0.0;
            for (int k = first[size_t(row)]; k <= last[size_t(row)]; ++k)
                p = std::max(p, power[size_t(k)]);
            columns[size_t(x)][size_t(row)] = float(p);
            loudest = std::max(loudest, p);
        }
    }
    fftw_destroy_plan(plan);
    fftw_free(out);
    fftw_free(in);
    // A second pass, since the reference level is known only once every column is done. The values
    // are powers, hence 10 and not 20 times the logarithm.
    for (auto& column : columns)
        for (float& v : column)
            v = float(
                std::max(-kRangeDb, 10.0 * std::log10(std::max(double(v), 1e-300) / loudest)));
    return columns;
}

bool draw_file(const std::string& input, const std::string& output, const std::string& title,
               const layout& l, std::string* error) {
    // libsndfile wants the format field zero when a file is opened for reading.
    SF_INFO info{};
    SNDFILE* f = sf_open(input.c_str(), SFM_READ, &info);
    if (f == nullptr) {
        *error = "cannot read '" + input + "': " + sf_strerror(nullptr);
        return false;
    }
    std::vector<float> mono;
    std::vector<float> block(4096u * size_t(info.channels));
    // Counts frames, not samples: one frame holds a value for each channel, averaged into one mono
    // sample below.
    sf_count_t got;
    while ((got = sf_readf_float(f, block.data(), 4096)) > 0) {
        for (sf_count_t i = 0; i < got; ++i) {
            float sum = 0.0f;
            for (int c = 0; c < info.channels; ++c) sum += block[size_t(i * info.channels + c)];
            mono.push_back(sum / float(info.channels));
        }
    }
    sf_close(f);
    const double seconds = double(mono.size()) / info.samplerate;
    const std::vector<std::vector<float>> db = levels(mono, info.samplerate, l);

    const int width = l.left + l.width + l.right, height = l.top + l.height + l.bottom;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    unsigned char* pixels = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    // Cairo must finish its own drawing before the pixels are written directly, and be told
    // afterwards by the mark_dirty call.
    cairo_surface_flush(surface);
    for (int x = 0; x < l.width; ++x) {
        for (int y = 0; y < l.height; ++y) {
            double r, g, b;
            colour(1.0 + db[size_t(x)][size_t(y)] / kRangeDb, &r, &g, &b);
            // The stride is in bytes, so it is applied before the cast to 32-bit pixels.
            uint32_t* p = reinterpret_cast<uint32_t*>(pixels + (l.top + y) * stride) + l.left + x;
            *p = (uint32_t(r * 255) << 16) | (uint32_t(g * 255) << 8) | uint32_t(b * 255);
        }
    }
    cairo_surface_mark_dirty(surface);

    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 12);
    cairo_set_line_width(cr, 1);
    // align is the share of the text's width that lies left of x: 0 starts there, 0.5 centres, 1
    // ends there.
    auto text = [&](double x, double y, const char* s, double align) {
        cairo_text_extents_t e;
        cairo_text_extents(cr, s, &e);
        cairo_move_to(cr, x - align * e.x_advance, y);
        cairo_show_text(cr, s);
    };
    // Frequencies: the octaves of A (110, 220, ... Hz) as faint lines, round figures labelled.
    for (double hz : {30.0, 50.0, 100.0, 200.0, 500.0, 1000.0, 2000.0, 5000.0, 10000.0, 20000.0}) {
        const double y = l.top + row_of(l, hz) + 0.5;
        char label[16];
        std::snprintf(label, sizeof label, hz >= 1000 ? "%gk" : "%g", hz >= 1000 ? hz / 1000 : hz);
        cairo_set_source_rgb(cr, 0, 0, 0);
        text(l.left - 6, y + 4, label, 1.0);
        cairo_move_to(cr, l.left - 4, y);
        cairo_line_to(cr, l.left, y);
        cairo_stroke(cr);
        cairo_set_source_rgba(cr, 1, 1, 1, 0.18);
        cairo_move_to(cr, l.left, y);
        cairo_line_to(cr, l.left + l.width, y);
        cairo_stroke(cr);
    }
    cairo_set_source_rgb(cr, 0, 0, 0);
    text(l.left - 6, l.top - 8, "Hz", 1.0);
    // Time: a tick every second, labelled every two.
    for (int s = 0; s <= int(seconds); ++s) {
        // The lower bound avoids 0 / 0 for a file without samples.
        const double x = l.left + l.width * s / std::max(seconds, 1e-9) + 0.5;
        cairo_move_to(cr, x, l.top + l.height);
        cairo_line_to(cr, x, l.top + l.height + (s % 2 ? 3 : 6));
        cairo_stroke(cr);
        if (s % 2 == 0) {
            const std::string label = std::to_string(s) + (s == 0 ? " s" : "");
            text(x, l.top + l.height + 20, label.c_str(), 0.5);
        }
    }
    // Half a pixel outside the plot, so the one-pixel frame covers none of its cells.
    cairo_rectangle(cr, l.left - 0.5, l.top - 0.5, l.width + 1, l.height + 1);
    cairo_stroke(cr);
    cairo_set_font_size(cr, 14);
    text(l.left, l.top - 14, title.c_str(), 0.0);
    cairo_set_font_size(cr, 11);
    text(l.left + l.width, l.top - 14, "0 dB (white) to -100 dB (black)", 1.0);
    cairo_destroy(cr);
    const cairo_status_t written = cairo_surface_write_to_png(surface, output.c_str());
    cairo_surface_destroy(surface);
    if (written != CAIRO_STATUS_SUCCESS) {
        *error = "cannot write '" + output + "': " + cairo_status_to_string(written);
        return false;
    }
    return true;
}

}  // namespace spectrogram
