// The .clap file's one export, `clap_entry`: a data record (hosts look up a symbol of data, not
// a function), its version 1.x.y (hosts refuse another major version), and the plug-in
// factory behind it with the organ's one descriptor.
#include <cstring>

#include "clap/organ_clap.h"

namespace {

bool entry_init(const char*) {
    return true;
}

void entry_deinit() {}

uint32_t factory_count(const clap_plugin_factory*) {
    return 1;
}

const clap_plugin_descriptor* factory_descriptor(const clap_plugin_factory*, uint32_t index) {
    return index == 0 ? &clap_organ_descriptor : nullptr;
}

const clap_plugin* factory_create(const clap_plugin_factory*, const clap_host* host,
                                  const char* plugin_id) {
    if (!plugin_id || std::strcmp(plugin_id, clap_organ_descriptor.id) != 0) return nullptr;
    return clap_organ_create(host);
}

const clap_plugin_factory kFactory = {factory_count, factory_descriptor, factory_create};

const void* entry_get_factory(const char* factory_id) {
    if (factory_id && std::strcmp(factory_id, CLAP_PLUGIN_FACTORY_ID) == 0) return &kFactory;
    return nullptr;
}

}  // namespace

#if defined(_WIN32)
// The .def file exports it, as DATA.
#define CLAP_ORGAN_EXPORT
#else
#define CLAP_ORGAN_EXPORT __attribute__((visibility("default")))
#endif

extern "C" CLAP_ORGAN_EXPORT const clap_plugin_entry clap_entry = {CLAP_VERSION, entry_init,
                                                                   entry_deinit, entry_get_factory};
