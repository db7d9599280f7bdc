// The PNG writer, checked by reading its files back through libpng's read
// API: the image header, the chunks, the pixels, and what a full disk does.

#include <gtest/gtest.h>
#include <png.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "tests/PsdBuilder.h"
#include "writers/PngWriter.h"

namespace varnock::test {
namespace {

namespace fs = std::filesystem;

Bytes ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "varnock-png-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        if (!path_.empty()) fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// A PNG as libpng's reader sees it, with no transformation asked for.
struct DecodedPng {
    bool ok = false;
    std::string error;
    png_uint_32 width = 0, height = 0;
    int bitDepth = 0, colorType = 0, interlace = 0, compression = 0, filter = 0;
    Bytes rows;  // height rows of rowBytes each
    size_t rowBytes = 0;
};

struct MemoryReader {
    const Bytes* bytes;
    size_t offset;
};

void ReadFromMemory(png_structp png, png_bytep out, png_size_t length) {
    auto* reader = static_cast<MemoryReader*>(png_get_io_ptr(png));
    if (reader->offset + length > reader->bytes->size()) png_error(png, "read past the end of the file");
    std::memcpy(out, reader->bytes->data() + reader->offset, length);
    reader->offset += length;
}

void OnReadError(png_structp png, png_const_charp message) {
    auto* error = static_cast<std::string*>(png_get_error_ptr(png));
    *error = message;
    png_longjmp(png, 1);
}

void OnReadWarning(png_structp, png_const_charp) {}

DecodedPng DecodePng(const Bytes& file) {
    DecodedPng result;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &result.error, OnReadError, OnReadWarning);
    png_infop info = png_create_info_struct(png);
    MemoryReader reader{&file, 0};
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        result.ok = false;
        return result;
    }
    png_set_read_fn(png, &reader, ReadFromMemory);
    png_read_info(png, info);
    png_get_IHDR(png, info, &result.width, &result.height, &result.bitDepth, &result.colorType, &result.interlace,
                 &result.compression, &result.filter);
    result.rowBytes = png_get_rowbytes(png, info);
    result.rows.assign(result.rowBytes * result.height, 0);
    for (png_uint_32 y = 0; y < result.height; ++y) png_read_row(png, result.rows.data() + y * result.rowBytes, nullptr);
    png_read_end(png, info);
    png_destroy_read_struct(&png, &info, nullptr);
    result.ok = true;
    return result;
}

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
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir.path() / "layer.png";
        std::FILE* stream = std::fopen(path.c_str(), "wb");
        ASSERT_NE(stream, nullptr);
        const int fd = fileno(stream);
        ASSERT_TRUE(WritePng(c.height, c.width, c.pixels.data(), stream));
        EXPECT_TRUE(IsClosed(fd)) << "WritePng must close the stream";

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

TEST(PngWriter, ASmallImageOnAFullDiskFailsAtTheCloseAndSaysFalse) {
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "/dev/full is not available here";
    const Bytes pixels = {1, 2, 3, 4, 5, 6, 7, 8};
    std::FILE* stream = std::fopen("/dev/full", "wb");
    ASSERT_NE(stream, nullptr);
    const int fd = fileno(stream);
    EXPECT_FALSE(WritePng(1, 2, pixels.data(), stream));
    EXPECT_TRUE(IsClosed(fd));
}

// ---------------------------------------------------------------------------
// Through the tool itself: a libpng error ends the process.

struct RunResult {
    int status = -1;
    std::string out, err;
};

std::string Slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

RunResult RunTool(const std::vector<std::string>& args, const fs::path& scratch) {
    const fs::path outPath = scratch / "stdout.txt", errPath = scratch / "stderr.txt";
    const pid_t pid = fork();
    if (pid == 0) {
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(126);
        std::vector<char*> argv{const_cast<char*>(VARNOCK_BINARY)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(VARNOCK_BINARY, argv.data());
        _exit(127);
    }
    RunResult result;
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid) {
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    result.out = Slurp(outPath);
    result.err = Slurp(errPath);
    return result;
}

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
        TempDir dir;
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
