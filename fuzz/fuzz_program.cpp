// Program images as a host or a file hands them over.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "program/program.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Every rejected image prints its diagnostic line.
    if (!std::freopen("/dev/null", "w", stdout)) std::abort();
    return 0;
}

namespace {

bool same(const program& a, const program& b) {
    return a.name == b.name && a.nb_parameters == b.nb_parameters && a.midi_cc == b.midi_cc &&
           a.midi_channel == b.midi_channel &&
           std::memcmp(a.parameter_value.data(), b.parameter_value.data(),
                       4 * a.parameter_value.size()) == 0;
}

float stored_value(const uint8_t* at) {
    float v;
    std::memcpy(&v, at, 4);
    return v;
}

// Loads into a program of `count` parameters. A valid image must round-trip byte for byte up to
// its values, and each loaded value is the stored one brought into 0..1 (loading clamps, so a
// stored -1 comes back as 0); a rejected image must leave the program untouched.
void load_into(unsigned count, const uint8_t* data, size_t size) {
    program* p = program_create("INIT", count);
    for (unsigned j = 0; j < count; ++j) {
        p->midi_cc[j] = static_cast<int32_t>(j);
        p->parameter_value[j] = 0.5f;
    }
    program* before = program_create("INIT", count);
    *before = *p;
    if (program_from_memory(p, data, static_cast<unsigned int>(size))) {
        std::vector<uint8_t> image;
        program_to_memory(p, &image);
        const size_t values_at = image.size() - 4ull * count;
        if (image.size() > size || std::memcmp(image.data(), data, values_at) != 0) std::abort();
        for (unsigned j = 0; j < count; ++j) {
            const float stored = stored_value(data + values_at + 4ull * j);
            const float loaded = p->parameter_value[j];
            if (!(loaded >= 0.0f && loaded <= 1.0f)) std::abort();
            if (loaded != std::min(1.0f, std::max(0.0f, stored))) std::abort();
            if (stored_value(image.data() + values_at + 4ull * j) != loaded) std::abort();
        }
    } else if (!same(*p, *before)) {
        std::abort();
    }
    program_free(before);
    program_free(p);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    load_into(10, data, size);
    // Also a program sized as the image claims, when that is small enough to build.
    const void* nul = std::memchr(data, 0, size);
    if (nul) {
        const size_t at = static_cast<size_t>(static_cast<const uint8_t*>(nul) - data) + 1;
        if (at + 4 <= size) {
            uint32_t count;
            std::memcpy(&count, data + at, 4);
            if (count <= 4096) load_into(count, data, size);
        }
    }
    return 0;
}
