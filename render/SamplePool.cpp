#include "render/SamplePool.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "psd/MemoryReclaim.h"
#include "psd/PixelBuffer.h"

namespace varnock::render {
namespace {

// A pooled buffer starts with its capacity, in a header that keeps the
// samples after it aligned as malloc aligns them.
constexpr size_t kHeader = 64;

struct Pool {
    std::mutex mutex;
    int users = 0;
    std::vector<void*> kept;  // buffers, header included, largest capacity last
};

Pool& ThePool() {
    static Pool* pool = new Pool;  // never destroyed: buffers may be given back during exit
    return *pool;
}

size_t& CapacityOf(void* buffer) { return *static_cast<size_t*>(buffer); }

void* Allocate(size_t bytes, bool zeroed) {
    void* memory = nullptr;
    do {
        memory = zeroed ? std::calloc(bytes, 1) : std::malloc(bytes);
    } while (memory == nullptr && ReclaimMemory());
    if (memory == nullptr) throw std::bad_alloc();
    return memory;
}

// A pooled buffer's memory: a mapping of its own on huge pages, zero.
void* AllocateLarge(size_t bytes) {
    for (;;) {
        try {
            return AllocateLargeBuffer(bytes);
        } catch (const std::bad_alloc&) {
            if (!ReclaimMemory()) throw;
        }
    }
}

void FreeLarge(void* buffer) { FreeLargeBuffer(buffer, kHeader + CapacityOf(buffer)); }

// The smallest kept buffer of `bytes` or more, taken out of the pool.
void* TakeKept(Pool& pool, size_t bytes) {
    std::lock_guard<std::mutex> lock(pool.mutex);
    const auto fits = std::find_if(pool.kept.begin(), pool.kept.end(),
                                   [&](void* buffer) { return CapacityOf(buffer) >= bytes; });
    if (fits == pool.kept.end()) return nullptr;
    void* buffer = *fits;
    pool.kept.erase(fits);
    return buffer;
}

}  // namespace

void* TakeSamples(size_t bytes, bool zeroed) {
    if (bytes < kPooledBytes) return Allocate(bytes == 0 ? 1 : bytes, zeroed);
    if (bytes > SIZE_MAX - kHeader) throw std::bad_alloc();
    Pool& pool = ThePool();
    void* buffer = TakeKept(pool, bytes);
    if (buffer != nullptr) {
        if (zeroed) std::memset(static_cast<char*>(buffer) + kHeader, 0, bytes);
    } else {
        buffer = AllocateLarge(kHeader + bytes);
        CapacityOf(buffer) = bytes;
    }
    return static_cast<char*>(buffer) + kHeader;
}

void GiveSamples(void* memory, size_t bytes) noexcept {
    if (memory == nullptr) return;
    if (bytes < kPooledBytes) {
        std::free(memory);
        return;
    }
    void* buffer = static_cast<char*>(memory) - kHeader;
    Pool& pool = ThePool();
    void* dropped = buffer;
    {
        std::lock_guard<std::mutex> lock(pool.mutex);
        if (pool.users > 0 && pool.kept.size() < pool.kept.capacity()) {
            // Kept in order of capacity; past kKeptBuffers the smallest
            // goes: the large ones save the most faults.
            const auto at = std::find_if(pool.kept.begin(), pool.kept.end(),
                                         [&](void* kept) { return CapacityOf(kept) >= CapacityOf(buffer); });
            pool.kept.insert(at, buffer);
            dropped = nullptr;
            if (pool.kept.size() > kKeptBuffers) {
                dropped = pool.kept.front();
                pool.kept.erase(pool.kept.begin());
            }
        }
    }
    if (dropped != nullptr) FreeLarge(dropped);
}

SamplePoolUser::SamplePoolUser() {
    Pool& pool = ThePool();
    std::lock_guard<std::mutex> lock(pool.mutex);
    // Room for every buffer the pool keeps, and one over: giving back never
    // allocates.
    if (pool.users++ == 0) pool.kept.reserve(kKeptBuffers + 1);
}

SamplePoolUser::~SamplePoolUser() {
    Pool& pool = ThePool();
    std::vector<void*> kept;
    {
        std::lock_guard<std::mutex> lock(pool.mutex);
        if (--pool.users == 0) {
            kept.swap(pool.kept);
        }
    }
    for (void* buffer : kept) FreeLarge(buffer);
}

}  // namespace varnock::render
