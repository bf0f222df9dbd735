// Draws the editor's artwork: the panel background and the frame strips of every control, and
// writes them as 24-bit BMP files together with the two resource descriptions that embed them
// (a Windows .rc for windres and a C++ table for the Linux library).
//
//   ostrel_artwork OUTPUT_DIR
//
// Every control strip is drawn over the part of the panel it covers, so the opaque bitmaps sit
// seamlessly on the background. Frames are stacked vertically: frame 0 at the top.
#include <cairo.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Renders one shared panel picture first, then builds each control's strip by copying the panel
// area behind it into each frame and drawing the control on top, so the panel must be finished
// before any strip starts. The drawing helpers work in frame-local coordinates and leave clipping
// and translation to main. While main writes each bitmap it also adds it to three growing strings,
// which become the .rc file and the C++ table once the last bitmap is done. A failed write clears
// a shared flag but does not stop the run, and the flag decides the exit code.
constexpr double kPi = 3.14159265358979323846;
constexpr int kPanelWidth = 480;
constexpr int kPanelHeight = 400;

// Knob pointer sweep: from 7:30 to 4:30 o'clock, 270 degrees clockwise.
constexpr double kKnobStart = 0.75 * kPi;
// Cairo angles grow clockwise because y points down. The sweep runs from 135 degrees (lower left)
// through 270 (straight up, at half travel) to 405, which is 45 (lower right).
constexpr double kKnobSweep = 1.5 * kPi;

// The kind selects both the lettering draw_panel puts around a control and the routine main uses
// for its frames. draw_panel treats whatever is neither TAB nor LAMP as a knob, so a new kind
// needs a branch there as well as a case in main.
enum Kind { KNOB, TAB, LAMP };

// The id is used three times: in the bitmap's file name, as its resource number and in its
// assembler symbol. It must therefore be unique, also against the panel's 128 and the two menu
// ids. Knobs ignore the colour and leave it zero.
struct Art {
    int id;
    Kind kind;
    int left, top;  // position on the panel, pixels
    int width;      // pixels
    int frame_h;    // height of one frame, pixels
    int frames;
    const char* label;
    double r, g, b;  // tab face or lamp colour
};

// Each rectangle must lie inside the panel, since its pixels are copied as the strip's background.
// Knobs need at least two frames because main divides by frames - 1; with 32 frames the pointer
// moves 270 / 31, about 8.7 degrees, per frame. For tabs and lamps frame 0 is off and frame 1 is
// on.
const Art kArts[] = {
    {150, KNOB, 216, 274, 52, 51, 32, "BASS", 0, 0, 0},
    {151, KNOB, 90, 274, 53, 51, 32, "CONTOUR", 0, 0, 0},
    {152, KNOB, 341, 274, 52, 51, 32, "VOLUME", 0, 0, 0},
    {153, TAB, 71, 112, 56, 128, 2, "VIBRATO", 0.30, 0.55, 0.85},
    {154, TAB, 128, 112, 55, 128, 2, "BASS CH", 0.20, 0.20, 0.22},
    {155, TAB, 184, 112, 57, 128, 2, "FLUTE", 0.95, 0.93, 0.86},
    {156, TAB, 240, 112, 57, 128, 2, "BRIGHT", 0.96, 0.82, 0.25},
    {157, TAB, 297, 112, 56, 128, 2, "BRASS", 0.85, 0.22, 0.17},
    {158, TAB, 353, 112, 58, 128, 2, "MELLOW", 0.88, 0.52, 0.22},
    {129, LAMP, 306, 11, 34, 36, 2, "LEARN", 0.20, 0.90, 0.25},
    {130, LAMP, 351, 11, 34, 36, 2, "MIDI IN", 1.00, 0.60, 0.10},
    {132, LAMP, 398, 11, 34, 36, 2, "PANIC", 0.95, 0.15, 0.12},
};

// The font stays set on the context until the next call, and text_centered measures with it, so
// this has to come before the text is placed.
void set_font(cairo_t* cr, double size, bool bold = true, bool italic = false) {
    cairo_select_font_face(cr, "DejaVu Sans",
                           italic ? CAIRO_FONT_SLANT_ITALIC : CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
}

// Centres the inked width, not the advance: x_bearing is the gap between the pen position and the
// first ink. With a width of 30, a bearing of 1 and cx at 100 the pen goes to 84 and the ink spans
// 85 to 115. Only x is centred; callers pick the baseline.
void text_centered(cairo_t* cr, const char* text, double cx, double baseline) {
    cairo_text_extents_t e;
    cairo_text_extents(cr, text, &e);
    cairo_move_to(cr, cx - e.width / 2 - e.x_bearing, baseline);
    cairo_show_text(cr, text);
}

// Leaves the path on the context for the caller to fill or stroke. Cairo joins the end of each arc
// to the start of the next with a straight line, which makes the four sides. The new sub-path
// keeps the first arc from being joined to a point left over from earlier text.
void rounded_rect(cairo_t* cr, double x, double y, double w, double h, double r) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -kPi / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, kPi / 2);
    cairo_arc(cr, x + r, y + h - r, r, kPi / 2, kPi);
    cairo_arc(cr, x + r, y + r, r, kPi, 1.5 * kPi);
    cairo_close_path(cr);
}

// The gradient's inner circle is shifted up and left of the head's centre, so the light seems to
// come from there. The pattern can be destroyed before the context because cairo holds its own
// reference while it is the source.
void screw(cairo_t* cr, double x, double y) {
    cairo_pattern_t* p = cairo_pattern_create_radial(x - 1.5, y - 1.5, 0.5, x, y, 5);
    cairo_pattern_add_color_stop_rgb(p, 0, 0.95, 0.95, 0.95);
    cairo_pattern_add_color_stop_rgb(p, 1, 0.45, 0.45, 0.47);
    cairo_arc(cr, x, y, 5, 0, 2 * kPi);
    cairo_set_source(cr, p);
    cairo_fill(cr);
    cairo_pattern_destroy(p);
    cairo_set_source_rgb(cr, 0.25, 0.25, 0.27);
    cairo_set_line_width(cr, 1.2);
    cairo_move_to(cr, x - 3.5, y - 1.5);
    cairo_line_to(cr, x + 3.5, y + 1.5);
    cairo_stroke(cr);
}

// Paints from back to front, so the order of the blocks decides what covers what. Tick marks and
// lettering that reach into a control's rectangle are carried into its strip with the rest of the
// background.
void draw_panel(cairo_t* cr) {
    // Vinyl-covered body: deep red with a soft vertical shading.
    cairo_pattern_t* body = cairo_pattern_create_linear(0, 0, 0, kPanelHeight);
    cairo_pattern_add_color_stop_rgb(body, 0, 0.42, 0.07, 0.08);
    cairo_pattern_add_color_stop_rgb(body, 1, 0.26, 0.04, 0.05);
    cairo_rectangle(cr, 0, 0, kPanelWidth, kPanelHeight);
    cairo_set_source(cr, body);
    cairo_fill(cr);
    cairo_pattern_destroy(body);
    // Fine grain of the vinyl, from a fixed pseudo-random sequence.
    uint32_t seed = 12345;
    for (int i = 0; i < 6000; ++i) {
        // Unsigned arithmetic wraps at 32 bits by definition, so the same grain comes out on every
        // run. One step gives x, the next gives y.
        seed = seed * 1664525u + 1013904223u;
        // The low bits of such a generator repeat after short periods, so the lowest eight are
        // dropped before the modulo.
        double x = (seed >> 8) % kPanelWidth;
        seed = seed * 1664525u + 1013904223u;
        double y = (seed >> 8) % kPanelHeight;
        cairo_set_source_rgba(cr, 0, 0, 0, 0.10);
        cairo_rectangle(cr, x, y, 1, 1);
        cairo_fill(cr);
    }

    // Brushed metal header strip with the name plate.
    cairo_pattern_t* metal = cairo_pattern_create_linear(0, 0, 0, 64);
    cairo_pattern_add_color_stop_rgb(metal, 0, 0.86, 0.86, 0.87);
    cairo_pattern_add_color_stop_rgb(metal, 0.5, 0.70, 0.70, 0.72);
    cairo_pattern_add_color_stop_rgb(metal, 1, 0.58, 0.58, 0.60);
    cairo_rectangle(cr, 0, 0, kPanelWidth, 64);
    cairo_set_source(cr, metal);
    cairo_fill(cr);
    cairo_pattern_destroy(metal);
    for (int y = 1; y < 64; y += 2) {
        // Only odd rows are drawn, and of these every third one (1, 7, 13, ...) gets the stronger
        // line, which keeps the brushing from looking even.
        cairo_set_source_rgba(cr, 1, 1, 1, (y % 6 == 1) ? 0.10 : 0.04);
        cairo_rectangle(cr, 0, y, kPanelWidth, 1);
        cairo_fill(cr);
    }
    cairo_set_source_rgb(cr, 0.15, 0.15, 0.16);
    cairo_rectangle(cr, 0, 64, kPanelWidth, 2);
    cairo_fill(cr);

    set_font(cr, 28, true, true);
    // A translucent white copy one pixel right and down goes first; the red text over it leaves a
    // thin light edge.
    cairo_set_source_rgba(cr, 1, 1, 1, 0.55);
    cairo_move_to(cr, 23, 39);
    cairo_show_text(cr, "Mallowgrove");
    cairo_set_source_rgb(cr, 0.45, 0.06, 0.07);
    cairo_move_to(cr, 22, 38);
    cairo_show_text(cr, "Mallowgrove");
    set_font(cr, 9, true);
    cairo_set_source_rgb(cr, 0.20, 0.20, 0.22);
    cairo_move_to(cr, 24, 54);
    cairo_show_text(cr, "C O M B O   O R G A N");

    // Stop rail: black with chrome edges, behind the six tabs.
    rounded_rect(cr, 58, 82, 366, 170, 6);
    cairo_set_source_rgb(cr, 0.07, 0.07, 0.08);
    // The path is kept for the stroke that follows. That stroke is centred on the edge, so its 2
    // pixels lie half inside and half outside the rail.
    cairo_fill_preserve(cr);
    cairo_set_source_rgb(cr, 0.75, 0.75, 0.78);
    cairo_set_line_width(cr, 2);
    cairo_stroke(cr);
    set_font(cr, 8, true);
    cairo_set_source_rgb(cr, 0.55, 0.55, 0.58);
    // The captions are centred under their groups: the voices span x 184 to 411 (middle 297.5) and
    // the effects 71 to 183 (middle 127). Baseline 248 falls between the tabs' lower end at 240
    // and the rail's at 252.
    text_centered(cr, "V O I C E S", 297, 248);
    text_centered(cr, "E F F E C T S", 127, 248);
    cairo_set_source_rgb(cr, 0.35, 0.35, 0.38);
    cairo_rectangle(cr, 183.5, 96, 1, 148);
    cairo_fill(cr);

    for (const Art& a : kArts) {
        // Dividing by 2.0 keeps the half pixel of odd widths: CONTOUR, 53 wide from 90, is centred
        // at 116.5.
        double cx = a.left + a.width / 2.0;
        if (a.kind == TAB) {
            set_font(cr, 8, true);
            cairo_set_source_rgb(cr, 0.93, 0.91, 0.84);
            // This tab's panel name takes two lines, so its upper baseline moves to 98 to stay
            // clear of the lower one; the tab itself begins at 112.
            if (a.id == 154) {
                text_centered(cr, "BASS", cx, 98);
                text_centered(cr, "CHORDS", cx, 108);
            } else {
                text_centered(cr, a.label, cx, 106);
            }
        } else if (a.kind == LAMP) {
            set_font(cr, 7, true);
            cairo_set_source_rgb(cr, 0.18, 0.18, 0.20);
            text_centered(cr, a.label, cx, 58);
        } else {
            // Scale of eleven ticks around the knob, 0 to 10.
            double cy = a.top + a.frame_h / 2.0;
            cairo_set_source_rgb(cr, 0.93, 0.91, 0.84);
            cairo_set_line_width(cr, 1.3);
            for (int t = 0; t <= 10; ++t) {
                // This is the same formula as in draw_knob, so a pointer at position t / 10 points
                // at tick t. Change both together.
                double ang = kKnobStart + kKnobSweep * t / 10.0;
                // Ticks 0, 5 and 10 are longer. The end ticks reach about 34 * 0.707 = 24 pixels
                // sideways and down from the centre, inside the knob's own rectangle, and stay
                // visible because the strip copies the panel there.
                double r0 = 28, r1 = (t % 5 == 0) ? 34 : 31;
                cairo_move_to(cr, cx + r0 * std::cos(ang), cy + r0 * std::sin(ang));
                cairo_line_to(cr, cx + r1 * std::cos(ang), cy + r1 * std::sin(ang));
                cairo_stroke(cr);
            }
            set_font(cr, 7, true);
            // The 3 pixels added to the baseline bring the middle of the small digits level with
            // the computed point.
            text_centered(cr, "0", cx + 38 * std::cos(kKnobStart),
                          cy + 38 * std::sin(kKnobStart) + 3);
            text_centered(cr, "10", cx + 39 * std::cos(kKnobStart + kKnobSweep),
                          cy + 39 * std::sin(kKnobStart + kKnobSweep) + 3);
            set_font(cr, 10, true);
            // For knobs at top 274 this puts the baseline at 274 + 51 + 27 = 352, above the foot
            // strip that starts at 372.
            text_centered(cr, a.label, cx, a.top + a.frame_h + 27);
        }
    }

    // Foot strip with the maker's name.
    cairo_set_source_rgba(cr, 0, 0, 0, 0.35);
    cairo_rectangle(cr, 0, 372, kPanelWidth, 28);
    cairo_fill(cr);
    set_font(cr, 9, false, true);
    cairo_set_source_rgb(cr, 0.80, 0.78, 0.72);
    cairo_move_to(cr, 360, 390);
    cairo_show_text(cr, "by Quendravik");
    screw(cr, 12, 386);
    screw(cr, kPanelWidth - 12, 386);
    screw(cr, 12, 78);
    screw(cr, kPanelWidth - 12, 78);
}

// One frame of a knob; `pos` is 0 to 1 along the sweep.
void draw_knob(cairo_t* cr, double w, double h, double pos) {
    // The radius is fixed, not derived from the frame. With the shadow's offset the drawing
    // reaches 25.5 + 2 + 22 = 49.5 in a frame 51 high; a larger radius would soon be cut off by
    // the frame's clip.
    double cx = w / 2, cy = h / 2, r = 22;
    // Drop shadow.
    cairo_arc(cr, cx + 1.5, cy + 2, r, 0, 2 * kPi);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.45);
    cairo_fill(cr);
    // Skirt with its ribs.
    cairo_pattern_t* skirt = cairo_pattern_create_linear(0, cy - r, 0, cy + r);
    cairo_pattern_add_color_stop_rgb(skirt, 0, 0.30, 0.30, 0.32);
    cairo_pattern_add_color_stop_rgb(skirt, 1, 0.06, 0.06, 0.07);
    cairo_arc(cr, cx, cy, r, 0, 2 * kPi);
    cairo_set_source(cr, skirt);
    cairo_fill(cr);
    cairo_pattern_destroy(skirt);
    double ang = kKnobStart + kKnobSweep * pos;
    cairo_set_line_width(cr, 1);
    for (int i = 0; i < 24; ++i) {
        // The ribs are 15 degrees apart and counted from the pointer's angle, so the skirt turns
        // with the pointer.
        double a = ang + i * 2 * kPi / 24;
        // Each move starts a separate segment of one path, and a single stroke after the loop
        // draws all 24.
        cairo_move_to(cr, cx + (r - 4) * std::cos(a), cy + (r - 4) * std::sin(a));
        cairo_line_to(cr, cx + (r - 0.5) * std::cos(a), cy + (r - 0.5) * std::sin(a));
    }
    cairo_set_source_rgba(cr, 1, 1, 1, 0.12);
    cairo_stroke(cr);
    // Cap: a lit dome.
    cairo_pattern_t* cap = cairo_pattern_create_radial(cx - 5, cy - 6, 1, cx, cy, r - 5);
    cairo_pattern_add_color_stop_rgb(cap, 0, 0.45, 0.45, 0.48);
    cairo_pattern_add_color_stop_rgb(cap, 1, 0.10, 0.10, 0.11);
    cairo_arc(cr, cx, cy, r - 5, 0, 2 * kPi);
    cairo_set_source(cr, cap);
    cairo_fill(cr);
    // Pointer line from the centre to the rim.
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_width(cr, 3);
    cairo_set_source_rgb(cr, 0.97, 0.96, 0.90);
    // The line starts 5 pixels from the centre and ends 2 short of the rim, so its round caps stay
    // within the skirt.
    cairo_move_to(cr, cx + 5 * std::cos(ang), cy + 5 * std::sin(ang));
    cairo_line_to(cr, cx + (r - 2) * std::cos(ang), cy + (r - 2) * std::sin(ang));
    cairo_stroke(cr);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
}

// One frame of a rocker stop tab: off shows the face tipped up, on shows it pressed down.
void draw_tab(cairo_t* cr, double w, double h, bool on, const Art& a) {
    // The slot keeps 6 pixels free on either side: a tab 56 wide gets a face 44 wide.
    double x = 6, slot_w = w - 12;
    // Recess in the rail.
    rounded_rect(cr, x - 2, 3, slot_w + 4, h - 6, 4);
    cairo_set_source_rgb(cr, 0.02, 0.02, 0.02);
    cairo_fill(cr);
    // The face slides within the recess, which spans y 3 to 125: off it covers 6 to 74, on it
    // covers 54 to 122. Shadow, highlight, label and dot below are placed to suit these two
    // positions.
    double face_top = on ? 54 : 6;
    double face_h = 68;
    double shade = on ? 1.0 : 0.62;
    // Shadow the tab throws into the recess.
    rounded_rect(cr, x + 1, face_top + (on ? -6 : 6), slot_w - 2, face_h, 4);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.8);
    cairo_fill(cr);
    cairo_pattern_t* face = cairo_pattern_create_linear(0, face_top, 0, face_top + face_h);
    // Together with shade this sets the top and bottom brightness. FLUTE's red of 0.95 runs from
    // 0.66 down to 0.50 when off, and from 0.95 down to 0.74 when on.
    double hi = on ? 1.0 : 1.12, lo = on ? 0.78 : 0.85;
    cairo_pattern_add_color_stop_rgb(face, 0, std::fmin(1, a.r * shade * hi),
                                     std::fmin(1, a.g * shade * hi),
                                     std::fmin(1, a.b * shade * hi));
    cairo_pattern_add_color_stop_rgb(face, 1, a.r * shade * lo, a.g * shade * lo, a.b * shade * lo);
    rounded_rect(cr, x, face_top, slot_w, face_h, 4);
    cairo_set_source(cr, face);
    cairo_fill(cr);
    cairo_pattern_destroy(face);
    // Highlight on the edge that faces the player.
    cairo_set_source_rgba(cr, 1, 1, 1, on ? 0.25 : 0.45);
    cairo_rectangle(cr, x + 3, on ? face_top + face_h - 4 : face_top + 2, slot_w - 6, 2);
    cairo_fill(cr);
    // Engraved name on the face, dark on light tabs and light on dark ones.
    bool dark_face = (a.r + a.g + a.b) < 1.5;
    set_font(cr, 7, true);
    // With the colours in kArts the sum falls below 1.5 only for BASS CH (0.62) and BRASS (1.24),
    // which get light ink; MELLOW, at 1.62, still gets dark.
    double ink = dark_face ? 0.92 : 0.10;
    cairo_set_source_rgba(cr, ink, ink, ink, on ? 0.95 : 0.6);
    std::string label = a.id == 154 ? "CHORD" : a.label;
    text_centered(cr, label.c_str(), w / 2, face_top + face_h / 2 + 3);
    // Status dot at the free end of the slot: dark when off, lit when on.
    double dot_y = on ? 28 : 100;
    // Both heights lie in the part of the recess the face leaves open: 28 is above a face starting
    // at 54, 100 is below one ending at 74.
    cairo_arc(cr, w / 2, dot_y, 3, 0, 2 * kPi);
    cairo_set_source_rgb(cr, on ? 0.95 : 0.18, on ? 0.85 : 0.16, on ? 0.55 : 0.14);
    cairo_fill(cr);
}

// Stacks discs of shrinking radius: bezel 15, dark gap 12, lens 11, then a small reflection. Each
// covers the middle of the one before, so the order matters.
void draw_lamp(cairo_t* cr, double w, double h, bool on, const Art& a) {
    double cx = w / 2, cy = h / 2, r = 15;
    cairo_pattern_t* bezel = cairo_pattern_create_linear(0, cy - r, 0, cy + r);
    cairo_pattern_add_color_stop_rgb(bezel, 0, 0.95, 0.95, 0.96);
    cairo_pattern_add_color_stop_rgb(bezel, 1, 0.35, 0.35, 0.37);
    cairo_arc(cr, cx, cy, r, 0, 2 * kPi);
    cairo_set_source(cr, bezel);
    cairo_fill(cr);
    cairo_pattern_destroy(bezel);
    cairo_arc(cr, cx, cy, r - 3, 0, 2 * kPi);
    cairo_set_source_rgb(cr, 0.05, 0.05, 0.05);
    cairo_fill(cr);
    double k = on ? 1.0 : 0.28;
    cairo_pattern_t* lens = cairo_pattern_create_radial(cx - 3, cy - 3, 1, cx, cy, r - 4);
    // The same amount is added to all three channels, which pulls the lens centre toward white,
    // capped at 1. LEARN's green of 0.90 gives 1 in the centre and 0.63 at the rim when on, about
    // 0.35 and 0.18 when off.
    cairo_pattern_add_color_stop_rgb(lens, 0, std::fmin(1, a.r * k + (on ? 0.5 : 0.1)),
                                     std::fmin(1, a.g * k + (on ? 0.5 : 0.1)),
                                     std::fmin(1, a.b * k + (on ? 0.5 : 0.1)));
    cairo_pattern_add_color_stop_rgb(lens, 1, a.r * k * 0.7, a.g * k * 0.7, a.b * k * 0.7);
    cairo_arc(cr, cx, cy, r - 4, 0, 2 * kPi);
    cairo_set_source(cr, lens);
    cairo_fill(cr);
    cairo_pattern_destroy(lens);
    cairo_arc(cr, cx - 3, cy - 4, 3, 0, 2 * kPi);
    cairo_set_source_rgba(cr, 1, 1, 1, on ? 0.7 : 0.35);
    cairo_fill(cr);
}

// The panel's context menu: one row per entry, drawn twice, stacked: the upper copy as the menu
// rests, the lower with every enabled row highlighted (the editor shows one row of it under
// the pointer). The disabled rows (the bank entries) look the same in both. The standalone
// program's menu is the same with a quit entry at its foot.
constexpr int kMenuId = 133;
// Like the ids in kArts, both menu ids end up in file names, symbols and resource numbers, so they
// must not clash with those.
constexpr int kMenuWithQuitId = 134;
constexpr int kMenuWidth = 210;
constexpr int kMenuRowHeight = 22;
// A disabled row keeps its grey text and gets no highlight bar in either copy.
struct MenuRow {
    const char* text;
    bool enabled;
    bool rule_above;  // a separator line above the row
};
// One row a line, in the order the menu shows them.
// clang-format off
const MenuRow kMenuTable[] = {
    {"Load patch...", true, false},
    {"Save patch...", true, false},
    {"Load bank...", false, false},
    {"Save bank...", false, false},
    {"BassL: bass out 1 (left)", true, true},
    {"BassR: bass out 2 (right)", true, false},
    {"MixLR: bass and manual mixed", true, false},
    {"Quit Mallowgrove", true, true},
};
// clang-format on
constexpr int kMenuRowsWithQuit = sizeof kMenuTable / sizeof kMenuTable[0];
// The shorter menu is the table without its last row, so the quit entry has to stay last. Eight
// rows give heights of 176 with it and 154 without.
constexpr int kMenuRows = kMenuRowsWithQuit - 1;

// Draws one copy with its top left corner at the origin. The caller must clip to that copy first,
// because the background paint fills everything the clip allows.
void draw_menu(cairo_t* cr, bool highlighted, int rows) {
    const double h = rows * kMenuRowHeight;
    cairo_set_source_rgb(cr, 0.93, 0.92, 0.89);
    cairo_paint(cr);
    set_font(cr, 11, false);
    for (int i = 0; i < rows; ++i) {
        const MenuRow& row = kMenuTable[i];
        const double top = i * kMenuRowHeight;
        if (highlighted && row.enabled) {
            cairo_set_source_rgb(cr, 0.20, 0.38, 0.62);
            // The bar is drawn before the rule so that a separator stays visible on a highlighted
            // row, and it leaves one pixel at each side for the frame.
            cairo_rectangle(cr, 1, top, kMenuWidth - 2, kMenuRowHeight);
            cairo_fill(cr);
        }
        if (row.rule_above) {
            cairo_set_source_rgb(cr, 0.62, 0.60, 0.56);
            cairo_rectangle(cr, 6, top, kMenuWidth - 12, 1);
            cairo_fill(cr);
        }
        if (!row.enabled)
            cairo_set_source_rgb(cr, 0.62, 0.61, 0.58);
        else if (highlighted)
            cairo_set_source_rgb(cr, 1, 1, 1);
        else
            cairo_set_source_rgb(cr, 0.10, 0.10, 0.10);
        // The baseline sits 11 + 4 = 15 pixels below the row's top, which centres the 11-pixel
        // text by eye.
        cairo_move_to(cr, 22, top + kMenuRowHeight / 2.0 + 4);
        cairo_show_text(cr, row.text);
    }
    // Frame around the whole menu.
    cairo_set_source_rgb(cr, 0.30, 0.29, 0.27);
    cairo_set_line_width(cr, 1);
    // The half-pixel offset puts the 1-pixel line exactly on the outermost pixels; on whole
    // coordinates it would be smeared over two.
    cairo_rectangle(cr, 0.5, 0.5, kMenuWidth - 1, h - 1);
    cairo_stroke(cr);
}

// Expects an image surface with 32-bit pixels, as CAIRO_FORMAT_RGB24 gives. The whole file is
// built in memory and written in one go; the result is false if opening, writing or closing fails.
bool write_bmp(const std::string& path, cairo_surface_t* s) {
    // Cairo may still hold pending drawing; it must reach the pixel memory before that is read
    // directly.
    cairo_surface_flush(s);
    int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
    int stride = cairo_image_surface_get_stride(s);
    const unsigned char* data = cairo_image_surface_get_data(s);
    // BMP rows are padded to a multiple of 4 bytes: a width of 53 needs 159 and takes 160, while
    // 56 needs 168 and takes just that.
    int row = (w * 3 + 3) & ~3;
    uint32_t image_size = static_cast<uint32_t>(row) * h;
    // 54 is the 14-byte file header plus the 40-byte info header. Zero filling covers the row
    // padding and the header fields not set below, such as the compression field, where 0 means
    // uncompressed.
    std::vector<unsigned char> out(54 + image_size, 0);
    // Writes byte by byte, lowest first, as BMP requires whatever the byte order of the machine.
    auto put16 = [&](size_t at, uint32_t v) {
        out[at] = v & 0xFF;
        out[at + 1] = (v >> 8) & 0xFF;
    };
    auto put32 = [&](size_t at, uint32_t v) {
        put16(at, v & 0xFFFF);
        put16(at + 2, v >> 16);
    };
    out[0] = 'B';
    out[1] = 'M';
    put32(2, static_cast<uint32_t>(out.size()));
    put32(10, 54);
    put32(14, 40);
    put32(18, w);
    put32(22, h);  // positive: rows stored bottom-up
    put16(26, 1);
    put16(28, 24);
    put32(34, image_size);
    put32(38, 2835);  // 72 dpi in pixels per metre
    put32(42, 2835);
    for (int y = 0; y < h; ++y) {
        const uint32_t* src =
            reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride);
        // Turns the picture over: the top row, y = 0, goes to the last row of the file.
        unsigned char* dst = out.data() + 54 + static_cast<size_t>(h - 1 - y) * row;
        for (int x = 0; x < w; ++x) {
            uint32_t p = src[x];  // opaque, so premultiplication changes nothing
            // BMP stores blue, green, red. The shifts act on the pixel as a number, so they pick
            // the right channel on either byte order.
            dst[3 * x] = p & 0xFF;
            dst[3 * x + 1] = (p >> 8) & 0xFF;
            dst[3 * x + 2] = (p >> 16) & 0xFF;
        }
    }
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
    // The close comes first in the condition so that it happens even after a short write. Its
    // result counts too, since buffered data may fail only at that point.
    return std::fclose(f) == 0 && ok;
}

// Binary mode keeps the line ends as plain newlines on every platform. Success is judged as in
// write_bmp.
bool write_text(const std::string& path, const std::string& text) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace

// Returns 2 for a wrong argument count, 1 if any output failed and 0 otherwise. The output
// directory must already exist, as opening a file does not create it.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: ostrel_artwork OUTPUT_DIR\n");
        return 2;
    }
    // The directory is pasted as given into the paths recorded in both descriptions, so a relative
    // argument yields relative paths there.
    const std::string dir = argv[1];

    cairo_surface_t* panel =
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, kPanelWidth, kPanelHeight);
    cairo_t* pcr = cairo_create(panel);
    draw_panel(pcr);
    cairo_destroy(pcr);

    // Two previews of the assembled panel: every control at its first and at its last frame.
    cairo_surface_t* previews[2];
    for (int i = 0; i < 2; ++i) {
        previews[i] = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kPanelWidth, kPanelHeight);
        cairo_t* cr = cairo_create(previews[i]);
        // Both previews start as copies of the bare panel; the control loop pastes one frame of
        // each strip onto them.
        cairo_set_source_surface(cr, panel, 0, 0);
        cairo_paint(cr);
        cairo_destroy(cr);
    }

    std::string rc = "// Written by ostrel_artwork: the editor's bitmaps, by resource number.\n";
    std::string table =
        "// Written by ostrel_artwork: the editor's bitmaps, by resource number.\n"
        "#include \"vst/gui/resources.h\"\n\n";
    std::string entries;
    bool ok = true;

    // Adds one bitmap to all three strings at once, which keeps their numbers and symbols in step.
    auto emit = [&](int id, const std::string& file) {
        rc += std::to_string(id) + " BITMAP \"" + file + "\"\n";
        std::string sym = "ostrel_bitmap_" + std::to_string(id);
        // The assembler embeds the file between two labels, so its size is the distance from the
        // symbol to its _end partner. Hidden visibility keeps both labels from being exported by
        // the library.
        table += "__asm__(\".section .rodata\\n.balign 4\\n.global " + sym + "\\n.hidden " + sym +
                 "\\n" + sym + ":\\n.incbin \\\"" + file + "\\\"\\n.global " + sym +
                 "_end\\n.hidden " + sym + "_end\\n" + sym + "_end:\\n.previous\\n\");\n";
        // extern "C" keeps the names unmangled so that they match the assembler labels.
        table += "extern \"C\" const unsigned char " + sym + "[], " + sym + "_end[];\n";
        entries += "    {" + std::to_string(id) + ", " + sym + ", " + sym + "_end},\n";
    };

    std::string bg = dir + "/bitmap_128.bmp";
    // The write stands before && so that it is still attempted after an earlier failure, while the
    // flag, once false, stays false. The later writes follow the same pattern.
    ok = write_bmp(bg, panel) && ok;
    emit(128, bg);

    for (const Art& a : kArts) {
        int h = a.frame_h * a.frames;
        cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, a.width, h);
        cairo_t* cr = cairo_create(s);
        for (int f = 0; f < a.frames; ++f) {
            // Save and restore bracket every frame because clips only ever shrink: without the
            // restore, the second frame's clip would intersect the first one's to nothing.
            cairo_save(cr);
            cairo_rectangle(cr, 0, f * a.frame_h, a.width, a.frame_h);
            cairo_clip(cr);
            cairo_translate(cr, 0, f * a.frame_h);
            // The negative offset brings the panel's pixel at (left, top) to the frame's corner;
            // for BASS, panel point (216, 274) lands on (0, 0).
            cairo_set_source_surface(cr, panel, -a.left, -a.top);
            cairo_paint(cr);
            switch (a.kind) {
                case KNOB:
                    // Dividing by frames - 1 makes the last frame reach exactly 1: frame 31 of 32
                    // shows the pointer at the end of its sweep.
                    draw_knob(cr, a.width, a.frame_h, f / double(a.frames - 1));
                    break;
                case TAB:
                    draw_tab(cr, a.width, a.frame_h, f == 1, a);
                    break;
                case LAMP:
                    draw_lamp(cr, a.width, a.frame_h, f == 1, a);
                    break;
            }
            cairo_restore(cr);
        }
        cairo_destroy(cr);
        for (int i = 0; i < 2; ++i) {
            cairo_t* pc = cairo_create(previews[i]);
            int f = i == 0 ? 0 : a.frames - 1;
            cairo_rectangle(pc, a.left, a.top, a.width, a.frame_h);
            cairo_clip(pc);
            // Shifts the strip so that frame f falls on the control's place, with the clip hiding
            // the others. For the last BASS frame the offset is 274 - 31 * 51 = -1307, so strip
            // row 1581 lands on panel row 274.
            cairo_set_source_surface(pc, s, a.left, a.top - f * a.frame_h);
            cairo_paint(pc);
            cairo_destroy(pc);
        }
        std::string file = dir + "/bitmap_" + std::to_string(a.id) + ".bmp";
        ok = write_bmp(file, s) && ok;
        emit(a.id, file);
        cairo_surface_destroy(s);
    }

    for (const int id : {kMenuId, kMenuWithQuitId}) {
        const int rows = id == kMenuId ? kMenuRows : kMenuRowsWithQuit;
        const int h = rows * kMenuRowHeight;
        // Twice the menu's height, for the plain copy above the highlighted one. Highlighted row i
        // therefore starts at h + i * 22. No panel is copied in, as draw_menu paints its own
        // background.
        cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kMenuWidth, 2 * h);
        cairo_t* cr = cairo_create(s);
        for (int f = 0; f < 2; ++f) {
            cairo_save(cr);
            cairo_rectangle(cr, 0, f * h, kMenuWidth, h);
            cairo_clip(cr);
            cairo_translate(cr, 0, f * h);
            draw_menu(cr, f == 1, rows);
            cairo_restore(cr);
        }
        cairo_destroy(cr);
        std::string file = dir + "/bitmap_" + std::to_string(id) + ".bmp";
        ok = write_bmp(file, s) && ok;
        emit(id, file);
        cairo_surface_destroy(s);
    }

    // The rows were collected apart so that the array follows the declarations of all the symbols
    // it names.
    table += "\nconst gui_resource gui_resources[] = {\n" + entries + "};\n";
    table += "const int gui_nb_resources = sizeof(gui_resources) / sizeof(gui_resources[0]);\n";
    ok = write_text(dir + "/artwork.rc", rc) && ok;
    ok = write_text(dir + "/artwork_resources.cpp", table) && ok;
    ok = cairo_surface_write_to_png(previews[0], (dir + "/preview_off.png").c_str()) ==
             CAIRO_STATUS_SUCCESS &&
         ok;
    ok = cairo_surface_write_to_png(previews[1], (dir + "/preview_on.png").c_str()) ==
             CAIRO_STATUS_SUCCESS &&
         ok;
    cairo_surface_destroy(previews[0]);
    cairo_surface_destroy(previews[1]);
    cairo_surface_destroy(panel);
    if (!ok) {
        std::fprintf(stderr, "ostrel_artwork: cannot write the artwork into %s\n", dir.c_str());
        return 1;
    }
    return 0;
}
