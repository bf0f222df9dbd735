// The Windows builds of the plug-in in wine against ostrel.so: the same session, with the same
// seed, gives the same answers, the same state chunk and the same audio, to the last bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "plugin_support.h"
#include "scenario.h"
#include "support.h"

namespace fs = std::filesystem;

namespace {

// Plays one session twice, on the native plug-in in this process and on a Windows build in a wine
// child process, and compares the two results. The native result stays in memory; the child writes
// its answers and audio to two files in the temporary directory, and read_scenario turns them back
// into the same type. One parameterised test body serves both builds, taking the name and the
// paths from its parameter.
struct windows_build {
    const char* name;
    const char* dll;
    const char* runner;
};

void PrintTo(const windows_build& build, std::ostream* out) {
    *out << build.name;
}

class PluginWindowsBuild : public ::testing::TestWithParam<windows_build> {};

TEST_P(PluginWindowsBuild, PlaysLikeTheLinuxBuild) {
    const windows_build& build = GetParam();
    const std::string dll = build.dll;
    const std::string runner = build.runner;
    if (!fs::exists(dll) || !fs::exists(runner))
        GTEST_SKIP() << "needs the " << build.name << " preset's " << dll << " and " << runner;
    if (std::system("command -v wine >/dev/null 2>&1") != 0) GTEST_SKIP() << "wine not installed";

    test_support::ScopedTempCwd cwd;
    fs::create_directory("run");
    fs::current_path("run");
    // Must come before run_scenario, since the seed reaches only instances created afterwards; the
    // child gets the same seed on its command line.
    plugin_test::set_seed_environment();

    plugin_test::scenario_result native;
    std::string error;
    ASSERT_TRUE(plugin_test::run_scenario(plugin_test::plugin_path(), &native, &error)) << error;

    const std::string answers = cwd.path() + "/dll_answers.txt";
    const std::string audio = cwd.path() + "/dll_audio.f32";
    // Wine maps drive Z: to the Unix root by default, so an absolute path with Z: in front names
    // the same file.
    const std::string command = "WINEDEBUG=-all OSTREL_SEED=" + std::string(plugin_test::kSeed) +
                                " wine '" + runner + "' 'Z:" + dll + "' 'Z:" + answers +
                                "' 'Z:" + audio + "' >'" + cwd.path() + "/wine.log' 2>&1";
    const int status = std::system(command.c_str());
    const auto log = test_support::read_file(cwd.path() + "/wine.log");
    const std::string said(log.begin(), log.end());
    ASSERT_EQ(status, 0) << command << "\n"
                         << said
                         << (said.find("Bad EXE format") != std::string::npos
                                 ? "(a wine prefix made without wine64 runs 32-bit programs only: "
                                   "point WINEPREFIX at a new one, as scripts/test does)"
                                 : "");

    plugin_test::scenario_result windows;
    ASSERT_TRUE(plugin_test::read_scenario(answers, audio, &windows));
    EXPECT_EQ(windows.answers, native.answers);
    // Stops here on unequal lengths, since the loop below indexes both vectors by the native size.
    ASSERT_EQ(windows.audio.size(), native.audio.size());
    double peak = 0.0, worst = 0.0;
    size_t worst_at = 0, differing = 0;
    for (size_t i = 0; i < native.audio.size(); ++i) {
        peak = std::max(peak, std::fabs(static_cast<double>(native.audio[i])));
        const double d = std::fabs(static_cast<double>(native.audio[i]) - windows.audio[i]);
        // Counted by != and not through d, because a NaN on one side counts as a difference here
        // while d > worst stays false.
        if (native.audio[i] != windows.audio[i]) ++differing;
        if (d > worst) {
            worst = d;
            worst_at = i;
        }
    }
    // Without this, two silent renderings would pass as equal.
    EXPECT_GT(peak, 1e-3) << "the session sounds";
    std::printf("%s: peak %g, %zu of %zu samples differ, largest difference %g\n", build.name, peak,
                differing, native.audio.size(), worst);
    // Samples are interleaved in pairs, so sample 7 belongs to frame 3.
    EXPECT_EQ(differing, 0u) << "largest difference at sample " << worst_at << " (frame "
                             << worst_at / 2 << ")";
}

INSTANTIATE_TEST_SUITE_P(
    Dll, PluginWindowsBuild,
    ::testing::Values(windows_build{"win32", OSTREL_DLL_PATH, OSTREL_DLL_RUNNER},
                      windows_build{"win64", OSTREL_DLL64_PATH, OSTREL_DLL64_RUNNER}),
    [](const ::testing::TestParamInfo<windows_build>& test) { return test.param.name; });

}  // namespace
