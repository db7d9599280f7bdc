// The document's patterns: their blocks read ahead of the channel data,
// decoded as stored, damaged ones left out; tiles painted with scale and
// phase; pattern fill layers through the binary, from a file and a pipe.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "psd/PsdDocument.h"
#include "render/Pattern.h"
#include "tests/PatternBuilder.h"
#include "tests/PsdBuilder.h"
#include "tests/TestSupport.h"

namespace varnock::test {
namespace {

namespace fs = std::filesystem;

// A 2 x 1 RGB document: a pixel layer, then a pattern fill, then `blocks`
// after the layers.
Psd FillDocument(const Bytes& fillBlock, const Bytes& blocks, uint32_t width = 2, uint32_t height = 1) {
    Psd psd;
    psd.width = width;
    psd.height = height;
    // One opaque pixel of colour 10, 20, 30. The reading tests below look for the 10 again to show
    // that the channel data were read from the right place.
    Layer pixels = MakeLayer(0, 0, 1, 1, "pixels",
                             {RawChannel({255}, -1), RawChannel({10}, 0), RawChannel({20}, 1), RawChannel({30}, 2)});
    // The fill has an empty rectangle and no channels, so whatever it shows must come from the
    // pattern that its record block names.
    Layer fill = MakeLayer(0, 0, 0, 0, "fill", {});
    fill.afterName = fillBlock;
    psd.layers = {pixels, fill};
    psd.blocksAfter = blocks;
    return psd;
}

// Loads `file` as the renderer does, from a seekable stream (a temporary
// file) or a pipe.
void LoadForRendering(PsdDocument& document, const Bytes& file, bool pipeInput = false, bool readPatterns = true) {
    // Both flags must be set before the reading starts, as ReadUntilChannelData below already acts
    // on them. ASSERT macros return from this function alone, so a caller carries on after a
    // failure here and must check what it uses.
    document.full = true;
    document.readPatterns = readPatterns;
    std::FILE* stream = nullptr;
    if (pipeInput) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        // The whole file is written before anything reads from the pipe, so a larger one would
        // block in write for good.
        ASSERT_LT(file.size(), size_t{60000});  // within a pipe's buffer
        ASSERT_EQ(write(fds[1], file.data(), file.size()), static_cast<ssize_t>(file.size()));
        // With the write end still open, a read past the last byte would wait instead of meeting
        // the end of the file.
        close(fds[1]);
        // The stream takes over the descriptor, so the one fclose below serves both kinds of
        // input.
        stream = fdopen(fds[0], "rb");
    } else {
        stream = std::tmpfile();
        ASSERT_NE(stream, nullptr);
        std::fwrite(file.data(), 1, file.size(), stream);
        // Moves back to the first byte; C also requires a repositioning between writing to a
        // stream and reading from it.
        std::rewind(stream);
    }
    ASSERT_NE(stream, nullptr);
    BigEndianReader in(stream);
    const bool read = document.ReadUntilChannelData(in);
    // Layers are read in index order, the order their channel data have in the file. After a
    // failed read the loop is skipped, as layerCount can't be relied on then.
    for (int32_t i = 0; read && i < document.layerCount; ++i) document.ReadLayerChannelData(in, i, false, true);
    std::fclose(stream);
    // Checked after fclose, so that a failed read doesn't leave the stream open.
    ASSERT_TRUE(read);
}

// Returns n samples rising by `step` and wrapping at 256: Ramp(6, 10, 7) is 10, 17, 24, 31, 38,
// 45.
Bytes Ramp(size_t n, uint8_t start, uint8_t step) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(start + i * step);
    return b;
}

// Samples of a 16-bit plane, big-endian, from 8-bit values times 257.
Bytes Wide(const Bytes& narrow) {
    Bytes b;
    // v * 257 is v * 256 + v, so both bytes equal v: 10 becomes 0x0A0A, and byte order can't show
    // in the result.
    for (uint8_t v : narrow) b.insert(b.end(), {v, v});
    return b;
}

TEST(PatternBlocks, DecodedAsStoredRawAndRleGreyAndRgbWithAlpha) {
    // Six samples make a 3 x 2 plane. The planes differ from each other, so channels stored in the
    // wrong order would fail.
    const Bytes r = Ramp(6, 10, 7), g = Ramp(6, 100, 3), b = Bytes(6, 77), a = {0, 255, 255, 128, 64, 255};
    // The array has three samples for the lower row of a 3 x 2 pattern. The upper row, which no
    // array covers, is expected as zeros: 0, 0, 0, 5, 6, 7.
    PatternSpec offset = MakePattern(1, 3, 2, "offset", {r});
    offset.arrays[0] = PatternPlane({5, 6, 7}, 3, 1);
    offset.arrays[0].rect[0] = 1;  // the array covers the second row alone
    offset.arrays[0].rect[2] = 2;
    // Made without planes, as the one array is added by hand at 16 bits: twelve bytes for six
    // samples.
    PatternSpec wide = MakePattern(1, 3, 2, "wide", {});
    wide.arrays.push_back(PatternPlane(Wide(r), 3, 2, 0, 16));
    struct Case {
        const char* what;
        PatternSpec spec;
        std::vector<Bytes> colour;
        // Left empty where the pattern stores no alpha; the decoded alpha must then be empty too,
        // not a plane of 255s.
        Bytes alpha;
        int depth;
    } cases[] = {
        {"rgb raw", MakePattern(3, 3, 2, "rgb raw", {r, g, b}), {r, g, b}, {}, 8},
        {"rgb rle", MakePattern(3, 3, 2, "rgb rle", {r, g, b}, 1), {r, g, b}, {}, 8},
        {"rgb rle, alpha as the user mask", MakePattern(3, 3, 2, "rgba", {r, g, b}, 1, a), {r, g, b}, a, 8},
        {"grey raw, alpha as the sheet mask", MakePattern(1, 3, 2, "grey", {g}, 0, a, 25), {g}, a, 8},
        {"grey, alpha right after it", MakePattern(1, 3, 2, "grey 1", {g}, 1, a, 1), {g}, a, 8},
        {"array within the rectangle", offset, {{0, 0, 0, 5, 6, 7}}, {}, 8},
        {"16 bits", wide, {Wide(r)}, {}, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PsdDocument document;
        LoadForRendering(document, BuildPsd(FillDocument(PatternFillBlock(c.spec.id),
                                                         PatternsBlock({PatternBytes(c.spec)}))));
        ASSERT_EQ(document.patterns.size(), 1u);
        const PsdPattern* p = document.FindPattern(c.spec.id);
        // Stops here on null, as the lines below read through the pointer.
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->name, "name");
        EXPECT_EQ(p->width, 3);
        EXPECT_EQ(p->height, 2);
        EXPECT_EQ(p->depth, c.depth);
        // The loop below indexes the decoded planes by the expected count, so a different count
        // has to end the test first.
        ASSERT_EQ(p->colourChannels, int(c.colour.size()));
        for (size_t i = 0; i < c.colour.size(); ++i) EXPECT_EQ(p->colour[i], c.colour[i]) << "channel " << i;
        EXPECT_EQ(p->alpha, c.alpha);
        // Read ahead, the channel data of the layers still come in order.
        EXPECT_EQ(document.layers[0].stored.colour[0], Bytes{10});
        EXPECT_TRUE(document.layers[1].hasPatternFill);
        EXPECT_EQ(document.layers[1].patternFill.id, c.spec.id);
    }
}

TEST(PatternBlocks, DamagedOnesAreLeftOutAndTheRestKept) {
    const Bytes plane = Ramp(4, 1, 1);
    const Bytes good = PatternBytes(MakePattern(1, 2, 2, "good", {plane}));
    const auto spec = [&] { return MakePattern(1, 2, 2, "bad", {plane}); };
    // 65536 x 65536 is 2^32, which wraps to 0 in 32 bits, so a size check made in that width would
    // let it pass. The samples are a table of two-byte row lengths, all zero, with no packed data
    // after it.
    PatternSpec huge = spec();  // 65536 x 65536 claimed by the array list
    huge.listRect[2] = 65536;
    huge.listRect[3] = 65536;
    huge.arrays[0].rect[2] = 65536;
    huge.arrays[0].rect[3] = 65536;
    huge.arrays[0].compression = 1;
    huge.arrays[0].samples = Bytes(2 * 65536, 0);
    // 900 million pixels claimed, with a zero length for each of the 30000 rows.
    PatternSpec large = spec();  // under the pixel limit, far beyond what its bytes decode to
    large.listRect[2] = large.listRect[3] = 30000;
    large.arrays[0].rect[2] = large.arrays[0].rect[3] = 30000;
    large.arrays[0].compression = 1;
    large.arrays[0].samples = Bytes(2 * 30000, 0);
    PatternSpec noId = spec();
    noId.id.clear();
    // The array claims 1000 bytes, more than the list around it holds, while the pattern's own
    // length stays right.
    PatternSpec arrayPastList = spec();
    arrayPastList.arrays[0].length = 1000;
    // The samples stay raw; only the compression code changes, to one that the reader doesn't
    // decode.
    PatternSpec zip = spec();
    zip.arrays[0].compression = 2;
    // Mode 3 needs three colour planes and gets two.
    PatternSpec missingChannel = MakePattern(3, 2, 2, "bad", {plane, plane});
    // Three samples are left for a 2 x 2 plane. The array's length is rewritten to agree with
    // them, so the missing sample is the only damage.
    PatternSpec shortRaw = spec();
    shortRaw.arrays[0].samples.pop_back();
    shortRaw.arrays[0].length = 23 + 3;
    // The next pattern is found by stepping over this one's length. A length that runs past the
    // block leaves no place to step to, so the good pattern behind it is lost as well.
    PatternSpec pastBlock = spec();
    pastBlock.length = 1u << 31;
    struct Case {
        const char* what;
        PatternSpec bad;
        bool goodAfter;  // a pattern after it is still found
    } cases[] = {
        {"65536 x 65536", huge, true},
        {"30000 x 30000 from 60 KB", large, true},
        {"no id", noId, true},
        {"array past the list", arrayPastList, true},
        {"zip", zip, true},
        {"a colour channel missing", missingChannel, true},
        {"raw data short", shortRaw, true},
        {"length of 2^31", pastBlock, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PsdDocument document;
        // The damaged pattern comes first, so the good one is found only if the reader can step
        // over it.
        LoadForRendering(document, BuildPsd(FillDocument(PatternFillBlock("good"),
                                                         PatternsBlock({PatternBytes(c.bad), good}))));
        EXPECT_EQ(document.FindPattern("bad"), nullptr);
        EXPECT_EQ(document.FindPattern("good") != nullptr, c.goodAfter);
        // Damage among the patterns must not disturb the return to the channel data.
        EXPECT_EQ(document.layers[0].stored.colour[0], Bytes{10});
    }
}

TEST(PatternBlocks, ReadOnlyWhenAskedForAndNamedAndTheInputCanSeek) {
    // The same pattern block goes into all the cases, so the number found depends only on the
    // record block, the flag and the input.
    const Bytes pattern = PatternsBlock({PatternBytes(MakePattern(1, 1, 1, "p", {{9}}))});
    struct Case {
        const char* what;
        // An effects block counts as a possible use of patterns even with eight zero bytes in it;
        // a block of another kind doesn't.
        Bytes recordBlock;
        bool pipeInput, readPatterns;
        size_t found;
    } cases[] = {
        {"pattern fill", PatternFillBlock("p"), false, true, 1},
        {"layer effects", InfoBlock("lfx2", Bytes(8, 0)), false, true, 1},
        {"no record names one", InfoBlock("luni", Bytes(4, 0)), false, true, 0},
        {"not asked for", PatternFillBlock("p"), false, false, 0},
        {"a pipe", PatternFillBlock("p"), true, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PsdDocument document;
        LoadForRendering(document, BuildPsd(FillDocument(c.recordBlock, pattern)), c.pipeInput, c.readPatterns);
        EXPECT_EQ(document.patterns.size(), c.found);
        // Holds whether the patterns were read or passed over, from a file and from a pipe.
        EXPECT_EQ(document.layers[0].stored.colour[0], Bytes{10});
    }
}

// 16- and 32-bit documents keep their layers in a block among the global
// ones: patterns before it and after it are both found.
TEST(PatternBlocks, AroundTheLayersBlockOfDeepDocuments) {
    Psd psd = FillDocument(PatternFillBlock("after"), PatternsBlock({PatternBytes(MakePattern(1, 1, 1, "after", {{1}}))}, "Pat2"));
    psd.depth = 16;
    // The 8-bit channels are replaced, as a 16-bit sample takes two bytes: 10, 0 is 2560 in
    // big-endian order.
    psd.layers[0].channels = {RawChannel({255, 255}, -1), RawChannel({10, 0}, 0), RawChannel({20, 0}, 1),
                              RawChannel({30, 0}, 2)};
    psd.layersBlock = "Lr16";
    // FillDocument has put "after" behind the layers block; this one goes ahead of it.
    psd.blocksBefore = PatternsBlock({PatternBytes(MakePattern(1, 1, 1, "before", {{2}}))}, "Pat2");
    PsdDocument document;
    LoadForRendering(document, BuildPsd(psd));
    // The fill names only "after", but "before" is kept too: what is read isn't narrowed to the
    // ids in use.
    EXPECT_NE(document.FindPattern("before"), nullptr);
    EXPECT_NE(document.FindPattern("after"), nullptr);
    EXPECT_EQ(document.layers[0].stored.colour[0], (Bytes{10, 0}));
}

// A pattern read from bytes, for painting.
PsdPattern Pattern(uint32_t mode, int32_t width, int32_t height, const std::vector<Bytes>& colour,
                   const Bytes& alpha = {}) {
    // The pattern goes through a whole file, so the painting tests work on what the reader really
    // produces.
    PsdDocument document;
    const PatternSpec spec = MakePattern(mode, width, height, "p", colour, 0, alpha);
    LoadForRendering(document, BuildPsd(FillDocument(PatternFillBlock("p"), PatternsBlock({PatternBytes(spec)}))));
    EXPECT_EQ(document.patterns.size(), 1u);
    // A function with a result can't use ASSERT, so a failed read gives an empty pattern instead
    // of indexing an empty list.
    return document.patterns.empty() ? PsdPattern() : document.patterns[0];
}

TEST(PatternPaint, TilesFromOriginAndPhaseAndScales) {
    // Grey columns of 0, 51, 102 over two rows, the second row 255 - those.
    const PsdPattern grey = Pattern(1, 3, 2, {{0, 51, 102, 255, 204, 153}});
    const PsdPattern stripes = Pattern(1, 2, 1, {{0, 255}});
    struct Case {
        const char* what;
        const PsdPattern& pattern;
        render::PatternTiling tiling;
        int32_t y, x;
        std::vector<float> want;  // pixels x, x + 1, ...
    } cases[] = {
        {"at the origin", grey, {}, 0, 0, {0, 0.2f, 0.4f, 0, 0.2f}},
        {"second row, left of the origin", grey, {}, 1, -2, {0.8f, 0.6f, 1, 0.8f}},
        {"rows repeat", grey, {}, 3, 0, {1, 0.8f}},
        {"phase moves the tiles right and down", grey, {100, 1, 1, 0, 0}, 1, 0, {0.4f, 0, 0.2f}},
        {"a fractional phase blends neighbours", grey, {100, 0.5, 0, 0, 0}, 0, 0, {0.2f, 0.1f, 0.3f}},
        {"the layer's origin", grey, {100, 0, 0, 5, 2}, 2, 5, {0, 0.2f}},
        // Scaled, a pixel's centre maps onto the samples' corners: at 200%
        // pixel x reads (x + 0.5) / 2 between sample k and k + 1.
        {"200%: each sample over two pixels, blended with the next", stripes, {200, 0, 0, 0, 0}, 0, 0,
         {0.25f, 0.75f, 0.75f, 0.25f, 0.25f, 0.75f, 0.75f, 0.25f}},
        {"50%: every other sample", stripes, {50, 0, 0, 0, 0}, 0, 3, {1, 1, 1}},
        // A phase far past any document is a whole number of tiles plus
        // what it moves them by: 3 x 2^990 and 2 x 2^990 move by none.
        {"a huge phase, whole tiles", grey, {100, 3 * 0x1p990, 2 * 0x1p990, 0, 0}, 1, 0, {1, 0.8f, 0.6f}},
        {"a huge negative phase, whole tiles", grey, {100, -3 * 0x1p990, -2 * 0x1p990, 0, 0}, 0, 1, {0.2f, 0.4f}},
        {"a huge phase, scaled", stripes, {200, 4 * 0x1p990, 2 * 0x1p990, 0, 0}, 0, 0, {0.25f, 0.75f, 0.75f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        render::PatternPaint paint;
        ASSERT_TRUE(paint.Prepare(c.pattern, 1));
        std::vector<float> colour(c.want.size()), alpha(c.want.size());
        float* planes[1] = {colour.data()};
        paint.Row(c.tiling, c.y, c.x, int64_t(c.want.size()), planes, alpha.data());
        for (size_t i = 0; i < c.want.size(); ++i) {
            EXPECT_NEAR(colour[i], c.want[i], 1e-5) << "pixel " << i;
            EXPECT_EQ(alpha[i], 1.0f);
        }
    }
}

TEST(PatternPaint, ExtremePhasesAndScalesReadTheTile) {
    // Finite values the file may hold: each pixel still reads the tile's
    // samples (the sanitizers see no conversion out of range).
    const PsdPattern grey = Pattern(1, 3, 2, {{0, 51, 102, 255, 204, 153}});
    const render::PatternTiling tilings[] = {
        {100, 1e300, 1e300, 0, 0},  {100, -1e300, 1e300, 7, -9}, {100, 1e300, 0.5, 0, 0},
        {1e300, 1e300, -1e300, 0, 0}, {1e-300, 1e300, 1e300, 0, 0}, {1e-300, 0, 0, INT32_MAX, INT32_MIN},
    };
    render::PatternPaint paint;
    ASSERT_TRUE(paint.Prepare(grey, 1));
    for (const render::PatternTiling& tiling : tilings) {
        SCOPED_TRACE(testing::Message() << tiling.scale << " " << tiling.phaseX << " " << tiling.phaseY);
        std::vector<float> colour(4), alpha(4);
        float* planes[1] = {colour.data()};
        for (const int32_t y : {0, -5, INT32_MAX - 1, INT32_MIN}) {
            paint.Row(tiling, y, INT32_MAX - 4, 4, planes, alpha.data());
            for (const float v : colour) EXPECT_TRUE(v >= 0 && v <= 1) << v;
        }
    }
}

TEST(PatternPaint, IntoTheDocumentsChannelsAndDepth) {
    const PsdPattern rgba = Pattern(3, 1, 1, {{255}, {0}, {0}}, {51});
    const PsdPattern grey = Pattern(1, 1, 1, {{51}});
    // Inks stored as their complement: no cyan, no magenta, 0.6 yellow and
    // half black.
    const PsdPattern cmyk = Pattern(4, 1, 1, {{255}, {255}, {102}, {128}});
    struct Case {
        const char* what;
        const PsdPattern& pattern;
        int channels, depth;
        Bytes want;  // colour planes, then alpha when the pattern has one
    } cases[] = {
        {"rgb as it is", rgba, 3, 8, {255, 0, 0, 51}},
        {"rgb to grey by luminance", rgba, 1, 8, {76, 51}},
        {"rgb to cmyk, inks stored as their complement", rgba, 4, 8, {255, 0, 0, 255, 51}},
        {"grey to rgb", grey, 3, 8, {51, 51, 51}},
        // Each channel times the black's complement: (1, 1, 0.4) x k.
        {"cmyk to rgb keeps its black", cmyk, 3, 8, {128, 128, 51}},
        {"grey at 16 bits", grey, 1, 16, {0x33, 0x33}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> storage;
        render::LayerPixels pixels;
        ASSERT_TRUE(render::PaintPattern(c.pattern, {}, render::Rect{4, 7, 5, 8}, c.channels, c.depth, storage,
                                         pixels));
        EXPECT_EQ(pixels.rect.top, 4);
        EXPECT_EQ(pixels.rect.left, 7);
        Bytes got;
        const size_t bytes = size_t(c.depth / 8);
        for (int ch = 0; ch < c.channels; ++ch) got.insert(got.end(), pixels.colour[size_t(ch)], pixels.colour[size_t(ch)] + bytes);
        if (pixels.alpha != nullptr) got.insert(got.end(), pixels.alpha, pixels.alpha + bytes);
        EXPECT_EQ(got, c.want);
    }
    std::vector<uint8_t> storage;
    render::LayerPixels pixels;
    EXPECT_FALSE(render::PaintPattern(PsdPattern(), {}, render::Rect{0, 0, 1, 1}, 3, 8, storage, pixels));
}

// ---------------------------------------------------------------------------
// Pattern fill layers through the binary.

struct Rgba {
    uint8_t r, g, b, a;
};

void ExpectPixels(const fs::path& path, const std::vector<Rgba>& want) {
    const RgbaImage image = DecodeRgba(path);
    ASSERT_TRUE(image.ok) << image.error;
    // Widened before multiplying, so a large image can't wrap to the expected count. The pixels
    // are in row order.
    ASSERT_EQ(size_t{image.width} * image.height, want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        const uint8_t* got = image.pixels.data() + 4 * i;
        EXPECT_NEAR(got[3], want[i].a, 1) << "pixel " << i;
        // Colour has no meaning under zero alpha, so it isn't compared there.
        if (want[i].a == 0) continue;
        EXPECT_NEAR(got[0], want[i].r, 1) << "pixel " << i;
        EXPECT_NEAR(got[1], want[i].g, 1) << "pixel " << i;
        EXPECT_NEAR(got[2], want[i].b, 1) << "pixel " << i;
    }
}

// A 3 x 2 document: a pixel layer at (0, 0), a 2 x 1 RGB pattern of red and
// blue filled over it, half of its alpha in the second sample.
Psd PatternFillComposite(const Bytes& fillBlock) {
    Psd psd = FillDocument(fillBlock,
                           PatternsBlock({PatternBytes(MakePattern(3, 2, 1, "rb", {{255, 0}, {0, 0}, {0, 255}}, 1,
                                                                   {255, 128}))}),
                           3, 2);
    return psd;
}

TEST(PatternFillCli, CompositeTilesThePatternOverTheDocument) {
    const Rgba red{255, 0, 0, 255}, halfBlue{0, 0, 255, 128}, under{10, 20, 30, 255}, clear{0, 0, 0, 0};
    // Where half the blue lies over the pixel layer: (10, 20, 30) mixed half way.
    const Rgba blueOver{5, 10, 143, 255};
    // The blue of blueOver is 30 * (1 - 128/255) + 255 * 128/255 = 142.9, so 143. A phase of one
    // pixel puts the blue sample in column 0, over the pixel layer in the upper row and over
    // nothing in the lower.
    struct Case {
        const char* what;
        Bytes fill;
        // Two rows of three. The tile is two wide, so the third column starts it again.
        std::vector<Rgba> want;
    } cases[] = {
        {"at the origin", PatternFillBlock("rb"), {red, halfBlue, red, red, halfBlue, red}},
        {"phase of one pixel", PatternFillBlock("rb", 100, true, 1, 0), {blueOver, red, halfBlue, halfBlue, red, halfBlue}},
        {"an unknown pattern draws nothing", PatternFillBlock("none"), {under, clear, clear, clear, clear, clear}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir("pattern-cli");
        ASSERT_TRUE(WriteFile((dir.path() / "in.psd").string(), BuildPsd(PatternFillComposite(c.fill))));
        const RunResult run = RunTool({"-composite", "c.png", "in.psd"}, dir.path(), dir.path());
        // A fill whose pattern can't be found is no error: the run still ends with 0.
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        ExpectPixels(dir.path() / "c.png", c.want);
    }
}

// A pattern's claimed size costs no memory beyond what its bytes can make.
TEST(PatternFillCli, ClaimedSizesAllocateNothing) {
    // A 2 x 2 pattern whose list and array both claim 30000 x 30000, backed by 60000 zero bytes of
    // row lengths.
    PatternSpec large = MakePattern(1, 2, 2, "p", {Bytes(4, 0)});
    large.listRect[2] = large.listRect[3] = 30000;
    large.arrays[0].rect[2] = large.arrays[0].rect[3] = 30000;
    large.arrays[0].compression = 1;
    large.arrays[0].samples = Bytes(2 * 30000, 0);
    TempDir dir("pattern-large");
    const Psd psd = FillDocument(PatternFillBlock("p"), PatternsBlock({PatternBytes(large)}));
    ASSERT_TRUE(WriteFile((dir.path() / "in.psd").string(), BuildPsd(psd)));
    const RunResult run = RunTool({"-composite", "c.png", "in.psd"}, dir.path(), dir.path());
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    // The limit is 64 MiB; a plane of the claimed size, filled at one byte a pixel, would take
    // about 900 MB.
    EXPECT_LT(run.peakKiB, 64 * 1024) << "peak memory in KiB";
}

// Read through a pipe, the patterns are not reached before the layers are
// composited: the fill draws nothing, and the run ends as from a file.
TEST(PatternFillCli, PipedInputHasNoPatternsAndRunsToTheEnd) {
    TempDir dir("pattern-pipe");
    ASSERT_TRUE(WriteFile((dir.path() / "in.psd").string(), BuildPsd(PatternFillComposite(PatternFillBlock("rb")))));
    // Input through cat is a real pipe, whereas a plain redirection from the file could still
    // seek. The shell reports the status of the last command in the pipeline, which is the binary.
    const std::string command = "cd '" + dir.path().string() + "' && cat in.psd | '" + VARNOCK_BINARY +
                                "' -composite c.png /dev/stdin > out.txt 2> err.txt";
    const int status = std::system(command.c_str());
    // The exit code means something only if the shell ended normally.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const Rgba under{10, 20, 30, 255}, clear{0, 0, 0, 0};
    // The same document as the case at the origin above, but here only the pixel layer shows, as
    // with an unknown pattern.
    ExpectPixels(dir.path() / "c.png", {under, clear, clear, clear, clear, clear});
}

}  // namespace
}  // namespace varnock::test
