#pragma once
// The output path: the processing thread's block start (Contour adopted, its glide begun), the
// resume, and the process callback that mixes the voices, runs the vibrato and the filters and
// writes the outputs with Volume and Bass.
#include <cstdint>

struct organ;

// A gain moving linearly to its target over a few milliseconds (processing thread).
struct ostrel_ramp {
    float value = 0.0f;   // gain now
    float target = 0.0f;  // gain the ramp ends on
    float step = 0.0f;    // change per frame
    uint32_t left = 0;    // frames still ramping; 0: steady at target
};

void ostrel_process_callback(organ* o, float* out_r, float* out_l, int nframes);
// The engine's idle callback: a block nothing reaches after a silent one that read the same
// knobs repeats it (ostrel::idle_known).
bool ostrel_idle_callback(organ* o, float* out_r, float* out_l, int nframes);

namespace ostrel_shared {

// Processing thread, at every block start: adopts a Contour value set from any thread.
void block_start(organ* o);
// Processing thread, when a resume is applied.
void resume(organ* o);

}  // namespace ostrel_shared
