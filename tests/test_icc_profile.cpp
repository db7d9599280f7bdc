// GreyToneCurve: the kTRC tag of a grey profile as a `curv` (identity,
// gamma, table) and as a `para` (the parametric functions), worked at
// chosen device values; the profiles it refuses; and every cut of a
// profile read without a crash.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "psd/IccToneCurve.h"

namespace varnock::test {
namespace {

using Bytes = std::vector<uint8_t>;

void Put32(Bytes& b, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) b.push_back(uint8_t(v >> shift));
}
void Put16(Bytes& b, uint16_t v) {
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}
void PutText(Bytes& b, const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }
uint32_t Fixed(double v) { return uint32_t(int32_t(std::lround(v * 65536))); }

// A profile of colour space `space` whose one tag `tag` holds `data`.
Bytes Profile(const Bytes& data, const std::string& space = "GRAY", const std::string& tag = "kTRC") {
    Bytes b(128, 0);
    for (size_t i = 0; i < 4; ++i) b[16 + i] = uint8_t(space[i]);
    Put32(b, 1);
    PutText(b, tag);
    Put32(b, 144);
    Put32(b, uint32_t(data.size()));
    b.insert(b.end(), data.begin(), data.end());
    const uint32_t size = uint32_t(b.size());
    for (int i = 0; i < 4; ++i) b[size_t(i)] = uint8_t(size >> (24 - 8 * i));
    return b;
}

Bytes Curv(const std::vector<uint16_t>& entries) {
    Bytes b;
    PutText(b, "curv");
    Put32(b, 0);
    Put32(b, uint32_t(entries.size()));
    for (uint16_t e : entries) Put16(b, e);
    return b;
}

Bytes Para(uint16_t type, const std::vector<double>& parameters) {
    Bytes b;
    PutText(b, "para");
    Put32(b, 0);
    Put16(b, type);
    Put16(b, 0);
    for (double p : parameters) Put32(b, Fixed(p));
    return b;
}

std::vector<float> Read(const Bytes& profile) { return GreyToneCurve(profile.data(), profile.size()); }

float At(const std::vector<float>& curve, double x) { return curve[size_t(std::lround(x * kToneCurveSteps))]; }

TEST(IccProfile, GreyToneCurves) {
    struct Case {
        const char* what;
        Bytes profile;
        std::vector<std::pair<double, double>> want;  // device value, linear
    };
    const double a = 1 / 1.055, b = 0.055 / 1.055, c = 1 / 12.92;
    const Case cases[] = {
        {"no entries: the identity", Profile(Curv({})), {{0, 0}, {0.5, 0.5}, {1, 1}}},
        // u8Fixed8 0x0200 is gamma 2.
        {"one entry: a gamma", Profile(Curv({0x0200})), {{0.5, 0.25}, {1, 1}}},
        // Three entries at 0, 0.5, 1; between them linearly.
        {"a table", Profile(Curv({0, 0x4000, 0xFFFF})), {{0.5, 0.25}, {0.25, 0.125}, {0.75, 0.625}}},
        {"para 0: a gamma", Profile(Para(0, {2.2})), {{0.5, std::pow(0.5, 2.2)}}},
        // sRGB's: linear below 0.04045, 0.5 is 0.21404.
        {"para 3: sRGB", Profile(Para(3, {2.4, a, b, c, 0.04045})), {{0.5, 0.21404}, {0.03125, 0.03125 / 12.92}}},
        // Type 4 adds e above d and f below it.
        {"para 4", Profile(Para(4, {1, 0.5, 0, 1, 0.5, 0.5, 0})), {{0.25, 0.25}, {0.75, 0.875}}},
    };
    for (const Case& k : cases) {
        const std::vector<float> curve = Read(k.profile);
        ASSERT_EQ(curve.size(), kToneCurveSteps + 1) << k.what;
        for (const auto& [x, y] : k.want) EXPECT_NEAR(At(curve, x), y, 2e-4) << k.what << " at " << x;
    }
}

TEST(IccProfile, ProfilesWithoutAGreyToneCurve) {
    const struct {
        const char* what;
        Bytes profile;
    } cases[] = {
        {"an RGB profile", Profile(Curv({0x0200}), "RGB ")},
        {"no kTRC tag", Profile(Curv({0x0200}), "GRAY", "rTRC")},
        {"a falling table", Profile(Curv({0xFFFF, 0}))},
        {"a flat one", Profile(Curv({0x8000, 0x8000}))},
        {"an unknown parametric type", Profile(Para(5, {1, 1, 0, 0, 0, 0, 0}))},
        {"another tag type", Profile(Bytes{'t', 'e', 'x', 't', 0, 0, 0, 0})},
        {"empty", Bytes{}},
    };
    for (const auto& k : cases) EXPECT_TRUE(Read(k.profile).empty()) << k.what;
    // A table claiming more entries than follow.
    Bytes claims = Profile(Curv({0, 0xFFFF}));
    claims[144 + 11] = 200;
    EXPECT_TRUE(Read(claims).empty());
}

// Cut at every length, a profile gives its curve only whole.
TEST(IccProfile, EveryCutReadsSafely) {
    const Bytes whole = Profile(Curv({0, 0x4000, 0xFFFF}));
    for (size_t size = 0; size < whole.size(); ++size) {
        const Bytes cut(whole.begin(), whole.begin() + std::ptrdiff_t(size));
        EXPECT_TRUE(Read(cut).empty()) << "cut at " << size;
    }
    EXPECT_FALSE(Read(whole).empty());
}

}  // namespace
}  // namespace varnock::test
