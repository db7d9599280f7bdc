#pragma once
// The renderer's large buffers, kept when they are let go for the next one
// that fits. A document's canvases, mattes and effect planes come in a few
// sizes, one layer after another; memory the process already holds costs
// no page faults. A fresh buffer is a mapping of its own on huge pages, as
// a layer's pixel buffer is: one fault per 2 MiB instead of per 4 KiB.
//
// Buffers are kept only while a renderer is working (a SamplePoolUser
// lives), at most kKeptBuffers of them: when the last user ends, every kept
// buffer goes back to the system. Any thread may take and give.

#include <cstddef>
#include <memory>
#include <vector>

namespace varnock::render {

// Buffers smaller than this come from malloc as they are.
inline constexpr size_t kPooledBytes = size_t(1) << 20;
inline constexpr size_t kKeptBuffers = 4;

// At least `bytes` of memory, from the pool when a kept buffer is large
// enough. `zeroed`: every byte 0 (fresh memory is, for nothing). Throws
// std::bad_alloc.
[[nodiscard]] void* TakeSamples(size_t bytes, bool zeroed);
// Memory from TakeSamples, of the same `bytes` asked for, given back.
void GiveSamples(void* memory, size_t bytes) noexcept;

// While one lives, buffers given back are kept for the next.
class SamplePoolUser {
public:
    SamplePoolUser();
    ~SamplePoolUser();
    SamplePoolUser(const SamplePoolUser&) = delete;
    SamplePoolUser& operator=(const SamplePoolUser&) = delete;
};

// A vector's allocator over the pool: a std::vector<float> that reuses it.
template <class T>
struct PooledAllocator {
    using value_type = T;
    PooledAllocator() = default;
    template <class U>
    PooledAllocator(const PooledAllocator<U>&) noexcept {}
    T* allocate(size_t n) {
        if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
        return static_cast<T*>(TakeSamples(n * sizeof(T), false));
    }
    void deallocate(T* p, size_t n) noexcept { GiveSamples(p, n * sizeof(T)); }
    template <class U>
    bool operator==(const PooledAllocator<U>&) const noexcept { return true; }
    template <class U>
    bool operator!=(const PooledAllocator<U>&) const noexcept { return false; }
};

// Float samples of a matte, a shape or an effect's plane.
using Samples = std::vector<float, PooledAllocator<float>>;

}  // namespace varnock::render
