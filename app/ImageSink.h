#pragma once

#include <cstdint>

#include "psd/PixelBuffer.h"

namespace varnock {

// An image as the tool's files hold it: bytes red, green, blue, alpha in
// memory order, rows top first, over its rectangle of the document.
struct Image {
    int64_t left = 0;
    int64_t top = 0;
    int64_t width = 0;
    int64_t height = 0;
    PixelBuffer pixels;  // width x height values
};

// Which of a run's images is handed over.
enum class ImageRole { kLayer, kComposite, kMerged };

// Takes the images a run would write to files, in their place: how the
// library hands them to its caller, each as its file would hold it. The
// buffer is the sink's to keep.
class ImageSink {
public:
    virtual ~ImageSink() = default;
    // `index` is the layer's for kLayer, -1 otherwise. Returns whether the
    // image was taken (false: as a file that could not be written).
    virtual bool Take(ImageRole role, int32_t index, Image image) = 0;
};

}  // namespace varnock
