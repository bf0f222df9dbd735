#include "ini/ini.h"

#include <cstdio>
#include <cstring>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

const char* const config_files[2] = {"../control/confs/ostrel.ini", "../harpmatrix/ostrel.ini"};

namespace {

// The parser's fixed buffers.
constexpr size_t kMaxLine = 200;           // at most 199 characters before the LF
constexpr size_t kMaxSection = 50;         // section names keep their first 49 characters
constexpr size_t kMaxName = 50;            // so do the names remembered for continuation lines
constexpr long kMaxFileBytes = 16L << 20;  // an override text is a few kilobytes

enum class line_status { ok, end, too_long };

// One line from memory into `target` (at most limit - 1 characters and a NUL). The LF is
// consumed and dropped; an unterminated last line is discarded. The reader says nothing: the
// end of a text is no fault, and an over-long line is reported by the status, which the
// parser hands to the loader that decides whether the text is refused (and says so).
line_status read_line(char* target, size_t limit, const char** pos, unsigned int* left) {
    if (*left == 0) return line_status::end;
    size_t n = 0;
    while (*left > 0) {
        const char c = **pos;
        if (c == '\n') {
            ++*pos;
            --*left;
            target[n] = '\0';
            return line_status::ok;
        }
        if (n + 1 >= limit) return line_status::too_long;
        target[n++] = c;
        ++*pos;
        --*left;
    }
    return line_status::end;
}

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

char* rstrip(char* s) {
    char* p = s + std::strlen(s);
    while (p > s && is_space(p[-1])) *--p = '\0';
    return s;
}

char* lskip(char* s) {
    while (*s && is_space(*s)) ++s;
    return s;
}

// First `c`, or the start of an inline comment (a ';' after whitespace), or the end.
char* find_char_or_comment(char* s, char c) {
    bool was_space = false;
    while (*s && *s != c && !(was_space && *s == ';')) {
        was_space = is_space(*s);
        ++s;
    }
    return s;
}

void copy_truncated(char* dest, const char* src, size_t size) {
    size_t i = 0;
    for (; i + 1 < size && src[i]; ++i) dest[i] = src[i];
    dest[i] = '\0';
}

const unsigned char* const kBuiltinData[2] = {ostrel_control, ostrel_harping_matrix};
const unsigned int* const kBuiltinLen[2] = {&ostrel_control_len, &ostrel_harping_matrix_len};

// The built-in texts are stored as plain text: deciphering is a byte copy.
void ini_decipher_data(std::vector<char>* out, const unsigned char* data, unsigned int len) {
    out->assign(reinterpret_cast<const char*>(data), reinterpret_cast<const char*>(data) + len);
}

enum class override_status { missing, refused, read };

#ifdef _WIN32

// Windows: owners and permission bits do not map onto the rules below, so only the kind of
// file is checked. Opening a file never waits, and anything but a disk file is refused before
// a byte is read.
override_status read_override(const char* filename, std::vector<char>* bytes, std::string* why) {
    HANDLE h = CreateFileA(filename, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
            return override_status::missing;
        }
        // A directory cannot be opened this way and lands here too.
        *why = "cannot be opened as a regular file (error " + std::to_string(error) + ")";
        return override_status::refused;
    }
    override_status status = override_status::read;
    LARGE_INTEGER size;
    if (GetFileType(h) != FILE_TYPE_DISK) {
        *why = "not a regular file";
        status = override_status::refused;
    } else if (!GetFileSizeEx(h, &size) || size.QuadPart > kMaxFileBytes) {
        *why = "larger than " + std::to_string(kMaxFileBytes) + " bytes";
        status = override_status::refused;
    } else {
        bytes->resize(static_cast<size_t>(size.QuadPart));
        DWORD got = 0;
        if (!bytes->empty() &&
            (!ReadFile(h, bytes->data(), static_cast<DWORD>(bytes->size()), &got, nullptr) ||
             got != bytes->size())) {
            *why = "read error";
            status = override_status::refused;
        }
    }
    CloseHandle(h);
    return status;
}

#else

// A folder or file another local user could have written: owned by someone who is neither
// this user nor root, or writable by everybody (group-writable is fine, since many systems
// give each user a group of their own). Returns the reason, or empty.
std::string planted_by_others(const struct stat& st) {
    if (st.st_uid != geteuid() && st.st_uid != 0) {
        return "owned by user " + std::to_string(st.st_uid) + ", neither this user nor root";
    }
    if (st.st_mode & S_IWOTH) return "writable by every user";
    return std::string();
}

// An override is read from a path relative to the current folder, which can lie inside a
// shared folder such as the system's temporary one. It is used only when nobody else could
// have put it there: the file and every folder on its path (from the first one the path names,
// the current folder's parent for the usual "../x/y.ini") pass planted_by_others. The file is
// opened without following a final link and without waiting (a named pipe would otherwise
// block the instrument's creation until someone writes to it), then checked on the open
// descriptor, so what is checked is what is read.
override_status read_override(const char* filename, std::vector<char>* bytes, std::string* why) {
    const int fd = open(filename, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) return override_status::missing;
        *why = errno == ELOOP ? "it is a symbolic link" : std::strerror(errno);
        return override_status::refused;
    }
    override_status status = override_status::refused;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        *why = std::strerror(errno);
    } else if (!S_ISREG(st.st_mode)) {
        *why = "not a regular file";
    } else if (!planted_by_others(st).empty()) {
        *why = planted_by_others(st);
    } else if (st.st_size > kMaxFileBytes) {
        *why = "larger than " + std::to_string(kMaxFileBytes) + " bytes";
    } else {
        status = override_status::read;
        // Every folder from the first the path names down to the file's own; a bare file name
        // lies in the current folder.
        const std::string path = filename;
        std::vector<std::string> folders;
        const size_t last = path.rfind('/');
        if (last == std::string::npos) folders.push_back(".");
        if (last != std::string::npos && path[0] == '/') folders.push_back("/");
        for (size_t end = path.find('/', 1); end != std::string::npos && end <= last;
             end = path.find('/', end + 1)) {
            folders.push_back(path.substr(0, end));
        }
        for (const std::string& folder : folders) {
            struct stat dir;
            const std::string problem =
                stat(folder.c_str(), &dir) != 0
                    ? std::string("not to be examined: ") + std::strerror(errno)
                    : planted_by_others(dir);
            if (!problem.empty()) {
                *why = "folder " + folder + " is " + problem;
                status = override_status::refused;
                break;
            }
        }
    }
    if (status == override_status::read) {
        char chunk[4096];
        for (;;) {
            const ssize_t got = read(fd, chunk, sizeof chunk);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) {
                *why = std::string("read error: ") + std::strerror(errno);
                status = override_status::refused;
                break;
            }
            if (got == 0) break;
            if (bytes->size() + static_cast<size_t>(got) > static_cast<size_t>(kMaxFileBytes)) {
                *why = "larger than " + std::to_string(kMaxFileBytes) + " bytes";
                status = override_status::refused;
                break;
            }
            bytes->insert(bytes->end(), chunk, chunk + got);
        }
    }
    close(fd);
    return status;
}

#endif

}  // namespace

ini_data* ini_load_data_from_file(const char* filename) {
    if (filename == nullptr) return nullptr;
    std::vector<char> bytes;
    std::string why;
    switch (read_override(filename, &bytes, &why)) {
        case override_status::missing:
            return nullptr;  // the usual case: no override, nothing to say
        case override_status::refused:
            std::fprintf(stderr, "INI file %s ignored: %s\n", filename, why.c_str());
            return nullptr;
        case override_status::read:
            break;
    }
    ini_data* data = new ini_data;
    data->filename = filename;
    data->data_len = static_cast<uint32_t>(bytes.size());
    data->p_data.swap(bytes);
    return data;
}

ini_data* ini_load_builtin(const char* filename) {
    if (filename == nullptr) return nullptr;
    const size_t len = std::strlen(filename);
    for (int i = 0; i < 2; ++i) {
        // A leading part of a table name selects it (the empty name selects the first).
        if (std::strncmp(filename, config_files[i], len) != 0) continue;
        ini_data* data = new ini_data;
        data->filename = filename;
        data->data_len = *kBuiltinLen[i];
        ini_decipher_data(&data->p_data, kBuiltinData[i], data->data_len);
        return data;
    }
    return nullptr;
}

ini_data* ini_load_data(const char* filename) {
    if (ini_data* from_file = ini_load_data_from_file(filename)) return from_file;
    return ini_load_builtin(filename);
}

void ini_data_free(ini_data* p_ini_data) {
    delete p_ini_data;
}

char* fgets_memory(char* target, unsigned int size, char** stream, unsigned int* nb_chars) {
    if (target == nullptr || stream == nullptr || *stream == nullptr || nb_chars == nullptr) {
        return nullptr;
    }
    // The line limit is the parser's; a smaller target is never overrun.
    const size_t limit = size < kMaxLine ? size : kMaxLine;
    if (limit == 0) return nullptr;
    const char* pos = *stream;
    const line_status status = read_line(target, limit, &pos, nb_chars);
    *stream = const_cast<char*>(pos);
    return status == line_status::ok ? target : nullptr;
}

int ini_parse(const ini_data* p_ini_data, ini_handler handler, void* user, int* long_line) {
    if (long_line != nullptr) *long_line = 0;
    if (p_ini_data == nullptr || handler == nullptr) return -1;
    char line[kMaxLine];
    char section[kMaxSection] = "";
    char prev_name[kMaxName] = "";
    int lineno = 0;
    int error = 0;
    const char* pos = p_ini_data->p_data.data();
    unsigned int left = static_cast<unsigned int>(p_ini_data->data_len <= p_ini_data->p_data.size()
                                                      ? p_ini_data->data_len
                                                      : p_ini_data->p_data.size());

    line_status status;
    while ((status = read_line(line, sizeof line, &pos, &left)) == line_status::ok) {
        ++lineno;
        char* start = lskip(rstrip(line));
        bool failed = false;

        if (*prev_name && *start && start > line) {
            // An indented line after a pair continues its value; comments are not removed.
            failed = !handler(user, section, prev_name, start);
        } else if (*start == ';' || *start == '#') {
            // Comment line.
        } else if (*start == '[') {
            char* end = find_char_or_comment(start + 1, ']');
            if (*end == ']') {
                *end = '\0';
                copy_truncated(section, start + 1, sizeof section);
                prev_name[0] = '\0';
            } else {
                failed = true;
            }
        } else if (*start) {
            char* end = find_char_or_comment(start, '=');
            if (*end != '=') end = find_char_or_comment(start, ':');
            if (*end == '=' || *end == ':') {
                *end = '\0';
                char* name = rstrip(start);
                char* value = lskip(end + 1);
                end = find_char_or_comment(value, '\0');
                if (*end == ';') *end = '\0';
                rstrip(value);
                copy_truncated(prev_name, name, sizeof prev_name);
                failed = !handler(user, section, name, value);
            } else {
                failed = true;
            }
        }
        if (failed && error == 0) error = lineno;
    }
    if (status == line_status::too_long && long_line != nullptr) *long_line = lineno + 1;
    return error;
}
