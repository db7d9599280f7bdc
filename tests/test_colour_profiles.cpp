// The document's ICC profile: read from image resource 1039 with the
// reader's bounds, named by its description tag, and used by the colour
// conversion. The profiles are lcms2's own, made by the test.

#include <gtest/gtest.h>
#include <lcms2.h>

#include <cstdint>
#include <string>
#include <vector>

#include "psd/IccProfile.h"
#include "psd/PsdDocument.h"
#include "tests/PsdBuilder.h"
#include "tests/TestSupport.h"

namespace varnock::test {
namespace {

// A profile's bytes as lcms2 writes them.
Bytes SavedProfile(cmsHPROFILE profile) {
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    Bytes bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    return bytes;
}

Bytes SrgbProfile() { return SavedProfile(cmsCreate_sRGBProfile()); }

Bytes Joined(Bytes first, const Bytes& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// A 1 x 1 RGB document whose resources hold `resources`.
Bytes DocumentWithResources(const Bytes& resources) {
    Psd psd;
    psd.imageResources = resources;
    psd.layers = {MakeLayer(0, 0, 1, 1, "a", {RawChannel({1}, 0), RawChannel({2}, 1), RawChannel({3}, 2)})};
    return BuildPsd(psd);
}

uint32_t U32At(const Bytes& bytes, size_t at) {
    return uint32_t{bytes[at]} << 24 | uint32_t{bytes[at + 1]} << 16 | uint32_t{bytes[at + 2]} << 8 | bytes[at + 3];
}

void PutU32(Bytes& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

// The tag table entry of `signature`: its position in the profile.
size_t TagEntry(const Bytes& profile, const char* signature) {
    const uint32_t count = U32At(profile, 128);
    for (size_t i = 0; i < count; ++i) {
        const size_t at = 132 + i * 12;
        if (std::string(profile.begin() + at, profile.begin() + at + 4) == signature) return at;
    }
    return 0;
}

TEST(IccProfileReading, ResourceReadUnderEveryReadingMode) {
    const Bytes profile = SrgbProfile();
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
    PsdDocument unasked;
    unasked.full = true;
    LoadBytes(unasked, file);
    EXPECT_FALSE(unasked.iccProfile.Present());
}

TEST(IccProfileReading, ClaimedLengthBeyondTheFileKeepsWhatIsThere) {
    // A resource claiming 2^32 - 1 bytes, the file ending 20 bytes in.
    ByteWriter w;
    w.Append(std::string("8BIM")).U16(1039).U16(0).U32(0xFFFFFFFFu).Fill(20, 7);
    Psd psd;
    psd.imageResources = w.bytes();
    psd.layerSection = false;
    const Bytes file = BuildPsd(psd);
    PsdDocument document;
    document.full = true;
    document.readProfile = true;
    LoadBytes(document, file);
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
    tag.Append(std::string("desc")).U32(0).U32(static_cast<uint32_t>(name.size() + 1)).Append(name).U8(0);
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
    const Damage damages[] = {
        {"tag offset past the end", entry + 4, 0xFFFFFFF0u},
        {"tag length past the end", entry + 8, 0xFFFFFFF0u},
        {"tag count past the table", 128, 0x7FFFFFFFu},
        {"text offset past the tag", offset + 24, 0xFFFFFFF0u},
        {"text length past the tag", offset + 20, 0xFFFFFFF0u},
    };
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.what);
        Bytes damaged = v2;
        PutU32(damaged, damage.at, damage.value);
        EXPECT_EQ(IccProfileDescription(damaged.data(), damaged.size()), "");
    }
    EXPECT_EQ(IccProfileDescription(v2.data(), 100), "");
}

TEST(IccProfileDescription, ChunkNames) {
    EXPECT_EQ(IccChunkName("sRGB IEC61966-2.1"), "sRGB IEC61966-2.1");
    EXPECT_EQ(IccChunkName("  two  spaces  "), "two spaces");
    EXPECT_EQ(IccChunkName(""), "ICC profile");
    EXPECT_EQ(IccChunkName(std::string(100, 'x')), std::string(79, 'x'));
}

}  // namespace
}  // namespace varnock::test
