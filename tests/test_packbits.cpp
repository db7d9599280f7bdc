// DecodePackBitsRow: the packet kinds, the no-op header, packets cut by the
// readable bytes, literals that run past the row's byte count, and a sink
// that is full.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "psd/PackBits.h"
#include "tests/PsdBuilder.h"

namespace varnock::test {
namespace {

// Keeps every sample it is given; full once it holds `width`.
struct Samples {
    size_t width = std::numeric_limits<size_t>::max();
    Bytes got;

    bool Full() const { return got.size() >= width; }
    void Literal(const uint8_t* bytes, size_t count) { got.insert(got.end(), bytes, bytes + count); }
    void Repeat(uint8_t value, size_t count) { got.insert(got.end(), count, value); }
};

struct PackBitsCase {
    const char* name;
    Bytes in;
    size_t limit;
    size_t available;
    size_t width;
    Bytes samples;
    size_t used;
};

TEST(PackBits, RowEdges) {
    constexpr size_t kAny = std::numeric_limits<size_t>::max();
    const PackBitsCase cases[] = {
        {"a literal and a repeat", {2, 'a', 'b', 'c', 0xFE, 'x'}, 6, 6, kAny, {'a', 'b', 'c', 'x', 'x', 'x'}, 6},
        {"128 does nothing", {0x80, 0x80, 0, 'a'}, 4, 4, kAny, {'a'}, 4},
        {"the longest repeat", {0x81, 'r'}, 2, 2, kAny, Bytes(128, 'r'), 2},
        {"no bytes", {}, 0, 0, kAny, {}, 0},
        {"a literal cut by the readable bytes", {4, 'a', 'b'}, 3, 3, kAny, {'a', 'b'}, 6},
        {"a repeat with no byte left", {0, 'a', 0xFF}, 3, 3, kAny, {'a'}, 3},
        {"a literal running past the limit", {1, 'a', 'b', 9}, 1, 4, kAny, {'a', 'b'}, 3},
        {"a repeat's byte just past the limit", {0xFF, 'x', 0}, 1, 3, kAny, {'x', 'x'}, 2},
        {"no packet starts at the limit", {0, 'a', 0, 'b'}, 2, 4, kAny, {'a'}, 2},
        {"a full sink ends the row", {0xFD, 'x', 0, 'y'}, 4, 4, 2, {'x', 'x', 'x', 'x'}, 2},
        {"a sink full from the start", {0, 'a'}, 2, 2, 0, {}, 0},
    };
    for (const PackBitsCase& t : cases) {
        Samples sink;
        sink.width = t.width;
        EXPECT_EQ(DecodePackBitsRow(t.in.data(), t.limit, t.available, sink), t.used) << t.name;
        EXPECT_EQ(sink.got, t.samples) << t.name;
    }
}

// What the project's encoder makes decodes to the row it was given.
TEST(PackBits, EncodedRowsComeBack) {
    Bytes row;
    for (int i = 0; i < 700; ++i) row.push_back(uint8_t(i % 97 < 40 ? 7 : i * 31));
    const Bytes packed = PackBits(row);
    Samples sink;
    EXPECT_EQ(DecodePackBitsRow(packed.data(), packed.size(), packed.size(), sink), packed.size());
    EXPECT_EQ(sink.got, row);
}

}  // namespace
}  // namespace varnock::test
