#include "writers/PngWriter.h"

#include <algorithm>
#include <atomic>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <new>

#include <zlib.h>

#include "writers/AtomicFile.h"

namespace varnock {

namespace {

// The blocks of a recording grow from small (most layer files are) to large.
constexpr size_t kFirstBlock = size_t{16} << 10;
constexpr size_t kLargestBlock = size_t{1} << 20;

PngRecording& RecordingOf(png_structp png) { return *static_cast<PngRecording*>(png_get_io_ptr(png)); }
PngRecording& ErrorRecordingOf(png_structp png) { return *static_cast<PngRecording*>(png_get_error_ptr(png)); }

// No exception may cross libpng's C frames: a recording that cannot grow
// ends the encode through libpng's own way out. Returns whether `record` ran.
template <typename Record>
bool Recorded(PngRecording& recording, Record record) {
    try {
        record();
        return true;
    } catch (const std::bad_alloc&) {
        recording.MarkOutOfMemory();
        return false;
    }
}

void RecordWrite(png_structp png, png_bytep data, size_t length) {
    PngRecording& recording = RecordingOf(png);
    if (!Recorded(recording, [&] { recording.RecordWrite(data, length); })) png_longjmp(png, 1);
}

void RecordFlush(png_structp png) {
    PngRecording& recording = RecordingOf(png);
    if (!Recorded(recording, [&] { recording.RecordFlush(); })) png_longjmp(png, 1);
}

void RecordWarning(png_structp png, png_const_charp message) {
    PngRecording& recording = ErrorRecordingOf(png);
    if (!Recorded(recording, [&] { recording.RecordMessage(PngRecording::EventKind::kWarning, message); })) {
        png_longjmp(png, 1);
    }
}

[[noreturn]] void RecordError(png_structp png, png_const_charp message) {
    PngRecording& recording = ErrorRecordingOf(png);
    Recorded(recording, [&] { recording.RecordMessage(PngRecording::EventKind::kError, message); });
    png_longjmp(png, 1);
}

// libpng's and zlib's memory for an encode in memory: an allocation that
// fails marks the recording, whatever error libpng then reports.
png_voidp AllocateForRecording(png_structp png, png_alloc_size_t size) {
    void* memory = std::malloc(size);
    if (memory == nullptr) static_cast<PngRecording*>(png_get_mem_ptr(png))->MarkOutOfMemory();
    return memory;
}

void FreeForRecording(png_structp, png_voidp memory) { std::free(memory); }

// The colour chunks go in as they are made: the profile is the document's,
// and libpng's own check of it (which refuses a grey profile in an RGBA
// file, and ends the write on a damaged one) is not this file's to fail on.
void WriteColourChunks(png_structp png, png_infop info, const PngColourChunks& colour) {
    png_write_info_before_PLTE(png, info);
    if (!colour.iccp.empty()) {
        png_write_chunk(png, reinterpret_cast<png_const_bytep>("iCCP"), colour.iccp.data(), colour.iccp.size());
    }
    if (colour.srgb) {
        png_write_chunk(png, reinterpret_cast<png_const_bytep>("sRGB"), &kSrgbRelativeIntent, 1);
    }
}

// The libpng calls that make every PNG file, once its structures and output
// are set up. False, with nothing after the header, when there are no pixels:
// only a size that libpng refuses in the header comes without them, so this
// is never reached, but no file is better than one without its image data.
bool WriteImage(png_structp png, png_infop info, int height, int width, const uint8_t* pixels, int compressionLevel,
                const PngColourChunks* colour) {
    if (compressionLevel != kDefaultPngCompression) png_set_compression_level(png, compressionLevel);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (colour != nullptr) WriteColourChunks(png, info, *colour);
    png_write_info(png, info);
    if (pixels == nullptr) return false;
    // Rows go to libpng straight from the layer buffer, top row first.
    const size_t rowBytes = static_cast<size_t>(width) * 4;
    for (int row = 0; row < height; ++row) {
        png_write_row(png, pixels + static_cast<size_t>(row) * rowBytes);
    }
    png_write_end(png, info);
    return true;
}

// libpng leaves through longjmp on an error, so nothing in this function may
// need a destructor; the recording lives outside it.
void EncodeInto(PngRecording& recording, int height, int width, const uint8_t* pixels, int compressionLevel,
                const PngColourChunks* colour) {
    png_structp png = png_create_write_struct_2(PNG_LIBPNG_VER_STRING, &recording, RecordError, RecordWarning,
                                                &recording, AllocateForRecording, FreeForRecording);
    if (png == nullptr) {
        recording.MarkFailed();
        return;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        recording.MarkFailed();
        return;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return;
    }
    png_set_write_fn(png, &recording, RecordWrite, RecordFlush);
    if (!WriteImage(png, info, height, width, pixels, compressionLevel, colour)) recording.MarkFailed();
    png_destroy_write_struct(&png, &info);
}

}  // namespace

uint8_t* PngRecording::Store(const void* data, size_t length) {
    if (blocks_.empty() || blockSize_ - blockUsed_ < length) {
        blockSize_ = blocks_.empty() ? kFirstBlock : std::min(blockSize_ * 2, kLargestBlock);
        if (blockSize_ < length) blockSize_ = length;
        // Left uninitialised: every byte is copied in before it is read.
        blocks_.push_back(std::unique_ptr<uint8_t[]>(new uint8_t[blockSize_]));
        blockUsed_ = 0;
    }
    uint8_t* stored = blocks_.back().get() + blockUsed_;
    if (length > 0) std::memcpy(stored, data, length);
    blockUsed_ += length;
    return stored;
}

void PngRecording::MarkOutOfMemory() {
    failed_ = true;
    outOfMemory_ = true;
    blocks_ = decltype(blocks_)();
    events_ = decltype(events_)();
    blockUsed_ = blockSize_ = 0;
}

void PngRecording::RecordWrite(const uint8_t* data, size_t length) {
    events_.push_back({EventKind::kWrite, Store(data, length), length});
    writtenBytes_ += length;
}

void PngRecording::RecordMessage(EventKind kind, const char* message) {
    const size_t length = std::strlen(message);
    uint8_t* text = Store(message, length + 1);  // kept with its zero byte
    events_.push_back({kind, text, length});
}

bool PngAcceptsSize(int64_t width, int64_t height) {
    return width > 0 && height > 0 && width <= PNG_USER_WIDTH_MAX && height <= PNG_USER_HEIGHT_MAX;
}

// A chunk's length is 31 bits.
constexpr size_t kLargestChunk = 0x7FFFFFFF;

std::vector<uint8_t> IccpChunkData(const std::string& name, const std::vector<uint8_t>& profile) {
    uLongf deflated = compressBound(static_cast<uLong>(profile.size()));
    std::vector<uint8_t> data(name.size() + 2 + deflated);
    std::memcpy(data.data(), name.data(), name.size());
    data[name.size()] = 0;
    data[name.size() + 1] = 0;  // deflate
    if (compress2(data.data() + name.size() + 2, &deflated, profile.data(), static_cast<uLong>(profile.size()),
                  Z_BEST_COMPRESSION) != Z_OK) {
        return {};
    }
    data.resize(name.size() + 2 + deflated);
    if (data.size() > kLargestChunk) return {};
    return data;
}

PngRecording EncodePng(int height, int width, const uint8_t* pixels, int compressionLevel,
                       const PngColourChunks* colour) {
    PngRecording recording;
    EncodeInto(recording, height, width, pixels, compressionLevel, colour);
    return recording;
}

bool ReplayPng(const PngRecording& recording, std::FILE* stream) {
    bool complete = true;
    recording.ForEach([stream, &complete](PngRecording::EventKind kind, const uint8_t* bytes, size_t length) {
        if (!complete) return;
        const char* text = reinterpret_cast<const char*>(bytes);
        switch (kind) {
            case PngRecording::EventKind::kWrite:
                if (std::fwrite(bytes, 1, length, stream) != length) {
                    OnPngError(nullptr, "Write Error");
                    complete = false;
                }
                break;
            case PngRecording::EventKind::kFlush: std::fflush(stream); break;
            case PngRecording::EventKind::kWarning: OnPngWarning(nullptr, text); break;
            case PngRecording::EventKind::kError:
                OnPngError(nullptr, text);
                complete = false;
        }
    });
    return complete && !recording.Failed();
}

bool WritePng(int height, int width, const uint8_t* pixels, std::FILE* stream, int compressionLevel,
              const PngColourChunks* colour) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, OnPngError, OnPngWarning);
    if (png == nullptr) return false;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    // Reached only where OnPngError returns here instead of ending the
    // process.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, stream);
    const bool complete = WriteImage(png, info, height, width, pixels, compressionLevel, colour);
    png_destroy_write_struct(&png, &info);
    return complete;
}

namespace {
std::atomic<bool> processEndsOnPngErrors{true};
}  // namespace

void KeepProcessOnPngErrors() { processEndsOnPngErrors = false; }

void OnPngError(png_structp png, png_const_charp message) {
    if (!processEndsOnPngErrors) {
        if (png != nullptr) png_longjmp(png, 1);
        return;  // a recording's replay: the caller fails the write
    }
    std::fprintf(stderr, "libpng ERROR: %s\n", message);
    // The run ends here, with the file half written: it goes, and the one it
    // was to replace stays.
    AbandonFileInFlight();
    std::exit(1);
}

void OnPngWarning(png_structp, png_const_charp message) {
    if (processEndsOnPngErrors) std::fprintf(stderr, "libpng warning: %s\n", message);
}

}  // namespace varnock
