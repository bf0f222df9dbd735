/*
 * Decodes bitmaps, runs the controls and the context menu, and draws them through a frame onto one
 * software canvas. Mouse input enters at the frame, which gives a press to an open menu or else to
 * the topmost view under the pointer, and that view keeps the pointer until release. A control
 * turns input into a value and reports it to its listener; values may also be stored without a
 * report, and the frame's idle finds them by comparison, then redraws and presents the area around
 * them. The editor base owns the frame, and the file selector asks the plug-in's host or, failing
 * that, the desktop.
 */
#include "vst/gui/gui.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "vst/gui/platform.h"
#include "vst/gui/resources.h"
#include "vst/kit/audioeffectx.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
// The knob pointer's sweep in screen orientation (y down, angles clockwise from 3 o'clock):
// from 7:30 o'clock round through 12 to 4:30, 270 degrees. The artwork draws the same sweep.
constexpr double kKnobStart = 0.75 * kPi;
constexpr double kKnobSweep = 1.5 * kPi;

// Shared by all knobs in the process. Each knob copies it when pressed, so a change does not
// disturb a drag under way.
std::atomic<int> knob_mode{kCircularMode};

// Puts little-endian bytes together one by one, so alignment and the machine's byte order do not
// matter. The top byte is widened to unsigned first, because shifting it by 24 as an int could
// reach the sign bit.
uint32_t read_u32(const unsigned char* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint16_t read_u16(const unsigned char* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// A NaN passes through, since both comparisons are false; setValue turns it into 0.
float clamp01(float v) {
    return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
}

}  // namespace

void gui_set_knob_mode(int mode) {
    knob_mode.store(mode, std::memory_order_relaxed);
}
int gui_get_knob_mode() {
    return knob_mode.load(std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------------------------
// Bitmaps

namespace {

// Where an uncompressed 24- or 32-bit BMP keeps its pixels, read from its headers alone.
struct bmp_layout {
    int32_t width = 0, height = 0;
    int bytes_per_pixel = 0;
    bool top_down = false;
    size_t pixel_at = 0;  // offset of the first stored row
    size_t row = 0;       // bytes from one stored row to the next
};

// Accepts a whole BMP file, with its 14-byte file header, as well as data that starts directly at
// the info header. *out is written only on success, so a caller's zeroed layout stays zero on
// failure.
bool read_bmp_layout(const unsigned char* data, size_t size, bmp_layout* out) {
    size_t header = 0;    // start of the info header
    size_t pixel_at = 0;  // start of the pixel rows, 0 when they follow the header
    if (size >= 14 && data[0] == 'B' && data[1] == 'M') {
        header = 14;
        pixel_at = read_u32(data + 10);
    }
    // Must come before the reads below, which reach into the 40 bytes of the info header.
    if (size < header + 40) return false;
    const unsigned char* h = data + header;
    uint32_t info_size = read_u32(h);
    int32_t width = static_cast<int32_t>(read_u32(h + 4));
    int32_t height = static_cast<int32_t>(read_u32(h + 8));
    uint16_t bits = read_u16(h + 14);
    uint32_t compression = read_u32(h + 16);
    // A negative height marks rows stored top first; the usual positive one means bottom first.
    bool top_down = height < 0;
    if (top_down) height = -height;
    // Uncompressed (0) or 32-bit with the usual masks (3); nothing else is needed here.
    if (info_size < 40 || width <= 0 || height <= 0 || width > 16384 || height > 16384 ||
        (bits != 24 && bits != 32) || !(compression == 0 || (compression == 3 && bits == 32)))
        return false;
    // Without a stated offset the pixels follow the info header. Compression 3 with a plain
    // 40-byte header puts three 4-byte masks in between, so bare data starts its pixels at 40 + 12
    // = 52.
    if (pixel_at == 0)
        pixel_at = header + info_size + (compression == 3 && info_size == 40 ? 12 : 0);
    // Stored rows are padded to a multiple of 4 bytes: 5 pixels at 24 bits are 15 bytes and take
    // 16.
    size_t row = (static_cast<size_t>(width) * (bits / 8) + 3) & ~static_cast<size_t>(3);
    // The first test keeps size - pixel_at from wrapping. Together they ensure that every row lies
    // inside the data, which decode_rows relies on without checking again.
    if (pixel_at > size || (size - pixel_at) / row < static_cast<size_t>(height)) return false;
    *out = bmp_layout{width, height, bits / 8, top_down, pixel_at, row};
    return true;
}

// The BMP of resource `id`, or false after one diagnostic line.
bool find_bitmap(int id, const unsigned char** data, size_t* size, bmp_layout* layout) {
    if (!gui_find_resource(id, data, size)) {
        std::fprintf(stderr, "editor: no bitmap resource %d\n", id);
        return false;
    }
    if (!read_bmp_layout(*data, *size, layout)) {
        std::fprintf(stderr, "editor: bitmap resource %d is no uncompressed 24/32-bit bitmap\n",
                     id);
        return false;
    }
    return true;
}

void decode_rows(const unsigned char* data, const bmp_layout& b, gui_canvas* out) {
    gui_canvas_resize(out, b.width, b.height);
    for (int y = 0; y < b.height; ++y) {
        // Canvas rows run top-down, so in a bottom-up bitmap row 0 comes from stored row height -
        // 1.
        const unsigned char* src = data + b.pixel_at + b.row * (b.top_down ? y : b.height - 1 - y);
        uint32_t* dst = &out->pixels[static_cast<size_t>(y) * b.width];
        // The bytes are stored blue, green, red. A fourth byte is stepped over and each pixel made
        // opaque.
        for (int x = 0; x < b.width; ++x, src += b.bytes_per_pixel)
            dst[x] = 0xFF000000u | (src[2] << 16) | (src[1] << 8) | src[0];
    }
}

}  // namespace

bool CBitmap::decode(const unsigned char* data, size_t size, gui_canvas* out) {
    bmp_layout layout;
    if (!read_bmp_layout(data, size, &layout)) return false;
    decode_rows(data, layout, out);
    return true;
}

bool CBitmap::measure(int resourceID, int* width, int* height) {
    const unsigned char* data = nullptr;
    size_t size = 0;
    bmp_layout layout;
    // When this fails the layout is still zero, so the caller gets 0 by 0 along with false.
    const bool found = find_bitmap(resourceID, &data, &size, &layout);
    *width = layout.width;
    *height = layout.height;
    return found;
}

CBitmap::CBitmap(int resourceID) {
    const unsigned char* data = nullptr;
    size_t size = 0;
    bmp_layout layout;
    // On failure the bitmap stays empty, and drawing it copies nothing.
    if (find_bitmap(resourceID, &data, &size, &layout)) decode_rows(data, layout, &pixels);
}

// ---------------------------------------------------------------------------------------------
// Controls

CControl::CControl(const CRect& size, CControlListener* listener, VstInt32 tag,
                   CBitmapRef background, int nb_frames, int frame_height, int offset)
    : CView(size),
      listener(listener),
      tag(tag),
      bitmap(std::move(background)),
      nb_frames(std::max(1, nb_frames)),
      frame_height(frame_height),
      offset(offset) {}

// Only stores the value, without a report or a redraw, so another thread may call it; the next
// idle sees the difference. A NaN must not get in: it never equals itself, and the control would
// count as changed at every idle. Values outside 0 to 1 are kept and clamped where they are used.
void CControl::setValue(float new_value) {
    if (std::isnan(new_value)) new_value = 0.0f;
    value.store(new_value, std::memory_order_relaxed);
}

// Rounds down, so the last frame shows only from 1 upward. With 32 frames 0.5 gives 15.5 and so
// frame 15; with two frames anything below 1 shows frame 0.
int CControl::frameIndex(float v) const {
    int index = static_cast<int>(std::floor(clamp01(v) * (nb_frames - 1)));
    return std::min(std::max(index, 0), nb_frames - 1);
}

bool CControl::needsRedraw() const {
    return CView::needsRedraw() || value.load(std::memory_order_relaxed) != drawn_value;
}

void CControl::drawn() {
    CView::drawn();
    drawn_value = value.load(std::memory_order_relaxed);
}

void CControl::draw(CDrawContext* context) {
    if (!bitmap || !context || !context->canvas) return;
    int index = frameIndex(value.load(std::memory_order_relaxed));
    // Each frame lies frame_height below the one before: with offset 0 and height 50, frame 3
    // starts at row 150.
    gui_canvas_blit(context->canvas, bitmap->getPixels(), 0, offset + index * frame_height,
                    size.left, size.top, size.width(), size.height(), context->clip);
}

void CControl::report() {
    // Runs the listener before returning. The context is null while the control is in no frame.
    if (listener) listener->valueChanged(frame ? frame->getDrawContext() : nullptr, this);
}

void CControl::beginEdit() {
    if (frame && frame->getEditor()) frame->getEditor()->beginEdit(tag);
}

void CControl::endEdit() {
    if (frame && frame->getEditor()) frame->getEditor()->endEdit(tag);
}

CAnimKnob::CAnimKnob(const CRect& size, CControlListener* listener, VstInt32 tag, int nb_frames,
                     int frame_height, CBitmapRef background, int offset)
    : CControl(size, listener, tag, std::move(background), nb_frames, frame_height, offset) {}

// With y growing downward, atan2 gives angles that grow clockwise from 3 o'clock, between -pi and
// pi.
double CAnimKnob::angleOf(const CPoint& where) const {
    double cx = size.left + size.width() / 2.0, cy = size.top + size.height() / 2.0;
    return std::atan2(where.y - cy, where.x - cx);
}

float CAnimKnob::positionOfAngle(double angle) {
    // fmod keeps the sign of its first operand, so 4 pi is added to make that positive for each
    // angle atan2 can return. At 12 o'clock, -0.5 pi, this gives 2.75 pi, then 0.75 pi after fmod,
    // which is half the sweep and position 0.5.
    double from_start = std::fmod(angle - kKnobStart + 4 * kPi, 2 * kPi);
    if (from_start <= kKnobSweep) return static_cast<float>(from_start / kKnobSweep);
    // In the dead zone below the knob: the nearer end.
    return from_start < kKnobSweep + (2 * kPi - kKnobSweep) / 2 ? 1.0f : 0.0f;
}

void CAnimKnob::change(float new_value) {
    new_value = clamp01(new_value);
    // Keeps a drag that is held past an end from reporting the same value over and over.
    if (new_value == getValue()) return;
    setValue(new_value);
    report();
}

void CAnimKnob::mouseDown(const CPoint& where, int buttons) {
    if (!(buttons & kLButton)) return;
    dragging = true;
    mode = gui_get_knob_mode();
    last_angle = angleOf(where);
    last_y = where.y;
    // Opens the gesture before the first change, so that a value reported at the press falls
    // inside it.
    beginEdit();
    // In circular mode the knob jumps to the pointer at once; in the other modes it moves only
    // with the drag.
    if (mode == kCircularMode) change(positionOfAngle(last_angle));
}

void CAnimKnob::mouseMoved(const CPoint& where, int buttons) {
    if (!dragging) return;
    switch (mode) {
        case kCircularMode:
            change(positionOfAngle(angleOf(where)));
            break;
        case kLinearMode: {
            // Incremental, so a modifier pressed or released mid-drag changes the rate from
            // that point on without a jump, and a drag past an end turns back at once.
            const float scale = (buttons & (kShift | kControl)) ? kFineFactor : 1.0f;
            // At the normal rate a travel of kLinearRange pixels covers the whole range; Shift or
            // Control scales it by kFineFactor.
            const int travel = last_y - where.y;  // pixels, up is positive
            last_y = where.y;
            change(clamp01(getValue()) + scale * static_cast<float>(travel) / kLinearRange);
            break;
        }
        default: {
            // Relative circular: the value follows the angle the pointer turns through around
            // the knob's centre, wherever the drag started.
            double angle = angleOf(where);
            double delta = angle - last_angle;
            // The angle jumps between pi and -pi at 9 o'clock. Going from 3.1 to -3.1 gives a
            // delta of -6.2, which becomes about 0.08, the small turn really made.
            if (delta > kPi) delta -= 2 * kPi;
            if (delta < -kPi) delta += 2 * kPi;
            last_angle = angle;
            change(clamp01(getValue()) + static_cast<float>(delta / kKnobSweep));
            break;
        }
    }
}

void CAnimKnob::mouseUp(const CPoint& where, int buttons) {
    // Ignores the release of a press that started no drag, so each endEdit has its beginEdit.
    if (!dragging) return;
    dragging = false;
    endEdit();
}

// The view's height doubles as the frame height, so size must cover one of the two stacked frames,
// not the whole bitmap.
COnOffButton::COnOffButton(const CRect& size, CControlListener* listener, VstInt32 tag,
                           CBitmapRef background)
    : CControl(size, listener, tag, std::move(background), 2, size.height()) {}

// The gesture opens and closes within the press, so the release has nothing left to do.
void COnOffButton::mouseDown(const CPoint& where, int buttons) {
    if (!(buttons & kLButton)) return;
    beginEdit();
    setValue(ostrel_switch_is_on(getValue()) ? 0.0f : 1.0f);
    report();
    endEdit();
}

CKickButton::CKickButton(const CRect& size, CControlListener* listener, VstInt32 tag,
                         int frame_height, CBitmapRef background, int offset)
    : CControl(size, listener, tag, std::move(background), 2, frame_height, offset) {}

// Reports 1 at the press and 0 at the release, both inside one gesture, so a listener is called
// twice per click.
void CKickButton::mouseDown(const CPoint& where, int buttons) {
    if (!(buttons & kLButton)) return;
    pressed = true;
    beginEdit();
    setValue(1.0f);
    report();
}

void CKickButton::mouseUp(const CPoint& where, int buttons) {
    if (!pressed) return;
    pressed = false;
    setValue(0.0f);
    report();
    endEdit();
}

CMovieBitmap::CMovieBitmap(const CRect& size, CControlListener* listener, VstInt32 tag,
                           int nb_frames, int frame_height, CBitmapRef background, int offset)
    : CControl(size, listener, tag, std::move(background), nb_frames, frame_height, offset) {}

// ---------------------------------------------------------------------------------------------
// Context menu

CContextMenu::CContextMenu(CBitmapRef bitmap, int nb_rows, std::function<void(int row)> on_choose,
                           int rows_per_column)
    : bitmap(std::move(bitmap)),
      rows(static_cast<size_t>(std::max(1, nb_rows))),
      on_choose(std::move(on_choose)) {
    const int n = static_cast<int>(rows.size());
    column_rows = rows_per_column > 0 ? std::min(rows_per_column, n) : n;
    // Rounded up, so that a part-filled column counts: 32 rows at 16 per column make 2 columns, 33
    // make 3.
    const int columns = (n + column_rows - 1) / column_rows;
    // this-> is needed, because the parameter of the same name has been moved from and is now
    // null.
    const int width = this->bitmap ? this->bitmap->getWidth() : 0;
    // The bitmap holds two pictures of the menu, the plain one above the highlighted one, so the
    // menu is half as high.
    const int height = this->bitmap ? this->bitmap->getHeight() / 2 : 0;
    row_height = height / column_rows;
    column_width = width / columns;
    // Built from the rounded-down cell sizes, so leftover pixels at the right or bottom edge
    // belong to no row.
    size = {0, 0, column_width * columns, row_height * column_rows};
}

// Rows fill one column after the other: with 16 per column, row 19 is in column 1, fourth from the
// top.
CRect CContextMenu::rowRect(int row) const {
    const int left = size.left + (row / column_rows) * column_width;
    const int top = size.top + (row % column_rows) * row_height;
    return {left, top, left + column_width, top + row_height};
}

void CContextMenu::setEnabled(int row, bool enabled) {
    if (row >= 0 && row < getNbRows()) rows[static_cast<size_t>(row)].enabled = enabled;
}
void CContextMenu::setChecked(int row, bool checked) {
    if (row >= 0 && row < getNbRows()) rows[static_cast<size_t>(row)].checked = checked;
}
bool CContextMenu::isEnabled(int row) const {
    return row >= 0 && row < getNbRows() && rows[static_cast<size_t>(row)].enabled;
}
bool CContextMenu::isChecked(int row) const {
    return row >= 0 && row < getNbRows() && rows[static_cast<size_t>(row)].checked;
}

int CContextMenu::rowAt(const CPoint& where) const {
    // An empty bitmap gives cells of size 0, which must not reach the divisions below.
    if (row_height <= 0 || column_width <= 0 || !size.contains(where.x, where.y)) return -1;
    // The reverse of rowRect: column 1 and fourth from the top give 1 * 16 + 3 = 19. A point in
    // the unused part of the last column gives -1.
    const int row = (where.x - size.left) / column_width * column_rows +
                    std::min((where.y - size.top) / row_height, column_rows - 1);
    return row < getNbRows() ? row : -1;
}

void CContextMenu::place(const CPoint& where, const CRect& bounds) {
    const int w = size.width(), h = size.height();
    // The lower bound is applied last, so a menu too large for the bounds keeps its top left
    // corner in view.
    const int left = std::max(bounds.left, std::min(where.x, bounds.right - w));
    const int top = std::max(bounds.top, std::min(where.y, bounds.bottom - h));
    size = {left, top, left + w, top + h};
}

bool CContextMenu::hover(const CPoint& where) {
    int row = rowAt(where);
    // A disabled row counts as no row. The result is true only when the highlight moved, which
    // tells the frame to redraw.
    if (!isEnabled(row)) row = -1;
    if (row == hovered) return false;
    hovered = row;
    return true;
}

void CContextMenu::choose(int row) const {
    if (isEnabled(row) && on_choose) on_choose(row);
}

void CContextMenu::draw(CDrawContext* context) const {
    if (!bitmap || !context || !context->canvas) return;
    gui_canvas_blit(context->canvas, bitmap->getPixels(), 0, 0, size.left, size.top, size.width(),
                    size.height(), context->clip);
    if (hovered >= 0) {
        const CRect r = rowRect(hovered);
        // Takes the row from the highlighted picture, size.height() further down. That is where
        // the lower half starts when half the bitmap's height divides evenly into rows.
        gui_canvas_blit(context->canvas, bitmap->getPixels(), r.left - size.left,
                        size.height() + r.top - size.top, r.left, r.top, r.width(), r.height(),
                        context->clip);
    }
    // The check mark: a small square in the row's left margin, in the row's text colour.
    for (int row = 0; row < getNbRows(); ++row) {
        if (!isChecked(row)) continue;
        const CRect r = rowRect(row);
        const int cy = r.top + row_height / 2;
        const uint32_t ink = row == hovered ? 0xFFFFFFFFu : 0xFF1A1A1Au;
        gui_canvas_fill(context->canvas, {r.left + 8, cy - 3, r.left + 14, cy + 3}, ink,
                        context->clip);
    }
}

// ---------------------------------------------------------------------------------------------
// Frame

CFrame::CFrame(const CRect& size, void* parent_window, AEffGUIEditor* editor)
    : size(size), editor(editor) {
    gui_canvas_resize(&canvas, size.width(), size.height());
    context.canvas = &canvas;
    context.clip = {0, 0, size.width(), size.height()};
    if (parent_window) window = gui_platform_window_create(parent_window, this);
}

bool CFrame::openTopLevel(const char* title) {
    if (window) return false;
    window = gui_platform_toplevel_create(this, title);
    // Makes the next idle draw and present the whole canvas, since earlier idles may have drawn
    // with no window to show it.
    background_dirty = true;
    return window != nullptr;
}

CFrame::~CFrame() {
    // The window goes first: it must deliver nothing to views being destroyed.
    window.reset();
    captured = nullptr;
    menu.reset();
    views.clear();
}

void CFrame::setBackground(CBitmapRef bitmap) {
    background = std::move(bitmap);
    background_dirty = true;
}

// Takes ownership of the view. Views are drawn in the order added, so a later one covers an
// earlier one.
void CFrame::addView(CView* view) {
    view->setFrame(this);
    view->setDirty(true);
    views.emplace_back(view);
}

// Repaints bottom to top: background, views, then the menu. The background wipes out the old
// picture, so each view that touches the area has to be drawn again, changed or not. The clip
// keeps them all inside the area and is then set back to the whole canvas.
void CFrame::drawArea(const CRect& area) {
    context.clip = area;
    if (background) {
        gui_canvas_blit(&canvas, background->getPixels(), area.left, area.top, area.left, area.top,
                        area.width(), area.height(), area);
    }
    for (auto& view : views) {
        if (!view->getViewSize().intersect(area).empty()) view->draw(&context);
    }
    if (menu && !menu->getViewSize().intersect(area).empty()) menu->draw(&context);
    context.clip = {0, 0, canvas.width, canvas.height};
}

void CFrame::idle() {
    // Comes first, so that values changed during the pump are found by the scan below and drawn in
    // the same pass.
    if (window) window->pump();
    CRect area = pending;
    // Cleared before drawing, so an area invalidated from here on is kept for the next idle.
    pending = CRect{};
    if (background_dirty) area = {0, 0, canvas.width, canvas.height};
    std::vector<CView*> changed;
    for (auto& view : views) {
        if (view->needsRedraw()) {
            changed.push_back(view.get());
            // The result is one rectangle around all changes, so two controls in opposite corners
            // cause most of the panel to be redrawn.
            area = area.unite(view->getViewSize());
        }
    }
    area = area.intersect({0, 0, canvas.width, canvas.height});
    if (area.empty()) return;
    drawArea(area);
    for (CView* view : changed) view->drawn();
    background_dirty = false;
    if (window) window->present(area);
}

void CFrame::onMouseDown(const CPoint& where, int buttons) {
    // A press while another is still held: its release went missing (the window system took
    // the pointer elsewhere). End that one, then take this one.
    if (captured) onCaptureLost();
    last_point = where;
    if (menu) {
        // While the menu is open a click belongs to it: on an enabled row it chooses that row,
        // anywhere else it only closes the menu.
        const int row = (buttons & kLButton) ? menu->rowAt(where) : -1;
        if (row >= 0 && !menu->isEnabled(row)) return;  // a disabled row keeps the menu open
        // Moved out before the choice runs: the callback may open another menu, and this local
        // pointer keeps the object alive while its own function is running.
        std::unique_ptr<CContextMenu> chosen = std::move(menu);
        invalidate(chosen->getViewSize());
        if (row >= 0) chosen->choose(row);
        return;
    }
    // The view drawn last is on top.
    for (auto it = views.rbegin(); it != views.rend(); ++it) {
        if ((*it)->getViewSize().contains(where.x, where.y)) {
            // Set before the call, so that moves and the release go to this view even when the
            // pointer has left it.
            captured = it->get();
            captured->mouseDown(where, buttons);
            return;
        }
    }
    // Reached only when no view contains the point, so a right click on a control does not open
    // the menu.
    if ((buttons & kRButton) && editor) editor->onBackgroundRightClick(where);
}

void CFrame::openMenu(std::unique_ptr<CContextMenu> new_menu, const CPoint& where) {
    closeMenu();
    if (!new_menu) return;
    // Placing comes before hovering, since the row under the pointer depends on where the menu
    // ends up.
    new_menu->place(where, {0, 0, canvas.width, canvas.height});
    new_menu->hover(where);
    invalidate(new_menu->getViewSize());
    menu = std::move(new_menu);
}

void CFrame::closeMenu() {
    if (!menu) return;
    // Needs the menu's rectangle, so it must come before the reset.
    invalidate(menu->getViewSize());
    menu.reset();
}

void CFrame::onMouseMoved(const CPoint& where, int buttons) {
    if (!captured) {
        if (menu && menu->hover(where)) invalidate(menu->getViewSize());
        return;
    }
    last_point = where;
    captured->mouseMoved(where, buttons);
}

void CFrame::onCaptureLost() {
    CView* view = captured;
    // Cleared before the call, so that a release or loss arriving meanwhile finds no view and
    // mouseUp is not delivered twice. The last known position stands in for the missing one.
    captured = nullptr;
    if (view) view->mouseUp(last_point, 0);
}

void CFrame::onMouseUp(const CPoint& where, int buttons) {
    CView* view = captured;
    captured = nullptr;
    if (view) view->mouseUp(where, buttons);
}

// ---------------------------------------------------------------------------------------------
// Editor base

AEffGUIEditor::AEffGUIEditor(AudioEffect* effect) : AEffEditor(effect) {}

AEffGUIEditor::~AEffGUIEditor() = default;

bool AEffGUIEditor::getRect(ERect** out) {
    *out = &rect;
    return true;
}

bool AEffGUIEditor::open(void* parent) {
    systemWindow = parent;
    return true;
}

void AEffGUIEditor::close() {
    frame.reset();
    systemWindow = nullptr;
}

void AEffGUIEditor::idle() {
    if (frame) frame->idle();
}

void AEffGUIEditor::beginEdit(VstInt32 index) {
    // A null effect means a panel outside a plug-in. Command tags lie past numParams and are not
    // passed on.
    if (effect && index >= 0 && index < effect->getAeffect()->numParams) effect->beginEdit(index);
}

void AEffGUIEditor::endEdit(VstInt32 index) {
    if (effect && index >= 0 && index < effect->getAeffect()->numParams) effect->endEdit(index);
}

// ---------------------------------------------------------------------------------------------
// File selector

bool CFileSelector::run(VstFileSelect* request) {
    if (!request || !request->returnPath || request->sizeReturnPath <= 0) return false;
    // A failed or cancelled run then leaves an empty path.
    request->returnPath[0] = 0;
    char can_do[] = "openFileSelector";
    if (effect && effect->canHostDo(can_do) > 0) {
        if (!effect->openFileSelector(request)) return false;
        // Ensures a terminator before the buffer is read as a string.
        request->returnPath[request->sizeReturnPath - 1] = 0;
        // Keep the answer: the host may clear its part of the request when it closes.
        std::string chosen = request->returnPath;
        // Kept apart from the request, because the closing call may clear or replace the pointer
        // in it.
        char* buffer = request->returnPath;
        effect->closeFileSelector(request);
        std::memcpy(buffer, chosen.c_str(), chosen.size() + 1);
        request->returnPath = buffer;
        return !chosen.empty();
    }
    // Reached when there is no effect or its host offers no selector; a host's selector that was
    // cancelled does not fall through to here.
    return gui_platform_choose_file(*request, request->returnPath,
                                    static_cast<size_t>(request->sizeReturnPath));
}
