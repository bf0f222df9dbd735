#pragma once
// Hand-over of MIDI messages from the sequencer's reading thread to the audio thread: a
// single-producer single-consumer ring of fixed capacity, lock-free and allocation-free on
// both sides once built.
//
// A message read while cycle k was running is stamped with the frame time at which cycle k
// began and with its offset into that cycle (jack_frames_since_cycle_start). It sounds in cycle
// k + 1 at that same offset: one cycle of latency, but the spacing of the messages is kept to
// the frame instead of being collapsed onto the start of a block.
#include <atomic>
#include <cstdint>
#include <vector>

struct timed_midi {
    uint32_t cycle_start = 0;  // frames: JACK frame time at the start of the cycle it was read in
    uint32_t offset = 0;       // frames since that cycle's start when it was read
    uint8_t data[3] = {};
};

class midi_event_queue {
  public:
    // `capacity` messages at most wait at a time (one slot of the ring stays empty).
    explicit midi_event_queue(uint32_t capacity) : slots_(capacity + 1) {}

    // Producer. False when the ring is full (the message is dropped and counted).
    bool push(const timed_midi& m) {
        const uint32_t w = write_.load(std::memory_order_relaxed);
        const uint32_t next = w + 1 == slots_.size() ? 0 : w + 1;
        if (next == read_.load(std::memory_order_acquire)) {
            dropped_.fetch_add(1, std::memory_order_relaxed);
            return false;
        }
        slots_[w] = m;
        write_.store(next, std::memory_order_release);
        return true;
    }

    // Consumer: the oldest waiting message, or nullptr; it stays until pop().
    const timed_midi* front() const {
        const uint32_t r = read_.load(std::memory_order_relaxed);
        if (r == write_.load(std::memory_order_acquire)) return nullptr;
        return &slots_[r];
    }
    void pop() {
        const uint32_t r = read_.load(std::memory_order_relaxed);
        read_.store(r + 1 == slots_.size() ? 0 : r + 1, std::memory_order_release);
    }

    // Messages dropped on a full ring since the last call (any thread).
    uint32_t take_dropped() { return dropped_.exchange(0, std::memory_order_relaxed); }

  private:
    std::vector<timed_midi> slots_;
    std::atomic<uint32_t> write_{0};
    std::atomic<uint32_t> read_{0};
    std::atomic<uint32_t> dropped_{0};
};

// Whether a message stamped `read_cycle_start` is due in the cycle that began at `cycle_start`
// (frame times, modulo 2^32): it is when it was read in an earlier cycle. The reading thread's
// cycle start is an estimate (frame time now minus frames since the cycle began), so anything
// within half a cycle of this one counts as this cycle's and waits for the next.
inline bool midi_due(uint32_t read_cycle_start, uint32_t cycle_start, uint32_t nframes) {
    const int32_t age = static_cast<int32_t>(cycle_start - read_cycle_start);
    return age >= static_cast<int32_t>(nframes / 2) && age > 0;
}

// The frame of the block a due message sounds at: its offset, kept inside the block (a
// cycle that ran late can report offsets past its length).
inline int midi_frame(uint32_t offset, uint32_t nframes) {
    if (nframes == 0) return 0;
    return static_cast<int>(offset < nframes ? offset : nframes - 1);
}
