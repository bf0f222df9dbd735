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

#include "standalone/alsa_input.h"
#include "standalone/event_queue.h"
#include "standalone/jack_io.h"
#include "standalone/options.h"
#include "standalone/panel_window.h"
#include "standalone/player.h"
#include "standalone/settings.h"

#ifndef MALLOWGROVE_VERSION
#define MALLOWGROVE_VERSION "0"
#endif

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
    if (!path.empty() && !options.reset) {
        // Read over the present settings: a file that does not read changes nothing.
        program_ptr prog = player_capture(p.get());
        if (settings_load(path, prog.get()) == settings_read::loaded)
            player_restore(p.get(), *prog);
    }

    midi_event_queue queue(kSequencerQueueCapacity);
    jack_io* io = jack_io_open(p.get(), &queue, wake_fd);
    if (!io) return 1;
    alsa_input* alsa = alsa_input_open(&queue, jack_io_stamp, io);
    // The panel before the audio thread starts: it installs the player's parameter hook.
    std::unique_ptr<panel_window> panel;
    if (!options.no_gui) {
        panel = std::make_unique<panel_window>(p.get());
        if (!panel->open()) panel.reset();
    }
    if (!jack_io_activate(io)) {
        alsa_input_close(alsa);
        jack_io_close(io);
        return 1;
    }
    if (alsa) alsa_input_start(alsa);
    if (options.connect) {
        jack_io_connect_hardware(io);
        if (alsa) alsa_input_connect_hardware(alsa);
    }
    std::fprintf(stderr, "mallowgrove: playing as JACK client \"%s\" at %u Hz, %u frames a block\n",
                 jack_io_client_name(io), jack_io_sample_rate(io), jack_io_buffer_size(io));

    run_until_stopped(signal_fd, wake_fd, p.get(), io, &queue, alsa, panel.get());

    const bool server_gone = jack_io_server_gone(io);
    // The sequencer thread stamps through the client: it stops first.
    alsa_input_close(alsa);
    jack_io_close(io);
    // No processing call runs any more: the panel's hook can go with it.
    panel.reset();
    if (!path.empty()) {
        program_ptr prog = player_capture(p.get());
        prog->name = "Mallowgrove";
        settings_save(path, prog.get());
    }
    close(signal_fd);
    close(wake_fd);
    return server_gone ? 1 : 0;
}
