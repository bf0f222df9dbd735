/*
 * Feeds small INI texts to the parser, the line reader and the loader and checks what they return,
 * call back and print. A test text is wrapped in an ini_data by text_of, and parse hands it to
 * ini_parse with record as the callback; the Recorder behind the user pointer lists the calls and
 * turns chosen ones down. A result of 0 means no failed line was met, a positive one is the
 * 1-based number of the first failing line. The loader tests work in a temporary directory,
 * because a readable file is taken before the built-in text.
 */
#include "ini/ini.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support.h"

namespace {

struct IniDeleter {
    void operator()(ini_data* d) const { ini_data_free(d); }
};
using IniPtr = std::unique_ptr<ini_data, IniDeleter>;

// Adds no terminating zero: p_data holds exactly the characters of the text, so data_len alone
// tells the reader where to stop.
IniPtr text_of(const std::string& text) {
    IniPtr d(new ini_data);
    d->filename = "test.ini";
    d->p_data.assign(text.begin(), text.end());
    d->data_len = static_cast<uint32_t>(text.size());
    return d;
}

struct Recorder {
    std::vector<std::string> calls;  // "section|name|value"
    std::vector<int> reject;         // 1-based call numbers to reject
};

// Stores the call before it looks at reject, so numbering starts at 1 and a rejected call still
// shows in the list. The numbers count calls, not lines. Returning 0 fails the line, 1 accepts it.
int record(void* user, const char* section, const char* name, const char* value) {
    Recorder* r = static_cast<Recorder*>(user);
    r->calls.push_back(std::string(section) + "|" + name + "|" + value);
    for (int n : r->reject) {
        if (n == static_cast<int>(r->calls.size())) return 0;
    }
    return 1;
}

struct Parsed {
    int result;
    std::vector<std::string> calls;
    std::string out;
};

Parsed parse(const std::string& text, std::vector<int> reject = {}) {
    IniPtr d = text_of(text);
    Recorder r;
    r.reject = std::move(reject);
    // gtest allows one stdout capture at a time, so parse must not be called while another is
    // open.
    testing::internal::CaptureStdout();
    const int result = ini_parse(d.get(), record, &r);
    return {result, r.calls, testing::internal::GetCapturedStdout()};
}

TEST(IniParse, LinesPairsSectionsAndComments) {
    const std::string long49(49, 's');
    struct Case {
        const char* label;
        std::string text;
        int result;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"spaces around the separator", "nb_oscillators = 84\n", 0, {"|nb_oscillators|84"}},
        {"inline comment after whitespace", "a=b c ; note\n", 0, {"|a|b c"}},
        {"semicolon without whitespace stays", "a=b;c\n", 0, {"|a|b;c"}},
        {"colon separator", "a: b\n", 0, {"|a|b"}},
        {"first equals wins over a colon", "x:y = z:w\n", 0, {"|x:y|z:w"}},
        {"CR before LF is whitespace", "a=1\r\n", 0, {"|a|1"}},
        {"empty value", "a=\n", 0, {"|a|"}},
        {"full-line comments", "; one\n# two\n  ; three\n", 0, {}},
        {"continuation after a pair",
         "[s]\na=1\n  more ; kept\n\n\t# also\n",
         0,
         {"s|a|1", "s|a|more ; kept", "s|a|# also"}},
        {"indented line after a header is its own line", "a=1\n[s]\n  b=2\n", 0, {"|a|1", "s|b|2"}},
        {"text after the closing bracket ignored", "[organ]xyz\nk=v\n", 0, {"organ|k|v"}},
        {"spaces inside brackets belong to the name", "[ a b ]\nk=v\n", 0, {" a b |k|v"}},
        {"section name truncated", "[" + long49 + "tail]\nk=v\n", 0, {long49 + "|k|v"}},
        {"header without closing bracket", "[organ\nk=v\n", 1, {"|k|v"}},
        {"comment before the closing bracket", "x=1\n[organ ;]\nk=v\n", 2, {"|x|1", "|k|v"}},
        {"neither pair nor section; empty lines count", "\n\njunk\nk=v\nmore junk\n", 3, {"|k|v"}},
        {"comment hides the separator", "a ;=b\n", 1, {}},
        {"unterminated last line is never parsed", "a=1\nb=2", 0, {"|a|1"}},
        {"only line without LF", "a=1", 0, {}},
        {"empty text", "", 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const Parsed p = parse(c.text);
        EXPECT_EQ(p.result, c.result);
        EXPECT_EQ(p.calls, c.calls);
        EXPECT_EQ(p.out, "EOF\n");
    }
}

TEST(IniParse, LineLengthLimit) {
    // 2 + 197 = 199 characters, the longest line that is still read; one more makes 200.
    const std::string line199 = "a=" + std::string(197, 'v');
    const std::string line200 = line199 + "v";
    Parsed p = parse(line199 + "\nb=1\n");
    EXPECT_EQ(p.result, 0);
    ASSERT_EQ(p.calls.size(), 2u);
    EXPECT_EQ(p.calls[0], "|a|" + std::string(197, 'v'));
    EXPECT_EQ(p.out, "EOF\n");

    // 200 characters: the parse ends there; only earlier failures are reported.
    p = parse("x=1\n" + line200 + "\nb=1\n");
    // Still 0 although b=1 was never reached: the printed ERROR is what tells this from a complete
    // parse.
    EXPECT_EQ(p.result, 0);
    EXPECT_EQ(p.calls, (std::vector<std::string>{"|x|1"}));
    EXPECT_EQ(p.out, "ERROR\n");
    p = parse("junk\n" + line200 + "\n");
    EXPECT_EQ(p.result, 1);
}

TEST(IniParse, FirstRejectedLineIsReturnedAndParsingGoesOn) {
    const Parsed p = parse("a=1\nb=2\nc=3\nd=4\ne=5\nf=6\ng=7\nh=8\n", {3, 7});
    EXPECT_EQ(p.result, 3);
    EXPECT_EQ(p.calls.size(), 8u);
    // A rejected continuation value fails its line too.
    EXPECT_EQ(parse("a=1\n  b\n", {2}).result, 2);
}

TEST(IniParse, ContinuationNameIsTruncated) {
    const std::string name(60, 'n');
    const Parsed p = parse(name + "=1\n  2\n");
    ASSERT_EQ(p.calls.size(), 2u);
    EXPECT_EQ(p.calls[0], "|" + name + "|1");
    EXPECT_EQ(p.calls[1], "|" + name.substr(0, 49) + "|2");
}

TEST(IniParse, NullTextIsRefused) {
    // The null user pointer would crash record, so the refusal also has to come before any
    // callback.
    EXPECT_EQ(ini_parse(nullptr, record, nullptr), -1);
}

TEST(IniFgetsMemory, ReadsLinesAndAdvances) {
    std::string text = "ab\n\ncd";
    char* stream = &text[0];
    unsigned int left = static_cast<unsigned int>(text.size());
    char line[200];
    testing::internal::CaptureStdout();
    ASSERT_EQ(fgets_memory(line, sizeof line, &stream, &left), line);
    EXPECT_STREQ(line, "ab");
    // The two letters and their line feed are consumed, 6 - 3 = 3. The call moves stream and left
    // itself, so the next one goes on from there.
    EXPECT_EQ(left, 3u);
    ASSERT_EQ(fgets_memory(line, sizeof line, &stream, &left), line);
    EXPECT_STREQ(line, "");
    EXPECT_EQ(fgets_memory(line, sizeof line, &stream, &left), nullptr);  // "cd" unterminated
    std::string long_line(200, 'x');
    stream = &long_line[0];
    left = 200;
    // 200 characters without a line feed hit the length limit before the end of the text counts,
    // hence ERROR and not EOF in the output checked below.
    EXPECT_EQ(fgets_memory(line, sizeof line, &stream, &left), nullptr);
    // A target smaller than the line limit is never overrun.
    std::string text2 = "abcdef\n";
    stream = &text2[0];
    left = 7;
    // The size passed is 3 and the fourth byte is a guard: a write past the target would change
    // the z.
    char small[4] = {0, 0, 0, 'z'};
    EXPECT_EQ(fgets_memory(small, 3, &stream, &left), nullptr);
    EXPECT_EQ(small[3], 'z');
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "EOF\nERROR\nERROR\n");
}

TEST(IniStore, BuiltinTextsEqualTheirFiles) {
    test_support::ScopedTempCwd cwd;
    struct Case {
        const char* request;
        const char* file;
        size_t size;
    };
    // A request such as ../h is only the start of a built-in path and still finds its text, while
    // the extended or unrelated names further down find nothing.
    const Case cases[] = {
        {"../control/confs/ostrel.ini", "src/control/confs/ostrel.ini", 1150},
        {"../control/confs/", "src/control/confs/ostrel.ini", 1150},
        {"", "src/control/confs/ostrel.ini", 1150},
        {"../harpmatrix/ostrel.ini", "src/harpmatrix/ostrel.ini", 9435},
        {"../h", "src/harpmatrix/ostrel.ini", 9435},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        const std::vector<unsigned char> file =
            test_support::read_file(test_support::source_path(c.file));
        // The sizes are fixed numbers here and near the end of the test, so an edit that changes
        // the length of either INI file means updating them.
        ASSERT_EQ(file.size(), c.size);
        IniPtr d(ini_load_data(c.request));
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->filename, c.request);
        ASSERT_EQ(d->data_len, c.size);
        EXPECT_EQ(std::vector<unsigned char>(d->p_data.begin(), d->p_data.end()), file);
    }
    EXPECT_EQ(ostrel_control_len, 1150u);
    EXPECT_EQ(ostrel_harping_matrix_len, 9435u);
    for (const char* miss : {"ostrel.ini", "../control/confs/ostrel.ini2", "../harpmatrix/x"}) {
        EXPECT_EQ(ini_load_data(miss), nullptr) << miss;
    }
}

TEST(IniStore, ReadableFileWinsOverBuiltin) {
    test_support::ScopedTempCwd cwd;
    namespace fs = std::filesystem;
    fs::create_directories(fs::path(cwd.path()) / "control" / "confs");
    fs::create_directories(fs::path(cwd.path()) / "run");
    const std::string text = "[control]\nname=Only\n\n";
    ASSERT_TRUE(test_support::write_file(cwd.path() + "/control/confs/ostrel.ini", text.data(),
                                         text.size()));
    // Moves into run so that ../control/confs/ostrel.ini resolves to the file just written.
    fs::current_path(fs::path(cwd.path()) / "run");
    IniPtr d(ini_load_data("../control/confs/ostrel.ini"));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(std::string(d->p_data.begin(), d->p_data.end()), text);
    // Bypasses the disk: 1150 bytes shows the built-in text although the file still exists.
    IniPtr builtin(ini_load_builtin("../control/confs/ostrel.ini"));
    ASSERT_NE(builtin, nullptr);
    EXPECT_EQ(builtin->data_len, 1150u);
    // A directory at the path is no text.
    EXPECT_EQ(ini_load_data_from_file(".."), nullptr);
}

}  // namespace
