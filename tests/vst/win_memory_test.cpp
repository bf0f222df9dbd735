// The Windows module's own memset, memmove, memcpy and memcmp (src/vst/win_memory.cpp, linked
// into this program too, so every call here reaches them) against byte-by-byte loops: every
// length up to well past the vector widths and a few block-sized ones, at every alignment of
// the 16-byte vectors, overlapping both ways for memmove, and the sign of memcmp's answer at
// every position of the first difference, with bytes that differ only as unsigned values.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <vector>

namespace {

using byte = unsigned char;

constexpr size_t kLongLengths[] = {127, 128, 129, 432, 511, 512, 513, 2048, 4103};

std::vector<size_t> lengths() {
    std::vector<size_t> n;
    for (size_t i = 0; i <= 100; ++i) n.push_back(i);
    for (size_t i : kLongLengths) n.push_back(i);
    return n;
}

// Byte-by-byte, through volatile so that the compiler cannot turn them into the calls tested.
void fill_pattern(std::vector<byte>& v, unsigned seed) {
    volatile byte* p = v.data();
    for (size_t i = 0; i < v.size(); ++i) p[i] = static_cast<byte>(i * 131u + seed * 7u + 1u);
}

TEST(WinMemory, MemsetWritesTheRangeOnly) {
    std::vector<byte> buf(4103 + 64), want(buf.size());
    for (size_t n : lengths()) {
        for (size_t at = 0; at < 16; ++at) {
            fill_pattern(buf, 1);
            fill_pattern(want, 1);
            volatile byte* w = want.data();
            for (size_t i = 0; i < n; ++i) w[at + i] = 0xA5;
            void* r = std::memset(buf.data() + at, 0x1A5, n);  // only the low byte counts
            ASSERT_EQ(r, buf.data() + at);
            ASSERT_EQ(buf, want) << "n=" << n << " at=" << at;
        }
    }
}

TEST(WinMemory, MemmoveAndMemcpyCopyTheRangeOnly) {
    std::vector<byte> buf(4103 + 128), want(buf.size()), src(buf.size());
    for (size_t n : lengths()) {
        for (size_t from = 0; from < 16; ++from) {
            for (size_t to : {size_t{0}, size_t{3}, size_t{8}, size_t{15}}) {
                fill_pattern(buf, 2);
                fill_pattern(want, 2);
                fill_pattern(src, 3);
                volatile byte* w = want.data();
                for (size_t i = 0; i < n; ++i) w[to + i] = src[from + i];
                ASSERT_EQ(std::memcpy(buf.data() + to, src.data() + from, n), buf.data() + to);
                ASSERT_EQ(buf, want) << "memcpy n=" << n << " from=" << from << " to=" << to;
            }
        }
    }
}

TEST(WinMemory, MemmoveOverlappingEitherWay) {
    std::vector<byte> buf(4103 + 160), want(buf.size()), copy(buf.size());
    for (size_t n : lengths()) {
        for (int shift = -40; shift <= 40; ++shift) {
            const size_t from = 60, to = static_cast<size_t>(60 + shift);
            fill_pattern(buf, 4);
            fill_pattern(want, 4);
            volatile byte* w = want.data();
            volatile byte* c = copy.data();
            for (size_t i = 0; i < n; ++i) c[i] = want[from + i];
            for (size_t i = 0; i < n; ++i) w[to + i] = c[i];
            ASSERT_EQ(std::memmove(buf.data() + to, buf.data() + from, n), buf.data() + to);
            ASSERT_EQ(buf, want) << "n=" << n << " shift=" << shift;
        }
    }
}

TEST(WinMemory, MemcmpFindsTheFirstDifferenceAsUnsignedBytes) {
    std::vector<byte> a(4103 + 16), b(a.size());
    for (size_t n : lengths()) {
        for (size_t at : {size_t{0}, size_t{1}, size_t{7}}) {
            fill_pattern(a, 5);
            fill_pattern(b, 5);
            ASSERT_EQ(std::memcmp(a.data() + at, b.data() + at, n), 0) << "n=" << n;
            for (size_t k = 0; k < n; ++k) {
                volatile byte* pa = a.data();
                volatile byte* pb = b.data();
                const byte keep_a = pa[at + k], keep_b = pb[at + k];
                // 0x80 against 0x7F: greater as an unsigned byte, smaller as a signed one.
                pa[at + k] = 0x80;
                pb[at + k] = 0x7F;
                // A later difference the other way must not decide.
                if (k + 1 < n) pb[at + n - 1] = static_cast<byte>(pa[at + n - 1] + 1);
                ASSERT_GT(std::memcmp(a.data() + at, b.data() + at, n), 0)
                    << "n=" << n << " k=" << k;
                ASSERT_LT(std::memcmp(b.data() + at, a.data() + at, n), 0)
                    << "n=" << n << " k=" << k;
                pa[at + k] = keep_a;
                pb[at + k] = keep_b;
                if (k + 1 < n) pb[at + n - 1] = pa[at + n - 1];
            }
        }
    }
}

}  // namespace
