#pragma once
// Our small user-interface kit for the plug-in's editor: a frame holding bitmap controls that
// draw into a software canvas and take mouse events from the frame, an editor base that the
// VST dispatcher talks to, and a file selector.
//
// Threads: everything here runs on the host's user-interface thread, except CControl::setValue
// and CControl::getValue, which may be called from any thread (one atomic word); the change is
// drawn by the frame's next idle.
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "instrument/instrument.h"
#include "vst/gui/canvas.h"
#include "vst/kit/aeffeditor.h"
#include "vst_abi/vst_abi.h"

class AudioEffect;
class AudioEffectX;
class AEffGUIEditor;
class CFrame;
class CControl;
class gui_platform_window;

typedef gui_rect CRect;

struct CPoint {
    int x = 0, y = 0;  // pixels from the frame's top left corner
};

// Mouse buttons as the back-ends report them, with the modifier keys held at the time.
enum { kLButton = 1, kRButton = 2, kMButton = 4, kShift = 8, kControl = 16 };

// How knobs follow a drag. The mode is the one piece of module-wide state of the kit: hosts set
// it for every editor of the library at once. In linear mode a vertical drag turns the knob:
// each move adds the pointer's upward travel over kLinearRange pixels (a tenth of it with
// Shift or Control held), so no move changes the value more than its own travel implies.
enum { kCircularMode = 0, kRelativCircularMode = 1, kLinearMode = 2 };
void gui_set_knob_mode(int mode);
int gui_get_knob_mode();

// Where a control draws: the frame's canvas, limited to `clip`.
struct CDrawContext {
    gui_canvas* canvas = nullptr;
    CRect clip;
};

// A bitmap loaded by resource number, frames stacked vertically. A missing or unreadable
// resource gives an empty 0 x 0 bitmap and one diagnostic line.
class CBitmap {
  public:
    explicit CBitmap(int resourceID);

    int getWidth() const { return pixels.width; }
    int getHeight() const { return pixels.height; }
    bool isLoaded() const { return pixels.width > 0; }
    const gui_canvas& getPixels() const { return pixels; }

    // Decodes an uncompressed 24- or 32-bit BMP, bottom-up or top-down, into opaque pixels.
    static bool decode(const unsigned char* data, size_t size, gui_canvas* out);
    // The size a CBitmap of this resource would have, read from its headers without decoding
    // it (0 x 0 and one diagnostic line when it would be empty).
    static bool measure(int resourceID, int* width, int* height);

  private:
    gui_canvas pixels;
};
typedef std::shared_ptr<CBitmap> CBitmapRef;

class CControlListener {
  public:
    virtual ~CControlListener() = default;
    virtual void valueChanged(CDrawContext* context, CControl* control) = 0;
};

class CView {
  public:
    explicit CView(const CRect& size) : size(size) {}
    virtual ~CView() = default;
    CView(const CView&) = delete;
    CView& operator=(const CView&) = delete;

    virtual void draw(CDrawContext* context) {}
    virtual void mouseDown(const CPoint& where, int buttons) {}
    virtual void mouseMoved(const CPoint& where, int buttons) {}
    virtual void mouseUp(const CPoint& where, int buttons) {}
    // True when the view must be drawn again at the next idle.
    virtual bool needsRedraw() const { return dirty.load(std::memory_order_relaxed); }
    // Called once the view was drawn whole.
    virtual void drawn() { dirty.store(false, std::memory_order_relaxed); }

    void setDirty(bool state = true) { dirty.store(state, std::memory_order_relaxed); }
    const CRect& getViewSize() const { return size; }
    CFrame* getFrame() const { return frame; }
    void setFrame(CFrame* owner) { frame = owner; }

  protected:
    CRect size;
    CFrame* frame = nullptr;
    std::atomic<bool> dirty{true};
};

// A view with a value from 0 to 1 that shows one frame of its bitmap and reports to a listener.
class CControl : public CView {
  public:
    CControl(const CRect& size, CControlListener* listener, VstInt32 tag, CBitmapRef background,
             int nb_frames, int frame_height, int offset = 0);

    // Any thread. NaN is taken as 0; other values are kept as given and drawn clamped to 0..1.
    void setValue(float new_value);
    float getValue() const { return value.load(std::memory_order_relaxed); }
    VstInt32 getTag() const { return tag; }
    // The frame that the current value shows.
    virtual int frameIndex(float v) const;
    int getNbFrames() const { return nb_frames; }
    int getFrameHeight() const { return frame_height; }
    CBitmapRef getBackground() const { return bitmap; }

    void draw(CDrawContext* context) override;
    bool needsRedraw() const override;
    void drawn() override;

    // Tells the host, through the frame's editor, that the user starts or ends an edit.
    void beginEdit();
    void endEdit();

  protected:
    void report();

    CControlListener* listener;
    VstInt32 tag;
    CBitmapRef bitmap;
    int nb_frames;
    int frame_height;  // pixels
    int offset;        // pixels from the bitmap's top to frame 0
    std::atomic<float> value{0.0f};
    float drawn_value = -1.0f;  // UI thread only
};

// Rotary knob: frame value x (frames - 1), rounded down; turned by dragging in the knob mode.
class CAnimKnob : public CControl {
  public:
    CAnimKnob(const CRect& size, CControlListener* listener, VstInt32 tag, int nb_frames,
              int frame_height, CBitmapRef background, int offset = 0);
    void mouseDown(const CPoint& where, int buttons) override;
    void mouseMoved(const CPoint& where, int buttons) override;
    void mouseUp(const CPoint& where, int buttons) override;

    // Pixels of vertical travel for the whole range in linear mode, and the share of it a
    // move makes with a modifier held (fine adjustment).
    static constexpr int kLinearRange = 200;
    static constexpr float kFineFactor = 0.1f;

  private:
    double angleOf(const CPoint& where) const;   // radians, screen orientation
    static float positionOfAngle(double angle);  // 0..1 along the pointer's sweep
    void change(float new_value);

    bool dragging = false;
    int mode = kRelativCircularMode;  // taken from the module-wide mode at each press
    double last_angle = 0;            // radians
    int last_y = 0;                   // pixels, the pointer's height at the previous event
};

// Two-state switch: a click toggles between 0 and 1. It counts as on where the instrument's
// switches sound (ostrel_switch_is_on), and shows the lower frame then.
class COnOffButton : public CControl {
  public:
    COnOffButton(const CRect& size, CControlListener* listener, VstInt32 tag,
                 CBitmapRef background);
    int frameIndex(float v) const override { return ostrel_switch_is_on(v) ? 1 : 0; }
    void mouseDown(const CPoint& where, int buttons) override;
};

// Momentary button: 1 when pressed, 0 when released, each reported.
class CKickButton : public CControl {
  public:
    CKickButton(const CRect& size, CControlListener* listener, VstInt32 tag, int frame_height,
                CBitmapRef background, int offset = 0);
    int frameIndex(float v) const override { return v != 0.0f ? 1 : 0; }
    void mouseDown(const CPoint& where, int buttons) override;
    void mouseUp(const CPoint& where, int buttons) override;

  private:
    bool pressed = false;
};

// Display of one of several frames chosen by the value; takes no input.
class CMovieBitmap : public CControl {
  public:
    CMovieBitmap(const CRect& size, CControlListener* listener, VstInt32 tag, int nb_frames,
                 int frame_height, CBitmapRef background, int offset = 0);
};

// A pop-up menu over the frame: rows of one height drawn from a bitmap of two stacked copies
// (resting, then highlighted). The row under the pointer shows highlighted; a left click on an
// enabled row closes the menu and reports the row, a click anywhere else only closes it.
// A checked row carries a mark in its left margin. With `rows_per_column` above 0 the rows
// run down columns of that many rows, side by side and of equal width: row r stands in column
// r / rows_per_column.
class CContextMenu {
  public:
    CContextMenu(CBitmapRef bitmap, int nb_rows, std::function<void(int row)> on_choose,
                 int rows_per_column = 0);

    void setEnabled(int row, bool enabled);
    void setChecked(int row, bool checked);
    bool isEnabled(int row) const;
    bool isChecked(int row) const;
    int getNbRows() const { return static_cast<int>(rows.size()); }
    // The row at a point in frame pixels, or -1 outside the menu.
    int rowAt(const CPoint& where) const;
    // Where a row stands, in frame pixels.
    CRect rowRect(int row) const;
    int getHovered() const { return hovered; }

    // Puts the menu's top left corner at `where`, moved as little as needed to lie inside
    // `bounds`.
    void place(const CPoint& where, const CRect& bounds);
    const CRect& getViewSize() const { return size; }
    // True when the highlighted row changed.
    bool hover(const CPoint& where);
    void choose(int row) const;
    void draw(CDrawContext* context) const;

  private:
    struct row_state {
        bool enabled = true;
        bool checked = false;
    };
    CBitmapRef bitmap;
    std::vector<row_state> rows;
    std::function<void(int)> on_choose;
    CRect size;
    int row_height = 0;    // pixels
    int column_rows = 1;   // rows a column holds
    int column_width = 0;  // pixels
    int hovered = -1;
};

// The top-level view: owns its views, draws them over its background into its canvas and, in
// a window of the host when it was given one, puts the canvas on screen. Without a parent
// window it is headless: same drawing and input, no window.
class CFrame {
  public:
    CFrame(const CRect& size, void* parent_window, AEffGUIEditor* editor);
    ~CFrame();
    CFrame(const CFrame&) = delete;
    CFrame& operator=(const CFrame&) = delete;

    void setBackground(CBitmapRef bitmap);
    // Takes ownership.
    void addView(CView* view);
    // Input waiting in the window system, then every change drawn and shown.
    void idle();
    // Puts a headless frame on screen in a top-level window of its own (a program that is
    // its own host); false when no window can be made.
    bool openTopLevel(const char* title);

    // Mouse input in frame pixels: the view under a press receives the moves and the release.
    void onMouseDown(const CPoint& where, int buttons);
    void onMouseMoved(const CPoint& where, int buttons);
    void onMouseUp(const CPoint& where, int buttons);
    // The window system took the pointer away mid-drag (another window grabbed it): the view
    // that had the press gets its release at the last known point.
    void onCaptureLost();

    // Shows the menu at the point (replacing one already open); the frame owns it until a
    // click closes it.
    void openMenu(std::unique_ptr<CContextMenu> menu, const CPoint& where);
    void closeMenu();
    CContextMenu* getMenu() const { return menu.get(); }
    // Draws this area again at the next idle.
    void invalidate(const CRect& area) { pending = pending.unite(area); }

    const gui_canvas& getCanvas() const { return canvas; }
    AEffGUIEditor* getEditor() const { return editor; }
    CDrawContext* getDrawContext() { return &context; }
    const CRect& getViewSize() const { return size; }
    bool hasWindow() const { return window != nullptr; }
    gui_platform_window* getWindow() const { return window.get(); }
    const std::vector<std::unique_ptr<CView>>& getViews() const { return views; }

  private:
    void drawArea(const CRect& area);

    CRect size;
    AEffGUIEditor* editor;
    CBitmapRef background;
    std::vector<std::unique_ptr<CView>> views;
    CView* captured = nullptr;
    CPoint last_point;  // of the latest press or move
    std::unique_ptr<CContextMenu> menu;
    CRect pending;  // area to draw again at the next idle
    bool background_dirty = true;
    gui_canvas canvas;
    CDrawContext context;
    std::unique_ptr<gui_platform_window> window;
};

// The editor base of a bitmap editor: answers the host's size request with `rect` (set by the
// derived class, before any open), holds the frame while open, and passes idle on to it.
class AEffGUIEditor : public AEffEditor {
  public:
    explicit AEffGUIEditor(AudioEffect* effect);
    ~AEffGUIEditor() override;

    bool getRect(ERect** rect) override;
    bool open(void* parent) override;
    void close() override;
    bool isOpen() override { return frame != nullptr; }
    void idle() override;
    bool onKeyDown(VstKeyCode& keyCode) override { return false; }

    // Edit notifications for the host; indices that are no parameter of the effect are kept
    // from it, since hosts use them unchecked.
    virtual void beginEdit(VstInt32 index);
    virtual void endEdit(VstInt32 index);
    // A right click on the frame's background, where no view lies (frame pixels).
    virtual void onBackgroundRightClick(const CPoint& where) {}

    CFrame* getFrame() const { return frame.get(); }

  protected:
    ERect rect{};
    std::unique_ptr<CFrame> frame;
};

// One file-selection request: the host's selector when the host offers one, the system's
// dialog otherwise. The chosen path lands in the request's returnPath (sizeReturnPath bytes).
class CFileSelector {
  public:
    explicit CFileSelector(AudioEffectX* effect) : effect(effect) {}
    // True when the user chose a file.
    bool run(VstFileSelect* request);

  private:
    AudioEffectX* effect;
};
