#pragma once
// Helpers of the screenshot tests: programs found on PATH and run without a shell, a private
// X server, and images compared with the editor's canvas.
#include <cstdio>
#include <string>
#include <vector>

#include "vst/gui/canvas.h"

namespace editor_test {

// Where the screenshots and the canvases they are compared with are kept.
std::string artifact_dir();
// True when every program is on PATH.
bool have_programs(const std::vector<std::string>& names);
// Runs argv[0] (looked up on PATH) with the arguments; its exit status, or -1.
int run_program(const std::vector<std::string>& argv);

// An Xvfb server on a display number of its own choosing, stopped on destruction.
class xvfb_server {
  public:
    xvfb_server();
    ~xvfb_server();
    xvfb_server(const xvfb_server&) = delete;
    xvfb_server& operator=(const xvfb_server&) = delete;
    bool running() const { return pid > 0 && !display.empty(); }
    std::string display;  // ":N"

  private:
    int pid = -1;
};

// Writes the canvas as a PNG (through a PPM and ImageMagick's convert).
bool write_canvas_png(const gui_canvas& canvas, const std::string& png);
// Reads a PNG's pixels as 0xFFRRGGBB words; false when it cannot.
bool read_png(const std::string& png, int width, int height, std::vector<uint32_t>* pixels);
// Number of pixels that differ between the image and the canvas (which must have its size).
long count_differences(const gui_canvas& canvas, const std::vector<uint32_t>& pixels);

}  // namespace editor_test
