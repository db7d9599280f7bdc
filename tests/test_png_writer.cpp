// The PNG writer, checked by reading its files back through libpng's read
// API: the image header, the chunks, the pixels, and what a full disk does.

#include <gtest/gtest.h>
#include <png.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "tests/PsdBuilder.h"
#include "tests/TestSupport.h"
#include "writers/AtomicFile.h"
#include "writers/PngWriter.h"

namespace varnock::test {
namespace {

namespace fs = std::filesystem;

// The chunk types in file order, read straight from the bytes.
std::vector<std::string> ChunkTypes(const Bytes& file) {
    std::vector<std::string> types;
    size_t at = 8;
    while (at + 12 <= file.size()) {
        const uint32_t length = uint32_t{file[at]} << 24 | uint32_t{file[at + 1]} << 16 | uint32_t{file[at + 2]} << 8 |
                                uint32_t{file[at + 3]};
        types.emplace_back(file.begin() + static_cast<long>(at) + 4, file.begin() + static_cast<long>(at) + 8);
        at += 12 + size_t{length};
    }
    if (at != file.size()) types.emplace_back("<trailing bytes>");
    return types;
}

// Closed means the descriptor no longer exists.
bool IsClosed(int fd) { return fcntl(fd, F_GETFD) == -1 && errno == EBADF; }

// Red, green, blue, alpha bytes for a width x height image, each pixel's
// bytes different from its neighbours'.
Bytes Pattern(int width, int height, uint32_t seed) {
    std::mt19937 random(seed);
    Bytes b(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    for (uint8_t& v : b) v = static_cast<uint8_t>(random());
    return b;
}

// ---------------------------------------------------------------------------

TEST(PngWriter, ReadsBackAsEightBitRgbaWithTheSamePixels) {
    struct Case {
        const char* name;
        int width, height;
        Bytes pixels;
    };
    const Case cases[] = {
        {"1x1", 1, 1, {0x10, 0x80, 0xF0, 0x7F}},
        // Row 0 is the top row; the alpha-0 pixels keep their colour.
        {"3x2 with clear pixels", 3, 2,
         {255, 0, 0, 255, 0, 255, 0, 0, 0, 0, 255, 128, 12, 34, 56, 0, 200, 100, 50, 1, 255, 255, 255, 0}},
        {"300x1", 300, 1, Pattern(300, 1, 1)},
        {"1x300", 1, 300, Pattern(1, 300, 2)},
        // Large and noisy: the data take several IDAT chunks.
        {"256x256 noise", 256, 256, Pattern(256, 256, 3)},
    };
    TempDir dir("png");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir.path() / "layer.png";
        std::FILE* stream = std::fopen(path.c_str(), "wb");
        ASSERT_NE(stream, nullptr);
        const int fd = fileno(stream);
        ASSERT_TRUE(WritePng(c.height, c.width, c.pixels.data(), stream));
        EXPECT_FALSE(IsClosed(fd)) << "the caller closes the stream";
        ASSERT_EQ(std::fclose(stream), 0);

        const Bytes file = ReadFile(path);
        const DecodedPng png = DecodePng(file);
        ASSERT_TRUE(png.ok) << png.error;
        EXPECT_EQ(png.width, static_cast<png_uint_32>(c.width));
        EXPECT_EQ(png.height, static_cast<png_uint_32>(c.height));
        EXPECT_EQ(png.bitDepth, 8);
        EXPECT_EQ(png.colorType, PNG_COLOR_TYPE_RGB_ALPHA);
        EXPECT_EQ(png.interlace, PNG_INTERLACE_NONE);
        EXPECT_EQ(png.compression, PNG_COMPRESSION_TYPE_BASE);
        EXPECT_EQ(png.filter, PNG_FILTER_TYPE_BASE);
        EXPECT_EQ(png.rows, c.pixels);

        const std::vector<std::string> chunks = ChunkTypes(file);
        ASSERT_GE(chunks.size(), 3u);
        EXPECT_EQ(chunks.front(), "IHDR");
        EXPECT_EQ(chunks.back(), "IEND");
        for (size_t i = 1; i + 1 < chunks.size(); ++i) EXPECT_EQ(chunks[i], "IDAT") << "chunk " << i;
    }
}

// libpng flushes without looking at the result: a small image meets a full
// disk only at the commit, which says so.
TEST(PngWriter, ASmallImageOnAFullDiskFailsAtTheCommit) {
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "/dev/full is not available here";
    TempDir dir("png");
    const fs::path full = dir.path() / "full.png";
    fs::create_symlink("/dev/full", full);
    const Bytes pixels = {1, 2, 3, 4, 5, 6, 7, 8};
    AtomicFile file;
    ASSERT_TRUE(file.Begin(full.c_str()));
    EXPECT_TRUE(WritePng(1, 2, pixels.data(), file.Stream()));
    EXPECT_FALSE(file.Commit());
    EXPECT_EQ(fs::read_symlink(full), "/dev/full");
}

// ---------------------------------------------------------------------------
// Through the tool itself: a libpng error ends the process.

Layer RgbaLayer(const std::string& name, int width, int height, const Bytes& rgba) {
    Bytes planes[4];
    for (size_t i = 0; i < rgba.size(); i += 4) {
        planes[0].push_back(rgba[i + 3]);
        for (int c = 0; c < 3; ++c) planes[c + 1].push_back(rgba[i + static_cast<size_t>(c)]);
    }
    return MakeLayer(0, 0, height, width, name,
                     {RawChannel(planes[0], -1), RawChannel(planes[1], 0), RawChannel(planes[2], 1),
                      RawChannel(planes[3], 2)});
}

TEST(PngWriterFullDisk, SmallImageIsAnErrorLineLargeImageEndsTheRun) {
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "/dev/full is not available here";
    struct Case {
        const char* name;
        int side;
        int expectedStatus;
        const char* expectedOut;  // after the banner and the first layer line
        const char* expectedErrStart;
        bool laterLayerWritten;
    };
    const Case cases[] = {
        // Fits in the stream's buffer: reaches the disk only at the close.
        {"small", 2, 0, "Error saving layer 0 (Full)\nLayer 1: \"After\", width:1, height:1, x:0, y:0\n", "", true},
        // libpng's own write of a full buffer comes back short.
        {"large", 256, 1, "", "libpng ERROR: ", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir("png");
        Psd psd;
        psd.width = psd.height = static_cast<uint32_t>(c.side);
        psd.layers.push_back(RgbaLayer("Full", c.side, c.side, Pattern(c.side, c.side, 4)));
        psd.layers.push_back(RgbaLayer("After", 1, 1, {1, 2, 3, 4}));
        const fs::path input = dir.path() / "in.psd";
        ASSERT_TRUE(WriteFile(input.string(), BuildPsd(psd)));
        const fs::path out = dir.path() / "out";
        fs::create_directory(out);
        fs::create_symlink("/dev/full", out / "Full.png");

        const RunResult run = RunTool({input.string(), out.string() + "/"}, dir.path());
        EXPECT_EQ(run.status, c.expectedStatus);
        const std::string firstLine =
            "varnock v1.1\nLayer 0: \"Full\", width:" + std::to_string(c.side) + ", height:" + std::to_string(c.side) +
            ", x:0, y:0\n";
        EXPECT_EQ(run.out, firstLine + c.expectedOut);
        EXPECT_EQ(run.err.rfind(c.expectedErrStart, 0), 0u) << run.err;
        if (*c.expectedErrStart == '\0') EXPECT_EQ(run.err, "");
        else EXPECT_EQ(run.err.back(), '\n');
        EXPECT_EQ(fs::exists(out / "After.png"), c.laterLayerWritten);
    }
}

}  // namespace
}  // namespace varnock::test
