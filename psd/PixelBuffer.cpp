#include "psd/PixelBuffer.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>

namespace varnock {

namespace {

// Large buffers come straight from the kernel: their pages are zero already,
// so a buffer that starts at 0 costs nothing until it is written, and huge
// pages cut the cost of first touching them several times over.
// Under AddressSanitizer every buffer comes from malloc, which it guards.
#if defined(__SANITIZE_ADDRESS__)
#define VARNOCK_GUARDED_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VARNOCK_GUARDED_HEAP 1
#endif
#endif
#ifdef VARNOCK_GUARDED_HEAP
constexpr size_t kMapThreshold = SIZE_MAX;
#else
constexpr size_t kMapThreshold = size_t{1} << 20;
#endif
constexpr size_t kHugePage = size_t{2} << 20;

// `bytes` (a multiple of kHugePage) of fresh memory starting on a huge-page
// boundary: a mapping that starts 4 KiB-aligned can get huge pages only for
// the whole 2 MiB blocks inside it. One huge page more is mapped and the
// unaligned ends are given back.
void* MapHugePageAligned(size_t bytes) {
    void* memory = mmap(nullptr, bytes + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) throw std::bad_alloc();
    const uintptr_t start = reinterpret_cast<uintptr_t>(memory);
    const uintptr_t aligned = (start + kHugePage - 1) & ~(uintptr_t{kHugePage} - 1);
    if (aligned > start) munmap(memory, aligned - start);
    const size_t tail = kHugePage - (aligned - start);
    if (tail > 0) munmap(reinterpret_cast<void*>(aligned + bytes), tail);
    return reinterpret_cast<void*>(aligned);
}

}  // namespace

PixelBuffer::PixelBuffer(PixelBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      count_(std::exchange(other.count_, 0)),
      mappedBytes_(std::exchange(other.mappedBytes_, 0)) {}

PixelBuffer& PixelBuffer::operator=(PixelBuffer&& other) noexcept {
    if (this != &other) {
        Release();
        data_ = std::exchange(other.data_, nullptr);
        count_ = std::exchange(other.count_, 0);
        mappedBytes_ = std::exchange(other.mappedBytes_, 0);
    }
    return *this;
}

PixelBuffer PixelBuffer::Allocate(size_t count, uint32_t initial) {
    PixelBuffer buffer;
    buffer.count_ = count;
    const size_t bytes = count * sizeof(uint32_t);
    if (bytes >= kMapThreshold) {
        const size_t mapped = (bytes + kHugePage - 1) / kHugePage * kHugePage;
        void* memory = MapHugePageAligned(mapped);
#ifdef MADV_HUGEPAGE
        madvise(memory, mapped, MADV_HUGEPAGE);
#endif
        buffer.data_ = static_cast<uint32_t*>(memory);
        buffer.mappedBytes_ = mapped;
        if (initial != 0) std::fill_n(buffer.data_, count, initial);
        return buffer;
    }
    // calloc(0) may give null; a buffer of no pixels still needs an address.
    void* memory = std::calloc(std::max<size_t>(count, 1), sizeof(uint32_t));
    if (memory == nullptr) throw std::bad_alloc();
    buffer.data_ = static_cast<uint32_t*>(memory);
    if (initial != 0) std::fill_n(buffer.data_, count, initial);
    return buffer;
}

void PixelBuffer::Release() {
    if (data_ == nullptr) return;
    if (mappedBytes_ != 0) {
        munmap(data_, mappedBytes_);
    } else {
        std::free(data_);
    }
    data_ = nullptr;
    count_ = 0;
    mappedBytes_ = 0;
}

}  // namespace varnock
