#include "jack_session/jack_session.h"

#include <fcntl.h>
#include <jack/jack.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

namespace test_support {

using namespace std::chrono_literals;

int wait_exit(pid_t pid, std::chrono::milliseconds timeout) {
    // kill() with 0 or a negative number signals whole process groups: never.
    if (pid <= 0) return -2;
    const auto end = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    while (std::chrono::steady_clock::now() < end) {
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(10ms);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
}

pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env,
            const std::string& out, const std::string& err, const int* output, rlim_t file_limit) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    if (output) {
        if (dup2(output[1], STDOUT_FILENO) < 0 || dup2(output[1], STDERR_FILENO) < 0) _exit(126);
        close(output[0]);
        close(output[1]);
        struct rlimit limit;
        getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = file_limit;
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
    } else {
        if (!freopen(out.c_str(), "w", stdout)) _exit(126);
        // One file for both: share the descriptor, or each stream writes over the other's
        // lines.
        if (err == out ? dup2(fileno(stdout), fileno(stderr)) < 0
                       : !freopen(err.c_str(), "w", stderr))
            _exit(126);
    }
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
}

session_lock::session_lock() {
    fd_ = open("/tmp/mallowgrove-jack-session-tests.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ >= 0) flock(fd_, LOCK_EX);
}

session_lock::~session_lock() {
    if (fd_ >= 0) close(fd_);  // releases the lock
}

dummy_server::dummy_server(const std::string& dir, uint32_t rate, uint32_t period) {
    // One name for every run: JACK's shared registry has room for a few servers only and
    // reclaims a slot only when a server of the same name starts after its holder died, so
    // names made unique per run fill it with the slots of killed servers until no server
    // starts. The session lock keeps two of these servers from running at once.
    name_ = "mallowgrove-test-" + std::to_string(getuid());
    log_ = dir + "/jackd.log";
    pid_ = spawn({"jackd", "--no-realtime", "-n", name_, "-d", "dummy", "-r", std::to_string(rate),
                  "-p", std::to_string(period)},
                 {}, log_, log_);
    // Ready once a client can open on it.
    for (int i = 0; i < 200 && !ready_; ++i) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            break;
        }
        jack_status_t st{};
        jack_client_t* c = jack_client_open(
            "mallowgrove-test-ready",
            static_cast<jack_options_t>(JackNoStartServer | JackServerName), &st, name_.c_str());
        if (c) {
            jack_client_close(c);
            ready_ = true;
        } else {
            std::this_thread::sleep_for(25ms);
        }
    }
}

void dummy_server::stop() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        wait_exit(pid_, 5000ms);
    }
    pid_ = -1;
}

std::string dummy_server::log() const {
    std::ifstream f(log_);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

void probe_ports::open(const std::string& client_name, const std::string& server,
                       JackProcessCallback process, void* arg) {
    jack_status_t st{};
    client = jack_client_open(client_name.c_str(),
                              static_cast<jack_options_t>(JackNoStartServer | JackServerName), &st,
                              server.c_str());
    if (!client) return;
    in[0] = jack_port_register(client, "in_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    in[1] = jack_port_register(client, "in_2", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    midi = jack_port_register(client, "midi_out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    jack_set_process_callback(client, process, arg);
    jack_activate(client);
}

void probe_ports::close() {
    if (!client) return;
    jack_deactivate(client);
    jack_client_close(client);
    client = nullptr;
}

bool probe_ports::connect(const std::string& program) {
    return jack_connect(client, (program + ":out_1").c_str(), jack_port_name(in[0])) == 0 &&
           jack_connect(client, (program + ":out_2").c_str(), jack_port_name(in[1])) == 0 &&
           jack_connect(client, jack_port_name(midi), (program + ":midi_in").c_str()) == 0;
}

}  // namespace test_support
