#pragma once

#include <png.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace varnock {

// libpng's own zlib level: the one every file gets unless asked otherwise.
constexpr int kDefaultPngCompression = -1;

// The colour chunks a PNG file may carry before its image data: an iCCP
// chunk's data (the profile's name, a zero, the compression method 0 and the
// profile deflated), made once per document by IccpChunkData, and an sRGB
// chunk (relative colorimetric) for pixels converted to sRGB. None by default.
struct PngColourChunks {
    std::vector<uint8_t> iccp;
    bool srgb = false;

    bool Any() const { return !iccp.empty() || srgb; }
};

// The data of an iCCP chunk for `profile` under `name` (1 to 79 Latin-1
// characters, as IccChunkName makes it); empty when zlib fails.
std::vector<uint8_t> IccpChunkData(const std::string& name, const std::vector<uint8_t>& profile);

// The rendering intent byte of an sRGB chunk: relative colorimetric.
constexpr uint8_t kSrgbRelativeIntent = 1;

// A PNG file encoded in memory, kept as the calls libpng made while writing
// it: every write with its bytes, in order and size, every flush, every
// warning, and the error that stopped it, if one did. Encoding can thus run
// on any thread, while the file itself is written later, in order, by
// ReplayPng, which does to the stream exactly what libpng's stdio functions
// would have done (a short write is libpng's "Write Error").
class PngRecording {
public:
    enum class EventKind : uint8_t { kWrite, kFlush, kWarning, kError };

    bool Failed() const { return failed_; }
    // Memory ran out while encoding, in libpng or in the recording: no file
    // is to be made of it, and what it held is given back.
    bool OutOfMemory() const { return outOfMemory_; }
    uint64_t WrittenBytes() const { return writtenBytes_; }

    void RecordWrite(const uint8_t* data, size_t length);
    void RecordFlush() { events_.push_back({EventKind::kFlush, nullptr, 0}); }
    void RecordMessage(EventKind kind, const char* message);
    void MarkFailed() { failed_ = true; }
    void MarkOutOfMemory();

    // Calls `visit(kind, bytes, length)` for every event in order; a message
    // is zero-terminated.
    template <typename Visit>
    void ForEach(Visit visit) const {
        for (const Event& e : events_) visit(e.kind, e.bytes, e.length);
    }

private:
    struct Event {
        EventKind kind;
        const uint8_t* bytes;  // in one of the blocks
        size_t length;
    };
    uint8_t* Store(const void* data, size_t length);

    // Appended to block by block, so that a growing file is never copied.
    std::vector<std::unique_ptr<uint8_t[]>> blocks_;
    size_t blockUsed_ = 0;
    size_t blockSize_ = 0;
    std::vector<Event> events_;
    uint64_t writtenBytes_ = 0;
    bool failed_ = false;  // no file can be made of it
    bool outOfMemory_ = false;
};

// True when libpng takes a `width` x `height` image at all: it refuses sides
// above its default user limits in the header, before it looks at a pixel.
bool PngAcceptsSize(int64_t width, int64_t height);

// Encodes `height` rows of `width` RGBA pixels (bytes red, green, blue, alpha)
// as an 8-bit RGBA PNG with libpng's default filtering and the given zlib
// level (kDefaultPngCompression: libpng's default). `pixels` may be null for
// a size that PngAcceptsSize refuses: libpng stops at the header. Memory
// that runs out gives a recording that is OutOfMemory(); nothing is thrown.
// `colour`, when given, adds its chunks after the header.
PngRecording EncodePng(int height, int width, const uint8_t* pixels, int compressionLevel,
                       const PngColourChunks* colour = nullptr);

// Writes a recording to `stream`, which stays open: whether it reached the
// file shows when the caller flushes and closes it. False when libpng's
// structures could not be made. A recorded error or a short write ends the
// process through OnPngError, or after KeepProcessOnPngErrors gives false.
[[nodiscard]] bool ReplayPng(const PngRecording& recording, std::FILE* stream);

// Encodes straight into `stream`, with libpng's own stdio functions, and
// leaves it open for the caller to flush and close: the same file as
// EncodePng and ReplayPng, with no copy in memory. False when libpng's
// structures could not be made. An error inside libpng ends the process
// through OnPngError, or after KeepProcessOnPngErrors gives false.
[[nodiscard]] bool WritePng(int height, int width, const uint8_t* pixels, std::FILE* stream,
                            int compressionLevel = kDefaultPngCompression,
                            const PngColourChunks* colour = nullptr);

// libpng's error handler: prints "libpng ERROR: <message>" on standard error,
// removes the file being written (AbandonFileInFlight) and ends the process
// with status 1. It never returns to libpng. Once KeepProcessOnPngErrors
// has been called, it prints nothing and the write fails instead: ReplayPng
// and WritePng return false, and the file is abandoned as any other that
// fails.
void OnPngError(png_structp png, png_const_charp message);
// libpng's warning handler: prints "libpng warning: <message>" and returns;
// prints nothing once KeepProcessOnPngErrors has been called.
void OnPngWarning(png_structp png, png_const_charp message);
// For a library inside another program's process (the Python module), which
// an error writing one file must not end: from now on, for every thread.
void KeepProcessOnPngErrors();

}  // namespace varnock
