#pragma once
// Adjustment layers' blocks: each one's values as the file stores them, read
// from the block's bytes. A block of an unknown version, or too short for
// its values, is not read (the layer is then passed over).

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace varnock {

// One levels record: input floor and ceiling, output floor and ceiling on
// 0..255, gamma times 100.
struct PsdLevels {
    uint16_t inputFloor = 0;
    uint16_t inputCeiling = 255;
    uint16_t outputFloor = 0;
    uint16_t outputCeiling = 255;
    uint16_t gamma = 100;
};

// A curve point on 0..255.
struct PsdCurvePoint {
    uint16_t output = 0;
    uint16_t input = 0;
};

// Hue/saturation's values for all colours (`master`) or one sector: the
// sector's four hues in degrees (fade in from, full from, full to, fade out
// to), then hue shift, saturation and lightness.
struct PsdHueRange {
    int16_t range[4] = {};
    int16_t hue = 0;
    int16_t saturation = 0;
    int16_t lightness = 0;
};

// The blocks' values beyond those of threshold, posterize and legacy
// brightness/contrast. Index 0 of the per-channel tables is the composite.
struct PsdAdjustmentValues {
    std::array<PsdLevels, 5> levels{};
    std::array<std::vector<PsdCurvePoint>, 5> curves{};   // empty: unchanged
    float exposure = 0, offset = 0, gamma = 1;            // expA
    int16_t vibrance = 0, saturation = 0;                 // vibA
    bool colourise = false;                               // hue2
    PsdHueRange colourisation, master;
    std::array<PsdHueRange, 6> ranges{};                  // reds, yellows, greens, cyans, blues, magentas
    int16_t balance[3][3] = {};                           // blnc: shadows, midtones, highlights x cyan-red, magenta-green, yellow-blue
    bool preserveLuminosity = true;                       // blnc, phfl
    int16_t greyWeights[6] = {40, 60, 40, 60, 20, 80};    // blwh: reds, yellows, greens, cyans, blues, magentas
    bool tint = false;
    float tintColour[3] = {};                             // blwh, phfl: RGB 0..1
    float density = 0;                                    // phfl: 0..1
    bool monochrome = false;                              // mixr
    int16_t mixer[4][5] = {{100, 0, 0, 0, 0}, {0, 100, 0, 0, 0}, {0, 0, 100, 0, 0}, {0, 0, 0, 100, 0}};
    bool absolute = false;                                // selc
    int16_t selective[10][4] = {};                        // selc: reserved, reds .. magentas, whites, neutrals, blacks x C M Y K
};

struct PsdAdjustment;

// The adjustment blocks this reads, by key.
bool IsReadAdjustmentKey(std::string_view key);

// Reads one adjustment block's `size` bytes into `adjustment`, its key set
// where it was read; false (key left empty) for a block it cannot read.
bool ReadAdjustmentBlock(std::string_view key, const uint8_t* data, size_t size, PsdAdjustment& adjustment);

// Brightness/contrast's descriptor (CgEd, after its version): whether the
// legacy algorithm applies, and the values.
void ReadBrightnessContrastBlock(const uint8_t* data, size_t size, PsdAdjustment& adjustment);

// Blocks longer than this are read as far as this: no adjustment stores more.
constexpr uint64_t kMaxAdjustmentBlock = 1 << 16;

}  // namespace varnock
