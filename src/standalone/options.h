#pragma once
// The program's command line.
#include <cstdint>
#include <string>

struct standalone_options {
    bool help = false;
    bool version = false;
    bool no_gui = false;
    bool connect = false;
    bool reset = false;
    bool has_seed = false;
    uint32_t seed = 0;
};

// False on a bad command line, with a one-line reason in `problem`.
bool parse_options(int argc, const char* const* argv, standalone_options* out,
                   std::string* problem);

// The --help text.
const char* options_usage();
