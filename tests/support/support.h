#pragma once
// Helpers shared by the tests.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace test_support {

// The source tree, for reading committed files (the built-in texts, golden renders).
std::string source_path(const std::string& relative);
std::vector<unsigned char> read_file(const std::string& path);
bool write_file(const std::string& path, const void* data, size_t size);

// A fresh empty directory that becomes the current directory for the object's life, so the
// relative override paths of the configuration texts cannot reach files of the source tree.
class ScopedTempCwd {
  public:
    ScopedTempCwd();
    ~ScopedTempCwd();
    ScopedTempCwd(const ScopedTempCwd&) = delete;
    ScopedTempCwd& operator=(const ScopedTempCwd&) = delete;
    const std::string& path() const { return dir_; }

  private:
    std::string dir_;
    std::string previous_;
};

// The first sample at which two renders differ bit for bit (the shorter one's length when one
// only runs on), or -1 when they are the same.
int64_t first_difference(const std::vector<float>& a, const std::vector<float>& b);
// The largest magnitude among the samples (0 for none).
float peak(const std::vector<float>& audio);

// Portable setenv / unsetenv (the Windows C runtime has neither).
void set_env(const char* name, const char* value);
void unset_env(const char* name);

// Length multiplier for soak and abuse tests (environment OSTREL_SOAK_SCALE, default 1).
int soak_scale();

// True when golden files should be rewritten rather than compared (OSTREL_UPDATE_GOLDEN=1).
bool update_golden();

// What `objdump -p` says of a Windows file: its format line, its exported names in table order,
// its ordinal base and the DLLs it imports from (lower case).
struct dll_facts {
    bool pe32 = false, pe32_plus = false;
    std::vector<std::string> exported;
    bool ordinal_base_1 = false;
    std::vector<std::string> imports;
};
dll_facts read_dll_facts(const std::string& objdump_output);
// The symbols `nm` lists as defined (with an address), as "KIND NAME" ("T GetPluginFactory", "D
// clap_entry").
std::set<std::string> nm_symbols(const std::string& nm_output);

#ifndef _WIN32
// Standard output of a shell command; `ok` tells whether it ran and exited 0.
std::string command_output(const std::string& command, bool* ok);
#endif

}  // namespace test_support
