/*
 * Turns the argument list into a standalone_options and supplies the help text. Arguments are
 * taken left to right and the first bad one ends the parse with a reason in `problem`, so a bad
 * argument after --help still fails. Nothing is printed or acted on here; the caller does that.
 */
#include "standalone/options.h"

#include <cstring>

namespace {

// A decimal number below 2^32, nothing else (no sign, no spaces, no suffix).
bool parse_seed(const char* text, uint32_t* out) {
    if (!text || !*text) return false;
    uint64_t v = 0;
    for (const char* c = text; *c; ++c) {
        if (*c < '0' || *c > '9') return false;
        v = v * 10 + static_cast<uint64_t>(*c - '0');
        // Checking after each digit keeps `v` below 2^32 before the next multiplication, so the
        // 64-bit sum cannot wrap however long the text. 4294967295 passes; 4294967296 fails on its
        // last digit.
        if (v > UINT32_MAX) return false;
    }
    *out = static_cast<uint32_t>(v);
    return true;
}

}  // namespace

bool parse_options(int argc, const char* const* argv, standalone_options* out,
                   std::string* problem) {
    *out = standalone_options{};
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0) {
            out->help = true;
        } else if (std::strcmp(a, "--version") == 0) {
            out->version = true;
        } else if (std::strcmp(a, "--no-gui") == 0) {
            out->no_gui = true;
        } else if (std::strcmp(a, "--connect") == 0) {
            out->connect = true;
        } else if (std::strcmp(a, "--reset") == 0) {
            out->reset = true;
        } else if (std::strcmp(a, "--seed") == 0 || std::strncmp(a, "--seed=", 7) == 0) {
            // For the bare "--seed", a[6] is the terminating zero, so the next argument is
            // consumed, even one that looks like an option. "--seed=" yields an empty value, which
            // parse_seed refuses.
            const char* value = a[6] == '=' ? a + 7 : (i + 1 < argc ? argv[++i] : nullptr);
            if (!value) {
                *problem = "--seed needs a number";
                return false;
            }
            if (!parse_seed(value, &out->seed)) {
                *problem =
                    std::string("--seed \"") + value + "\" is not a decimal number below 2^32";
                return false;
            }
            // Zero is a valid seed, so this flag tells "--seed 0" from no seed. When repeated, the
            // last one wins.
            out->has_seed = true;
        } else {
            *problem = std::string("unknown option \"") + a + "\" (try --help)";
            return false;
        }
    }
    return true;
}

const char* options_usage() {
    // A string literal: the caller must not free it.
    return "Usage: mallowgrove [options]\n"
           "The Mallowgrove combo organ as a JACK program: two audio outputs (out_1, out_2),\n"
           "a JACK MIDI input (midi_in) and an ALSA sequencer input port.\n"
           "\n"
           "  --help       this text\n"
           "  --version    the program's version\n"
           "  --no-gui     no window: run until Ctrl-C or SIGTERM\n"
           "  --connect    connect the outputs to the system playback ports and every\n"
           "               hardware MIDI source (JACK and ALSA) to the inputs\n"
           "  --reset      start from the default settings (the saved ones are replaced on exit)\n"
           "  --seed N     seed the component tolerances (the same N, the same sound)\n"
           "\n"
           "Settings are kept in $XDG_CONFIG_HOME/mallowgrove/settings (or\n"
           "~/.config/mallowgrove/settings). A JACK server must be running; it is never\n"
           "started for you.\n";
}
