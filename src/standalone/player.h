#pragma once
// The instrument as the standalone program drives it: the organ built from the instrument
// library, its parameter path and its MIDI delivery. No JACK, no ALSA and no window here, so
// the tests can drive it directly.
//
// Threads: player_midi runs on the audio thread (JACK's process callback); the parameter path
// may run on any thread (MIDI controllers on the audio thread, the panel and the settings on
// the main thread), as in the plug-in.
#include <atomic>
#include <cstdint>

struct ostrel;
struct organ;
struct control;
struct program;

struct player {
    ostrel* instrument = nullptr;  // owned
    organ* p_organ = nullptr;
    control* p_control = nullptr;
    // MIDI channel messages received since the panel last looked (its MIDI-in lamp).
    std::atomic<int32_t> midi_events{0};
    // Told of every parameter change (any thread, audio thread included: it may only store).
    void (*on_parameter)(void* user, int index, float value) = nullptr;
    void* on_parameter_user = nullptr;
};

// nullptr when the instrument cannot be built (a processor without SSE2).
player* player_create();
void player_free(player* p);

// The server's rate (hertz) and buffer size (frames), from any thread but the audio thread.
// An unsupported rate leaves the organ silent and returns false; the caller says so.
bool player_set_sample_rate(player* p, int rate);
void player_set_block_size(player* p, int frames);

// One MIDI channel message (status 0x80..0xEF; two-byte messages carry 0 as their third byte)
// at a frame of the coming block. Audio thread only, before player_process for that block.
void player_midi(player* p, const uint8_t data[3], int frame);
// The block: `out_1` and `out_2` are the two outputs, `nframes` frames each.
void player_process(player* p, float* out_1, float* out_2, int nframes);

// Sets a parameter as the plug-in's parameter path does: non-finite values are ignored, others
// kept within 0..1. A change by the user (the panel) makes the parameter the target of the
// next MIDI learn; one from a controller or the settings does not.
void player_set_parameter(player* p, int index, float value, bool chooses_learn_target);

// The settings: every value and MIDI assignment into `prog` (sized to the registry), and back
// (a patch file's program too).
void player_capture(player* p, program* prog);
void player_restore(player* p, const program* prog);
