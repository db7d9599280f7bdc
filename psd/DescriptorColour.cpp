/*
 * Turns a descriptor's colour object into a PsdColour, and a PsdColour into channel samples for a
 * document. Reading matches the object's class against a table of models and fetches the
 * components in table order, which is the order the conversion relies on. Conversion passes
 * through RGB 0-255, except for grey and for CMYK going to four channels, which are complemented
 * directly.
 */
#include "psd/DescriptorColour.h"

#include <algorithm>
#include <cmath>

namespace varnock {
namespace {

// The class id and its component keys in storage order. A null key ends the list early; a model
// with four keys has none, so loops must also stop at 4.
struct Model {
    const char* name;
    const char* keys[4];
};

constexpr Model kModels[] = {
    {"RGBC", {"Rd  ", "Grn ", "Bl  ", nullptr}},
    {"Grsc", {"Gry ", nullptr, nullptr, nullptr}},
    {"CMYC", {"Cyn ", "Mgnt", "Ylw ", "Blck"}},
    {"HSBC", {"H   ", "Strt", "Brgh", nullptr}},
};

// HSB (hue in degrees, saturation and brightness 0-100) as RGB 0-255.
void HsbToRgb(const double (&hsb)[4], double (&rgb)[3]) {
    const double s = std::clamp(hsb[1] / 100, 0.0, 1.0);
    const double v = std::clamp(hsb[2] / 100, 0.0, 1.0) * 255;
    // fmod keeps the sign of the hue, so -90 stays -90 and becomes 270 on the next line.
    double h = std::fmod(hsb[0], 360.0);
    if (h < 0) h += 360;
    const double sector = h / 60;
    // A tiny negative hue plus 360 can round to exactly 360, giving sector 6, one past the table.
    // Capped at 5 with f = 1, it still yields the red of hue 0. As a plain case, hue 120 at full
    // saturation and brightness is sector 2 with f = 0, giving 0, 255, 0.
    const int i = std::min(5, static_cast<int>(sector));
    const double f = sector - i;
    const double p = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
    const double table[6][3] = {{v, t, p}, {q, v, p}, {p, v, t}, {p, q, v}, {t, p, v}, {v, p, q}};
    std::copy(table[i], table[i] + 3, rgb);
}

// Newer files may store an RGB colour as 0..1 floats instead.
bool ReadFloatRgb(const DescriptorValue& colour, PsdColour& out) {
    static const char* const kKeys[3] = {"redFloat", "greenFloat", "blueFloat"};
    // Filled apart from out, so a missing component leaves the caller's colour as it was.
    PsdColour read;
    read.model = "RGBC";
    for (int i = 0; i < 3; ++i) {
        const DescriptorValue* component = colour.Find(kKeys[i]);
        if (component == nullptr) return false;
        read.components[i] = component->NumberOr(0) * 255;
    }
    out = read;
    return true;
}

}  // namespace

bool ReadDescriptorColour(const DescriptorValue& colour, PsdColour& out) {
    // The class is the same for both forms, so the absence of the "Rd  " item decides which one is
    // read.
    if (colour.classId == "RGBC" && colour.Find("Rd  ") == nullptr) return ReadFloatRgb(colour, out);
    for (const Model& model : kModels) {
        if (colour.classId != model.name) continue;
        PsdColour read;
        read.model = model.name;
        for (int i = 0; i < 4 && model.keys[i] != nullptr; ++i) {
            const DescriptorValue* component = colour.Find(model.keys[i]);
            if (component == nullptr) return false;
            // A hue is UntF in angle units.
            read.components[i] = component->NumberOr(0);
        }
        out = read;
        return true;
    }
    return false;
}

void ColourSamples(const PsdColour& colour, int colourChannels, float (&out)[4]) {
    std::fill(out, out + 4, 0.0f);
    double rgb[3] = {};
    if (colour.model == "RGBC") {
        std::copy(colour.components, colour.components + 3, rgb);
    } else if (colour.model == "HSBC") {
        HsbToRgb(colour.components, rgb);
    } else if (colour.model == "Grsc") {
        // Every channel its complement: in CMYK, as much of each ink.
        std::fill(out, out + 4, float(1 - std::clamp(colour.components[0], 0.0, 100.0) / 100));
        return;
    } else if (colour.model == "CMYC") {
        if (colourChannels == 4) {
            for (int c = 0; c < 4; ++c) out[c] = float(1 - std::clamp(colour.components[c], 0.0, 100.0) / 100);
            return;
        }
        // Inks as RGB: each ink's complement darkened by black.
        const double k = std::clamp(colour.components[3], 0.0, 100.0) / 100;
        // Cyan 100 without black gives 0, 255, 255; black 50 alone gives 127.5 in each.
        for (int c = 0; c < 3; ++c) rgb[c] = (1 - std::clamp(colour.components[c], 0.0, 100.0) / 100) * (1 - k) * 255;
    } else {
        // The zeros from the initial fill stand, which is black in each layout, as a CMYK sample
        // of 0 is full ink.
        return;
    }
    // Components come from the file unbounded, and the formulas below expect 0-255.
    for (double& v : rgb) v = std::clamp(v, 0.0, 255.0);
    if (colourChannels == 1) {
        out[0] = float((0.299 * rgb[0] + 0.587 * rgb[1] + 0.114 * rgb[2]) / 255.0);
    } else if (colourChannels == 3) {
        for (int c = 0; c < 3; ++c) out[c] = float(rgb[c] / 255.0);
    } else {
        // CMYK from RGB, black taken out as far as it goes, stored inverted.
        const double k = 1 - std::max({rgb[0], rgb[1], rgb[2]}) / 255.0;
        out[3] = float(1 - k);
        // Pure red has k = 0 and gives 1, 0, 0 with 1 for black: no cyan, full magenta and yellow.
        // For black itself k is 1 and the division would be by zero, so the three inks are set to
        // 1, meaning none, and out[3] alone is 0.
        for (int c = 0; c < 3; ++c) out[c] = float(k >= 1 ? 1.0 : 1 - (1 - rgb[c] / 255.0 - k) / (1 - k));
    }
}

}  // namespace varnock
