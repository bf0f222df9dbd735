// The LV2 panel's messages as either side reads them: any bytes as one atom (the host hands
// over whole atoms, so the outer size is held to the bytes there are), read as a request and
// as a report. Nothing may be read outside the atom.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "lv2/protocol.h"

namespace {

// A fixed table of URIs: the numbers need only be distinct and stable.
LV2_URID map_uri(LV2_URID_Map_Handle handle, const char* uri) {
    auto* uris = static_cast<std::vector<std::vector<char>>*>(handle);
    for (size_t i = 0; i < uris->size(); ++i)
        if (std::strcmp((*uris)[i].data(), uri) == 0) return static_cast<LV2_URID>(i + 1);
    uris->emplace_back(uri, uri + std::strlen(uri) + 1);
    return static_cast<LV2_URID>(uris->size());
}

const lv2_protocol_urids& urids() {
    static std::vector<std::vector<char>> uris;
    static LV2_URID_Map map = {&uris, map_uri};
    static lv2_protocol_urids u = [] {
        lv2_protocol_urids mapped;
        lv2_protocol_map(&map, &mapped);
        return mapped;
    }();
    return u;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < sizeof(LV2_Atom)) return 0;
    // A copy of exactly the input's size (operator new aligns it for the atom's words), so a
    // read past the atom is a read past the allocation.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[size]);
    std::memcpy(copy.get(), data, size);
    LV2_Atom* atom = reinterpret_cast<LV2_Atom*>(copy.get());
    if (atom->size > size - sizeof(LV2_Atom))
        atom->size = static_cast<uint32_t>(size - sizeof(LV2_Atom));
    // The URIs are numbered from 1 here, in the order lv2_protocol_map maps them (the seeds
    // in fuzz/corpus/lv2_protocol are written with those numbers).
    const lv2_protocol_urids& u = urids();
    lv2_request request;
    lv2_read_request(u, atom, &request);
    lv2_report report;
    lv2_read_report(u, atom, &report);
    return 0;
}
