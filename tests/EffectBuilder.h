// Layer effect descriptors as the editor writes them, for files built in
// tests and benchmarks: a black-to-white gradient, gradient overlays and
// strokes, and drop shadows.
#pragma once

#include <cstdint>

#include "tests/PsdBuilder.h"

namespace varnock::test {

// A gradient from opaque black at the start to opaque white at the end.
inline DescriptorWriteValue BlackToWhite() {
    const auto stop = [](double grey, int64_t location) {
        return Objc("Clrt", {{"Clr ", RgbColour(grey, grey, grey)},
                             {"Type", Enum("Clry", "UsrS")},
                             {"Lctn", Long(location)},
                             {"Mdpn", Long(50)}});
    };
    const auto opaque = [](int64_t location) {
        return Objc("TrnS", {{"Opct", UnitF("#Prc", 100)}, {"Lctn", Long(location)}, {"Mdpn", Long(50)}});
    };
    return Objc("Grdn", {{"GrdF", Enum("GrdF", "CstS")},
                         {"Intr", Doub(0)},
                         {"Clrs", List({stop(0, 0), stop(255, 4096)})},
                         {"Trns", List({opaque(0), opaque(4096)})}});
}

// A linear black-to-white overlay at half opacity and 30 degrees, aligned
// with the layer.
inline DescriptorWriteValue GradientOverlay() {
    return Objc("GrFl", {{"enab", Bool(true)},
                         {"Md  ", Enum("BlnM", "Nrml")},
                         {"Opct", UnitF("#Prc", 50)},
                         {"Grad", BlackToWhite()},
                         {"Angl", UnitF("#Ang", 30)},
                         {"Type", Enum("GrdT", "Lnr ")},
                         {"Algn", Bool(true)}});
}

// A stroke `size` pixels outside the shape, painted by a linear gradient
// from black to white at `angle` degrees, aligned with the layer.
inline DescriptorWriteValue GradientStroke(double size, double angle = 30) {
    return Objc("FrFX", {{"enab", Bool(true)},
                         {"Styl", Enum("FStl", "OutF")},
                         {"PntT", Enum("FrFl", "GrFl")},
                         {"Md  ", Enum("BlnM", "Nrml")},
                         {"Opct", UnitF("#Prc", 100)},
                         {"Sz  ", UnitF("#Pxl", size)},
                         {"Grad", BlackToWhite()},
                         {"Angl", UnitF("#Ang", angle)},
                         {"Type", Enum("GrdT", "Lnr ")},
                         {"Algn", Bool(true)}});
}

// A black drop shadow of `size`, moved `distance` pixels away from light at
// `angle` degrees.
inline DescriptorWriteValue DropShadow(double size, double distance, double opacity, double angle) {
    return Objc("DrSh", {{"enab", Bool(true)},
                         {"Md  ", Enum("BlnM", "Nrml")},
                         {"Clr ", RgbColour(0, 0, 0)},
                         {"Opct", UnitF("#Prc", opacity)},
                         {"uglg", Bool(false)},
                         {"lagl", UnitF("#Ang", angle)},
                         {"Dstn", UnitF("#Pxl", distance)},
                         {"Ckmt", UnitF("#Pxl", 0)},
                         {"blur", UnitF("#Pxl", size)}});
}

}  // namespace varnock::test
