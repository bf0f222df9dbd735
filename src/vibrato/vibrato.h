#pragma once
// Swept-delay vibrato: a write-side fractional delay whose length a 16.16 fixed-point sweep
// (the stator) reads from a table of offsets.
#include <cstdint>
#include <string>
#include <vector>

#include "common/owner.h"

constexpr uint32_t VIBRATO_TABLE_SIZE = 4096;
constexpr uint32_t VIBRATO_RING_SIZE = 2048;

struct vibrato {
    std::string name;
    uint32_t sample_rate = 0;  // Hz
    uint32_t block_size = 0;   // frames; kept in the record, processing does not use it
    float vib_freq = 6.0f;     // sweep frequency, Hz
    uint32_t nb_levels = 0;
    uint32_t current_level = 0;     // always 0; kept in the record, unread
    uint32_t stator = 0;            // 16.16 fixed point, integer part = offset-table index
    uint32_t stator_increment = 0;  // 16.16 advance per sample
    uint32_t out_pos = 1023;        // read position in the ring
    uint32_t chorus_mode = 0;       // always 0; kept in the record, unread
    std::vector<std::vector<uint32_t>> offset_table;  // per level, 4096 delays in samples, 16.16
    // The same tables with the depth doubled and quadrupled: at two and four times a base rate
    // (44100 or 48000 Hz) they keep the delay swing, and so the pitch deviation, in seconds.
    // Made at creation so that a rate change only selects one.
    std::vector<std::vector<uint32_t>> offset_table_x2;
    std::vector<std::vector<uint32_t>> offset_table_x4;
    uint32_t depth_scale = 1;              // 1, 2 or 4: which of the three table sets is in use
    std::vector<float> p_internal_buffer;  // ring of 2048 accumulators
};

vibrato* vibrato_create(uint32_t nb_levels, const float* amp_levels, const char* name);
void vibrato_free(vibrato* vib);
using vibrato_ptr = std::unique_ptr<vibrato, free_with<vibrato, vibrato_free>>;
// DSP-stack callbacks (object = vibrato*). Allocation-free.
void vibrato_set_sampling_rate(void* vib, int sampling_rate);
void vibrato_set_block_size(void* vib, int block_size);
// Empties the ring: nothing fed before sounds on. The sweep runs on, as it does through
// silence. Allocation-free.
void vibrato_clear(vibrato* vib);
void vibrato_process(vibrato* vib, const float* in, float* out, int nsamples);
// Moves the sweep and the read position on by `nframes`, as processing that many frames of
// silence through an empty ring would (whose output is silence), without touching the ring.
// Allocation-free.
void vibrato_skip(vibrato* vib, int nframes);
