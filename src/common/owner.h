#pragma once
// Owning handles for the modules' records. Each module's header names one next to its _free:
//
//   using keybed_ptr = std::unique_ptr<keybed, free_with<keybed, keybed_free>>;
//
// so a container or a test that holds a record releases it with the module's own function,
// and the order of teardown is written once, in the _free function.
#include <memory>

template <typename T, void (*Free)(T*)>
struct free_with {
    void operator()(T* record) const noexcept { Free(record); }
};
