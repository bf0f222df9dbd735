#include "ini/ini.h"

#include <cstdio>
#include <cstring>

const char* const config_files[2] = {"../control/confs/ostrel.ini", "../harpmatrix/ostrel.ini"};

namespace {

// The parser's fixed buffers.
constexpr size_t kMaxLine = 200;           // at most 199 characters before the LF
constexpr size_t kMaxSection = 50;         // section names keep their first 49 characters
constexpr size_t kMaxName = 50;            // so do the names remembered for continuation lines
constexpr long kMaxFileBytes = 16L << 20;  // an override text is a few kilobytes

enum class line_status { ok, end, too_long };

// One line from memory into `target` (at most limit - 1 characters and a NUL). The LF is
// consumed and dropped; an unterminated last line is discarded.
// Reaching the end of a text prints "EOF" (and an over-long line "ERROR"): these bare lines are
// the reader's whole diagnostic vocabulary, printed on every load of a built-in or override
// text, and logs and tests of the plug-in's start-up have always read them that way, so they
// stay even though the end of a text is no fault.
line_status read_line(char* target, size_t limit, const char** pos, unsigned int* left) {
    if (*left == 0) {
        std::puts("EOF");
        return line_status::end;
    }
    size_t n = 0;
    while (*left > 0) {
        const char c = **pos;
        if (c == '\n') {
            ++*pos;
            --*left;
            target[n] = '\0';
            return line_status::ok;
        }
        if (n + 1 >= limit) {
            std::puts("ERROR");
            return line_status::too_long;
        }
        target[n++] = c;
        ++*pos;
        --*left;
    }
    std::puts("EOF");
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

}  // namespace

ini_data* ini_load_data_from_file(const char* filename) {
    if (filename == nullptr) return nullptr;
    FILE* file = std::fopen(filename, "rb");
    if (file == nullptr) return nullptr;
    std::vector<char> bytes;
    char chunk[4096];
    bool too_big = false;
    for (;;) {
        const size_t got = std::fread(chunk, 1, sizeof chunk, file);
        if (got == 0) break;
        if (bytes.size() + got > static_cast<size_t>(kMaxFileBytes)) {
            too_big = true;
            break;
        }
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (too_big) {
        std::printf("INI file %s is larger than %ld bytes, ignored\n", filename, kMaxFileBytes);
        return nullptr;
    }
    if (failed) return nullptr;  // a directory, or a read error: as if it could not be opened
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
