// ByteCursor, the reader of blocks held in memory: big-endian values up to
// the last byte, and reads that do not fit, which read nothing, give 0 and
// fail the cursor for good.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "psd/ByteCursor.h"

namespace varnock {
namespace {

enum class Read { kU8, kU16, kI16, kU32, kU64, kSkip };

struct CursorCase {
    const char* name;
    size_t size;         // of the block {0x81, 0x02, 0x03, ...}
    size_t before;       // bytes skipped first
    Read read;
    size_t skip;         // for kSkip
    uint64_t value;      // what the read gives
    bool ok;
    size_t position;     // after the read
};

uint64_t Do(ByteCursor& c, const CursorCase& t) {
    switch (t.read) {
        case Read::kU8: return c.U8();
        case Read::kU16: return c.U16();
        case Read::kI16: return static_cast<uint64_t>(static_cast<int64_t>(c.I16()));
        case Read::kU32: return c.U32();
        case Read::kU64: return c.U64();
        case Read::kSkip: c.Skip(t.skip); return 0;
    }
    return 0;
}

TEST(ByteCursor, ReadsUpToTheEndAndNoFurther) {
    constexpr size_t kMax = std::numeric_limits<size_t>::max();
    const CursorCase cases[] = {
        {"u8 first", 1, 0, Read::kU8, 0, 0x81, true, 1},
        {"u16 big-endian", 2, 0, Read::kU16, 0, 0x8102, true, 2},
        {"i16 negative", 2, 0, Read::kI16, 0, uint64_t(int64_t(int16_t(0x8102))), true, 2},
        {"u32 ending at the last byte", 6, 2, Read::kU32, 0, 0x03040506, true, 6},
        {"u64", 8, 0, Read::kU64, 0, 0x8102030405060708, true, 8},
        {"u8 at the end", 4, 4, Read::kU8, 0, 0, false, 4},
        {"u16 with one byte left", 3, 2, Read::kU16, 0, 0, false, 3},
        {"u32 with three left reads none of them", 3, 0, Read::kU32, 0, 0, false, 3},
        {"u64 with seven left", 7, 0, Read::kU64, 0, 0, false, 7},
        {"skip to the end", 5, 1, Read::kSkip, 4, 0, true, 5},
        {"skip one past the end", 5, 1, Read::kSkip, 5, 0, false, 5},
        {"skip of a length that would wrap the position", 5, 1, Read::kSkip, kMax, 0, false, 5},
        {"skip of nothing at the end", 5, 5, Read::kSkip, 0, 0, true, 5},
        {"empty block", 0, 0, Read::kU8, 0, 0, false, 0},
    };
    for (const CursorCase& t : cases) {
        std::vector<uint8_t> bytes(t.size);
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i + 1);
        if (!bytes.empty()) bytes[0] = 0x81;
        ByteCursor c(bytes.data(), bytes.size());
        c.Skip(t.before);
        ASSERT_TRUE(c.Ok()) << t.name;
        EXPECT_EQ(Do(c, t), t.value) << t.name;
        EXPECT_EQ(c.Ok(), t.ok) << t.name;
        EXPECT_EQ(c.Position(), t.position) << t.name;
        EXPECT_EQ(c.Left(), t.size - t.position) << t.name;
    }
}

TEST(ByteCursor, AFailedReadFailsEveryReadAfterIt) {
    const uint8_t bytes[] = {0, 0, 0, 1, 0xAA, 0xBB};
    ByteCursor c(bytes, sizeof bytes);
    EXPECT_EQ(c.U32(), 1u);
    EXPECT_TRUE(c.Has(2));
    EXPECT_FALSE(c.Has(3));
    EXPECT_FALSE(c.Has(std::numeric_limits<size_t>::max()));
    EXPECT_EQ(c.U32(), 0u);  // two bytes left: neither is taken
    EXPECT_FALSE(c.Ok());
    EXPECT_FALSE(c.Has(0));
    EXPECT_EQ(c.U8(), 0u);
    EXPECT_EQ(c.Here(), bytes + sizeof bytes);
}

TEST(ByteCursor, SignaturesAndFloats) {
    // "8BIM", then +infinity and 1.5 as singles, then 1.5 as a double.
    const uint8_t bytes[] = {'8', 'B', 'I', 'M', 0x7F, 0x80, 0, 0, 0x3F, 0xC0, 0, 0,
                             0x3F, 0xF8, 0, 0, 0, 0, 0, 0};
    ByteCursor c(bytes, sizeof bytes);
    EXPECT_FALSE(c.Signature("8B64"));  // another signature: no move, no failure
    EXPECT_TRUE(c.Ok());
    EXPECT_TRUE(c.Signature("8BIM"));
    EXPECT_EQ(c.F32(), 0.0f);  // not finite
    EXPECT_EQ(c.F32(), 1.5f);
    EXPECT_EQ(c.F64(), 1.5);
    EXPECT_FALSE(c.Signature("8BIM"));  // at the end
    EXPECT_TRUE(c.Ok());
}

}  // namespace
}  // namespace varnock
