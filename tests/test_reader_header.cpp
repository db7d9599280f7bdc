// Loading a PSD file: the header and its signature, the two skipped
// sections, the layer table's bounds, and emptying and reusing a document.

#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "psd/PsdDocument.h"
#include "tests/PsdBuilder.h"

namespace varnock::test {
namespace {

// Open file descriptors of this process: a load must close what it opens.
int OpenDescriptors() {
    // The count includes the "." and ".." entries and the descriptor opendir itself holds, so it
    // is higher than the real number by the same amount on each call. Compare two results with
    // each other, and don't read one as an absolute number.
    int count = 0;
    DIR* dir = opendir("/proc/self/fd");
    // Where /proc is not mounted, the counts before and after a load are both -1 and compare
    // equal.
    if (dir == nullptr) return -1;
    while (readdir(dir) != nullptr) ++count;
    closedir(dir);
    return count;
}

// Googletest builds a new fixture object for each test, so each test has a directory of its own
// and can reuse file names from the others. These tests go through real paths because opening and
// closing the input is part of what they check.
class LoadFromFile : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X's in place, so the pattern has to be a writable, terminated
        // string and holds the real directory name afterwards.
        std::string pattern = (std::filesystem::temp_directory_path() / "varnock-header-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        // Set after the assertion: if mkdtemp fails, SetUp returns with dir_ still empty and the
        // test body is not run.
        dir_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // EXPECT is used because the function returns a value, and ASSERT needs a void function. A
    // failed write is reported, and the load that follows then fails as well.
    std::string Write(const std::string& name, const Bytes& bytes) {
        const std::string path = dir_ + "/" + name;
        EXPECT_TRUE(WriteFile(path, bytes));
        return path;
    }

    std::string dir_;
};

// Green and blue are fixed at 0x22 and 0x33, so a red of 0x11 reads back as 0xFF112233. There is
// no alpha channel, which makes the top byte 0xFF.
Bytes OneLayerFile(const std::string& name, uint8_t red) {
    Psd psd;
    psd.layers = {MakeLayer(0, 0, 1, 1, name, {RawChannel({red}), RawChannel({0x22}), RawChannel({0x33})})};
    return BuildPsd(psd);
}

// The file with its two skipped sections replaced by `sections`.
Bytes WithSections(const Bytes& file, const Bytes& sections) {
    // The header takes 26 bytes, and the next 8 are the two section lengths. This holds only for a
    // `file` whose two sections are empty; with data in them, the tail would begin inside a
    // section.
    Bytes out(file.begin(), file.begin() + 26);
    out.insert(out.end(), sections.begin(), sections.end());
    out.insert(out.end(), file.begin() + 26 + 8, file.end());
    return out;
}

// The header fields are left out on purpose, since they outlast both Free and a failed load.
void ExpectEmpty(const PsdDocument& document) {
    EXPECT_EQ(document.layers, nullptr);
    EXPECT_EQ(document.layerCount, 0);
    EXPECT_FALSE(document.loaded);
}

TEST_F(LoadFromFile, SignatureDecidesTheLoad) {
    const Bytes complete = OneLayerFile("Only", 0x11);
    const Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 0x0D, 'I', 'H', 'D', 'R'};
    Bytes wrongSignature = complete;
    // Four bytes are overwritten and the rest stays a complete file, so a refusal can come from
    // the signature alone.
    std::memcpy(wrongSignature.data(), "8BPB", 4);
    Bytes lowercase = complete;
    std::memcpy(lowercase.data(), "8bps", 4);
    struct Case {
        const char* name;
        Bytes bytes;
        bool loads;
    };
    const Case cases[] = {
        {"a complete file", complete, true},
        {"an empty file", {}, false},
        {"three bytes of the signature", {'8', 'B', 'P'}, false},
        {"a PNG file", png, false},
        {"8BPB", wrongSignature, false},
        {"8bps", lowercase, false},
        // A short header still loads; the file then ends where the section
        // lengths would be, so the canvas becomes the one layer, never decoded.
        {"the signature alone", {'8', 'B', 'P', 'S'}, true},
        {"the 26 header bytes alone", Truncated(complete, 26), true},
        {"the header and both section lengths", Truncated(complete, 34), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Write("case.psd", c.bytes);
        // Counted after Write, so that a difference can come from Load alone.
        const int descriptors = OpenDescriptors();
        // A new document for each case, so that ExpectEmpty sees what this load left and not the
        // result of an earlier one.
        PsdDocument document;
        EXPECT_EQ(document.Load(path.c_str()), c.loads);
        EXPECT_EQ(OpenDescriptors(), descriptors) << "the input file was left open";
        if (!c.loads) {
            ExpectEmpty(document);
            continue;
        }
        EXPECT_TRUE(document.loaded);
        ASSERT_EQ(document.layerCount, 1);
        // Of the cases that load, just the complete file has this size. The two with an altered
        // signature have it too, but they have already left through the continue above.
        if (c.bytes.size() == complete.size()) {
            EXPECT_STREQ(document.layers[0].name, "Only");
            ASSERT_TRUE(document.layers[0].pixels);
            EXPECT_EQ(document.layers[0].pixels.data()[0], 0xFF112233u);
        } else {
            EXPECT_STREQ(document.layers[0].name, "");
            EXPECT_FALSE(document.layers[0].pixels);
        }
    }
}

TEST_F(LoadFromFile, PathsThatDoNotOpenAsAFile) {
    // On Linux a directory can be opened for reading and then fails at the first read, so this
    // path also checks that a descriptor is closed after a failure past the open.
    for (const std::string& path : {dir_ + "/missing.psd", dir_, std::string()}) {
        SCOPED_TRACE("'" + path + "'");
        const int descriptors = OpenDescriptors();
        PsdDocument document;
        EXPECT_FALSE(document.Load(path.c_str()));
        EXPECT_EQ(OpenDescriptors(), descriptors);
        ExpectEmpty(document);
    }
}

TEST_F(LoadFromFile, HeaderFieldsAreAcceptedWhateverTheySay) {
    Psd psd;
    psd.version = 2;
    psd.channels = 1;
    // Each byte of the height and width differs, so a wrong byte order shows: 0x00010203 reversed
    // would read 0x03020100.
    psd.height = 0x00010203;
    psd.width = 0x00040506;
    psd.depth = 16;
    psd.colorMode = 1;
    // One byte is stored for the single sample although the depth field says 16, and the test
    // expects it whole as red. Green and blue have no channel and stay 0, giving 0xFF800000.
    psd.layers = {MakeLayer(0, 0, 1, 1, "Gray", {RawChannel({0x80})})};
    PsdDocument document;
    // The temporary path string lives until the end of the full expression, so the pointer from
    // c_str() is valid throughout Load.
    ASSERT_TRUE(document.Load(Write("gray.psd", BuildPsd(psd)).c_str()));
    EXPECT_EQ(std::memcmp(document.signature, "8BPS", 4), 0);
    EXPECT_EQ(document.version, 2);
    EXPECT_EQ(document.channels, 1);
    EXPECT_EQ(document.height, 0x00010203u);
    EXPECT_EQ(document.width, 0x00040506u);
    EXPECT_EQ(document.depth, 16);
    EXPECT_EQ(document.colorMode, 1);
    ASSERT_EQ(document.layerCount, 1);
    EXPECT_EQ(document.layers[0].pixels.data()[0], 0xFF800000u);
}

// The canvas edges come straight from the header: the height 0x00010203 (66051) becomes bottom and
// the width 0x00040506 (263430) becomes right, with top and left 0. No pixel buffer is made for
// it.
TEST_F(LoadFromFile, FileEndingAfterTheHeaderGivesTheUndecodedCanvasLayer) {
    Psd psd;
    psd.channels = 4;
    psd.height = 0x00010203;
    psd.width = 0x00040506;
    PsdDocument document;
    ASSERT_TRUE(document.Load(Write("header.psd", Truncated(BuildPsd(psd), 26)).c_str()));
    ASSERT_EQ(document.layerCount, 1);
    const PsdLayer& canvas = document.layers[0];
    EXPECT_EQ(canvas.top, 0);
    EXPECT_EQ(canvas.left, 0);
    EXPECT_EQ(canvas.bottom, 0x00010203);
    EXPECT_EQ(canvas.right, 0x00040506);
    EXPECT_EQ(canvas.channelCount, 4);
    EXPECT_FALSE(canvas.pixels);
}

TEST_F(LoadFromFile, SkippedSections) {
    const Bytes file = OneLayerFile("After", 0x44);
    struct Case {
        const char* name;
        Bytes sections;
        bool layerFound;  // false: the skip ran to the end of the file
    };
    // The odd lengths 3 and 5 show that these sections are not padded. A length with the top bit
    // set is passed over as if it were 0. The last case writes just the first length: the data
    // would start at byte 30, and skipping the whole file's size from there ends past the end.
    const Case cases[] = {
        {"both empty", ByteWriter().U32(0).U32(0).bytes(), true},
        {"3 and 5 bytes", ByteWriter().U32(3).Append(std::string("abc")).U32(5).Fill(5, 0xFF).bytes(), true},
        {"colour mode data of 768 bytes", ByteWriter().U32(768).Fill(768, 7).U32(0).bytes(), true},
        {"length 80000000 skips nothing", ByteWriter().U32(0x80000000).U32(0).bytes(), true},
        {"length FFFFFFFF skips nothing", ByteWriter().U32(0).U32(0xFFFFFFFF).bytes(), true},
        {"length past the end of the file", ByteWriter().U32(0).U32(0x7FFFFFFF).bytes(), false},
        {"length just past the end of the file", ByteWriter().U32(static_cast<uint32_t>(file.size())).bytes(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PsdDocument document;
        ASSERT_TRUE(document.Load(Write("sections.psd", WithSections(file, c.sections)).c_str()));
        ASSERT_EQ(document.layerCount, 1);
        if (c.layerFound) {
            EXPECT_STREQ(document.layers[0].name, "After");
            ASSERT_TRUE(document.layers[0].pixels);
            EXPECT_EQ(document.layers[0].pixels.data()[0], 0xFF442233u);
        } else {
            // With nothing left where the layer section would be, the load falls back to the
            // canvas layer and marks the document as having the merged image alone.
            EXPECT_TRUE(document.mergedImageOnly);
            EXPECT_FALSE(document.layers[0].pixels);
        }
    }
}

TEST_F(LoadFromFile, GetLayerBounds) {
    PsdDocument document;
    // An unloaded document has no table, so even index 0 must give null.
    EXPECT_EQ(document.GetLayer(0), nullptr);
    EXPECT_EQ(document.GetLayer(-1), nullptr);

    Psd psd;
    psd.layers = {MakeLayer(0, 0, 1, 1, "A", {}), MakeLayer(0, 0, 1, 1, "B", {})};
    ASSERT_TRUE(document.Load(Write("two.psd", BuildPsd(psd)).c_str()));
    ASSERT_EQ(document.layerCount, 2);
    EXPECT_EQ(document.GetLayer(0), &document.layers[0]);
    EXPECT_EQ(document.GetLayer(1), &document.layers[1]);
    // Index 2 is the first one past a table of two. The extreme values would give a wild address
    // if the index were used before it was compared.
    for (const int32_t index : {-1, 2, 3, INT32_MIN, INT32_MAX}) EXPECT_EQ(document.GetLayer(index), nullptr) << index;
}

TEST_F(LoadFromFile, FreeEmptiesAndMayBeRepeated) {
    PsdDocument fresh;
    fresh.Free();
    fresh.Free();
    ExpectEmpty(fresh);

    Psd psd;
    // An easily recognised width, checked after Free to show that the header fields are kept.
    psd.width = 7;
    psd.layers = {MakeLayer(0, 0, 1, 1, "A", {RawChannel({1})})};
    PsdDocument document;
    ASSERT_TRUE(document.Load(Write("one.psd", BuildPsd(psd)).c_str()));
    document.Free();
    ExpectEmpty(document);
    EXPECT_EQ(document.GetLayer(0), nullptr);
    EXPECT_EQ(document.width, 7u) << "the header fields stay";
    document.Free();
    ExpectEmpty(document);
}

TEST_F(LoadFromFile, ASecondLoadReplacesTheFirst) {
    Psd layered;
    // The first layer is raw and two pixels wide, the second is RLE and one pixel, so one document
    // covers both decoders. The second pixel of the first layer takes the second sample of each
    // plane, 2, 4 and 6, giving 0xFF020406.
    layered.layers = {MakeLayer(0, 0, 1, 2, "One", {RawChannel({1, 2}), RawChannel({3, 4}), RawChannel({5, 6})}),
                      MakeLayer(0, 0, 1, 1, "Two", {RleChannel({7}, 1), RleChannel({8}, 1), RleChannel({9}, 1)})};
    Psd merged;
    merged.layerSection = false;
    merged.width = 2;
    merged.imageData = MergedRle({{0xA1, 0xA2}, {0xB1, 0xB2}, {0xC1, 0xC2}}, 2);
    const std::string layeredPath = Write("layered.psd", BuildPsd(layered));
    const std::string mergedPath = Write("merged.psd", BuildPsd(merged));
    // Four bytes are just enough to fill the signature field, which is why "text" can be read back
    // after the refusal.
    const std::string textPath = Write("text.psd", {'t', 'e', 'x', 't'});

    auto expectLayered = [](const PsdDocument& document) {
        ASSERT_EQ(document.layerCount, 2);
        EXPECT_EQ(document.layers[0].pixels.data()[1], 0xFF020406u);
        ASSERT_TRUE(document.layers[1].pixels);
        EXPECT_EQ(document.layers[1].pixels.data()[0], 0xFF070809u);
    };
    auto expectMerged = [](const PsdDocument& document) {
        ASSERT_EQ(document.layerCount, 1);
        EXPECT_STREQ(document.layers[0].name, "");
        ASSERT_EQ(document.layers[0].pixels.size(), 2u);
        EXPECT_EQ(document.layers[0].pixels.data()[1], 0xFFA2B2C2u);
    };

    // One document goes through all the loads. The layer count goes from 1 to 2 and back, so a
    // table, a name or a buffer left from the load before would show in the next check.
    PsdDocument document;
    ASSERT_TRUE(document.Load(mergedPath.c_str()));
    expectMerged(document);
    ASSERT_TRUE(document.Load(layeredPath.c_str()));
    expectLayered(document);
    ASSERT_TRUE(document.Load(mergedPath.c_str()));
    expectMerged(document);
    ASSERT_TRUE(document.Load(layeredPath.c_str()));
    // A failed load leaves the document empty, with the header fields it read.
    EXPECT_FALSE(document.Load(textPath.c_str()));
    ExpectEmpty(document);
    EXPECT_EQ(std::memcmp(document.signature, "text", 4), 0);
    EXPECT_FALSE(document.Load((dir_ + "/missing.psd").c_str()));
    ExpectEmpty(document);
    ASSERT_TRUE(document.Load(layeredPath.c_str()));
    expectLayered(document);
}

}  // namespace
}  // namespace varnock::test
