// The DLL's own memset, memcpy, memmove and memcmp (Windows only). The system C library the
// DLL would import them from (msvcrt; wine's, under which the DLLs are measured) fills with
// 4-byte stores in the 32-bit DLL and compares 8 bytes at a time after a byte-by-byte start,
// and every call goes through an import thunk. A block of moving chords calls them about a
// dozen times over up to a few hundred bytes each (the tone generator's and the output path's
// buffers cleared, the output copied, the steady lists copied and compared): wine's took 11 %
// of the 32-bit DLL's 128-frame block, these, moving 16 bytes a store or a comparison, 5 %.
// Defined in the module itself, they take the place of the imports for every call the
// compiler or the static C++ library makes. Elsewhere the C library's own (glibc's, chosen for
// the processor) is the faster, so this file is built for Windows alone.
#include <emmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

using byte = unsigned char;

// Loads and stores of a fixed small width at any address (the builtin of a constant size
// compiles to one move).
template <class T>
inline T load(const byte* p) {
    T v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}
template <class T>
inline void store(byte* p, T v) {
    __builtin_memcpy(p, &v, sizeof v);
}
inline __m128i load16(const byte* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline void store16(byte* p, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// n bytes (sizeof(T) to twice that) as two overlapping moves of T, both loaded before either is
// stored.
template <class T>
inline void move_ends(byte* d, const byte* s, size_t n) {
    const T a = load<T>(s), b = load<T>(s + n - sizeof(T));
    store(d, a);
    store(d + n - sizeof(T), b);
}

// Up to 32 bytes: everything is loaded before anything is stored, so any overlap is safe.
inline void move_small(byte* d, const byte* s, size_t n) {
    if (n >= 16) {
        move_ends<__m128i>(d, s, n);
    } else if (n >= 8) {
        move_ends<uint64_t>(d, s, n);
    } else if (n >= 4) {
        move_ends<uint32_t>(d, s, n);
    } else if (n >= 2) {
        move_ends<uint16_t>(d, s, n);
    } else if (n == 1) {
        *d = *s;
    }
}

}  // namespace

// The loops below must stay loops: turned back into library calls, they would call themselves.
#define OSTREL_NO_LIBCALLS __attribute__((optimize("no-tree-loop-distribute-patterns")))

extern "C" {

OSTREL_NO_LIBCALLS void* memset(void* dest, int c, size_t n) {
    byte* d = static_cast<byte*>(dest);
    const byte b = static_cast<byte>(c);
    if (n >= 16) {
        const __m128i v = _mm_set1_epi8(static_cast<char>(b));
        byte* const last = d + n - 16;
        byte* p = d;
        for (; p + 64 <= last; p += 64) {
            store16(p, v);
            store16(p + 16, v);
            store16(p + 32, v);
            store16(p + 48, v);
        }
        for (; p < last; p += 16) store16(p, v);
        store16(last, v);
    } else if (n >= 8) {
        const uint64_t v = 0x0101010101010101ull * b;
        store(d, v);
        store(d + n - 8, v);
    } else if (n >= 4) {
        const uint32_t v = 0x01010101u * b;
        store(d, v);
        store(d + n - 4, v);
    } else {
        for (size_t i = 0; i < n; ++i) d[i] = b;
    }
    return dest;
}

OSTREL_NO_LIBCALLS void* memmove(void* dest, const void* src, size_t n) {
    byte* d = static_cast<byte*>(dest);
    const byte* s = static_cast<const byte*>(src);
    if (n <= 32) {
        move_small(d, s, n);
        return dest;
    }
    // Each step loads its 16 bytes before it stores them, and the end the last step stores
    // (the tail going forwards, the head going backwards) is loaded before the first store:
    // a copy in the direction away from the overlap reads every source byte before the
    // destination covers it.
    if (reinterpret_cast<uintptr_t>(d) - reinterpret_cast<uintptr_t>(s) >= n) {
        const __m128i tail = load16(s + n - 16);
        size_t i = 0;
        for (; i + 16 < n; i += 16) store16(d + i, load16(s + i));
        store16(d + n - 16, tail);
    } else {
        const __m128i head = load16(s);
        size_t i = n - 16;
        for (; i > 0; i = i > 16 ? i - 16 : 0) store16(d + i, load16(s + i));
        store16(d, head);
    }
    return dest;
}

OSTREL_NO_LIBCALLS void* memcpy(void* dest, const void* src, size_t n) {
    return memmove(dest, src, n);
}

OSTREL_NO_LIBCALLS int memcmp(const void* lhs, const void* rhs, size_t n) {
    const byte* a = static_cast<const byte*>(lhs);
    const byte* b = static_cast<const byte*>(rhs);
    // 16 bytes at a time, the last 16 overlapping the ones before (equal, or the search would
    // have stopped there); the first unequal byte decides.
    if (n >= 16) {
        for (size_t i = 0;; i += 16) {
            if (i + 16 > n) i = n - 16;
            const int equal = _mm_movemask_epi8(_mm_cmpeq_epi8(load16(a + i), load16(b + i)));
            if (equal != 0xffff) {
                const size_t k = i + static_cast<size_t>(__builtin_ctz(~equal & 0xffff));
                return static_cast<int>(a[k]) - static_cast<int>(b[k]);
            }
            if (i + 16 == n) return 0;
        }
    }
    for (size_t i = 0; i < n; ++i) {
        if (a[i] != b[i]) return static_cast<int>(a[i]) - static_cast<int>(b[i]);
    }
    return 0;
}

}  // extern "C"
