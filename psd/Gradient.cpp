/*
 * Fills gradient structures from two sources, a parsed descriptor tree and the binary block of a
 * gradient map. On the descriptor side ReadGradientFill takes the geometry and hands the nested
 * object to ReadGradient, which collects the stops. On the binary side ReadGradientMap moves a
 * ByteCursor strictly forward, so its reads must stay in the block's order. Both bring locations,
 * midpoints and opacities into the same ranges and colours into PsdColour, so later code need not
 * know the source. Each reader resets its gradient first and drops stops beyond kMaxGradientStops.
 */
#include "psd/Gradient.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "psd/ByteCursor.h"

namespace varnock {
namespace {

// A whole number item, rounded and clamped; `fallback` where it is missing
// or not a number.
int32_t WholeItem(const DescriptorValue& object, const char* key, int32_t fallback, int32_t low, int32_t high) {
    // Clamping happens in double, before the cast, since converting an out-of-range double to
    // int32_t is undefined; a location of 1e12 becomes 4096.
    const double v = NumberItem(object, key, fallback);
    return static_cast<int32_t>(std::clamp(std::round(v), double(low), double(high)));
}

PsdColour Grey(double ink) {
    PsdColour colour;
    colour.model = "Grsc";
    colour.components[0] = ink;
    return colour;
}

// A colour stop: the foreground colour is taken as black and the
// background as white, which is what the editor starts with.
void ReadColourStop(const DescriptorValue& stop, PsdGradientColourStop& out) {
    const std::string_view kind = EnumItem(stop, "Type");
    const DescriptorValue* colour = ObjectItem(stop, "Clr ");
    // The kind is tested before the stored colour, so a foreground or background stop ignores its
    // colour item even when it has one.
    if (kind == "FrgC") {
        out.colour = Grey(100);
    } else if (kind == "BckC") {
        out.colour = Grey(0);
    } else if (colour == nullptr || !ReadDescriptorColour(*colour, out.colour)) {
        // Reached for an absent colour and for one ReadDescriptorColour rejects. That call leaves
        // its output untouched on failure, so without this the stop would keep an empty model.
        out.colour = Grey(100);
    }
    out.location = WholeItem(stop, "Lctn", 0, 0, 4096);
    out.midpoint = WholeItem(stop, "Mdpn", 50, 0, 100);
}

PsdGradientType TypeOf(std::string_view type) {
    if (type == "Rdl ") return PsdGradientType::kRadial;
    if (type == "Angl") return PsdGradientType::kAngle;
    if (type == "Rflc") return PsdGradientType::kReflected;
    if (type == "Dmnd") return PsdGradientType::kDiamond;
    return PsdGradientType::kLinear;
}

// A colour of the block's colour structure: a colour space, four 16-bit
// components. RGB (0) and HSB (1) on 0..65535, CMYK (2) on 0..65535 with
// 0 all ink, grey (8) 0..10000 of ink. Other spaces (Lab) are black.
PsdColour ColourOfSpace(uint32_t space, const uint32_t (&c)[4]) {
    PsdColour colour;
    switch (space) {
        case 0:
            colour.model = "RGBC";
            for (int i = 0; i < 3; ++i) colour.components[i] = c[i] / 65535.0 * 255;
            break;
        case 1:
            colour.model = "HSBC";
            colour.components[0] = c[0] / 65535.0 * 360;
            colour.components[1] = c[1] / 65535.0 * 100;
            colour.components[2] = c[2] / 65535.0 * 100;
            break;
        case 2:
            colour.model = "CMYC";
            // Stored values run against ink: 0 gives 100, 65535 gives 0, and 13107 gives (1 - 0.2)
            // * 100 = 80.
            for (int i = 0; i < 4; ++i) colour.components[i] = (1 - c[i] / 65535.0) * 100;
            break;
        case 8: colour = Grey(std::min(c[0], 10000u) / 100.0); break;
        default: colour = Grey(100); break;
    }
    return colour;
}

}  // namespace

bool ReadGradient(const DescriptorValue& object, PsdGradient& out) {
    out = PsdGradient();
    out.name = TextItem(object, "Nm  ");
    out.noise = EnumItem(object, "GrdF") == "ClNs";
    out.smoothness = WholeItem(object, "Intr", 4096, 0, 4096);
    if (const DescriptorValue* colours = ListItem(object, "Clrs")) {
        for (const DescriptorItem& item : colours->items) {
            if (out.colours.size() >= kMaxGradientStops) break;
            if (item.value.type != "Objc") continue;
            out.colours.emplace_back();
            ReadColourStop(item.value, out.colours.back());
        }
    }
    if (const DescriptorValue* opacities = ListItem(object, "Trns")) {
        for (const DescriptorItem& item : opacities->items) {
            if (out.opacities.size() >= kMaxGradientStops) break;
            if (item.value.type != "Objc") continue;
            PsdGradientOpacityStop stop;
            stop.opacity = std::clamp(NumberItem(item.value, "Opct", 100), 0.0, 100.0);
            stop.location = WholeItem(item.value, "Lctn", 0, 0, 4096);
            stop.midpoint = WholeItem(item.value, "Mdpn", 50, 0, 100);
            out.opacities.push_back(stop);
        }
    }
    // Succeeds even when both lists are missing or empty, so callers must be ready for a gradient
    // without stops.
    return true;
}

bool ReadGradientFill(const DescriptorValue& object, PsdGradientFill& out) {
    out = PsdGradientFill();
    const DescriptorValue* gradient = ObjectItem(object, "Grad");
    out.type = TypeOf(EnumItem(object, "Type"));
    out.angle = NumberItem(object, "Angl", 90);
    out.scale = NumberItem(object, "Scl ", 100);
    out.reverse = BoolItem(object, "Rvrs", false);
    out.align = BoolItem(object, "Algn", true);
    out.dither = BoolItem(object, "Dthr", false);
    const std::string_view interpolation = EnumItem(object, "gs99");
    const PsdGradient::Interpolation mixing = interpolation == "Perc"   ? PsdGradient::Interpolation::kPerceptual
                                              : interpolation == "Lnr " ? PsdGradient::Interpolation::kLinear
                                                                        : PsdGradient::Interpolation::kClassic;
    if (const DescriptorValue* offset = ObjectItem(object, "Ofst")) {
        out.offsetX = NumberItem(*offset, "Hrzn", 0);
        out.offsetY = NumberItem(*offset, "Vrtc", 0);
    }
    const bool read = gradient != nullptr && ReadGradient(*gradient, out.gradient);
    // Set after ReadGradient, which resets the whole gradient and would wipe an earlier
    // assignment.
    out.gradient.interpolation = mixing;
    return read;
}

// On false, `gradient` may already hold a name and some stops; `reverse` and `dither` keep the
// caller's values if the version check fails.
bool ReadGradientMap(const uint8_t* data, size_t size, PsdGradient& gradient, bool& reverse, bool& dither) {
    gradient = PsdGradient();
    ByteCursor in(data, size);
    if (!in.Has(4)) return false;
    const uint32_t version = in.U16();
    if (version != 1 && version != 3) return false;
    reverse = in.U8() != 0;
    dither = in.U8() != 0;
    if (version == 3) {
        if (!in.Has(4)) return false;
        in.Skip(4);  // the interpolation method
    }
    if (!in.Has(4)) return false;
    const uint32_t characters = in.U32();
    // Halving the remaining bytes avoids doubling `characters`, which would wrap in 32 bits:
    // 0x80000000 would become 0 and pass. With 7 bytes left, up to 3 units fit.
    if (in.Left() / 2 < characters) return false;
    for (uint32_t i = 0; i < characters; ++i) AppendUtf8(char32_t(in.U16()), gradient.name);
    while (!gradient.name.empty() && gradient.name.back() == '\0') gradient.name.pop_back();
    if (!in.Has(2)) return false;
    const uint32_t colours = in.U16();
    for (uint32_t i = 0; i < colours; ++i) {
        // One stop takes 4 location, 4 midpoint, 2 space, 8 component and 2 padding bytes.
        if (!in.Has(20)) return false;
        PsdGradientColourStop stop;
        // The minimum is taken while unsigned: 0xFFFFFFFF ends at 4096, where casting first would
        // give -1.
        stop.location = int32_t(std::min<uint32_t>(in.U32(), 4096));
        stop.midpoint = int32_t(std::min<uint32_t>(in.U32(), 100));
        const uint32_t space = in.U16();
        uint32_t components[4];
        for (uint32_t& c : components) c = in.U16();
        in.Skip(2);
        stop.colour = ColourOfSpace(space, components);
        // Stops past the limit are still read, because the opacity count comes after the last
        // colour stop.
        if (gradient.colours.size() < kMaxGradientStops) gradient.colours.push_back(stop);
    }
    if (!in.Has(2)) return true;  // no opacity stops: opaque
    const uint32_t opacities = in.U16();
    // Unlike the colour loop, a list cut short ends quietly here: with 3 stops claimed and 25
    // bytes left, two are kept and the result is still true.
    for (uint32_t i = 0; i < opacities && in.Has(10); ++i) {
        PsdGradientOpacityStop stop;
        stop.location = int32_t(std::min<uint32_t>(in.U32(), 4096));
        stop.midpoint = int32_t(std::min<uint32_t>(in.U32(), 100));
        stop.opacity = std::min<uint32_t>(in.U16(), 100);
        if (gradient.opacities.size() < kMaxGradientStops) gradient.opacities.push_back(stop);
    }
    return true;
}

}  // namespace varnock
