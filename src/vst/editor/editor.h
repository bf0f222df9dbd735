#pragma once
// The organ's window: a fixed 480 x 400 panel with three knobs, six stop tabs, the MIDI-learn
// button, the MIDI-in lamp and the panic button, drawn from the library's bitmaps.
//
// Threads: the host opens, idles and closes the editor and delivers its mouse input on its
// user-interface thread. setParameter also arrives on the processing thread (MIDI controllers,
// automation); there it only stores a value into a control, and the next idle draws it.
#include <atomic>
#include <cstdint>
#include <vector>

#include "instrument/instrument.h"
#include "vst/gui/gui.h"

class panel_host;
struct control;

// Control tags at or above the parameter count: the editor's commands.
enum {
    MIDI_LEARN_TAG = 1024,
    MIDI_IN_TAG = 1025,
    PANIC_TAG = 1027,
    OPTION_MENU_TAG = 1028,
    CHANGE_PROG_TAG = 1029,
};

// Entries of the option command (its value).
enum {
    // The output modes, as the instrument numbers them.
    BASS_OUT_1_TAG = OSTREL_BASS_ON_OUTPUT_1,  // "BassL"
    BASS_OUT_2_TAG = OSTREL_BASS_ON_OUTPUT_2,  // "BassR"
    BASS_MIXED_TAG = OSTREL_MIXED,             // "MixLR"
    BANK_LOAD_TAG = 3,
    BANK_SAVE_TAG = 4,
    PATCH_LOAD_TAG = 5,
    PATCH_SAVE_TAG = 6,
    PATCH_STORE_CURRENT = 7,
};

// Bitmap resource numbers.
enum {
    BITMAP_BACKGROUND = 128,
    BITMAP_MIDI_LEARN = 129,
    BITMAP_MIDI_IN = 130,
    BITMAP_PANIC = 132,
    BITMAP_OPTION_MENU = 133,
    BITMAP_OPTION_MENU_QUIT = 134,  // the same with a quit row at its foot
    BITMAP_BASS_KNOB = 150,
    BITMAP_CONTOUR_KNOB = 151,
    BITMAP_VOLUME_KNOB = 152,
    BITMAP_VIBRATO = 153,
    BITMAP_BASS_CHORDS = 154,
    BITMAP_FLUTE = 155,
    BITMAP_BRIGHT = 156,
    BITMAP_BRASS = 157,
    BITMAP_MELLOW = 158,
};

constexpr int EDITOR_KNOB_FRAMES = 32;

class Editor : public AEffGUIEditor, public CControlListener {
  public:
    // `effect` may be null: a panel of its own, outside any plug-in (see create_organ_editor).
    Editor(panel_host* host, AudioEffect* effect, control* p_control);
    ~Editor() override;

    bool open(void* parent) override;
    void close() override;
    void idle() override;
    // Keys belong to the host (transport, shortcuts): the panel takes none.
    bool onKeyDown(VstKeyCode& keyCode) override { return false; }
    bool onKeyUp(VstKeyCode& keyCode) override { return false; }
    void setParameter(VstInt32 index, float value) override;
    // A control taken hold of and let go: the effect's host and the carrier both hear of it.
    void beginEdit(VstInt32 index) override;
    void endEdit(VstInt32 index) override;
    void valueChanged(CDrawContext* context, CControl* control) override;
    // The program the host or the menu chose last: the menu marks it.
    void setProgram(VstInt32 program) override {
        current_program.store(program, std::memory_order_relaxed);
    }
    // Opens the option menu: patches, banks and the output modes, and the factory bank's
    // programs beside them.
    void onBackgroundRightClick(const CPoint& where) override;

    panel_host* host;
    control* p_control;
    std::vector<CControl*> controls;  // per parameter index; nullptr without a control
    COnOffButton* cMidiLearnButton = nullptr;
    CMovieBitmap* cMidiInLED = nullptr;
    CKickButton* cPanicBUTTON = nullptr;  // kept in the record, unread after open
    CBitmapRef hBackground;               // while the panel is open
    // 1 while a learn that this editor started has not yet been seen to end. Per editor: with
    // two instances open, one's idle must not switch off the other's learn button.
    std::atomic<int32_t> midi_learn_active{0};
    std::atomic<int32_t> current_program{0};

  private:
    void runOption(float value);
    void chooseFile(int entry);

    // Guards the controls against a close running while the processing thread delivers a
    // value: the delivering thread counts itself in and checks `panel_open`; close clears the
    // flag and waits until no delivery is in flight before deleting the controls.
    std::atomic<bool> panel_open{false};
    std::atomic<int> deliveries{0};
};

// The panel's fixed layout: where each control sits and what it shows.
struct editor_layout_entry {
    int kind;  // 0 knob, 1 switch, 2 lamp, 3 momentary button
    VstInt32 tag;
    int bitmap;
    int left, top;  // pixels from the panel's top left corner
};
extern const editor_layout_entry editor_layout[12];

// The option menu's rows, top to bottom, as option-command values; the artwork draws their
// texts in this order. A host that can quit gets one more row below them. The menu's rows run
// down two columns of EDITOR_MENU_COLUMN_ROWS: the commands (and the quit row) at the top of
// the first, blank rows below them, then the programs, 0 to EDITOR_MENU_PROGRAMS - 1, filling
// the second column.
constexpr int EDITOR_MENU_ROWS = 7;
extern const int editor_menu_entries[EDITOR_MENU_ROWS];
constexpr int EDITOR_MENU_COLUMN_ROWS = 16;
constexpr int EDITOR_MENU_PROGRAMS = 16;
constexpr int EDITOR_MENU_FIRST_PROGRAM_ROW = EDITOR_MENU_COLUMN_ROWS;
constexpr int EDITOR_MENU_TOTAL_ROWS = EDITOR_MENU_FIRST_PROGRAM_ROW + EDITOR_MENU_PROGRAMS;
