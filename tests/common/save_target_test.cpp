// Where a save lands: links followed by hand only where the kernel would follow them itself.
#include "common/save_target.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <string>

#include "support.h"

namespace {

constexpr uint32_t kMe = 1000, kOther = 4242;

TEST(SaveTarget, ALinkInAStickyFolderOpenToAllIsFollowedOnlyForItsOwnerOrTheFoldersOwner) {
    struct row {
        uint32_t link_owner, folder_owner, folder_mode;
        bool follows;
    };
    const row rows[] = {
        {kMe, kMe, 0755, true},         // my link in my folder
        {kOther, kMe, 0755, true},      // a folder only I can write to
        {kOther, kOther, 0777, true},   // open to all, but not sticky
        {kOther, kMe, 01755, true},     // sticky, not open to all
        {kOther, kMe, 01777, false},    // /tmp: another user's link
        {kOther, 0, 01777, false},      // ... in root's /tmp
        {kOther, kOther, 01777, true},  // the folder's owner made the link
        {kMe, kOther, 01777, true},     // my own link in another's shared folder
        {kOther, kMe, 01775, true},     // others may read and search, not write
        {kOther, kMe, 01773, false},    // others may write (and search)
    };
    for (const row& r : rows)
        EXPECT_EQ(save_target_may_follow(r.link_owner, r.folder_owner, r.folder_mode, kMe),
                  r.follows)
            << "link of " << r.link_owner << " in a folder of " << r.folder_owner << " mode "
            << std::oct << r.folder_mode;
}

#ifndef _WIN32
// Links made under another user's id (lchown needs root) in a sticky folder open to all, as
// another user of /tmp would plant them; followed or refused at every hop of a chain.
TEST(SaveTarget, ChainsAreCheckedAtEveryHop) {
    if (geteuid() != 0) GTEST_SKIP() << "links of another user need root (lchown)";
    test_support::ScopedTempCwd cwd;
    ASSERT_EQ(mkdir("shared", 0777), 0);
    ASSERT_EQ(chmod("shared", 01777), 0);
    ASSERT_EQ(mkdir("theirs", 0777), 0);
    ASSERT_EQ(chmod("theirs", 01777), 0);
    ASSERT_EQ(chown("theirs", kOther, kOther), 0);
    ASSERT_EQ(mkdir("open", 0777), 0);
    ASSERT_EQ(chmod("open", 0777), 0);
    auto plant = [](const char* to, const char* at, uint32_t owner) {
        ASSERT_EQ(symlink(to, at), 0) << at;
        ASSERT_EQ(lchown(at, owner, owner), 0) << at;
    };
    plant("../important.txt", "shared/planted.wav", kOther);
    plant("../important.txt", "shared/mine.wav", 0);
    plant("planted.wav", "shared/chain.wav", 0);  // mine, leading to the planted one
    plant("../important.txt", "theirs/theirs.wav", kOther);
    plant("../important.txt", "open/planted.wav", kOther);
    plant("../theirs/theirs.wav", "shared/to_theirs.wav", 0);

    struct row {
        const char* path;
        const char* target;  // null: refused
        const char* refused_link;
    };
    const row rows[] = {
        {"shared/planted.wav", nullptr, "shared/planted.wav"},
        {"shared/chain.wav", nullptr, "shared/planted.wav"},
        {"shared/mine.wav", "shared/../important.txt", nullptr},
        {"theirs/theirs.wav", "theirs/../important.txt", nullptr},
        {"open/planted.wav", "open/../important.txt", nullptr},
        {"shared/to_theirs.wav", "shared/../theirs/../important.txt", nullptr},
        {"shared/new.wav", "shared/new.wav", nullptr},  // no link at all
    };
    for (const row& r : rows) {
        std::string target, refusal;
        const bool ok = save_target_resolve(r.path, &target, &refusal);
        EXPECT_EQ(ok, r.target != nullptr) << r.path << ": " << refusal;
        if (r.target) {
            EXPECT_EQ(target, r.target) << r.path;
        } else {
            EXPECT_NE(refusal.find(std::string("the link '") + r.refused_link + "'"),
                      std::string::npos)
                << r.path << ": " << refusal;
            EXPECT_NE(refusal.find("uid 4242"), std::string::npos) << refusal;
            EXPECT_EQ(refusal.find('\n'), std::string::npos);
        }
    }
}

// Links of our own: followed relative to each link's folder, and a chain that never ends is
// refused instead of leaving a link to be replaced.
TEST(SaveTarget, OwnChainsAreFollowedAndEndlessOnesRefused) {
    test_support::ScopedTempCwd cwd;
    ASSERT_EQ(mkdir("a", 0755), 0);
    ASSERT_EQ(symlink("a/one", "start"), 0);
    ASSERT_EQ(symlink("two", "a/one"), 0);
    ASSERT_EQ(symlink("/nowhere/file", "a/two"), 0);
    std::string target, refusal;
    ASSERT_TRUE(save_target_resolve("start", &target, &refusal)) << refusal;
    EXPECT_EQ(target, "/nowhere/file");
    ASSERT_EQ(symlink("loop", "loop"), 0);
    EXPECT_FALSE(save_target_resolve("loop", &target, &refusal));
    EXPECT_NE(refusal.find("more than 40"), std::string::npos) << refusal;
}
#endif

}  // namespace
