/*
 * Does the rectangle arithmetic, pixel copying and filling behind the panel's drawing. Copy and
 * fill cut the requested area down to the clip and the raster before touching memory, so callers
 * may pass areas that hang over an edge or miss the canvas.
 */
#include "vst/gui/canvas.h"

#include <algorithm>
#include <cstring>

gui_rect gui_rect::intersect(const gui_rect& o) const {
    gui_rect r;
    r.left = std::max(left, o.left);
    r.top = std::max(top, o.top);
    r.right = std::min(right, o.right);
    r.bottom = std::min(bottom, o.bottom);
    // Areas that do not meet give crossed edges, such as left 20 and right 10; they become all
    // zeros.
    if (r.empty()) r = gui_rect{};
    return r;
}

gui_rect gui_rect::unite(const gui_rect& o) const {
    // Otherwise an all-zero rectangle would stretch the union to the origin.
    if (o.empty()) return *this;
    if (empty()) return o;
    return {std::min(left, o.left), std::min(top, o.top), std::max(right, o.right),
            std::max(bottom, o.bottom)};
}

void gui_canvas_resize(gui_canvas* canvas, int width, int height) {
    canvas->width = std::max(0, width);
    canvas->height = std::max(0, height);
    // Discards the old picture and fills with opaque black.
    canvas->pixels.assign(static_cast<size_t>(canvas->width) * canvas->height, 0xFF000000u);
}

void gui_canvas_blit(gui_canvas* dst, const gui_canvas& src, int src_x, int src_y, int dst_x,
                     int dst_y, int width, int height, const gui_rect& clip) {
    gui_rect target{dst_x, dst_y, dst_x + width, dst_y + height};
    target = target.intersect(clip).intersect({0, 0, dst->width, dst->height});
    // The source must cover the target too.
    gui_rect from{dst_x - src_x, dst_y - src_y, dst_x - src_x + src.width,
                  dst_y - src_y + src.height};
    // from is the whole source raster in target coordinates: its column 0 lands at dst_x - src_x.
    target = target.intersect(from);
    if (target.empty()) return;
    for (int y = target.top; y < target.bottom; ++y) {
        const uint32_t* s = &src.pixels[static_cast<size_t>(y - dst_y + src_y) * src.width +
                                        (target.left - dst_x + src_x)];
        uint32_t* d = &dst->pixels[static_cast<size_t>(y) * dst->width + target.left];
        std::memcpy(d, s, sizeof(uint32_t) * target.width());
    }
}

void gui_canvas_fill(gui_canvas* dst, const gui_rect& area, uint32_t color, const gui_rect& clip) {
    const gui_rect target = area.intersect(clip).intersect({0, 0, dst->width, dst->height});
    // An empty target is all zeros, so the loop does not run.
    for (int y = target.top; y < target.bottom; ++y) {
        uint32_t* d = &dst->pixels[static_cast<size_t>(y) * dst->width];
        std::fill(d + target.left, d + target.right, color);
    }
}
