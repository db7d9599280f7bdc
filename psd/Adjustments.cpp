// Adjustment layers' blocks, as the layer records store them: fixed binary
// layouts (big-endian) for the older adjustments, a descriptor after a
// version for the newer ones.

#include "psd/Adjustments.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "psd/ByteCursor.h"
#include "psd/Descriptor.h"
#include "psd/DescriptorColour.h"
#include "psd/PsdDocument.h"

namespace varnock {
namespace {

// Points a curve may hold; the editor allows far fewer.
constexpr size_t kMaxCurvePoints = 64;

// A number item clamped to low..high; `fallback` (within them) where it is
// missing or not a number.
double ClampedItem(const DescriptorValue& descriptor, const char* key, double low, double high, double fallback) {
    return std::clamp(NumberItem(descriptor, key, fallback), low, high);
}

// CIE Lab (D50, as the editor keeps it) to sRGB 0..1, clipped: through XYZ
// and the Bradford adaptation to D65.
void LabToRgb(double l, double a, double b, float (&rgb)[3]) {
    const auto f = [](double t) { return t > 6.0 / 29 ? t * t * t : 3 * (6.0 / 29) * (6.0 / 29) * (t - 4.0 / 29); };
    const double fy = (l + 16) / 116;
    const double x = 0.9642 * f(fy + a / 500), y = f(fy), z = 0.8249 * f(fy - b / 200);
    const double linear[3] = {3.1338561 * x - 1.6168667 * y - 0.4906146 * z,
                              -0.9787684 * x + 1.9161415 * y + 0.0334540 * z,
                              0.0719453 * x - 0.2289914 * y + 1.4052427 * z};
    for (int c = 0; c < 3; ++c) {
        const double v = std::clamp(linear[c], 0.0, 1.0);
        rgb[c] = float(v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055);
    }
}

// Levels: a version (2), then 29 records, the composite's first; a record
// is read where the block holds it all (a short block keeps the first ones).
bool ReadLevels(ByteCursor& in, PsdAdjustmentValues& v) {
    if (in.U16() != 2 || !in.Has(10)) return false;
    for (PsdLevels& record : v.levels) {
        if (!in.Has(10)) break;
        record.inputFloor = std::min<uint16_t>(in.U16(), 255);
        record.inputCeiling = std::min<uint16_t>(in.U16(), 255);
        record.outputFloor = std::min<uint16_t>(in.U16(), 255);
        record.outputCeiling = std::min<uint16_t>(in.U16(), 255);
        record.gamma = std::clamp<uint16_t>(in.U16(), 1, 999);
    }
    return true;
}

// A curve's points, (output, input) each; as many as the block holds, up to
// kMaxCurvePoints.
void ReadCurvePoints(ByteCursor& in, std::vector<PsdCurvePoint>& points) {
    const size_t count = in.U16();
    points.clear();
    for (size_t i = 0; i < count && in.Has(4); ++i) {
        PsdCurvePoint point;
        point.output = std::min<uint16_t>(in.U16(), 255);
        point.input = std::min<uint16_t>(in.U16(), 255);
        if (points.size() < kMaxCurvePoints) points.push_back(point);
    }
}

// Curves: a padding byte, a version (1 or 4), a bitmap of the channels
// whose curves follow (bit 0 the composite), then each curve's points.
// After them a 'Crv ' section may give the curves again by channel index,
// which then stand.
bool ReadCurves(ByteCursor& in, PsdAdjustmentValues& v) {
    in.U8();
    const uint16_t version = in.U16();
    const uint32_t bitmap = in.U32();
    if (!in.Ok() || (version != 1 && version != 4)) return false;
    for (uint32_t channel = 0; channel < 32 && in.Has(2); ++channel) {
        if ((bitmap >> channel & 1) == 0) continue;
        std::vector<PsdCurvePoint> points;
        ReadCurvePoints(in, points);
        if (channel < v.curves.size()) v.curves[channel] = std::move(points);
    }
    if (!in.Signature("Crv ")) return true;
    in.U16();  // version
    const uint32_t count = in.U32();
    for (uint32_t i = 0; i < count && in.Has(4); ++i) {
        const uint16_t channel = in.U16();
        std::vector<PsdCurvePoint> points;
        ReadCurvePoints(in, points);
        if (channel < v.curves.size()) v.curves[channel] = std::move(points);
    }
    return true;
}

// Exposure: a version (1), then exposure, offset and gamma as 4-byte floats.
bool ReadExposure(ByteCursor& in, PsdAdjustmentValues& v) {
    if (in.U16() != 1 || !in.Has(12)) return false;
    v.exposure = std::clamp(in.F32(), -20.0f, 20.0f);
    v.offset = std::clamp(in.F32(), -0.5f, 0.5f);
    v.gamma = std::clamp(in.F32(), 0.01f, 9.99f);
    return true;
}

PsdHueRange ReadHueValues(ByteCursor& in) {
    PsdHueRange r;
    r.hue = std::clamp<int16_t>(in.I16(), -180, 360);
    r.saturation = std::clamp<int16_t>(in.I16(), -100, 100);
    r.lightness = std::clamp<int16_t>(in.I16(), -100, 100);
    return r;
}

// Hue/saturation: a version (2), colourise, a padding byte; the colourising
// hue, saturation and lightness; the master's; then six sectors, each four
// hues and its three values.
bool ReadHueSaturation(ByteCursor& in, PsdAdjustmentValues& v) {
    if (in.U16() != 2 || !in.Has(2 + 12 + 6 * 14)) return false;
    v.colourise = in.U8() != 0;
    in.U8();
    v.colourisation = ReadHueValues(in);
    v.master = ReadHueValues(in);
    for (PsdHueRange& range : v.ranges) {
        for (int16_t& hue : range.range) hue = std::clamp<int16_t>(in.I16(), -360, 720);
        const PsdHueRange values = ReadHueValues(in);
        range.hue = values.hue;
        range.saturation = values.saturation;
        range.lightness = values.lightness;
    }
    return true;
}

// Colour balance: shadows', midtones' and highlights' three shifts
// (-100..100), then whether luminosity is kept. No version.
bool ReadColourBalance(ByteCursor& in, PsdAdjustmentValues& v) {
    if (!in.Has(18)) return false;
    for (auto& tone : v.balance) {
        for (int16_t& shift : tone) shift = std::clamp<int16_t>(in.I16(), -100, 100);
    }
    v.preserveLuminosity = !in.Has(1) || in.U8() != 0;
    return true;
}

// Photo filter: a version; 3 the colour as Lab times 100 (4 bytes each), 2
// a colour space and four 2-byte components (RGB or Lab); then the density
// in percent (4 bytes) and whether luminosity is kept.
bool ReadPhotoFilter(ByteCursor& in, PsdAdjustmentValues& v) {
    const uint16_t version = in.U16();
    if (version == 3) {
        if (!in.Has(12 + 4)) return false;
        const double l = int32_t(in.U32()) / 100.0, a = int32_t(in.U32()) / 100.0, b = int32_t(in.U32()) / 100.0;
        LabToRgb(std::clamp(l, 0.0, 100.0), std::clamp(a, -128.0, 127.0), std::clamp(b, -128.0, 127.0), v.tintColour);
    } else if (version == 2) {
        if (!in.Has(10 + 4)) return false;
        const uint16_t space = in.U16();
        const uint16_t c0 = in.U16(), c1 = in.U16(), c2 = in.U16();
        in.U16();
        if (space == 0) {
            v.tintColour[0] = c0 / 65535.0f, v.tintColour[1] = c1 / 65535.0f, v.tintColour[2] = c2 / 65535.0f;
        } else if (space == 7) {
            LabToRgb(std::min(c0, uint16_t(10000)) / 100.0, int16_t(c1) / 100.0, int16_t(c2) / 100.0, v.tintColour);
        } else {
            return false;
        }
    } else {
        return false;
    }
    v.density = std::clamp(float(in.U32()) / 100, 0.0f, 1.0f);
    v.preserveLuminosity = !in.Has(1) || in.U8() != 0;
    return true;
}

// Channel mixer: a version (1), monochrome (2 bytes), then per output
// channel the weights of the four inputs and a constant, percents.
bool ReadChannelMixer(ByteCursor& in, PsdAdjustmentValues& v) {
    if (in.U16() != 1 || !in.Has(2 + 10)) return false;
    v.monochrome = in.U16() != 0;
    for (auto& output : v.mixer) {
        if (!in.Has(10)) break;
        for (int16_t& weight : output) weight = std::clamp<int16_t>(in.I16(), -200, 200);
    }
    return true;
}

// Selective colour: a version (1), the method (1 absolute), then ten
// records of the cyan, magenta, yellow and black shifts (-100..100), the
// first unused.
bool ReadSelectiveColour(ByteCursor& in, PsdAdjustmentValues& v) {
    if (in.U16() != 1 || !in.Has(2 + 10 * 8)) return false;
    v.absolute = in.U16() == 1;
    for (auto& record : v.selective) {
        for (int16_t& shift : record) shift = std::clamp<int16_t>(in.I16(), -100, 100);
    }
    return true;
}

// Vibrance: a descriptor whose vibrance and Strt are -100..100.
bool ReadVibrance(const uint8_t* data, size_t size, PsdAdjustmentValues& v) {
    DescriptorValue descriptor;
    if (!ReadVersionedDescriptor(data, size, descriptor)) return false;
    v.vibrance = int16_t(ClampedItem(descriptor, "vibrance", -100, 100, 0));
    v.saturation = int16_t(ClampedItem(descriptor, "Strt", -100, 100, 0));
    return true;
}

// Black and white: a descriptor of the six colours' weights (percent,
// -200..300) and, where useTint, the tint's colour.
bool ReadBlackAndWhite(const uint8_t* data, size_t size, PsdAdjustmentValues& v) {
    DescriptorValue descriptor;
    if (!ReadVersionedDescriptor(data, size, descriptor)) return false;
    const char* keys[6] = {"Rd  ", "Yllw", "Grn ", "Cyn ", "Bl  ", "Mgnt"};
    for (int i = 0; i < 6; ++i) v.greyWeights[i] = int16_t(ClampedItem(descriptor, keys[i], -200, 300, v.greyWeights[i]));
    const DescriptorValue* colour = descriptor.Find("tintColor");
    PsdColour read;
    if (BoolItem(descriptor, "useTint", false) && colour != nullptr && ReadDescriptorColour(*colour, read)) {
        float samples[4];
        ColourSamples(read, 3, samples);
        v.tint = true;
        std::copy(samples, samples + 3, v.tintColour);
    }
    return true;
}

}  // namespace

bool IsReadAdjustmentKey(std::string_view key) {
    for (const char* name : {"thrs", "post", "nvrt", "brit", "levl", "curv", "expA", "vibA", "hue2", "blnc", "blwh",
                             "phfl", "mixr", "selc"}) {
        if (key == name) return true;
    }
    return false;
}

// Threshold and posterize: a level, 2 bytes of padding; invert: no data;
// brightness/contrast: brightness, contrast, mean, a Lab-only byte.
bool ReadAdjustmentBlock(std::string_view key, const uint8_t* data, size_t size, PsdAdjustment& adjustment) {
    ByteCursor in(data, size);
    PsdAdjustmentValues& v = adjustment.values;
    bool read = false;
    if (key == "thrs" || key == "post") {
        adjustment.level = in.U16();
        read = in.Ok();
    } else if (key == "brit") {
        adjustment.brightness = in.I16();
        adjustment.contrast = in.I16();
        adjustment.mean = in.U16();
        read = in.Ok();
        if (in.Has(1)) adjustment.labOnly = in.U8() != 0;
    } else if (key == "nvrt") {
        read = true;
    } else if (key == "levl") {
        read = ReadLevels(in, v);
    } else if (key == "curv") {
        read = ReadCurves(in, v);
    } else if (key == "expA") {
        read = ReadExposure(in, v);
    } else if (key == "vibA") {
        read = ReadVibrance(data, size, v);
    } else if (key == "hue2") {
        read = ReadHueSaturation(in, v);
    } else if (key == "blnc") {
        read = ReadColourBalance(in, v);
    } else if (key == "blwh") {
        read = ReadBlackAndWhite(data, size, v);
    } else if (key == "phfl") {
        read = ReadPhotoFilter(in, v);
    } else if (key == "mixr") {
        read = ReadChannelMixer(in, v);
    } else if (key == "selc") {
        read = ReadSelectiveColour(in, v);
    }
    if (!read || key.size() != 4) {
        adjustment.values = PsdAdjustmentValues();
        return false;
    }
    std::memcpy(adjustment.key, key.data(), 4);
    return true;
}

// Since the legacy algorithm became an option the editor saves a
// descriptor whose useLegacy says which one the layer applies, and whose
// values replace the old block's.
void ReadBrightnessContrastBlock(const uint8_t* data, size_t size, PsdAdjustment& adjustment) {
    DescriptorValue descriptor;
    ReadVersionedDescriptor(data, size, descriptor);
    const DescriptorValue* legacy = descriptor.Find("useLegacy");
    if (legacy == nullptr || descriptor.Find("Brgh") == nullptr || descriptor.Find("Cntr") == nullptr) return;
    std::memcpy(adjustment.key, "brit", 4);
    adjustment.legacy = legacy->BoolOr(false);
    adjustment.brightness = int16_t(ClampedItem(descriptor, "Brgh", -150, 150, 0));
    adjustment.contrast = int16_t(ClampedItem(descriptor, "Cntr", -100, 100, 0));
}

}  // namespace varnock
