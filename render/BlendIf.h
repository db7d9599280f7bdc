#pragma once
// A layer's blending ranges ("blend if"): how much of it shows by the values
// of its own pixel and of the pixel below it.

#include <array>
#include <cstddef>
#include <cstdint>

namespace varnock::render {

// One channel's range: the black point as a low and a high value, then the
// white point likewise, on 0..255. A value below the black point's low end
// or above the white point's high end hides the pixel; between the two ends
// of a point it fades; between the points it shows whole.
using Range = std::array<uint8_t, 4>;
inline constexpr Range kFullRange = {0, 0, 255, 255};

struct BlendIf {
    // Grey (the pixel's luminance; a grey document's one channel), then one
    // per colour channel of the document, for the layer's own pixels
    // (`source`) and for those below it (`destination`).
    std::array<Range, 5> source{kFullRange, kFullRange, kFullRange, kFullRange, kFullRange};
    std::array<Range, 5> destination{kFullRange, kFullRange, kFullRange, kFullRange, kFullRange};

    // Whether every range lets everything through, so that nothing need be
    // worked out per pixel.
    [[nodiscard]] bool PassesAll() const;
    // The share of the pixel that shows: `cs` the layer's colour, `cb` the
    // colour below, each `n` samples of 0..1 as stored.
    [[nodiscard]] float Weight(const float* cs, const float* cb, int n) const;
};

}  // namespace varnock::render
