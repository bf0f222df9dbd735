// The program end to end under a dummy JACK server that each test starts and stops itself:
// notes from a test client played at the plug-in's pitch and level, the settings kept across
// runs, a damaged settings file, the missing server and sequencer, and its own window on a
// private X server (the panel as the plug-in draws it; the menu's quit entry and the window
// manager's close button, each ending cleanly with the settings saved).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <jack/midiport.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Xlib last: its macros (None, Bool, Status) clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "../host/pitch.h"
#include "control/control.h"
#include "host/vst_host.h"
#include "jack_session/jack_session.h"
#include "program/program.h"
#include "standalone/player.h"
#include "support.h"
#include "vst/gui/gui.h"
#include "vst/kit/aeffeditor.h"
#include "vst/panel_host.h"
#include "x11/x11_host.h"

namespace {

using namespace std::chrono_literals;

constexpr uint32_t kRate = 48000;  // hertz
constexpr uint32_t kPeriod = 256;  // frames
constexpr const char* kSeed = "1234";

std::string slurp(const std::string& path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

size_t count_lines_with(const std::string& text, const std::string& part) {
    size_t n = 0;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) n += line.find(part) != std::string::npos;
    return n;
}

using test_support::dummy_server;
using test_support::session_lock;
using test_support::spawn;
using test_support::wait_exit;

struct note_event {
    uint32_t frame;  // from the start of the capture
    uint8_t data[3];
};

// The test's own JACK client: sends scheduled MIDI to the program and records its outputs.
class probe_client {
  public:
    probe_client(const std::string& server, uint32_t capture_frames,
                 std::vector<note_event> schedule)
        : schedule_(std::move(schedule)) {
        capture_[0].assign(capture_frames, 0.0f);
        capture_[1].assign(capture_frames, 0.0f);
        ports_.open("mallowgrove-test-probe", server, process, this);
    }
    bool ok() const { return ports_.ok(); }
    // Wires the program's ports to ours.
    bool connect(const std::string& program) { return ports_.connect(program); }
    // Starts the schedule and the capture at the next cycle and waits for the capture to fill.
    bool run(std::chrono::milliseconds timeout) {
        armed_.store(true);
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (!done_.load() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(10ms);
        return done_.load();
    }
    const std::vector<float>& capture(int channel) const { return capture_[channel]; }
    jack_client_t* client() const { return ports_.client; }
    // A fresh capture of `frames` from the next cycle, with no further events; call after run.
    bool run_again(uint32_t frames, std::chrono::milliseconds timeout) {
        armed_.store(false);
        for (auto& c : capture_) c.assign(frames, 0.0f);
        schedule_.clear();
        next_ = 0;
        frame_ = 0;
        done_.store(false);
        return run(timeout);
    }

  private:
    static int process(jack_nframes_t n, void* arg) {
        probe_client* self = static_cast<probe_client*>(arg);
        void* midi = jack_port_get_buffer(self->ports_.midi, n);
        jack_midi_clear_buffer(midi);
        if (!self->armed_.load() || self->done_.load()) return 0;
        const uint64_t start = self->frame_;
        while (self->next_ < self->schedule_.size() &&
               self->schedule_[self->next_].frame < start + n) {
            const note_event& e = self->schedule_[self->next_++];
            const size_t size = (e.data[0] & 0xF0) == 0xC0 ? 2 : 3;
            jack_midi_event_write(midi, static_cast<jack_nframes_t>(e.frame - start), e.data, size);
        }
        for (int c = 0; c < 2; ++c) {
            const float* in =
                static_cast<const float*>(jack_port_get_buffer(self->ports_.in[c], n));
            for (jack_nframes_t i = 0; i < n && start + i < self->capture_[c].size(); ++i)
                self->capture_[c][start + i] = in[i];
        }
        self->frame_ += n;
        if (self->frame_ >= self->capture_[0].size()) self->done_.store(true);
        return 0;
    }

    std::vector<note_event> schedule_;
    size_t next_ = 0;
    uint64_t frame_ = 0;
    std::vector<float> capture_[2];
    std::atomic<bool> armed_{false}, done_{false};
    test_support::probe_ports ports_;  // last: closed before what its callback reads
};

class Session : public ::testing::Test {
  protected:
    session_lock lock;
    test_support::ScopedTempCwd cwd;
    std::unique_ptr<dummy_server> server;
    pid_t child = -1;
    std::string out_path, err_path;
    // What the program said on either stream (its lines go to stderr; the engine's may not).
    std::string said() const { return slurp(out_path) + slurp(err_path); }
    int runs = 0;
    // The file size limit of the next start (bytes); its output then comes through a pipe,
    // copied into the output file by `pump`.
    rlim_t file_limit = RLIM_INFINITY;
    std::thread pump;

    // The server's rate for this test (hertz).
    virtual uint32_t rate() const { return kRate; }

    void SetUp() override {
        // libjack's own complaints while the server is still starting.
        jack_set_error_function([](const char*) {});
        jack_set_info_function([](const char*) {});
        server = std::make_unique<dummy_server>(cwd.path(), rate(), kPeriod);
        ASSERT_TRUE(server->ready())
            << "jackd did not start (scripts/lib/common.sh installs jackd2): " << server->log();
        // No sequencer whatever this machine has: alsa-lib finds no "default" in an empty
        // configuration.
        test_support::write_file(cwd.path() + "/alsa.conf", "", 0);
    }
    void TearDown() override {
        if (child > 0) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
        }
        end_pump();
    }

    // Once the child has ended, the pipe reaches its end and the copy is complete.
    void end_pump() {
        if (pump.joinable()) pump.join();
    }

    std::string settings_file() const { return cwd.path() + "/config/mallowgrove/settings"; }

    // Starts the program and waits until it plays; its JACK client name.
    std::string start(std::vector<std::string> args, const std::vector<std::string>& env = {}) {
        ++runs;
        out_path = cwd.path() + "/run" + std::to_string(runs) + ".out";
        err_path = cwd.path() + "/run" + std::to_string(runs) + ".err";
        args.insert(args.begin(), MALLOWGROVE_PATH);
        std::vector<std::string> environment = {"JACK_DEFAULT_SERVER=" + server->name(),
                                                "XDG_CONFIG_HOME=" + cwd.path() + "/config",
                                                "ALSA_CONFIG_PATH=" + cwd.path() + "/alsa.conf"};
        environment.insert(environment.end(), env.begin(), env.end());
        if (file_limit == RLIM_INFINITY) {
            child = spawn(args, environment, out_path, err_path);
        } else {
            int output[2];
            if (pipe(output) != 0) return std::string();
            child = spawn(args, environment, out_path, err_path, output, file_limit);
            close(output[1]);
            test_support::write_file(err_path, "", 0);
            pump = std::thread([fd = output[0], path = out_path] {
                FILE* copy = std::fopen(path.c_str(), "w");
                char buffer[4096];
                ssize_t n;
                while ((n = read(fd, buffer, sizeof buffer)) > 0) {
                    if (copy) std::fwrite(buffer, 1, static_cast<size_t>(n), copy);
                    if (copy) std::fflush(copy);
                }
                if (copy) std::fclose(copy);
                close(fd);
            });
        }
        const std::string marker = " as JACK client \"";  // playing, or silent
        for (int i = 0; i < 500; ++i) {
            const std::string out = said();
            const size_t at = out.find(marker);
            if (at != std::string::npos) {
                const size_t from = at + marker.size();
                return out.substr(from, out.find('"', from) - from);
            }
            if (waitpid(child, nullptr, WNOHANG) == child) {
                child = -1;
                break;
            }
            std::this_thread::sleep_for(10ms);
        }
        ADD_FAILURE() << "the program did not start playing: " << slurp(out_path)
                      << slurp(err_path);
        return std::string();
    }

    // Waits for the program to end by itself; its exit status.
    int wait_for_exit() {
        if (child <= 0) return -2;
        const int status = wait_exit(child, 10000ms);
        child = -1;
        end_pump();
        return status;
    }

    // SIGTERM, as a service manager would send; the exit status.
    int stop() {
        if (child <= 0) return -2;  // it never started, or ended by itself
        kill(child, SIGTERM);
        const int status = wait_exit(child, 10000ms);
        child = -1;
        end_pump();
        return status;
    }

    // Runs the program with `args`, plays `schedule` into it and records `frames` of output.
    std::unique_ptr<probe_client> play(const std::vector<std::string>& args,
                                       std::vector<note_event> schedule, uint32_t frames) {
        const std::string name = start(args);
        auto probe = std::make_unique<probe_client>(server->name(), frames, std::move(schedule));
        EXPECT_TRUE(probe->ok());
        EXPECT_FALSE(name.empty());
        if (name.empty() || !probe->ok()) return nullptr;
        EXPECT_TRUE(probe->connect(name));
        EXPECT_TRUE(probe->run(20000ms)) << "the dummy server's cycles did not run";
        return probe;
    }

    // The settings file's value of a parameter (by name); NaN when the file is no valid state.
    float saved_value(const char* name, const std::string& file = std::string()) {
        int index = -1;
        for (int i = 0; i < OSTREL_NB_PARAMETERS; ++i)
            if (std::string(ostrel_parameter_table[i].name) == name) index = i;
        program_ptr prog(program_create("check", OSTREL_NB_PARAMETERS));
        const std::vector<unsigned char> bytes =
            test_support::read_file(file.empty() ? settings_file() : file);
        float v = NAN;
        if (index >= 0 && program_from_state(prog.get(), bytes.data(), bytes.size()))
            v = prog->parameter_value[static_cast<size_t>(index)];
        return v;
    }
};

// The plug-in's render of the same events, at the server's rate and period, from the same seed.
std::vector<std::vector<float>> plugin_render(const std::vector<note_event>& schedule,
                                              uint32_t frames) {
    test_support::set_env("OSTREL_SEED", kSeed);
    std::string error;
    auto plugin = ostrel_host::vst_host_plugin::load(OSTREL_PLUGIN_SO, &error, kRate, kPeriod);
    std::vector<std::vector<float>> out(2);
    if (!plugin) {
        ADD_FAILURE() << error;
        return out;
    }
    plugin->open();
    plugin->set_sample_rate(static_cast<float>(kRate));
    plugin->set_block_size(kPeriod);
    plugin->mains_changed(true);
    plugin->start_process();
    size_t next = 0;
    ostrel_host::vst_event_list events;
    for (uint32_t start = 0; start < frames; start += kPeriod) {
        events.clear();
        while (next < schedule.size() && schedule[next].frame < start + kPeriod) {
            const note_event& e = schedule[next++];
            events.add_midi(static_cast<VstInt32>(e.frame - start), e.data[0], e.data[1],
                            e.data[2]);
        }
        plugin->process_events(events);
        plugin->process(kPeriod);
        for (int c = 0; c < 2; ++c)
            out[c].insert(out[c].end(), plugin->output(c), plugin->output(c) + kPeriod);
    }
    return out;
}

double rms_db(const float* x, size_t n) {
    double sum = 0.0;
    for (size_t i = 0; i < n; ++i) sum += double(x[i]) * x[i];
    return 10.0 * std::log10(sum / double(n) + 1e-30);
}

TEST_F(Session, NotesFromJackMidiSoundAtThePluginsPitchAndLevelWithoutASequencer) {
    // Two notes, each held 0.6 s; the manual sounds them an octave above their MIDI names.
    const uint32_t second = kRate;
    const std::vector<note_event> schedule = {
        {second / 10, {0x90, 57, 100}},
        {second / 10 + 6 * second / 10, {0x80, 57, 0}},
        {second, {0x90, 69, 100}},
        {second + 6 * second / 10, {0x80, 69, 0}},
    };
    const uint32_t frames = 18 * second / 10;
    auto probe = play({"--no-gui", "--seed", kSeed}, schedule, frames);
    ASSERT_TRUE(probe);
    EXPECT_EQ(stop(), 0);
    const std::string out = slurp(err_path);
    EXPECT_EQ(count_lines_with(out, "no ALSA sequencer"), 1u) << out;
    EXPECT_EQ(count_lines_with(slurp(out_path), "mallowgrove"), 0u) << "its lines go to stderr";

    const auto reference = plugin_render(schedule, frames);
    ASSERT_GE(reference[0].size(), size_t(frames));
    struct note {
        uint32_t on;
        double hz;
    };
    // Windows from 0.25 s to 0.55 s after each note-on: the attack is over, the release is
    // still to come, and a period or two of the graph's latency does not matter.
    for (const note n : {note{second / 10, 440.0}, note{second, 880.0}}) {
        const size_t from = n.on + second / 4, len = 3 * second / 10;
        for (int c = 0; c < 2; ++c) {
            const float* ours = probe->capture(c).data() + from;
            const float* theirs = reference[c].data() + from;
            const double ours_hz = test_pitch::fundamental(ours, len, kRate, 50.0, 2000.0);
            const double theirs_hz = test_pitch::fundamental(theirs, len, kRate, 50.0, 2000.0);
            EXPECT_NEAR(ours_hz / n.hz, 1.0, 0.02) << "output " << c + 1 << ": " << ours_hz;
            EXPECT_NEAR(ours_hz / theirs_hz, 1.0, 0.002) << "output " << c + 1;
            const double ours_db = rms_db(ours, len), theirs_db = rms_db(theirs, len);
            EXPECT_GT(theirs_db, -60.0) << "the reference is silent";
            EXPECT_NEAR(ours_db, theirs_db, 0.5) << "output " << c + 1 << " at " << n.hz << " Hz";
            std::printf("%g Hz, output %d: %.3f Hz (plug-in %.3f Hz), %.2f dB (plug-in %.2f dB)\n",
                        n.hz, c + 1, ours_hz, theirs_hz, ours_db, theirs_db);
        }
    }
    // Silence before the first note and after the last release.
    EXPECT_LT(rms_db(probe->capture(0).data(), second / 20), -100.0);
}

// With --connect the outputs also go to the system's playback ports. The server's period
// quadrupled under a held note (beyond any block the organ has prepared for): the note goes on
// at the same pitch and level.
TEST_F(Session, ConnectsToPlaybackAndABufferSizeChangeKeepsAHeldNotesPitchAndLevel) {
    const std::vector<note_event> schedule = {{0, {0x90, 69, 100}}};
    auto probe = play({"--no-gui", "--connect"}, schedule, kRate / 2);
    ASSERT_TRUE(probe);
    for (const char* pair : {"out_1 system:playback_1", "out_2 system:playback_2"}) {
        const std::string ours = std::string("mallowgrove:") + std::string(pair).substr(0, 5);
        const std::string theirs = std::string(pair).substr(6);
        const jack_port_t* port = jack_port_by_name(probe->client(), ours.c_str());
        ASSERT_NE(port, nullptr) << ours;
        EXPECT_TRUE(jack_port_connected_to(port, theirs.c_str())) << ours << " to " << theirs;
    }
    EXPECT_EQ(count_lines_with(said(), "2 audio outputs connected"), 1u);
    const size_t len = kRate / 5;
    const std::vector<float> before(probe->capture(0).end() - len, probe->capture(0).end());
    ASSERT_EQ(jack_set_buffer_size(probe->client(), 4 * kPeriod), 0);
    ASSERT_TRUE(probe->run_again(kRate / 2, 20000ms));
    const std::vector<float> after(probe->capture(0).end() - len, probe->capture(0).end());
    EXPECT_EQ(stop(), 0);
    const double before_hz = test_pitch::fundamental(before.data(), len, kRate, 50.0, 2000.0);
    const double after_hz = test_pitch::fundamental(after.data(), len, kRate, 50.0, 2000.0);
    EXPECT_NEAR(after_hz / before_hz, 1.0, 0.002);
    EXPECT_GT(rms_db(before.data(), len), -60.0);
    EXPECT_NEAR(rms_db(after.data(), len), rms_db(before.data(), len), 0.5);
}

// A rate the organ has no tables for: silence, and one line saying so.
class SessionAtAnUnsupportedRate : public Session {
  protected:
    uint32_t rate() const override { return 32000; }
};

TEST_F(SessionAtAnUnsupportedRate, IsSilentAndSaysSoInOneLine) {
    auto probe = play({"--no-gui"}, {{0, {0x90, 69, 100}}}, 32000 / 2);
    ASSERT_TRUE(probe);
    EXPECT_EQ(stop(), 0);
    for (int c = 0; c < 2; ++c) {
        const std::vector<float>& x = probe->capture(c);
        EXPECT_EQ(std::count(x.begin(), x.end(), 0.0f), static_cast<long>(x.size()))
            << "output " << c + 1;
    }
    const std::string out = said();
    // One line that says what happens: silent, why, and what to do.
    EXPECT_EQ(count_lines_with(out, "32000 Hz"), 1u) << out;
    EXPECT_EQ(count_lines_with(out, "playing"), 0u) << out;
    EXPECT_EQ(count_lines_with(out, "mallowgrove: silent as JACK client \""), 1u) << out;
    EXPECT_EQ(count_lines_with(out,
                               "\": the server runs at 32000 Hz, and the organ plays only at "
                               "22050, 44100, 48000, 88200, 96000, 176400 or 192000 Hz"),
              1u)
        << out;
}

TEST_F(Session, SettingsSurviveARestartAndResetStartsFromTheDefaults) {
    // Volume (controller 7) and Contour (86) moved from the keyboard.
    const std::vector<note_event> moves = {{100, {0xB0, 7, 32}}, {200, {0xB0, 86, 100}}};
    ASSERT_TRUE(play({"--no-gui"}, moves, kRate / 10));
    EXPECT_EQ(stop(), 0);
    EXPECT_NEAR(saved_value("Volume"), 32.0f / 127.0f, 1e-6f);
    EXPECT_NEAR(saved_value("Contour"), 100.0f / 127.0f, 1e-6f);

    // Restored on start (and saved again on exit).
    start({"--no-gui"});
    EXPECT_EQ(stop(), 0);
    EXPECT_NEAR(saved_value("Volume"), 32.0f / 127.0f, 1e-6f);

    const float volume = ostrel_parameter_table[OSTREL_PARAM_VOLUME].default_value;
    start({"--no-gui", "--reset"});
    EXPECT_EQ(stop(), 0);
    EXPECT_FLOAT_EQ(saved_value("Volume"), volume);
}

TEST_F(Session, AServerThatStopsEndsTheProgramInOneLineWithTheSettingsSaved) {
    start({"--no-gui"});
    server->stop();
    // The exit itself is the event waited for, however long a busy machine takes the program
    // to close its client and save (ctest's timeout ends one that would never exit).
    int status = 0;
    pid_t ended = -1;
    do {
        ended = waitpid(child, &status, 0);
    } while (ended < 0 && errno == EINTR);
    ASSERT_EQ(ended, child);
    child = -1;
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const std::string out = said();
    EXPECT_EQ(count_lines_with(out, "the JACK server has stopped"), 1u) << out;
    EXPECT_FALSE(std::isnan(saved_value("Volume")));
}

// A settings file that did not load is kept as it was, for what it may hold; the session saves
// beside it and says so in its one line. A named pipe in its place is not waited on.
TEST_F(Session, ASettingsFileThatDidNotLoadIsKeptAndTheSessionSavesBesideIt) {
    ASSERT_EQ(mkdir((cwd.path() + "/config").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((cwd.path() + "/config/mallowgrove").c_str(), 0700), 0);
    const std::string fallback = settings_file() + ".new";
    struct row {
        const char* what;
        std::string bytes;  // empty: a named pipe
        const char* reason;
    };
    const row rows[] = {
        {"damaged", std::string("MGst\x01\0\0\0not an image at all", 27), "ignored: "},
        {"from a newer version", std::string("MGst\x02\0\0\0", 8),
         "ignored: saved state rejected: version 2"},
        {"a named pipe", std::string(), "ignored: not a regular file"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        std::remove(settings_file().c_str());
        std::remove(fallback.c_str());
        if (r.bytes.empty()) {
            ASSERT_EQ(mkfifo(settings_file().c_str(), 0600), 0);
        } else {
            ASSERT_TRUE(test_support::write_file(settings_file(), r.bytes.data(), r.bytes.size()));
        }
        // Volume moved from the keyboard during the session.
        ASSERT_TRUE(play({"--no-gui"}, {{100, {0xB0, 7, 32}}}, kRate / 10));
        EXPECT_EQ(stop(), 0);
        const std::string out = said();
        EXPECT_EQ(count_lines_with(out, "settings"), 1u) << out;
        EXPECT_EQ(count_lines_with(out, settings_file() + " " + r.reason), 1u) << out;
        EXPECT_EQ(count_lines_with(out,
                                   "kept as it is and this session's settings will be saved "
                                   "to " +
                                       fallback),
                  1u)
            << out;
        if (r.bytes.empty()) {
            struct stat st;
            ASSERT_EQ(lstat(settings_file().c_str(), &st), 0);
            EXPECT_TRUE(S_ISFIFO(st.st_mode));
        } else {
            const std::vector<unsigned char> kept = test_support::read_file(settings_file());
            EXPECT_EQ(std::string(kept.begin(), kept.end()), r.bytes);
        }
        EXPECT_NEAR(saved_value("Volume", fallback), 32.0f / 127.0f, 1e-6f);
    }
}

// A file size limit reached while saving (ulimit -f below the state's size): the save fails
// with its reason and a non-zero status, the old file stays as it was and no temporary file
// is left, instead of the limit's signal ending the program silently.
TEST_F(Session, ASaveThatFailsKeepsTheOldFileAndEndsNonZero) {
    start({"--no-gui"});
    EXPECT_EQ(stop(), 0);
    const std::vector<unsigned char> before = test_support::read_file(settings_file());
    ASSERT_FALSE(before.empty());
    file_limit = 64;
    ASSERT_TRUE(play({"--no-gui"}, {{100, {0xB0, 7, 32}}}, kRate / 10));
    EXPECT_EQ(stop(), 1);
    const std::string out = said();
    EXPECT_EQ(count_lines_with(out, "mallowgrove: settings not saved to " + settings_file() +
                                        ": File too large"),
              1u)
        << out;
    EXPECT_EQ(test_support::read_file(settings_file()), before);
    std::vector<std::string> names;
    for (const auto& entry :
         std::filesystem::directory_iterator(cwd.path() + "/config/mallowgrove"))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"settings"});
}

// The panel on its own, for the picture it draws at rest.
class quiet_host : public panel_host {
  public:
    void panelParameterChanged(VstInt32, float) override {}
    void panelCommand(VstInt32, float) override {}
    void panic() override {}
    void setOutputMode(int) override {}
    void setProgram(VstInt32) override {}
    void storeCurrentProg() override {}
    void ProgBankLoad(const char*) override {}
    void ProgBankSave(const char*) override {}
    void ProgLoad(const char*) override {}
    void ProgSave(const char*) override {}
    int32_t takeMidiEvents() override { return 0; }
};

void close_button(Display* d, Window w) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, w, False, NoEventMask, &e);
    XFlush(d);
}

TEST_F(Session, ItsWindowShowsThePanelAndEndsFromTheMenuOrTheCloseButton) {
    editor_test::xvfb_server x;
    ASSERT_TRUE(x.running()) << "Xvfb did not start";
    Display* d = XOpenDisplay(x.display.c_str());
    ASSERT_NE(d, nullptr);

    // The panel at rest, drawn headless by the same panel code.
    player* p = player_create();
    quiet_host host;
    std::unique_ptr<AEffEditor> editor(
        create_organ_editor(&host, nullptr, ostrel_registry(p->instrument.get())));
    ASSERT_TRUE(editor && editor->open(nullptr));
    AEffGUIEditor* gui = dynamic_cast<AEffGUIEditor*>(editor.get());
    ASSERT_NE(gui, nullptr);
    gui->idle();
    const gui_canvas& canvas = gui->getFrame()->getCanvas();

    enum { kMenuQuit, kCloseButton };
    for (const int way : {kMenuQuit, kCloseButton}) {
        start({"--seed", "7"}, {"DISPLAY=" + x.display});
        Window w = 0;
        XWindowAttributes attributes{};
        for (int i = 0; i < 300; ++i) {
            w = editor_test::find_named(d, DefaultRootWindow(d), "Mallowgrove");
            if (w && XGetWindowAttributes(d, w, &attributes) && attributes.map_state == IsViewable)
                break;
            std::this_thread::sleep_for(10ms);
        }
        ASSERT_NE(w, 0u) << "no window named Mallowgrove";
        EXPECT_EQ(attributes.width, canvas.width);
        EXPECT_EQ(attributes.height, canvas.height);
        if (way == kMenuQuit) {
            // What is on screen is the panel's picture (give its first drawing a moment).
            long differences = -1;
            for (int i = 0; i < 100 && differences != 0; ++i) {
                XImage* image =
                    XGetImage(d, w, 0, 0, canvas.width, canvas.height, AllPlanes, ZPixmap);
                ASSERT_NE(image, nullptr);
                differences = 0;
                for (int y = 0; y < canvas.height; ++y)
                    for (int xx = 0; xx < canvas.width; ++xx)
                        differences +=
                            (XGetPixel(image, xx, y) & 0xFFFFFF) !=
                            (canvas.pixels[static_cast<size_t>(y * canvas.width + xx)] & 0xFFFFFF);
                XDestroyImage(image);
                if (differences) std::this_thread::sleep_for(20ms);
            }
            EXPECT_EQ(differences, 0) << "pixels that differ from the panel's own drawing";
            // A right click on the background opens the menu; it is placed to fit inside the
            // panel, so at the bottom it opens upwards: its two columns of 16 rows of 22 pixels
            // end at the panel's bottom edge, and quit is the eighth row of the first column.
            editor_test::click(d, w, 20, canvas.height - 10, Button3);
            editor_test::click(d, w, 60, canvas.height - 16 * 22 + 7 * 22 + 11, Button1);
        } else {
            close_button(d, w);
        }
        EXPECT_EQ(wait_for_exit(), 0) << (way == kMenuQuit ? "menu quit" : "close button");
        EXPECT_FALSE(std::isnan(saved_value("Volume"))) << "settings saved on the way out";
        std::remove(settings_file().c_str());
    }
    editor->close();
    editor.reset();
    player_free(p);
    XCloseDisplay(d);
}

// Another client kills the window's connection (as xkill does): the program saves the
// settings and ends with status 1 and one line, instead of Xlib's default ending it on the
// spot with the settings lost.
TEST_F(Session, ABrokenXConnectionEndsTheProgramWithTheSettingsSaved) {
    editor_test::xvfb_server x;
    ASSERT_TRUE(x.running()) << "Xvfb did not start";
    Display* d = XOpenDisplay(x.display.c_str());
    ASSERT_NE(d, nullptr);
    const std::string name = start({"--seed", "7"}, {"DISPLAY=" + x.display});
    ASSERT_FALSE(name.empty());
    // Volume moved from the keyboard: the settings saved on the way out hold it.
    auto probe = std::make_unique<probe_client>(server->name(), kRate / 10,
                                                std::vector<note_event>{{100, {0xB0, 7, 32}}});
    ASSERT_TRUE(probe->ok());
    ASSERT_TRUE(probe->connect(name));
    ASSERT_TRUE(probe->run(20000ms));
    Window w = 0;
    for (int i = 0; i < 300 && !w; ++i) {
        w = editor_test::find_named(d, DefaultRootWindow(d), "Mallowgrove");
        if (!w) std::this_thread::sleep_for(10ms);
    }
    ASSERT_NE(w, 0u) << "no window named Mallowgrove";
    XKillClient(d, w);
    XSync(d, False);
    EXPECT_EQ(wait_for_exit(), 1);
    const std::string out = said();
    EXPECT_EQ(count_lines_with(out, "the connection to the X server is lost"), 1u) << out;
    EXPECT_NEAR(saved_value("Volume"), 32.0f / 127.0f, 1e-6f) << out << slurp(err_path);
    XCloseDisplay(d);
}

TEST(SessionWithoutServer, SaysInOneLineHowToStartOne) {
    session_lock lock;
    test_support::ScopedTempCwd cwd;
    const std::string out = cwd.path() + "/out", err = cwd.path() + "/err";
    const pid_t pid = spawn({MALLOWGROVE_PATH, "--no-gui"},
                            {"JACK_DEFAULT_SERVER=mallowgrove-absent-" + std::to_string(getpid()),
                             "XDG_CONFIG_HOME=" + cwd.path()},
                            out, err);
    EXPECT_EQ(wait_exit(pid, 10000ms), 1);
    const std::string said = slurp(err);
    EXPECT_EQ(count_lines_with(said, "no JACK server is running"), 1u) << said;
    EXPECT_EQ(count_lines_with(said, "jackd"), 1u) << said;
    EXPECT_EQ(count_lines_with(slurp(out), "mallowgrove"), 0u) << "its lines go to stderr";
    // Nothing ran, so nothing is saved.
    EXPECT_NE(access((cwd.path() + "/mallowgrove/settings").c_str(), F_OK), 0);
}

TEST(SessionOptions, HelpVersionAndABadOption) {
    test_support::ScopedTempCwd cwd;
    struct row {
        const char* arg;
        int status;
        const char* says;  // on standard output, or standard error for a bad option
    };
    const row rows[] = {{"--help", 0, "--connect"},
                        {"--version", 0, "mallowgrove 1."},
                        {"--bogus", 2, "unknown option"}};
    for (const row& r : rows) {
        const std::string out = cwd.path() + "/out", err = cwd.path() + "/err";
        const pid_t pid = spawn({MALLOWGROVE_PATH, r.arg}, {}, out, err);
        EXPECT_EQ(wait_exit(pid, 10000ms), r.status) << r.arg;
        EXPECT_NE((slurp(out) + slurp(err)).find(r.says), std::string::npos) << r.arg;
    }
}

}  // namespace
