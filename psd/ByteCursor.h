#pragma once
// Big-endian values from a block that is already in memory.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace varnock {

// Big-endian values from a block's bytes, front to back. A read that the
// bytes left cannot hold reads none of them: it gives 0, moves to the end
// and fails the cursor, once and for all (Has is false from then on, also
// for no bytes).
class ByteCursor {
public:
    ByteCursor(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool Has(size_t count) const { return ok_ && size_ - position_ >= count; }
    size_t Left() const { return size_ - position_; }
    size_t Position() const { return position_; }
    const uint8_t* Here() const { return data_ + position_; }
    bool Ok() const { return ok_; }
    uint8_t U8() { return Has(1) ? data_[position_++] : Fail(); }
    uint16_t U16() { return static_cast<uint16_t>(Number(2)); }
    int16_t I16() { return static_cast<int16_t>(U16()); }
    uint32_t U32() { return static_cast<uint32_t>(Number(4)); }
    uint64_t U64() { return Number(8); }
    // An IEEE single; one that is not finite reads as 0.
    float F32() {
        const uint32_t bits = U32();
        float v;
        std::memcpy(&v, &bits, sizeof v);
        return std::isfinite(v) ? v : 0.0f;
    }
    // An IEEE double, as stored.
    double F64() {
        const uint64_t bits = U64();
        double v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }
    void Skip(size_t count) {
        if (!Has(count)) Fail();
        else position_ += count;
    }
    // Moves past the four bytes `four` where they come next; otherwise
    // stays, without failing.
    bool Signature(const char* four) {
        if (!Has(4) || std::memcmp(data_ + position_, four, 4) != 0) return false;
        position_ += 4;
        return true;
    }

private:
    uint64_t Number(size_t bytes) {
        if (!Has(bytes)) return Fail();
        uint64_t v = 0;
        for (size_t i = 0; i < bytes; ++i) v = v << 8 | data_[position_ + i];
        position_ += bytes;
        return v;
    }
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
