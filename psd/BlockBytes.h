/*
 * Walks a block front to back with one cursor, so a parser can read a run of fields and test Ok()
 * once after them; the bytes are not copied and must outlive the object.
 */
#pragma once
// Big-endian values from a block that is already in memory.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace varnock {

// Big-endian values from a block's bytes; reads past the end fail, once and
// for all.
class BlockBytes {
public:
    BlockBytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    // Subtracting cannot wrap, as position_ never passes size_; position_ + count could for a huge
    // count.
    bool Has(size_t count) const { return ok_ && size_ - position_ >= count; }
    size_t Left() const { return size_ - position_; }
    const uint8_t* Here() const { return data_ + position_; }
    bool Ok() const { return ok_; }
    uint8_t U8() { return Has(1) ? data_[position_++] : Fail(); }
    uint16_t U16() {
        if (!Has(2)) return Fail();
        const uint16_t v = uint16_t(data_[position_] << 8 | data_[position_ + 1]);
        position_ += 2;
        return v;
    }
    int16_t I16() { return static_cast<int16_t>(U16()); }
    // With three bytes 00 01 02 left, the high half is read, the low one fails: 0x00010000, and
    // Ok() is false.
    uint32_t U32() {
        const uint32_t high = U16();
        return high << 16 | U16();
    }
    float F32() {
        const uint32_t bits = U32();
        float v;
        std::memcpy(&v, &bits, sizeof v);
        // A NaN would pass through a caller's std::clamp unchanged.
        return std::isfinite(v) ? v : 0.0f;
    }
    void Skip(size_t count) {
        if (!Has(count)) Fail();
        else position_ += count;
    }
    // A mismatch neither moves nor fails, so an optional section can be probed for.
    bool Signature(const char* four) {
        if (!Has(4) || std::memcmp(data_ + position_, four, 4) != 0) return false;
        position_ += 4;
        return true;
    }

private:
    uint8_t Fail() {
        ok_ = false;
        position_ = size_;
        return 0;
    }
    const uint8_t* data_;
    size_t size_;
    size_t position_ = 0;
    bool ok_ = true;
};

}  // namespace varnock
