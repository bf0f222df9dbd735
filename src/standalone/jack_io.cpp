#include "standalone/jack_io.h"

#include <jack/jack.h>
#include <jack/midiport.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "standalone/event_queue.h"
#include "standalone/player.h"

struct jack_io {
    player* p = nullptr;
    midi_event_queue* sequencer = nullptr;
    jack_client_t* client = nullptr;
    jack_port_t* out[2] = {};
    jack_port_t* midi_in = nullptr;
    int wake_fd = -1;
    std::atomic<uint32_t> announced_rate{0};  // hertz, the last rate given to the player
    std::atomic<bool> gone{false};
    bool active = false;
};

namespace {

// Channel messages are what the organ plays; their length is fixed by the status byte.
int channel_message_length(uint8_t status) {
    if (status < 0x80 || status >= 0xF0) return 0;
    const uint8_t kind = status & 0xF0;
    return kind == 0xC0 || kind == 0xD0 ? 2 : 3;
}

// The process callback. Real-time: no allocation, no lock, no system call. JACK's MIDI events
// and the sequencer's due messages are merged in frame order, so the engine's queue sees them
// as one timeline.
int process(jack_nframes_t nframes, void* arg) {
    jack_io* io = static_cast<jack_io*>(arg);
    float* out_1 = static_cast<float*>(jack_port_get_buffer(io->out[0], nframes));
    float* out_2 = static_cast<float*>(jack_port_get_buffer(io->out[1], nframes));
    void* midi = jack_port_get_buffer(io->midi_in, nframes);
    const uint32_t count = midi ? jack_midi_get_event_count(midi) : 0;
    const uint32_t cycle_start = jack_last_frame_time(io->client);

    uint32_t next = 0;
    jack_midi_event_t event{};
    bool have_jack = false;
    auto advance_jack = [&]() {
        have_jack = false;
        while (next < count && !have_jack) {
            if (jack_midi_event_get(&event, midi, next++) != 0) continue;
            have_jack = event.size >= 1 &&
                        channel_message_length(event.buffer[0]) == static_cast<int>(event.size);
        }
    };
    advance_jack();
    const timed_midi* queued = nullptr;
    auto advance_sequencer = [&]() {
        queued = io->sequencer ? io->sequencer->front() : nullptr;
        if (queued && !midi_due(queued->cycle_start, cycle_start, nframes)) queued = nullptr;
    };
    advance_sequencer();

    while (have_jack || queued) {
        const int sequencer_frame = queued ? midi_frame(queued->offset, nframes) : 0;
        if (have_jack && (!queued || static_cast<int>(event.time) <= sequencer_frame)) {
            const uint8_t data[3] = {event.buffer[0], event.buffer[1],
                                     static_cast<uint8_t>(event.size > 2 ? event.buffer[2] : 0)};
            player_midi(io->p, data, static_cast<int>(event.time));
            advance_jack();
        } else {
            player_midi(io->p, queued->data, sequencer_frame);
            io->sequencer->pop();
            advance_sequencer();
        }
    }
    player_process(io->p, out_1, out_2, static_cast<int>(nframes));
    return 0;
}

void announce_rate(jack_io* io, uint32_t rate) {
    // The same rate twice would build the oscillator bank again, and with it draw new component
    // tolerances: the sound would change under the same seed.
    if (io->announced_rate.exchange(rate, std::memory_order_relaxed) == rate) return;
    player_set_sample_rate(io->p, static_cast<int>(rate));
}

// jackd2 calls these on its notification thread, never on the process thread, while blocks
// may be running: the engine prepares what a change needs on the calling thread and the
// process callback adopts it at its next block start, as with a plug-in host.
int on_sample_rate(jack_nframes_t rate, void* arg) {
    announce_rate(static_cast<jack_io*>(arg), rate);
    return 0;
}

int on_buffer_size(jack_nframes_t frames, void* arg) {
    player_set_block_size(static_cast<jack_io*>(arg)->p, static_cast<int>(frames));
    return 0;
}

void on_shutdown(jack_status_t code, const char* reason, void* arg) {
    jack_io* io = static_cast<jack_io*>(arg);
    // Only async-signal-safe work here: the main loop reports it.
    io->gone.store(true, std::memory_order_relaxed);
    const uint64_t one = 1;
    if (io->wake_fd >= 0) {
        ssize_t ignored = write(io->wake_fd, &one, sizeof one);
        (void)ignored;
    }
}

// libjack prints its own lines while a client opens (several for a missing server); the one
// line we print says it better. Once the client runs, its errors are worth seeing.
std::atomic<bool> jack_quiet{true};

void jack_error_line(const char* text) {
    if (!jack_quiet.load(std::memory_order_relaxed)) std::fprintf(stderr, "JACK: %s\n", text);
}

void jack_info_line(const char*) {}

}  // namespace

jack_io* jack_io_open(player* p, midi_event_queue* sequencer, int wake_fd) {
    jack_set_error_function(jack_error_line);
    jack_set_info_function(jack_info_line);
    jack_status_t status{};
    jack_client_t* client = jack_client_open("mallowgrove", JackNoStartServer, &status);
    if (!client) {
        if (status & JackServerFailed)
            std::fprintf(
                stderr,
                "mallowgrove: no JACK server is running; start one first, for example "
                "`jackd -d alsa -d hw:0` (or with QjackCtl), then run mallowgrove again\n");
        else
            std::fprintf(stderr, "mallowgrove: the JACK server refused the client (status 0x%x)\n",
                         static_cast<unsigned>(status));
        return nullptr;
    }
    jack_io* io = new jack_io;
    io->p = p;
    io->sequencer = sequencer;
    io->client = client;
    io->wake_fd = wake_fd;
    io->out[0] = jack_port_register(client, "out_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    io->out[1] = jack_port_register(client, "out_2", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    io->midi_in = jack_port_register(client, "midi_in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    if (!io->out[0] || !io->out[1] || !io->midi_in) {
        std::fprintf(stderr, "mallowgrove: the JACK server refused our ports\n");
        jack_client_close(client);
        delete io;
        return nullptr;
    }
    // The server's present rate and buffer size, before the first block.
    announce_rate(io, jack_get_sample_rate(client));
    player_set_block_size(p, static_cast<int>(jack_get_buffer_size(client)));
    jack_set_process_callback(client, process, io);
    jack_set_sample_rate_callback(client, on_sample_rate, io);
    jack_set_buffer_size_callback(client, on_buffer_size, io);
    jack_on_info_shutdown(client, on_shutdown, io);
    return io;
}

bool jack_io_activate(jack_io* io) {
    if (jack_activate(io->client) != 0) {
        std::fprintf(stderr, "mallowgrove: the JACK server would not start our client\n");
        return false;
    }
    io->active = true;
    jack_quiet.store(false, std::memory_order_relaxed);
    return true;
}

void jack_io_connect_hardware(jack_io* io) {
    int audio = 0, midi = 0;
    const char** playback = jack_get_ports(io->client, nullptr, JACK_DEFAULT_AUDIO_TYPE,
                                           JackPortIsPhysical | JackPortIsInput);
    if (playback && playback[0]) {
        // A mono card gets both outputs.
        const char* second = playback[1] ? playback[1] : playback[0];
        audio += jack_connect(io->client, jack_port_name(io->out[0]), playback[0]) == 0;
        audio += jack_connect(io->client, jack_port_name(io->out[1]), second) == 0;
    }
    if (playback) jack_free(playback);
    const char** sources = jack_get_ports(io->client, nullptr, JACK_DEFAULT_MIDI_TYPE,
                                          JackPortIsPhysical | JackPortIsOutput);
    for (int i = 0; sources && sources[i]; ++i)
        midi += jack_connect(io->client, sources[i], jack_port_name(io->midi_in)) == 0;
    if (sources) jack_free(sources);
    std::fprintf(stderr,
                 "mallowgrove: JACK: %d audio output%s connected to the playback ports, %d MIDI "
                 "source%s connected\n",
                 audio, audio == 1 ? "" : "s", midi, midi == 1 ? "" : "s");
}

void jack_io_stamp(void* arg, uint32_t* cycle_start, uint32_t* offset) {
    jack_io* io = static_cast<jack_io*>(arg);
    const jack_nframes_t since = jack_frames_since_cycle_start(io->client);
    const jack_nframes_t now = jack_frame_time(io->client);
    *offset = since;
    *cycle_start = now - since;
}

const char* jack_io_client_name(const jack_io* io) {
    return jack_get_client_name(io->client);
}
uint32_t jack_io_sample_rate(const jack_io* io) {
    return jack_get_sample_rate(io->client);
}
uint32_t jack_io_buffer_size(const jack_io* io) {
    return jack_get_buffer_size(io->client);
}

bool jack_io_server_gone(const jack_io* io) {
    return io->gone.load(std::memory_order_relaxed);
}

void jack_io_close(jack_io* io) {
    if (!io) return;
    if (io->active && !io->gone.load(std::memory_order_relaxed)) jack_deactivate(io->client);
    // A server that went away leaves libjack complaining about its shared memory on close.
    jack_quiet.store(true, std::memory_order_relaxed);
    jack_client_close(io->client);
    delete io;
}
