// The program's operator new, counting calls from any thread (a loaded plug-in's included: it
// resolves operator new to the program's) while counting is on. Compiled into the test programs
// that check a plug-in's audio path allocates nothing; not part of the support library, since
// it replaces operator new for the whole program.
#include "alloc_count/alloc_count.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<bool> g_counting{false};
std::atomic<long> g_allocations{0};
}  // namespace

namespace test_support {
long count_allocations(bool on) {
    if (on) g_allocations.store(0);
    g_counting.store(on);
    return g_allocations.load();
}

bool counting_sees_allocations() {
    count_allocations(true);
    // Called through pointers the compiler cannot see through, so the pair is neither left out
    // nor folded into this file's own malloc and free.
    void* (*volatile allocate)(std::size_t) = static_cast<void* (*)(std::size_t)>(&::operator new);
    void (*volatile release)(void*) noexcept =
        static_cast<void (*)(void*) noexcept>(&::operator delete);
    release(allocate(16));
    return count_allocations(false) == 1;
}
}  // namespace test_support

void* operator new(std::size_t size) {
    if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    return operator new(size);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
// The non-throwing forms too (std::inplace_merge's temporary buffer takes one): every form that
// a replaced delete may release must come from this malloc, or a checking allocator sees a
// mismatch.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1);
    return std::malloc(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
    return operator new(size, tag);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
