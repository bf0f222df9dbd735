// What the two plug-in binaries expose: ostrel.so its two entries, ostrel.dll only `main`
// at ordinal 1 and imports from Windows system libraries alone.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "vst_abi/vst_abi.h"

namespace {

// Standard output of a shell command, or nullopt-like empty with ok false.
std::string run(const std::string& command, bool* ok) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        *ok = false;
        return out;
    }
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, n);
    *ok = pclose(pipe) == 0;
    return out;
}

TEST(PluginBinary, LinuxModuleExportsOnlyItsEntries) {
    bool ok = false;
    const std::string out =
        run("nm -D --defined-only '" + std::string(OSTREL_PLUGIN_PATH) + "'", &ok);
    ASSERT_TRUE(ok) << out;
    std::set<std::string> names;
    std::istringstream lines(out);
    for (std::string address, kind, name; lines >> address >> kind >> name;) names.insert(name);
    EXPECT_EQ(names, (std::set<std::string>{"VSTPluginMain", "main"})) << out;
}

VstInt32 g_version_answer = 0;  // what the test host answers to audioMasterVersion

VstIntPtr VSTCALLBACK versioned_host(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
    return opcode == audioMasterVersion ? g_version_answer : 0;
}

TEST(PluginBinary, EntriesRefuseHostsWithoutAVersion) {
    void* module = dlopen(OSTREL_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    typedef AEffect* (*entry)(audioMasterCallback);
    for (const char* name : {"VSTPluginMain", "main"}) {
        const entry main_entry = reinterpret_cast<entry>(dlsym(module, name));
        ASSERT_NE(main_entry, nullptr) << name;
        EXPECT_EQ(main_entry(nullptr), nullptr) << name;
        g_version_answer = 0;
        EXPECT_EQ(main_entry(versioned_host), nullptr) << name << ": version 0";
        g_version_answer = 2400;
        AEffect* effect = main_entry(versioned_host);
        ASSERT_NE(effect, nullptr) << name;
        EXPECT_EQ(effect->magic, kEffectMagic);
        effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f);
    }
    dlclose(module);
}

TEST(PluginBinary, WindowsDllExportsMainAloneAndImportsSystemLibraries) {
    const std::string dll = OSTREL_DLL_PATH;
    if (!std::filesystem::exists(dll)) GTEST_SKIP() << dll << " not built (win32 preset)";
    bool ok = false;
    const std::string out = run("i686-w64-mingw32-objdump -p '" + dll + "' 2>&1", &ok);
    if (!ok) GTEST_SKIP() << "i686-w64-mingw32-objdump unavailable: " << out;

    EXPECT_NE(out.find("file format pei-i386"), std::string::npos) << "a 32-bit PE";
    // The name table: "[Ordinal/Name Pointer] Table" followed by "[   0] name" lines.
    const size_t table = out.find("[Ordinal/Name Pointer] Table");
    ASSERT_NE(table, std::string::npos) << out;
    // Each entry reads "[   0] name".
    std::vector<std::string> exported;
    std::istringstream rest(out.substr(table));
    std::string line;
    std::getline(rest, line);
    while (std::getline(rest, line)) {
        const size_t open = line.find('['), close = line.find(']');
        if (open == std::string::npos || close == std::string::npos || close < open) break;
        std::istringstream name(line.substr(close + 1));
        std::string word;
        if (!(name >> word)) break;
        exported.push_back(word);
    }
    EXPECT_EQ(exported, std::vector<std::string>{"main"});
    EXPECT_NE(out.find("Ordinal Base \t\t\t1"), std::string::npos)
        << "ordinal base 1: `main` is ordinal 1";

    std::vector<std::string> imports;
    std::istringstream all(out);
    while (std::getline(all, line)) {
        const size_t at = line.find("DLL Name: ");
        if (at == std::string::npos) continue;
        std::string name = line.substr(at + 10);
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        imports.push_back(name);
    }
    EXPECT_FALSE(imports.empty());
    const std::set<std::string> system = {
        "kernel32.dll", "user32.dll",  "gdi32.dll",    "msvcrt.dll",   "advapi32.dll",
        "shell32.dll",  "ole32.dll",   "oleaut32.dll", "comdlg32.dll", "comctl32.dll",
        "winmm.dll",    "msimg32.dll", "shlwapi.dll",  "uxtheme.dll",  "gdiplus.dll",
        "ws2_32.dll",   "imm32.dll",   "version.dll",  "ucrtbase.dll"};
    for (const std::string& name : imports) {
        const bool api_set = name.rfind("api-ms-win-", 0) == 0;
        EXPECT_TRUE(system.count(name) || api_set) << "imports " << name;
    }
}

// Section names of a binary as objdump lists them ("  12 .debug_info  0001a2f0 ...").
std::vector<std::string> debug_sections(const std::string& objdump, const std::string& file,
                                        bool* ok) {
    const std::string out = run(objdump + " -h '" + file + "' 2>&1", ok);
    std::vector<std::string> found;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string index, name;
        if (words >> index >> name && name.rfind(".debug", 0) == 0) found.push_back(name);
    }
    return found;
}

TEST(PluginBinary, ShippedBinariesCarryNoDebugSections) {
    struct shipped {
        const char* objdump;
        std::string file;
    };
    // The files in dist/, whichever preset built them (sanitizer builds keep theirs elsewhere).
    const std::string dist = std::string(OSTREL_SOURCE_DIR) + "/dist/";
    for (const shipped& binary : {shipped{"objdump", dist + "linux-x86_64/ostrel.so"},
                                  shipped{"i686-w64-mingw32-objdump", dist + "win32/ostrel.dll"}}) {
        if (!std::filesystem::exists(binary.file)) continue;  // the DLL needs the win32 preset
        bool ok = false;
        const std::vector<std::string> found = debug_sections(binary.objdump, binary.file, &ok);
        if (!ok) continue;  // no objdump for that format here
        EXPECT_TRUE(found.empty()) << binary.file << " carries " << found.front();
    }
}

}  // namespace
