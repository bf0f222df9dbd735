/*
 * Runs external programs for the screenshot tests, keeps a private X server alive for an object's
 * life, and carries pixels between canvases and PNG files. Programs are started directly from an
 * argument list, and both the image conversions and the server go through the same spawn and
 * wait_for pair. Images pass through a raw temporary file beside the PNG, which convert reads or
 * writes, so no PNG code is needed here.
 */
#include "x11/screenshot.h"

#ifndef _WIN32
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "support.h"

// Handed to each child, so a DISPLAY set in this process beforehand reaches the programs it runs.
extern char** environ;

namespace editor_test {

std::string artifact_dir() {
    std::string dir = OSTREL_EDITOR_ARTIFACT_DIR;
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    return dir;
}

bool have_programs(const std::vector<std::string>& names) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "";
    for (const std::string& name : names) {
        bool found = false;
        size_t start = 0;
        // For "/a:/b" start goes 0, 3, 6, and 6 is past the size of 5, which ends the search after
        // the last entry.
        while (!found && start <= dirs.size()) {
            size_t end = dirs.find(':', start);
            if (end == std::string::npos) end = dirs.size();
            std::string candidate = dirs.substr(start, end - start) + "/" + name;
            found = access(candidate.c_str(), X_OK) == 0;
            start = end + 1;
        }
        if (!found) return false;
    }
    return true;
}

namespace {

int spawn(const std::vector<std::string>& args, posix_spawn_file_actions_t* actions) {
    std::vector<char*> argv;
    // These pointers refer to the strings in args, which therefore have to outlive the
    // posix_spawnp call.
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], actions, nullptr, argv.data(), environ) != 0) return -1;
    return pid;
}

// Retries when a signal interrupts the wait. A child ended by a signal has no exit status and
// gives -1, as a failed wait does.
int wait_for(int pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int run_program(const std::vector<std::string>& argv) {
    int pid = spawn(argv, nullptr);
    return pid < 0 ? -1 : wait_for(pid);
}

xvfb_server::xvfb_server() {
    int fds[2];
    if (pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child gives up the read end and keeps only the write end, whose number it gets as an
    // argument.
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    // The server picks a free display and writes its number to the pipe it inherits.
    pid = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "800x600x24",
                 "-nolisten", "tcp"},
                &actions);
    posix_spawn_file_actions_destroy(&actions);
    // This copy of the write end must be closed before reading: while it stayed open, a server
    // that died without writing would never produce end of file and the read would block forever.
    close(fds[1]);
    std::string number;
    char c;
    while (pid > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    close(fds[0]);
    // "99" becomes ":99". With no number, display stays empty and running() is false, even if a
    // pid was obtained.
    if (!number.empty()) display = ":" + number;
}

xvfb_server::~xvfb_server() {
    if (pid > 0) {
        kill(pid, SIGTERM);
        // Collects the ended server, so it neither stays a zombie nor outlives this object.
        wait_for(pid);
    }
}

bool write_canvas_png(const gui_canvas& canvas, const std::string& png) {
    std::string ppm = png + ".ppm";
    std::string data =
        "P6\n" + std::to_string(canvas.width) + " " + std::to_string(canvas.height) + "\n255\n";
    // PPM wants red, green, blue bytes, so 0xFF102030 is written as 10 20 30 and the alpha byte is
    // dropped.
    for (uint32_t p : canvas.pixels) {
        data.push_back(static_cast<char>((p >> 16) & 0xFF));
        data.push_back(static_cast<char>((p >> 8) & 0xFF));
        data.push_back(static_cast<char>(p & 0xFF));
    }
    if (!test_support::write_file(ppm, data.data(), data.size())) return false;
    bool ok = run_program({"convert", ppm, png}) == 0;
    // Removed whether or not the conversion worked.
    std::remove(ppm.c_str());
    return ok;
}

bool read_png(const std::string& png, int width, int height, std::vector<uint32_t>* pixels) {
    std::string raw = png + ".rgb";
    if (run_program({"convert", png, "-depth", "8", "rgb:" + raw}) != 0) return false;
    std::vector<unsigned char> bytes = test_support::read_file(raw);
    std::remove(raw.c_str());
    // Raw RGB carries no dimensions, so the byte count is compared: 480x400 needs 576000 bytes.
    if (bytes.size() != static_cast<size_t>(width) * height * 3) return false;
    pixels->resize(static_cast<size_t>(width) * height);
    for (size_t i = 0; i < pixels->size(); ++i)
        (*pixels)[i] =
            0xFF000000u | (bytes[3 * i] << 16) | (bytes[3 * i + 1] << 8) | bytes[3 * i + 2];
    return true;
}

long count_differences(const gui_canvas& canvas, const std::vector<uint32_t>& pixels) {
    if (pixels.size() != canvas.pixels.size()) return -1;
    long n = 0;
    // Alpha is forced to opaque on the image side only, so a canvas pixel whose top byte is not
    // 0xFF counts as different.
    for (size_t i = 0; i < pixels.size(); ++i) n += (pixels[i] | 0xFF000000u) != canvas.pixels[i];
    return n;
}

}  // namespace editor_test
#endif
