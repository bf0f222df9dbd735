#pragma once
// The objects that are told of sampling-rate and block-size changes, in registration order.
#include <cstdint>
#include <string>
#include <vector>

#include "common/owner.h"

constexpr int DSP_STACK_MAX = 256;

typedef void (*dsp_callback)(void* object, int value);

struct dsp_stack {
    std::string name;
    uint32_t nb_dsp_objs = 0;
    std::vector<dsp_callback> callback_sample_rate;  // may hold nullptr
    std::vector<dsp_callback> callback_block_size;   // may hold nullptr
    std::vector<void*> objs;                         // not owned
    std::vector<const char*> objs_names;             // the caller's texts; kept, unread
};

dsp_stack* dsp_stack_create(const char* name);
// Calls callback_sample_rate(object, 10) first (when set), then appends. Returns 0, or -1 when
// the stack is full.
int dsp_stack_add(dsp_stack* stack, dsp_callback callback_sample_rate,
                  dsp_callback callback_block_size, void* object, const char* name);
void dsp_stack_set_block_size(dsp_stack* stack, int block_size);
void dsp_stack_set_sampling_rate(dsp_stack* stack, int sampling_rate);
void dsp_stack_free(dsp_stack* stack);
using dsp_stack_ptr = std::unique_ptr<dsp_stack, free_with<dsp_stack, dsp_stack_free>>;
