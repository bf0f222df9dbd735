#pragma once
// The demo's picture: a spectrogram on a musical frequency axis. Octaves take equal heights
// from 30 Hz up, so the bass line, the chords, the melody and the vibrato's swing each get
// their share of the picture (on a linear axis to 22 kHz they would share its bottom rows).
#include <string>
#include <vector>

namespace spectrogram {

// The plot's geometry in pixels, and its frequency range.
struct layout {
    int width = 1200, height = 600;                    // the plot area
    int left = 64, right = 24, top = 44, bottom = 40;  // margins: labels and the title
    double low_hz = 30.0, high_hz = 20000.0;
};

// The plot row (0 at the top, height - 1 at the bottom) of a frequency, and the frequency at
// the centre of a row.
double row_of(const layout& l, double hz);
double frequency_of(const layout& l, int row);

// Levels in dB below the loudest point, one column per time step (left to right) of
// `l.height` rows (top to bottom), of a mono signal.
std::vector<std::vector<float>> levels(const std::vector<float>& mono, int rate, const layout& l);

// Reads a sound file (every channel mixed), draws it and writes a PNG. False, with `error`
// set, on a file that cannot be read or written.
bool draw_file(const std::string& input, const std::string& output, const std::string& title,
               const layout& l, std::string* error);

}  // namespace spectrogram
