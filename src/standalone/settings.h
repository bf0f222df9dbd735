#pragma once
// The program's settings: the plug-in's saved state (every value and MIDI assignment) in one
// file of the user's configuration folder, written atomically on exit and read on start.
#include <string>

struct program;

// $XDG_CONFIG_HOME/mallowgrove when that is an absolute path, else $HOME/.config/mallowgrove
// (the password database's home when HOME is unset); empty when no home can be found.
std::string settings_directory();
// The settings file inside a directory.
std::string settings_path(const std::string& directory);

enum class settings_read { absent, loaded, damaged };

// Where a session saves when its settings file did not load (damaged, written by a newer
// version, unreadable, not a regular file): beside it, so that file is kept as it was.
std::string settings_fallback_path(const std::string& path);

// Reads the file into `prog` (opened without blocking, read only when it is a regular file).
// A file that cannot be read or does not hold a valid state leaves `prog` as it was and
// prints one line naming the file, the reason and the fallback path the session will save
// to; a missing file is no error and prints nothing.
settings_read settings_load(const std::string& path, program* prog);

// Writes `prog`'s state to `path` through a temporary file in the same directory (created
// when missing) that replaces it, so a crash mid-write never leaves a cut file in place of a
// good one. False, with one printed line and the first error met, when it cannot; the
// temporary file is removed then.
bool settings_save(const std::string& path, const program* prog);
