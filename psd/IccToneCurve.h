#pragma once
// What the renderer takes from a document's ICC profile (image resource
// 1039): the tone curve of a grey profile, from its device values to linear
// light, which the editor's exposure works in.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace varnock {

// The tone curve is kept as this many steps over device values 0..1.
constexpr size_t kToneCurveSteps = 1024;

// The grey tone curve (the kTRC tag, a `curv` or a `para`) of `size` bytes
// of profile: kToneCurveSteps + 1 linear values 0..1 at evenly spaced device
// values 0..1. Empty where the profile has none, or none that rises from
// black to white, or is cut short.
[[nodiscard]] std::vector<float> GreyToneCurve(const uint8_t* profile, size_t size);

}  // namespace varnock
