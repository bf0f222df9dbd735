/*
 * Gives the tests file access, a scratch directory, environment switches, comparisons of rendered
 * samples, and readers for the text printed by objdump and nm. What lasts between calls is the
 * process's own current directory and environment, which ScopedTempCwd and the set_env pair change
 * for the whole program. The two readers take the tool's output as a string, so running a tool, as
 * command_output does, stays apart from parsing it.
 */
#include "support.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

namespace fs = std::filesystem;

namespace test_support {

// Compares the bytes, not the values: 0.0 and -0.0 differ and two NaNs with the same bits match,
// where == would say the opposite in both cases.
int64_t first_difference(const std::vector<float>& a, const std::vector<float>& b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i)
        if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0) return static_cast<int64_t>(i);
    // With no difference in the shared part, {1, 2} against {1, 2, 3} gives 2, the first index
    // that only one of them has.
    return a.size() == b.size() ? -1 : static_cast<int64_t>(n);
}

float peak(const std::vector<float>& audio) {
    float m = 0.0f;
    // A NaN leaves m as it was, since std::max returns its first argument when the comparison is
    // false; an infinity does show.
    for (const float v : audio) m = std::max(m, std::fabs(v));
    return m;
}

std::string source_path(const std::string& relative) {
    return std::string(OSTREL_SOURCE_DIR) + "/" + relative;
}

// A file that cannot be opened gives an empty vector, the same as an empty file.
std::vector<unsigned char> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in),
                                      std::istreambuf_iterator<char>());
}

bool write_file(const std::string& path, const void* data, size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    return static_cast<bool>(out);
}

ScopedTempCwd::ScopedTempCwd() {
    previous_ = fs::current_path().string();
    std::random_device rd;
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path candidate = fs::temp_directory_path() / ("ostrel-test-" + std::to_string(rd()) +
                                                          "-" + std::to_string(attempt));
        std::error_code ec;
        // True only when the directory is newly made; a name already taken gives false and the
        // next attempt draws another. The destructor deletes the whole tree, so it must never be
        // someone else's.
        if (fs::create_directory(candidate, ec)) {
            dir_ = candidate.string();
            break;
        }
    }
    fs::current_path(dir_);
}

ScopedTempCwd::~ScopedTempCwd() {
    std::error_code ec;
    // Leaves the directory before deleting it, as Windows refuses to remove a current directory.
    // The error_code forms keep the destructor from throwing.
    fs::current_path(previous_, ec);
    fs::remove_all(dir_, ec);
}

void set_env(const char* name, const char* value) {
#ifdef _WIN32
    _putenv_s(name, value);
#else
    setenv(name, value, 1);
#endif
}

void unset_env(const char* name) {
#ifdef _WIN32
    // In the Windows runtime an empty value removes the variable.
    _putenv_s(name, "");
#else
    unsetenv(name);
#endif
}

int soak_scale() {
    const char* text = std::getenv("OSTREL_SOAK_SCALE");
    // atoi gives 0 for text that is no number, so "abc", "0" and "-3" all end as a scale of 1.
    int value = text ? std::atoi(text) : 1;
    return value > 0 ? value : 1;
}

bool update_golden() {
    const char* text = std::getenv("OSTREL_UPDATE_GOLDEN");
    return text != nullptr && text[0] == '1';
}

dll_facts read_dll_facts(const std::string& out) {
    dll_facts facts;
    facts.pe32 = out.find("file format pei-i386") != std::string::npos;
    facts.pe32_plus = out.find("file format pei-x86-64") != std::string::npos;
    facts.ordinal_base_1 = out.find("Ordinal Base \t\t\t1") != std::string::npos;
    // The name table: "[Ordinal/Name Pointer] Table" followed by "[   0] name" lines.
    const size_t table = out.find("[Ordinal/Name Pointer] Table");
    std::string line;
    if (table != std::string::npos) {
        std::istringstream rest(out.substr(table));
        // Drops the heading itself, which has brackets too and would otherwise be read as an
        // entry.
        std::getline(rest, line);
        while (std::getline(rest, line)) {
            const size_t open = line.find('['), close = line.find(']');
            // The first line without a bracket pair, such as a blank one, ends the table.
            if (open == std::string::npos || close == std::string::npos || close < open) break;
            std::istringstream name(line.substr(close + 1));
            std::string word;
            if (!(name >> word)) break;
            facts.exported.push_back(word);
        }
    }
    // Imports are searched from the start of the output again, independent of whether a name table
    // was found.
    std::istringstream all(out);
    while (std::getline(all, line)) {
        const size_t at = line.find("DLL Name: ");
        if (at == std::string::npos) continue;
        // 10 is the length of "DLL Name: ", so "DLL Name: KERNEL32.dll" leaves "KERNEL32.dll",
        // lowered next so that checks need not care about case.
        std::string name = line.substr(at + 10);
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        facts.imports.push_back(name);
    }
    return facts;
}

std::set<std::string> nm_symbols(const std::string& nm_output) {
    std::set<std::string> symbols;
    std::istringstream lines(nm_output);
    for (std::string line; std::getline(lines, line);) {
        // An undefined symbol has no address: its line holds two words, and is no definition.
        std::istringstream words(line);
        // "00001130 T GetPluginFactory" is stored as "T GetPluginFactory"; "U malloc" runs out of
        // words at the third read and is skipped.
        std::string address, kind, name;
        if (words >> address >> kind >> name) symbols.insert(kind + " " + name);
    }
    return symbols;
}

#ifndef _WIN32
std::string command_output(const std::string& command, bool* ok) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        *ok = false;
        return out;
    }
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, n);
    *ok = pclose(pipe) == 0;
    return out;
}
#endif

}  // namespace test_support
