// The panel in a real LV2 host: jalv (Debian's jalv package) on a private X server and a dummy
// JACK server. The test is a JACK client of its own that plays notes and controllers into the
// host and listens to its outputs, clicks the panel with xdotool and takes screenshots with
// ImageMagick's import (kept in the artifact directory, before and after each change).
//
// What it shows: the panel opens embedded in jalv.gtk3's window with the values of the preset
// the host loaded; a click on a stop tab changes what the organ plays (the host's port); a
// controller moves the panel's knob although the host's port stays where it was; learn is
// armed from the panel and binds the next controller; panic silences; a host that embeds
// nothing (jalv's console) shows the panel as a window of its own.
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <jack/midiport.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Xlib last: its macros (None, Bool, Status) clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "jack_session/jack_session.h"
#include "support.h"
#include "x11/x11_host.h"

namespace {

using namespace std::chrono_literals;
using test_support::dummy_server;
using test_support::session_lock;

constexpr uint32_t kRate = 48000;
constexpr uint32_t kPeriod = 256;
constexpr const char* kJalvName = "mallowgrove-lv2-jalv";
constexpr const char* kPanelName = "Mallowgrove panel";

// The panel's layout (left and top of each control, pixels within the panel).
struct spot {
    int x, y;
};
constexpr spot kFluteTab = {184 + 24, 112 + 75};
constexpr spot kVibratoTab = {71 + 24, 112 + 75};
constexpr spot kLearnButton = {306 + 17, 11 + 17};
constexpr spot kPanicButton = {398 + 17, 11 + 17};
constexpr int kVolumeKnob[4] = {341, 274, 60, 60};  // left, top, width, height
constexpr int kMidiLamp[4] = {351, 11, 34, 34};
// The menu: a right click near the panel's foot opens it upwards, its two columns of 16 rows
// of 22 pixels (210 wide) ending at the panel's bottom edge; the output modes are its fifth to
// seventh rows, the factory bank's programs its second column.
constexpr spot kMenuOpen = {20, 390};
spot menu_row(int row) {
    return {20 + (row / 16) * 210 + 40, 400 - 16 * 22 + (row % 16) * 22 + 11};
}
constexpr int kMenuBassLeft = 4;
constexpr int kMenuFirstProgram = 16;
// A tab that is on shows its coloured cap low in its slot, one that is off shows it high: this
// point lies on the low cap.
int tab_probe_x(int left) {
    return left + 24;
}
constexpr int kTabProbeY = 225;
constexpr int kTabLefts[6] = {71, 128, 184, 240, 297, 353};  // Vibrato, BassChords, Flute ...

std::string slurp(const std::string& path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

size_t count_of(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// The test's JACK client: MIDI into the host on demand, and the loudest sample of its outputs
// since the last look.
class live_probe {
  public:
    explicit live_probe(const std::string& server) {
        ports_.open("mallowgrove-lv2-probe", server, process, this);
    }
    bool ok() const { return ports_.ok(); }
    bool connect(const std::string& host) { return ports_.connect(host); }
    // Sends one channel message at the next cycle and waits until it went out.
    void send(uint8_t status, uint8_t data1, uint8_t data2) {
        {
            std::lock_guard<std::mutex> hold(lock_);
            pending_.push_back({status, data1, data2});
        }
        for (int i = 0; i < 200; ++i) {
            {
                std::lock_guard<std::mutex> hold(lock_);
                if (pending_.empty() && sent_cycles_ >= 2) break;
            }
            std::this_thread::sleep_for(5ms);
        }
    }
    // A controller no parameter listens to (50 at 0) in every cycle while on: MIDI traffic
    // that changes nothing.
    void stream(bool on) { streaming_.store(on); }
    // The loudest sample of either output over `duration`, from now on; `channel` 0 or 1 for
    // one output alone.
    float peak(std::chrono::milliseconds duration, int channel = -1) {
        std::this_thread::sleep_for(50ms);  // what was under way when asked
        peak_[0].store(0.0f);
        peak_[1].store(0.0f);
        std::this_thread::sleep_for(duration);
        if (channel >= 0) return peak_[channel].load();
        return std::max(peak_[0].load(), peak_[1].load());
    }

  private:
    struct message {
        uint8_t bytes[3];
    };
    static int process(jack_nframes_t n, void* arg) {
        live_probe* self = static_cast<live_probe*>(arg);
        void* midi = jack_port_get_buffer(self->ports_.midi, n);
        jack_midi_clear_buffer(midi);
        // A test thread holds the lock for a push only; a cycle that finds it taken sends next
        // time.
        if (self->streaming_.load()) {
            const uint8_t idle_controller[3] = {0xB0, 50, 0};
            jack_midi_event_write(midi, 0, idle_controller, 3);
        }
        if (self->lock_.try_lock()) {
            if (!self->pending_.empty()) self->sent_cycles_ = 0;
            for (const message& m : self->pending_) jack_midi_event_write(midi, 0, m.bytes, 3);
            self->pending_.clear();
            ++self->sent_cycles_;
            self->lock_.unlock();
        }
        for (int c = 0; c < 2; ++c) {
            float loudest = self->peak_[c].load();
            const float* in =
                static_cast<const float*>(jack_port_get_buffer(self->ports_.in[c], n));
            for (jack_nframes_t i = 0; i < n; ++i) loudest = std::max(loudest, std::fabs(in[i]));
            self->peak_[c].store(loudest);
        }
        return 0;
    }

    std::mutex lock_;
    std::vector<message> pending_;
    int sent_cycles_ = 0;
    std::atomic<float> peak_[2] = {};
    std::atomic<bool> streaming_{false};
    test_support::probe_ports ports_;  // last: closed before what its callback reads
};

class JalvPanel : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(editor_test::have_programs(
            {"jalv", "jalv.gtk3", "xdotool", "import", "convert", "jackd", "Xvfb", "stdbuf"}))
            << "scripts/lib/common.sh installs jalv, xdotool, imagemagick, jackd2 and xvfb";
        ASSERT_TRUE(x.running()) << "Xvfb did not start";
        setenv("DISPLAY", x.display.c_str(), 1);
        display = XOpenDisplay(x.display.c_str());
        ASSERT_NE(display, nullptr);
        server = std::make_unique<dummy_server>(cwd.path(), kRate, kPeriod);
        ASSERT_TRUE(server->ready()) << "jackd did not start: " << server->log();
    }
    void TearDown() override {
        if (host > 0) {
            // jalv's console takes a second signal when it showed a panel: the first ends the
            // panel's loop only.
            kill(host, SIGTERM);
            bool ended = false;
            for (int i = 0; i < 100 && !ended; ++i) {
                int status = 0;
                ended = waitpid(host, &status, WNOHANG) == host;
                if (!ended) std::this_thread::sleep_for(10ms);
            }
            if (!ended) {
                kill(host, SIGTERM);
                EXPECT_GE(test_support::wait_exit(host, 5000ms), 0) << "jalv would not end";
            }
        }
        // The host's dump of the panel's messages, beside the screenshots.
        std::ofstream(editor_test::artifact_dir() + "/" +
                      ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".txt")
            << said();
        probe.reset();
        if (display) XCloseDisplay(display);
        server.reset();
    }

    // Starts a host (jalv.gtk3 or jalv with its arguments) on the bundle under test, its
    // standard output (the host's dump of the panel's messages) line by line into a file.
    void start(std::vector<std::string> args) {
        std::vector<std::string> argv = {"stdbuf", "-oL", "-eL"};
        argv.insert(argv.end(), args.begin(), args.end());
        argv.push_back("urn:mallowgrove:organ");
        std::string bundle_dir = OSTREL_LV2_BUNDLE;
        host = test_support::spawn(argv,
                                   {"DISPLAY=" + x.display, "JACK_DEFAULT_SERVER=" + server->name(),
                                    "LV2_PATH=" + bundle_dir.substr(0, bundle_dir.rfind('/'))},
                                   out_path(), cwd.path() + "/jalv.err");
    }
    std::string out_path() const { return cwd.path() + "/jalv.out"; }
    std::string said() const { return slurp(out_path()) + slurp(cwd.path() + "/jalv.err"); }

    // The panel's window, once the host shows it (up to twenty seconds).
    Window wait_for_window(const char* name) {
        for (int i = 0; i < 400; ++i) {
            Window w = editor_test::find_named(display, DefaultRootWindow(display), name);
            XWindowAttributes a{};
            if (w && XGetWindowAttributes(display, w, &a) && a.map_state == IsViewable) return w;
            std::this_thread::sleep_for(50ms);
        }
        return 0;
    }
    // Waits until the host's dump holds `part` at least `times` times (up to five seconds).
    bool wait_for_dump(const std::string& part, size_t times) {
        for (int i = 0; i < 100; ++i) {
            if (count_of(slurp(out_path()), part) >= times) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
    bool connect_probe() {
        probe = std::make_unique<live_probe>(server->name());
        if (!probe->ok()) return false;
        for (int i = 0; i < 100; ++i) {
            if (probe->connect(kJalvName)) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
    void click(Window w, spot at, int button = 1) {
        ASSERT_EQ(editor_test::run_program({"xdotool", "mousemove", "--window", std::to_string(w),
                                            std::to_string(at.x), std::to_string(at.y), "click",
                                            std::to_string(button)}),
                  0);
        std::this_thread::sleep_for(300ms);  // the panel's next idle calls and the host's runs
    }
    // The panel's pixels, saved as `name`.png in the artifact directory.
    std::vector<uint32_t> screenshot(Window w, const std::string& name) {
        std::this_thread::sleep_for(200ms);  // drawn at the panel's next idle call
        const std::string png = editor_test::artifact_dir() + "/" + name + ".png";
        std::vector<uint32_t> pixels;
        EXPECT_EQ(editor_test::run_program({"import", "-window", std::to_string(w), png}), 0);
        EXPECT_TRUE(editor_test::read_png(png, 480, 400, &pixels)) << png;
        return pixels;
    }
    static bool tab_on(const std::vector<uint32_t>& pixels, int left) {
        if (pixels.size() != 480u * 400u) return false;
        const uint32_t p = pixels[static_cast<size_t>(kTabProbeY) * 480 + tab_probe_x(left)];
        const int brightest = std::max({(p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF});
        return brightest > 25;  // the slot is black; the darkest cap (BassChords) is grey
    }
    static std::string tabs(const std::vector<uint32_t>& pixels) {
        std::string s;
        for (int left : kTabLefts) s += tab_on(pixels, left) ? '1' : '0';
        return s;
    }
    static long differences_in(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b,
                               const int rect[4]) {
        if (a.size() != b.size() || a.size() != 480u * 400u) return -1;
        long n = 0;
        for (int y = rect[1]; y < rect[1] + rect[3]; ++y)
            for (int xx = rect[0]; xx < rect[0] + rect[2]; ++xx)
                n += a[static_cast<size_t>(y) * 480 + xx] != b[static_cast<size_t>(y) * 480 + xx];
        return n;
    }

    session_lock lock;
    test_support::ScopedTempCwd cwd;
    editor_test::xvfb_server x;
    Display* display = nullptr;
    std::unique_ptr<dummy_server> server;
    std::unique_ptr<live_probe> probe;
    pid_t host = -1;
};

// Embedded in jalv.gtk3, on a host-loaded preset (Soft Flute: the Flute tab alone): the panel
// shows it; a click on the Flute tab silences the held note (no stop left); a controller turns
// the Volume knob; learn, armed from the panel, binds a new controller to the Flute tab (the
// parameter the click chose), which brings the note back and lights the tab while the host's
// port still says off; panic silences the held note.
TEST_F(JalvPanel, EmbeddedPanelDrivesAndFollowsThePlugin) {
    start({"jalv.gtk3", "--jack-name", kJalvName, "-x", "-d", "-p",
           "urn:mallowgrove:organ:preset:05"});
    const Window panel = wait_for_window(kPanelName);
    ASSERT_NE(panel, 0u) << "no panel in jalv.gtk3's window: " << said();
    ASSERT_TRUE(connect_probe()) << said();
    ASSERT_TRUE(wait_for_dump("organ#hello", 1)) << "the panel said nothing: " << said();

    const std::vector<uint32_t> opened = screenshot(panel, "jalv_opened");
    EXPECT_EQ(tabs(opened), "011000") << "Soft Flute: Flute alone, BassChords on";
    // The MIDI lamp: lit while messages arrive in every cycle, dark again after.
    probe->stream(true);
    const std::vector<uint32_t> lamp_on = screenshot(panel, "jalv_midi_lamp");
    probe->stream(false);
    std::this_thread::sleep_for(300ms);
    EXPECT_GT(differences_in(opened, lamp_on, kMidiLamp), 100) << "the lamp lights on MIDI";
    EXPECT_EQ(differences_in(opened, screenshot(panel, "jalv_midi_lamp_off"), kMidiLamp), 0);

    probe->send(0x90, 60, 100);
    EXPECT_GT(probe->peak(300ms), 1e-3f) << "the held note sounds through the Flute stop";

    click(panel, kFluteTab);
    EXPECT_LT(probe->peak(300ms), 1e-6f) << "Flute off: no stop left, the manual is silent";
    const std::vector<uint32_t> flute_off = screenshot(panel, "jalv_flute_off");
    EXPECT_EQ(tabs(flute_off), "010000");

    // Volume, controller 7 on channel 1: each value comes back to the panel in a report.
    size_t reports = count_of(slurp(out_path()), "organ#changed");
    probe->send(0xB0, 7, 0);
    ASSERT_TRUE(wait_for_dump("organ#changed", ++reports)) << said();
    const std::vector<uint32_t> volume_down = screenshot(panel, "jalv_volume_before");
    probe->send(0xB0, 7, 127);
    ASSERT_TRUE(wait_for_dump("organ#changed", ++reports)) << said();
    const std::vector<uint32_t> volume_up = screenshot(panel, "jalv_volume_after");
    EXPECT_GT(differences_in(volume_down, volume_up, kVolumeKnob), 100)
        << "the Volume knob follows controller 7";
    EXPECT_EQ(tabs(volume_up), "010000") << "nothing else moved";

    // The message that binds a controller sets nothing yet; its next values drive Flute.
    click(panel, kLearnButton);
    ASSERT_TRUE(wait_for_dump("organ#learning> true", 1)) << "learn not armed: " << said();
    probe->send(0xB0, 21, 0);
    ASSERT_TRUE(wait_for_dump("organ#learning> false", 2)) << "learn did not end: " << said();
    probe->send(0xB0, 21, 127);
    EXPECT_GT(probe->peak(300ms), 1e-3f) << "controller 21 now drives Flute: the note is back";
    const std::vector<uint32_t> learned = screenshot(panel, "jalv_learned");
    EXPECT_EQ(tabs(learned), "011000") << "the panel follows the learned controller";
    probe->send(0xB0, 21, 0);
    EXPECT_LT(probe->peak(300ms), 1e-6f);
    EXPECT_EQ(tabs(screenshot(panel, "jalv_learned_off")), "010000");
    probe->send(0xB0, 21, 127);
    EXPECT_GT(probe->peak(300ms), 1e-3f);

    click(panel, kPanicButton);
    EXPECT_LT(probe->peak(300ms), 1e-6f) << "panic: every key off, though the key is held";
    EXPECT_EQ(said().find("mallowgrove lv2"), std::string::npos) << said();
}

// The panel's menu: an output mode sets Split (the manual moves to output 2 alone), and a
// program from the factory bank plays at once and shows on the panel.
TEST_F(JalvPanel, MenuChoosesOutputModesAndPrograms) {
    start({"jalv.gtk3", "--jack-name", kJalvName, "-x", "-d"});
    const Window panel = wait_for_window(kPanelName);
    ASSERT_NE(panel, 0u) << "no panel in jalv.gtk3's window: " << said();
    ASSERT_TRUE(connect_probe()) << said();
    ASSERT_TRUE(wait_for_dump("organ#hello", 1)) << said();
    probe->send(0x90, 60, 100);
    EXPECT_GT(probe->peak(300ms, 0), 1e-3f) << "MixLR: the manual on both outputs";
    EXPECT_GT(probe->peak(300ms, 1), 1e-3f);

    click(panel, kMenuOpen, 3);
    screenshot(panel, "jalv_menu");
    click(panel, menu_row(kMenuBassLeft));
    EXPECT_LT(probe->peak(300ms, 0), 1e-6f) << "BassL: output 1 carries the bass alone";
    EXPECT_GT(probe->peak(300ms, 1), 1e-3f) << "and output 2 the manual";

    size_t reports = count_of(slurp(out_path()), "organ#changed");
    click(panel, kMenuOpen, 3);
    click(panel, menu_row(kMenuFirstProgram + 10));  // "Bass Alone": no stop
    ASSERT_TRUE(wait_for_dump("organ#changed", reports + 1)) << said();
    EXPECT_LT(probe->peak(300ms), 1e-6f) << "no stop: the manual is silent";
    EXPECT_EQ(tabs(screenshot(panel, "jalv_program")), "000000");
}

// jalv's console embeds nothing: it shows the panel as a window of its own, and a click there
// reaches the plug-in as well (the Vibrato tab is the learn target the controller binds to).
TEST_F(JalvPanel, AHostThatEmbedsNothingShowsItsOwnWindow) {
    start({"jalv", "-n", kJalvName, "-x", "-d", "-s"});
    const Window panel = wait_for_window("Mallowgrove");
    ASSERT_NE(panel, 0u) << "no window of the panel's own: " << said();
    XWindowAttributes a{};
    ASSERT_TRUE(XGetWindowAttributes(display, panel, &a));
    EXPECT_EQ(a.width, 480);
    EXPECT_EQ(a.height, 400);
    ASSERT_TRUE(connect_probe()) << said();
    ASSERT_TRUE(wait_for_dump("organ#hello", 1)) << said();
    EXPECT_EQ(tabs(screenshot(panel, "jalv_console_opened")), "011111")
        << "the defaults: every stop and BassChords on, Vibrato off";
    click(panel, kVibratoTab);
    EXPECT_EQ(tabs(screenshot(panel, "jalv_console_vibrato")), "111111");
    click(panel, kLearnButton);
    ASSERT_TRUE(wait_for_dump("organ#learning> true", 1)) << said();
    probe->send(0xB0, 22, 127);
    ASSERT_TRUE(wait_for_dump("organ#learning> false", 2)) << said();
    probe->send(0xB0, 22, 0);
    EXPECT_EQ(tabs(screenshot(panel, "jalv_console_learned")), "011111")
        << "controller 22 at 0 turned Vibrato off";
}

}  // namespace
