#pragma once
// The organ's panel in a top-level window of the program's own, on the main thread: the same
// panel as the plug-in's (create_organ_editor), carried by this program instead of a plug-in.
#include <cstdint>
#include <memory>

#include "vst/panel_host.h"

struct player;
class AEffEditor;
class AEffGUIEditor;

class panel_window : public panel_host {
  public:
    explicit panel_window(player* p);
    ~panel_window() override;

    // Opens the window; false, with one line saying why, when there is none (no X display,
    // or a build without the panel). Before the audio thread starts: the player's parameter
    // hook is set here and read there.
    bool open();
    // What to do when the X connection breaks (the window killed by another client, the
    // server gone): Xlib's handler of that may not return, so the program ends after `lost`
    // has run, with status 1 and one line. This program's own handler, installed by the first
    // call; the plug-in leaves the process's handler to its host.
    void on_connection_lost(void (*lost)(void* user), void* user);
    // Closes the window; after the audio thread has stopped.
    void close();
    // The X connection the event loop waits on, or -1.
    int event_fd() const;
    // Input, then every change drawn (the plug-in's idle call).
    void idle();
    // The user chose quit, or closed the window.
    bool wants_quit() const;

    void panelParameterChanged(VstInt32 index, float value) override;
    void panelCommand(VstInt32 tag, float value) override;
    void panic() override;
    void setOutputMode(int mode) override;
    void setProgram(VstInt32 program) override;
    void storeCurrentProg() override;
    void ProgBankLoad(const char* filename) override;
    void ProgBankSave(const char* filename) override;
    void ProgLoad(const char* filename) override;
    void ProgSave(const char* filename) override;
    int32_t takeMidiEvents() override;
    bool canQuit() const override { return true; }
    void quit() override { quit_chosen = true; }

  private:
    player* p;
    std::unique_ptr<AEffEditor> editor;
    AEffGUIEditor* gui = nullptr;
    bool quit_chosen = false;
};
