#pragma once
// Shared by the fuzz targets: the input as a read-only stdio stream (a file
// or a pipe), the pixel budget, and a check that aborts (a crash to
// libFuzzer) with a message.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/types.h>

#define FUZZ_CHECK(condition)                                                                       \
    do {                                                                                            \
        if (!(condition)) {                                                                         \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition);      \
            std::abort();                                                                           \
        }                                                                                           \
    } while (0)

namespace varnock::fuzz {

// All buffers of one input together, and one layer's, in pixels.
constexpr int64_t kLoadTotalPixels = int64_t{1} << 26;  // 256 MiB
constexpr int64_t kLoadLayerPixels = int64_t{1} << 20;  // 4 MiB; more only costs page faults
constexpr int64_t kExportTotalPixels = int64_t{1} << 18;
// 65536 pixels: no side can pass libpng's limit of 10^6 columns, whose error
// would end the process; a side of exactly 65536 still reaches the TGA
// writer's refusal.
constexpr int64_t kExportLayerPixels = int64_t{1} << 16;
// A layer record takes at least this many bytes of the file.
constexpr int64_t kMinRecordBytes = 34;

// Per-layer limit: at most `cap` pixels, and at most `total` over all the
// layers that an input of `size` bytes can hold.
inline int64_t LayerPixelBudget(size_t size, int64_t total, int64_t cap) {
    const int64_t layers = static_cast<int64_t>(size) / kMinRecordBytes + 1;
    const int64_t perLayer = total / layers;
    return perLayer < cap ? perLayer : cap;
}

// fmemopen refuses a zero size; an empty input then reads from /dev/null.
class MemoryFile {
public:
    MemoryFile(const uint8_t* data, size_t size)
        : file_(size == 0 ? std::fopen("/dev/null", "rb")
                          : fmemopen(const_cast<uint8_t*>(data), size, "rb")) {}
    ~MemoryFile() {
        if (file_ != nullptr) std::fclose(file_);
    }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;
    std::FILE* get() const { return file_; }

private:
    std::FILE* file_;
};

// The input as a pipe gives it: a stream that cannot seek and whose size is
// unknown until its end is read (no seek function: ftello and fseeko fail).
// Each read hands over at most `piece` bytes, as a pipe hands over what its
// writer has put in so far.
class PipeFile {
public:
    PipeFile(const uint8_t* data, size_t size, size_t piece = 4096) : data_(data), size_(size), piece_(piece) {
        cookie_io_functions_t functions{};
        functions.read = &PipeFile::Read;
        file_ = fopencookie(this, "rb", functions);
    }
    ~PipeFile() {
        if (file_ != nullptr) std::fclose(file_);
    }
    PipeFile(const PipeFile&) = delete;
    PipeFile& operator=(const PipeFile&) = delete;
    std::FILE* get() const { return file_; }

private:
    static ssize_t Read(void* cookie, char* buffer, size_t size) {
        auto* pipe = static_cast<PipeFile*>(cookie);
        size_t n = pipe->size_ - pipe->at_;
        if (n > size) n = size;
        if (n > pipe->piece_) n = pipe->piece_;
        if (n == 0) return 0;  // an empty input may have no bytes to point at
        std::memcpy(buffer, pipe->data_ + pipe->at_, n);
        pipe->at_ += n;
        return static_cast<ssize_t>(n);
    }

    const uint8_t* data_;
    size_t size_;
    size_t piece_;
    size_t at_ = 0;
    std::FILE* file_;
};

// Keeps a computed value alive so that the reads behind it are not dropped.
inline void Consume(uint32_t value) {
    static volatile uint32_t sink;
    sink = sink ^ value;
}

}  // namespace varnock::fuzz
