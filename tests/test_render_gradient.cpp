// Gradients: the engine's geometry and stops on positions worked out by
// hand, and the reading of gradients from descriptors and gradient map
// blocks, well formed and not.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "psd/Gradient.h"
#include "render/Adjustments.h"
#include "render/Gradient.h"

namespace varnock {
namespace {

using render::GradientGeometry;
using render::GradientPosition;
using render::GradientShape;
using render::Rect;

// The box of every geometry case: 8 wide, 4 high, its centre at (4, 2).
constexpr Rect kBox{0, 0, 4, 8};

TEST(GradientEngine, PositionsByShapeAngleScaleOffsetAndReverse) {
    struct Case {
        const char* what;
        GradientShape shape;
        double angle, scale, offsetX;
        bool reverse;
        double x, y, want;
    };
    const Case cases[] = {
        // Linear: the line is as long as the box projected on it.
        {"linear 0: three quarters along", GradientShape::kLinear, 0, 1, 0, false, 6, 2, 0.75},
        {"linear 0: the left edge starts it", GradientShape::kLinear, 0, 1, 0, false, 0, 0, 0},
        {"linear 0: past the end holds", GradientShape::kLinear, 0, 1, 0, false, 40, 2, 1},
        {"linear 90: up is the way, half the height long", GradientShape::kLinear, 90, 1, 0, false, 4, 1, 0.75},
        {"linear 45: its end touches the corner", GradientShape::kLinear, 45, 1, 0, false, 8, 0, 1},
        {"linear 45: the other corner is its start", GradientShape::kLinear, 45, 1, 0, false, 0, 4, 0},
        {"linear 180: runs right to left", GradientShape::kLinear, 180, 1, 0, false, 6, 2, 0.25},
        // Reflected, radial and diamond start at the centre.
        {"reflected 0: left of the centre", GradientShape::kReflected, 0, 1, 0, false, 2, 2, 0.5},
        {"reflected 0: right of it alike", GradientShape::kReflected, 0, 1, 0, false, 6, 2, 0.5},
        {"radial: the distance over the half length", GradientShape::kRadial, 0, 1, 0, false, 4, 5, 0.75},
        {"radial: at the centre", GradientShape::kRadial, 0, 1, 0, false, 4, 2, 0},
        {"diamond: the sum of both distances", GradientShape::kDiamond, 0, 1, 0, false, 5, 3, 0.5},
        {"diamond 45: a corner of the diamond", GradientShape::kDiamond, 45, 1, 0, false, 4 + 3 * M_SQRT1_2,
         2 - 3 * M_SQRT1_2, 3 / (6 * M_SQRT1_2)},
        // Angle: round the centre, counter-clockwise from the angle's way.
        {"angle 0: the angle's way starts it", GradientShape::kAngle, 0, 1, 0, false, 6, 1.9999, 0},
        {"angle 0: up is a quarter", GradientShape::kAngle, 0, 1, 0, false, 4, 1, 0.25},
        {"angle 90: left is a quarter", GradientShape::kAngle, 90, 1, 0, false, 2, 2, 0.25},
        // Scale shortens the line, the offset moves its centre, reverse
        // turns it round.
        {"scale 50%", GradientShape::kLinear, 0, 0.5, 0, false, 5, 2, 0.75},
        {"offset 25% of the width", GradientShape::kLinear, 0, 1, 0.25, false, 6, 2, 0.5},
        {"reverse", GradientShape::kLinear, 0, 1, 0, true, 6, 2, 0.25},
        {"reverse of a reflected", GradientShape::kReflected, 0, 1, 0, true, 4, 2, 1},
        // Values that no file should hold fall back rather than spread NaN.
        {"angle NaN: 90", GradientShape::kLinear, NAN, 1, 0, false, 4, 1, 0.75},
        {"scale 0: 100%", GradientShape::kLinear, 0, 0, 0, false, 6, 2, 0.75},
    };
    for (const Case& c : cases) {
        GradientGeometry g;
        g.shape = c.shape;
        g.angle = c.angle;
        g.scale = c.scale;
        g.offsetX = c.offsetX;
        g.reverse = c.reverse;
        g.box = kBox;
        EXPECT_NEAR(GradientPosition(g).At(c.x, c.y), c.want, 1e-3) << c.what;
    }
}

// A gradient fill layer's ends on whole pixels: the 4 x 4 document whose
// 30-degree reflected fill the editor drew (and stored) as t = |x - y| / 4
// at every pixel centre. Linear ends snap too; a line that would shrink to
// one pixel keeps its ends.
TEST(GradientEngine, WholePixelEnds) {
    GradientGeometry g;
    g.shape = GradientShape::kReflected;
    g.angle = 30;
    g.box = Rect{0, 0, 4, 4};
    g.wholePixelEnds = true;
    const GradientPosition snapped(g);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
            EXPECT_NEAR(snapped.At(x + 0.5, y + 0.5), std::abs(x - y) / 4.0, 1e-9) << x << "," << y;
        }
    }
    g.wholePixelEnds = false;
    EXPECT_NEAR(GradientPosition(g).At(1.5, 0.5), (-0.5 * std::cos(M_PI / 6) + 1.5 * 0.5) / 2.7320508, 1e-6);

    // Linear at 30 degrees over 4 x 4: the ends (-0.37, 3.37) and (4.37, 0.63)
    // go to (-1, 3) and (4, 0).
    GradientGeometry linear;
    linear.angle = 30;
    linear.box = Rect{0, 0, 4, 4};
    linear.wholePixelEnds = true;
    EXPECT_NEAR(GradientPosition(linear).At(-1, 3), 0, 1e-9);
    EXPECT_NEAR(GradientPosition(linear).At(4, 0), 1, 1e-9);
    linear.box = Rect{5, 5, 5, 5};  // no area: the ends stay apart as they were
    linear.wholePixelEnds = true;
    EXPECT_TRUE(std::isfinite(GradientPosition(linear).At(5, 5)));
}

// A ramp of one channel: locations, midpoints and values.
render::GradientRamp GreyRamp(std::vector<std::array<double, 3>> stops) {
    render::GradientRamp ramp;
    for (const auto& [location, midpoint, value] : stops) {
        render::GradientColourStop stop;
        stop.location = location;
        stop.midpoint = midpoint;
        stop.samples[0] = float(value);
        ramp.colours.push_back(stop);
    }
    return ramp;
}

float At(const render::GradientTable& table, double t) { return table.Colour(render::GradientTable::Index(t))[0]; }

TEST(GradientEngine, StopsMidpointsAndOpacity) {
    // Black at 0, white at 0.5 (half mixed a quarter of the way), black at 1.
    const render::GradientTable peak(GreyRamp({{0, 0.25, 0}, {0.5, 0.5, 1}, {1, 0.5, 0}}), 1);
    EXPECT_NEAR(At(peak, 0.125), 0.5, 2e-3) << "the midpoint is half mixed";
    EXPECT_NEAR(At(peak, 0.0625), 0.25, 2e-3) << "linear up to the midpoint";
    EXPECT_NEAR(At(peak, 0.25), 0.5 + 0.5 / 3, 2e-3) << "linear from the midpoint on";
    EXPECT_NEAR(At(peak, 0.5), 1, 2e-3);
    EXPECT_NEAR(At(peak, 0.75), 0.5, 2e-3) << "the second span's own midpoint";
    // Stops out of order, and space before the first and after the last.
    const render::GradientTable inner(GreyRamp({{0.75, 0.5, 1}, {0.25, 0.5, 0.2}}), 1);
    EXPECT_NEAR(At(inner, 0), 0.2, 1e-6);
    EXPECT_NEAR(At(inner, 0.5), 0.6, 2e-3);
    EXPECT_NEAR(At(inner, 1), 1, 1e-6);
    // Two stops at one place: a hard edge.
    const render::GradientTable edge(GreyRamp({{0, 0.5, 0}, {0.5, 0.5, 0}, {0.5, 0.5, 1}, {1, 0.5, 1}}), 1);
    EXPECT_NEAR(At(edge, 0.49), 0, 1e-6);
    EXPECT_NEAR(At(edge, 0.51), 1, 1e-6);
    // Opacity stops apart from the colours; none is opaque.
    render::GradientRamp faded = GreyRamp({{0, 0.5, 1}});
    faded.opacities = {{0, 0.5, 0}, {1, 0.5, 1}};
    const render::GradientTable fade(faded, 1);
    EXPECT_NEAR(fade.Alpha(render::GradientTable::Index(0.5)), 0.5, 2e-3);
    EXPECT_NEAR(At(fade, 0.9), 1, 1e-6) << "one colour stop holds everywhere";
    EXPECT_EQ(peak.Alpha(0), 1.0f);
    // A place along the gradient takes the nearest of the table's entries,
    // 1 / 4095 apart: halfway between two, the later one.
    EXPECT_EQ(render::GradientTable::Index(0.5), 2048u) << "2047.5 entries in";
    EXPECT_EQ(render::GradientTable::Index(0.6 / 4095), 1u);
    EXPECT_EQ(render::GradientTable::Index(0.4 / 4095), 0u);
    EXPECT_EQ(render::GradientTable::Index(1.5), 4095u);
    EXPECT_EQ(render::GradientTable::Index(std::nan("")), 0u);
    // No colour stops at all: black.
    EXPECT_EQ(At(render::GradientTable(render::GradientRamp(), 1), 0.3), 0.0f);
    // Smoothness eases a span: at full smoothness halfway between the line
    // and smoothstep (3f^2 - 2f^3), the ends and the middle where they were.
    render::GradientRamp smooth = GreyRamp({{0, 0.5, 0}, {1, 0.5, 1}});
    smooth.smoothness = 1;
    const render::GradientTable eased(smooth, 1);
    EXPECT_NEAR(At(eased, 0.25), (0.25 + 0.15625) / 2, 2e-3);
    EXPECT_NEAR(At(eased, 0.5), 0.5, 2e-3);
    EXPECT_NEAR(At(eased, 0.75), (0.75 + 0.84375) / 2, 2e-3);
}

// With more than two stops the smooth curve takes each stop's slope from
// its neighbours, half their difference (an end stop repeated past the
// end), and stays within each span's two values; smoothness blends it with
// the line.
TEST(GradientEngine, SmoothnessOverSeveralStops) {
    const struct {
        const char* what;
        std::vector<std::array<double, 3>> stops;  // location, midpoint, value
        double smoothness, t, want;
    } cases[] = {
        // Values 0.2, 0.4, 1 at 0, 0.5, 1: slopes 0.1 and 0.4 about the first
        // span, whose middle is 0.1 + 0.0125 + 0.2 - 0.05; the line's 0.3.
        {"first span", {{0, 0.5, 0.2}, {0.5, 0.5, 0.4}, {1, 0.5, 1}}, 1, 0.25, 0.2625},
        // Slopes 0.4 and 0.3: 0.2 + 0.05 + 0.5 - 0.0375.
        {"second span", {{0, 0.5, 0.2}, {0.5, 0.5, 0.4}, {1, 0.5, 1}}, 1, 0.75, 0.7125},
        {"half smooth", {{0, 0.5, 0.2}, {0.5, 0.5, 0.4}, {1, 0.5, 1}}, 0.5, 0.25, 0.28125},
        {"at a stop", {{0, 0.5, 0.2}, {0.5, 0.5, 0.4}, {1, 0.5, 1}}, 1, 0.5, 0.4},
        // 0, 1, 0.9: a quarter into the second span the curve would reach
        // 1.0499, past the span's 1.
        {"kept within its span", {{0, 0.5, 0}, {0.5, 0.5, 1}, {1, 0.5, 0.9}}, 1, 0.625, 1},
    };
    for (const auto& c : cases) {
        render::GradientRamp ramp = GreyRamp(c.stops);
        ramp.smoothness = c.smoothness;
        EXPECT_NEAR(At(render::GradientTable(ramp, 1), c.t), c.want, 2e-3) << c.what;
    }
}

// Perceptual gradients mix RGB in Oklab, linear ones in linear light: black
// to white is then L = 0.5 (sRGB 0.389) or linear 0.5 (sRGB 0.735) halfway.
TEST(GradientEngine, MixingSpaces) {
    render::GradientRamp ramp;
    ramp.colours = {{0, 0.5, {0, 0, 0}}, {1, 0.5, {1, 1, 1}}};
    const auto middle = [&](render::GradientRamp::Mixing mixing, int channels) {
        ramp.mixing = mixing;
        return render::GradientTable(ramp, channels).Colour(render::GradientTable::Index(0.5))[0];
    };
    EXPECT_NEAR(middle(render::GradientRamp::Mixing::kSamples, 3), 0.5, 2e-3);
    EXPECT_NEAR(middle(render::GradientRamp::Mixing::kOklab, 3), 0.3885, 3e-3);
    EXPECT_NEAR(middle(render::GradientRamp::Mixing::kLinearLight, 3), 0.7354, 3e-3);
    EXPECT_NEAR(middle(render::GradientRamp::Mixing::kOklab, 1), 0.5, 2e-3) << "grey mixes its samples";
}

TEST(GradientEngine, PaintsPlanesOverAnAreaOfTheBox) {
    // Three RGB channels over x 2..5 of row 1: linear 0 over the box.
    render::GradientRamp ramp;
    ramp.colours.resize(2);
    ramp.colours[0].samples[0] = 1;  // red to blue
    ramp.colours[1].location = 1;
    ramp.colours[1].samples[2] = 1;
    const render::GradientTable table(ramp, 3);
    GradientGeometry g;
    g.angle = 0;
    g.box = kBox;
    const Rect area{1, 2, 2, 6};
    std::vector<float> r(4), green(4, -1), b(4), alpha(4);
    float* planes[] = {r.data(), green.data(), b.data()};
    render::PaintGradient(table, g, area, planes, alpha.data());
    for (int i = 0; i < 4; ++i) {
        const double t = (2 + i + 0.5) / 8;
        EXPECT_NEAR(r[size_t(i)], 1 - t, 2e-3) << i;
        EXPECT_EQ(green[size_t(i)], 0.0f) << i;
        EXPECT_NEAR(b[size_t(i)], t, 2e-3) << i;
        EXPECT_EQ(alpha[size_t(i)], 1.0f) << i;
    }
}

TEST(GradientEngine, GradientMapByLuminance) {
    // Grey 0.25 takes the ramp's value at 0.25; reversed, at 0.75.
    render::AdjustmentFunction f;
    f.kind = render::AdjustmentKind::kGradientMap;
    f.gradient = std::make_shared<const render::GradientTable>(GreyRamp({{0, 0.5, 0.2}, {1, 0.5, 0.6}}), 1);
    const float in = 0.25f;
    float out = -1;
    render::Adjust(f, &in, 1, &out);
    EXPECT_NEAR(out, 0.3, 2e-3);
    f.reverse = true;
    render::Adjust(f, &in, 1, &out);
    EXPECT_NEAR(out, 0.5, 2e-3);
    // RGB: Rec. 601 luminance. A table of other channels leaves the pixel.
    const float rgb[3] = {1, 0, 0};
    float rgbOut[3] = {};
    render::Adjust(f, rgb, 3, rgbOut);
    EXPECT_EQ(rgbOut[0], 1.0f);
    f.gradient = std::make_shared<const render::GradientTable>(GreyRamp({{0, 0.5, 0}, {1, 0.5, 1}}), 3);
    f.reverse = false;
    render::Adjust(f, rgb, 3, rgbOut);
    EXPECT_NEAR(rgbOut[0], 0.299, 2e-3);
}

// Descriptor trees as the reader makes them.
DescriptorValue Number(const std::string& type, double v) {
    DescriptorValue value;
    value.type = type;
    value.number = v;
    value.integer = int64_t(v);
    if (type == "UntF") value.text = "#Prc";
    return value;
}

DescriptorValue Enum(const std::string& type, const std::string& v) {
    DescriptorValue value;
    value.type = "enum";
    value.classId = type;
    value.text = v;
    return value;
}

DescriptorValue Object(const std::string& classId, std::vector<DescriptorItem> items) {
    DescriptorValue value;
    value.type = "Objc";
    value.classId = classId;
    value.items = std::move(items);
    return value;
}

DescriptorValue List(std::vector<DescriptorValue> values) {
    DescriptorValue value;
    value.type = "VlLs";
    for (DescriptorValue& v : values) value.items.push_back({"", std::move(v)});
    return value;
}

DescriptorValue ColourStop(const std::string& type, double red, double location) {
    return Object("Clrt", {{"Clr ", Object("RGBC", {{"Rd  ", Number("doub", red)},
                                                    {"Grn ", Number("doub", 0)},
                                                    {"Bl  ", Number("doub", 0)}})},
                           {"Type", Enum("Clry", type)},
                           {"Lctn", Number("long", location)},
                           {"Mdpn", Number("long", 25)}});
}

TEST(GradientReader, ReadsAFillDescriptor) {
    const DescriptorValue gradient =
        Object("Grdn", {{"Nm  ", [] { DescriptorValue v; v.type = "TEXT"; v.text = "Two"; return v; }()},
                        {"GrdF", Enum("GrdF", "CstS")},
                        {"Intr", Number("doub", 2048)},
                        {"Clrs", List({ColourStop("UsrS", 200, 0), ColourStop("BckC", 0, 4096)})},
                        {"Trns", List({Object("TrnS", {{"Opct", Number("UntF", 40)},
                                                       {"Lctn", Number("long", 1024)},
                                                       {"Mdpn", Number("long", 50)}})})}});
    const DescriptorValue fill = Object("null", {{"Grad", gradient},
                                                 {"Type", Enum("GrdT", "Dmnd")},
                                                 {"Angl", Number("UntF", -30)},
                                                 {"Scl ", Number("UntF", 150)},
                                                 {"Rvrs", [] { DescriptorValue v; v.type = "bool"; v.boolean = true; return v; }()},
                                                 {"Algn", [] { DescriptorValue v; v.type = "bool"; return v; }()},
                                                 {"Ofst", Object("Pnt ", {{"Hrzn", Number("UntF", 10)},
                                                                          {"Vrtc", Number("UntF", -20)}})}});
    PsdGradientFill out;
    ASSERT_TRUE(ReadGradientFill(fill, out));
    EXPECT_EQ(out.type, PsdGradientType::kDiamond);
    EXPECT_EQ(out.angle, -30);
    EXPECT_EQ(out.scale, 150);
    EXPECT_TRUE(out.reverse);
    EXPECT_FALSE(out.align);
    EXPECT_EQ(out.offsetX, 10);
    EXPECT_EQ(out.offsetY, -20);
    EXPECT_EQ(out.gradient.name, "Two");
    EXPECT_EQ(out.gradient.smoothness, 2048);
    ASSERT_EQ(out.gradient.colours.size(), 2u);
    EXPECT_EQ(out.gradient.colours[0].colour.model, "RGBC");
    EXPECT_EQ(out.gradient.colours[0].colour.components[0], 200);
    EXPECT_EQ(out.gradient.colours[0].midpoint, 25);
    // The background stop is white whatever colour it carries.
    EXPECT_EQ(out.gradient.colours[1].colour.model, "Grsc");
    EXPECT_EQ(out.gradient.colours[1].colour.components[0], 0);
    EXPECT_EQ(out.gradient.colours[1].location, 4096);
    ASSERT_EQ(out.gradient.opacities.size(), 1u);
    EXPECT_EQ(out.gradient.opacities[0].opacity, 40);
    EXPECT_EQ(out.gradient.opacities[0].location, 1024);
}

// The interpolation method (gs99) chooses how the stops mix; anything but
// the two named methods, or no enumeration, is the classic one. Read where
// the value lives: under AddressSanitizer a view of a copy shows.
TEST(GradientReader, InterpolationMethod) {
    struct Row {
        const char* label;
        DescriptorValue method;
        PsdGradient::Interpolation expected;
    };
    const Row rows[] = {
        {"perceptual", Enum("gradientInterpolationMethodType", "Perc"), PsdGradient::Interpolation::kPerceptual},
        {"linear", Enum("gradientInterpolationMethodType", "Lnr "), PsdGradient::Interpolation::kLinear},
        {"classic", Enum("gradientInterpolationMethodType", "Gcls"), PsdGradient::Interpolation::kClassic},
        {"not an enumeration", Number("long", 1), PsdGradient::Interpolation::kClassic},
    };
    for (const Row& row : rows) {
        const DescriptorValue fill = Object(
            "null", {{"gs99", row.method},
                     {"Ofst", Object("Pnt ", {{"Hrzn", Number("UntF", 1)}, {"Vrtc", Number("UntF", 2)}})},
                     {"Grad", Object("Grdn", {{"Clrs", List({ColourStop("UsrS", 9, 0)})}})}});
        PsdGradientFill out;
        ASSERT_TRUE(ReadGradientFill(fill, out)) << row.label;
        EXPECT_EQ(out.gradient.interpolation, row.expected) << row.label;
    }
}

TEST(GradientReader, WrongTypesAndHugeListsKeepDefaults) {
    DescriptorValue text;
    text.type = "TEXT";
    text.text = "45";
    // Every key of the wrong type: the defaults, and a gradient with a
    // stop that is no object passed over and another out of range clamped.
    const DescriptorValue odd = Object(
        "null", {{"Grad", Object("Grdn", {{"Clrs", List({text, Object("Clrt", {{"Lctn", Number("long", 99999)},
                                                                              {"Clr ", text}})})},
                                          {"Trns", text}})},
                 {"Type", Number("long", 2)},
                 {"Angl", text},
                 {"Scl ", Enum("x", "y")},
                 {"Rvrs", Number("long", 1)},
                 {"Ofst", text}});
    PsdGradientFill out;
    ASSERT_TRUE(ReadGradientFill(odd, out));
    EXPECT_EQ(out.type, PsdGradientType::kLinear);
    EXPECT_EQ(out.angle, 90);
    EXPECT_EQ(out.scale, 100);
    EXPECT_FALSE(out.reverse);
    EXPECT_EQ(out.offsetX, 0);
    ASSERT_EQ(out.gradient.colours.size(), 1u);
    EXPECT_EQ(out.gradient.colours[0].location, 4096);
    EXPECT_EQ(out.gradient.colours[0].colour.model, "Grsc") << "a colour that cannot be read is black";
    EXPECT_TRUE(out.gradient.opacities.empty());
    // No gradient, or one that is no object.
    EXPECT_FALSE(ReadGradientFill(Object("null", {}), out));
    EXPECT_FALSE(ReadGradientFill(Object("null", {{"Grad", text}}), out));
    // Ten thousand stops keep the first few dozen.
    std::vector<DescriptorValue> many(10000, ColourStop("UsrS", 1, 0));
    const DescriptorValue crowded = Object("null", {{"Grad", Object("Grdn", {{"Clrs", List(many)}})}});
    ASSERT_TRUE(ReadGradientFill(crowded, out));
    EXPECT_EQ(out.gradient.colours.size(), kMaxGradientStops);
    EXPECT_TRUE(out.align) << "without Algn a gradient is aligned with its layer";
}

// A gradient map block: version 1, reverse, dither, the name, colour stops
// (location, midpoint, space, four components, padding), opacity stops.
std::vector<uint8_t> GradientMapBlock(uint16_t claimedStops, const std::vector<std::array<uint16_t, 6>>& stops) {
    std::vector<uint8_t> b;
    const auto u16 = [&b](uint32_t v) { b.push_back(uint8_t(v >> 8)); b.push_back(uint8_t(v)); };
    const auto u32 = [&](uint32_t v) { u16(v >> 16); u16(v & 0xFFFF); };
    u16(1);
    b.push_back(1);  // reversed
    b.push_back(0);
    u32(2);
    u16('G');
    u16(0);
    u16(claimedStops);
    for (const auto& s : stops) {  // location, space, components
        u32(s[0]);
        u32(50);
        u16(s[1]);
        for (int c = 2; c < 6; ++c) u16(s[size_t(c)]);
        u16(0);
    }
    u16(1);
    u32(0);
    u32(50);
    u16(100);
    return b;
}

TEST(GradientReader, GradientMapBlocks) {
    PsdGradient gradient;
    bool reverse = false, dither = true;
    const auto block = GradientMapBlock(3, {{0, 0, 65535, 0, 0, 0}, {2048, 2, 0, 65535, 65535, 65535},
                                            {4096, 8, 2500, 0, 0, 0}});
    ASSERT_TRUE(ReadGradientMap(block.data(), block.size(), gradient, reverse, dither));
    EXPECT_TRUE(reverse);
    EXPECT_FALSE(dither);
    EXPECT_EQ(gradient.name, "G");
    ASSERT_EQ(gradient.colours.size(), 3u);
    EXPECT_EQ(gradient.colours[0].colour.model, "RGBC");
    EXPECT_NEAR(gradient.colours[0].colour.components[0], 255, 1e-9);
    EXPECT_EQ(gradient.colours[1].colour.model, "CMYC");
    EXPECT_NEAR(gradient.colours[1].colour.components[0], 100, 1e-9) << "0 is all ink";
    EXPECT_NEAR(gradient.colours[1].colour.components[1], 0, 1e-9);
    EXPECT_EQ(gradient.colours[2].colour.model, "Grsc");
    EXPECT_NEAR(gradient.colours[2].colour.components[0], 25, 1e-9);
    EXPECT_EQ(gradient.colours[2].location, 4096);
    ASSERT_EQ(gradient.opacities.size(), 1u);
    // A count of stops the block does not hold, every prefix of the block,
    // and another version: false, never a read past the end.
    const auto lying = GradientMapBlock(65535, {{0, 0, 0, 0, 0, 0}});
    EXPECT_FALSE(ReadGradientMap(lying.data(), lying.size(), gradient, reverse, dither));
    for (size_t size = 0; size < 4 + 4 + 4 + 2 + 20; ++size) {
        std::vector<uint8_t> prefix(block.begin(), block.begin() + long(size));
        EXPECT_FALSE(ReadGradientMap(prefix.data(), prefix.size(), gradient, reverse, dither)) << size;
    }
    auto other = block;
    other[1] = 2;
    EXPECT_FALSE(ReadGradientMap(other.data(), other.size(), gradient, reverse, dither));
}

}  // namespace
}  // namespace varnock
