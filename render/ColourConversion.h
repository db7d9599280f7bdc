#pragma once
// Output pixels taken from the document's ICC profile to sRGB through lcms2:
// relative colorimetric with black-point compensation, as the editor
// displays a document. Compositing stays in the document's own space; this
// runs on the finished pixels, row by row on any number of threads (a
// transform, once made, is lcms2's to share between threads).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "psd/ColourModes.h"
#include "psd/IccProfile.h"

namespace varnock::render {

class RowWorkers;

// Whether lcms2 opens `profile` and it describes the colour space of a
// document in `colourMode` (RGB: an RGB profile; grayscale: a grey one);
// otherwise why not, in `reason`.
bool ProfileFitsDocument(const IccProfile& profile, uint16_t colourMode, std::string& reason);

class ColourConversion {
public:
    // The conversion of a document's pixels to sRGB, or null where there is
    // none: `note` then says why ("none (no profile)", "none (profile
    // refused: ...)"), and otherwise which profile is used.
    // At depth 32 the output pixels hold the document's linear values under
    // the sRGB curve (PlaneTo8Bit): the curve is undone before the profile
    // is applied. 16-bit samples arrive as 8 bits, as every output pixel is.
    static std::unique_ptr<ColourConversion> ToSrgb(const IccProfile& profile, uint16_t colourMode, uint16_t depth,
                                                     std::string& note);
    ~ColourConversion();
    ColourConversion(const ColourConversion&) = delete;
    ColourConversion& operator=(const ColourConversion&) = delete;

    // Pixels in the decoded layout (alpha in bits 24-31, red 16-23, green
    // 8-15, blue 0-7; a grey document's grey in all three) converted in
    // place; alpha stays as it is.
    void Convert(uint32_t* pixels, size_t count) const;
    // A whole image, its rows shared among `workers` (null: this thread).
    // The same pixels for any number of threads.
    void ConvertRows(uint32_t* pixels, int64_t width, int64_t height, RowWorkers* workers) const;

private:
    ColourConversion(void* transform, bool linear, bool grey)
        : transform_(transform), linear_(linear), grey_(grey) {}
    void ConvertLinear(uint32_t* pixels, size_t count) const;

    void* transform_;  // a cmsHTRANSFORM
    bool linear_;      // the transform takes linear floats (depth 32)
    bool grey_;
};

// CMYK and Lab documents converted from their own values, as their planes
// become pixels (PsdDocument::planeConversion): CMYK through its profile
// (the stored samples are inverted inks), Lab from lcms2's D50 Lab space.
// The pixels are sRGB from the start, so no ColourConversion follows.
class PlanesToSrgb final : public PlaneConversion {
public:
    // Null where there is none, with `note` as ColourConversion::ToSrgb
    // gives it; a CMYK document needs a CMYK profile, a Lab one none.
    static std::unique_ptr<PlanesToSrgb> Make(const IccProfile& profile, uint16_t colourMode, std::string& note);
    ~PlanesToSrgb() override;
    PlanesToSrgb(const PlanesToSrgb&) = delete;
    PlanesToSrgb& operator=(const PlanesToSrgb&) = delete;

    void ToPixels(const uint8_t* const colour[4], const uint8_t* alpha, size_t count,
                  uint32_t* pixels) const override;
    // The merged image of a 16-bit document, from all 16 bits.
    bool ToPixelsFrom16(const uint8_t* const colour[4], const uint8_t* alpha, size_t count,
                        uint32_t* pixels) const override;

private:
    PlanesToSrgb(void* transform, void* transform16, int channels, const uint8_t* missing)
        : transform_(transform),
          transform16_(transform16),
          channels_(channels),
          missing_{missing[0], missing[1], missing[2], missing[3]} {}
    template <class Sample, class Read>
    void Convert(void* transform, const uint8_t* const colour[4], const uint8_t* alpha, size_t count,
                 uint32_t* pixels, Sample missing(uint8_t), Read read) const;

    void* transform_;  // a cmsHTRANSFORM of 8-bit samples
    void* transform16_;  // of 16-bit ones, or null
    int channels_;     // 4 CMYK, 3 Lab
    uint8_t missing_[4];  // what a plane the layer lacks reads as
};

}  // namespace varnock::render
