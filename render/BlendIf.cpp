#include "render/BlendIf.h"

namespace varnock::render {
namespace {

float RangeWeight(const Range& r, float value) {
    const float v = value * 255.0f;
    if (v < r[0] || v > r[3]) return 0;
    if (v < r[1]) return (v - r[0]) / float(r[1] - r[0]);
    if (v > r[2]) return (r[3] - v) / float(r[3] - r[2]);
    return 1;
}

// The grey a range of the composite channel looks at: a grey document's one
// channel, else the Rec. 601 luminance of the first three.
float Grey(const float* c, int n) { return n < 3 ? c[0] : 0.299f * c[0] + 0.587f * c[1] + 0.114f * c[2]; }

}  // namespace

bool BlendIf::PassesAll() const {
    for (size_t i = 0; i < source.size(); ++i) {
        if (source[i] != kFullRange || destination[i] != kFullRange) return false;
    }
    return true;
}

float BlendIf::Weight(const float* cs, const float* cb, int n) const {
    float weight = RangeWeight(source[0], Grey(cs, n)) * RangeWeight(destination[0], Grey(cb, n));
    for (int c = 0; c < n && weight > 0; ++c) {
        weight *= RangeWeight(source[size_t(c) + 1], cs[c]) * RangeWeight(destination[size_t(c) + 1], cb[c]);
    }
    return weight;
}

}  // namespace varnock::render
