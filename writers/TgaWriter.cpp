#include "writers/TgaWriter.h"

#include <algorithm>
#include <cstring>

#include "writers/AtomicFile.h"

namespace varnock {

namespace {

// The header's width and height fields hold 16 bits.
constexpr int32_t kMaxTgaSide = 65535;
// Pixel bytes are gathered in a buffer on the stack and reach the stream in
// large writes: the byte stream is the one the per-byte rule describes, at a
// fraction of the cost of a stream call per byte.
constexpr size_t kChunkBytes = size_t{64} << 10;
// The most bytes one pixel can give: alpha, three colour bytes.
constexpr size_t kMaxPixelBytes = 4;

void Put(std::FILE* stream, int value) { putc_unlocked(value, stream); }

bool InWriterRange(const TgaImageDesc& desc) {
    const bool unitStep = (desc.channelStep == -1 || desc.channelStep == 1) && (desc.rowStep == -1 || desc.rowStep == 1);
    return unitStep && desc.bytesPerPixel >= 1 && desc.bytesPerPixel <= 4 && desc.rowPadBytes >= 0 &&
           desc.rowPadBytes <= 4 && desc.height >= 0 && desc.width <= kMaxTgaSide && desc.height <= kMaxTgaSide &&
           desc.headerFormat != nullptr && (desc.pixels != nullptr || desc.width <= 0 || desc.height == 0);
}

// A fixed buffer in front of the stream; what is left goes out when it ends.
class ChunkWriter {
public:
    explicit ChunkWriter(std::FILE* stream) : stream_(stream) {}
    ChunkWriter(const ChunkWriter&) = delete;
    ChunkWriter& operator=(const ChunkWriter&) = delete;
    ~ChunkWriter() { Flush(); }

    // Room for `count` more bytes (at most kChunkBytes), flushing if needed.
    uint8_t* Reserve(size_t count) {
        if (kChunkBytes - used_ < count) Flush();
        return bytes_ + used_;
    }
    void Commit(size_t count) { used_ += count; }
    size_t Room() const { return kChunkBytes - used_; }
    void Flush() {
        if (used_ > 0) std::fwrite(bytes_, 1, used_, stream_);
        used_ = 0;
    }

private:
    std::FILE* stream_;
    size_t used_ = 0;
    uint8_t bytes_[kChunkBytes];
};

// Colour bytes of a 4-byte pixel whose alpha byte is not written: red and
// blue are laid over white by alpha, green is scaled by it.
uint8_t* PutColourOverWhite(uint8_t* out, const uint8_t* p, int32_t channelStep) {
    const unsigned alpha = p[3];
    uint8_t colour[3];
    colour[0] = static_cast<uint8_t>(255 - (255 - p[0]) * alpha / 255);
    colour[1] = static_cast<uint8_t>(p[1] * alpha / 255);
    colour[2] = static_cast<uint8_t>(255 - (255 - p[2]) * alpha / 255);
    *out++ = colour[1 - channelStep];
    *out++ = colour[1];
    *out++ = colour[1 + channelStep];
    return out;
}

// One pixel by the general rule; returns the end of the bytes it put.
uint8_t* PutPixel(uint8_t* out, const uint8_t* p, int32_t channelStep, int32_t bytesPerPixel, int32_t alphaPlacement) {
    const uint8_t last = p[bytesPerPixel - 1];
    if (alphaPlacement < 0) *out++ = last;
    if (bytesPerPixel <= 2) {
        *out++ = p[0];
        *out++ = p[0];
        *out++ = p[0];
    } else if (bytesPerPixel == 3 || alphaPlacement != 0) {
        *out++ = p[1 - channelStep];
        *out++ = p[1];
        *out++ = p[1 + channelStep];
    } else {
        out = PutColourOverWhite(out, p, channelStep);
    }
    if (alphaPlacement > 0) *out++ = last;
    return out;
}

// Four bytes in, four out, colour reversed and alpha last: the layer export's
// layout, where each pixel's bytes 0 and 2 trade places.
void PutReversedColourAlphaLast(uint8_t* out, const uint8_t* in, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        uint32_t p;
        std::memcpy(&p, in + i * 4, 4);
        p = (p & 0xFF00FF00u) | (p >> 16 & 0xFFu) | (p & 0xFFu) << 16;
        std::memcpy(out + i * 4, &p, 4);
    }
}

// Layouts that keep four bytes a pixel get a whole-chunk loop; the rest take
// the general rule pixel by pixel.
bool IsFourToFour(int32_t bytesPerPixel, int32_t alphaPlacement) { return bytesPerPixel == 4 && alphaPlacement > 0; }

void PutRow(ChunkWriter& out, const uint8_t* row, int32_t width, int32_t channelStep, int32_t bytesPerPixel,
            int32_t alphaPlacement) {
    size_t left = static_cast<size_t>(width);
    if (IsFourToFour(bytesPerPixel, alphaPlacement)) {
        while (left > 0) {
            uint8_t* dst = out.Reserve(4);
            const size_t n = std::min(left, out.Room() / 4);
            if (channelStep < 0) {
                PutReversedColourAlphaLast(dst, row, n);
            } else {
                std::memcpy(dst, row, n * 4);
            }
            out.Commit(n * 4);
            row += n * 4;
            left -= n;
        }
        return;
    }
    const size_t step = static_cast<size_t>(bytesPerPixel);
    for (; left > 0; --left, row += step) {
        uint8_t* dst = out.Reserve(kMaxPixelBytes);
        out.Commit(static_cast<size_t>(PutPixel(dst, row, channelStep, bytesPerPixel, alphaPlacement) - dst));
    }
}

void PutZeros(ChunkWriter& out, size_t count) {
    while (count > 0) {
        const size_t n = std::min(count, kChunkBytes);
        std::memset(out.Reserve(n), 0, n);
        out.Commit(n);
        count -= n;
    }
}

}  // namespace

void WritePacked(std::FILE* stream, const char* format, const int32_t* values, size_t count) {
    size_t next = 0;
    for (const char* c = format; *c != '\0'; ++c) {
        if (*c == ' ') continue;
        if ((*c != '1' && *c != '2' && *c != '4') || next == count) return;
        const uint32_t value = static_cast<uint32_t>(values[next++]);
        for (int byte = 0; byte < *c - '0'; ++byte) Put(stream, static_cast<int>((value >> (8 * byte)) & 0xFF));
    }
}

void WriteTgaPixels(std::FILE* stream, int32_t channelStep, int32_t rowStep, int32_t width, int32_t height,
                    int32_t bytesPerPixel, const uint8_t* pixels, int32_t alphaPlacement, int32_t rowPadBytes) {
    const int32_t firstRow = rowStep < 0 ? height - 1 : 0;
    const int32_t endMark = rowStep < 0 ? -1 : height;
    const size_t rowBytes = width > 0 ? static_cast<size_t>(width) * static_cast<size_t>(bytesPerPixel) : 0;
    const size_t padBytes = rowPadBytes > 0 ? static_cast<size_t>(rowPadBytes) : 0;
    ChunkWriter out(stream);
    for (int32_t row = firstRow; row != endMark; row += rowStep) {
        if (width > 0) {
            PutRow(out, pixels + static_cast<size_t>(row) * rowBytes, width, channelStep, bytesPerPixel,
                   alphaPlacement);
        }
        PutZeros(out, padBytes);
    }
}

bool TgaAcceptsSize(int64_t width, int64_t height) { return width <= kMaxTgaSide && height <= kMaxTgaSide; }

bool WriteTga(const char* path, TgaImageDesc desc) {
    if (!InWriterRange(desc)) return false;
    AtomicFile file;
    if (!file.Begin(path)) return false;
    WritePacked(file.Stream(), desc.headerFormat, desc.header, kTgaHeaderValues);
    WriteTgaPixels(file.Stream(), desc.channelStep, desc.rowStep, desc.width, desc.height, desc.bytesPerPixel,
                   desc.pixels, desc.alphaPlacement, desc.rowPadBytes);
    return file.Commit();
}

}  // namespace varnock
