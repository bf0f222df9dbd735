#pragma once
// Rendering one session through the LV2 bundle (lilv) and through the VST 2.4 build of the same
// commit (our host layer), so the two can be compared sample for sample.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lv2/host/lv2_host.h"
#include "support.h"

namespace lv2_test {

constexpr const char* kUri = "urn:mallowgrove:organ";

struct midi_event {
    int64_t frame;  // from the start of the session
    uint8_t status, data1, data2;
};

// A control change by the host at `frame` (a block boundary in both builds): the LV2 port
// `symbol`, the VST parameter `index`.
struct port_change {
    int64_t frame;
    const char* symbol;
    int index;
    float value;
};

struct session {
    double rate = 44100.0;
    int32_t max_block = 256;      // bufsz:maxBlockLength, and the VST block-size announcement
    std::vector<int> lv2_runs;    // run lengths
    std::vector<int> vst_blocks;  // processReplacing lengths; empty: the same as lv2_runs
    std::vector<midi_event> events;
    std::vector<port_change> ports;
};

// Sets OSTREL_SEED so that every instance made afterwards draws the same instrument.
void seed();

// A fresh instance of the bundle (fails the test and returns null when it does not load).
std::unique_ptr<ostrel_lv2_host::lv2_host_plugin> load_lv2(double rate, int32_t max_block);

// Interleaved output (output 1, output 2 per frame) of the session. `lv2` may be given to
// continue on an instance prepared by the caller.
std::vector<float> render_lv2(const session& s, ostrel_lv2_host::lv2_host_plugin* lv2 = nullptr);
std::vector<float> render_vst(const session& s);

// Index of the first sample where the two differ (bitwise), or -1 when they are identical.
using test_support::first_difference;
using test_support::peak;

// The lines of a diagnostic text.
std::vector<std::string> diagnostics(const std::string& out);
// Captures standard output and standard error from now on / ends the capture and answers
// both, standard output first (diagnostics belong on standard error; the INI reader's "EOF"
// lines may still come on standard output).
void capture_output();
std::string captured_output();

}  // namespace lv2_test
