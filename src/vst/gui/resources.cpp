/*
 * Finds a bitmap's bytes by number, through the module's own resources on Windows and by a linear
 * search of a compiled-in table elsewhere. Both ways hand out pointers into the loaded module, so
 * nothing is copied or freed and the bytes last as long as the module stays loaded.
 */
#include "vst/gui/resources.h"

#ifdef _WIN32
#include <windows.h>

bool gui_find_resource(int id, const unsigned char** data, size_t* size) {
    // The module holding this code: the plug-in library, or the program it is linked into.
    HMODULE module = nullptr;
    if (!GetModuleHandleExA(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            reinterpret_cast<LPCSTR>(&gui_find_resource), &module))
        return false;
    HRSRC info = FindResourceA(module, MAKEINTRESOURCEA(id), MAKEINTRESOURCEA(2) /* RT_BITMAP */);
    if (!info) return false;
    HGLOBAL handle = LoadResource(module, info);
    if (!handle) return false;
    *data = static_cast<const unsigned char*>(LockResource(handle));
    *size = SizeofResource(module, info);
    return *data != nullptr;
}
#else
bool gui_find_resource(int id, const unsigned char** data, size_t* size) {
    // The first entry with the number wins; on a miss the outputs stay unwritten.
    for (int i = 0; i < gui_nb_resources; ++i) {
        if (gui_resources[i].id == id) {
            *data = gui_resources[i].begin;
            *size = static_cast<size_t>(gui_resources[i].end - gui_resources[i].begin);
            return true;
        }
    }
    return false;
}
#endif
