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
    // Each set is built when a rate that needs it is first prepared, once, and kept.
    std::vector<std::vector<uint32_t>> offset_table_x2;
    std::vector<std::vector<uint32_t>> offset_table_x4;
    uint32_t depth_scale = 1;  // 1, 2 or 4: which of the three table sets is in use
    // Per set: the longest delay its level 0 table holds, whole samples; the ring slots a
    // frame writes lie at most this far and one more ahead of its read position.
    uint32_t max_delay[3] = {0, 0, 0};
    std::vector<float> levels;             // the depth of each level, samples
    std::vector<float> p_internal_buffer;  // ring of 2048 accumulators
    // Run every frame's ring updates one after another (tests compare the two ways).
    bool frame_by_frame = false;
    // Calls shorter than this run frame by frame: in the instrument, where the other stages
    // leave the caches cold, the runs gain nothing on a 128-frame block (and lose on the fed
    // vibrato's tails of 20 to 74 frames), 4 % of the whole block at 512 frames.
    int run_min_frames = 256;
    // Calls whose frames were served as runs of one whole delay (processing thread).
    uint64_t run_calls = 0;
};

// Where the vibrato stands, for a caller that works its frames a few at a time inside a loop of
// its own (the instrument's fused output pass): the table in use, the ring, the sweep and the
// read position. vibrato_open takes it from the vibrato (after building the table set it needs,
// as vibrato_process would), vibrato_close puts the sweep and read position back. In between,
// nothing else may process the vibrato.
struct vibrato_cursor {
    const uint32_t* offsets = nullptr;
    float* ring = nullptr;
    uint32_t stator = 0;
    uint32_t increment = 0;
    uint32_t out_pos = 0;
};

// n frames, one at a time: each adds its sample, split by the delay's fraction, into the two
// slots at its delay ahead of the read position, then reads and empties its own slot. Exactly
// what vibrato_process computes for them. Inline, so that a caller's loop can interleave it with
// work of its own: each frame waits on the store of the frame before, a chain another
// independent chain can run beside.
inline void vibrato_frames(vibrato_cursor* c, const float* in, float* out, int n) {
    constexpr uint32_t ring_mask = VIBRATO_RING_SIZE - 1;
    constexpr uint32_t stator_mask = (1u << 28) - 1;  // 4096 positions in 16.16
    uint32_t stator = c->stator;
    uint32_t out_pos = c->out_pos;
    float* ring = c->ring;
    for (int i = 0; i < n; ++i) {
        const uint32_t idx = stator >> 16;
        stator = (stator + c->increment) & stator_mask;
        const float x = in[i];
        const uint32_t pos = (out_pos << 16) + c->offsets[idx];
        const uint32_t j = (pos & ((1u << 27) - 1)) >> 16;
        const float w = static_cast<float>(pos & 0xFFFFu) * (1.0f / 65536.0f);
        const float g = w * x;
        ring[j] = (x - g) + ring[j];
        const uint32_t j1 = (j + 1) & ring_mask;
        ring[j1] = g + ring[j1];
        out[i] = ring[out_pos];
        ring[out_pos] = 0.0f;
        out_pos = (out_pos + 1) & ring_mask;
    }
    c->stator = stator;
    c->out_pos = out_pos;
}

// Builds no table: each rate's set is built when the rate is prepared.
vibrato* vibrato_create(uint32_t nb_levels, const float* amp_levels, const char* name);
// Builds the table set `sampling_rate` needs unless it is built already. Any thread but the
// processing one, one at a time; a set, once built, is never written again, so the processing
// thread may go on reading the set it uses meanwhile.
void vibrato_prepare_sampling_rate(vibrato* vib, int sampling_rate);
void vibrato_free(vibrato* vib);
using vibrato_ptr = std::unique_ptr<vibrato, free_with<vibrato, vibrato_free>>;
// DSP-stack callbacks (object = vibrato*). Allocation-free.
void vibrato_set_sampling_rate(void* vib, int sampling_rate);
void vibrato_set_block_size(void* vib, int block_size);
// Empties the ring: nothing fed before sounds on. The sweep runs on, as it does through
// silence. Allocation-free.
void vibrato_clear(vibrato* vib);
// Allocation-free once the rate in use has been prepared; a vibrato never prepared builds the
// set it needs here, at its first block.
void vibrato_process(vibrato* vib, const float* in, float* out, int nsamples);
// Feeds `in` through the ring for a vibrato nobody listens to: the sweep, the read position and
// the ring end exactly as vibrato_process leaves them, but only the frames whose writes outlast
// the call are worked frame by frame. `scratch` (nsamples floats) receives what it receives;
// its contents mean nothing. Allocation-free as vibrato_process.
void vibrato_feed(vibrato* vib, const float* in, float* scratch, int nsamples);
// vibrato_feed in two halves, for a caller that works the frames in a loop of its own: the
// frames whose writes cannot outlast the call are skipped here (their slots emptied, the sweep
// and read position moved on), and the cursor is opened for the rest, which the caller works
// with vibrato_frames from the returned frame to the end of the call and then closes. -1 (and
// nothing done) for a vibrato without levels. Allocation-free as vibrato_feed.
int vibrato_feed_open(vibrato* vib, int nsamples, vibrato_cursor* c);
// The cursor of a vibrato with levels (false for one without, which processes nothing).
// Allocation-free as vibrato_process.
bool vibrato_open(vibrato* vib, vibrato_cursor* c);
void vibrato_close(vibrato* vib, const vibrato_cursor& c);
// Moves the sweep and the read position on by `nframes`, as processing that many frames of
// silence through an empty ring would (whose output is silence), without touching the ring.
// Allocation-free.
void vibrato_skip(vibrato* vib, int nframes);
