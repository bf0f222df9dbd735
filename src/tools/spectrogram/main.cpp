// spectrogram: draws a sound file as a spectrogram on a musical frequency axis (30 Hz to
// 20 kHz, octaves of equal height) into a PNG file; scripts/demo draws demo.png with it.
//
// usage: spectrogram [--title TEXT] INPUT.wav OUTPUT.png
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/spectrogram/spectrogram.h"

int main(int argc, char** argv) {
    std::string title;
    int at = 1;
    if (argc > 2 && std::strcmp(argv[1], "--title") == 0) {
        title = argv[2];
        at = 3;
    }
    if (argc - at != 2) {
        std::fprintf(stderr, "usage: %s [--title TEXT] INPUT.wav OUTPUT.png\n", argv[0]);
        return 2;
    }
    std::string error;
    if (!spectrogram::draw_file(argv[at], argv[at + 1], title, spectrogram::layout{}, &error)) {
        std::fprintf(stderr, "spectrogram: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
