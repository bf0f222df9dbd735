#pragma once
// The organ as a CLAP plug-in: one instance record behind the plug-in record the host holds,
// its extensions, and the panel it carries.
//
// Threads, as CLAP defines them. The host's main thread creates, activates and destroys the
// instance, asks for parameter facts and texts, saves and loads the state, drives the window
// (timers and the X connection's file descriptor included) and calls flush while the instance
// is inactive. The audio thread calls start/stop_processing, reset, process, and flush while
// the instance is active. The audio thread's calls allocate nothing and lock nothing; values
// pass between the threads as single atomic words, as in the other builds.
#include <atomic>
#include <cstdint>
#include <memory>

#include "clap_abi/clap_abi.h"
#include "instrument/instrument.h"
#include "ostrel/instrument_api.h"
#include "vst/panel_host.h"

class AEffEditor;
class AEffGUIEditor;

// The plug-in's one descriptor ("org.mallowgrove.organ").
extern const clap_plugin_descriptor clap_organ_descriptor;

// A new instance for the host (the factory's create_plugin); nullptr when the host is none.
const clap_plugin* clap_organ_create(const clap_host* host);

struct clap_organ : public panel_host {
    clap_plugin plugin{};  // the host's handle; plugin_data points back here
    const clap_host* host = nullptr;
    const clap_host_params* host_params = nullptr;
    const clap_host_state* host_state = nullptr;
    const clap_host_timer_support* host_timer = nullptr;
    const clap_host_posix_fd_support* host_fd = nullptr;
    const clap_host_thread_check* thread_check = nullptr;  // debug assertions only

    ostrel_ptr inst;
    bool active = false;
    int32_t max_frames = 0;  // the longest block the host announced at activation

    // The panel: built with the instance and headless until the host gives it a window
    // (so values may be handed to it from the audio thread at any time, as in the VST build).
    std::unique_ptr<AEffEditor> editor;
    AEffGUIEditor* gui = nullptr;
    bool gui_created = false;
    bool gui_open = false;
    clap_id idle_timer = CLAP_INVALID_ID;
    int gui_fd = -1;

    // Panel changes the host has not yet been told of (set on the main thread, taken by the
    // next process or flush).
    std::atomic<bool> unreported[OSTREL_NB_PARAMETERS] = {};
    // And the panel's gestures around them: a control taken hold of, let go.
    std::atomic<bool> gesture_begun[OSTREL_NB_PARAMETERS] = {};
    std::atomic<bool> gesture_ended[OSTREL_NB_PARAMETERS] = {};
    // MIDI channel messages since the panel's lamp last looked.
    std::atomic<int32_t> midi_events{0};

    // A value the instrument refused on the audio thread is reported on the main thread: the
    // host is asked once to call back there.
    std::atomic<bool> callback_asked{false};

    // The process call under way (audio thread): where controller-set values are told.
    const clap_output_events* out_events = nullptr;
    uint32_t event_time = 0;

    ~clap_organ() override;

    // panel_host: the panel's requests (main thread).
    void panelParameterChanged(VstInt32 index, float value) override;
    void panelCommand(VstInt32 tag, float value) override;
    void panelGestureBegin(VstInt32 index) override;
    void panelGestureEnd(VstInt32 index) override;
    void panic() override;
    void setOutputMode(int mode) override;
    void setProgram(VstInt32 program) override {}  // no programs are declared
    void storeCurrentProg() override {}
    void ProgBankLoad(const char* filename) override {}  // banks have no file layout
    void ProgBankSave(const char* filename) override {}
    void ProgLoad(const char* filename) override;
    void ProgSave(const char* filename) override;
    int32_t takeMidiEvents() override;
};

// The window extension and its timer and file-descriptor callbacks (clap_gui.cpp).
extern const clap_plugin_gui clap_organ_gui;
extern const clap_plugin_timer_support clap_organ_timer;
extern const clap_plugin_posix_fd_support clap_organ_fd;
// The panel, headless, for a new instance; closes its window before the instance goes.
void clap_organ_make_panel(clap_organ* self);
void clap_organ_close_panel(clap_organ* self);

// Debug builds assert CLAP's thread rules through the host's thread check, when it has one.
void clap_organ_expect_main_thread(const clap_organ* self);
void clap_organ_expect_audio_thread(const clap_organ* self);
