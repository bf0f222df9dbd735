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

// Reads the file into `prog`. A file that cannot be read or does not hold a valid state
// leaves `prog` as it was and prints one line naming the file and the reason; a missing file
// is no error and prints nothing.
settings_read settings_load(const std::string& path, program* prog);

// Writes `prog`'s state to `path` through a temporary file in the same directory (created
// when missing) that replaces it, so a crash mid-write never leaves a cut file in place of a
// good one. False, with one printed line, when it cannot.
bool settings_save(const std::string& path, const program* prog);
