#include "writers/TgaWriter.h"

namespace varnock {

namespace {

// The header's width and height fields hold 16 bits.
constexpr int32_t kMaxTgaSide = 65535;
// The stream's buffer: the pixel writer emits one byte at a time into it.
constexpr size_t kStreamBuffer = size_t{1} << 18;

void Put(std::FILE* stream, int value) { putc_unlocked(value, stream); }

bool InWriterRange(const TgaImageDesc& desc) {
    const bool unitStep = (desc.channelStep == -1 || desc.channelStep == 1) && (desc.rowStep == -1 || desc.rowStep == 1);
    return unitStep && desc.bytesPerPixel >= 1 && desc.bytesPerPixel <= 4 && desc.rowPadBytes >= 0 &&
           desc.rowPadBytes <= 4 && desc.height >= 0 && desc.width <= kMaxTgaSide && desc.height <= kMaxTgaSide &&
           desc.headerFormat != nullptr && (desc.pixels != nullptr || desc.width <= 0 || desc.height == 0);
}

// Colour bytes of a 4-byte pixel whose alpha byte is not written: red and
// blue are laid over white by alpha, green is scaled by it.
void WriteColourOverWhite(std::FILE* stream, const uint8_t* p, int32_t channelStep) {
    const unsigned alpha = p[3];
    uint8_t colour[3];
    colour[0] = static_cast<uint8_t>(255 - (255 - p[0]) * alpha / 255);
    colour[1] = static_cast<uint8_t>(p[1] * alpha / 255);
    colour[2] = static_cast<uint8_t>(255 - (255 - p[2]) * alpha / 255);
    WritePacked(stream, "111", colour[1 - channelStep], colour[1], colour[1 + channelStep]);
}

void WritePixel(std::FILE* stream, const uint8_t* p, int32_t channelStep, int32_t bytesPerPixel,
                int32_t alphaPlacement) {
    const uint8_t last = p[bytesPerPixel - 1];
    if (alphaPlacement < 0) Put(stream, last);
    if (bytesPerPixel <= 2) {
        WritePacked(stream, "111", p[0], p[0], p[0]);
    } else if (bytesPerPixel == 3 || alphaPlacement != 0) {
        WritePacked(stream, "111", p[1 - channelStep], p[1], p[1 + channelStep]);
    } else {
        WriteColourOverWhite(stream, p, channelStep);
    }
    if (alphaPlacement > 0) Put(stream, last);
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
    for (int32_t row = firstRow; row != endMark; row += rowStep) {
        const uint8_t* p = pixels + static_cast<size_t>(row) * rowBytes;
        for (int32_t x = 0; x < width; ++x, p += bytesPerPixel) {
            WritePixel(stream, p, channelStep, bytesPerPixel, alphaPlacement);
        }
        for (int32_t pad = 0; pad < rowPadBytes; ++pad) Put(stream, 0);
    }
}

bool WriteTga(const char* path, TgaImageDesc desc) {
    if (!InWriterRange(desc)) return false;
    std::FILE* stream = std::fopen(path, "wb");
    if (stream == nullptr) return false;
    std::setvbuf(stream, nullptr, _IOFBF, kStreamBuffer);
    WritePacked(stream, desc.headerFormat, desc.header, kTgaHeaderValues);
    WriteTgaPixels(stream, desc.channelStep, desc.rowStep, desc.width, desc.height, desc.bytesPerPixel,
                   desc.pixels, desc.alphaPlacement, desc.rowPadBytes);
    const bool written = std::ferror(stream) == 0;
    return std::fclose(stream) == 0 && written;
}

}  // namespace varnock
