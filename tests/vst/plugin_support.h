#pragma once
// Loading the built plug-in through our host layer, and the probes the plug-in tests share.
#include <memory>
#include <string>
#include <vector>

#include "host/vst_host.h"

namespace plugin_test {

// The seed every test instance is built with, so that two instances sound alike.
constexpr const char* kSeed = "1234";

// Sets OSTREL_SEED for instances created from now on in this process.
void set_seed_environment();

// The plug-in binary of this build (ostrel.so, or ostrel.dll under wine).
std::string plugin_path();

// Loads a fresh instance; fails the current test (and returns null) when loading fails.
std::unique_ptr<ostrel_host::vst_host_plugin> load_plugin();

// A text request on a buffer of `size` bytes pre-filled with 'x': the text up to its
// terminator, and in `written` how many bytes the plug-in changed (terminator included).
std::string probe_text(ostrel_host::vst_host_plugin& p, VstInt32 opcode, VstInt32 index,
                       size_t* written, size_t size = 256);

// Interleaved audio (channel 0, channel 1 per frame) of `blocks` blocks of `frames`.
std::vector<float> render(ostrel_host::vst_host_plugin& p, int blocks, int frames);

// Configures rate and block size, switches on and sounds a chord from frame `offset`.
void start_chord(ostrel_host::vst_host_plugin& p, float rate, VstInt32 block, int offset);

}  // namespace plugin_test
