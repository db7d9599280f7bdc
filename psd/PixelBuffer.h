#pragma once

#include <cstddef>
#include <cstdint>

namespace varnock {

// One layer's pixels: `count` 32-bit values, row-major, top row first.
// A buffer of no pixels is still a buffer: it tests true, unlike a layer that
// was never decoded.
class PixelBuffer {
public:
    PixelBuffer() = default;
    PixelBuffer(const PixelBuffer&) = delete;
    PixelBuffer& operator=(const PixelBuffer&) = delete;
    PixelBuffer(PixelBuffer&& other) noexcept;
    PixelBuffer& operator=(PixelBuffer&& other) noexcept;
    ~PixelBuffer() { Release(); }

    // Every pixel starts at `initial`. Throws std::bad_alloc when the memory
    // cannot be had, also once what can be reclaimed is given back
    // (MemoryReclaim.h): the reader then fails that layer alone.
    static PixelBuffer Allocate(size_t count, uint32_t initial);
    // The caller's `count` pixels at `memory`, set to `initial`, which the
    // buffer neither owns nor frees: decoding into memory that is reused
    // costs no fresh pages. The caller keeps it while the buffer lives.
    static PixelBuffer Borrow(uint32_t* memory, size_t count, uint32_t initial);

    void Release();
    explicit operator bool() const { return data_ != nullptr; }
    uint32_t* data() { return data_; }
    const uint32_t* data() const { return data_; }
    size_t size() const { return count_; }

private:
    static PixelBuffer AllocateOnce(size_t count, uint32_t initial);

    // Where the memory came from, which says how to give it back.
    enum class Source { kHeap, kMapped, kCarved, kBorrowed };

    uint32_t* data_ = nullptr;
    size_t count_ = 0;
    size_t mappedBytes_ = 0;  // the length of a mapping of its own
    Source source_ = Source::kHeap;
};

// `bytes` of zeroed memory for a large buffer of its own, as a PixelBuffer
// gets it: straight from the kernel on huge pages (from the heap under
// AddressSanitizer, which guards it). Throws std::bad_alloc; asks nothing
// of MemoryReclaim. FreeLargeBuffer takes the same `bytes`.
[[nodiscard]] void* AllocateLargeBuffer(size_t bytes);
void FreeLargeBuffer(void* memory, size_t bytes) noexcept;

}  // namespace varnock
