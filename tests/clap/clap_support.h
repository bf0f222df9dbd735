#pragma once
// Sessions played through the CLAP build (our test host) and through the VST 2.4 build of the
// same commit (our VST host), so the two can be compared sample for sample.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "clap_test_host.h"
#include "support.h"

namespace clap_test {

constexpr const char* kPluginId = "org.mallowgrove.organ";

// One event of a session, at a frame counted from the session's start.
struct step {
    enum kind_t { note, midi, param } kind;
    uint32_t frame;
    // note: the CLAP note event; bytes are what the VST build is given for it.
    uint16_t note_type = 0;
    int16_t key = 0;
    int16_t channel = 0;
    double velocity = 0.0;
    // midi: the CLAP MIDI event and the VST event alike.
    uint8_t bytes[3] = {0, 0, 0};
    // param: the CLAP value (switches 0 or 1, Split 0, 1 or 2).
    clap_id id = 0;
    double value = 0.0;
};

step note_on(uint32_t frame, int16_t key, uint8_t velocity = 100, int16_t channel = 0);
step note_off(uint32_t frame, int16_t key, int16_t channel = 0);
// A note off with the key wildcard: every key of the channel lets go (all notes off).
step release_all(uint32_t frame, int16_t channel = -1);
// A choke: of every key (all sound off at once), or of one (which lets go of it).
step choke(uint32_t frame, int16_t key, int16_t channel = 0);
step controller(uint32_t frame, uint8_t number, uint8_t value, uint8_t channel = 0);
step param(uint32_t frame, clap_id id, double value);

struct session {
    double rate = 44100.0;
    uint32_t max_block = 512;
    std::vector<uint32_t> blocks;  // process call lengths
    // Rates the instance was set to before this one (their banks drew from its generator).
    std::vector<double> earlier_rates;
    std::vector<step> steps;
};

// Sets OSTREL_SEED so that every instance made afterwards draws the same instrument.
void seed();

// The module and a fresh, initialised instance (failing the test when either does not load).
std::unique_ptr<clap_module> load_module();
std::unique_ptr<clap_instance> new_instance(const clap_module& module, host_options options = {});

// Interleaved output (output 1, output 2 per frame). `given`, when not null, is an instance
// already activated by the caller (the session's rate and block are then the caller's).
std::vector<float> render_clap(const session& s, clap_instance* given = nullptr);
// The same session through the VST 2.4 build, its blocks cut at the frames of the parameter
// changes, each value set before the block that starts there.
std::vector<float> render_vst(const session& s);

// Index of the first sample where the two differ (bitwise), or -1 when they are identical.
using test_support::first_difference;
using test_support::peak;

}  // namespace clap_test
