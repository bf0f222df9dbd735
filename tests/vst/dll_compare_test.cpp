// ostrel.dll in wine against ostrel.so: the same session gives the same answers and, within the
// last bits of the two C libraries' maths, the same audio.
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

TEST(PluginWindowsBuild, PlaysLikeTheLinuxBuild) {
    const std::string dll = OSTREL_DLL_PATH;
    const std::string runner = OSTREL_DLL_RUNNER;
    if (!fs::exists(dll) || !fs::exists(runner))
        GTEST_SKIP() << "needs the win32 preset's " << dll << " and " << runner;
    if (std::system("command -v wine >/dev/null 2>&1") != 0) GTEST_SKIP() << "wine not installed";

    // The session runs in a "run" subdirectory, while the answers, audio and log go by full path
    // to the directory above it.
    test_support::ScopedTempCwd cwd;
    fs::create_directory("run");
    fs::current_path("run");
    plugin_test::set_seed_environment();

    plugin_test::scenario_result native;
    std::string error;
    ASSERT_TRUE(plugin_test::run_scenario(plugin_test::plugin_path(), &native, &error)) << error;

    const std::string answers = cwd.path() + "/dll_answers.txt";
    const std::string audio = cwd.path() + "/dll_audio.f32";
    // The seed is handed over on the command line so that both builds start from the same one.
    // Wine maps drive Z: to the Unix root by default, which is why the prefix turns an absolute
    // Unix path into one the runner can open.
    const std::string command = "WINEDEBUG=-all OSTREL_SEED=" + std::string(plugin_test::kSeed) +
                                " wine '" + runner + "' 'Z:" + dll + "' 'Z:" + answers +
                                "' 'Z:" + audio + "' >'" + cwd.path() + "/wine.log' 2>&1";
    const int status = std::system(command.c_str());
    const auto log = test_support::read_file(cwd.path() + "/wine.log");
    ASSERT_EQ(status, 0) << command << "\n" << std::string(log.begin(), log.end());

    plugin_test::scenario_result windows;
    ASSERT_TRUE(plugin_test::read_scenario(answers, audio, &windows));
    EXPECT_EQ(windows.answers, native.answers);
    // Fatal on a mismatch, because the loop indexes both buffers by the native length.
    ASSERT_EQ(windows.audio.size(), native.audio.size());
    double peak = 0.0, worst = 0.0;
    size_t worst_at = 0;
    for (size_t i = 0; i < native.audio.size(); ++i) {
        peak = std::max(peak, std::fabs(static_cast<double>(native.audio[i])));
        const double d = std::fabs(static_cast<double>(native.audio[i]) - windows.audio[i]);
        if (d > worst) {
            worst = d;
            worst_at = i;
        }
    }
    // Two silent renderings would agree perfectly, so the comparison counts only if something was
    // heard.
    EXPECT_GT(peak, 1e-3) << "the session sounds";
    std::printf("peak %g, largest difference %g\n", peak, worst);
    // The bound is absolute up to a peak of 1 and relative above it: a peak of 0.5 allows 1e-4, a
    // peak of 3 allows 3e-4. Samples are interleaved in pairs, so sample 9 is reported as frame 4.
    EXPECT_LE(worst, 1e-4 * std::max(peak, 1.0))
        << "largest difference at sample " << worst_at << " (frame " << worst_at / 2 << ")";
}

}  // namespace
