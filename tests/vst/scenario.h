#pragma once
// One fixed host session, run the same way on ostrel.so natively and on ostrel.dll in wine:
// its answers (one text line each) and its audio, to be compared between the two builds.
#include <string>
#include <vector>

namespace plugin_test {

struct scenario_result {
    std::vector<std::string> answers;
    std::vector<float> audio;  // interleaved: output 0, output 1 per frame
};

// Loads the plug-in at `path` and plays the session; false with a reason when it cannot load.
bool run_scenario(const std::string& path, scenario_result* result, std::string* error);

// Answers as text lines, audio as raw 32-bit little-endian floats.
bool write_scenario(const scenario_result& result, const std::string& answers_path,
                    const std::string& audio_path);
bool read_scenario(const std::string& answers_path, const std::string& audio_path,
                   scenario_result* result);

}  // namespace plugin_test
