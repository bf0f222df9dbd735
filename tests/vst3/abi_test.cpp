// The interface layer's platform rules: an identifier's two byte layouts, the result codes.
#include <gtest/gtest.h>

#include <cstring>

#include "vst3_abi/vst3_abi.h"

namespace {

using namespace vst3;

// Both layouts are computed on every platform, so one build checks the byte order of the other
// too. In the last row the bytes count up, which shows the rule: COM reverses the first word
// (01020304 gives 4, 3, 2, 1) and each 16-bit half of the second (05060708 gives 6, 5, 8, 7), and
// leaves the last eight bytes in order.
TEST(Vst3Abi, IdentifiersTakeEachPlatformsByteOrder) {
    struct {
        uid_words id;
        uint8_t com[16];
        uint8_t big[16];
    } const kCases[] = {
        {kIComponentIid,
         {0x31, 0xFF, 0x31, 0xE8, 0xD5, 0xF2, 0x01, 0x43, 0x92, 0x8E, 0xBB, 0xEE, 0x25, 0x69, 0x78,
          0x02},
         {0xE8, 0x31, 0xFF, 0x31, 0xF2, 0xD5, 0x43, 0x01, 0x92, 0x8E, 0xBB, 0xEE, 0x25, 0x69, 0x78,
          0x02}},
        // As a Windows GUID it is written {E831FF31-F2D5-4301-928E-BBEE25697802}.
        // COM's own IUnknown: {00000000-0000-0000-C000-000000000046} in either layout.
        {kFUnknownIid,
         {0, 0, 0, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46},
         {0, 0, 0, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46}},
        {{{0x01020304, 0x05060708, 0x090A0B0C, 0x0D0E0F10}},
         {4, 3, 2, 1, 6, 5, 8, 7, 9, 10, 11, 12, 13, 14, 15, 16},
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
    };
    for (const auto& c : kCases) {
        const uid_bytes com = uid_in_layout(c.id, uid_layout::com);
        const uid_bytes big = uid_in_layout(c.id, uid_layout::big_endian);
        // On a failure the identifier's first word, in hex, tells which row it was.
        EXPECT_EQ(std::memcmp(com.b, c.com, 16), 0) << std::hex << c.id.w[0];
        EXPECT_EQ(std::memcmp(big.b, c.big, 16), 0) << std::hex << c.id.w[0];
    }
    // This platform's hosts pass their layout (COM's on Windows, big-endian elsewhere), and
    // comparison follows it.
#if defined(_WIN32)
    const uint8_t* own = kCases[0].com;
    const uint8_t* other = kCases[0].big;
#else
    // Row 0 serves here because its two layouts differ; the second row's are the same and would
    // match either way.
    const uint8_t* own = kCases[0].big;
    const uint8_t* other = kCases[0].com;
#endif
    const uid_bytes here = uid_of(kIComponentIid);
    EXPECT_EQ(std::memcmp(here.b, own, 16), 0);
    EXPECT_TRUE(uid_equal(own, kIComponentIid));
    EXPECT_FALSE(uid_equal(other, kIComponentIid));
    // A null identifier compares as unequal instead of being read.
    EXPECT_FALSE(uid_equal(nullptr, kIComponentIid));
}

// Both tables are checked in every build, then the constants chosen for this one. The casts let
// codes with the top bit set be compared with their unsigned hex form.
TEST(Vst3Abi, ResultCodesAreEachPlatforms) {
    EXPECT_EQ(static_cast<uint32_t>(kComResults.no_interface), 0x80004002u);
    EXPECT_EQ(static_cast<uint32_t>(kComResults.invalid_argument), 0x80070057u);
    EXPECT_EQ(static_cast<uint32_t>(kComResults.not_implemented), 0x80004001u);
    EXPECT_EQ(kComResults.ok, 0);
    EXPECT_EQ(kComResults.false_result, 1);
    EXPECT_EQ(kOtherResults.no_interface, -1);
    EXPECT_EQ(kOtherResults.invalid_argument, 2);
    EXPECT_EQ(kOtherResults.not_implemented, 3);
    // This platform's.
#if defined(_WIN32)
    EXPECT_EQ(static_cast<uint32_t>(kNoInterface), 0x80004002u);
    EXPECT_EQ(static_cast<uint32_t>(kInvalidArgument), 0x80070057u);
#else
    EXPECT_EQ(kNoInterface, -1);
    EXPECT_EQ(kInvalidArgument, 2);
#endif
    // Success and false have the same values in both tables, so these need no platform branch.
    EXPECT_EQ(kResultOk, 0);
    EXPECT_EQ(kResultFalse, 1);
}

}  // namespace
