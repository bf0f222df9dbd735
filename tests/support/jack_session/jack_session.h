#pragma once
// Child processes and a dummy JACK server for the tests that run programs under JACK (the
// standalone program, a real LV2 host): compiled into each test program that uses them.
#include <jack/jack.h>
#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace test_support {

// Waits for a child up to `timeout`; its exit status, or -1 when it would not end (killed).
int wait_exit(pid_t pid, std::chrono::milliseconds timeout);

// Starts `args` (looked up on PATH) with `env` added, its standard output in `out` and its
// standard error in `err` (one file when the two are the same). With `output` given, the
// child's standard output and error both go into that pipe instead of the files (a child under
// a file size limit would hit it with its own lines), and the child runs with `file_limit`
// bytes as its limit (ulimit -f).
pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env,
            const std::string& out, const std::string& err, const int* output = nullptr,
            rlim_t file_limit = RLIM_INFINITY);

// libjack names a client's notification socket after the client alone, not after its server
// (/dev/shm/jack_<client>_<uid>_0), so two clients of one name on two servers at once take
// each other's socket. Every test that opens clients holds this machine-wide lock (parallel
// ctest runs, other worktrees); the tests take a second or two each.
class session_lock {
  public:
    session_lock();
    ~session_lock();
    session_lock(const session_lock&) = delete;
    session_lock& operator=(const session_lock&) = delete;

  private:
    int fd_ = -1;
};

// A dummy JACK server (jackd --no-realtime -d dummy), started for one test and stopped after.
class dummy_server {
  public:
    dummy_server(const std::string& dir, uint32_t rate, uint32_t period);
    ~dummy_server() { stop(); }
    dummy_server(const dummy_server&) = delete;
    dummy_server& operator=(const dummy_server&) = delete;
    void stop();
    bool ready() const { return ready_; }
    const std::string& name() const { return name_; }
    std::string log() const;

  private:
    std::string name_, log_;
    pid_t pid_ = -1;
    bool ready_ = false;
};

// The ports of a test's own JACK client on a program's outputs and MIDI input: two audio
// inputs (in_1, in_2) and a MIDI output, served by the owner's process callback. The owner
// opens it once the state its callback reads is ready, and keeps it as its last member, so the
// client is closed before that state goes.
class probe_ports {
  public:
    probe_ports() = default;
    ~probe_ports() { close(); }
    probe_ports(const probe_ports&) = delete;
    probe_ports& operator=(const probe_ports&) = delete;
    // Opens `client_name` on `server` (never starting one), registers the ports and activates
    // the client with `process`.
    void open(const std::string& client_name, const std::string& server,
              JackProcessCallback process, void* arg);
    void close();
    bool ok() const { return client && in[0] && in[1] && midi; }
    // Wires `program`'s out_1, out_2 and midi_in to ours.
    bool connect(const std::string& program);

    jack_client_t* client = nullptr;
    jack_port_t* in[2] = {};
    jack_port_t* midi = nullptr;
};

}  // namespace test_support
