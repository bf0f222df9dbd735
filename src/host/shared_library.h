#pragma once
// A plug-in's shared library opened as a host opens it: dlopen on Linux (its symbols kept to
// itself), LoadLibrary on Windows. Our VST 2.4 host and the tests' VST 3 and CLAP hosts load
// their modules through these.
#include <string>

namespace ostrel_host {

// The library's handle, or null with the system's reason in `why`.
void* open_library(const std::string& path, std::string* why);
// The address of an exported symbol, or null.
void* library_symbol(void* library, const char* name);
// Closes a library open_library returned; null is ignored.
void close_library(void* library);

}  // namespace ostrel_host
