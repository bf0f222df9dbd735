#pragma once
// The editor's bitmaps, found by resource number. On Windows they are the library's own BITMAP
// resources (a .rc compiled by windres); elsewhere a table compiled into the library.
#include <cstddef>

struct gui_resource {
    int id;
    const unsigned char* begin;  // a BMP file image
    const unsigned char* end;
};

#ifndef _WIN32
extern const gui_resource gui_resources[];
extern const int gui_nb_resources;
#endif

// The bytes of resource `id`: a whole BMP file, or on Windows a BITMAP resource (the same
// without its 14-byte file header). False when there is no such resource.
bool gui_find_resource(int id, const unsigned char** data, size_t* size);
