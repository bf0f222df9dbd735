#include "standalone/settings.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "program/program.h"

namespace {

// A settings file is a state of a few hundred bytes; anything far larger is not one.
constexpr size_t kMaxSettingsBytes = 64 * 1024;

// Creates every missing directory of `path` (mode 0700 for the ones we make: settings are the
// user's own).
bool make_directories(const std::string& path) {
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/') continue;
        const std::string part = path.substr(0, i);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool write_all(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Runs the state check and returns what it printed (one line, without its newline). The
// check speaks on standard output; we want its reason inside our own single line that names
// the file, so its output goes through a pipe for the duration of the call. A line is far
// shorter than a pipe holds, so the write cannot block.
bool load_state_quietly(program* prog, const std::vector<uint8_t>& bytes, std::string* said) {
    std::fflush(stdout);
    int fds[2];
    const int saved = dup(STDOUT_FILENO);
    if (saved < 0 || pipe(fds) != 0) {
        if (saved >= 0) close(saved);
        return program_from_state(prog, bytes.data(), bytes.size());
    }
    dup2(fds[1], STDOUT_FILENO);
    close(fds[1]);
    const bool ok = program_from_state(prog, bytes.data(), bytes.size());
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    char buffer[512];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0)
        said->append(buffer, static_cast<size_t>(n));
    close(fds[0]);
    while (!said->empty() && (said->back() == '\n' || said->back() == '\r')) said->pop_back();
    for (char& c : *said)
        if (c == '\n') c = ' ';
    return ok;
}

}  // namespace

std::string settings_directory() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is to be ignored: it would depend on the current directory.
    if (xdg && xdg[0] == '/') return std::string(xdg) + "/mallowgrove";
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/') {
        const struct passwd* pw = getpwuid(getuid());
        home = pw ? pw->pw_dir : nullptr;
    }
    if (!home || home[0] != '/') return std::string();
    return std::string(home) + "/.config/mallowgrove";
}

std::string settings_path(const std::string& directory) {
    return directory + "/settings";
}

settings_read settings_load(const std::string& path, program* prog) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        if (errno == ENOENT) return settings_read::absent;
        std::fprintf(stderr, "mallowgrove: settings %s ignored: %s\n", path.c_str(),
                     std::strerror(errno));
        return settings_read::damaged;
    }
    std::vector<uint8_t> bytes(kMaxSettingsBytes + 1);
    const size_t got = std::fread(bytes.data(), 1, bytes.size(), f);
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) {
        std::fprintf(stderr, "mallowgrove: settings %s ignored: read error\n", path.c_str());
        return settings_read::damaged;
    }
    if (got > kMaxSettingsBytes) {
        std::fprintf(stderr, "mallowgrove: settings %s ignored: larger than %zu bytes\n",
                     path.c_str(), kMaxSettingsBytes);
        return settings_read::damaged;
    }
    bytes.resize(got);
    std::string said;
    if (!load_state_quietly(prog, bytes, &said)) {
        std::fprintf(stderr, "mallowgrove: settings %s ignored: %s\n", path.c_str(),
                     said.empty() ? "not a valid state" : said.c_str());
        return settings_read::damaged;
    }
    return settings_read::loaded;
}

bool settings_save(const std::string& path, const program* prog) {
    const size_t slash = path.rfind('/');
    const std::string directory = slash == std::string::npos ? "." : path.substr(0, slash);
    if (slash != std::string::npos && slash > 0 && !make_directories(directory)) {
        std::fprintf(stderr, "mallowgrove: settings not saved: cannot create %s: %s\n",
                     directory.c_str(), std::strerror(errno));
        return false;
    }
    std::vector<uint8_t> state;
    program_to_state(prog, &state);
    std::string temporary = path + ".XXXXXX";
    const int fd = mkstemp(&temporary[0]);
    if (fd < 0) {
        std::fprintf(stderr, "mallowgrove: settings not saved: cannot create a file in %s: %s\n",
                     directory.c_str(), std::strerror(errno));
        return false;
    }
    // The data reaches the disk before the rename makes it the settings, and the rename
    // itself is made durable through the directory.
    bool ok = write_all(fd, state.data(), state.size()) && fsync(fd) == 0;
    const int error = errno;
    ok = close(fd) == 0 && ok;
    if (ok && std::rename(temporary.c_str(), path.c_str()) != 0) ok = false;
    if (!ok) {
        std::fprintf(stderr, "mallowgrove: settings not saved to %s: %s\n", path.c_str(),
                     std::strerror(error ? error : errno));
        unlink(temporary.c_str());
        return false;
    }
    const int dir_fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY);
    if (dir_fd >= 0) {
        fsync(dir_fd);
        close(dir_fd);
    }
    return true;
}
