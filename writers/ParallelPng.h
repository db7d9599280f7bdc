#pragma once
// One large image (a whole canvas) encoded as PNG on several threads. The
// rows are cut into bands whose height depends on the width alone; each band
// is filtered and deflated on its own, with the 32 KiB before it as its
// dictionary, and the bands join in order into one zlib stream. The file is
// thus the same bytes for any number of threads.

#include <cstdint>
#include <functional>
#include <thread>

#include "writers/PngWriter.h"

namespace varnock {

// The rows of one band for an image `width` pixels wide (RGBA): about
// 256 KiB of filtered bytes, at least one row. 0 for a width that is not
// one of a PNG file.
int64_t PngBandRows(int64_t width);

// Starts a thread running `body`. Throws std::system_error when the system
// gives no more threads, as std::thread does; tests put in one that fails.
using PngThreadStarter = std::thread (*)(std::function<void()> body);
extern PngThreadStarter startPngBandThread;

// Encodes `height` rows of `width` RGBA pixels (bytes red, green, blue,
// alpha; top row first, no gap between rows) as an 8-bit RGBA PNG: the
// signature, IHDR, IDAT chunks of 8192 bytes (the last one shorter) and
// IEND, as EncodePng writes them. Rows are filtered as libpng filters them
// (per row, the filter with the least sum of absolute signed bytes) and
// deflated at `compressionLevel` (kDefaultPngCompression: zlib's default, as
// libpng's) on up to `threads` threads, the calling one included; threads
// that cannot be started leave fewer, down to the calling one alone. The
// bytes are the same for any number of threads.
//
// The recording is Failed() with nothing written for a side that is not
// 1 to 2^31-1 or no pixels; OutOfMemory() when memory ran out; Failed()
// with a recorded error (which ReplayPng reports as libpng's are) when zlib
// refuses, as it does a level outside -1 to 9. Nothing is thrown.
// `colour`, when given, adds its chunks after IHDR, as EncodePng does.
PngRecording EncodePngParallel(int64_t height, int64_t width, const uint8_t* pixels, int compressionLevel,
                               int threads, const PngColourChunks* colour = nullptr);

}  // namespace varnock
