#pragma once
// Where a save through a name lands. A save writes a temporary file and renames it over the
// file the name leads to, so the symbolic links of the name's last component are followed by
// hand (rename() itself would replace the link). Following by hand must not do what the kernel
// refuses when it follows a link (its protected-symlinks rule): in a folder that is sticky and
// writable by everyone (/tmp), another user's link is followed only when the folder belongs
// to that user too. Otherwise anyone could plant `out.wav -> /home/you/notes.txt` there and
// have the next save replace the notes.
#include <cstdint>
#include <string>

// The rule for one link: true when `follower` may follow a link owned by `link_owner` that
// sits in a folder owned by `folder_owner` with the permission bits `folder_mode`.
bool save_target_may_follow(uint32_t link_owner, uint32_t folder_owner, uint32_t folder_mode,
                            uint32_t follower);

// Follows the links `path` names, hop by hop (a relative link from its own folder), to the
// file a save must replace, and puts that name in `target` (the path itself when it is no
// link). False, with a one-line reason in `refusal`, when a link on the way may not be followed
// by this process (the rule above, at every hop) or the chain does not end. Windows has no
// such links here: the path is the target.
bool save_target_resolve(const std::string& path, std::string* target, std::string* refusal);
