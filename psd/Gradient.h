#pragma once
// Gradients as descriptors give them (a gradient fill layer's GdFl, the
// gradient overlay and the stroke effects) and as the gradient map's
// binary block gives them.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "psd/Descriptor.h"
#include "psd/DescriptorColour.h"

namespace varnock {

// The editor offers a few dozen stops; a gradient keeps at most this many
// of each kind, so that a block claiming a million stops costs no more.
constexpr size_t kMaxGradientStops = 64;

// A colour stop: its colour (the foreground and background stops as black
// and white), its location 0..4096, and the midpoint 0..100 of the way from
// it to the next stop.
struct PsdGradientColourStop {
    PsdColour colour;
    int32_t location = 0;
    int32_t midpoint = 50;
};

// An opacity stop: opacity in percent, location and midpoint as above.
struct PsdGradientOpacityStop {
    double opacity = 100;
    int32_t location = 0;
    int32_t midpoint = 50;
};

// A gradient (class Grdn). `noise`: a noise gradient (ClNs), whose stops
// are not stored, rather than custom stops (CstS). Smoothness 0..4096.
struct PsdGradient {
    std::string name;
    bool noise = false;
    int32_t smoothness = 4096;
    // How colours mix between stops: "classic" in the stored samples (the
    // default), "perceptual" in Oklab, "linear" in linear light; the fill
    // or effect that holds the gradient says (gs99).
    enum class Interpolation : uint8_t { kClassic, kPerceptual, kLinear };
    Interpolation interpolation = Interpolation::kClassic;
    std::vector<PsdGradientColourStop> colours;
    std::vector<PsdGradientOpacityStop> opacities;
};

enum class PsdGradientType : uint8_t { kLinear, kRadial, kAngle, kReflected, kDiamond };

// The gradient and its geometry: angle in degrees, scale and offset in
// percent (the offset of the box's width and height), `align` with the
// layer (rather than the document).
struct PsdGradientFill {
    PsdGradient gradient;
    PsdGradientType type = PsdGradientType::kLinear;
    double angle = 90;
    double scale = 100;
    bool reverse = false;
    bool align = true;
    bool dither = false;
    double offsetX = 0;
    double offsetY = 0;
};

// Reads a Grdn object; a key that is missing or of another type keeps its
// default, a stop that is no object is passed over.
bool ReadGradient(const DescriptorValue& object, PsdGradient& out);

// Reads a gradient and its geometry from the object that holds them (Grad,
// Type, Angl, Scl, Rvrs, Algn, Dthr, Ofst). A key that is missing or of
// another type keeps its default; false where there is no gradient.
bool ReadGradientFill(const DescriptorValue& object, PsdGradientFill& out);

// Reads a gradient map block (grdm): version 1 or 3, reverse, dither,
// (version 3: the interpolation method), the name, colour stops (location,
// midpoint, a colour space and four components, padding), opacity stops
// (location, midpoint, opacity). False where the block is too short or of
// another version.
bool ReadGradientMap(const uint8_t* data, size_t size, PsdGradient& gradient, bool& reverse, bool& dither);

}  // namespace varnock
