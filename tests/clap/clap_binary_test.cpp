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
    std::set<std::string> symbols;
    std::istringstream lines(out);
    for (std::string address, kind, name; lines >> address >> kind >> name;)
        symbols.insert(kind + " " + name);
    // 'D': initialised data.
    EXPECT_EQ(symbols, (std::set<std::string>{"D clap_entry"})) << out;
}

TEST(ClapBinary, WindowsFileExportsTheEntryAloneAndImportsSystemLibraries) {
    const std::string file = OSTREL_CLAP_WIN64_PATH;
    if (!std::filesystem::exists(file)) GTEST_SKIP() << file << " not built (win64 preset)";
    bool ok = false;
    const std::string out =
        command_output("x86_64-w64-mingw32-objdump -p '" + file + "' 2>&1", &ok);
    if (!ok) GTEST_SKIP() << "x86_64-w64-mingw32-objdump unavailable: " << out;
    EXPECT_NE(out.find("file format pei-x86-64"), std::string::npos) << "a 64-bit PE";
    const size_t table = out.find("[Ordinal/Name Pointer] Table");
    ASSERT_NE(table, std::string::npos) << out;
    std::set<std::string> exports;
    std::istringstream rows(out.substr(table));
    std::string line;
    std::getline(rows, line);
    while (std::getline(rows, line) && line.find('[') != std::string::npos)
        exports.insert(line.substr(line.find(']') + 2));
    EXPECT_EQ(exports, (std::set<std::string>{"clap_entry"})) << out;
    // The entry lies in a data section ('R' read-only, 'D' data), not among the code.
    const std::string symbols = command_output("x86_64-w64-mingw32-nm '" + file + "' 2>&1", &ok);
    ASSERT_TRUE(ok) << symbols;
    std::istringstream table_rows(symbols);
    std::string kind_of_entry;
    while (std::getline(table_rows, line)) {
        std::istringstream fields(line);
        std::string address, kind, name;
        if (fields >> address >> kind >> name && name == "clap_entry") kind_of_entry = kind;
    }
    EXPECT_TRUE(kind_of_entry == "R" || kind_of_entry == "D") << "clap_entry: " << kind_of_entry;
    std::set<std::string> imports;
    std::istringstream all(out);
    while (std::getline(all, line)) {
        const size_t at = line.find("DLL Name: ");
        if (at == std::string::npos) continue;
        std::string name = line.substr(at + 10);
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        imports.insert(name);
    }
    const std::set<std::string> system = {"kernel32.dll", "user32.dll", "gdi32.dll",
                                          "comdlg32.dll", "msvcrt.dll", "advapi32.dll",
                                          "shell32.dll",  "ole32.dll"};
    for (const std::string& dll : imports) EXPECT_TRUE(system.count(dll)) << dll;
    EXPECT_FALSE(imports.empty());
}

}  // namespace
