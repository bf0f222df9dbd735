#pragma once
// A software raster the controls draw into and the window back-ends put on screen.
//
// Pixels are 32-bit words 0xAARRGGBB, rows top-down without padding: in memory (little endian)
// that is B, G, R, A, the layout both X11 TrueColor images and 32-bit Windows DIBs use, so a
// back-end hands the rows over unchanged.
#include <cstddef>
#include <cstdint>
#include <vector>

struct gui_rect {
    int left = 0, top = 0, right = 0, bottom = 0;  // pixels; right and bottom exclusive

    int width() const { return right - left; }
    int height() const { return bottom - top; }
    bool empty() const { return right <= left || bottom <= top; }
    bool contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
    gui_rect intersect(const gui_rect& o) const;
    gui_rect unite(const gui_rect& o) const;  // an empty side is ignored
};

struct gui_canvas {
    int width = 0, height = 0;     // pixels
    std::vector<uint32_t> pixels;  // width * height, 0xAARRGGBB

    uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

void gui_canvas_resize(gui_canvas* canvas, int width, int height);

// Copies the source's sub-rectangle starting at (src_x, src_y) to (dst_x, dst_y), limited to
// `clip` and to both rasters.
void gui_canvas_blit(gui_canvas* dst, const gui_canvas& src, int src_x, int src_y, int dst_x,
                     int dst_y, int width, int height, const gui_rect& clip);

// Fills the rectangle with one colour, limited to `clip` and to the raster.
void gui_canvas_fill(gui_canvas* dst, const gui_rect& area, uint32_t color, const gui_rect& clip);
