#pragma once
// Declarations of the saved-state chunk functions until the program module offers them.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "program/program.h"

void program_to_state(const program* p_prog, std::vector<uint8_t>* data);
bool program_from_state(program* p_prog, const void* data, size_t byte_size);
void program_apply_assignments(const program* p_prog, control* p_control);
