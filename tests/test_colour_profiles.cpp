// The document's ICC profile: read from image resource 1039 with the
// reader's bounds, named by its description tag, and used by the colour
// conversion. The profiles are lcms2's own, made by the test.

#include <gtest/gtest.h>
#include <lcms2.h>

#include <zlib.h>

#include <cmath>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "psd/ColourModes.h"
#include "psd/IccProfile.h"
#include "psd/PsdDocument.h"
#include "render/ColourConversion.h"
#include "render/RowWorkers.h"
#include "tests/PsdBuilder.h"
#include "tests/TestSupport.h"

namespace varnock::test {
namespace {

// A profile's bytes as lcms2 writes them.
Bytes SavedProfile(cmsHPROFILE profile) {
    cmsUInt32Number size = 0;
    // With a null buffer lcms2 only reports the size it needs; the second call then fills a vector
    // of exactly that size.
    cmsSaveProfileToMem(profile, nullptr, &size);
    Bytes bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    // The handle is closed here, so a caller hands over a profile it has just created and must not
    // use or close it again.
    cmsCloseProfile(profile);
    return bytes;
}

Bytes SrgbProfile() { return SavedProfile(cmsCreate_sRGBProfile()); }

// sRGB's primaries with a gamma of 1: a byte v means linear light v / 255,
// which sRGB encodes by its own curve, so the expected values are known.
Bytes LinearRgbProfile() {
    // The white point is D65 and the primaries are sRGB's, so a conversion to sRGB changes nothing
    // but the curve.
    const cmsCIExyY d65{0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries{{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
    cmsToneCurve* linear = cmsBuildGamma(nullptr, 1.0);
    // One curve serves all three channels. lcms2 copies it into the profile, so it is freed once,
    // below.
    cmsToneCurve* curves[3] = {linear, linear, linear};
    cmsHPROFILE profile = cmsCreateRGBProfile(&d65, &primaries, curves);
    cmsMLU* name = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(name, "en", "US", "Linear test RGB");
    // Replaces the description lcms2 gives a new RGB profile. The conversion's note quotes this
    // text, so the expected "Linear test RGB to sRGB" depends on it.
    cmsWriteTag(profile, cmsSigProfileDescriptionTag, name);
    cmsMLUfree(name);
    cmsFreeToneCurve(linear);
    return SavedProfile(profile);
}

// The grey counterpart: a byte v again means light v / 255. It serves as a usable profile for a
// grayscale document and as one of the wrong colour space for an RGB document.
Bytes LinearGreyProfile() {
    cmsToneCurve* linear = cmsBuildGamma(nullptr, 1.0);
    cmsHPROFILE profile = cmsCreateGrayProfile(cmsD50_xyY(), linear);
    cmsFreeToneCurve(linear);
    return SavedProfile(profile);
}

// sRGB's encoding of linear light `v` / 255, as a byte.
int SrgbByte(int v) {
    const double l = v / 255.0;
    // The straight part of the curve only takes v = 0, as 1 / 255 = 0.0039 is already above the
    // limit. For v = 128: l = 0.502, e = 0.7367, and 187.9 rounds to 188; v = 64 gives 137.
    const double e = l <= 0.0031308 ? 12.92 * l : 1.055 * std::pow(l, 1 / 2.4) - 0.055;
    return static_cast<int>(std::lround(e * 255));
}

// Pairs the bytes with the description found in them. Damaged and empty bytes pass through here
// too, so IccProfileDescription is also called with a size of 0.
IccProfile ProfileOf(const Bytes& bytes) {
    IccProfile profile;
    profile.bytes = bytes;
    profile.description = IccProfileDescription(bytes.data(), bytes.size());
    return profile;
}

// Alpha goes in the top byte, then red, green and blue: Pixel(7, 128, 64, 255) is 0x078040FF.
// Nothing is masked, so each argument must lie in 0..255 or it spills into its neighbours.
uint32_t Pixel(int a, int r, int g, int b) {
    return uint32_t(a) << 24 | uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b);
}

// `first` is taken by value and extended, so the caller's bytes stay as they were; the resources
// end up in argument order.
Bytes Joined(Bytes first, const Bytes& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// A 1 x 1 RGB document whose resources hold `resources`.
Bytes DocumentWithResources(const Bytes& resources) {
    Psd psd;
    psd.imageResources = resources;
    // The layer has no alpha plane, only red 1, green 2 and blue 3, which read back as 0x010203
    // below the alpha byte.
    psd.layers = {MakeLayer(0, 0, 1, 1, "a", {RawChannel({1}, 0), RawChannel({2}, 1), RawChannel({3}, 2)})};
    return BuildPsd(psd);
}

// Big-endian, as both ICC profiles and PNG chunks store their numbers. There is no bounds check:
// four bytes must exist from `at` on.
uint32_t U32At(const Bytes& bytes, size_t at) {
    return uint32_t{bytes[at]} << 24 | uint32_t{bytes[at + 1]} << 16 | uint32_t{bytes[at + 2]} << 8 | bytes[at + 3];
}

// Writes the big-endian form that U32At reads, over bytes that must already exist; the vector does
// not grow.
void PutU32(Bytes& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

// The tag table entry of `signature`: its position in the profile.
size_t TagEntry(const Bytes& profile, const char* signature) {
    // The tag count follows the 128-byte header. The entries start at 132 and take 12 bytes each:
    // signature, offset of the data at + 4, its length at + 8. The tests patch the last two
    // through the position returned here.
    const uint32_t count = U32At(profile, 128);
    for (size_t i = 0; i < count; ++i) {
        const size_t at = 132 + i * 12;
        if (std::string(profile.begin() + at, profile.begin() + at + 4) == signature) return at;
    }
    // 0 can stand for "not found" because no entry lies below 132.
    return 0;
}

TEST(IccProfileReading, ResourceReadUnderEveryReadingMode) {
    const Bytes profile = SrgbProfile();
    // The profile is the second resource, so the reader has to step over another one correctly to
    // reach it.
    const Bytes file = DocumentWithResources(Joined(AlphaIdentifiersResource({1}), ImageResource(1039, profile)));
    for (const bool full : {false, true}) {
        SCOPED_TRACE(full ? "-full" : "fixed rules");
        PsdDocument document;
        document.full = full;
        document.readProfile = true;
        LoadBytes(document, file);
        EXPECT_EQ(document.iccProfile.bytes, profile);
        EXPECT_EQ(document.iccProfile.description, "sRGB built-in");
        // The layer after the resources reads as it does without the profile.
        ASSERT_EQ(document.layerCount, 1);
        EXPECT_EQ(document.layers[0].pixels.data()[0] & 0xFFFFFF, 0x010203u);
    }
    // `readProfile` is left at its default here: the profile must stay out of the document even
    // under `full`, when nobody asked for it.
    PsdDocument unasked;
    unasked.full = true;
    LoadBytes(unasked, file);
    EXPECT_FALSE(unasked.iccProfile.Present());
}

TEST(IccProfileReading, ClaimedLengthBeyondTheFileKeepsWhatIsThere) {
    // A resource claiming 2^32 - 1 bytes, the file ending 20 bytes in.
    ByteWriter w;
    // A resource header by hand: signature, number, an empty padded name, then the length.
    // ImageResource is not used because the length has to disagree with the data.
    w.Append(std::string("8BIM")).U16(1039).U16(0).U32(0xFFFFFFFFu).Fill(20, 7);
    Psd psd;
    psd.imageResources = w.bytes();
    psd.layerSection = false;
    const Bytes file = BuildPsd(psd);
    PsdDocument document;
    document.full = true;
    document.readProfile = true;
    LoadBytes(document, file);
    // Only an upper bound is checked: whatever is kept must come from the file and not be sized by
    // the claimed 4 GB.
    EXPECT_LE(document.iccProfile.bytes.size(), file.size());
    EXPECT_EQ(document.iccProfile.description, "");
}

TEST(IccProfileDescription, TagsAsStoredAndDamaged) {
    const Bytes v2 = SrgbProfile();  // lcms2 writes a v4 profile: 'desc' as mluc
    EXPECT_EQ(IccProfileDescription(v2.data(), v2.size()), "sRGB built-in");

    // A v2 textDescription in place of the tag's data.
    Bytes text = v2;
    const size_t entry = TagEntry(text, "desc");
    ASSERT_NE(entry, 0u);
    const size_t offset = U32At(text, entry + 4);
    const std::string name = "Adobe RGB (1998)";
    ByteWriter tag;
    // The v2 layout: type, four reserved bytes, the text's length counting its final zero, then
    // the text. Here the length is 17 and the whole tag 29 bytes.
    tag.Append(std::string("desc")).U32(0).U32(static_cast<uint32_t>(name.size() + 1)).Append(name).U8(0);
    // Cuts the profile where the old tag data began, so the new data lands at the same offset and
    // only the length in the entry needs changing. Tags stored behind it are lost, which does not
    // matter as only the description is read.
    text.resize(offset);
    const Bytes tagBytes = tag.bytes();
    text.insert(text.end(), tagBytes.begin(), tagBytes.end());
    PutU32(text, entry + 8, static_cast<uint32_t>(tagBytes.size()));
    EXPECT_EQ(IccProfileDescription(text.data(), text.size()), name);

    struct Damage {
        const char* what;
        size_t at;
        uint32_t value;
    };
    // The first three cases damage the tag table, the last two the first record inside the mluc
    // data, whose text length is at + 20 and text offset at + 24. The values near 2^32 catch a
    // bounds check that adds in 32 bits: 0xFFFFFFF0 + 0x20 would wrap to 0x10 and seem to fit.
    const Damage damages[] = {
        {"tag offset past the end", entry + 4, 0xFFFFFFF0u},
        {"tag length past the end", entry + 8, 0xFFFFFFF0u},
        {"tag count past the table", 128, 0x7FFFFFFFu},
        {"text offset past the tag", offset + 24, 0xFFFFFFF0u},
        {"text length past the tag", offset + 20, 0xFFFFFFF0u},
    };
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.what);
        // Each case starts from the intact profile, so one kind of damage cannot hide another.
        Bytes damaged = v2;
        PutU32(damaged, damage.at, damage.value);
        EXPECT_EQ(IccProfileDescription(damaged.data(), damaged.size()), "");
    }
    // 100 bytes end inside the 128-byte header, before the tag count.
    EXPECT_EQ(IccProfileDescription(v2.data(), 100), "");
}

// PNG allows a profile name of 1 to 79 characters with no leading, trailing or doubled spaces. So
// spaces are dropped or merged, long names cut, and an empty one gets a fixed name.
TEST(IccProfileDescription, ChunkNames) {
    EXPECT_EQ(IccChunkName("sRGB IEC61966-2.1"), "sRGB IEC61966-2.1");
    EXPECT_EQ(IccChunkName("  two  spaces  "), "two spaces");
    EXPECT_EQ(IccChunkName(""), "ICC profile");
    EXPECT_EQ(IccChunkName(std::string(100, 'x')), std::string(79, 'x'));
}

TEST(ColourConversion, HandMadePixelsThroughKnownProfiles) {
    struct Case {
        const char* what;
        Bytes profile;
        uint16_t mode, depth;
        uint32_t in, out;
    };
    // Depth 32: the pixels hold linear values under the sRGB curve already,
    // and a linear profile of sRGB's primaries leaves them as they are.
    const Case cases[] = {
        {"linear RGB", LinearRgbProfile(), kRgbMode, 8, Pixel(7, 128, 64, 255),
         Pixel(7, SrgbByte(128), SrgbByte(64), 255)},
        {"linear RGB, black stays black", LinearRgbProfile(), kRgbMode, 8, Pixel(255, 0, 0, 0), Pixel(255, 0, 0, 0)},
        {"linear grey", LinearGreyProfile(), kGrayscaleMode, 8, Pixel(200, 50, 50, 50),
         Pixel(200, SrgbByte(50), SrgbByte(50), SrgbByte(50))},
        {"sRGB to sRGB", SrgbProfile(), kRgbMode, 8, Pixel(255, 12, 130, 250), Pixel(255, 12, 130, 250)},
        {"linear RGB at depth 32", LinearRgbProfile(), kRgbMode, 32, Pixel(9, 12, 130, 250),
         Pixel(9, 12, 130, 250)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string note;
        // `note` is filled either way: with the profile's name on success, with the reason when no
        // conversion comes back. That is why the assertion prints it.
        const auto conversion = render::ColourConversion::ToSrgb(ProfileOf(c.profile), c.mode, c.depth, note);
        ASSERT_TRUE(conversion) << note;
        uint32_t pixel = c.in;
        conversion->Convert(&pixel, 1);
        EXPECT_EQ(pixel >> 24, c.out >> 24) << "alpha";
        // Alpha must come through exactly, while a colour may be 1 off, which leaves room for
        // lcms2's rounding. Linear 128 and 64 are expected as 188 and 137.
        for (int shift : {16, 8, 0}) EXPECT_NEAR(int(pixel >> shift & 0xFF), int(c.out >> shift & 0xFF), 1) << shift;
    }
    std::string note;
    ASSERT_TRUE(render::ColourConversion::ToSrgb(ProfileOf(LinearRgbProfile()), kRgbMode, 8, note));
    EXPECT_EQ(note, "Linear test RGB to sRGB");
}

TEST(ColourConversion, RefusedProfilesGiveNoConversionAndSayWhy) {
    Bytes truncated = LinearRgbProfile();
    // 200 bytes still hold the whole header, so the refusal comes from the size stated there being
    // larger than what is present.
    truncated.resize(200);
    Bytes tagsOutside = LinearRgbProfile();
    // Moves only the offset of each tag. The stated size still matches the bytes, so the profile
    // gets past the "cut short" check and is refused for its tags. The count at 128 is not
    // overwritten, so the loop can read it again on each pass.
    for (size_t tag = 0; tag < U32At(tagsOutside, 128); ++tag) PutU32(tagsOutside, 132 + tag * 12 + 4, 0x7FFFFFF0u);
    struct Case {
        const char* what;
        Bytes profile;
        uint16_t mode;
        std::string note;
    };
    // The cases also fix the order of the checks: a missing profile is reported before an
    // unsuitable mode, as "none in CMYK" shows. The 4096 bytes of 0xFF count as cut short because
    // their size field reads as 2^32 - 1.
    const Case cases[] = {
        {"none", {}, kRgbMode, "none (no profile)"},
        {"none in CMYK", {}, kCmykMode, "none (no profile)"},
        {"CMYK", SrgbProfile(), kCmykMode, "none (not an RGB or grayscale document)"},
        {"cut short", truncated, kRgbMode, "none (profile refused: cut short)"},
        {"tags outside the profile", tagsOutside, kRgbMode, "none (profile refused: tag outside the profile)"},
        {"grey profile, RGB document", LinearGreyProfile(), kRgbMode,
         "none (profile refused: not of the document's colour space)"},
        {"not a profile", Bytes(4096, 0xFF), kRgbMode, "none (profile refused: cut short)"},
        {"a header lcms2 refuses", [] {
             Bytes b = LinearRgbProfile();
             // Size and tag table stay intact, so the profile passes the checks made before lcms2
             // and it is lcms2 that turns it down.
             b[36] = 'x';  // the 'acsp' signature
             return b;
         }(), kRgbMode, "none (profile refused: not a profile lcms2 reads)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string note;
        EXPECT_FALSE(render::ColourConversion::ToSrgb(ProfileOf(c.profile), c.mode, 8, note));
        EXPECT_EQ(note, c.note);
    }
}

TEST(PlanesToSrgb, LabFromItsOwnValuesAndCmykOnlyThroughItsProfile) {
    std::string note;
    // Lab needs no profile, so an empty one is enough here; the CMYK cases below are refused
    // without a fitting one.
    const auto lab = render::PlanesToSrgb::Make({}, kLabMode, note);
    ASSERT_TRUE(lab) << note;
    EXPECT_EQ(note, "Lab (D50) to sRGB");
    // Neutrals: L* 100 white, L* 50.2 (128) Y = 0.1864, which sRGB encodes
    // as 119.6; L* 0 black. A missing a or b plane is no chroma.
    const uint8_t lightness[] = {255, 128, 0};
    const uint8_t chroma[] = {128, 128, 128};
    const uint8_t alpha[] = {255, 10, 0};
    // The b plane is left null while a is given as 128, so both ways of saying "no chroma" are
    // used at once.
    const uint8_t* const planes[4] = {lightness, chroma, nullptr, nullptr};
    uint32_t pixels[3] = {};
    lab->ToPixels(planes, alpha, 3, pixels);
    const int want[3] = {255, 120, 0};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(pixels[i] >> 24, alpha[i]);
        for (int shift : {16, 8, 0}) EXPECT_NEAR(int(pixels[i] >> shift & 0xFF), want[i], 1) << shift;
    }
    // The merged image of a 16-bit document: its samples big-endian, all 16
    // bits of them.
    const uint8_t lightness16[] = {0xFF, 0xFF, 0x80, 0x80};
    // 0x8080 is 128 * 257 and 0xFFFF is 255 * 257, so these samples mean just what the bytes 128
    // and 255 mean: no chroma here, L* 50.2 for the second pixel above.
    const uint8_t chroma16[] = {0x80, 0x80, 0x80, 0x80};
    const uint8_t* const planes16[4] = {lightness16, chroma16, chroma16, nullptr};
    uint32_t wide[2] = {};
    // No alpha plane is passed, so both pixels must come out opaque.
    ASSERT_TRUE(lab->ToPixelsFrom16(planes16, nullptr, 2, wide));
    EXPECT_EQ(wide[0], 0xFFFFFFFFu);
    EXPECT_NEAR(int(wide[1] & 0xFF), 120, 1);
    EXPECT_EQ(wide[1] >> 24, 0xFFu);
    struct Case {
        const char* what;
        Bytes profile;
        std::string note;
    };
    const Case cases[] = {
        {"no profile", {}, "none (no profile)"},
        {"an RGB profile", SrgbProfile(), "none (profile refused: not of the document's colour space)"},
        {"cut short", [] {
             Bytes b = SrgbProfile();
             b.resize(200);
             return b;
         }(), "none (profile refused: cut short)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(render::PlanesToSrgb::Make(ProfileOf(c.profile), kCmykMode, note));
        EXPECT_EQ(note, c.note);
    }
}

TEST(ColourConversion, RowsOnAnyNumberOfThreadsGiveTheSamePixels) {
    std::string note;
    const auto conversion = render::ColourConversion::ToSrgb(ProfileOf(LinearRgbProfile()), kRgbMode, 8, note);
    ASSERT_TRUE(conversion);
    // 97 rows do not divide evenly among 4 workers, so the shares differ in size.
    const int64_t width = 301, height = 97;
    std::vector<uint32_t> image(static_cast<size_t>(width * height));
    // The factor is odd, so the products modulo 2^32 are all different, and alpha varies along
    // with the colours.
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint32_t>(i * 2654435761u);
    std::vector<uint32_t> alone = image;
    conversion->ConvertRows(alone.data(), width, height, nullptr);
    render::RowWorkers workers(4);
    conversion->ConvertRows(image.data(), width, height, &workers);
    // Compared without tolerance: the split into rows must not change even the rounding.
    EXPECT_EQ(image, alone);
}

// The chunks of a PNG file by type, each one's data (the last of a type).
std::map<std::string, Bytes> PngChunks(const Bytes& file) {
    std::map<std::string, Bytes> chunks;
    // Skips the 8-byte PNG signature. A chunk is 12 bytes (length, type, checksum) plus its data;
    // the loop condition ensures those 12 are there, so the subtraction in the length check cannot
    // go below zero. Checksums are not verified.
    for (size_t at = 8; at + 12 <= file.size();) {
        const uint32_t length = U32At(file, at);
        if (length > file.size() - at - 12) break;
        chunks[std::string(file.begin() + at + 4, file.begin() + at + 8)] =
            Bytes(file.begin() + at + 8, file.begin() + at + 8 + length);
        at += 12 + length;
    }
    return chunks;
}

// An iCCP chunk's name and inflated profile.
std::pair<std::string, Bytes> IccpOf(const Bytes& data) {
    const auto zero = std::find(data.begin(), data.end(), uint8_t{0});
    // After the name come a zero byte and one for the compression method; the zlib stream starts
    // at `zero + 2`.
    if (zero == data.end() || data.end() - zero < 2) return {};
    // The chunk does not store the inflated size, so 1 MiB is set aside. A larger profile makes
    // `uncompress` fail and the result empty; otherwise `size` comes back as the true length.
    Bytes profile(1 << 20);
    uLongf size = profile.size();
    if (uncompress(profile.data(), &size, &*(zero + 2), static_cast<uLong>(data.end() - zero - 2)) != Z_OK) return {};
    profile.resize(size);
    return {std::string(data.begin(), zero), profile};
}

namespace fs = std::filesystem;

// The line the tool prints for a layer. The position is fixed, so it only suits layers at the
// origin.
std::string Line(int index, const std::string& name, int width, int height) {
    return "Layer " + std::to_string(index) + ": \"" + name + "\", width:" + std::to_string(width) +
           ", height:" + std::to_string(height) + ", x:0, y:0\n";
}

// A 2 x 1 RGB document of one layer, (128, 64, 255) and (0, 255, 0) at
// alpha 200 and 255, whose merged image is (64, 128, 32); `resources` hold
// its profile.
Bytes TwoPixelDocument(const Bytes& resources, uint16_t mode = kRgbMode) {
    Psd psd;
    psd.width = 2;
    psd.colorMode = mode;
    psd.channels = mode == kCmykMode ? 4 : 3;
    psd.imageResources = resources;
    std::vector<Channel> channels = {RawChannel({200, 255}, -1), RawChannel({128, 0}, 0), RawChannel({64, 255}, 1),
                                     RawChannel({255, 0}, 2)};
    // CMYK is stored inverted, so 255 in the fourth plane is no black ink.
    if (mode == kCmykMode) channels.push_back(RawChannel({255, 255}, 3));
    psd.layers = {MakeLayer(0, 0, 1, 2, "a", channels)};
    // One entry per channel, not per pixel: both pixels are (64, 128, 32).
    std::vector<Bytes> merged = {{64, 64}, {128, 128}, {32, 32}};
    if (mode == kCmykMode) merged.push_back({255, 255});
    psd.imageData = MergedRle(merged, 2);
    return BuildPsd(psd);
}

struct ToolRun {
    RunResult result;
    std::map<std::string, Bytes> files;  // every file the run wrote
};

// Each run gets a directory of its own, so no output of an earlier run can be mistaken for this
// one's. The files are read into memory, and two runs can be compared as whole maps.
ToolRun RunOn(const Bytes& file, std::vector<std::string> args) {
    TempDir dir("colour");
    const fs::path work = dir.path() / "work";
    fs::create_directories(work);
    EXPECT_TRUE(WriteFile((work / "in.psd").string(), file));
    args.push_back("in.psd");
    ToolRun run{RunTool(args, dir.path(), work), {}};
    for (const auto& entry : fs::directory_iterator(work)) {
        // The input is left out, so the map holds only what the tool wrote.
        if (entry.path().filename() != "in.psd") run.files[entry.path().filename().string()] = ReadFile(entry.path());
    }
    return run;
}

// Decodes to RGBA bytes, so that images can be compared whatever other chunks their files carry.
// The decoder takes a path, hence the temporary file.
Bytes PixelsOf(const Bytes& png) {
    TempDir dir("colour-png");
    const fs::path path = dir.path() / "f.png";
    EXPECT_TRUE(WriteFile(path.string(), png));
    const RgbaImage image = DecodeRgba(path);
    EXPECT_TRUE(image.ok) << image.error;
    return image.pixels;
}

std::string ColourNote(const ToolRun& run) {
    const std::string& json = std::string(run.files.at("m.json").begin(), run.files.at("m.json").end());
    const std::string key = "\"colourManagement\": \"";
    // A plain text search, so the key must match the JSON's spacing exactly. The value runs to the
    // next quote; "(absent)" tells a missing key from a note beginning with "none".
    const size_t at = json.find(key);
    if (at == std::string::npos) return "(absent)";
    return json.substr(at + key.size(), json.find('"', at + key.size()) - at - key.size());
}

// Together with a.png, written for the layer "a", these give three images and the JSON that
// ColourNote reads.
const std::vector<std::string> kEveryImage = {"-composite", "c.png", "-merged", "g.png", "-json", "m.json"};

std::vector<std::string> With(std::vector<std::string> args, const std::vector<std::string>& more) {
    // The extra options go in front, and RunOn then puts the input's name last.
    args.insert(args.begin(), more.begin(), more.end());
    return args;
}

TEST(KeepProfileCli, EveryPngCarriesTheProfileWithItsPixelsUnchanged) {
    const Bytes profile = SrgbProfile();
    const Bytes file = TwoPixelDocument(ImageResource(1039, profile));
    const ToolRun plain = RunOn(file, kEveryImage);
    const ToolRun kept = RunOn(file, With(kEveryImage, {"-keep-profile"}));
    ASSERT_EQ(kept.result.status, 0) << kept.result.err;
    EXPECT_EQ(kept.result.out, plain.result.out);
    EXPECT_EQ(kept.result.err, "");
    EXPECT_EQ(ColourNote(kept), "sRGB built-in kept");
    EXPECT_EQ(ColourNote(plain), "(absent)");
    for (const char* name : {"a.png", "c.png", "g.png"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(kept.files.count(name));
        const auto chunks = PngChunks(kept.files.at(name));
        ASSERT_TRUE(chunks.count("iCCP"));
        // PNG advises against having both chunks in one file, so a kept profile must rule out the
        // sRGB mark.
        EXPECT_FALSE(chunks.count("sRGB"));
        const auto [chunkName, inflated] = IccpOf(chunks.at("iCCP"));
        EXPECT_EQ(chunkName, "sRGB built-in");
        EXPECT_EQ(inflated, profile);
        EXPECT_EQ(PixelsOf(kept.files.at(name)), PixelsOf(plain.files.at(name)));
    }
    // TGA files have no chunk for it: the same bytes as without.
    const ToolRun tga = RunOn(file, {"-tga", "-keep-profile"});
    // The whole map is compared, which also shows that the option adds no extra file.
    EXPECT_EQ(tga.files, RunOn(file, {"-tga"}).files);
}

TEST(SrgbCli, EveryImageConvertedAndMarked) {
    const Bytes file = TwoPixelDocument(ImageResource(1039, LinearRgbProfile()));
    const ToolRun run = RunOn(file, With(kEveryImage, {"-srgb", "-render"}));
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    EXPECT_EQ(run.result.out, "varnock v1.1\n" + Line(0, "a", 2, 1));
    EXPECT_EQ(ColourNote(run), "Linear test RGB to sRGB");
    // The expected RGBA bytes: (188, 137, 255) at alpha 200, then (0, 255, 0), whose 0 and 255 the
    // curve leaves alone. The merged image becomes (137, 188, 99).
    const Bytes layer = {uint8_t(SrgbByte(128)), uint8_t(SrgbByte(64)), 255, 200, 0, 255, 0, 255};
    const std::map<std::string, Bytes> want = {
        {"a.png", layer},
        {"g.png", Bytes{uint8_t(SrgbByte(64)), uint8_t(SrgbByte(128)), uint8_t(SrgbByte(32)), 255,
                        uint8_t(SrgbByte(64)), uint8_t(SrgbByte(128)), uint8_t(SrgbByte(32)), 255}},
    };
    for (const auto& [name, pixels] : want) {
        SCOPED_TRACE(name);
        const auto chunks = PngChunks(run.files.at(name));
        ASSERT_TRUE(chunks.count("sRGB"));
        // The chunk's single byte is the rendering intent; 1 is relative colorimetric.
        EXPECT_EQ(chunks.at("sRGB"), Bytes{1});
        EXPECT_FALSE(chunks.count("iCCP"));
        const Bytes got = PixelsOf(run.files.at(name));
        ASSERT_EQ(got.size(), pixels.size());
        for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], pixels[i], 1) << i;
    }
    // The composite is rendered in the document's space, then converted:
    // the one layer over nothing is the layer's own pixels.
    EXPECT_EQ(PixelsOf(run.files.at("c.png")), PixelsOf(run.files.at("a.png")));
    EXPECT_TRUE(PngChunks(run.files.at("c.png")).count("sRGB"));
    // The same files for any number of threads.
    for (const char* jobs : {"1", "3"}) {
        SCOPED_TRACE(jobs);
        // Compares the files byte for byte, the JSON included, so neither pixels nor compressed
        // data may depend on the number of threads.
        EXPECT_EQ(RunOn(file, With(kEveryImage, {"-srgb", "-render", "-j", jobs})).files, run.files);
    }
}

TEST(SrgbCli, LabFromItsOwnValues) {
    // L* 100 and L* 50.2 with no chroma: white, and the grey whose Y is
    // 0.1864, 120 in sRGB, in the layer's file, the composite and the
    // merged image alike, each marked sRGB.
    Psd psd;
    psd.width = 2;
    psd.colorMode = kLabMode;
    psd.layers = {MakeLayer(0, 0, 1, 2, "a", {RawChannel({255, 128}, 0), RawChannel({128, 128}, 1),
                                              RawChannel({128, 128}, 2)})};
    psd.imageData = MergedRle({{255, 128}, {128, 128}, {128, 128}}, 2);
    // The document carries no profile, yet -srgb must convert it: Lab values already define their
    // colours.
    const ToolRun run = RunOn(BuildPsd(psd), With(kEveryImage, {"-srgb"}));
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    EXPECT_EQ(ColourNote(run), "Lab (D50) to sRGB");
    for (const char* name : {"a.png", "c.png", "g.png"}) {
        SCOPED_TRACE(name);
        const Bytes got = PixelsOf(run.files.at(name));
        // The layer has no alpha plane, so alpha is expected as 255.
        const Bytes want = {255, 255, 255, 255, 120, 120, 120, 255};
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1) << i;
        EXPECT_TRUE(PngChunks(run.files.at(name)).count("sRGB"));
    }
}

TEST(SrgbCli, WithoutAProfileOrWithARefusedOneNothingIsConverted) {
    ByteWriter claimed;  // 2^32 - 1 bytes claimed, 16 there
    // Only 16 bytes can be read, fewer than a header, so the note differs from that of the
    // 300-byte profile below, which has its header and is merely shorter than that header states.
    claimed.Append(std::string("8BIM")).U16(1039).U16(0).U32(0xFFFFFFFFu).Fill(16, 0x41);
    Bytes cut = LinearRgbProfile();
    cut.resize(300);
    struct Case {
        const char* what;
        Bytes file;
        std::string note;
    };
    const Case cases[] = {
        {"no profile", TwoPixelDocument({}), "none (no profile)"},
        {"CMYK without a profile", TwoPixelDocument({}, kCmykMode), "none (no profile)"},
        {"a claimed length of 2^32 - 1", TwoPixelDocument(claimed.bytes()),
         "none (profile refused: shorter than its header)"},
        {"a profile cut short", TwoPixelDocument(ImageResource(1039, cut)), "none (profile refused: cut short)"},
        {"a grey profile in an RGB document", TwoPixelDocument(ImageResource(1039, LinearGreyProfile())),
         "none (profile refused: not of the document's colour space)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ToolRun plain = RunOn(c.file, With(kEveryImage, {"-full"}));
        // Both options are given, and the note must be the refusal, not "kept": a profile that
        // cannot be used is not embedded either.
        const ToolRun run = RunOn(c.file, With(kEveryImage, {"-srgb", "-keep-profile"}));
        EXPECT_EQ(run.result.status, 0);
        EXPECT_EQ(run.result.out, plain.result.out);
        EXPECT_EQ(run.result.err, "");
        EXPECT_EQ(ColourNote(run), c.note);
        for (const char* name : {"a.png", "c.png", "g.png"}) {
            SCOPED_TRACE(name);
            ASSERT_TRUE(run.files.count(name));
            // Byte equality covers the chunks as well as the pixels, so no file may gain a profile
            // or an sRGB mark. m.json is left out because its note differs.
            EXPECT_EQ(run.files.at(name), plain.files.at(name));
        }
    }
}

}  // namespace
}  // namespace varnock::test
