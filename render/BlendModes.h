#pragma once
// The editor's blend modes: one small function per mode, in one table.

#include <cstdint>
#include <string_view>

namespace varnock::render {

// In the order of the editor's mode menu. Pass-through only means something
// for a group; on a layer it blends as normal.
enum class BlendMode : uint8_t {
    kPassThrough, kNormal, kDissolve,
    kDarken, kMultiply, kColorBurn, kLinearBurn, kDarkerColor,
    kLighten, kScreen, kColorDodge, kLinearDodge, kLighterColor,
    kOverlay, kSoftLight, kHardLight, kVividLight, kLinearLight, kPinLight, kHardMix,
    kDifference, kExclusion, kSubtract, kDivide,
    kHue, kSaturation, kColor, kLuminosity,
};
inline constexpr int kBlendModeCount = 28;

// The mode of a 4-byte key as the layer record stores it ("norm", "mul ").
// An unknown key blends as normal, as the editor shows it.
[[nodiscard]] BlendMode BlendModeFromKey(std::string_view key);
[[nodiscard]] std::string_view BlendModeKey(BlendMode mode);

// The blend function B(cb, cs) of one pixel: `n` colour samples each of
// backdrop and source, straight (not premultiplied), 0..1, into `out`.
// n is 1 (grey), 3 (RGB) or 4 (CMYK as stored: 1 is no ink, 0 full ink).
// Dissolve and pass-through give the source, as normal does: dissolve's
// noise acts on alpha, not on colour.
void Blend(BlendMode mode, const float* cb, const float* cs, int n, float* out);

}  // namespace varnock::render
