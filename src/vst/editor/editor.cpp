/*
 * Builds the organ's panel from a layout table, carries values between its controls and the
 * instrument, and turns panel commands into calls on the host. What the user does to a control
 * arrives in valueChanged and goes out to the host; values and commands for the panel arrive in
 * setParameter. The controls live from open to close, and as setParameter may run on another
 * thread, an atomic flag and a counter keep close from deleting a control that is being written.
 * The right-click menu reports its choices as commands too, and option commands that reach
 * setParameter end in runOption and, for patches and banks, in chooseFile.
 */
#include "vst/editor/editor.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "control/control.h"
#include "instrument/instrument.h"
#include "vst/kit/audioeffectx.h"
#include "vst/panel_host.h"

namespace {

// The kind decides which control class open builds and how many frames its bitmap is cut into:
// EDITOR_KNOB_FRAMES for a knob, 2 for the others.
enum { KIND_KNOB = 0, KIND_SWITCH = 1, KIND_LAMP = 2, KIND_KICK = 3 };

// Size of the path buffer handed to the file selector, bytes.
constexpr int kPathSize = 1024;

// The directory the file selector starts in: the current one, with the system's separator.
std::string initial_directory() {
#ifdef _WIN32
    const char separator = '\\';
#else
    const char separator = '/';
#endif
    std::string dir = ".";
    if (dir.back() != separator) dir.push_back(separator);
    return dir;
}

// Copies at most size - 1 characters and terminates the result, cutting longer text; strncpy alone
// leaves no terminator when the source fills the buffer. size must be at least 1, since size - 1
// would wrap round at 0.
void copy_text(char* dst, size_t size, const char* src) {
    std::strncpy(dst, src, size - 1);
    dst[size - 1] = 0;
}

}  // namespace

// In the order open creates the controls; the size of each comes from its bitmap.
const editor_layout_entry editor_layout[12] = {
    {KIND_KNOB, OSTREL_PARAM_BASS, BITMAP_BASS_KNOB, 216, 274},
    {KIND_KNOB, OSTREL_PARAM_CONTOUR, BITMAP_CONTOUR_KNOB, 90, 274},
    {KIND_KNOB, OSTREL_PARAM_VOLUME, BITMAP_VOLUME_KNOB, 341, 274},
    {KIND_SWITCH, OSTREL_PARAM_VIBRATO, BITMAP_VIBRATO, 71, 112},
    {KIND_SWITCH, OSTREL_PARAM_BASS_CHORDS, BITMAP_BASS_CHORDS, 128, 112},
    {KIND_SWITCH, OSTREL_PARAM_FLUTE, BITMAP_FLUTE, 184, 112},
    {KIND_SWITCH, OSTREL_PARAM_BRIGHT, BITMAP_BRIGHT, 240, 112},
    {KIND_SWITCH, OSTREL_PARAM_BRASS, BITMAP_BRASS, 297, 112},
    {KIND_SWITCH, OSTREL_PARAM_MELLOW, BITMAP_MELLOW, 353, 112},
    {KIND_SWITCH, MIDI_LEARN_TAG, BITMAP_MIDI_LEARN, 306, 11},
    {KIND_LAMP, MIDI_IN_TAG, BITMAP_MIDI_IN, 351, 11},
    {KIND_KICK, PANIC_TAG, BITMAP_PANIC, 398, 11},
};

const int editor_menu_entries[EDITOR_MENU_ROWS] = {PATCH_LOAD_TAG, PATCH_SAVE_TAG, BANK_LOAD_TAG,
                                                   BANK_SAVE_TAG,  BASS_OUT_1_TAG, BASS_OUT_2_TAG,
                                                   BASS_MIXED_TAG};

Editor::Editor(panel_host* host, AudioEffect* effect, control* p_control)
    : AEffGUIEditor(effect), host(host), p_control(p_control) {
    // The size from the background's headers: every instance has an editor, few are ever
    // opened, so the bitmaps are decoded by open.
    int width = 0, height = 0;
    // A background that is missing or unreadable leaves both at 0, which gives an empty panel
    // rectangle.
    CBitmap::measure(BITMAP_BACKGROUND, &width, &height);
    rect.left = 0;
    rect.top = 0;
    // The narrowing loses nothing: the bitmap reader rejects sides above 16384, and an int16_t
    // holds up to 32767.
    rect.right = static_cast<int16_t>(width);
    rect.bottom = static_cast<int16_t>(height);
}

// Inside a destructor this call reaches Editor's own close, which waits for running deliveries;
// the base class would only drop the frame.
Editor::~Editor() {
    close();
}

bool Editor::open(void* parent) {
    // Reopening goes through close because controls is reassigned below, and setParameter may be
    // reading it until the flag is down and the deliveries have ended.
    if (frame) close();
    // Knobs turn by a vertical drag, as on most instrument panels: a circular drag flips the
    // angle when the pointer passes near the knob's centre.
    gui_set_knob_mode(kLinearMode);
    AEffGUIEditor::open(parent);

    CRect size{0, 0, rect.right - rect.left, rect.bottom - rect.top};
    hBackground = std::make_shared<CBitmap>(BITMAP_BACKGROUND);
    // With a null parent the frame creates no window here and only draws into its canvas.
    auto new_frame = std::make_unique<CFrame>(size, parent, this);
    new_frame->setBackground(hBackground);

    const int nb_parameters = static_cast<int>(p_control->nb_parameters);
    controls.assign(static_cast<size_t>(nb_parameters), nullptr);

    for (const editor_layout_entry& e : editor_layout) {
        // The editor's reference goes when this iteration ends; the control keeps its own.
        auto bitmap = std::make_shared<CBitmap>(e.bitmap);
        int frames = e.kind == KIND_KNOB ? EDITOR_KNOB_FRAMES : 2;
        // The frames are stacked top to bottom in the bitmap, so a strip 1600 pixels high with 32
        // frames gives 50 pixels each. The control's rectangle covers one frame, not the strip.
        int frame_height = bitmap->getHeight() / frames;
        CRect r{e.left, e.top, e.left + bitmap->getWidth(), e.top + frame_height};
        CControl* c = nullptr;
        switch (e.kind) {
            case KIND_KNOB:
                c = new CAnimKnob(r, this, e.tag, frames, frame_height, bitmap);
                break;
            case KIND_SWITCH: {
                auto* button = new COnOffButton(r, this, e.tag, bitmap);
                if (e.tag == MIDI_LEARN_TAG) cMidiLearnButton = button;
                c = button;
                break;
            }
            case KIND_LAMP:
                c = cMidiInLED = new CMovieBitmap(r, this, e.tag, 2, frame_height, bitmap);
                break;
            default:
                c = cPanicBUTTON = new CKickButton(r, this, e.tag, frame_height, bitmap);
        }
        // Only parameters get a slot. Command tags lie past the parameter count, and those
        // controls are reached through their own pointers, if at all.
        if (e.tag >= 0 && e.tag < nb_parameters) controls[static_cast<size_t>(e.tag)] = c;
        // The frame now owns the control; controls and the three member pointers only borrow it.
        new_frame->addView(c);
    }

    frame = std::move(new_frame);
    // Raised only after controls and the member pointers are filled in: from here on setParameter
    // may use them from another thread.
    panel_open.store(true, std::memory_order_seq_cst);

    // setParameter drops values while the flag is down, so the controls take their starting values
    // from the parameters themselves.
    for (int i = 0; i < nb_parameters; ++i) {
        CControl* c = controls[static_cast<size_t>(i)];
        if (!c) continue;
        parameter* p = p_control->parameters[static_cast<size_t>(i)].get();
        // A parameter without a stored value is asked through its function instead.
        c->setValue(p->value ? p->value->load(std::memory_order_relaxed)
                             : p->get_parameter_value(p->user));
    }
    // Drawn and shown now: the host's first idle call may be a while away.
    frame->idle();
    return true;
}

// The order matters: lower the flag, wait for the count to reach 0, then delete. Sequential
// consistency on both atomics ensures that either the delivering thread sees the flag down or this
// loop sees its count; with weaker ordering each could miss the other, and a value would be
// written into a deleted control.
void Editor::close() {
    panel_open.store(false, std::memory_order_seq_cst);
    // A value being delivered on the processing thread finishes within a few instructions.
    while (deliveries.load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
    cMidiLearnButton = nullptr;
    cMidiInLED = nullptr;
    cPanicBUTTON = nullptr;
    AEffGUIEditor::close();  // deletes the frame and every control in it
    controls.clear();
    hBackground.reset();
}

void Editor::idle() {
    // The learn button and lamp pointers are null while the panel is closed, so nothing below may
    // run then.
    if (!frame) return;
    // Drawing comes first, so what is set below shows at the next idle.
    AEffGUIEditor::idle();
    control_update* update = p_control->p_control_update.get();
    // The learn has ended when the instrument's flag is 0 while this editor still counts one as
    // its own. Clearing midi_learn_active makes this happen once per learn.
    if (update->midi_learning.load(std::memory_order_relaxed) == 0 &&
        midi_learn_active.load(std::memory_order_relaxed) == 1) {
        midi_learn_active.store(0, std::memory_order_relaxed);
        cMidiLearnButton->setValue(0.0f);
    }
    // The lamp stays lit until the first idle without new events. Storing the same value again
    // causes no redraw, because the control compares it with the value last drawn.
    if (host->takeMidiEvents() != 0)
        cMidiInLED->setValue(1.0f);
    else
        cMidiInLED->setValue(0.0f);
}

void Editor::setParameter(VstInt32 index, float value) {
    if (index >= 0 && index < static_cast<VstInt32>(p_control->nb_parameters)) {
        // Counted in before the flag is read. The other way round, close could find the count at 0
        // between the two steps and delete the control about to be written.
        deliveries.fetch_add(1, std::memory_order_seq_cst);
        if (panel_open.load(std::memory_order_seq_cst)) {
            CControl* c = controls[static_cast<size_t>(index)];
            if (c) c->setValue(value);
        }
        // Must follow the last use of the control, which close may delete as soon as it sees 0.
        deliveries.fetch_sub(1, std::memory_order_seq_cst);
        return;
    }
    // Commands, program changes among them, are ignored while the panel is closed.
    if (!panel_open.load(std::memory_order_seq_cst)) return;
    control_update* update = p_control->p_control_update.get();
    switch (index) {
        case MIDI_LEARN_TAG:
            // A second press cancels the learn. If this editor started it, midi_learn_active stays
            // 1, and the next idle takes the learn as ended and switches the button off.
            if (update->midi_learning.load(std::memory_order_relaxed) == 1) {
                update->midi_learning.store(0, std::memory_order_relaxed);
            } else {
                update->midi_learning.store(1, std::memory_order_relaxed);
                midi_learn_active.store(1, std::memory_order_relaxed);
            }
            break;
        case PANIC_TAG:
            host->panic();
            break;
        case OPTION_MENU_TAG:
            runOption(value);
            break;
        // Converting a float outside int's range is undefined, hence the test first. The upper
        // bound is strict because 2147483648 is one more than the largest int, and a NaN fails
        // both comparisons.
        case CHANGE_PROG_TAG:
            // Truncation toward zero; numbers no int can hold name no program.
            if (value > -2147483648.0f && value < 2147483648.0f)
                host->setProgram(static_cast<VstInt32>(value));
            break;
        default:
            break;
    }
}

// Command buttons call this with their tags too; the range check keeps them from being reported as
// parameter gestures.
void Editor::beginEdit(VstInt32 index) {
    AEffGUIEditor::beginEdit(index);
    if (index >= 0 && index < static_cast<VstInt32>(p_control->nb_parameters))
        host->panelGestureBegin(index);
}

void Editor::endEdit(VstInt32 index) {
    AEffGUIEditor::endEdit(index);
    if (index >= 0 && index < static_cast<VstInt32>(p_control->nb_parameters))
        host->panelGestureEnd(index);
}

void Editor::onBackgroundRightClick(const CPoint& where) {
    if (!frame) return;
    // Asked once, so that the artwork and the enabled rows agree on whether there is a quit row.
    const bool with_quit = host->canQuit();
    // The callback holds a bare this. It stays valid because the frame owns the menu, and close
    // deletes the frame before the editor is gone.
    auto menu = std::make_unique<CContextMenu>(
        std::make_shared<CBitmap>(with_quit ? BITMAP_OPTION_MENU_QUIT : BITMAP_OPTION_MENU),
        EDITOR_MENU_TOTAL_ROWS,
        [this](int row) {
            // Row 19, the fourth of the second column, gives program 19 - 16 = 3.
            if (row >= EDITOR_MENU_FIRST_PROGRAM_ROW) {
                // The same path as the host's program command.
                host->panelCommand(CHANGE_PROG_TAG,
                                   static_cast<float>(row - EDITOR_MENU_FIRST_PROGRAM_ROW));
                return;
            }
            // Row 7, just below the seven commands. When the host cannot quit, the loop below
            // disables it and the menu does not report it.
            if (row == EDITOR_MENU_ROWS) {
                host->quit();
                return;
            }
            // The same path as the host's option command.
            host->panelCommand(OPTION_MENU_TAG, static_cast<float>(editor_menu_entries[row]));
        },
        EDITOR_MENU_COLUMN_ROWS);
    // The blank rows below the commands take no click.
    for (int row = EDITOR_MENU_ROWS + (with_quit ? 1 : 0); row < EDITOR_MENU_FIRST_PROGRAM_ROW;
         ++row)
        menu->setEnabled(row, false);
    // A program past the last row marks nothing, since setChecked ignores rows that do not exist.
    menu->setChecked(
        EDITOR_MENU_FIRST_PROGRAM_ROW + current_program.load(std::memory_order_relaxed), true);
    // The mode Split selects now carries the mark.
    int mode = -1;
    // Without a split parameter mode stays at -1, which stands for no mode.
    if (p_control->nb_parameters > OSTREL_PARAM_SPLIT)
        mode = ostrel_output_mode_of_split(control_get_parameter(p_control, OSTREL_PARAM_SPLIT));
    for (int row = 0; row < EDITOR_MENU_ROWS; ++row) {
        menu->setChecked(row, editor_menu_entries[row] == mode);
    }
    frame->openMenu(std::move(menu), where);
}

// The value must equal an entry exactly: 4.0 selects BANK_SAVE_TAG, while 4.5 or a NaN leaves
// entry at -1 and does nothing. Comparing as floats also avoids converting an arbitrary float to
// int.
void Editor::runOption(float value) {
    int entry = -1;
    for (int e = BASS_OUT_1_TAG; e <= PATCH_STORE_CURRENT; ++e) {
        if (value == static_cast<float>(e)) entry = e;
    }
    switch (entry) {
        case BASS_OUT_1_TAG:
        case BASS_OUT_2_TAG:
        case BASS_MIXED_TAG:
            host->setOutputMode(entry);
            break;
        case BANK_LOAD_TAG:
        case BANK_SAVE_TAG:
        case PATCH_LOAD_TAG:
        case PATCH_SAVE_TAG:
            chooseFile(entry);
            break;
        case PATCH_STORE_CURRENT:
            host->storeCurrentProg();
            break;
        default:
            break;  // no entry: nothing
    }
}

// The type, title and suffixes follow from two questions, load or save and bank or patch.
// runOption passes only the four file entries, so the default case at the end is PATCH_SAVE_TAG.
void Editor::chooseFile(int entry) {
    const bool load = entry == BANK_LOAD_TAG || entry == PATCH_LOAD_TAG;
    const bool bank = entry == BANK_LOAD_TAG || entry == BANK_SAVE_TAG;

    VstFileType type{};
    copy_text(type.name, sizeof type.name, bank ? "Bank" : "Patch");
    copy_text(type.macType, sizeof type.macType, bank ? ".fxb" : ".fxp");
    copy_text(type.dosType, sizeof type.dosType, bank ? "fxb" : "fxp");
    copy_text(type.unixType, sizeof type.unixType, bank ? "fxb" : "fxp");
    copy_text(type.mimeType1, sizeof type.mimeType1, bank ? "audio/fxb" : "audio/fxp");
    copy_text(type.mimeType2, sizeof type.mimeType2, bank ? "audio/x-fxb" : "audio/x-fxp");

    std::string title = std::string(load ? "Load " : "Save ") + (bank ? "bank ... " : "patch ... ");
    std::string initial = initial_directory();
    // A writable, terminated copy for the request. The request only points at this buffer, path
    // and type, so all three must outlive the selector's run.
    std::vector<char> initial_path(initial.begin(), initial.end());
    initial_path.push_back(0);
    std::vector<char> path(kPathSize, 0);

    // Zeroed, so that fields not set below hold null or 0.
    VstFileSelect request{};
    request.command = load ? kVstFileLoad : kVstFileSave;
    request.type = kVstFileType;
    request.nbFileTypes = 1;
    request.fileTypes = &type;
    copy_text(request.title, sizeof request.title, title.c_str());
    request.initialPath = initial_path.data();
    request.returnPath = path.data();
    request.sizeReturnPath = kPathSize;

    // A null effect, or one of another class, gives a null pointer here, and the selector then
    // uses the desktop's chooser.
    CFileSelector selector(dynamic_cast<AudioEffectX*>(effect));
    if (!selector.run(&request)) return;
    const char* chosen = path.data();
    switch (entry) {
        case BANK_LOAD_TAG:
            host->ProgBankLoad(chosen);
            break;
        case BANK_SAVE_TAG:
            host->ProgBankSave(chosen);
            break;
        case PATCH_LOAD_TAG:
            host->ProgLoad(chosen);
            break;
        default:
            host->ProgSave(chosen);
            break;
    }
}

// Reached through a control's report, not through setValue, so values stored by setParameter or
// idle do not come back as user changes.
void Editor::valueChanged(CDrawContext* context, CControl* control) {
    VstInt32 tag = control->getTag();
    float value = control->getValue();
    if (tag < static_cast<VstInt32>(p_control->nb_parameters))
        host->panelParameterChanged(tag, value);
    else
        host->panelCommand(tag, value);
    // Forces a redraw even if the value is back at the one last drawn, as after a press and
    // release between two idles.
    control->setDirty(true);
}

// The caller owns the returned editor. Builds without a window return null from the same function,
// so callers must allow for that.
AEffEditor* create_organ_editor(panel_host* host, AudioEffect* effect, control* p_control) {
    return new Editor(host, effect, p_control);
}
