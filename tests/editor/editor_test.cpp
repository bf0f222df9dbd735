// The headless editor, driven through the plug-in object as a host drives it.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "editor_fixture.h"

namespace editor_test {
namespace {

constexpr double kPi = 3.14159265358979323846;

enum {
    FLUTE = 0,
    BRIGHT = 1,
    BRASS = 2,
    MELLOW = 3,
    VIBRATO = 4,
    BASS_CHORDS = 5,
    VOLUME = 6,
    CONTOUR = 7,
    BASS = 8
};

class EditorTest : public EditorFixture {};

TEST_F(EditorTest, WindowSizeIsKnownBeforeTheFirstOpen) {
    ERect* rect = nullptr;
    ASSERT_EQ(dispatch(effEditGetRect, 0, 0, &rect), 1);
    ASSERT_NE(rect, nullptr);
    EXPECT_EQ(rect->left, 0);
    EXPECT_EQ(rect->top, 0);
    EXPECT_EQ(rect->right, 480);
    EXPECT_EQ(rect->bottom, 400);
    EXPECT_EQ(editor->getFrame(), nullptr);
}

TEST_F(EditorTest, OpenBuildsThePanelInLayoutOrderWithTheBitmapsSizes) {
    ASSERT_TRUE(open());
    struct expected {
        int tag, left, top, right, bottom, frames;
    };
    const expected layout[] = {
        {BASS, 216, 274, 268, 325, 32},       {CONTOUR, 90, 274, 143, 325, 32},
        {VOLUME, 341, 274, 393, 325, 32},     {VIBRATO, 71, 112, 127, 240, 2},
        {BASS_CHORDS, 128, 112, 183, 240, 2}, {FLUTE, 184, 112, 241, 240, 2},
        {BRIGHT, 240, 112, 297, 240, 2},      {BRASS, 297, 112, 353, 240, 2},
        {MELLOW, 353, 112, 411, 240, 2},      {MIDI_LEARN_TAG, 306, 11, 340, 47, 2},
        {MIDI_IN_TAG, 351, 11, 385, 47, 2},   {PANIC_TAG, 398, 11, 432, 47, 2},
    };
    const auto& views = frame()->getViews();
    ASSERT_EQ(views.size(), std::size(layout));
    for (size_t i = 0; i < views.size(); ++i) {
        SCOPED_TRACE(layout[i].tag);
        auto* c = dynamic_cast<CControl*>(views[i].get());
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->getTag(), layout[i].tag);
        const CRect& r = c->getViewSize();
        EXPECT_EQ(r.left, layout[i].left);
        EXPECT_EQ(r.top, layout[i].top);
        EXPECT_EQ(r.right, layout[i].right);
        EXPECT_EQ(r.bottom, layout[i].bottom);
        EXPECT_EQ(c->getNbFrames(), layout[i].frames);
        EXPECT_EQ(c->getBackground()->getHeight(), layout[i].frames * r.height());
    }
    // The table by parameter index holds exactly the nine panel parameters; Split has none.
    ASSERT_EQ(editor->controls.size(), registry->nb_parameters);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(editor->controls[i], control_of(i)) << i;
    EXPECT_EQ(editor->controls[9], nullptr);
    EXPECT_EQ(editor->cMidiLearnButton, control_of(MIDI_LEARN_TAG));
    EXPECT_EQ(editor->cMidiInLED, control_of(MIDI_IN_TAG));
    EXPECT_EQ(editor->cPanicBUTTON, control_of(PANIC_TAG));
    EXPECT_EQ(gui_get_knob_mode(), kLinearMode);
}

TEST_F(EditorTest, OpenShowsTheCurrentValues) {
    ASSERT_TRUE(open());  // drawn on open: no idle needed before the panel shows its controls
    struct expected {
        int tag;
        float value;
        int frame;
    };
    // Defaults of the built-in control text: Volume 0.5 x 31 = 15.5, Contour 0.1 x 31 = 3.1.
    const expected cases[] = {{FLUTE, 1.0f, 1},   {VIBRATO, 0.0f, 0},     {VOLUME, 0.5f, 15},
                              {CONTOUR, 0.1f, 3}, {MIDI_LEARN_TAG, 0, 0}, {MIDI_IN_TAG, 0, 0},
                              {PANIC_TAG, 0, 0}};
    for (const expected& e : cases) {
        SCOPED_TRACE(e.tag);
        EXPECT_FLOAT_EQ(control_of(e.tag)->getValue(), e.value);
        EXPECT_EQ(shown(e.tag), e.frame);
    }
    // Reopening rebuilds from the values as they are now.
    close();
    effect->setParameter(effect, VOLUME, 1.0f);
    effect->setParameter(effect, VIBRATO, 1.0f);
    ASSERT_TRUE(open());
    idle();
    EXPECT_EQ(shown(VOLUME), 31);
    EXPECT_EQ(shown(VIBRATO), 1);
}

TEST_F(EditorTest, ParameterChangesReachTheControlsOnlyWhileOpen) {
    // Closed: dropped, nothing to crash on.
    effect->setParameter(effect, VOLUME, 0.25f);
    ASSERT_TRUE(open());
    idle();
    EXPECT_EQ(shown(VOLUME), 7);                 // 0.25 x 31 = 7.75
    effect->setParameter(effect, VOLUME, 1.7f);  // stored as 1: the knob shows its end
    effect->setParameter(effect, 9, 1.0f);       // Split: no control, nothing on the panel
    EXPECT_EQ(shown(VOLUME), 7);                 // stored, not drawn until idle
    idle();
    EXPECT_FLOAT_EQ(control_of(VOLUME)->getValue(), 1.0f);
    EXPECT_EQ(shown(VOLUME), 31);
    EXPECT_TRUE(host.automated.empty());
}

TEST_F(EditorTest, BoundControllerMovesTheKnobAtTheNextIdleWithoutTellingTheHost) {
    ASSERT_TRUE(open());
    idle();
    const parameter* volume = registry->parameters[VOLUME].get();
    ASSERT_GT(volume->midi_channel.load(), 0u);
    send_midi(static_cast<uint8_t>(0xB0 | (volume->midi_channel.load() - 1)),
              static_cast<uint8_t>(volume->midi_cc.load()), 127);
    EXPECT_FLOAT_EQ(control_of(VOLUME)->getValue(), 1.0f);
    EXPECT_EQ(shown(VOLUME), 15);
    idle();
    EXPECT_EQ(shown(VOLUME), 31);
    EXPECT_TRUE(host.automated.empty());
    EXPECT_TRUE(host.begin_edits.empty());
}

TEST_F(EditorTest, ClickingASwitchAutomatesItsParameterInsideAnEdit) {
    ASSERT_TRUE(open());
    idle();
    ASSERT_EQ(shown(BRASS), 1);  // on by default
    click(BRASS);
    ASSERT_EQ(host.automated.size(), 1u);
    EXPECT_EQ(host.automated[0].first, BRASS);
    EXPECT_FLOAT_EQ(host.automated[0].second, 0.0f);
    EXPECT_EQ(host.begin_edits, std::vector<int>{BRASS});
    EXPECT_EQ(host.end_edits, std::vector<int>{BRASS});
    EXPECT_FLOAT_EQ(control_get_parameter(registry, BRASS), 0.0f);
    idle();
    EXPECT_EQ(shown(BRASS), 0);
    click(BRASS);
    ASSERT_EQ(host.automated.size(), 2u);
    EXPECT_FLOAT_EQ(host.automated[1].second, 1.0f);
    idle();
    EXPECT_EQ(shown(BRASS), 1);
    // One threshold for the lit frame, the click and the sound: on from 0.5 up.
    const struct {
        float value;
        int frame;
        float after_click;
    } thresholds[] = {{0.3f, 0, 1.0f}, {0.49f, 0, 1.0f}, {0.5f, 1, 0.0f}, {0.7f, 1, 0.0f}};
    for (const auto& t : thresholds) {
        SCOPED_TRACE(t.value);
        effect->setParameter(effect, BRASS, t.value);
        idle();
        EXPECT_EQ(shown(BRASS), t.frame);
        click(BRASS);
        EXPECT_FLOAT_EQ(host.automated.back().second, t.after_click);
    }
    // The one column Flute and Bright share belongs to Bright, added later.
    frame()->onMouseDown({240, 150}, kLButton);
    frame()->onMouseUp({240, 150}, kLButton);
    EXPECT_EQ(host.automated.back().first, BRIGHT);
    // Right clicks change nothing.
    const size_t before = host.automated.size();
    frame()->onMouseDown(centre_of(MELLOW), kRButton);
    frame()->onMouseUp(centre_of(MELLOW), kRButton);
    EXPECT_EQ(host.automated.size(), before);
}

TEST_F(EditorTest, VerticalDragsTurnKnobsByTheirTravelWhereverTheyStart) {
    ASSERT_TRUE(open());
    idle();
    const CRect r = control_of(VOLUME)->getViewSize();
    const int cx = (r.left + r.right) / 2, cy = (r.top + r.bottom) / 2;
    // Real pointer paths: pressed anywhere on the knob (the centre and right beside it
    // included, where a circular drag flips), moved a few pixels per event with a wobble
    // sideways, as a hand moves.
    const struct {
        const char* label;
        CPoint start;
        int direction;  // -1 down, +1 up
        int modifiers;
        float range;  // pixels for the whole range
    } paths[] = {
        {"down from the top", {cx, r.top + 2}, -1, 0, 200.0f},
        {"down through the centre", {cx + 2, cy - 4}, -1, 0, 200.0f},
        {"up from the bottom left", {r.left + 3, r.bottom - 3}, +1, 0, 200.0f},
        {"up past the centre", {cx - 1, cy + 3}, +1, 0, 200.0f},
        {"fine, down with Shift", {cx, cy}, -1, kShift, 2000.0f},
        {"fine, up with Control", {cx + 10, cy}, +1, kControl, 2000.0f},
    };
    for (const auto& path : paths) {
        SCOPED_TRACE(path.label);
        effect->setParameter(effect, VOLUME, 0.5f);
        host.automated.clear();
        CPoint at = path.start;
        frame()->onMouseDown(at, kLButton);
        EXPECT_TRUE(host.automated.empty()) << "pressing alone changes nothing";
        float previous = control_get_parameter(registry, VOLUME);
        int travel = 0;
        for (int i = 0; i < 40; ++i) {
            const int dy = 1 + i % 3;
            at = {at.x + (i % 5) - 2, at.y - path.direction * dy};
            travel += dy;
            frame()->onMouseMoved(at, kLButton | path.modifiers);
            const float now = control_get_parameter(registry, VOLUME);
            // Never more than this event's travel implies, always the drag's way.
            EXPECT_LE(std::fabs(now - previous), dy / path.range + 1e-6f) << i;
            EXPECT_GE((now - previous) * path.direction, 0.0f) << i;
            previous = now;
        }
        frame()->onMouseUp(at, kLButton);
        EXPECT_NEAR(previous, 0.5f + path.direction * travel / path.range, 1e-4f);
        EXPECT_FLOAT_EQ(host.automated.back().second, previous);
        for (auto& a : host.automated) EXPECT_EQ(a.first, VOLUME);
    }
    // A sideways move beside the centre changes nothing; 200 pixels up from 0 reach the top,
    // and further stops there; the first move back down turns at once.
    effect->setParameter(effect, VOLUME, 0.0f);
    host.begin_edits.clear();
    host.end_edits.clear();
    frame()->onMouseDown({cx - 1, cy}, kLButton);
    frame()->onMouseMoved({cx + 2, cy}, kLButton);
    EXPECT_EQ(control_get_parameter(registry, VOLUME), 0.0f);
    frame()->onMouseMoved({cx + 2, cy - 200}, kLButton);
    EXPECT_FLOAT_EQ(control_get_parameter(registry, VOLUME), 1.0f);
    frame()->onMouseMoved({cx + 2, cy - 260}, kLButton);
    EXPECT_FLOAT_EQ(control_get_parameter(registry, VOLUME), 1.0f);
    frame()->onMouseMoved({cx + 2, cy - 240}, kLButton);
    EXPECT_NEAR(control_get_parameter(registry, VOLUME), 0.9f, 1e-6f);
    frame()->onMouseUp({cx + 2, cy - 240}, kLButton);
    EXPECT_EQ(host.begin_edits, std::vector<int>{VOLUME});
    EXPECT_EQ(host.end_edits, std::vector<int>{VOLUME});
    idle();
    EXPECT_EQ(shown(VOLUME), static_cast<int>(std::floor(0.9f * 31)));
}

TEST_F(EditorTest, LostCaptureEndsTheDragAndTheNextClickCounts) {
    ASSERT_TRUE(open());
    const CRect r = control_of(VOLUME)->getViewSize();
    const int cx = (r.left + r.right) / 2, cy = (r.top + r.bottom) / 2;
    const struct {
        const char* label;
        bool announced;  // the window system said so, or the release simply never came
    } cases[] = {{"capture lost", true}, {"release never came", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        host.begin_edits.clear();
        host.end_edits.clear();
        frame()->onMouseDown({cx, cy}, kLButton);
        frame()->onMouseMoved({cx, cy - 10}, kLButton);
        if (c.announced) frame()->onCaptureLost();
        const float brass = control_get_parameter(registry, BRASS);
        click(BRASS);
        EXPECT_NE(control_get_parameter(registry, BRASS), brass) << "the click was ignored";
        EXPECT_EQ(host.end_edits, (std::vector<int>{VOLUME, BRASS}));
        // Moves after the loss reach the knob no more.
        const float volume = control_get_parameter(registry, VOLUME);
        frame()->onMouseMoved({cx, cy - 100}, kLButton);
        EXPECT_EQ(control_get_parameter(registry, VOLUME), volume);
    }
}

TEST_F(EditorTest, KnobModesFollowTheModuleWideSetting) {
    ASSERT_TRUE(open());
    const CRect r = control_of(CONTOUR)->getViewSize();
    const int cx = (r.left + r.right) / 2, cy = (r.top + r.bottom) / 2;
    // Circular: the value jumps to the pointer's angle; 12 o'clock is the middle of the sweep.
    gui_set_knob_mode(kCircularMode);
    frame()->onMouseDown({cx, cy - 20}, kLButton);
    frame()->onMouseUp({cx, cy - 20}, kLButton);
    EXPECT_NEAR(control_get_parameter(registry, CONTOUR), 0.5f, 0.01f);
    // Linear: up by half the travel adds 0.5.
    gui_set_knob_mode(kLinearMode);
    frame()->onMouseDown({cx, cy}, kLButton);
    frame()->onMouseMoved({cx, cy - CAnimKnob::kLinearRange / 4}, kLButton);
    frame()->onMouseUp({cx, cy - CAnimKnob::kLinearRange / 4}, kLButton);
    EXPECT_NEAR(control_get_parameter(registry, CONTOUR), 0.75f, 0.01f);
    // Each open puts the mode back to the vertical drag.
    close();
    ASSERT_TRUE(open());
    EXPECT_EQ(gui_get_knob_mode(), kLinearMode);
}

// The point of a menu row, a few pixels in from its left edge.
CPoint row_point(const CContextMenu& menu, int row) {
    const CRect r = menu.rowRect(row);
    return {r.left + 30, r.top + r.height() / 2};
}

TEST_F(EditorTest, RightClickOnTheBackgroundOpensTheOptionMenu) {
    ASSERT_TRUE(open());
    idle();
    const CPoint background{20, 370};
    // A right click on a control opens nothing; a left click on the background neither.
    frame()->onMouseDown(centre_of(VOLUME), kRButton);
    frame()->onMouseUp(centre_of(VOLUME), kRButton);
    frame()->onMouseDown(background, kLButton);
    frame()->onMouseUp(background, kLButton);
    EXPECT_EQ(frame()->getMenu(), nullptr);

    frame()->onMouseDown(background, kRButton);
    frame()->onMouseUp(background, kRButton);
    CContextMenu* menu = frame()->getMenu();
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->getNbRows(), EDITOR_MENU_TOTAL_ROWS);
    // Two columns: the commands, then blank rows that take no click; the programs beside them,
    // the current one (0, a fresh instance's) marked.
    EXPECT_EQ(menu->rowRect(EDITOR_MENU_FIRST_PROGRAM_ROW).top, menu->rowRect(0).top);
    EXPECT_EQ(menu->rowRect(EDITOR_MENU_FIRST_PROGRAM_ROW).left, menu->rowRect(0).right);
    for (int row = EDITOR_MENU_ROWS; row < EDITOR_MENU_FIRST_PROGRAM_ROW; ++row)
        EXPECT_FALSE(menu->isEnabled(row)) << row;
    for (int k = 0; k < EDITOR_MENU_PROGRAMS; ++k) {
        EXPECT_TRUE(menu->isEnabled(EDITOR_MENU_FIRST_PROGRAM_ROW + k)) << k;
        EXPECT_EQ(menu->isChecked(EDITOR_MENU_FIRST_PROGRAM_ROW + k), k == 0) << k;
    }
    EXPECT_EQ(menu->rowAt(row_point(*menu, EDITOR_MENU_FIRST_PROGRAM_ROW + 5)),
              EDITOR_MENU_FIRST_PROGRAM_ROW + 5);
    // Inside the panel although opened near its bottom edge.
    EXPECT_LE(menu->getViewSize().bottom, 400);
    EXPECT_EQ(menu->getViewSize().left, background.x);
    const struct {
        int entry;
        bool enabled;
        bool checked;  // Split's default 1.0 is the mixed mode
    } rows[EDITOR_MENU_ROWS] = {{PATCH_LOAD_TAG, true, false}, {PATCH_SAVE_TAG, true, false},
                                {BANK_LOAD_TAG, true, false},  {BANK_SAVE_TAG, true, false},
                                {BASS_OUT_1_TAG, true, false}, {BASS_OUT_2_TAG, true, false},
                                {BASS_MIXED_TAG, true, true}};
    for (int row = 0; row < EDITOR_MENU_ROWS; ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(editor_menu_entries[row], rows[row].entry);
        EXPECT_EQ(menu->isEnabled(row), rows[row].enabled);
        EXPECT_EQ(menu->isChecked(row), rows[row].checked);
    }
    // The pointer highlights enabled rows only, and the canvas shows it. Every entry of this
    // menu is enabled; the kit's disabled row is shown on row 3, switched off here.
    menu->setEnabled(3, false);
    frame()->onMouseMoved(row_point(*menu, 4), 0);
    EXPECT_EQ(menu->getHovered(), 4);
    idle();
    const CPoint p4 = row_point(*menu, 4);
    const uint32_t lit = frame()->getCanvas().at(p4.x - 25, p4.y);
    frame()->onMouseMoved(row_point(*menu, 3), 0);
    EXPECT_EQ(menu->getHovered(), -1);
    idle();
    EXPECT_NE(frame()->getCanvas().at(p4.x - 25, p4.y), lit);

    // A click on a disabled row does nothing and keeps the menu; a click elsewhere closes it.
    host.offer_file_selector = true;
    frame()->onMouseDown(row_point(*menu, 3), kLButton);
    frame()->onMouseUp(row_point(*menu, 3), kLButton);
    ASSERT_EQ(frame()->getMenu(), menu);
    EXPECT_EQ(host.file_selector_opens, 0);
    // (The learn button: above the menu, which covers the tabs.)
    ASSERT_FALSE(
        menu->getViewSize().contains(centre_of(MIDI_LEARN_TAG).x, centre_of(MIDI_LEARN_TAG).y));
    frame()->onMouseDown(centre_of(MIDI_LEARN_TAG), kLButton);
    frame()->onMouseUp(centre_of(MIDI_LEARN_TAG), kLButton);
    EXPECT_EQ(frame()->getMenu(), nullptr);
    EXPECT_EQ(registry->p_control_update->midi_learning.load(), 0)
        << "the closing click reached the learn button";
    idle();
    EXPECT_EQ(shown(MIDI_LEARN_TAG), 0);

    // An output mode: Split moves as the user's change, and the mark follows it.
    frame()->onMouseDown(background, kRButton);
    frame()->onMouseDown(row_point(*frame()->getMenu(), 4), kLButton);
    EXPECT_EQ(frame()->getMenu(), nullptr);
    ASSERT_EQ(host.automated.size(), 1u);
    EXPECT_EQ(host.automated[0], (std::pair<int, float>{9, 0.0f}));
    frame()->onMouseDown(background, kRButton);
    EXPECT_TRUE(frame()->getMenu()->isChecked(4));
    EXPECT_FALSE(frame()->getMenu()->isChecked(6));

    // Save and load a patch through the menu: the file holds the settings of the moment.
    host.file_to_choose = "menu.fxp";
    frame()->onMouseDown(row_point(*frame()->getMenu(), 1), kLButton);
    EXPECT_EQ(host.file_selector_opens, 1);
    std::ifstream saved("menu.fxp", std::ios::binary);
    EXPECT_TRUE(saved.good());
    effect->setParameter(effect, VOLUME, 0.9f);
    frame()->onMouseDown(background, kRButton);
    frame()->onMouseDown(row_point(*frame()->getMenu(), 0), kLButton);
    EXPECT_EQ(host.file_selector_opens, 2);
    EXPECT_FLOAT_EQ(control_get_parameter(registry, VOLUME), 0.5f);
    idle();
    EXPECT_EQ(shown(VOLUME), 15);

    // A program row chooses that program: its values sound and show, and the mark moves.
    frame()->onMouseDown(background, kRButton);
    frame()->onMouseDown(row_point(*frame()->getMenu(), EDITOR_MENU_FIRST_PROGRAM_ROW + 4),
                         kLButton);
    EXPECT_EQ(frame()->getMenu(), nullptr);
    EXPECT_EQ(plugin->getProgram(), 4);
    EXPECT_FLOAT_EQ(control_get_parameter(registry, BRASS), 0.0f);  // Soft Flute: Flute alone
    idle();
    EXPECT_EQ(shown(BRASS), 0);
    frame()->onMouseDown(background, kRButton);
    EXPECT_TRUE(frame()->getMenu()->isChecked(EDITOR_MENU_FIRST_PROGRAM_ROW + 4));
    EXPECT_FALSE(frame()->getMenu()->isChecked(EDITOR_MENU_FIRST_PROGRAM_ROW));
    close();  // with a menu open
}

TEST_F(EditorTest, LearnButtonCycleEndsWithAControllerMessage) {
    ASSERT_TRUE(open());
    idle();
    control_update* update = registry->p_control_update.get();
    // A fresh instance has no learn target: defaults choose none, so a learn armed now binds
    // nothing and stays armed through a controller message.
    EXPECT_EQ(update->last_ui_control_changed_index.load(), -1);
    click(MIDI_LEARN_TAG);
    send_midi(0xB1, 20, 64);
    EXPECT_EQ(update->midi_learning.load(), 1);
    for (const auto& p : registry->parameters) EXPECT_NE(p->midi_cc.load(), 20u);
    click(MIDI_LEARN_TAG);  // disarmed again
    idle();
    click(BRASS);  // the panel's own change chooses the target
    host.automated.clear();
    host.begin_edits.clear();
    host.end_edits.clear();
    click(MIDI_LEARN_TAG);
    EXPECT_EQ(update->midi_learning.load(), 1);
    EXPECT_EQ(editor->midi_learn_active.load(), 1);
    // Command tags are no parameter indices: no automation, no edit notification.
    EXPECT_TRUE(host.automated.empty());
    EXPECT_TRUE(host.begin_edits.empty());
    EXPECT_TRUE(host.end_edits.empty());
    idle();
    EXPECT_EQ(shown(MIDI_LEARN_TAG), 1);
    idle();
    EXPECT_EQ(shown(MIDI_LEARN_TAG), 1);  // stays lit while learning
    // A controller message binds the learn target and ends the learn in the engine.
    send_midi(0xB1, 20, 64);
    EXPECT_EQ(update->midi_learning.load(), 0);
    EXPECT_EQ(registry->parameters[BRASS]->midi_cc.load(), 20u);
    EXPECT_EQ(registry->parameters[BRASS]->midi_channel.load(), 2u);
    idle();  // sees the end: button value 0
    EXPECT_FLOAT_EQ(editor->cMidiLearnButton->getValue(), 0.0f);
    EXPECT_EQ(editor->midi_learn_active.load(), 0);
    idle();
    EXPECT_EQ(shown(MIDI_LEARN_TAG), 0);
}

TEST_F(EditorTest, LearnButtonClickedTwiceStaysDark) {
    ASSERT_TRUE(open());
    idle();
    click(MIDI_LEARN_TAG);
    click(MIDI_LEARN_TAG);
    EXPECT_EQ(registry->p_control_update->midi_learning.load(), 0);
    idle();
    idle();
    EXPECT_FLOAT_EQ(editor->cMidiLearnButton->getValue(), 0.0f);
    EXPECT_EQ(shown(MIDI_LEARN_TAG), 0);
}

TEST_F(EditorTest, LearnStateIsPerEditor) {
    // A second instance with its own editor: its idle must not end this editor's learn light.
    ostrel_ptr other_instrument = ostrel_make();
    ASSERT_NE(other_instrument, nullptr);
    RecordingOrgan other(host_callback, std::move(other_instrument));
    AEffect* other_effect = other.getAeffect();
    ASSERT_TRUE(open());
    ASSERT_EQ(other_effect->dispatcher(other_effect, effEditOpen, 0, 0, nullptr, 0), 1);
    click(MIDI_LEARN_TAG);
    other_effect->dispatcher(other_effect, effEditIdle, 0, 0, nullptr, 0);
    idle();
    idle();
    EXPECT_EQ(editor->midi_learn_active.load(), 1);
    EXPECT_EQ(shown(MIDI_LEARN_TAG), 1);
    other_effect->dispatcher(other_effect, effEditClose, 0, 0, nullptr, 0);
}

TEST_F(EditorTest, OptionCommandSetsTheOutputModeForExactEntriesWhileOpen) {
    process(64);
    ASSERT_EQ(instrument()->sound_output_mode.load(), 2);  // Split's default mixes
    struct step {
        bool open;
        float value;
        int mode_after;
    };
    const step steps[] = {
        {false, 0.0f, 2},                   // closed: dropped
        {true, 0.0f, 0},  {true, 2.5f, 0},  // no whole number: nothing
        {true, 2.0f, 2},  {true, 1.0f, 1}, {true, 8.0f, 1}, {true, 0.0001f, 1}, {true, 0.0f, 0},
    };
    for (const step& s : steps) {
        SCOPED_TRACE(s.value);
        if (s.open && !editor->getFrame()) {
            ASSERT_TRUE(open());
        }
        effect->setParameter(effect, OPTION_MENU_TAG, s.value);
        process(64);  // the engine adopts a posted mode at the block start
        EXPECT_EQ(instrument()->sound_output_mode.load(), s.mode_after);
    }
}

TEST_F(EditorTest, ProgramCommandTruncatesTowardZero) {
    effect->setParameter(effect, CHANGE_PROG_TAG, 3.9f);  // closed: dropped
    EXPECT_TRUE(plugin->programs_asked.empty());
    ASSERT_TRUE(open());
    effect->setParameter(effect, CHANGE_PROG_TAG, 3.9f);
    EXPECT_EQ(plugin->programs_asked, std::vector<VstInt32>{3});
}

TEST_F(EditorTest, PanicButtonCallsPanicAtPressAndAtRelease) {
    ASSERT_TRUE(open());
    idle();
    send_midi(0x90, 60, 100);
    float peak = 0;
    for (int b = 0; b < 20; ++b) peak = std::max(peak, process());
    ASSERT_GT(peak, 0.0f);
    const CPoint p = centre_of(PANIC_TAG);
    frame()->onMouseDown(p, kLButton);
    idle();
    EXPECT_EQ(shown(PANIC_TAG), 1);  // lit while held
    frame()->onMouseUp(p, kLButton);
    idle();
    EXPECT_EQ(shown(PANIC_TAG), 0);
    const std::vector<std::pair<int, float>> expected = {{PANIC_TAG, 1.0f}, {PANIC_TAG, 0.0f}};
    EXPECT_EQ(plugin->commands, expected);
    EXPECT_TRUE(host.automated.empty());
    EXPECT_TRUE(host.begin_edits.empty());
    // The held note is gone: once the release and the filters have rung out, next to nothing
    // is left of it.
    float tail = peak;
    for (int b = 0; b < 200; ++b) tail = process();
    EXPECT_LT(tail, 1e-4f * peak);
}

TEST_F(EditorTest, MidiInLampLightsForOneIdleAfterMidi) {
    ASSERT_TRUE(open());
    idle();
    send_midi(0x90, 60, 100);
    EXPECT_EQ(plugin->midiNumEvents.load(), 1);
    // Hosts that send a list, often empty, before every block: the event still counts.
    VstEvents empty{};
    for (int block = 0; block < 3; ++block) dispatch(effProcessEvents, 0, 0, &empty);
    EXPECT_EQ(plugin->midiNumEvents.load(), 1);
    idle();  // sees the event: lamp value 1, count cleared
    EXPECT_FLOAT_EQ(editor->cMidiInLED->getValue(), 1.0f);
    EXPECT_EQ(plugin->midiNumEvents.load(), 0);
    idle();  // draws it lit; no MIDI since: value back to 0
    EXPECT_EQ(shown(MIDI_IN_TAG), 1);
    EXPECT_FLOAT_EQ(editor->cMidiInLED->getValue(), 0.0f);
    idle();
    EXPECT_EQ(shown(MIDI_IN_TAG), 0);
    // The lamp takes no input.
    click(MIDI_IN_TAG);
    EXPECT_TRUE(plugin->commands.empty());
}

TEST_F(EditorTest, FileCommandsAskTheHostsSelectorWithTheirTitlesAndTypes) {
    host.offer_file_selector = true;
    struct expected {
        float entry;
        int command;
        const char* title;
        const char* name;
        const char* mac;
        const char* ext;
        const char* mime1;
        const char* mime2;
    };
    const expected cases[] = {
        {3, kVstFileLoad, "Load bank ... ", "Bank", ".fxb", "fxb", "audio/fxb", "audio/x-fxb"},
        {4, kVstFileSave, "Save bank ... ", "Bank", ".fxb", "fxb", "audio/fxb", "audio/x-fxb"},
        {5, kVstFileLoad, "Load patch ... ", "Patch", ".fxp", "fxp", "audio/fxp", "audio/x-fxp"},
        {6, kVstFileSave, "Save patch ... ", "Patch", ".fxp", "fxp", "audio/fxp", "audio/x-fxp"},
    };
    effect->setParameter(effect, OPTION_MENU_TAG, 3.0f);  // closed: no request
    EXPECT_EQ(host.file_selector_opens, 0);
    ASSERT_TRUE(open());
    for (const expected& e : cases) {
        SCOPED_TRACE(e.title);
        host = host_record{};
        host.offer_file_selector = true;
        host.file_to_choose = "chosen.fxb";
        effect->setParameter(effect, OPTION_MENU_TAG, e.entry);
        EXPECT_EQ(host.file_selector_opens, 1);
        EXPECT_EQ(host.file_selector_closes, 1);
        EXPECT_EQ(host.command, e.command);
        EXPECT_EQ(host.nb_file_types, 1);
        EXPECT_EQ(host.title, e.title);
        EXPECT_EQ(host.type_name, e.name);
        EXPECT_EQ(host.mac_type, e.mac);
        EXPECT_EQ(host.dos_type, e.ext);
        EXPECT_EQ(host.unix_type, e.ext);
        EXPECT_EQ(host.mime1, e.mime1);
        EXPECT_EQ(host.mime2, e.mime2);
#ifdef _WIN32
        EXPECT_EQ(host.initial_path, ".\\");
#else
        EXPECT_EQ(host.initial_path, "./");
#endif
    }
    // Cancelled by the host: the selector is not closed again, nothing else happens.
    host = host_record{};
    host.offer_file_selector = true;
    effect->setParameter(effect, OPTION_MENU_TAG, 6.0f);
    EXPECT_EQ(host.file_selector_opens, 1);
    EXPECT_EQ(host.file_selector_closes, 0);
}

#ifndef _WIN32
// (On Windows the system's dialog would open and wait for a user.)
TEST_F(EditorTest, WithoutAHostSelectorAndNoDesktopChooserNothingHappens) {
    ASSERT_TRUE(open());
    const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", cwd.path().c_str(), 1);  // finds neither zenity nor kdialog
    testing::internal::CaptureStderr();
    effect->setParameter(effect, OPTION_MENU_TAG, 5.0f);
    const std::string out = testing::internal::GetCapturedStderr();
    setenv("PATH", old_path.c_str(), 1);
    EXPECT_EQ(host.file_selector_opens, 0);
    EXPECT_NE(out.find("no file selector"), std::string::npos) << out;
}

// A stand-in desktop chooser on PATH: records the arguments it was started with, one a line,
// and answers like the real one (the path on standard output, status 0; status 1 cancels).
void install_chooser(const std::string& dir, const char* name, const char* answer, int status) {
    const std::string path = dir + "/" + name;
    const std::string script =
        std::string("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > ") + dir +
        "/args.txt\necho '" + answer + "'\nexit " + std::to_string(status) + "\n";
    ASSERT_TRUE(test_support::write_file(path, script.data(), script.size()));
    ASSERT_EQ(chmod(path.c_str(), 0755), 0);
}

std::vector<std::string> recorded_args(const std::string& dir) {
    std::vector<std::string> lines;
    std::ifstream in(dir + "/args.txt");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST_F(EditorTest, WithoutAHostSelectorTheDesktopChooserRunsWithFixedArguments) {
    ASSERT_TRUE(open());
    const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", cwd.path().c_str(), 1);
    // zenity first.
    install_chooser(cwd.path(), "zenity", "/tmp/my patch; rm -rf x.fxp", 0);
    effect->setParameter(effect, OPTION_MENU_TAG, 6.0f);
    const std::vector<std::string> zenity = {"--file-selection",    "--title=Save patch ... ",
                                             "--filename=./",       "--save",
                                             "--confirm-overwrite", "--file-filter=Patch | *.fxp"};
    EXPECT_EQ(recorded_args(cwd.path()), zenity);
    // kdialog when zenity is missing; a cancelled choice (status 1) does nothing.
    std::remove((cwd.path() + "/zenity").c_str());
    install_chooser(cwd.path(), "kdialog", "", 1);
    effect->setParameter(effect, OPTION_MENU_TAG, 3.0f);
    const std::vector<std::string> kdialog = {"--title", "Load bank ... ", "--getopenfilename",
                                              "./", "*.fxb|Bank"};
    EXPECT_EQ(recorded_args(cwd.path()), kdialog);
    setenv("PATH", old_path.c_str(), 1);
    EXPECT_EQ(host.file_selector_opens, 0);
}
#endif

TEST_F(EditorTest, KeysAreLeftToTheHostAndRepeatedOpenCloseKeepsWorking) {
    EXPECT_EQ(dispatch(effEditKeyDown, 'a', 0), 0);
    EXPECT_EQ(dispatch(effEditKeyUp, ' ', 0), 0);
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(open());
        EXPECT_NE(editor->getFrame(), nullptr);
        idle();
        click(BRASS);
        idle();
        EXPECT_EQ(shown(BRASS), round % 2 == 0 ? 0 : 1);
        close();
        EXPECT_EQ(editor->getFrame(), nullptr);
        EXPECT_TRUE(editor->controls.empty());
        idle();  // closed: nothing
        effect->setParameter(effect, VOLUME, 0.3f);
    }
    // The learn state survives closing.
    ASSERT_TRUE(open());
    click(MIDI_LEARN_TAG);
    close();
    EXPECT_EQ(registry->p_control_update->midi_learning.load(), 1);
    EXPECT_EQ(editor->midi_learn_active.load(), 1);
}

TEST(EditorBitmap, DecodesBottomUpAndTopDownRowsAndRefusesBrokenImages) {
    // 2 x 2, 24-bit: rows padded to 8 bytes. Bottom-up: the first stored row is the lowest.
    std::vector<unsigned char> bmp = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,  40,
                                      0,   0,   0, 2, 0, 0, 0, 2, 0, 0, 0,  1, 0, 24, 0};
    bmp.resize(54, 0);
    const unsigned char rows[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0, 0,
                                  0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0, 0};
    bmp.insert(bmp.end(), std::begin(rows), std::end(rows));
    gui_canvas c;
    ASSERT_TRUE(CBitmap::decode(bmp.data(), bmp.size(), &c));
    EXPECT_EQ(c.at(0, 0), 0xFF131211u);
    EXPECT_EQ(c.at(1, 1), 0xFF060504u);
    bmp[25] = 0xFF;  // height -2 (0xFFFFFFFE): top-down
    bmp[22] = 0xFE, bmp[23] = 0xFF, bmp[24] = 0xFF;
    ASSERT_TRUE(CBitmap::decode(bmp.data(), bmp.size(), &c));
    EXPECT_EQ(c.at(0, 0), 0xFF030201u);
    // Without the file header, as Windows hands out a BITMAP resource.
    ASSERT_TRUE(CBitmap::decode(bmp.data() + 14, bmp.size() - 14, &c));
    EXPECT_EQ(c.at(1, 1), 0xFF161514u);
    std::vector<unsigned char> cut(bmp.begin(), bmp.end() - 1);
    EXPECT_FALSE(CBitmap::decode(cut.data(), cut.size(), &c));
    bmp[28] = 8;  // palette images are not ours
    EXPECT_FALSE(CBitmap::decode(bmp.data(), bmp.size(), &c));
    EXPECT_FALSE(CBitmap(4242).isLoaded());
}

TEST(EditorArtwork, EveryBitmapHasTheSizesOfThePanel) {
    struct expected {
        int id, width, height;
    };
    const expected table[] = {{128, 480, 400}, {150, 52, 1632}, {151, 53, 1632}, {152, 52, 1632},
                              {153, 56, 256},  {154, 55, 256},  {155, 57, 256},  {156, 57, 256},
                              {157, 56, 256},  {158, 58, 256},  {129, 34, 72},   {130, 34, 72},
                              {132, 34, 72}};
    for (const expected& e : table) {
        SCOPED_TRACE(e.id);
        CBitmap b(e.id);
        EXPECT_EQ(b.getWidth(), e.width);
        EXPECT_EQ(b.getHeight(), e.height);
        // The same from the headers alone (the editor's size before it is opened).
        int width = 0, height = 0;
        EXPECT_TRUE(CBitmap::measure(e.id, &width, &height));
        EXPECT_EQ(width, e.width);
        EXPECT_EQ(height, e.height);
    }
    int width = 1, height = 1;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(CBitmap::measure(4242, &width, &height));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("4242"), std::string::npos);
    EXPECT_EQ(width, 0);
    EXPECT_EQ(height, 0);
    // The knobs' frames all differ (the pointer moves), and so do the two frames of a switch.
    CBitmap knob(152);
    for (int f = 1; f < 32; ++f) {
        bool same = true;
        for (int y = 0; same && y < 51; ++y)
            for (int x = 0; same && x < 52; ++x)
                same =
                    knob.getPixels().at(x, y + 51 * f) == knob.getPixels().at(x, y + 51 * (f - 1));
        EXPECT_FALSE(same) << f;
    }
}

}  // namespace
}  // namespace editor_test
