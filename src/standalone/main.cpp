// mallowgrove: the organ as a JACK program, for playing from a MIDI keyboard without a
// sequencer. The main thread owns the settings, the panel and the shutdown; JACK's process
// thread plays; a thread of the ALSA input reads the sequencer.
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "mallowgrove_version.h"
#include "standalone/alsa_input.h"
#include "standalone/event_queue.h"
#include "standalone/jack_io.h"
#include "standalone/options.h"
#include "standalone/panel_window.h"
#include "standalone/player.h"
#include "standalone/settings.h"

namespace {

// Messages that may wait between the sequencer thread and the audio thread: a keyboard sends
// a few hundred a second at most, so one second of a burst fits many times over.
constexpr uint32_t kSequencerQueueCapacity = 4096;
// How often the main loop releases what the audio thread handed back, in milliseconds.
constexpr int kHousekeepingMs = 250;

// How often the panel is idled while nothing happens, in milliseconds: its MIDI lamp and the
// values MIDI controllers move are drawn at this rate (about what plug-in hosts give).
constexpr int kPanelIdleMs = 30;

// Waits for Ctrl-C, SIGTERM or SIGHUP, for the panel's quit or its window closed, or for the
// server to go; idles the panel, releases the engine's retired objects and reports dropped
// messages meanwhile.
void run_until_stopped(int signal_fd, int wake_fd, player* p, jack_io* io, midi_event_queue* queue,
                       alsa_input* alsa, panel_window* panel) {
    pollfd fds[3] = {{signal_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}, {-1, POLLIN, 0}};
    const nfds_t count = panel && panel->event_fd() >= 0 ? 3 : 2;
    if (count == 3) fds[2].fd = panel->event_fd();
    auto housekeeping = std::chrono::steady_clock::now();
    for (;;) {
        const int r = poll(fds, count, panel ? kPanelIdleMs : kHousekeepingMs);
        if (r < 0 && errno != EINTR) break;
        if (fds[0].revents) {
            signalfd_siginfo info{};
            ssize_t ignored = read(signal_fd, &info, sizeof info);
            (void)ignored;
            break;
        }
        if (fds[1].revents || jack_io_server_gone(io)) {
            std::fprintf(stderr, "mallowgrove: the JACK server has stopped; ending\n");
            break;
        }
        if (panel) {
            panel->idle();
            if (panel->wants_quit()) break;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now - housekeeping < std::chrono::milliseconds(kHousekeepingMs)) continue;
        housekeeping = now;
        ostrel_collect_garbage(p->instrument.get());
        const uint32_t dropped =
            queue->take_dropped() + (alsa ? alsa_input_take_overruns(alsa) : 0);
        if (dropped)
            std::fprintf(stderr,
                         "mallowgrove: %u sequencer MIDI messages dropped (too many at once)\n",
                         dropped);
    }
}

// What ending a run takes, wherever it ends: after the main loop, or from the panel's handler
// of a broken X connection, which must not return.
struct ending {
    player* p = nullptr;
    jack_io* io = nullptr;
    alsa_input* alsa = nullptr;
    std::string save_path;  // empty: the settings are not kept
};

// The threads stop: the sequencer thread stamps through the client, so it stops first; no
// processing call runs once the client is closed.
void stop_audio(ending* e) {
    alsa_input_close(e->alsa);
    e->alsa = nullptr;
    jack_io_close(e->io);
    e->io = nullptr;
}

// False when the settings were to be kept and could not be written (the reason is printed).
bool save_settings(ending* e) {
    if (e->save_path.empty()) return true;
    program_ptr prog = player_capture(e->p);
    prog->name = "Mallowgrove";
    return settings_save(e->save_path, prog.get());
}

// The X connection broke: the audio stops and the settings are saved before the panel's
// handler ends the program.
void end_without_display(void* user) {
    ending* e = static_cast<ending*>(user);
    stop_audio(e);
    save_settings(e);
}

}  // namespace

int main(int argc, char** argv) {
    // Standard output carries only what is asked for (--help, --version); every line the
    // program says while it runs goes to standard error, unbuffered.

    standalone_options options;
    std::string problem;
    if (!parse_options(argc, argv, &options, &problem)) {
        std::fprintf(stderr, "mallowgrove: %s\n", problem.c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(options_usage(), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("mallowgrove %s\n", MALLOWGROVE_VERSION);
        return 0;
    }

    // A file size limit (ulimit -f) reached while saving must end in a failed save that keeps
    // the old file, not in the signal's silent death with a cut temporary file left behind.
    signal(SIGXFSZ, SIG_IGN);

    // Every thread started from here on (JACK's, the sequencer's) inherits the blocked mask,
    // so the signals reach only the main thread's signalfd and the shutdown runs in order.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    const int signal_fd = signalfd(-1, &stop_signals, SFD_CLOEXEC);
    const int wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (signal_fd < 0 || wake_fd < 0) {
        std::fprintf(stderr, "mallowgrove: cannot watch for signals\n");
        return 1;
    }

    // The instrument draws its component tolerances from OSTREL_SEED when it is set, as the
    // plug-in does.
    if (options.has_seed) setenv("OSTREL_SEED", std::to_string(options.seed).c_str(), 1);
    player_ptr p(player_create());
    if (!p) return 1;

    const std::string directory = settings_directory();
    const std::string path = directory.empty() ? std::string() : settings_path(directory);
    if (path.empty())
        std::fprintf(stderr, "mallowgrove: no home folder; the settings will not be kept\n");
    ending end;
    end.p = p.get();
    end.save_path = path;
    if (!path.empty() && !options.reset) {
        // Read over the present settings: a file that does not read changes nothing.
        program_ptr prog = player_capture(p.get());
        const settings_read read = settings_load(path, prog.get());
        if (read == settings_read::loaded) player_restore(p.get(), *prog);
        // A file that did not load is kept for what it may hold (a newer version's settings,
        // one damaged byte); this session saves beside it, as its one line said.
        if (read == settings_read::damaged) end.save_path = settings_fallback_path(path);
    }

    midi_event_queue queue(kSequencerQueueCapacity);
    jack_io* io = jack_io_open(p.get(), &queue, wake_fd);
    if (!io) return 1;
    alsa_input* alsa = alsa_input_open(&queue, jack_io_stamp, io);
    end.io = io;
    end.alsa = alsa;
    // The panel before the audio thread starts: it installs the player's parameter hook.
    std::unique_ptr<panel_window> panel;
    if (!options.no_gui) {
        panel = std::make_unique<panel_window>(p.get());
        if (panel->open())
            panel->on_connection_lost(end_without_display, &end);
        else
            panel.reset();
    }
    if (!jack_io_activate(io)) {
        stop_audio(&end);
        return 1;
    }
    if (alsa) alsa_input_start(alsa);
    if (options.connect) {
        jack_io_connect_hardware(io);
        if (alsa) alsa_input_connect_hardware(alsa);
    }
    jack_io_say_what_plays(io);

    run_until_stopped(signal_fd, wake_fd, p.get(), io, &queue, alsa, panel.get());

    const bool server_gone = jack_io_server_gone(io);
    stop_audio(&end);
    // No processing call runs any more: the panel's hook can go with it.
    panel.reset();
    const bool saved = save_settings(&end);
    close(signal_fd);
    close(wake_fd);
    return server_gone || !saved ? 1 : 0;
}
