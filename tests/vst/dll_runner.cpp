// Plays the comparison session on a Windows build of the plug-in (run in wine by the native
// tests): ostrel_dll_runner PLUGIN.dll ANSWERS.txt AUDIO.f32
#include <cstdio>
#include <string>

#include "scenario.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: ostrel_dll_runner PLUGIN.dll ANSWERS.txt AUDIO.f32\n");
        return 2;
    }
    plugin_test::scenario_result result;
    std::string error;
    if (!plugin_test::run_scenario(argv[1], &result, &error)) {
        std::fprintf(stderr, "ostrel_dll_runner: %s: %s\n", argv[1], error.c_str());
        return 1;
    }
    if (!plugin_test::write_scenario(result, argv[2], argv[3])) {
        std::fprintf(stderr, "ostrel_dll_runner: cannot write %s or %s\n", argv[2], argv[3]);
        return 1;
    }
    return 0;
}
