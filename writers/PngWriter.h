#pragma once

#include <png.h>

#include <cstdint>
#include <cstdio>

namespace varnock {

// Writes `height` rows of `width` RGBA pixels (bytes red, green, blue, alpha)
// as an 8-bit RGBA PNG with libpng's default compression and filtering. The
// stream belongs to the writer from the call on and is closed on every path.
// False when libpng's structures cannot be made or the stream fails to close;
// an error inside libpng ends the process through OnPngError.
[[nodiscard]] bool WritePng(int height, int width, const uint8_t* pixels, std::FILE* stream);

// libpng's error handler: prints "libpng ERROR: <message>" on standard error
// and ends the process with status 1. It never returns to libpng.
[[noreturn]] void OnPngError(png_structp png, png_const_charp message);
// libpng's warning handler: prints "libpng warning: <message>" and returns.
void OnPngWarning(png_structp png, png_const_charp message);

}  // namespace varnock
