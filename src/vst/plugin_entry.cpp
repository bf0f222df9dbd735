// The plug-in's entry: the exported function a host calls to create the plug-in (VSTPluginMain,
// and main for older hosts), and createEffectInstance behind it.
#include <cstdio>
#include <exception>

#include "ostrel/instrument_api.h"
#include "vst/organ_plugin.h"

AudioEffect* createEffectInstance(audioMasterCallback audioMaster) {
    ostrel_ptr instrument = ostrel_make();
    if (!instrument) return nullptr;
    return new Organ(audioMaster, 0, std::move(instrument));
}

#if defined(_WIN32)
// The .def files export this and nothing else: as `main` (ordinal 1) from the 32-bit DLL, as
// `VSTPluginMain` (ordinal 1) and `main` (ordinal 2) from the 64-bit one.
#define OSTREL_ENTRY
#else
#define OSTREL_ENTRY __attribute__((visibility("default")))
#endif

extern "C" OSTREL_ENTRY VST_HOST_ENTRY AEffect* VSTCALLBACK
VSTPluginMain(audioMasterCallback audioMaster) {
    if (!audioMaster) return nullptr;
    // A host that answers version 0 predates the interface this plug-in speaks.
    if (audioMaster(nullptr, audioMasterVersion, 0, 0, nullptr, 0.0f) == 0) return nullptr;
    // Nothing may unwind into the host: a creation that throws (memory) gives no plug-in.
    try {
        AudioEffect* effect = createEffectInstance(audioMaster);
        return effect ? effect->getAeffect() : nullptr;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Mallowgrove: not created: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "Mallowgrove: not created\n");
    }
    return nullptr;
}

#if !defined(_WIN32)
// Older Linux hosts look for `main`; C++ reserves that name, so the symbol is given by label.
extern "C" OSTREL_ENTRY AEffect* ostrel_vst_main_entry(audioMasterCallback audioMaster) __asm__(
    "main");
extern "C" AEffect* ostrel_vst_main_entry(audioMasterCallback audioMaster) {
    return VSTPluginMain(audioMaster);
}
#endif
