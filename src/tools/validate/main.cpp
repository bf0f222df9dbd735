// ostrel-validate: checks that a VST 2.4 plug-in holds up under what real hosts do. Every
// check runs in a child process of its own (the validator starts itself again with --child),
// so a crash or a hang fails that one check; the real-time check's child is started with the
// counting interposer preloaded.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/validate/checks.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
// POSIX leaves it to the program to declare this variable. The non-Windows spawn copies the
// child's environment from it.
extern char** environ;
#endif

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// When set, run_child installs no crash handlers, so the sanitizer keeps its own, and main skips
// the realtime check.
#define VALIDATE_SANITIZED 1
#endif

namespace validate {

// Built on the first call and kept for the life of the process, so the returned reference stays
// valid. The order here is the order of --list and of the run. A name is also the key a child is
// started with, and run_child takes the first match, so names must be unique. The part before a
// dot is the group that --only and --skip accept, and main treats "realtime" specially by its
// exact name.
const std::vector<Check>& all_checks() {
    static const std::vector<Check> checks = {
        {"declarations", "what the plug-in declares; texts within the host's buffers",
         check_declarations},
        {"open", "create and destroy 50 times, cold and warm; creation time", check_open},
        {"host_order", "rate, block size and resume in every order hosts use", check_host_order},
        {"matrix", "every rate x block size, random and oversized blocks", check_matrix},
        {"events.offsets", "offsets before, at and past the block", check_events_offsets},
        {"events.order", "offsets out of order apply in frame order", check_events_order},
        {"events.many", "512 and more events in one block", check_events_many},
        {"events.sysex", "sysex of every shape", check_events_sysex},
        {"events.status", "every status byte, unknown event types", check_events_status},
        {"events.sendback", "events sent back: once each, one list per call",
         check_events_sendback},
        {"realtime", "no allocation, lock or sleep in processEvents / processReplacing",
         check_realtime},
        {"threads", "automation and editor threads beside the audio thread", check_threads},
        {"instances", "four instances render what each renders alone", check_instances},
        {"state.readback", "parameters read back what was set", check_state_readback},
        {"state.display", "parameter texts within their buffers, also at +-1e30",
         check_state_display},
        {"state.nonfinite", "NaN and infinity are ignored; output stays finite",
         check_state_nonfinite},
        {"state.range", "values above 1 read back and sound as at most 1", check_state_range},
        {"state.roundtrip", "a saved state restored into a fresh instance plays alike",
         check_state_roundtrip},
        {"process.accumulating", "accumulating entry beside two block-size announcers",
         check_process_accumulating},
        {"sizes", "absurd block sizes, long calls and rates under a memory limit", check_sizes},
        {"editor.parent", "parent window destroyed before close; stale and bogus parents",
         check_editor_parent},
    };
    return checks;
}

}  // namespace validate

namespace {

using validate::Options;

// The defaults in this text are typed by hand. The 600 s, for one, must be changed together with
// the initial value of timeout in main. --child is left out because the validator passes it only
// to itself.
void usage() {
    std::printf(
        "usage: ostrel-validate [options] PLUGIN\n"
        "  --seconds S          audio seconds per processing-matrix cell (default 0.25)\n"
        "  --thread-seconds S   wall seconds of the threads check (default 1)\n"
        "                       (both defaults times OSTREL_SOAK_SCALE when that is above 1)\n"
        "  --seed N             seed of the random notes, sizes and values (default 1); also\n"
        "                       OSTREL_SEED for the plug-in unless already set\n"
        "  --only LIST          comma-separated checks or groups (\"events\") to run\n"
        "  --skip LIST          checks or groups to leave out\n"
        "  --list               list the checks and exit\n"
        "  --supported-rates L  rates that must sound (default 22050,...,192000)\n"
        "  --unsupported-rates L  rates that need only stay safe (default 32000)\n"
        "  --panic-index N      setParameter index of the panic command (default 1027, -1 none)\n"
        "  --interposer PATH    counting library for the real-time check (default: next to\n"
        "                       the validator); --no-interposer skips that check\n"
        "  --no-editor          do not open the editor in the threads check\n"
        "  --timeout S          per-check time limit in seconds (default 600)\n"
        "  --in-process         run the checks in this process (no crash isolation)\n");
}

// Empty items are dropped: "a,,b" gives "a" and "b", and an empty string gives an empty list.
// matches relies on this, since its items are then never empty.
std::vector<std::string> split(const std::string& s) {
    std::vector<std::string> out;
    size_t start = 0;
    // When no comma is left, comma becomes s.size() and start ends one past it, which stops the
    // loop after the last item.
    while (start <= s.size()) {
        size_t comma = s.find(',', start);
        if (comma == std::string::npos) comma = s.size();
        if (comma > start) out.push_back(s.substr(start, comma - start));
        start = comma + 1;
    }
    return out;
}

// An item names either one check or a whole group. The dot is part of the comparison, so "events"
// takes in "events.many" while "even" does not: its first five characters, "event", differ from
// "even.".
bool matches(const std::string& name, const std::vector<std::string>& list) {
    for (const std::string& item : list)
        if (name == item || name.compare(0, item.size() + 1, item + ".") == 0) return true;
    return false;
}

// Reads back what join writes, which is how the rate lists reach a child. Text that does not start
// with a number becomes 0.
std::vector<int> parse_rates(const std::string& s) {
    std::vector<int> rates;
    for (const std::string& item : split(s)) rates.push_back(std::atoi(item.c_str()));
    return rates;
}

// An empty list gives an empty string, which parse_rates in the child turns back into an empty
// list.
std::string join(const std::vector<int>& v) {
    std::string s;
    for (int x : v) s += (s.empty() ? "" : ",") + std::to_string(x);
    return s;
}

// The path the children are started from, also used to find the default interposer beside the
// validator. argv0 serves only when the system cannot tell the path.
std::string self_path(const char* argv0) {
#if defined(_WIN32)
    char buf[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, buf, MAX_PATH);
    return n ? std::string(buf, n) : argv0;
#else
    char buf[4096];
    // readlink adds no terminating zero, so the string is built from the returned length.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : argv0;
#endif
}

// Cuts at the last separator of either kind: "/usr/bin/tool" gives "/usr/bin". A bare name gives
// ".", and a file in the root gives an empty string, which still makes a correct path once "/" and
// a file name are appended.
std::string directory_of(const std::string& path) {
    size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

// Tests by opening for reading, so a file that exists but cannot be read counts as absent.
bool file_exists(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f) std::fclose(f);
    return f != nullptr;
}

// A child that exits with 1 leaves why empty, since that status means the check itself ran to its
// end and reported failure.
struct Outcome {
    bool passed = false;
    std::string why;  // for a failure the child could not report itself
};

#if defined(_WIN32)
// Quotes one argument by the rules the Microsoft C runtime uses to split a command line.
// Backslashes are literal unless a quote follows them, so they are counted first and written once
// the next character is known. One backslash before a quote becomes three backslashes and the
// quote.
std::string quote(const std::string& arg) {
    std::string q = "\"";
    size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        q.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        q += c;
    }
    q.append(backslashes * 2, '\\');
    return q + "\"";
}

Outcome spawn(const std::vector<std::string>& args, const std::string& preload, double timeout) {
    (void)preload;
    std::string line;
    for (const std::string& a : args) line += (line.empty() ? "" : " ") + quote(a);
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // CreateProcessA takes a writable string, so the line is copied into a buffer of its own with
    // a terminating zero.
    std::vector<char> cmd(line.begin(), line.end());
    cmd.push_back('\0');
    if (!CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi))
        return {false,
                "cannot start the check's process (error " + std::to_string(GetLastError()) + ")"};
    Outcome o;
    if (WaitForSingleObject(pi.hProcess, static_cast<DWORD>(timeout * 1000)) == WAIT_TIMEOUT) {
        TerminateProcess(pi.hProcess, 124);
        // TerminateProcess only starts the ending. This wait makes sure the child is gone before
        // the next check begins.
        WaitForSingleObject(pi.hProcess, INFINITE);
        o.why = validate::format("timed out after %.0f s", timeout);
    } else {
        // Starts as a failure, so the check cannot pass if the exit code cannot be read.
        DWORD code = 1;
        GetExitCodeProcess(pi.hProcess, &code);
        o.passed = code == 0;
        // Codes from 0xC0000000 up are exception codes, such as 0xC0000005 for an access
        // violation. end_on_crash hands them on as the exit code.
        if (code >= 0xC0000000u)
            o.why =
                validate::format("crashed (exception 0x%08lx)", static_cast<unsigned long>(code));
        else if (code != 0 && code != 1)
            o.why = validate::format("exited with status %lu", static_cast<unsigned long>(code));
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return o;
}
#else
// Starts the child and polls it until it ends or the time is up. With a preload, that library goes
// first in LD_PRELOAD, ahead of what the variable already held. Without one the environment is
// passed on unchanged.
Outcome spawn(const std::vector<std::string>& args, const std::string& preload, double timeout) {
    std::vector<char*> argv;
    // These pointers lead into args, which must therefore stay unchanged until posix_spawn has
    // returned.
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> env_store;
    // The old LD_PRELOAD entry is left out when a new one follows, so the child sees the variable
    // once. With /p/a.so to preload and /l/b.so already set, it becomes
    // LD_PRELOAD=/p/a.so:/l/b.so.
    for (char** e = environ; *e; ++e)
        if (preload.empty() || std::strncmp(*e, "LD_PRELOAD=", 11) != 0) env_store.push_back(*e);
    if (!preload.empty()) {
        const char* old = std::getenv("LD_PRELOAD");
        env_store.push_back("LD_PRELOAD=" + preload + (old && *old ? std::string(":") + old : ""));
    }
    std::vector<char*> envp;
    // Pointers are taken only after env_store is complete, because adding a string could move the
    // ones before it.
    for (std::string& e : env_store) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0)
        return {false, "cannot start the check's process"};
    Outcome o;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(static_cast<long>(timeout * 1000));
    for (;;) {
        // WNOHANG makes the call return 0 while the child still runs, which leaves room for the
        // deadline test.
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            // Collects the killed child so that no zombie stays behind. Its status is ignored, so
            // the result reads as a timeout and not as a crash by SIGKILL.
            waitpid(pid, &status, 0);
            o.why = validate::format("timed out after %.0f s", timeout);
            return o;
        }
        usleep(5000);
    }
    if (WIFSIGNALED(status)) {
        o.why = validate::format("crashed (signal %d, %s)", WTERMSIG(status),
                                 strsignal(WTERMSIG(status)));
    } else if (WIFEXITED(status)) {
        o.passed = WEXITSTATUS(status) == 0;
        // Status 1 is a check's ordinary failure and needs no explanation. Higher ones come from
        // elsewhere, such as the 2 that run_child returns for an unknown name.
        if (WEXITSTATUS(status) > 1)
            o.why = validate::format("exited with status %d (a sanitizer report above?)",
                                     WEXITSTATUS(status));
    }
    return o;
}
#endif

#if defined(_WIN32)
LONG WINAPI end_on_crash(EXCEPTION_POINTERS* info) {
    std::printf("      crashed during: %s\n", validate::current_stage());
    // TerminateProcess does not flush stdio buffers, so without this the line could be lost.
    std::fflush(stdout);
    TerminateProcess(GetCurrentProcess(), info->ExceptionRecord->ExceptionCode);
    return EXCEPTION_EXECUTE_HANDLER;
}
#endif

#if !defined(_WIN32) && !defined(VALIDATE_SANITIZED)
// Names the stage, then dies of the same signal so the parent sees it.
void end_on_crash(int sig) {
    char line[320];
    int n =
        std::snprintf(line, sizeof line, "      crashed during: %s\n", validate::current_stage());
    // snprintf returns the length the full text would have had, so a long stage name could give
    // more than the buffer holds; the limit is 319 bytes. write goes straight to descriptor 1,
    // past stdio's buffer.
    if (n > 0 && write(1, line, static_cast<size_t>(std::min<int>(n, sizeof line - 1)))) {
    }
    // The default action must be back before the raise, or the signal would enter this handler
    // again and not end the process.
    signal(sig, SIG_DFL);
    raise(sig);
}
#endif

// Runs the one check with exactly this name and returns the exit status spawn interprets: 0
// passed, 1 failed, 2 no such check. With --in-process main calls it directly, so the crash
// handlers then belong to the validator itself.
int run_child(const Options& o, const std::string& name) {
#if defined(_WIN32)
    // A crash ends the child at once with its exception code: no dialog, no debugger.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    SetUnhandledExceptionFilter(end_on_crash);
#elif !defined(VALIDATE_SANITIZED)
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) signal(sig, end_on_crash);
#endif
    for (const validate::Check& c : validate::all_checks()) {
        if (name != c.name) continue;
        validate::Report report;
        c.run(o, report);
        std::fflush(stdout);
        return report.failed() ? 1 : 0;
    }
    std::fprintf(stderr, "ostrel-validate: no check named '%s'\n", name.c_str());
    return 2;
}

}  // namespace

// Parent and child share this function and its option parsing; --child decides which one this
// process is. The exit status is 0 when no check failed, 1 when one did and 2 for a usage error.
int main(int argc, char** argv) {
    Options o;
    // The suite's soak knob lengthens the default durations; explicit options still win.
    if (const char* scale = std::getenv("OSTREL_SOAK_SCALE")) {
        const double k = std::atof(scale);
        // With a scale of 4 the 0.25 s default becomes 1 s. Children inherit the variable too, but
        // the durations they are given as options replace this result, so the scale is not applied
        // twice.
        if (k > 1) o.seconds *= k, o.thread_seconds *= k;
    }
    std::vector<std::string> only, skip;
    std::string child;
    bool list = false, in_process = false, no_interposer = false, interposer_given = false;
    double timeout = 600;
    std::vector<std::string> pass;  // options every child gets again
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Takes the next argument and moves i past it, so the loop does not read it as an option.
        // It may begin with a dash, which lets "--panic-index -1" work.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "ostrel-validate: %s needs a value\n", a.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--seconds") {
            o.seconds = std::atof(value().c_str());
        } else if (a == "--thread-seconds") {
            o.thread_seconds = std::atof(value().c_str());
        } else if (a == "--seed") {
            o.seed = static_cast<uint32_t>(std::strtoul(value().c_str(), nullptr, 10));
        } else if (a == "--only") {
            only = split(value());
        } else if (a == "--skip") {
            skip = split(value());
        } else if (a == "--list") {
            list = true;
        } else if (a == "--supported-rates") {
            o.supported_rates = parse_rates(value());
        } else if (a == "--unsupported-rates") {
            o.unsupported_rates = parse_rates(value());
        } else if (a == "--panic-index") {
            o.panic_index = std::atoi(value().c_str());
        } else if (a == "--interposer") {
            o.interposer = value();
            interposer_given = true;
        } else if (a == "--no-interposer") {
            no_interposer = true;
        } else if (a == "--no-editor") {
            o.editor = false;
        } else if (a == "--timeout") {
            timeout = std::atof(value().c_str());
        } else if (a == "--in-process") {
            in_process = true;
        } else if (a == "--child") {
            child = value();
        } else if (a == "-h" || a == "--help") {
            usage();
            return 0;
        } else if (!a.empty() && a[0] == '-') {
            std::fprintf(stderr, "ostrel-validate: unknown option %s\n", a.c_str());
            usage();
            return 2;
        } else {
            o.plugin = a;
        }
    }
    // Handled after the loop, so an unknown option anywhere on the line is still reported, and
    // before the plug-in test, since listing needs no plug-in.
    if (list) {
        for (const validate::Check& c : validate::all_checks())
            std::printf("%-16s %s\n", c.name, c.what);
        return 0;
    }
    if (o.plugin.empty()) {
        usage();
        return 2;
    }
    const std::string seed_text = std::to_string(o.seed);
#if defined(_WIN32)
    // _putenv_s would overwrite a value the user set, hence the test. Below, the last argument 0
    // of setenv does the same. Children inherit the result.
    if (!std::getenv("OSTREL_SEED")) _putenv_s("OSTREL_SEED", seed_text.c_str());
#else
    setenv("OSTREL_SEED", seed_text.c_str(), 0);
#endif
    // Must come before the first output to stdout, as setvbuf requires; the paths that print
    // earlier have returned. Line buffering keeps the parent's and the child's lines in order
    // where both write to one pipe or file.
    setvbuf(stdout, nullptr, _IOLBF, 4096);
    if (!child.empty()) return run_child(o, child);

    const std::string self = self_path(argv[0]);
    if (!interposer_given) o.interposer = directory_of(self) + "/libostrel_rtprobe.so";
    // A child parses its settings afresh, so an option that checks read has to be added here too,
    // or children run with its default. to_string writes six decimals: 0.25 travels as "0.250000".
    pass = {"--seconds",
            std::to_string(o.seconds),
            "--thread-seconds",
            std::to_string(o.thread_seconds),
            "--seed",
            seed_text,
            "--supported-rates",
            join(o.supported_rates),
            "--unsupported-rates",
            join(o.unsupported_rates),
            "--panic-index",
            std::to_string(o.panic_index)};
    if (!o.editor) pass.push_back("--no-editor");

    // Shows the variable as it stands, since a value set beforehand may differ from the seed.
    std::printf("ostrel-validate %s: seed %u, %.3g s per matrix cell, OSTREL_SEED=%s\n",
                o.plugin.c_str(), o.seed, o.seconds, std::getenv("OSTREL_SEED"));
    int passed = 0, failed = 0, skipped = 0;
    for (const validate::Check& c : validate::all_checks()) {
        // --skip wins over --only, and an empty --only list lets all through. Checks left out here
        // do not enter the skipped count.
        if ((!only.empty() && !matches(c.name, only)) || matches(c.name, skip)) continue;
        std::string preload;
        if (std::strcmp(c.name, "realtime") == 0) {
            // The first reason found is the one printed. An interposer that cannot be found is a
            // failure and not a skip, so a broken installation shows in the exit status.
            const char* reason = nullptr;
#if defined(_WIN32)
            reason = "no interposer on Windows";
#elif defined(VALIDATE_SANITIZED)
            reason = "sanitizer build: the sanitizer owns the allocator";
#endif
            if (!reason && no_interposer) reason = "--no-interposer";
            if (!reason && !in_process && !file_exists(o.interposer)) {
                std::printf("FAIL  %s: interposer %s not found\n", c.name, o.interposer.c_str());
                ++failed;
                continue;
            }
            if (reason) {
                std::printf("SKIP  %s: %s\n", c.name, reason);
                ++skipped;
                continue;
            }
            preload = o.interposer;
        }
        std::printf("[ RUN ] %s: %s\n", c.name, c.what);
        // The heading has to be out before the child writes to the same output.
        std::fflush(stdout);
        const auto t0 = std::chrono::steady_clock::now();
        Outcome outcome;
        // No time limit applies on this path, and a crash ends the whole run.
        if (in_process) {
            outcome.passed = run_child(o, c.name) == 0;
        } else {
            std::vector<std::string> args = {self, "--child", c.name};
            args.insert(args.end(), pass.begin(), pass.end());
            args.push_back(o.plugin);
            outcome = spawn(args, preload, timeout);
        }
        // Includes starting the process and, outside Windows, up to about 5 ms of polling delay.
        const double secs =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (outcome.passed) {
            std::printf("PASS  %s (%.1f s)\n", c.name, secs);
            ++passed;
        } else {
            std::printf("FAIL  %s (%.1f s)%s%s\n", c.name, secs, outcome.why.empty() ? "" : ": ",
                        outcome.why.c_str());
            ++failed;
        }
        std::fflush(stdout);
    }
    if (skipped) std::printf("%d skipped\n", skipped);
    std::printf("%d passed, %d failed\n", passed, failed);
    // Skipped checks do not affect the status.
    return failed ? 1 : 0;
}
