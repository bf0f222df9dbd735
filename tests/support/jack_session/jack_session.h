#pragma once
// Child processes and a dummy JACK server for the tests that run programs under JACK (the
// standalone program, a real LV2 host): compiled into each test program that uses them.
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

}  // namespace test_support
