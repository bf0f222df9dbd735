/*
 * Finds the file that a save through a possibly linked name has to replace. The resolver looks at
 * one link at a time, asks the ownership rule whether this process may follow it, and continues
 * from the link's text until it reaches something that is no link. On Windows the name is returned
 * unchanged.
 */
#include "common/save_target.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>

#include <vector>
#endif

namespace {

constexpr uint32_t kSticky = 01000;
constexpr uint32_t kOthersWrite = 0002;
// The kernel's own bound on a chain of links.
constexpr int kMaxHops = 40;

}  // namespace

bool save_target_may_follow(uint32_t link_owner, uint32_t folder_owner, uint32_t folder_mode,
                            uint32_t follower) {
    if (link_owner == follower) return true;
    // Mode 01777 has both bits and goes on to the owner test; 0755 or a merely sticky 01755 lets
    // the link be followed.
    if ((folder_mode & (kSticky | kOthersWrite)) != (kSticky | kOthersWrite)) return true;
    return folder_owner == link_owner;
}

bool save_target_resolve(const std::string& path, std::string* target, std::string* refusal) {
#ifdef _WIN32
    *target = path;
    return true;
#else
    std::string at = path;
    // The bound is inclusive so that the name reached by the 40th link is still examined; a 41st
    // link is refused.
    for (int hops = 0; hops <= kMaxHops; ++hops) {
        struct stat link;
        // A name that cannot be examined also ends the walk, so a file that does not exist yet is
        // a valid target.
        if (lstat(at.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) {
            *target = at;
            return true;
        }
        if (hops == kMaxHops) break;
        const size_t slash = at.find_last_of('/');
        const std::string folder = slash == std::string::npos ? "."
                                   : slash == 0               ? "/"
                                                              : at.substr(0, slash);
        struct stat place;
        if (stat(folder.c_str(), &place) != 0) {
            *refusal = "the folder of the link '" + at + "' cannot be examined";
            return false;
        }
        if (!save_target_may_follow(link.st_uid, place.st_uid, place.st_mode, geteuid())) {
            *refusal = "the link '" + at + "' belongs to another user (uid " +
                       std::to_string(link.st_uid) + ") in the shared folder '" + folder +
                       "', and is not followed";
            return false;
        }
        // The extra byte exposes truncation: readlink adds no terminator, so a completely filled
        // buffer may mean the link grew since lstat.
        std::vector<char> text(static_cast<size_t>(link.st_size > 0 ? link.st_size : 255) + 1);
        const ssize_t n = readlink(at.c_str(), text.data(), text.size());
        if (n <= 0 || static_cast<size_t>(n) >= text.size()) {
            *refusal = "the link '" + at + "' cannot be read";
            return false;
        }
        const std::string next(text.data(), static_cast<size_t>(n));
        // A relative text replaces the last component: "/a/b/link" holding "c/f" leads to
        // "/a/b/c/f".
        at = next[0] == '/' || slash == std::string::npos ? next : at.substr(0, slash + 1) + next;
    }
    *refusal =
        "the links from '" + path + "' lead on more than " + std::to_string(kMaxHops) + " times";
    return false;
#endif
}
