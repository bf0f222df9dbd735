#pragma once
// Processor identification and the SSE control register.
#include <xmmintrin.h>

#include <cstdint>

// True when CPUID leaf 1 reports both SSE (EDX bit 25) and SSE2 (EDX bit 26). The engine's
// floating-point code is compiled for SSE2 on every target.
bool cpu_has_sse_sse2();

// True when the processor runs AVX (CPUID leaf 1: ECX bit 28) and the operating system saves
// the 256-bit registers on a thread switch (ECX bit 27, OSXSAVE, then XGETBV's XCR0 with the
// SSE and AVX state bits 1 and 2 set). Either alone is not enough: without the second, the first
// 256-bit instruction faults.
bool cpu_has_avx();

// True when the processor runs AVX-512 Foundation (CPUID leaf 7, subleaf 0: EBX bit 16) and the
// operating system saves its state (OSXSAVE, then XCR0 with the SSE, AVX, opmask and both upper
// ZMM state bits 1, 2, 5, 6 and 7 set).
bool cpu_has_avx512f();

// Writes CPUID leaves 0 to 5 as "%i: %#x %#x %#x %#x\n" to standard output and to
// "cpuid.txt" in the current directory (standard output only when the file cannot be opened).
void dump_cpuid();

// The MXCSR bits this processor lets us set: flush-to-zero (bit 15) always, denormals-are-zero
// (bit 6) only when the FXSAVE mask reports it, since setting an unsupported bit faults.
uint32_t cpu_ftz_daz_bits();

// Sets the given bits in MXCSR (flush-to-zero / denormals-are-zero) for the calling thread.
// Touches only the register: no system call. Inline, since every block reads, sets and
// restores the register: as calls into another file (through the procedure linkage table of
// the Linux build) the three cost the 32-bit DLL 4 % of a block of moving chords.
inline void cpu_set_mxcsr_bits(uint32_t bits) {
    _mm_setcsr(_mm_getcsr() | bits);
}
inline uint32_t cpu_get_mxcsr() {
    return _mm_getcsr();
}
// Writes the whole register back (a value read earlier with cpu_get_mxcsr).
inline void cpu_set_mxcsr(uint32_t value) {
    _mm_setcsr(value);
}
