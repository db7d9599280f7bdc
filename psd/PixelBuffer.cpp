#include "psd/PixelBuffer.h"

#include "psd/MemoryReclaim.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>
#include <utility>

namespace varnock {

namespace {

// Every buffer comes straight from the kernel, on pages that are zero
// already, so a buffer that starts at 0 costs nothing until it is written,
// and on huge pages, which cut the cost of first touching them many times
// over. A large buffer has a mapping of its own; small ones are carved one
// after another from shared 2 MiB blocks, so that thousands of small layers
// fault in a few huge pages instead of a 4 KiB page each. Sizes in between
// come from the heap: carved, they could leave up to half of each block unused
// but resident.
// Under AddressSanitizer every buffer comes from malloc, which it guards.
#if defined(__SANITIZE_ADDRESS__)
#define VARNOCK_GUARDED_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VARNOCK_GUARDED_HEAP 1
#endif
#endif
#ifdef VARNOCK_GUARDED_HEAP
constexpr bool kFromKernel = false;
#else
constexpr bool kFromKernel = true;
#endif
constexpr size_t kMapThreshold = size_t{1} << 20;
// The end of a block that the next buffer does not fit in stays unused: at
// most this much, 3% of the block.
constexpr size_t kCarveLimit = size_t{64} << 10;
constexpr size_t kHugePage = size_t{2} << 20;

// `bytes` (a multiple of the page size) of fresh memory starting on a
// huge-page boundary: a mapping that starts 4 KiB-aligned can get huge pages
// only for the whole 2 MiB blocks inside it. One huge page more is mapped and
// the unaligned ends are given back.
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

void* MapHugePages(size_t bytes) {
    void* memory = MapHugePageAligned(bytes);
#ifdef MADV_HUGEPAGE
    madvise(memory, bytes, MADV_HUGEPAGE);
#endif
    return memory;
}

// The shared blocks for small buffers. A block starts with the count of its
// live buffers, plus one while it is still being carved; the last release
// unmaps it. Buffers are cache-line aligned and never reused, so each one
// starts as zero pages.
constexpr size_t kCarveAlign = 64;
struct BlockHeader {
    size_t live;
};
static_assert(sizeof(BlockHeader) <= kCarveAlign, "the header fits before the first buffer");

// Buffers are made and released on any thread (a library's callers hold
// them as long as they like), so the carving state and the counts are
// guarded.
std::mutex carvingMutex;
uint8_t* carvingBlock = nullptr;
size_t carvedBytes = 0;

BlockHeader* HeaderOf(const void* memory) {
    return reinterpret_cast<BlockHeader*>(reinterpret_cast<uintptr_t>(memory) & ~(uintptr_t{kHugePage} - 1));
}

// Called with carvingMutex held.
void DropBlockReference(BlockHeader* block) {
    if (--block->live == 0) munmap(block, kHugePage);
}

// `bytes` is at most kCarveLimit, so a buffer always fits in a fresh block.
void* Carve(size_t bytes) {
    const std::lock_guard<std::mutex> lock(carvingMutex);
    bytes = (std::max<size_t>(bytes, 1) + kCarveAlign - 1) / kCarveAlign * kCarveAlign;
    if (carvingBlock == nullptr || kHugePage - carvedBytes < bytes) {
        if (carvingBlock != nullptr) DropBlockReference(HeaderOf(carvingBlock));
        carvingBlock = nullptr;  // a mapping that fails leaves no block to carve from
        carvingBlock = static_cast<uint8_t*>(MapHugePages(kHugePage));
        HeaderOf(carvingBlock)->live = 1;
        carvedBytes = kCarveAlign;
    }
    void* memory = carvingBlock + carvedBytes;
    carvedBytes += bytes;
    ++HeaderOf(memory)->live;
    return memory;
}

}  // namespace

PixelBuffer::PixelBuffer(PixelBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      count_(std::exchange(other.count_, 0)),
      mappedBytes_(std::exchange(other.mappedBytes_, 0)),
      source_(other.source_) {}

PixelBuffer& PixelBuffer::operator=(PixelBuffer&& other) noexcept {
    if (this != &other) {
        Release();
        data_ = std::exchange(other.data_, nullptr);
        count_ = std::exchange(other.count_, 0);
        mappedBytes_ = std::exchange(other.mappedBytes_, 0);
        source_ = other.source_;
    }
    return *this;
}

namespace {

size_t WholePages(size_t bytes) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    if (bytes > SIZE_MAX - page) throw std::bad_alloc();
    return (bytes + page - 1) / page * page;
}

}  // namespace

void* AllocateLargeBuffer(size_t bytes) {
    if (bytes > SIZE_MAX / 2) throw std::bad_alloc();
    if (!kFromKernel) {
        void* memory = std::calloc(std::max<size_t>(bytes, 1), 1);
        if (memory == nullptr) throw std::bad_alloc();
        return memory;
    }
    return MapHugePages(WholePages(bytes));
}

void FreeLargeBuffer(void* memory, size_t bytes) noexcept {
    if (memory == nullptr) return;
    if (!kFromKernel) {
        std::free(memory);
        return;
    }
    munmap(memory, WholePages(bytes));
}

PixelBuffer PixelBuffer::Allocate(size_t count, uint32_t initial) {
    for (;;) {
        try {
            return AllocateOnce(count, initial);
        } catch (const std::bad_alloc&) {
            if (!ReclaimMemory()) throw;
        }
    }
}

PixelBuffer PixelBuffer::AllocateOnce(size_t count, uint32_t initial) {
    PixelBuffer buffer;
    buffer.count_ = count;
    const size_t bytes = count * sizeof(uint32_t);
    if (kFromKernel && bytes >= kMapThreshold) {
        // Whole huge pages up to the last 2 MiB boundary; the tail beyond it
        // gets small pages, so no memory past the buffer is ever touched.
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        buffer.mappedBytes_ = (bytes + page - 1) / page * page;
        buffer.data_ = static_cast<uint32_t*>(MapHugePages(buffer.mappedBytes_));
        buffer.source_ = Source::kMapped;
    } else if (kFromKernel && bytes <= kCarveLimit) {
        buffer.data_ = static_cast<uint32_t*>(Carve(bytes));
        buffer.source_ = Source::kCarved;
    } else {
        // calloc(0) may give null; a buffer of no pixels still needs an address.
        buffer.data_ = static_cast<uint32_t*>(std::calloc(std::max<size_t>(count, 1), sizeof(uint32_t)));
        if (buffer.data_ == nullptr) throw std::bad_alloc();
        buffer.source_ = Source::kHeap;
    }
    if (initial != 0) std::fill_n(buffer.data_, count, initial);
    return buffer;
}

PixelBuffer PixelBuffer::Borrow(uint32_t* memory, size_t count, uint32_t initial) {
    PixelBuffer buffer;
    std::fill_n(memory, count, initial);
    buffer.data_ = memory;
    buffer.count_ = count;
    buffer.source_ = Source::kBorrowed;
    return buffer;
}

void PixelBuffer::Release() {
    if (data_ == nullptr) return;
    switch (source_) {
        case Source::kBorrowed: break;
        case Source::kHeap: std::free(data_); break;
        case Source::kMapped: munmap(data_, mappedBytes_); break;
        case Source::kCarved: {
            const std::lock_guard<std::mutex> lock(carvingMutex);
            DropBlockReference(HeaderOf(data_));
            break;
        }
    }
    data_ = nullptr;
    count_ = 0;
    mappedBytes_ = 0;
}

}  // namespace varnock
