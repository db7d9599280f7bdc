#include "writers/PngWriter.h"

#include <cstdlib>

namespace varnock {

void OnPngError(png_structp, png_const_charp message) {
    std::fprintf(stderr, "libpng ERROR: %s\n", message);
    std::exit(1);
}

void OnPngWarning(png_structp, png_const_charp message) {
    std::fprintf(stderr, "libpng warning: %s\n", message);
}

bool WritePng(int height, int width, const uint8_t* pixels, std::FILE* stream) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, OnPngError, OnPngWarning);
    if (png == nullptr) {
        std::fclose(stream);
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        std::fclose(stream);
        return false;
    }
    png_init_io(png, stream);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // Rows go to libpng straight from the layer buffer, top row first.
    const size_t rowBytes = static_cast<size_t>(width) * 4;
    for (int row = 0; row < height; ++row) {
        png_write_row(png, pixels + static_cast<size_t>(row) * rowBytes);
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    // A small image may reach a full disk only when the stream is flushed,
    // which libpng does without looking at the result.
    const bool written = std::ferror(stream) == 0;
    return std::fclose(stream) == 0 && written;
}

}  // namespace varnock
