// The module's entries: GetPluginFactory, and the pair hosts call around the module's life
// (ModuleEntry / ModuleExit on Linux, InitDll / ExitDll on Windows). The factory files one
// class, the organ, as an instrument, and each instance carries the panel.
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>

#include "mallowgrove_version.h"
#include "vst3/organ_vst3.h"
#include "vst3/organ_vst3_view.h"

namespace {

using namespace vst3;

void copy_field(char* out, size_t size, const char* text) {
    std::snprintf(out, size, "%s", text);
}

class factory final : public IPluginFactory2 {
  public:
    tresult VST3_CALL queryInterface(const TUID iid, void** obj) override {
        if (!obj) return kInvalidArgument;
        if (uid_equal(iid, kFUnknownIid) || uid_equal(iid, kIPluginFactoryIid) ||
            uid_equal(iid, kIPluginFactory2Iid)) {
            *obj = static_cast<IPluginFactory2*>(this);
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    // One factory for the module's life: counting references would change nothing.
    uint32 VST3_CALL addRef() override { return 1; }
    uint32 VST3_CALL release() override { return 1; }

    tresult VST3_CALL getFactoryInfo(PFactoryInfo* info) override {
        if (!info) return kInvalidArgument;
        std::memset(info, 0, sizeof(*info));
        copy_field(info->vendor, sizeof(info->vendor), organ_vst3::kVendor);
        info->flags = PFactoryInfo::kUnicode;
        return kResultOk;
    }
    int32 VST3_CALL countClasses() override { return 1; }
    tresult VST3_CALL getClassInfo(int32 index, PClassInfo* info) override {
        if (index != 0 || !info) return kInvalidArgument;
        std::memset(info, 0, sizeof(*info));
        uid_copy(info->cid, organ_vst3::kComponentCid);
        info->cardinality = PClassInfo::kManyInstances;
        copy_field(info->category, sizeof(info->category), kVstAudioEffectClass);
        copy_field(info->name, sizeof(info->name), OSTREL_PRODUCT_NAME);
        return kResultOk;
    }
    tresult VST3_CALL getClassInfo2(int32 index, PClassInfo2* info) override {
        if (index != 0 || !info) return kInvalidArgument;
        std::memset(info, 0, sizeof(*info));
        uid_copy(info->cid, organ_vst3::kComponentCid);
        info->cardinality = PClassInfo::kManyInstances;
        copy_field(info->category, sizeof(info->category), kVstAudioEffectClass);
        copy_field(info->name, sizeof(info->name), OSTREL_PRODUCT_NAME);
        info->classFlags = 0;  // component and controller run together
        copy_field(info->subCategories, sizeof(info->subCategories), organ_vst3::kSubCategories);
        copy_field(info->vendor, sizeof(info->vendor), organ_vst3::kVendor);
        copy_field(info->version, sizeof(info->version), MALLOWGROVE_VERSION);
        copy_field(info->sdkVersion, sizeof(info->sdkVersion), organ_vst3::kSdkVersion);
        return kResultOk;
    }
    tresult VST3_CALL createInstance(FIDString cid, FIDString iid, void** obj) override {
        if (!obj) return kInvalidArgument;
        *obj = nullptr;
        if (!uid_equal(cid, organ_vst3::kComponentCid)) return kNoInterface;
        // Nothing thrown may leave an entry: a host would abort.
        try {
            ostrel_ptr instrument = ostrel_make();
            if (!instrument) return kInternalError;
            organ_vst3::plugin* p =
                new organ_vst3::plugin(std::move(instrument), organ_vst3::make_panel);
            const tresult r = p->queryInterface(reinterpret_cast<const int8*>(iid), obj);
            p->release();  // the creation's reference; the answer holds its own
            return r;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "Mallowgrove: instance not created (%s)\n", e.what());
            return kOutOfMemory;
        }
    }
};

factory the_factory;

}  // namespace

#if defined(_WIN32)
// Exported by name through Mallowgrove.def.
#define OSTREL_VST3_ENTRY extern "C"
#else
#define OSTREL_VST3_ENTRY extern "C" __attribute__((visibility("default")))
#endif

OSTREL_VST3_ENTRY IPluginFactory* VST3_CALL GetPluginFactory() {
    return &the_factory;
}

// Nothing to set up or take down for the module as a whole: every instance is self-contained.
#if defined(_WIN32)
OSTREL_VST3_ENTRY bool InitDll() {
    return true;
}

OSTREL_VST3_ENTRY bool ExitDll() {
    return true;
}
#else
OSTREL_VST3_ENTRY bool ModuleEntry(void*) {
    return true;
}

OSTREL_VST3_ENTRY bool ModuleExit() {
    return true;
}
#endif
