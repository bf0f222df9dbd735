// Stand-in for the saved-state chunk functions until they reach the program module (weak, so the
// program module's own definitions win once they exist).
#include "lv2/state_stub.h"

#include <cstdio>
#include <cstring>

__attribute__((weak)) void program_to_state(const program* p_prog, std::vector<uint8_t>* data) {
    std::vector<uint8_t> image;
    program_to_memory(p_prog, &image);
    data->assign({'M', 'G', 's', 't', 1, 0, 0, 0});
    data->insert(data->end(), image.begin(), image.end());
}

__attribute__((weak)) bool program_from_state(program* p_prog, const void* data, size_t byte_size) {
    const uint8_t* b = static_cast<const uint8_t*>(data);
    if (!data || byte_size < 8 || std::memcmp(b, "MGst\x01\0\0\0", 8) != 0) {
        std::printf("state refused\n");
        return false;
    }
    return program_from_memory(p_prog, b + 8, static_cast<unsigned int>(byte_size - 8));
}

__attribute__((weak)) void program_apply_assignments(const program* p_prog, control* p_control) {
    for (uint32_t j = 0; j < p_control->nb_parameters && j < p_prog->midi_cc.size(); ++j) {
        p_control->parameters[j]->midi_cc.store(static_cast<uint32_t>(p_prog->midi_cc[j]));
        p_control->parameters[j]->midi_channel.store(
            static_cast<uint32_t>(p_prog->midi_channel[j]));
    }
}
