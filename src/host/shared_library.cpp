/*
 * Opens a shared library, looks up its symbols and closes it through one set of calls, passing the
 * handle as void* so callers need no system header.
 */
#include "host/shared_library.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace ostrel_host {

void* open_library(const std::string& path, std::string* why) {
#ifdef _WIN32
    HMODULE m = LoadLibraryA(path.c_str());
    if (!m) *why = "LoadLibrary failed with error " + std::to_string(GetLastError());
    return reinterpret_cast<void*>(m);
#else
    void* m = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m) {
        // dlerror may return null, and building a std::string from null is undefined, hence the
        // fallback text.
        const char* e = dlerror();
        *why = e ? e : "dlopen failed";
    }
    return m;
#endif
}

void* library_symbol(void* library, const char* name) {
#ifdef _WIN32
    return reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(library), name));
#else
    return dlsym(library, name);
#endif
}

void close_library(void* library) {
    if (!library) return;
#ifdef _WIN32
    FreeLibrary(reinterpret_cast<HMODULE>(library));
#else
    dlclose(library);
#endif
}

}  // namespace ostrel_host
