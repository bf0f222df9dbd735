#pragma once
// The instrument as the standalone program drives it, through the instrument interface: the
// player adds only what the program needs beside it (the MIDI-in lamp's count, the panel's
// hook). No JACK, no ALSA and no window here, so the tests can drive it directly.
//
// Threads: player_midi runs on the audio thread (JACK's process callback); the parameter path
// may run on any thread (MIDI controllers on the audio thread, the panel and the settings on
// the main thread), as in the plug-in.
#include <atomic>
#include <cstdint>

#include "ostrel/instrument_api.h"

struct player {
    ostrel_ptr instrument;
    // MIDI channel messages received since the panel last looked (its MIDI-in lamp).
    std::atomic<int32_t> midi_events{0};
    // Told of every parameter change (any thread, audio thread included: it may only store).
    // Set before the audio thread starts, cleared after it stopped.
    void (*on_parameter)(void* user, int index, float value) = nullptr;
    void* on_parameter_user = nullptr;
};

// nullptr when the instrument cannot be built (a processor without SSE2).
player* player_create();
void player_free(player* p);
using player_ptr = std::unique_ptr<player, free_with<player, player_free>>;

// The server's rate (hertz) and buffer size (frames), from any thread but the audio thread.
// An unsupported rate leaves the organ silent, with one line saying so.
void player_set_sample_rate(player* p, int rate);
void player_set_block_size(player* p, int frames);

// One MIDI channel message (status 0x80..0xEF; two-byte messages carry 0 as their third byte)
// at a frame of the coming block. Audio thread only, before player_process for that block.
void player_midi(player* p, const uint8_t data[3], int frame);
// The block: `out_1` and `out_2` are the two outputs, `nframes` frames each.
void player_process(player* p, float* out_1, float* out_2, int nframes);

// Sets a parameter by the instrument's parameter rule (the panel's changes are the user's:
// source panel) and tells the hook.
void player_set_parameter(player* p, int index, float value, ostrel_source source);

// The settings: every value and MIDI assignment, and back (a patch file's program too).
program_ptr player_capture(const player* p);
void player_restore(player* p, const program& prog);
// Tells the hook every parameter's value (after a whole state changed).
void player_show_all(player* p);
