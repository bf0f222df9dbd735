#pragma once
// Programs (a snapshot of every parameter's value and MIDI assignment), banks, and the
// program image: name, NUL, count (u32 LE, unaligned), then count x midi_cc, count x
// midi_channel (i32 LE) and count x value (f32 LE).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/owner.h"
#include "control/control.h"

struct program {
    std::string name;
    uint32_t nb_parameters = 0;
    std::vector<int32_t> midi_cc;
    std::vector<int32_t> midi_channel;
    std::vector<float> parameter_value;
};

void program_free(program* p_prog);
using program_ptr = std::unique_ptr<program, free_with<program, program_free>>;

struct program_bank {
    std::string name;
    uint32_t nb_programs = 0;
    std::vector<program_ptr> programs;
};

program* program_create(const char* name, unsigned int nb_parameters);
unsigned int program_get_mem_size(const program* p_prog);
program_bank* program_bank_create(const char* name, unsigned int nb_programs, control* p_control);
void program_from_control(program* p_prog, control* p_control);
// The image in a new buffer owned by the caller.
void program_to_memory(const program* p_prog, std::vector<uint8_t>* data);
// Returns true when the image was valid and read (values clamped to 0..1); otherwise (a
// non-finite value included) the program is left exactly as it was and one diagnostic line is
// printed.
bool program_from_memory(program* p_prog, const void* data, unsigned int byte_size);
// Writes through a temporary file (a fresh name beside the file a symbolic link leads to, with
// the existing file's permissions, flushed to the device) that then replaces the target, so a
// failed write never leaves a half-written file in place of a good one. A link the kernel
// would not follow for us (save_target_resolve) is refused with one line.
bool program_to_file(const program* p_prog, const char* filename);
bool program_from_file(program* p_prog, const char* filename);
// The plug-in's saved state, as a host stores it in a project: the four bytes "MGst", a
// version (u32 LE, 1), then the program image (program_to_memory's layout).
void program_to_state(const program* p_prog, std::vector<uint8_t>* data);
// Validates magic, version, length and image; on failure leaves *p_prog exactly as it was,
// prints one line and returns false.
bool program_from_state(program* p_prog, const void* data, size_t byte_size);
// Writes the program's MIDI assignments (controller and channel per parameter) into the
// registry; values are not touched (each glue applies values through its own parameter path).
void program_apply_assignments(const program* p_prog, control* p_control);
void bank_from_memory(program_bank* p_bank, const void* data, unsigned int byte_size);
void bank_to_file(program_bank* p_bank, const char* filename);
void bank_from_file(program_bank* p_bank, const char* filename);
void program_bank_free(program_bank* p_bank);
using program_bank_ptr = std::unique_ptr<program_bank, free_with<program_bank, program_bank_free>>;
