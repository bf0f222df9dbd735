// The standalone program's parts that need no server: the sequencer hand-over, the command
// line, and the settings file.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <memory>
#include <thread>

#include "control/control.h"
#include "program/program.h"
#include "standalone/event_queue.h"
#include "standalone/options.h"
#include "standalone/player.h"
#include "standalone/settings.h"
#include "support.h"

namespace {

// midi_due compares the cycle start with the start of the cycle the message was read in, and says
// true once the message belongs to an earlier cycle. Frame times are 32-bit counters that wrap, so
// the table only makes sense if their difference is taken modulo 2^32 and then judged as signed.
TEST(SequencerHandOver, AMessageSoundsInTheCycleAfterTheOneItWasReadIn) {
    struct row {
        uint32_t read_cycle_start, cycle_start, nframes;
        bool due;
    };
    // Worked through: 1000 - 744 = 256, a whole cycle, is due, while 1000 - 999 = 1 is only jitter
    // in the estimate and is not. From 0xFFFFFF00 to 0 is also 256 after the wrap, hence due; the
    // other way round it is -256, a stamp in the future, which a plain unsigned comparison would
    // take for a huge age.
    const row rows[] = {
        {1000, 1000, 256, false},  // read during this very cycle
        {1001, 1000, 256, false},  // the reader's estimate a frame ahead of the cycle's start
        {999, 1000, 256, false},   // ... or a frame behind it
        {744, 1000, 256, true},    // the previous cycle
        {2000 - 5 * 256, 2000, 256, true},       // a server that skipped cycles
        {0xFFFFFF00u, 0x00000000u, 256, true},   // frame time wrapped between the two
        {0x00000000u, 0xFFFFFF00u, 256, false},  // a stamp "ahead", across the wrap
        {10, 11, 1, true},                       // one-frame cycles
    };
    for (const row& r : rows)
        EXPECT_EQ(midi_due(r.read_cycle_start, r.cycle_start, r.nframes), r.due)
            << r.read_cycle_start << " in the cycle from " << r.cycle_start;
    // Offsets keep their frame, inside the block.
    EXPECT_EQ(midi_frame(0, 256), 0);
    EXPECT_EQ(midi_frame(100, 256), 100);
    EXPECT_EQ(midi_frame(255, 256), 255);
    // An offset past the end is held to the block's last frame, so 300 in a block of 256 gives 255
    // and never an index outside the buffer.
    EXPECT_EQ(midi_frame(300, 256), 255);
}

// The ring holds all three messages it was sized for. When it is full, push refuses the new
// message and leaves the queued ones alone, so 0, 1 and 2 survive while 3 and 4 are counted as
// dropped.
TEST(SequencerHandOver, AFullRingDropsAndCountsAndKeepsTheOrder) {
    midi_event_queue q(3);
    timed_midi m;
    for (uint8_t i = 0; i < 5; ++i) {
        m.data[1] = i;
        EXPECT_EQ(q.push(m), i < 3);
    }
    EXPECT_EQ(q.take_dropped(), 2u);
    // Taking the count also clears it, so each drop is reported once.
    EXPECT_EQ(q.take_dropped(), 0u);
    for (uint8_t i = 0; i < 3; ++i) {
        // An empty ring gives a null front, so this must stop the test before the next line
        // dereferences it.
        ASSERT_NE(q.front(), nullptr);
        EXPECT_EQ(q.front()->data[1], i);
        q.pop();
    }
    EXPECT_EQ(q.front(), nullptr);
}

// Two threads through a small ring: every message arrives once, in order (ThreadSanitizer
// checks the hand-over's memory order).
TEST(SequencerHandOver, ProducerAndConsumerThreadsLoseAndReorderNothing) {
    // With 16 places for 200000 messages, the indices go round the ring thousands of times.
    midi_event_queue q(16);
    constexpr uint32_t kCount = 200000;
    std::thread producer([&] {
        timed_midi m;
        for (uint32_t i = 0; i < kCount;) {
            m.offset = i;
            // The counter moves on only after a successful push, so a refused message is tried
            // again with the same offset and the sequence has no gaps of the producer's making.
            if (q.push(m))
                ++i;
            else
                std::this_thread::yield();
        }
    });
    uint32_t expected = 0;
    bool in_order = true;
    while (expected < kCount) {
        const timed_midi* m = q.front();
        if (!m) {
            std::this_thread::yield();
            continue;
        }
        // The offset is read before pop, because pop hands the slot back to the producer, which
        // may overwrite it. The result is gathered in a flag since a fatal assertion here would
        // leave the function with the thread still joinable, and destroying such a thread ends the
        // program.
        in_order = in_order && m->offset == expected;
        ++expected;
        q.pop();
    }
    producer.join();
    EXPECT_TRUE(in_order);
    EXPECT_EQ(q.front(), nullptr);
}

TEST(Options, CommandLines) {
    struct row {
        std::vector<const char*> args;
        bool ok;
        bool no_gui, connect, reset, has_seed;
        uint32_t seed;
    };
    // The seed must fill a uint32_t exactly: 4294967295 is the largest accepted and 4294967296 is
    // refused rather than wrapped to 0. Signs, trailing letters, an empty value and a missing
    // value are refused too. In rows with ok false the remaining columns are not compared.
    const row rows[] = {
        {{}, true, false, false, false, false, 0},
        {{"--no-gui", "--connect", "--reset"}, true, true, true, true, false, 0},
        {{"--seed", "42"}, true, false, false, false, true, 42},
        {{"--seed=4294967295"}, true, false, false, false, true, 4294967295u},
        {{"--seed", "4294967296"}, false, false, false, false, false, 0},
        {{"--seed", "-1"}, false, false, false, false, false, 0},
        {{"--seed", "12x"}, false, false, false, false, false, 0},
        {{"--seed", ""}, false, false, false, false, false, 0},
        {{"--seed"}, false, false, false, false, false, 0},
        {{"--frobnicate"}, false, false, false, false, false, 0},
    };
    for (const row& r : rows) {
        // The parser gets a full argv, program name first, as main would.
        std::vector<const char*> argv = {"mallowgrove"};
        argv.insert(argv.end(), r.args.begin(), r.args.end());
        standalone_options o;
        std::string problem;
        const bool ok = parse_options(static_cast<int>(argv.size()), argv.data(), &o, &problem);
        const std::string line = argv.size() > 1 ? argv[1] : "(none)";
        ASSERT_EQ(ok, r.ok) << line << ": " << problem;
        if (!ok) {
            // A refusal must come with a reason, and one without a line break, so that it can be
            // printed as a single line.
            EXPECT_FALSE(problem.empty());
            EXPECT_EQ(problem.find('\n'), std::string::npos);
            continue;
        }
        EXPECT_EQ(o.no_gui, r.no_gui) << line;
        EXPECT_EQ(o.connect, r.connect) << line;
        EXPECT_EQ(o.reset, r.reset) << line;
        EXPECT_EQ(o.has_seed, r.has_seed) << line;
        EXPECT_EQ(o.seed, r.seed) << line;
    }
    standalone_options o;
    std::string problem;
    const char* help[] = {"mallowgrove", "--help"};
    ASSERT_TRUE(parse_options(2, help, &o, &problem));
    EXPECT_TRUE(o.help);
}

// HOME is set first because the last three cases fall back to it. The environment belongs to the
// whole process, so each case sets or removes XDG_CONFIG_HOME itself before asking again.
TEST(SettingsFolder, FollowsXdgConfigHomeAndFallsBackToDotConfig) {
    test_support::set_env("HOME", "/home/organist");
    test_support::set_env("XDG_CONFIG_HOME", "/tmp/elsewhere");
    EXPECT_EQ(settings_directory(), "/tmp/elsewhere/mallowgrove");
    // A relative or empty XDG_CONFIG_HOME is to be ignored.
    test_support::set_env("XDG_CONFIG_HOME", "relative/dir");
    EXPECT_EQ(settings_directory(), "/home/organist/.config/mallowgrove");
    test_support::set_env("XDG_CONFIG_HOME", "");
    EXPECT_EQ(settings_directory(), "/home/organist/.config/mallowgrove");
    test_support::unset_env("XDG_CONFIG_HOME");
    EXPECT_EQ(settings_directory(), "/home/organist/.config/mallowgrove");
}

// googletest builds a new fixture for every test, so each one starts with its own temporary folder
// and no settings from another.
class Settings : public ::testing::Test {
  protected:
    test_support::ScopedTempCwd cwd;
    player_ptr make_player() {
        player_ptr p(player_create());
        // This is EXPECT, not ASSERT, because a fatal assertion can only be used in a function
        // returning void.
        EXPECT_NE(p, nullptr);
        return p;
    }
    std::string path() const { return cwd.path() + "/config/mallowgrove/settings"; }
};

TEST_F(Settings, ValuesAndAssignmentsComeBackInANewInstrument) {
    auto first = make_player();
    const int volume = OSTREL_PARAM_VOLUME;
    const int contour = OSTREL_PARAM_CONTOUR;
    player_set_parameter(first.get(), volume, 0.25f, ostrel_source::panel);
    player_set_parameter(first.get(), contour, 0.75f, ostrel_source::panel);
    control* first_registry = ostrel_registry(first->instrument.get());
    // The controller assignment is stored straight in the registry, beside the values set through
    // the player, so the capture below has to collect both.
    first_registry->parameters[contour]->midi_cc.store(21);
    first_registry->parameters[contour]->midi_channel.store(5);
    program_ptr saved = player_capture(first.get());
    // The folder does not exist yet: it is made.
    ASSERT_TRUE(settings_save(path(), saved.get()));

    auto second = make_player();
    // Loading fills in an existing program, so one is captured from the second player first. The
    // file reaches the instrument only through player_restore.
    program_ptr loaded = player_capture(second.get());
    ASSERT_EQ(settings_load(path(), loaded.get()), settings_read::loaded);
    player_restore(second.get(), *loaded);
    EXPECT_FLOAT_EQ(ostrel_get_parameter(second->instrument.get(), volume), 0.25f);
    EXPECT_FLOAT_EQ(ostrel_get_parameter(second->instrument.get(), contour), 0.75f);
    control* second_registry = ostrel_registry(second->instrument.get());
    EXPECT_EQ(second_registry->parameters[contour]->midi_cc.load(), 21u);
    EXPECT_EQ(second_registry->parameters[contour]->midi_channel.load(), 5u);
    // Nothing but the file is left behind (the temporary was renamed onto it).
    std::vector<unsigned char> bytes = test_support::read_file(path());
    EXPECT_FALSE(bytes.empty());
    std::vector<std::string> names;
    DIR* dir = opendir((cwd.path() + "/config/mallowgrove").c_str());
    ASSERT_NE(dir, nullptr);
    while (const dirent* e = readdir(dir))
        if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(dir);
    EXPECT_EQ(names, std::vector<std::string>{"settings"});
}

TEST_F(Settings, AMissingFileIsNoErrorAndADamagedOneIsIgnored) {
    auto p = make_player();
    program_ptr prog = player_capture(p.get());
    const std::vector<float> before = prog->parameter_value;
    EXPECT_EQ(settings_load(path(), prog.get()), settings_read::absent);

    // The damaged files are made from a valid serialized program, so cut, foreign and padded each
    // differ from a good file in one respect only.
    std::vector<uint8_t> good;
    program_to_state(prog.get(), &good);
    struct row {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    std::vector<uint8_t> cut(good.begin(), good.end() - 3);
    std::vector<uint8_t> foreign = good;
    foreign[0] = 'X';
    std::vector<uint8_t> padded = good;
    // A single extra byte is enough to be refused: the data must end where the program does.
    padded.push_back(0);
    const row rows[] = {
        {"empty", {}},
        {"cut short", cut},
        {"another magic", foreign},
        {"padded", padded},
        {"huge", std::vector<uint8_t>(200000, 'M')},
    };
    // This save creates the folders, so write_file below only has to replace the file.
    ASSERT_TRUE(settings_save(path(), prog.get()));
    for (const row& r : rows) {
        ASSERT_TRUE(test_support::write_file(path(), r.bytes.data(), r.bytes.size()));
        // Every value is set to 0.5 before each load, so a reader that stored some values before
        // noticing the damage would be caught by the comparison with untouched.
        prog->parameter_value.assign(prog->parameter_value.size(), 0.5f);
        const std::vector<float> untouched = prog->parameter_value;
        // Both streams are captured and joined, so the test does not depend on which one carries
        // the message. Capture ends before the checks, keeping their own output out of the count.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const settings_read got = settings_load(path(), prog.get());
        const std::string said =
            testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
        EXPECT_EQ(got, settings_read::damaged) << r.what;
        EXPECT_EQ(prog->parameter_value, untouched) << r.what;
        // One line, naming the file.
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << r.what << ": " << said;
        EXPECT_NE(said.find(path()), std::string::npos) << r.what << ": " << said;
    }
}

// The regular file named config takes the place of the parent folder, so the folder beneath it
// cannot be created. The save must then return false and print exactly one line.
TEST_F(Settings, AFolderThatCannotBeMadeIsReportedAndNothingIsWritten) {
    auto p = make_player();
    program_ptr prog = player_capture(p.get());
    // A file where the folder should be.
    ASSERT_TRUE(test_support::write_file(cwd.path() + "/config", "x", 1));
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(settings_save(path(), prog.get()));
    const std::string said =
        testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
}

}  // namespace
