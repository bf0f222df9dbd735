// What the CLAP files expose: `clap_entry` alone, as data (hosts look up a record, not a
// function), and on Windows imports from system libraries alone.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>

#include "support.h"

namespace {

using test_support::command_output;

TEST(ClapBinary, LinuxFileExportsTheEntryRecordAlone) {
    bool ok = false;
    const std::string out =
        command_output("nm -D --defined-only '" + std::string(OSTREL_CLAP_PATH) + "'", &ok);
    ASSERT_TRUE(ok) << out;
    // 'D': initialised data.
    EXPECT_EQ(test_support::nm_symbols(out), (std::set<std::string>{"D clap_entry"})) << out;
}

TEST(ClapBinary, WindowsFileExportsTheEntryAloneAndImportsSystemLibraries) {
    const std::string file = OSTREL_CLAP_WIN64_PATH;
    if (!std::filesystem::exists(file)) GTEST_SKIP() << file << " not built (win64 preset)";
    bool ok = false;
    const std::string out =
        command_output("x86_64-w64-mingw32-objdump -p '" + file + "' 2>&1", &ok);
    if (!ok) GTEST_SKIP() << "x86_64-w64-mingw32-objdump unavailable: " << out;
    const test_support::dll_facts facts = test_support::read_dll_facts(out);
    EXPECT_TRUE(facts.pe32_plus) << "a 64-bit PE";
    EXPECT_EQ(facts.exported, (std::vector<std::string>{"clap_entry"})) << out;
    // The entry lies in a data section ('R' read-only, 'D' data), not among the code.
    const std::string symbols = command_output("x86_64-w64-mingw32-nm '" + file + "' 2>&1", &ok);
    ASSERT_TRUE(ok) << symbols;
    const std::set<std::string> listed = test_support::nm_symbols(symbols);
    EXPECT_TRUE(listed.count("R clap_entry") || listed.count("D clap_entry")) << symbols;
    const std::set<std::string> system = {"kernel32.dll", "user32.dll", "gdi32.dll",
                                          "comdlg32.dll", "msvcrt.dll", "advapi32.dll",
                                          "shell32.dll",  "ole32.dll"};
    for (const std::string& dll : facts.imports) EXPECT_TRUE(system.count(dll)) << dll;
    EXPECT_FALSE(facts.imports.empty());
}

}  // namespace
