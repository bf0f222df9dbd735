/*
 * Feeds short INI texts to a parser and compares the callbacks it makes, reads single lines from
 * memory, and checks whether a load is served from disk or from the built-in texts. Parser cases
 * go through parse, which wraps a string as ini_data, logs each callback in a Recorder and hands
 * back the result with everything printed. The loading tests run in a temporary current folder,
 * because the requested paths are relative and a readable file wins over the built-in text. The
 * override fixture works one level below that folder, so "../control" stays inside it, and the
 * tree is rebuilt before every case changes it.
 */
#include "ini/ini.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support.h"

namespace {

namespace fs = std::filesystem;

// The buffer gets exactly the bytes of the text and no terminating zero, so a reader has to stop
// by data_len.
ini_data_ptr text_of(const std::string& text) {
    ini_data_ptr d(new ini_data);
    d->filename = "test.ini";
    d->p_data.assign(text.begin(), text.end());
    d->data_len = static_cast<uint32_t>(text.size());
    return d;
}

struct Recorder {
    std::vector<std::string> calls;  // "section|name|value"
    std::vector<int> reject;         // 1-based call numbers to reject
};

// Logs the call before deciding on it, so rejected calls show up in the log too and the log's size
// is the 1-based number of the current call. Returning 0 rejects the line and 1 accepts it.
int record(void* user, const char* section, const char* name, const char* value) {
    Recorder* r = static_cast<Recorder*>(user);
    r->calls.push_back(std::string(section) + "|" + name + "|" + value);
    for (int n : r->reject) {
        if (n == static_cast<int>(r->calls.size())) return 0;
    }
    return 1;
}

struct Parsed {
    // 0 when every line parsed was accepted, otherwise the 1-based number of the first line that
    // failed.
    int result;
    std::vector<std::string> calls;
    std::string said;  // on standard output and standard error: the parser says nothing
};

// Both streams are captured around the parse alone, and the captures end before the result is
// built, so one call leaves nothing behind for the next.
Parsed parse(const std::string& text, std::vector<int> reject = {}) {
    ini_data_ptr d = text_of(text);
    Recorder r;
    r.reject = std::move(reject);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int result = ini_parse(d.get(), record, &r);
    std::string said = testing::internal::GetCapturedStderr();
    said += testing::internal::GetCapturedStdout();
    return {result, r.calls, said};
}

TEST(IniParse, LinesPairsSectionsAndComments) {
    // 49 characters is the longest section name kept: the case that adds "tail" expects these 49
    // and nothing more.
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
        EXPECT_EQ(p.said, "");
    }
}

TEST(IniParse, LineLengthLimit) {
    // "a=" and 197 letters make 199 characters, the longest line accepted; line200 is one
    // character over.
    const std::string line199 = "a=" + std::string(197, 'v');
    const std::string line200 = line199 + "v";
    Parsed p = parse(line199 + "\nb=1\n");
    EXPECT_EQ(p.result, 0);
    // Stops the test here on a wrong count, because the next check indexes the first call.
    ASSERT_EQ(p.calls.size(), 2u);
    EXPECT_EQ(p.calls[0], "|a|" + std::string(197, 'v'));
    EXPECT_EQ(p.said, "");

    // 200 characters: the parse ends there; only earlier failures are reported, and the
    // loader (given long_line) decides what the text is worth.
    p = parse("x=1\n" + line200 + "\nb=1\n");
    EXPECT_EQ(p.result, 0);
    EXPECT_EQ(p.calls, (std::vector<std::string>{"|x|1"}));
    EXPECT_EQ(p.said, "");
    p = parse("junk\n" + line200 + "\n");
    EXPECT_EQ(p.result, 1);
}

TEST(IniParse, FirstRejectedLineIsReturnedAndParsingGoesOn) {
    // Every line makes exactly one call, so call numbers equal line numbers: rejecting calls 3 and
    // 7 returns 3, and all eight calls are still made.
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
    // The pair itself is reported with its full 60-character name; only the name remembered for
    // continuation lines is cut, to 49 characters.
    EXPECT_EQ(p.calls[1], "|" + name.substr(0, 49) + "|2");
}

TEST(IniParse, NullTextIsRefused) {
    // The user pointer is null as well, and record would write through it, so the refusal has to
    // come before any callback.
    EXPECT_EQ(ini_parse(nullptr, record, nullptr), -1);
}

TEST(IniFgetsMemory, ReadsLinesAndAdvances) {
    std::string text = "ab\n\ncd";
    // stream and left form one cursor that fgets_memory moves together, so both must be set again
    // whenever the test switches to another text.
    char* stream = &text[0];
    unsigned int left = static_cast<unsigned int>(text.size());
    char line[200];
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    ASSERT_EQ(fgets_memory(line, sizeof line, &stream, &left), line);
    EXPECT_STREQ(line, "ab");
    // "ab" and its line feed use 3 of the 6 bytes, which leaves "\ncd".
    EXPECT_EQ(left, 3u);
    // An empty line returns the buffer with an empty string in it, so a null result means that no
    // complete line could be read.
    ASSERT_EQ(fgets_memory(line, sizeof line, &stream, &left), line);
    EXPECT_STREQ(line, "");
    EXPECT_EQ(fgets_memory(line, sizeof line, &stream, &left), nullptr);  // "cd" unterminated
    // 200 characters with no line feed fill the whole line buffer, which leaves no room for a
    // terminator.
    std::string long_line(200, 'x');
    stream = &long_line[0];
    left = 200;
    EXPECT_EQ(fgets_memory(line, sizeof line, &stream, &left), nullptr);
    // A target smaller than the line limit is never overrun.
    std::string text2 = "abcdef\n";
    stream = &text2[0];
    left = 7;
    // The call is told of 3 bytes only; the fourth is a guard whose 'z' must survive.
    char small[4] = {0, 0, 0, 'z'};
    EXPECT_EQ(fgets_memory(small, 3, &stream, &left), nullptr);
    EXPECT_EQ(small[3], 'z');
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(IniStore, BuiltinTextsEqualTheirFiles) {
    test_support::ScopedTempCwd cwd;
    struct Case {
        const char* request;
        const char* file;
        size_t size;
    };
    // A request needs to be only the start of a built-in text's path: "../h" is enough to get the
    // harpmatrix text.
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
        // The sizes are fixed figures: editing either INI file means updating them here, in the
        // two length checks below and in the later tests that expect 1150.
        ASSERT_EQ(file.size(), c.size);
        ini_data_ptr d(ini_load_data(c.request));
        ASSERT_NE(d, nullptr);
        // The name stored is the request as given, not the full path it matched.
        EXPECT_EQ(d->filename, c.request);
        ASSERT_EQ(d->data_len, c.size);
        EXPECT_EQ(std::vector<unsigned char>(d->p_data.begin(), d->p_data.end()), file);
    }
    EXPECT_EQ(ostrel_control_len, 1150u);
    EXPECT_EQ(ostrel_harping_matrix_len, 9435u);
    // None of these is the start of a built-in path: the first lacks the folders, the second is
    // one character too long, and the third departs from the path after the folder.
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
    // Moving into run makes "../control" resolve to the folder just created, within the temporary
    // one.
    fs::current_path(fs::path(cwd.path()) / "run");
    ini_data_ptr d(ini_load_data("../control/confs/ostrel.ini"));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(std::string(d->p_data.begin(), d->p_data.end()), text);
    // Asks for the same path but passes over the disk: the file holds 21 bytes, the built-in text
    // 1150.
    ini_data_ptr builtin(ini_load_builtin("../control/confs/ostrel.ini"));
    ASSERT_NE(builtin, nullptr);
    EXPECT_EQ(builtin->data_len, 1150u);
    // A directory at the path is no text.
    EXPECT_EQ(ini_load_data_from_file(".."), nullptr);
}

// Overrides are read only when no other local user could have planted them: the file and each
// folder from the current folder's parent down are this user's or root's and not writable by
// everybody; the file is a regular one, opened without following a final link or waiting.
class IniOverride : public testing::Test {
  protected:
    void SetUp() override {
        top_ = cwd_.path();
        fs::create_directories(fs::path(top_) / "run");
        fs::current_path(fs::path(top_) / "run");
    }
    // A fresh good override at ../control/confs/ostrel.ini, files 0644 and folders 0755.
    void fresh_tree() {
        // Earlier cases may have left a directory, a pipe or a link at the path, so the tree is
        // removed rather than written over. Nothing fails if it is absent.
        fs::remove_all(top_ + "/control");
        fs::remove_all(top_ + "/elsewhere.ini");
        fs::create_directories(top_ + "/control/confs");
        ASSERT_TRUE(test_support::write_file(kPath, kText.data(), kText.size()));
#ifndef _WIN32
        // Modes are set explicitly because those of new files depend on the umask, and because
        // top_ itself is not recreated and would keep the mode a previous case gave it.
        chmod(top_.c_str(), 0755);
        chmod((top_ + "/control").c_str(), 0755);
        chmod((top_ + "/control/confs").c_str(), 0755);
        chmod(kPath, 0644);
#endif
    }
    void TearDown() override {
#ifndef _WIN32
        chmod(top_.c_str(), 0755);
#endif
        // Steps out of run before cwd_ is destroyed, as members are destroyed after TearDown.
        fs::current_path(top_);
    }
    // Relative to run, so it names the override only while run is the current folder, as SetUp
    // leaves it.
    static constexpr const char* kPath = "../control/confs/ostrel.ini";
    const std::string kText = "[control]\nname=Only\n\n";
    test_support::ScopedTempCwd cwd_;
    std::string top_;
};

TEST_F(IniOverride, OnlyFilesNobodyElseCouldHavePlantedAreRead) {
    struct Case {
        const char* label;
        std::function<void(const std::string& top)> setup;
        const char* says;  // nullptr: read and silent; "": ignored and silent; else the line
    };
    const Case cases[] = {
        {"a plain file", [](const std::string&) {}, nullptr},
        {"no file", [](const std::string&) { fs::remove(kPath); }, ""},
        {"no folder", [](const std::string& top) { fs::remove_all(top + "/control"); }, ""},
        {"a directory",
         [](const std::string&) {
             // A directory cannot be created while the file still has that name.
             fs::remove(kPath);
             fs::create_directory(kPath);
         },
         "ignored: "},
#ifndef _WIN32
        {"group-writable file and folders",
         [](const std::string& top) {
             // Group write is accepted: 0775 and 0664 lack the 0002 bit, which gives write access
             // to others. The refused modes 0666, 0777 and 01777 all have it, so the sticky bit of
             // a shared temporary folder makes no difference.
             chmod(top.c_str(), 0775);
             chmod((top + "/control").c_str(), 0775);
             chmod(kPath, 0664);
         },
         nullptr},
        {"a world-writable file", [](const std::string&) { chmod(kPath, 0666); },
         "ignored: writable by every user"},
        {"a world-writable parent of the current folder",
         [](const std::string& top) { chmod(top.c_str(), 0777); },
         "ignored: folder .. is writable by every user"},
        {"a shared temporary folder as the parent",
         [](const std::string& top) { chmod(top.c_str(), 01777); },
         "ignored: folder .. is writable by every user"},
        {"a world-writable folder on the way",
         [](const std::string& top) { chmod((top + "/control").c_str(), 0777); },
         "ignored: folder ../control is writable by every user"},
        {"a link to a good file",
         [](const std::string& top) {
             // The good file moves out of control, which is why fresh_tree removes elsewhere.ini
             // separately. The link holds the full path, since a relative target would be resolved
             // from the link's own folder.
             fs::rename(kPath, top + "/elsewhere.ini");
             fs::create_symlink(top + "/elsewhere.ini", kPath);
         },
         "ignored: it is a symbolic link"},
        // Opening a named pipe for reading waits for a writer unless told not to.
        {"a named pipe",
         [](const std::string&) {
             fs::remove(kPath);
             // A failed ASSERT returns from this lambda only; the loop that called it goes on.
             ASSERT_EQ(mkfifo(kPath, 0644), 0);
         },
         "ignored: not a regular file"},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fresh_tree();
        c.setup(top_);
        // Capturing starts after the setup and ends before any check, so it holds only what the
        // loader wrote and an early return leaves no capture open.
        testing::internal::CaptureStderr();
        ini_data_ptr d(ini_load_data_from_file(kPath));
        const std::string out = testing::internal::GetCapturedStderr();
        if (c.says == nullptr) {
            ASSERT_NE(d, nullptr);
            EXPECT_EQ(std::string(d->p_data.begin(), d->p_data.end()), kText);
            EXPECT_EQ(out, "");
        } else {
            EXPECT_EQ(d, nullptr);
            if (*c.says == '\0') {
                EXPECT_EQ(out, "");
            } else {
                // rfind with position 0 can match only at the start, so this is a prefix test. The
                // directory case relies on it by giving just "ignored: ", which leaves the reason
                // open.
                EXPECT_EQ(out.rfind(std::string("INI file ") + kPath + " " + c.says, 0), 0u) << out;
                EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
            }
            // The built-in text still serves.
            ini_data_ptr builtin(ini_load_data(kPath));
            ASSERT_NE(builtin, nullptr);
            // ini_load_data meets the same refused path and has to fall back to the built-in text
            // instead of failing.
            EXPECT_EQ(builtin->data_len, 1150u);
        }
    }
}

#ifndef _WIN32
TEST_F(IniOverride, FilesAndFoldersOfAnotherUserAreIgnored) {
    // Only root can give a file away, and root is also the user the tree belongs to at the start
    // of each round.
    if (geteuid() != 0) GTEST_SKIP() << "handing a file to another user needs root";
    const uid_t nobody = 65534;
    for (const std::string relative : {"/control/confs/ostrel.ini", "/control", ""}) {
        SCOPED_TRACE(relative);
        fresh_tree();
        // Modes stay at the good 0644 and 0755, so the owner is the only reason left to refuse the
        // file.
        ASSERT_EQ(chown((top_ + relative).c_str(), nobody, nobody), 0);
        testing::internal::CaptureStderr();
        ini_data_ptr d(ini_load_data_from_file(kPath));
        const std::string out = testing::internal::GetCapturedStderr();
        EXPECT_EQ(d, nullptr);
        EXPECT_NE(out.find("owned by user 65534, neither this user nor root"), std::string::npos)
            << out;
        // fresh_tree resets modes but not owners and never recreates top_, so the path goes back
        // to root before the next round.
        ASSERT_EQ(chown((top_ + relative).c_str(), 0, 0), 0);
    }
}
#endif

}  // namespace
