#include "psd/LayerEffects.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>

#include "psd/ByteCursor.h"

namespace varnock {
namespace {

// The editor gives a layer at most ten effects of one kind. Each effect
// drawn costs mattes as large as its reach, so a style of thousands, which
// only a hostile file holds, would cost gigabytes from a few hundred KB.
constexpr size_t kMaxEffectsOfAKind = 10;

// The editor's contour editor holds a few dozen points at most; the first
// this many are read, so that a hostile curve costs nothing to draw.
constexpr size_t kMaxContourPoints = 256;

struct KindKeys {
    EffectKind kind;
    const char* single;  // lfx2's key
    const char* multi;   // lmfx's list
    const char* name;
};

constexpr KindKeys kKinds[] = {
    {EffectKind::kDropShadow, "DrSh", "dropShadowMulti", "dropShadow"},
    {EffectKind::kOuterGlow, "OrGl", nullptr, "outerGlow"},
    {EffectKind::kPatternOverlay, "patternFill", nullptr, "patternOverlay"},
    {EffectKind::kGradientOverlay, "GrFl", "gradientFillMulti", "gradientOverlay"},
    {EffectKind::kColourOverlay, "SoFi", "solidFillMulti", "colorOverlay"},
    {EffectKind::kSatin, "ChFX", nullptr, "satin"},
    {EffectKind::kInnerGlow, "IrGl", nullptr, "innerGlow"},
    {EffectKind::kInnerShadow, "IrSh", "innerShadowMulti", "innerShadow"},
    {EffectKind::kStroke, "FrFX", "frameFXMulti", "stroke"},
    {EffectKind::kBevelEmboss, "ebbl", nullptr, "bevelEmboss"},
};

// The descriptor's blend mode enumeration (BlnM) as a layer record's key.
struct ModeName {
    const char* descriptor;
    const char* key;
};
constexpr ModeName kModes[] = {
    {"Nrml", "norm"}, {"Dslv", "diss"}, {"Drkn", "dark"}, {"Mltp", "mul "}, {"CBrn", "idiv"},
    {"linearBurn", "lbrn"}, {"darkerColor", "dkCl"}, {"Lghn", "lite"}, {"Scrn", "scrn"}, {"CDdg", "div "},
    {"linearDodge", "lddg"}, {"lighterColor", "lgCl"}, {"Ovrl", "over"}, {"SftL", "sLit"}, {"HrdL", "hLit"},
    {"vividLight", "vLit"}, {"linearLight", "lLit"}, {"pinLight", "pLit"}, {"hardMix", "hMix"}, {"Dfrn", "diff"},
    {"Xclu", "smud"}, {"blendSubtraction", "fsub"}, {"blendDivide", "fdiv"}, {"H   ", "hue "}, {"Strt", "sat "},
    {"Clr ", "colr"}, {"Lmns", "lum "},
};

// The gradient or the pattern an effect paints with, read once here: the
// overlays of each, and a stroke by its paint.
void ReadPaint(const DescriptorValue& object, PsdEffect& effect) {
    const bool stroke = effect.kind == EffectKind::kStroke;
    if (effect.kind == EffectKind::kGradientOverlay || (stroke && effect.paint == StrokePaint::kGradient)) {
        ReadGradientFill(object, effect.gradient);
    }
    if (effect.kind == EffectKind::kPatternOverlay || (stroke && effect.paint == StrokePaint::kPattern)) {
        effect.hasPattern = ReadPatternPlacement(object, effect.pattern);
    }
}

// A contour's curve (Crv ): its points, input (Hrzn) and output (Vrtc) on
// 0..255. None for a curve that is missing or holds fewer than two points.
std::vector<PsdCurvePoint> ReadContour(const DescriptorValue& object, const char* key) {
    std::vector<PsdCurvePoint> points;
    const DescriptorValue* contour = object.Find(key);
    const DescriptorValue* curve = contour != nullptr ? ListItem(*contour, "Crv ") : nullptr;
    if (curve == nullptr || curve->items.size() < 2) return points;
    const auto level = [](double v) { return uint16_t(std::lround(std::clamp(std::isfinite(v) ? v : 0.0, 0.0, 255.0))); };
    for (const DescriptorItem& item : curve->items) {
        if (points.size() == kMaxContourPoints) break;
        PsdCurvePoint point;
        point.input = level(NumberItem(item.value, "Hrzn", 0));
        point.output = level(NumberItem(item.value, "Vrtc", 0));
        points.push_back(point);
    }
    return points;
}

void ReadBlendKey(const DescriptorValue& object, const char* key, char (&out)[4]) {
    const std::string_view mode = EnumItem(object, key);
    for (const ModeName& m : kModes) {
        if (mode == m.descriptor) std::memcpy(out, m.key, 4);
    }
}

void ReadBevel(const DescriptorValue& object, PsdEffect& effect) {
    struct StyleName {
        const char* key;
        BevelStyleName style;
    };
    constexpr StyleName kStyles[] = {{"OtrB", BevelStyleName::kOuterBevel},
                                     {"InrB", BevelStyleName::kInnerBevel},
                                     {"Embs", BevelStyleName::kEmboss},
                                     {"PlEb", BevelStyleName::kPillowEmboss},
                                     {"strokeEmboss", BevelStyleName::kStrokeEmboss}};
    const std::string_view style = EnumItem(object, "bvlS");
    for (const StyleName& s : kStyles) {
        if (style == s.key) effect.bevelStyle = s.style;
    }
    const std::string_view technique = EnumItem(object, "bvlT");
    effect.technique = technique == "PrBL"   ? BevelTechniqueName::kChiselHard
                       : technique == "Slmt" ? BevelTechniqueName::kChiselSoft
                                             : BevelTechniqueName::kSmooth;
    effect.up = EnumItem(object, "bvlD") != "Out ";
    effect.depth = NumberItem(object, "srgR", 100);
    effect.altitude = NumberItem(object, "Lald", 30);
    effect.soften = NumberItem(object, "Sftn", 0);
    // The editor's defaults: a white highlight in screen, a black shadow
    // multiplying.
    effect.highlight.colour.model = effect.shadow.colour.model = "RGBC";
    for (int c = 0; c < 3; ++c) effect.highlight.colour.components[c] = 255;
    std::memcpy(effect.highlight.blendKey, "scrn", 4);
    std::memcpy(effect.shadow.blendKey, "mul ", 4);
    ReadBlendKey(object, "hglM", effect.highlight.blendKey);
    ReadBlendKey(object, "sdwM", effect.shadow.blendKey);
    effect.highlight.opacity = NumberItem(object, "hglO", 75);
    effect.shadow.opacity = NumberItem(object, "sdwO", 75);
    if (const DescriptorValue* colour = object.Find("hglC")) ReadDescriptorColour(*colour, effect.highlight.colour);
    if (const DescriptorValue* colour = object.Find("sdwC")) ReadDescriptorColour(*colour, effect.shadow.colour);
    effect.gloss = ReadContour(object, "TrnS");
    if (BoolItem(object, "useShape", false)) effect.contour = ReadContour(object, "MpgS");
    effect.textured = BoolItem(object, "useTexture", false);
}

PsdEffect ReadEffect(EffectKind kind, const DescriptorValue& object) {
    PsdEffect effect;
    effect.kind = kind;
    effect.enabled = BoolItem(object, "enab", false);
    ReadBlendKey(object, "Md  ", effect.blendKey);
    effect.opacity = NumberItem(object, "Opct", 100);
    if (const DescriptorValue* colour = object.Find("Clr ")) ReadDescriptorColour(*colour, effect.colour);
    effect.useGlobalLight = BoolItem(object, "uglg", true);
    effect.angle = NumberItem(object, "lagl", 120);
    effect.distance = NumberItem(object, "Dstn", 0);
    effect.spread = NumberItem(object, "Ckmt", 0);
    effect.size = NumberItem(object, "blur", 0);
    effect.knocksOut = BoolItem(object, "layerConceals", true);
    effect.precise = EnumItem(object, "GlwT") == "PrBL";
    effect.range = NumberItem(object, "Inpr", 50);
    effect.fromCentre = EnumItem(object, "glwS") == "SrcC";
    const std::string_view style = EnumItem(object, "Styl");
    effect.placement = style == "InsF" ? StrokePlacement::kInside
                       : style == "CtrF" ? StrokePlacement::kCentre
                                         : StrokePlacement::kOutside;
    const std::string_view paint = EnumItem(object, "PntT");
    effect.paint = paint == "GrFl" ? StrokePaint::kGradient : paint == "Ptrn" ? StrokePaint::kPattern
                                                                               : StrokePaint::kColour;
    if (kind == EffectKind::kStroke) effect.size = NumberItem(object, "Sz  ", 1);
    // A bevel's TrnS is its gloss contour, a satin's contour is MpgS.
    if (kind == EffectKind::kBevelEmboss) {
        ReadBevel(object, effect);
    } else {
        effect.contour = ReadContour(object, "TrnS");
    }
    if (kind == EffectKind::kSatin) {
        effect.invert = BoolItem(object, "Invr", false);
        effect.contour = ReadContour(object, "MpgS");
    }
    ReadPaint(object, effect);
    return effect;
}

// The older effects block (lrFX) stores a colour as a colour space and four
// 16-bit components. Spaces other than RGB, CMYK and grey are left black.
PsdColour ReadLegacyColour(ByteCursor& in) {
    const uint16_t space = in.U16();
    double c[4];
    for (double& v : c) v = in.U16() / 65535.0;
    PsdColour colour;
    if (space == 0) {
        colour.model = "RGBC";
        for (int i = 0; i < 3; ++i) colour.components[i] = c[i] * 255;
    } else if (space == 2) {
        colour.model = "CMYC";  // 0 is full ink
        for (int i = 0; i < 4; ++i) colour.components[i] = (1 - c[i]) * 100;
    } else if (space == 8) {
        colour.model = "Grsc";  // 0..10000, of the ink
        colour.components[0] = c[0] * 65535 / 100;
    }
    return colour;
}

void ReadLegacyBlendKey(ByteCursor& in, PsdEffect& effect) {
    if (!in.Signature("8BIM")) in.Skip(4);
    for (char& k : effect.blendKey) k = char(in.U8());
}

// A 16.16 fixed-point number, as the shadows and glows store their blur,
// angle and distance; whole numbers in practice.
double ReadFixed(ByteCursor& in) { return static_cast<int32_t>(in.U32()) / 65536.0; }

// One effect of lrFX: its fields in their fixed order. What the older
// effects lack (spread, range, noise) keeps the descriptor's defaults.
bool ReadLegacyEffect(const char (&key)[4], ByteCursor in, PsdEffect& effect) {
    const auto is = [&key](const char* four) { return std::memcmp(key, four, 4) == 0; };
    in.U32();  // version
    if (is("dsdw") || is("isdw")) {
        effect.kind = is("dsdw") ? EffectKind::kDropShadow : EffectKind::kInnerShadow;
        effect.size = ReadFixed(in);
        in.U32();  // intensity
        effect.angle = ReadFixed(in);
        effect.distance = ReadFixed(in);
        effect.colour = ReadLegacyColour(in);
        ReadLegacyBlendKey(in, effect);
        effect.enabled = in.U8() != 0;
        effect.useGlobalLight = in.U8() != 0;
        effect.opacity = in.U8() * 100.0 / 255;
    } else if (is("oglw") || is("iglw")) {
        effect.kind = is("oglw") ? EffectKind::kOuterGlow : EffectKind::kInnerGlow;
        effect.size = ReadFixed(in);
        in.U32();  // intensity
        effect.colour = ReadLegacyColour(in);
        ReadLegacyBlendKey(in, effect);
        effect.enabled = in.U8() != 0;
        effect.opacity = in.U8() * 100.0 / 255;
        // Version 2 of the inner glow: whether it glows from the edge.
        if (effect.kind == EffectKind::kInnerGlow && in.Has(1)) effect.fromCentre = in.U8() == 0;
    } else if (is("bevl")) {
        effect.kind = EffectKind::kBevelEmboss;
        in.U32();  // angle
        in.U32();  // depth
        in.U32();  // blur
        in.Skip(16);  // highlight and shadow blend keys
        in.Skip(20);  // highlight and shadow colours
        in.U8();  // style
        in.U8();  // highlight opacity
        in.U8();  // shadow opacity
        effect.enabled = in.U8() != 0;
    } else if (is("sofi")) {
        effect.kind = EffectKind::kColourOverlay;
        ReadLegacyBlendKey(in, effect);
        effect.colour = ReadLegacyColour(in);
        effect.opacity = in.U8() * 100.0 / 255;
        effect.enabled = in.U8() != 0;
    } else {
        return false;
    }
    return in.Ok();
}

}  // namespace

bool ReadLegacyLayerEffects(const uint8_t* data, size_t size, PsdLayerEffects& out) {
    ByteCursor in(data, size);
    in.U16();  // version
    const uint16_t count = in.U16();
    PsdLayerEffects effects;
    effects.present = true;
    for (uint16_t i = 0; i < count && in.Ok(); ++i) {
        if (!in.Signature("8BIM") && !in.Signature("8B64")) break;
        char key[4];
        for (char& k : key) k = char(in.U8());
        const uint32_t length = in.U32();
        if (!in.Has(length)) break;
        ByteCursor body(in.Here(), length);
        in.Skip(length);
        if (std::memcmp(key, "cmnS", 4) == 0) {
            body.U32();  // version
            effects.enabled = body.U8() != 0;
            continue;
        }
        PsdEffect effect;
        if (ReadLegacyEffect(key, body, effect)) effects.effects.push_back(effect);
    }
    if (!in.Ok() && effects.effects.empty()) return false;
    // The editor's order of kinds, as lfx2's effects are listed.
    std::stable_sort(effects.effects.begin(), effects.effects.end(),
                     [](const PsdEffect& a, const PsdEffect& b) { return a.kind < b.kind; });
    out = std::move(effects);
    return true;
}

bool IsLinearContour(const std::vector<PsdCurvePoint>& points) {
    if (points.empty()) return true;
    return points.size() == 2 && points[0].input == 0 && points[0].output == 0 && points[1].input == 255 &&
           points[1].output == 255;
}

const char* EffectKindName(EffectKind kind) {
    for (const KindKeys& k : kKinds) {
        if (k.kind == kind) return k.name;
    }
    return "";
}

bool PsdLayerEffects::AnyEnabled() const {
    if (!present || !enabled) return false;
    for (const PsdEffect& effect : effects) {
        if (effect.enabled) return true;
    }
    return false;
}

bool ReadLayerEffects(const uint8_t* data, size_t size, PsdLayerEffects& out) {
    // The object effects version, then the descriptor's.
    if (size < 8) return false;
    DescriptorValue descriptor;
    ReadVersionedDescriptor(data + 4, size - 4, descriptor);
    PsdLayerEffects effects;
    effects.present = true;
    effects.enabled = BoolItem(descriptor, "masterFXSwitch", true);
    effects.scale = NumberItem(descriptor, "Scl ", 100);
    // Items in the file's order; each kind's effects bottom first as lmfx
    // lists them, drawn in the editor's order of kinds. The first
    // kMaxEffectsOfAKind of a kind are read.
    for (const KindKeys& k : kKinds) {
        size_t taken = 0;
        for (const DescriptorItem& item : descriptor.items) {
            const bool single = item.key == k.single && item.value.IsObject();
            const bool multi = k.multi != nullptr && item.key == k.multi && item.value.IsList();
            if (single && taken < kMaxEffectsOfAKind) {
                effects.effects.push_back(ReadEffect(k.kind, item.value));
                ++taken;
            }
            if (!multi) continue;
            // lmfx lists the topmost effect of a kind first.
            std::vector<const DescriptorValue*> listed;
            for (const DescriptorItem& element : item.value.items) {
                if (element.value.type == "Objc" && taken + listed.size() < kMaxEffectsOfAKind) {
                    listed.push_back(&element.value);
                }
            }
            for (auto it = listed.rbegin(); it != listed.rend(); ++it) effects.effects.push_back(ReadEffect(k.kind, **it));
            taken += listed.size();
        }
    }
    out = std::move(effects);
    return true;
}

}  // namespace varnock
