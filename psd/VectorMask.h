#pragma once
// A vector mask's path as the layer's vmsk or vsms block stores it, without
// the reading: the renderer takes these types alone.

#include <cstdint>
#include <vector>

namespace varnock {

// One knot of a vector mask path, in document pixels.
struct PathKnot {
    double anchorX = 0, anchorY = 0;
    double inX = 0, inY = 0;    // control point before the anchor
    double outX = 0, outY = 0;  // control point after it
    bool linked = false;
};

// How a subpath's shape combines with the shapes before it. kMerge joins the
// shape of the subpath before it (a shape made of several subpaths, such as
// one with a hole), and takes that shape's operation.
enum class PathOperation : uint8_t { kAdd, kSubtract, kIntersect, kExclude, kMerge };

// One subpath of a vector mask, its knots in order.
struct PathSubpath {
    bool closed = false;
    PathOperation operation = PathOperation::kAdd;
    std::vector<PathKnot> knots;
};

// A vector mask (vmsk or vsms): flags bit 0 invert, bit 1 not linked, bit 2
// disabled; the subpaths; the initial fill record's value (1 when the path
// starts filled with everything).
struct PsdVectorMask {
    bool present = false;
    uint32_t version = 0;
    uint32_t flags = 0;
    bool initialFill = false;
    std::vector<PathSubpath> subpaths;

    bool Inverted() const { return (flags & 0x01) != 0; }
    bool Disabled() const { return (flags & 0x04) != 0; }
};

}  // namespace varnock
