// What the plug-in binaries expose: ostrel.so its two entries, the 32-bit ostrel.dll only
// `main` at ordinal 1, the 64-bit one `VSTPluginMain` and `main`; both DLLs import from Windows
// system libraries alone.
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

#include "support.h"
#include "vst_abi/vst_abi.h"

namespace {

using test_support::command_output;

TEST(PluginBinary, LinuxModuleExportsOnlyItsEntries) {
    bool ok = false;
    const std::string out =
        command_output("nm -D --defined-only '" + std::string(OSTREL_PLUGIN_PATH) + "'", &ok);
    ASSERT_TRUE(ok) << out;
    EXPECT_EQ(test_support::nm_symbols(out), (std::set<std::string>{"T VSTPluginMain", "T main"}))
        << out;
}

// A global because the host callback is a plain function pointer and cannot capture anything from
// the test.
VstInt32 g_version_answer = 0;  // what the test host answers to audioMasterVersion

VstIntPtr VSTCALLBACK versioned_host(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
    return opcode == audioMasterVersion ? g_version_answer : 0;
}

TEST(PluginBinary, EntriesRefuseHostsWithoutAVersion) {
    // RTLD_NOW makes an unresolved symbol fail here rather than at a later call, and RTLD_LOCAL
    // keeps the module's own `main` from being offered to libraries loaded afterwards.
    void* module = dlopen(OSTREL_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    typedef AEffect* (*entry)(audioMasterCallback);
    for (const char* name : {"VSTPluginMain", "main"}) {
        const entry main_entry = reinterpret_cast<entry>(dlsym(module, name));
        ASSERT_NE(main_entry, nullptr) << name;
        EXPECT_EQ(main_entry(nullptr), nullptr) << name;
        // Reset on each pass, since the first entry's pass leaves 2400 behind.
        g_version_answer = 0;
        EXPECT_EQ(main_entry(versioned_host), nullptr) << name << ": version 0";
        g_version_answer = 2400;
        AEffect* effect = main_entry(versioned_host);
        ASSERT_NE(effect, nullptr) << name;
        EXPECT_EQ(effect->magic, kEffectMagic);
        // The close has to come before dlclose, because the dispatcher's code lives in the module.
        effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f);
    }
    dlclose(module);
}

// The two Windows plug-ins: the 32-bit one exports `main` alone (ordinal 1); the 64-bit one
// `VSTPluginMain`, which 64-bit hosts look for first, and `main`, both the same entry. Neither
// brings a compiler runtime DLL along: every import is a Windows system library, and none that
// only a file dialog needs.
TEST(PluginBinary, WindowsDllsExportTheirEntriesAndImportSystemLibraries) {
    struct windows_dll {
        const char* preset;
        const char* objdump;
        std::string file;
        bool wide;
        std::vector<std::string> exported;
    };
    const std::string dist = std::string(OSTREL_SOURCE_DIR) + "/dist/";
    const windows_dll dlls[] = {
        {"win32", "i686-w64-mingw32-objdump", dist + "win32/ostrel.dll", false, {"main"}},
        {"win64",
         "x86_64-w64-mingw32-objdump",
         dist + "win64/ostrel.dll",
         true,
         {"VSTPluginMain", "main"}}};
    const std::set<std::string> system = {
        "kernel32.dll", "user32.dll",  "gdi32.dll",    "msvcrt.dll",   "advapi32.dll",
        "shell32.dll",  "ole32.dll",   "oleaut32.dll", "comdlg32.dll", "comctl32.dll",
        "winmm.dll",    "msimg32.dll", "shlwapi.dll",  "uxtheme.dll",  "gdiplus.dll",
        "ws2_32.dll",   "imm32.dll",   "version.dll",  "ucrtbase.dll"};
    int checked = 0;
    for (const windows_dll& dll : dlls) {
        SCOPED_TRACE(dll.file);
        if (!std::filesystem::exists(dll.file)) continue;  // that preset not built here
        bool ok = false;
        const std::string out =
            command_output(std::string(dll.objdump) + " -p '" + dll.file + "' 2>&1", &ok);
        if (!ok) continue;  // no objdump for that format here
        ++checked;
        const test_support::dll_facts facts = test_support::read_dll_facts(out);
        EXPECT_EQ(facts.pe32, !dll.wide);
        EXPECT_EQ(facts.pe32_plus, dll.wide);
        EXPECT_EQ(facts.exported, dll.exported) << out.substr(0, 4000);
        EXPECT_TRUE(facts.ordinal_base_1) << "the first export is ordinal 1";
        EXPECT_FALSE(facts.imports.empty());
        for (const std::string& name : facts.imports) {
            const bool api_set = name.rfind("api-ms-win-", 0) == 0;
            EXPECT_TRUE(system.count(name) || api_set) << "imports " << name;
        }
        // The file dialogs' library is loaded when a dialog first opens: imported, it and the
        // shell libraries it brings would be mapped on every load of the plug-in.
        EXPECT_EQ(std::count(facts.imports.begin(), facts.imports.end(), "kernel32.dll"), 1);
        EXPECT_EQ(std::count(facts.imports.begin(), facts.imports.end(), "comdlg32.dll"), 0);
    }
    if (checked == 0) GTEST_SKIP() << "no Windows preset built, or no mingw objdump";
}

// The 64-bit DLL's two names lead to one function: hosts that take either get the same plug-in.
TEST(PluginBinary, Windows64DllNamesOneEntryTwice) {
    const std::string dll = std::string(OSTREL_SOURCE_DIR) + "/dist/win64/ostrel.dll";
    if (!std::filesystem::exists(dll)) GTEST_SKIP() << dll << " not built (win64 preset)";
    bool ok = false;
    const std::string out = command_output("x86_64-w64-mingw32-objdump -p '" + dll + "' 2>&1", &ok);
    if (!ok) GTEST_SKIP() << "x86_64-w64-mingw32-objdump unavailable: " << out;
    // "[   0] +base[   1] 1400 Export RVA": one address per ordinal.
    std::set<std::string> addresses;
    std::istringstream lines(out.substr(out.find("Export Address Table -- Ordinal Base")));
    std::string line;
    std::getline(lines, line);
    while (std::getline(lines, line) && line.find("+base[") != std::string::npos) {
        std::istringstream words(line.substr(line.find(']', line.find("+base[")) + 1));
        std::string rva;
        words >> rva;
        addresses.insert(rva);
    }
    ASSERT_FALSE(addresses.empty()) << out.substr(0, 4000);
    EXPECT_EQ(addresses.size(), 1u) << "VSTPluginMain and main at different addresses";
}

// Section names of a binary as objdump lists them ("  12 .debug_info  0001a2f0 ...").
std::vector<std::string> debug_sections(const std::string& objdump, const std::string& file,
                                        bool* ok) {
    const std::string out = command_output(objdump + " -h '" + file + "' 2>&1", ok);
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
    for (const shipped& binary :
         {shipped{"objdump", dist + "linux-x86_64/ostrel.so"},
          shipped{"i686-w64-mingw32-objdump", dist + "win32/ostrel.dll"},
          shipped{"x86_64-w64-mingw32-objdump", dist + "win64/ostrel.dll"}}) {
        if (!std::filesystem::exists(binary.file)) continue;  // a DLL needs its Windows preset
        bool ok = false;
        const std::vector<std::string> found = debug_sections(binary.objdump, binary.file, &ok);
        if (!ok) continue;  // no objdump for that format here
        EXPECT_TRUE(found.empty()) << binary.file << " carries " << found.front();
    }
}

}  // namespace
