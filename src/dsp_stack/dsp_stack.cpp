/*
 * Keeps a list of objects with their optional callbacks and passes sampling-rate and block-size
 * changes on to them. Objects are added first, and each later change walks the list in that order,
 * calling the callbacks synchronously on the caller's thread.
 */
#include "dsp_stack/dsp_stack.h"

#include <cstdio>

dsp_stack* dsp_stack_create(const char* name) {
    dsp_stack* stack = new dsp_stack;
    stack->name = name != nullptr ? name : "";
    stack->callback_sample_rate.reserve(DSP_STACK_MAX);
    stack->callback_block_size.reserve(DSP_STACK_MAX);
    stack->objs.reserve(DSP_STACK_MAX);
    stack->objs_names.reserve(DSP_STACK_MAX);
    return stack;
}

int dsp_stack_add(dsp_stack* stack, dsp_callback callback_sample_rate,
                  dsp_callback callback_block_size, void* object, const char* name) {
    if (stack->nb_dsp_objs >= static_cast<uint32_t>(DSP_STACK_MAX)) {
        std::fprintf(stderr, "dsp stack \"%s\" is full (%d objects): \"%s\" not added\n",
                     stack->name.c_str(), DSP_STACK_MAX, name != nullptr ? name : "");
        return -1;
    }
    // A placeholder rate before the object is listed: objects with a rate list mark themselves
    // unsupported, the others compute something harmless until the first real rate.
    if (callback_sample_rate != nullptr) callback_sample_rate(object, 10);
    // The four lists run in parallel and share one index, so null callbacks are stored too;
    // skipping one would pair later callbacks with the wrong object.
    stack->callback_sample_rate.push_back(callback_sample_rate);
    stack->callback_block_size.push_back(callback_block_size);
    stack->objs.push_back(object);
    stack->objs_names.push_back(name);
    ++stack->nb_dsp_objs;
    return 0;
}

void dsp_stack_set_block_size(dsp_stack* stack, int block_size) {
    for (uint32_t i = 0; i < stack->nb_dsp_objs; ++i) {
        // A null slot marks an object that does not take part in this kind of change.
        if (stack->callback_block_size[i] != nullptr) {
            stack->callback_block_size[i](stack->objs[i], block_size);
        }
    }
}

void dsp_stack_set_sampling_rate(dsp_stack* stack, int sampling_rate) {
    for (uint32_t i = 0; i < stack->nb_dsp_objs; ++i) {
        if (stack->callback_sample_rate[i] != nullptr) {
            stack->callback_sample_rate[i](stack->objs[i], sampling_rate);
        }
    }
}

// Releases only the lists; the registered objects stay with their owners.
void dsp_stack_free(dsp_stack* stack) {
    delete stack;
}
