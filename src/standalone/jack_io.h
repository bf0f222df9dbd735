#pragma once
// The JACK client: two audio outputs and a MIDI input feeding the player, the server's rate and
// buffer size followed, and the messages the ALSA sequencer thread hands over merged in.
#include <cstdint>

struct player;
class midi_event_queue;
struct jack_io;

// Opens the client without ever starting a server (JackNoStartServer); nullptr, with one line
// saying how to start a server, when none runs. `sequencer` is the queue the ALSA thread fills
// (may be null). Announces the server's rate and buffer size to the player.
jack_io* jack_io_open(player* p, midi_event_queue* sequencer, int wake_fd);
// Starts processing. False (with one line) when the server refuses.
bool jack_io_activate(jack_io* io);
// Connects the outputs to the system's playback ports and every physical MIDI source to the
// MIDI input; prints one line of what it connected.
void jack_io_connect_hardware(jack_io* io);
// For the sequencer thread: the frame time at which the running cycle began, and the frames
// since (jack_frames_since_cycle_start).
void jack_io_stamp(void* io, uint32_t* cycle_start, uint32_t* offset);
const char* jack_io_client_name(const jack_io* io);
uint32_t jack_io_sample_rate(const jack_io* io);
uint32_t jack_io_buffer_size(const jack_io* io);
// The one line saying what the program does now: it plays, or it is silent at the server's
// rate (and which rates it plays at).
void jack_io_say_what_plays(const jack_io* io);
// True once the server has gone away (its reason was printed); `wake_fd` was written then.
bool jack_io_server_gone(const jack_io* io);
// Deactivates and closes the client (no processing call runs after it returns).
void jack_io_close(jack_io* io);
