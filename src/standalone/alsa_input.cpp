/*
 * Receives MIDI from the ALSA sequencer on a thread of its own and passes channel messages to a
 * midi_event_queue. Opening builds the client, port, stop descriptor and decoder; starting
 * launches the thread, which sleeps in poll, then drains, stamps, decodes and filters what has
 * arrived. The reader is the queue's producer, so nothing else may push to that queue while it
 * runs. Closing wakes and joins the thread before it releases what the thread uses.
 */
#include "standalone/alsa_input.h"

#include <alsa/asoundlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include "standalone/event_queue.h"

// Owns seq, decoder, stop_fd and the thread; queue and stamp_user are borrowed and must outlive
// the reader. The null and -1 defaults let alsa_input_close take a partly built object.
struct alsa_input {
    snd_seq_t* seq = nullptr;
    snd_midi_event_t* decoder = nullptr;
    int port = -1;
    midi_event_queue* queue = nullptr;
    alsa_stamp_fn stamp = nullptr;
    void* stamp_user = nullptr;
    int stop_fd = -1;
    std::thread reader;
    std::atomic<uint32_t> overruns{0};
};

namespace {

// alsa-lib reports its own errors on standard error; the one line we print says it all.
void quiet(const char*, int, const char*, int, const char*, ...) {}

// Empties the input before going back to poll. This relies on the non-blocking open: a blocking
// read would hold the thread here, where it cannot see stop_fd.
void read_events(alsa_input* in) {
    for (;;) {
        snd_seq_event_t* ev = nullptr;
        const int r = snd_seq_event_input(in->seq, &ev);
        if (r == -ENOSPC) {  // the kernel's queue overran; what was lost is gone
            in->overruns.fetch_add(1, std::memory_order_relaxed);
            continue;
        }
        if (r < 0 || !ev) return;  // -EAGAIN: drained
        // The stamp first: the message's time is when it reached us.
        timed_midi m;
        in->stamp(in->stamp_user, &m.cycle_start, &m.offset);
        unsigned char bytes[16];
        const long n = snd_midi_event_decode(in->decoder, bytes, sizeof bytes, ev);
        // Keeps channel messages only, status 0x80 to 0xEF. A note-on 90 3C 40 passes with n = 3;
        // a program change C0 05 passes with n = 2 and gets a zero third byte; clock (F8) and
        // failed decodes (negative n) are dropped.
        if (n < 2 || n > 3 || bytes[0] < 0x80 || bytes[0] >= 0xF0) continue;
        m.data[0] = bytes[0];
        m.data[1] = bytes[1];
        m.data[2] = n == 3 ? bytes[2] : 0;
        // The result can be ignored because a full queue counts the drop itself.
        in->queue->push(m);
    }
}

void reader_loop(alsa_input* in) {
    const int count = snd_seq_poll_descriptors_count(in->seq, POLLIN);
    // One slot more than ALSA needs: the last, at index count, watches stop_fd.
    std::vector<pollfd> fds(static_cast<size_t>(count) + 1);
    snd_seq_poll_descriptors(in->seq, fds.data(), static_cast<unsigned>(count), POLLIN);
    fds[static_cast<size_t>(count)] = {in->stop_fd, POLLIN, 0};
    for (;;) {
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Tested before reading, so a stop request wins over waiting events.
        if (fds[static_cast<size_t>(count)].revents) return;
        read_events(in);
    }
}

}  // namespace

alsa_input* alsa_input_open(midi_event_queue* queue, alsa_stamp_fn stamp, void* stamp_user) {
    snd_lib_error_set_handler(quiet);
    snd_seq_t* seq = nullptr;
    const int err = snd_seq_open(&seq, "default", SND_SEQ_OPEN_INPUT, SND_SEQ_NONBLOCK);
    if (err < 0) {
        std::fprintf(stderr, "mallowgrove: no ALSA sequencer (%s); MIDI comes through JACK only\n",
                     snd_strerror(err));
        return nullptr;
    }
    alsa_input* in = new alsa_input;
    in->seq = seq;
    in->queue = queue;
    in->stamp = stamp;
    in->stamp_user = stamp_user;
    snd_seq_set_client_name(seq, "Mallowgrove");
    in->port = snd_seq_create_simple_port(
        seq, "midi_in", SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
        SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_SYNTHESIZER |
            SND_SEQ_PORT_TYPE_APPLICATION);
    in->stop_fd = eventfd(0, EFD_CLOEXEC);
    if (in->port < 0 || in->stop_fd < 0 || snd_midi_event_new(16, &in->decoder) < 0) {
        std::fprintf(stderr,
                     "mallowgrove: the ALSA sequencer refused our port; MIDI comes through JACK "
                     "only\n");
        // The reader has not started, so close only frees what was made.
        alsa_input_close(in);
        return nullptr;
    }
    // Every message whole, with its status byte (no running status).
    snd_midi_event_no_status(in->decoder, 1);
    return in;
}

bool alsa_input_start(alsa_input* in) {
    in->reader = std::thread(reader_loop, in);
    return true;
}

void alsa_input_connect_hardware(alsa_input* in) {
    snd_seq_client_info_t* client;
    snd_seq_port_info_t* port;
    snd_seq_client_info_alloca(&client);
    snd_seq_port_info_alloca(&port);
    const int self = snd_seq_client_id(in->seq);
    const unsigned int wanted = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;
    int connected = 0;
    snd_seq_client_info_set_client(client, -1);
    while (snd_seq_query_next_client(in->seq, client) >= 0) {
        const int id = snd_seq_client_info_get_client(client);
        if (id == SND_SEQ_CLIENT_SYSTEM || id == self) continue;
        snd_seq_port_info_set_client(port, id);
        snd_seq_port_info_set_port(port, -1);
        while (snd_seq_query_next_port(in->seq, port) >= 0) {
            const unsigned int caps = snd_seq_port_info_get_capability(port);
            const unsigned int type = snd_seq_port_info_get_type(port);
            // Both bits are required: readable and open to subscription.
            if ((caps & wanted) != wanted || (caps & SND_SEQ_PORT_CAP_NO_EXPORT)) continue;
            if (!(type & SND_SEQ_PORT_TYPE_HARDWARE)) continue;
            connected +=
                snd_seq_connect_from(in->seq, in->port, id, snd_seq_port_info_get_port(port)) == 0;
        }
    }
    std::fprintf(stderr, "mallowgrove: ALSA: %d hardware MIDI source%s connected\n", connected,
                 connected == 1 ? "" : "s");
}

uint32_t alsa_input_take_overruns(alsa_input* in) {
    // Reads and clears in one step, so an overrun counted meanwhile by the reader is not lost.
    return in->overruns.exchange(0, std::memory_order_relaxed);
}

void alsa_input_close(alsa_input* in) {
    if (!in) return;
    if (in->reader.joinable()) {
        const uint64_t one = 1;
        // The eventfd is never read, so it stays readable and the stop is seen even if the reader
        // was busy when it was written.
        ssize_t ignored = write(in->stop_fd, &one, sizeof one);
        (void)ignored;
        in->reader.join();
    }
    if (in->decoder) snd_midi_event_free(in->decoder);
    if (in->stop_fd >= 0) close(in->stop_fd);
    if (in->seq) snd_seq_close(in->seq);
    delete in;
}
