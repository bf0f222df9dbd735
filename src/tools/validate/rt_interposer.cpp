// Preloaded into the validator (LD_PRELOAD) to count what a plug-in does on the audio thread
// that a real-time thread must not: heap calls, mutex locks and sleeps. Counting is armed per
// thread by ostrel_rtprobe_enter / ostrel_rtprobe_leave, which the validator wraps around
// processEvents and processReplacing; outside those calls every function here is a plain
// pass-through to the C library.
#include <dlfcn.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>

extern "C" {
// glibc's own allocator entry points. Calling them directly spares the heap wrappers a dlsym
// lookup, which may itself allocate and so come back into malloc before the lookup is done.
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
}

namespace {

// The order is also the layout of the array that ostrel_rtprobe_take fills, so a reader indexes by
// it. kCounters stays last because it sizes the array and bounds the loop.
enum Counter { kMalloc, kFree, kRealloc, kCalloc, kNew, kDelete, kLock, kSleep, kCounters };

// Shared by all threads, while the arming flag below is per thread, so the totals sum every armed
// thread.
std::atomic<uint64_t> counts[kCounters];
// With the initial-exec model the flag sits at a fixed offset from the thread pointer. A dynamic
// TLS access may allocate on first use, which inside malloc would recurse.
__thread int armed __attribute__((tls_model("initial-exec"))) = 0;

inline void count(Counter c) {
    // Relaxed order is enough because the counters are plain totals and publish no other data.
    if (armed) counts[c].fetch_add(1, std::memory_order_relaxed);
}

// RTLD_NEXT searches only the libraries after this one. An ordinary lookup would find the wrapper
// itself and recurse without end. F is not checked against the symbol, so it must match the C
// prototype exactly.
template <typename F>
F next(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

// A flag and not a depth: after two enters a single leave disarms the thread.
__attribute__((visibility("default"))) void ostrel_rtprobe_enter(void) {
    armed = 1;
}
__attribute__((visibility("default"))) void ostrel_rtprobe_leave(void) {
    armed = 0;
}
// Reads and zeroes each counter in one atomic step, so an increment lands either in this take or
// in the next. The counters are taken one after another, not as one snapshot, and `out` needs room
// for kCounters values.
__attribute__((visibility("default"))) void ostrel_rtprobe_take(uint64_t* out) {
    for (int i = 0; i < kCounters; ++i) out[i] = counts[i].exchange(0);
}

__attribute__((visibility("default"))) void* malloc(size_t n) {
    count(kMalloc);
    return __libc_malloc(n);
}
__attribute__((visibility("default"))) void free(void* p) {
    // free(nullptr) does nothing, so it is not counted.
    if (p) count(kFree);
    __libc_free(p);
}
__attribute__((visibility("default"))) void* calloc(size_t n, size_t size) {
    count(kCalloc);
    return __libc_calloc(n, size);
}
__attribute__((visibility("default"))) void* realloc(void* p, size_t n) {
    // One call is one kRealloc, also when p is null and the call acts as an allocation.
    count(kRealloc);
    return __libc_realloc(p, n);
}

__attribute__((visibility("default"))) int posix_memalign(void** p, size_t align, size_t n) {
    // The static is filled on the first call and reused afterwards, as in the other dlsym-based
    // wrappers below. Aligned allocations share the kMalloc counter.
    static auto real = next<int (*)(void**, size_t, size_t)>("posix_memalign");
    count(kMalloc);
    return real(p, align, n);
}
__attribute__((visibility("default"))) void* aligned_alloc(size_t align, size_t n) {
    static auto real = next<void* (*)(size_t, size_t)>("aligned_alloc");
    count(kMalloc);
    return real(align, n);
}

__attribute__((visibility("default"))) int pthread_mutex_lock(pthread_mutex_t* m) {
    static auto real = next<int (*)(pthread_mutex_t*)>("pthread_mutex_lock");
    count(kLock);
    return real(m);
}
__attribute__((visibility("default"))) int pthread_mutex_trylock(pthread_mutex_t* m) {
    static auto real = next<int (*)(pthread_mutex_t*)>("pthread_mutex_trylock");
    // An attempt counts as a lock whether or not it gets the mutex.
    count(kLock);
    return real(m);
}
__attribute__((visibility("default"))) int pthread_rwlock_rdlock(pthread_rwlock_t* l) {
    static auto real = next<int (*)(pthread_rwlock_t*)>("pthread_rwlock_rdlock");
    count(kLock);
    return real(l);
}
__attribute__((visibility("default"))) int pthread_rwlock_wrlock(pthread_rwlock_t* l) {
    static auto real = next<int (*)(pthread_rwlock_t*)>("pthread_rwlock_wrlock");
    count(kLock);
    return real(l);
}
__attribute__((visibility("default"))) int pthread_spin_lock(pthread_spinlock_t* l) {
    static auto real = next<int (*)(pthread_spinlock_t*)>("pthread_spin_lock");
    count(kLock);
    return real(l);
}

__attribute__((visibility("default"))) int nanosleep(const struct timespec* req,
                                                     struct timespec* rem) {
    static auto real = next<int (*)(const struct timespec*, struct timespec*)>("nanosleep");
    count(kSleep);
    return real(req, rem);
}
__attribute__((visibility("default"))) int clock_nanosleep(clockid_t clock, int flags,
                                                           const struct timespec* req,
                                                           struct timespec* rem) {
    static auto real =
        next<int (*)(clockid_t, int, const struct timespec*, struct timespec*)>("clock_nanosleep");
    count(kSleep);
    return real(clock, flags, req, rem);
}
__attribute__((visibility("default"))) int usleep(useconds_t us) {
    static auto real = next<int (*)(useconds_t)>("usleep");
    count(kSleep);
    return real(us);
}
__attribute__((visibility("default"))) unsigned int sleep(unsigned int s) {
    static auto real = next<unsigned int (*)(unsigned int)>("sleep");
    count(kSleep);
    return real(s);
}
__attribute__((visibility("default"))) int sched_yield(void) {
    static auto real = next<int (*)(void)>("sched_yield");
    // Yielding gives up the processor, so it is counted with the sleeps.
    count(kSleep);
    return real();
}

}  // extern "C"

// The C++ heap: counted on their own, served by the C library directly so that one `new` is
// not counted twice.
namespace {
void* heap_new(size_t n) {
    count(kNew);
    // operator new must return a non-null pointer even for zero bytes, while malloc(0) may return
    // null, which the next line would take for exhaustion.
    void* p = __libc_malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    return p;
}
void heap_delete(void* p) {
    if (p) count(kDelete);
    __libc_free(p);
}
}  // namespace

__attribute__((visibility("default"))) void* operator new(size_t n) {
    return heap_new(n);
}
__attribute__((visibility("default"))) void* operator new[](size_t n) {
    return heap_new(n);
}
__attribute__((visibility("default"))) void* operator new(size_t n,
                                                          const std::nothrow_t&) noexcept {
    // Does not go through heap_new: its throw would leave a noexcept function and terminate the
    // program. Exhaustion is reported as null here.
    count(kNew);
    return __libc_malloc(n ? n : 1);
}
__attribute__((visibility("default"))) void* operator new[](size_t n,
                                                            const std::nothrow_t&) noexcept {
    count(kNew);
    return __libc_malloc(n ? n : 1);
}
__attribute__((visibility("default"))) void operator delete(void* p) noexcept {
    heap_delete(p);
}
__attribute__((visibility("default"))) void operator delete[](void* p) noexcept {
    heap_delete(p);
}
// The size is ignored because the allocator finds the block's size from the pointer.
__attribute__((visibility("default"))) void operator delete(void* p, size_t) noexcept {
    heap_delete(p);
}
__attribute__((visibility("default"))) void operator delete[](void* p, size_t) noexcept {
    heap_delete(p);
}
