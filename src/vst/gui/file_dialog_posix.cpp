// The desktop's file chooser for hosts without a file selector: zenity or kdialog, whichever is
// installed, started directly (fork and exec with a fixed argument list, never through a shell,
// so nothing in a title or a path is ever interpreted) and read back from its standard output.
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "vst/gui/platform.h"

namespace {

// The executable `name` in one of PATH's directories, or "".
std::string find_program(const char* name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string dir = dirs.substr(start, end - start);
        if (!dir.empty() && dir[0] == '/') {
            std::string candidate = dir + "/" + name;
            struct stat st;
            if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
        start = end + 1;
    }
    return "";
}

// Runs the program with the arguments and returns its first output line; false when it fails
// or exits with a non-zero status (the user cancelled).
bool run_chooser(const std::vector<std::string>& args, std::string* line) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int fds[2];
    if (pipe(fds) != 0) return false;
    pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec.
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        close(fds[1]);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(fds[1]);
    std::string out;
    char buffer[512];
    for (;;) {
        ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n > 0) {
            if (out.size() < 65536) out.append(buffer, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
    size_t nl = out.find('\n');
    *line = out.substr(0, nl);
    return !line->empty();
}

}  // namespace

bool gui_platform_choose_file(const VstFileSelect& request, char* path, size_t size) {
    if (size == 0) return false;
    path[0] = 0;
    bool save = request.command == kVstFileSave;
    std::string pattern, name;
    if (request.nbFileTypes > 0 && request.fileTypes) {
        pattern = std::string("*.") + request.fileTypes[0].unixType;
        name = request.fileTypes[0].name;
    }
    std::string initial = request.initialPath ? request.initialPath : "./";
    std::vector<std::string> args;
    std::string program = find_program("zenity");
    if (!program.empty()) {
        args = {program, "--file-selection", std::string("--title=") + request.title,
                "--filename=" + initial};
        if (save) {
            args.push_back("--save");
            args.push_back("--confirm-overwrite");
        }
        if (!pattern.empty()) args.push_back("--file-filter=" + name + " | " + pattern);
    } else if (!(program = find_program("kdialog")).empty()) {
        args = {program, "--title", request.title, save ? "--getsavefilename" : "--getopenfilename",
                initial};
        if (!pattern.empty()) args.push_back(pattern + "|" + name);
    } else {
        std::fprintf(stderr,
                     "editor: no file selector: the host offers none and neither zenity nor "
                     "kdialog is installed\n");
        return false;
    }
    std::string chosen;
    if (!run_chooser(args, &chosen)) return false;
    if (chosen.size() >= size) {
        std::fprintf(stderr, "editor: chosen path is longer than %zu bytes; ignored\n", size - 1);
        return false;
    }
    std::memcpy(path, chosen.c_str(), chosen.size() + 1);
    return true;
}
