#pragma once
// A layer's raster mask turned into coverage: how much of the layer shows
// at each document pixel.

#include <cstdint>
#include <optional>
#include <vector>

#include "render/Canvas.h"
#include "render/RowWorkers.h"
#include "render/SamplePool.h"

namespace varnock::render {

// A mask as the layer's mask data and its channel describe it.
struct RasterMask {
    int32_t top = 0, left = 0, bottom = 0, right = 0;
    uint8_t defaultColour = 255;        // outside the rectangle
    bool disabled = false;
    bool positionRelativeToLayer = false;  // the rectangle is offset by the layer's top left
    std::optional<uint8_t> density;     // 255: the mask in full; 0: no effect
    std::optional<double> feather;      // Gaussian blur, in pixels
    std::vector<uint8_t> pixels;        // (bottom - top) x (right - left), rows top first
};

// A mask ready to sample: density and feather applied, on document
// coordinates. Outside its rectangle it is `outside` everywhere.
class MaskCoverage {
public:
    // nullopt for a disabled mask (it hides nothing). A pixel plane shorter
    // than the rectangle reads the default colour where it runs out. Only
    // `area` (what the layer can cover) is kept: memory and time follow the
    // layer, not a mask rectangle the file may make as large as it likes.
    // Sample it only inside `area`.
    [[nodiscard]] static std::optional<MaskCoverage> Make(const RasterMask& mask, const Rect& layerRect,
                                                          const Rect& area);

    const Rect& rect() const { return rect_; }
    float outside() const { return outside_; }
    float At(int32_t y, int32_t x) const;
    // Multiplies `count` samples of document row y from column x0 by the mask.
    void MultiplyRow(int32_t y, int32_t x0, int64_t count, float* row) const;

private:
    Rect rect_;
    float outside_ = 1;
    Samples values_;
};

// Blurs `values` (width x height, row-major) in place with a Gaussian of
// standard deviation `sigma` as three box blurs with running sums, reading
// `outside` beyond the edges. The cost per pixel does not grow with sigma.
// Lines of each pass run on `workers` when given.
void GaussianBlur(Samples& values, int64_t width, int64_t height, double sigma, float outside,
                  RowWorkers* workers = nullptr);
// The number of pixels the blur of `sigma` reaches beyond a value.
[[nodiscard]] int32_t GaussianReach(double sigma);

}  // namespace varnock::render
