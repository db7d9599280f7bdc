/*
 * Turns document colour into 8-bit sRGB pixels through lcms2 transforms, along two paths. RGB and
 * grey pixels arrive packed and are converted in place, those of 32-bit documents by way of linear
 * floats; CMYK and Lab planes are interleaved slice by slice and written out as new pixels. Both
 * factories return null with a note on failure, so an object that exists has a transform to work
 * with, which it keeps until its destructor.
 */
#include "render/ColourConversion.h"

#include <lcms2.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "psd/ColourModes.h"
#include "render/RowWorkers.h"

namespace varnock::render {

namespace {

// The decoded layout read as bytes: blue, green, red, alpha.
constexpr cmsUInt32Number kDecodedRgb = TYPE_BGRA_8;
// A grey document's pixels: the grey in the first byte (blue, as in each of
// the three), three bytes after it that the transform passes over.
constexpr cmsUInt32Number kDecodedGrey = COLORSPACE_SH(PT_GRAY) | EXTRA_SH(3) | CHANNELS_SH(1) | BYTES_SH(1);

// lcms2 reports a damaged profile through its error handler, which by
// default prints nothing; the reason is given here instead.
struct OpenedProfile {
    // Closed on every way out of the functions below, early returns included. A transform outlives
    // it: lcms2 lets profiles be closed once the transform is made.
    cmsHPROFILE handle = nullptr;
    ~OpenedProfile() {
        if (handle != nullptr) cmsCloseProfile(handle);
    }
};

// Any mode but grayscale counts as RGB here, so Opens turns other modes away first.
cmsColorSpaceSignature SpaceOf(uint16_t colourMode) {
    return colourMode == kGrayscaleMode ? cmsSigGrayData : cmsSigRgbData;
}

// Stops at the first failed test and gives its reason; on success `reason` is left untouched. The
// size is checked before it is narrowed to 32 bits, and the damage check sees the bytes before
// lcms2 parses them. A profile refused for its colour space is already in `opened`, so the
// caller's object still closes it.
bool Opens(const IccProfile& profile, OpenedProfile& opened, uint16_t colourMode, std::string& reason) {
    if (!profile.Present()) {
        reason = "no profile";
        return false;
    }
    if (colourMode != kRgbMode && colourMode != kGrayscaleMode) {
        reason = "not an RGB or grayscale document";
        return false;
    }
    if (profile.bytes.size() > UINT32_MAX) {
        reason = "profile refused: too large";
        return false;
    }
    const std::string damage = IccProfileDamage(profile.bytes.data(), profile.bytes.size());
    if (!damage.empty()) {
        reason = "profile refused: " + damage;
        return false;
    }
    opened.handle = cmsOpenProfileFromMem(profile.bytes.data(), static_cast<cmsUInt32Number>(profile.bytes.size()));
    if (opened.handle == nullptr) {
        reason = "profile refused: not a profile lcms2 reads";
        return false;
    }
    if (cmsGetColorSpace(opened.handle) != SpaceOf(colourMode)) {
        reason = "profile refused: not of the document's colour space";
        return false;
    }
    return true;
}

}  // namespace

// Makes no transform, so true here does not promise that ToSrgb succeeds.
bool ProfileFitsDocument(const IccProfile& profile, uint16_t colourMode, std::string& reason) {
    OpenedProfile opened;
    return Opens(profile, opened, colourMode, reason);
}

std::unique_ptr<ColourConversion> ColourConversion::ToSrgb(const IccProfile& profile, uint16_t colourMode,
                                                           uint16_t depth, std::string& note) {
    OpenedProfile source;
    std::string reason;
    if (!Opens(profile, source, colourMode, reason)) {
        note = "none (" + reason + ")";
        return nullptr;
    }
    OpenedProfile srgb;
    srgb.handle = cmsCreate_sRGBProfile();
    const bool grey = colourMode == kGrayscaleMode;
    const bool linear = depth == 32;
    // At depth 32 lcms2 reads the floats ConvertLinear prepares, otherwise the packed pixels
    // themselves. The output format is the same for all, so a grey document too gets red, green
    // and blue written.
    const cmsUInt32Number input = linear ? (grey ? TYPE_GRAY_FLT : TYPE_RGB_FLT) : grey ? kDecodedGrey : kDecodedRgb;
    // The alpha byte is left as it is: the transform writes colour only.
    cmsHTRANSFORM transform = srgb.handle == nullptr
                                  ? nullptr
                                  : cmsCreateTransform(source.handle, input, srgb.handle, kDecodedRgb,
                                                       INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_BLACKPOINTCOMPENSATION);
    if (transform == nullptr) {
        note = "none (profile refused: lcms2 makes no transform of it)";
        return nullptr;
    }
    const std::string name = profile.description.empty() ? "unnamed profile" : profile.description;
    note = name + " to sRGB";
    return std::unique_ptr<ColourConversion>(new ColourConversion(transform, linear, grey));
}

ColourConversion::~ColourConversion() { cmsDeleteTransform(static_cast<cmsHTRANSFORM>(transform_)); }

void ColourConversion::Convert(uint32_t* pixels, size_t count) const {
    if (linear_) {
        ConvertLinear(pixels, count);
        return;
    }
    // In place: every format here is four bytes a pixel. lcms2 counts pixels
    // in 32 bits.
    constexpr size_t kStep = size_t{1} << 30;
    for (size_t done = 0; done < count; done += kStep) {
        const size_t part = std::min(kStep, count - done);
        cmsDoTransform(static_cast<cmsHTRANSFORM>(transform_), pixels + done, pixels + done,
                       static_cast<cmsUInt32Number>(part));
    }
}

// A byte under the sRGB curve as the linear value it encodes.
float SrgbToLinear(uint8_t value) {
    // Straight near black, a power above: 10 gives 0.0392 / 12.92, about 0.0030, while 188 gives
    // about 0.503.
    const double v = value / 255.0;
    return static_cast<float>(v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4));
}

// Three floats do not fit in a four-byte pixel, so values pass through a stack buffer, 1024 pixels
// at a time, and the transform writes over the slice they came from. It passes over the fourth
// byte, which keeps the alpha. The table is built once, on the first call; C++ makes other threads
// wait for it.
void ColourConversion::ConvertLinear(uint32_t* pixels, size_t count) const {
    static const std::array<float, 256> kLinear = [] {
        std::array<float, 256> table{};
        for (int i = 0; i < 256; ++i) table[static_cast<size_t>(i)] = SrgbToLinear(static_cast<uint8_t>(i));
        return table;
    }();
    constexpr size_t kSlice = 1024;
    std::array<float, kSlice * 3> values;
    for (size_t done = 0; done < count; done += kSlice) {
        const size_t part = std::min(kSlice, count - done);
        uint32_t* slice = pixels + done;
        for (size_t i = 0; i < part; ++i) {
            const uint32_t p = slice[i];
            if (grey_) {
                values[i] = kLinear[p & 0xFF];
            } else {
                // The float format wants red first, while the pixel holds it in bits 16-23, hence
                // the descending shifts.
                values[i * 3] = kLinear[p >> 16 & 0xFF];
                values[i * 3 + 1] = kLinear[p >> 8 & 0xFF];
                values[i * 3 + 2] = kLinear[p & 0xFF];
            }
        }
        cmsDoTransform(static_cast<cmsHTRANSFORM>(transform_), values.data(), slice,
                       static_cast<cmsUInt32Number>(part));
    }
}

void ColourConversion::ConvertRows(uint32_t* pixels, int64_t width, int64_t height, RowWorkers* workers) const {
    if (pixels == nullptr || width <= 0 || height <= 0 || height > INT32_MAX) return;
    ForRows(workers, 0, static_cast<int32_t>(height), width, [&](int32_t top, int32_t bottom) {
        // Widened before multiplying: row 60000 of an image 40000 wide starts at pixel
        // 2,400,000,000, more than int32_t holds.
        Convert(pixels + static_cast<size_t>(top) * static_cast<size_t>(width),
                static_cast<size_t>(bottom - top) * static_cast<size_t>(width));
    });
}

// Lab ignores the profile; any other mode takes the CMYK path, where a profile of another colour
// space is refused. The 8-bit transform is required, but the 16-bit one may be null, which
// ToPixelsFrom16 reports to its caller.
std::unique_ptr<PlanesToSrgb> PlanesToSrgb::Make(const IccProfile& profile, uint16_t colourMode, std::string& note) {
    OpenedProfile source;
    cmsUInt32Number input = 0;
    int channels = 0;
    static constexpr uint8_t kNoInk[4] = {255, 255, 255, 255};
    // In 8-bit Lab, 128 is neutral for a and b, so a missing chroma plane adds no tint. The fourth
    // entry goes unread, as Lab has three channels.
    static constexpr uint8_t kNoChroma[4] = {0, 128, 128, 0};
    const uint8_t* missing = nullptr;
    if (colourMode == kLabMode) {
        source.handle = cmsCreateLab4Profile(nullptr);
        input = TYPE_Lab_8;
        channels = 3;
        missing = kNoChroma;
        note = "Lab (D50) to sRGB";
    } else {
        if (!profile.Present()) {
            note = "none (no profile)";
            return nullptr;
        }
        const std::string damage = IccProfileDamage(profile.bytes.data(), profile.bytes.size());
        if (!damage.empty() || profile.bytes.size() > UINT32_MAX) {
            note = "none (profile refused: " + (damage.empty() ? std::string("too large") : damage) + ")";
            return nullptr;
        }
        source.handle =
            cmsOpenProfileFromMem(profile.bytes.data(), static_cast<cmsUInt32Number>(profile.bytes.size()));
        if (source.handle == nullptr) {
            note = "none (profile refused: not a profile lcms2 reads)";
            return nullptr;
        }
        if (cmsGetColorSpace(source.handle) != cmsSigCmykData) {
            note = "none (profile refused: not of the document's colour space)";
            return nullptr;
        }
        input = TYPE_CMYK_8_REV;  // 255 is no ink, as stored
        channels = 4;
        missing = kNoInk;
        note = (profile.description.empty() ? std::string("unnamed profile") : profile.description) + " to sRGB";
    }
    OpenedProfile srgb;
    srgb.handle = cmsCreate_sRGBProfile();
    // The two depths differ in input format alone. NOOPTIMIZE has lcms2 run the full pipeline
    // rather than a precomputed shortcut.
    const auto make = [&](cmsUInt32Number format) {
        return source.handle == nullptr || srgb.handle == nullptr
                   ? nullptr
                   : cmsCreateTransform(source.handle, format, srgb.handle, kDecodedRgb, INTENT_RELATIVE_COLORIMETRIC,
                                        cmsFLAGS_BLACKPOINTCOMPENSATION | cmsFLAGS_NOOPTIMIZE);
    };
    cmsHTRANSFORM transform = make(input);
    if (transform == nullptr) {
        note = "none (profile refused: lcms2 makes no transform of it)";
        return nullptr;
    }
    // 16-bit samples as stored: big-endian.
    const cmsUInt32Number input16 = (colourMode == kLabMode ? TYPE_Lab_16 : TYPE_CMYK_16_REV) | ENDIAN16_SH(1);
    return std::unique_ptr<PlanesToSrgb>(new PlanesToSrgb(transform, make(input16), channels, missing));
}

PlanesToSrgb::~PlanesToSrgb() {
    cmsDeleteTransform(static_cast<cmsHTRANSFORM>(transform_));
    if (transform16_ != nullptr) cmsDeleteTransform(static_cast<cmsHTRANSFORM>(transform16_));
}

void PlanesToSrgb::ToPixels(const uint8_t* const colour[4], const uint8_t* alpha, size_t count,
                            uint32_t* pixels) const {
    Convert<uint8_t>(
        transform_, colour, alpha, count, pixels, [](uint8_t missing) { return missing; },
        [](const uint8_t* plane, size_t i) { return plane[i]; });
}

// False means that no pixel was written. A missing plane's byte is doubled to 16 bits: 128 becomes
// 0x8080, 255 becomes 0xFFFF. With both bytes equal, the value suits the big-endian transform on
// any host.
bool PlanesToSrgb::ToPixelsFrom16(const uint8_t* const colour[4], const uint8_t* alpha, size_t count,
                                  uint32_t* pixels) const {
    if (transform16_ == nullptr) return false;
    // Kept big-endian, as the transform reads them.
    Convert<uint16_t>(
        transform16_, colour, alpha, count, pixels,
        [](uint8_t missing) { return static_cast<uint16_t>(missing << 8 | missing); },
        [](const uint8_t* plane, size_t i) {
            uint16_t sample;
            // Copied because a plane of bytes need not be aligned for 16-bit reads; `i` counts
            // samples, not bytes.
            std::memcpy(&sample, plane + 2 * i, 2);
            return sample;
        });
    return true;
}

// `read` and `missing` hide the sample width, so one loop serves both depths. Samples are packed
// by the actual channel count: pixel 2 starts at index 6 for Lab and at 8 for CMYK.
template <class Sample, class Read>
void PlanesToSrgb::Convert(void* transform, const uint8_t* const colour[4], const uint8_t* alpha, size_t count,
                           uint32_t* pixels, Sample missing(uint8_t), Read read) const {
    constexpr size_t kSlice = 1024;
    std::array<Sample, kSlice * 4> interleaved;
    const size_t channels = static_cast<size_t>(channels_);
    for (size_t done = 0; done < count; done += kSlice) {
        const size_t part = std::min(kSlice, count - done);
        for (size_t c = 0; c < channels; ++c) {
            const uint8_t* plane = colour[c];
            const Sample absent = missing(missing_[c]);
            for (size_t i = 0; i < part; ++i) interleaved[i * channels + c] = plane ? read(plane, done + i) : absent;
        }
        uint32_t* out = pixels + done;
        cmsDoTransform(static_cast<cmsHTRANSFORM>(transform), interleaved.data(), out,
                       static_cast<cmsUInt32Number>(part));
        for (size_t i = 0; i < part; ++i) {
            // The transform does not write the top byte, so it is filled here, with 255 (opaque)
            // where there is no alpha plane. Alpha is one byte a pixel even when the colour has 16
            // bits.
            out[i] = (out[i] & 0xFFFFFFu) | uint32_t{alpha ? alpha[done + i] : uint8_t{255}} << 24;
        }
    }
}

}  // namespace varnock::render
