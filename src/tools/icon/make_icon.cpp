// make_icon: the standalone program's desktop icon, made from the panel's artwork (the preview
// the artwork generator draws, every control lit), fitted into a square of SIZE pixels with
// rounded corners.
//
//   make_icon PANEL.png ICON.png SIZE
#include <cairo.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr double kPi = 3.14159265358979323846;

int fail(const char* what, const char* path) {
    std::fprintf(stderr, "make_icon: %s %s\n", what, path);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: make_icon PANEL.png ICON.png SIZE\n");
        return 2;
    }
    const int size = std::atoi(argv[3]);
    if (size < 16 || size > 1024) return fail("wants a size of 16 to 1024 pixels, not", argv[3]);

    cairo_surface_t* panel = cairo_image_surface_create_from_png(argv[1]);
    if (cairo_surface_status(panel) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(panel);
        return fail("cannot read the panel's artwork", argv[1]);
    }
    const int w = cairo_image_surface_get_width(panel);
    const int h = cairo_image_surface_get_height(panel);
    // The whole panel, name plate to knobs, fitted into the square and centred; the rest of
    // the square is transparent.
    const double scale = static_cast<double>(size) / std::max(w, h);
    const double x = (size - w * scale) / 2;
    const double y = (size - h * scale) / 2;

    cairo_surface_t* icon = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
    cairo_t* cr = cairo_create(icon);
    cairo_translate(cr, x, y);
    cairo_scale(cr, scale, scale);
    // Rounded corners, as desktop icons are drawn.
    const double r = std::min(w, h) * 0.08;
    cairo_new_sub_path(cr);
    cairo_arc(cr, w - r, r, r, -kPi / 2, 0);
    cairo_arc(cr, w - r, h - r, r, 0, kPi / 2);
    cairo_arc(cr, r, h - r, r, kPi / 2, kPi);
    cairo_arc(cr, r, r, r, kPi, 3 * kPi / 2);
    cairo_close_path(cr);
    cairo_clip(cr);
    cairo_set_source_surface(cr, panel, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BEST);
    cairo_paint(cr);
    cairo_destroy(cr);

    const bool ok = cairo_surface_write_to_png(icon, argv[2]) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(icon);
    cairo_surface_destroy(panel);
    if (!ok) return fail("cannot write", argv[2]);
    return 0;
}
