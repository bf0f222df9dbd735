#include "common/cpu.h"

#include <cpuid.h>
#include <xmmintrin.h>

#include <cstdio>
#include <cstring>

namespace {

void cpuid(unsigned leaf, unsigned regs[4]) {
    __cpuid(leaf, regs[0], regs[1], regs[2], regs[3]);
}

}  // namespace

// The processor's answers never change while the process runs, and under a hypervisor each
// cpuid traps (microseconds apiece, several per instance): each is asked once, the first time
// (thread-safe initialisation of an immutable value).
namespace {

bool detect_sse_sse2() {
    unsigned r[4];
    cpuid(1, r);
    const unsigned edx = r[3];
    return (edx & (1u << 25)) != 0 && (edx & (1u << 26)) != 0;
}

bool detect_avx() {
    unsigned r[4];
    cpuid(0, r);
    if (r[0] < 1) return false;
    cpuid(1, r);
    const unsigned ecx = r[2];
    const bool osxsave = (ecx & (1u << 27)) != 0;
    const bool avx = (ecx & (1u << 28)) != 0;
    if (!osxsave || !avx) return false;
    unsigned lo = 0, hi = 0;
    __asm__ __volatile__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    (void)hi;
    return (lo & 6u) == 6u;
}

bool detect_avx512f() {
    unsigned r[4];
    cpuid(0, r);
    if (r[0] < 7) return false;
    cpuid(1, r);
    if ((r[2] & (1u << 27)) == 0) return false;  // OSXSAVE: XGETBV exists
    __cpuid_count(7, 0, r[0], r[1], r[2], r[3]);
    if ((r[1] & (1u << 16)) == 0) return false;
    unsigned lo = 0, hi = 0;
    __asm__ __volatile__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    (void)hi;
    return (lo & 0xE6u) == 0xE6u;
}

}  // namespace

bool cpu_has_sse_sse2() {
    static const bool has = detect_sse_sse2();
    return has;
}

bool cpu_has_avx() {
    static const bool has = detect_avx();
    return has;
}

bool cpu_has_avx512f() {
    static const bool has = detect_avx512f();
    return has;
}

void dump_cpuid() {
    FILE* f = std::fopen("cpuid.txt", "w");
    for (unsigned i = 0; i <= 5; ++i) {
        unsigned r[4];
        cpuid(i, r);
        std::fprintf(stderr, "%i: %#x %#x %#x %#x\n", static_cast<int>(i), r[0], r[1], r[2], r[3]);
        if (f != nullptr) {
            std::fprintf(f, "%i: %#x %#x %#x %#x\n", static_cast<int>(i), r[0], r[1], r[2], r[3]);
        }
    }
    if (f != nullptr) std::fclose(f);
}

uint32_t cpu_ftz_daz_bits() {
    // FXSAVE stores MXCSR_MASK at byte 28 of its 512-byte, 16-byte aligned area; 0 there means
    // the default mask 0xFFBF, which lacks DAZ (the first SSE processors).
    alignas(16) unsigned char area[512];
    std::memset(area, 0, sizeof area);
    __asm__ __volatile__("fxsave %0" : "=m"(area));
    uint32_t mask = 0;
    std::memcpy(&mask, area + 28, sizeof mask);
    if (mask == 0) mask = 0xFFBFu;
    uint32_t bits = 0x8000u;              // flush to zero
    if (mask & 0x0040u) bits |= 0x0040u;  // denormals are zero
    return bits;
}
