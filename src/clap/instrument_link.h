#pragma once
// What the CLAP glue asks of the instrument, in one place: creation, the parameter rule, MIDI
// in, processing, rate and block size, the project chunk, patches and the parameter texts.
// Everything here follows the rules every format glue shares, so the CLAP build sounds and
// behaves as the VST 2.4 build given the same calls.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "instrument/instrument.h"

struct control;
struct ostrel;

namespace instrument_link {

// Who changes a parameter. Only the user's own changes (the host's, the panel's) choose the
// MIDI-learn target.
enum class source { host, panel, midi, program, state };

// The organ, or nullptr when it cannot be built (no SSE2).
ostrel* create();
void destroy(ostrel* inst);

// The one parameter rule: a non-finite value is refused (false); others are stored within
// 0..1. Any thread; the audio thread only for host and MIDI sources.
bool apply_parameter(ostrel* inst, int index, float value, source from);
float get_parameter(const ostrel* inst, int index);

// Told of each value a mapped controller (or a completed learn) set (audio thread: store
// only).
using parameter_listener = void (*)(void* user, int index, float value);
// One MIDI channel message at `frame` of the coming block (audio thread): controllers act at
// once, notes wait for their frame.
void midi_in(ostrel* inst, const uint8_t data[3], int frame, parameter_listener listener,
             void* user);
// Renders `frames` frames: out_1 carries the organ's first output, as the VST build's.
void process(ostrel* inst, float* out_1, float* out_2, int frames);

// Main thread, never while a block is rendered.
void set_rate(ostrel* inst, double rate);
void set_block_size(ostrel* inst, int frames);  // clamped to the largest block
// The longest block the engine prepares, frames.
constexpr int largest_block = 65536;
// Posted, applied at the next block start (any thread).
void resume(ostrel* inst);
void panic(ostrel* inst);

// The project chunk, the same bytes as the other builds'. A damaged or foreign chunk changes
// nothing and answers false with one line on stderr. Loading applies values and controller
// assignments (no learn target).
void state_out(const ostrel* inst, std::vector<uint8_t>* chunk);
bool state_in(ostrel* inst, const void* data, size_t size);
// A patch file: values and assignments, the same file the panel's menu reads elsewhere.
bool patch_load(ostrel* inst, const char* path);
bool patch_save(const ostrel* inst, const char* path);

// The parameters' facts and texts (the same for every instance).
const char* parameter_name(int index);
float parameter_default(int index);
int parameter_steps(int index);          // 0 continuous, 1 a switch, 2 Split's three modes
const char* parameter_label(int index);  // "dB" for the levels, "" otherwise
// The text every host shows for a value (fits `size` bytes with its terminator).
void parameter_display(int index, float value, char* text, size_t size);
// A text back to a value; false when it does not read.
bool parameter_from_text(int index, const char* text, float* value);

// The registry the panel reads (its knobs, its menu's marks).
control* panel_registry(ostrel* inst);

}  // namespace instrument_link
