#pragma once
// The ALSA sequencer input: a port named "midi_in" on a client named "Mallowgrove" that
// keyboards and other clients can be connected to. A thread of its own reads it and hands
// each channel message to the audio thread through a queue, stamped with the JACK cycle it was
// read in and its offset into it.
#include <cstdint>

class midi_event_queue;
struct alsa_input;

typedef void (*alsa_stamp_fn)(void* user, uint32_t* cycle_start, uint32_t* offset);

// nullptr, with one line, when there is no sequencer (no sound hardware, as on a server).
alsa_input* alsa_input_open(midi_event_queue* queue, alsa_stamp_fn stamp, void* stamp_user);
// Starts the reading thread.
bool alsa_input_start(alsa_input* in);
// Subscribes the input to every hardware MIDI source port; prints one line of the count.
void alsa_input_connect_hardware(alsa_input* in);
// Messages lost to a sequencer overrun since the last call.
uint32_t alsa_input_take_overruns(alsa_input* in);
// Stops the thread and closes the client.
void alsa_input_close(alsa_input* in);
