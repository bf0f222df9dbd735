#pragma once
// The bass voice: one voice, the lowest sounding bass key at every frame. The bass keybed's
// render callback records each key's stretches of the block; once every key is known the
// block's bass is rendered, each frame by its lowest key.
#include <cstdint>

struct ostrel;
struct playing_key;

// A stretch of frames [frame, frame + len) of the block in which one bass key sounds.
struct ostrel_bass_run {
    uint32_t key;
    uint32_t frame;
    uint32_t len;
};

// The bass keybed's render callback: records the key's stretch.
void render_callback_bass(playing_key* key, uint32_t len);

namespace ostrel_shared {

// Renders the block's recorded runs (into the tone generator's held list or the bass buffer)
// and forgets them.
void render_bass(ostrel* inst, int nframes);
void forget_bass_runs(ostrel* inst);

}  // namespace ostrel_shared
