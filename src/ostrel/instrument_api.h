#pragma once
// The one interface every format calls: the VST 2.4 plug-in, the LV2 plug-in, the standalone
// program and any format to come translate their host's calls onto these operations and no
// others. The rules a value, a message or a saved state must pass are here, once; the glue
// holds none of them.
//
// Threads: ostrel_process, ostrel_midi_in and the parameter operations may run on the audio
// thread (they allocate nothing, lock nothing and print nothing); the operations marked "not
// the audio thread" may allocate or print.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "instrument/instrument.h"
#include "ostrel/ostrel.h"
#include "program/program.h"

struct control;

// The product's name, as hosts and the registry know it.
constexpr const char* OSTREL_PRODUCT_NAME = "Mallowgrove";
// The longest block prepared for (frames); longer calls are served in pieces of it.
constexpr int OSTREL_MAX_BLOCK = ORGAN_MAX_BLOCK;
// Events one block can carry: notes queue up to this many, and a glue that passes events back
// (the VST build's system-exclusive data) keeps room for as many.
constexpr int OSTREL_EVENT_ROOM = ORGAN_EVENT_QUEUE_SIZE;

// A new instrument with every parameter at its default, or none when this processor cannot
// run it (no SSE2). Not the audio thread.
ostrel_ptr ostrel_make();

// Where a parameter change comes from. Only the user's own changes (host and panel) choose
// the parameter that the next MIDI learn binds; the others set values alone.
enum class ostrel_source { host, panel, midi, program, state };

// The one parameter rule: refuses non-finite values (reported once per instance, later, off
// the audio path: ostrel_report_pending), clamps to 0..1, stores; host and panel changes
// choose the MIDI-learn target, the others do not. Returns false when refused (also for an
// index that names no parameter). Any thread.
bool ostrel_apply_parameter(ostrel* inst, int index, float value, ostrel_source source);
// What the parameter rule stores for `value`: false for a value it refuses (non-finite).
bool ostrel_parameter_value_for(float value, float* stored);
// The stored value; 0 for an index that names no parameter.
float ostrel_get_parameter(const ostrel* inst, int index);
// Parameters the instance carries: OSTREL_NB_PARAMETERS (0 only without any control text).
int ostrel_parameter_count(const ostrel* inst);

// Told of every value the instrument itself changed (a mapped controller, a completed learn):
// audio thread included, so it may only store. One listener per instance; set or cleared
// while no block is being processed.
using ostrel_parameter_listener = void (*)(void* user, int index, float value);
void ostrel_set_parameter_listener(ostrel* inst, ostrel_parameter_listener fn, void* user);

// MIDI in: one channel message (status 0x80..0xEF; a two-byte message carries 0 as its third
// byte) at a frame of the coming block (audio thread). Controller mappings and learn act at
// once, through the parameter rule (source midi) and the listener; notes queue for their frame.
void ostrel_midi_in(ostrel* inst, const uint8_t data[3], int frame);
// The program a program-change message selects, or -1 for any other message: the glue acts on
// it (the organ declares no programs of its own).
int ostrel_midi_program(const uint8_t data[3]);

// One block: `out_1` is the host's first output (the side hosts label left), `out_2` the
// second; a call longer than the largest block is served in pieces. The host's MXCSR comes
// back as it was handed over.
void ostrel_process(ostrel* inst, float* out_1, float* out_2, int nframes);
// Every key ends at the next block start.
void ostrel_panic(ostrel* inst);
// Switched (back) on: nothing from before sounds on.
void ostrel_resume(ostrel* inst);
// The host's rate in hertz: within 1 Hz of a served rate counts as that rate; any other rate
// leaves the organ silent, said in one line. Not the audio thread.
void ostrel_set_rate(ostrel* inst, double rate);
// The longest block the host will ask for, clamped to the largest block; 0 or less is
// ignored. Not the audio thread.
void ostrel_set_block_size(ostrel* inst, int frames);
// Rate and block size for an instance whose host announces both once, before it processes
// (LV2): built and adopted at once. Only while no block is being processed.
void ostrel_prepare(ostrel* inst, double rate, int frames);
// Releases what the processing thread has handed back, and says what waits to be said (a
// program's housekeeping calls it now and then). Not the audio thread.
void ostrel_collect_garbage(ostrel* inst);
// Prints a refused value's report, if one waits. Not the audio thread; the operations marked
// so call it themselves, and so does ostrel_free.
void ostrel_report_pending(ostrel* inst);

// Output modes (OSTREL_BASS_ON_OUTPUT_1 ...) are carried by Split: the mode is set as the
// user's change of Split (it becomes the learn target, saved projects keep it). Modes that do
// not exist are ignored.
void ostrel_set_output_mode(ostrel* inst, int mode);
int ostrel_output_mode(const ostrel* inst);

// MIDI learn: armed, the next controller message binds its controller and channel to the
// last parameter the user changed, replacing the controller that drove it before.
void ostrel_arm_learn(ostrel* inst, bool on);
bool ostrel_learning(const ostrel* inst);

// Whole state: every value and controller assignment. Not the audio thread.
program_ptr ostrel_snapshot(const ostrel* inst);
// Applies a snapshot's assignments and values (source program or state: no learn target).
void ostrel_apply_snapshot(ostrel* inst, const program& prog, ostrel_source source);
// The project chunk ("MGst", version, image), the same bytes in every format; a damaged or
// foreign chunk changes nothing and returns false with one line on stderr. Not the audio
// thread.
void ostrel_state_out(const ostrel* inst, std::vector<uint8_t>* chunk);
// The chunk of a snapshot (a format that decides some values itself, such as LV2's ports).
void ostrel_state_out(const program& snapshot, std::vector<uint8_t>* chunk);
bool ostrel_state_in(ostrel* inst, const void* data, size_t size);
// Patch files (one program image): false, with one line, when the file does not read or
// cannot be written; a patch that does not read changes nothing. Not the audio thread.
bool ostrel_patch_load(ostrel* inst, const char* path);
bool ostrel_patch_save(const ostrel* inst, const char* path);

// The registry, for the panel (it shows values and names and arms learn through it).
control* ostrel_registry(ostrel* inst);
