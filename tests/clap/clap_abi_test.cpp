// The CLAP records' layout on x86-64 (Linux and 64-bit Windows alike): every size and every
// offset a host reads. A field out of order or of the wrong width stops the build here.
#include "clap_abi/clap_abi.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#if defined(__x86_64__) || defined(_M_X64)

#define LAYOUT(type, size)                                \
    static_assert(sizeof(type) == (size), #type " size"); \
    static_assert(alignof(type) <= 8, #type " alignment")
#define AT(type, field, offset) static_assert(offsetof(type, field) == (offset), #type "." #field)

LAYOUT(clap_version, 12);
AT(clap_version, revision, 8);

LAYOUT(clap_event_header, 16);
AT(clap_event_header, time, 4);
AT(clap_event_header, space_id, 8);
AT(clap_event_header, type, 10);
AT(clap_event_header, flags, 12);

LAYOUT(clap_event_note, 40);
AT(clap_event_note, note_id, 16);
AT(clap_event_note, port_index, 20);
AT(clap_event_note, channel, 22);
AT(clap_event_note, key, 24);
AT(clap_event_note, velocity, 32);

LAYOUT(clap_event_param_value, 56);
AT(clap_event_param_value, param_id, 16);
AT(clap_event_param_value, cookie, 24);
AT(clap_event_param_value, note_id, 32);
AT(clap_event_param_value, port_index, 36);
AT(clap_event_param_value, channel, 38);
AT(clap_event_param_value, key, 40);
AT(clap_event_param_value, value, 48);

LAYOUT(clap_event_param_gesture, 20);
LAYOUT(clap_event_midi, 24);
AT(clap_event_midi, port_index, 16);
AT(clap_event_midi, data, 18);

LAYOUT(clap_input_events, 24);
AT(clap_input_events, get, 16);
LAYOUT(clap_output_events, 16);

LAYOUT(clap_audio_buffer, 32);
AT(clap_audio_buffer, channel_count, 16);
AT(clap_audio_buffer, latency, 20);
AT(clap_audio_buffer, constant_mask, 24);

LAYOUT(clap_process, 64);
AT(clap_process, frames_count, 8);
AT(clap_process, transport, 16);
AT(clap_process, audio_inputs, 24);
AT(clap_process, audio_outputs, 32);
AT(clap_process, audio_inputs_count, 40);
AT(clap_process, audio_outputs_count, 44);
AT(clap_process, in_events, 48);
AT(clap_process, out_events, 56);

LAYOUT(clap_host, 88);
AT(clap_host, host_data, 16);
AT(clap_host, name, 24);
AT(clap_host, version, 48);
AT(clap_host, get_extension, 56);
AT(clap_host, request_callback, 80);

LAYOUT(clap_plugin_descriptor, 88);
AT(clap_plugin_descriptor, id, 16);
AT(clap_plugin_descriptor, vendor, 32);
AT(clap_plugin_descriptor, version, 64);
AT(clap_plugin_descriptor, features, 80);

LAYOUT(clap_plugin, 96);
AT(clap_plugin, plugin_data, 8);
AT(clap_plugin, init, 16);
AT(clap_plugin, activate, 32);
AT(clap_plugin, reset, 64);
AT(clap_plugin, process, 72);
AT(clap_plugin, get_extension, 80);
AT(clap_plugin, on_main_thread, 88);

LAYOUT(clap_plugin_factory, 24);
LAYOUT(clap_plugin_entry, 40);
AT(clap_plugin_entry, init, 16);
AT(clap_plugin_entry, deinit, 24);
AT(clap_plugin_entry, get_factory, 32);

LAYOUT(clap_audio_port_info, 288);
AT(clap_audio_port_info, name, 4);
AT(clap_audio_port_info, flags, 260);
AT(clap_audio_port_info, channel_count, 264);
AT(clap_audio_port_info, port_type, 272);
AT(clap_audio_port_info, in_place_pair, 280);
LAYOUT(clap_plugin_audio_ports, 16);

LAYOUT(clap_note_port_info, 268);
AT(clap_note_port_info, supported_dialects, 4);
AT(clap_note_port_info, preferred_dialect, 8);
AT(clap_note_port_info, name, 12);
LAYOUT(clap_plugin_note_ports, 16);

LAYOUT(clap_param_info, 1320);
AT(clap_param_info, flags, 4);
AT(clap_param_info, cookie, 8);
AT(clap_param_info, name, 16);
AT(clap_param_info, module, 272);
AT(clap_param_info, min_value, 1296);
AT(clap_param_info, max_value, 1304);
AT(clap_param_info, default_value, 1312);
LAYOUT(clap_plugin_params, 48);
AT(clap_plugin_params, flush, 40);
LAYOUT(clap_host_params, 24);

LAYOUT(clap_istream, 16);
LAYOUT(clap_ostream, 16);
LAYOUT(clap_plugin_state, 16);
LAYOUT(clap_host_state, 8);
LAYOUT(clap_plugin_latency, 8);

LAYOUT(clap_window, 16);
AT(clap_window, x11, 8);
AT(clap_window, win32, 8);
LAYOUT(clap_gui_resize_hints, 12);
AT(clap_gui_resize_hints, aspect_ratio_width, 4);
LAYOUT(clap_plugin_gui, 120);
AT(clap_plugin_gui, set_parent, 80);
AT(clap_plugin_gui, hide, 112);
LAYOUT(clap_host_gui, 40);

LAYOUT(clap_plugin_timer_support, 8);
LAYOUT(clap_host_timer_support, 16);
LAYOUT(clap_plugin_posix_fd_support, 8);
LAYOUT(clap_host_posix_fd_support, 24);
LAYOUT(clap_host_thread_check, 16);

#endif

// The numbers and names hosts match on.
TEST(ClapAbi, IdentifiersAndNumbers) {
    EXPECT_EQ(CLAP_VERSION.major, 1u);
    EXPECT_EQ(CLAP_EVENT_NOTE_ON, 0);
    EXPECT_EQ(CLAP_EVENT_NOTE_OFF, 1);
    EXPECT_EQ(CLAP_EVENT_NOTE_CHOKE, 2);
    EXPECT_EQ(CLAP_EVENT_PARAM_VALUE, 5);
    EXPECT_EQ(CLAP_EVENT_MIDI, 10);
    EXPECT_EQ(CLAP_PROCESS_CONTINUE, 1);
    EXPECT_EQ(CLAP_PARAM_IS_STEPPED, 1u);
    EXPECT_EQ(CLAP_PARAM_IS_AUTOMATABLE, 32u);
    EXPECT_EQ(CLAP_PARAM_IS_MODULATABLE, 1024u);
    EXPECT_EQ(CLAP_PARAM_IS_ENUM, 65536u);
    EXPECT_EQ(CLAP_NOTE_DIALECT_MIDI, 2u);
    const struct {
        const char* ours;
        const char* expected;
    } kNames[] = {{CLAP_PLUGIN_FACTORY_ID, "clap.plugin-factory"},
                  {CLAP_EXT_AUDIO_PORTS, "clap.audio-ports"},
                  {CLAP_EXT_NOTE_PORTS, "clap.note-ports"},
                  {CLAP_EXT_PARAMS, "clap.params"},
                  {CLAP_EXT_STATE, "clap.state"},
                  {CLAP_EXT_LATENCY, "clap.latency"},
                  {CLAP_EXT_GUI, "clap.gui"},
                  {CLAP_EXT_TIMER_SUPPORT, "clap.timer-support"},
                  {CLAP_EXT_POSIX_FD_SUPPORT, "clap.posix-fd-support"},
                  {CLAP_EXT_THREAD_CHECK, "clap.thread-check"},
                  {CLAP_WINDOW_API_X11, "x11"},
                  {CLAP_WINDOW_API_WIN32, "win32"},
                  {CLAP_PORT_STEREO, "stereo"}};
    for (const auto& n : kNames) EXPECT_STREQ(n.ours, n.expected);
}
