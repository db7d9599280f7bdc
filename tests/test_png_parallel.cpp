// The PNG encoder that codes one large image on several threads, checked by
// reading its files back through zlib and libpng: the same bytes for any
// number of threads, the pixels as given, rows filtered as libpng filters
// them, and what a bad size, a bad level, missing threads and missing memory
// do.

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "tests/TestSupport.h"
#include "writers/ParallelPng.h"
#include "writers/PngWriter.h"

namespace varnock::test {
namespace {

// The file a recording holds: its writes, in order.
Bytes FileOf(const PngRecording& recording) {
    Bytes file;
    recording.ForEach([&file](PngRecording::EventKind kind, const uint8_t* bytes, size_t length) {
        if (kind == PngRecording::EventKind::kWrite) file.insert(file.end(), bytes, bytes + length);
    });
    return file;
}

// The messages a recording holds, as "warning: ..." and "error: ...".
std::vector<std::string> MessagesOf(const PngRecording& recording) {
    std::vector<std::string> messages;
    recording.ForEach([&messages](PngRecording::EventKind kind, const uint8_t* bytes, size_t) {
        const char* text = reinterpret_cast<const char*>(bytes);
        if (kind == PngRecording::EventKind::kWarning) messages.push_back(std::string("warning: ") + text);
        if (kind == PngRecording::EventKind::kError) messages.push_back(std::string("error: ") + text);
    });
    return messages;
}

struct Chunk {
    std::string type;
    Bytes data;
};

// The chunks after the signature, read straight from the bytes; a chunk
// that does not fit, or a CRC that does not match, ends the list with
// "<damaged>".
std::vector<Chunk> ChunksOf(const Bytes& file) {
    std::vector<Chunk> chunks;
    size_t at = 8;
    while (at + 12 <= file.size()) {
        const uint32_t length = uint32_t{file[at]} << 24 | uint32_t{file[at + 1]} << 16 | uint32_t{file[at + 2]} << 8 |
                                uint32_t{file[at + 3]};
        if (file.size() - at - 12 < length) break;
        const uint8_t* crcAt = file.data() + at + 8 + length;
        const uint32_t crc = uint32_t{crcAt[0]} << 24 | uint32_t{crcAt[1]} << 16 | uint32_t{crcAt[2]} << 8 | crcAt[3];
        if (crc32(0, file.data() + at + 4, 4 + length) != crc) break;
        chunks.push_back({std::string(file.begin() + static_cast<long>(at) + 4, file.begin() + static_cast<long>(at) + 8),
                          Bytes(file.begin() + static_cast<long>(at) + 8, file.begin() + static_cast<long>(at + 8 + length))});
        at += 12 + size_t{length};
    }
    if (at != file.size()) chunks.push_back({"<damaged>", {}});
    return chunks;
}

// The filtered rows the IDAT chunks hold, inflated by zlib, which checks the
// Adler-32; empty unless the stream ends exactly where the data do.
Bytes FilteredRows(const Bytes& file) {
    Bytes stream;
    for (const Chunk& chunk : ChunksOf(file)) {
        if (chunk.type == "IDAT") stream.insert(stream.end(), chunk.data.begin(), chunk.data.end());
    }
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return {};
    Bytes rows;
    uint8_t buffer[1 << 16];
    z.next_in = stream.data();
    z.avail_in = static_cast<uInt>(stream.size());
    int code = Z_OK;
    while (code == Z_OK) {
        z.next_out = buffer;
        z.avail_out = sizeof buffer;
        code = inflate(&z, Z_NO_FLUSH);
        rows.insert(rows.end(), buffer, z.next_out);
    }
    const bool whole = code == Z_STREAM_END && z.avail_in == 0;
    inflateEnd(&z);
    return whole ? rows : Bytes{};
}

// Images of the two kinds a canvas has: photo-like (a smooth ramp with
// +-12 of noise) and flat (large areas of one colour, a few of them clear).
Bytes Photo(int64_t width, int64_t height, uint32_t seed) {
    std::mt19937 random(seed);
    Bytes pixels(static_cast<size_t>(width * height * 4));
    for (size_t i = 0; i < pixels.size(); ++i) {
        const int64_t x = static_cast<int64_t>(i / 4) % width, y = static_cast<int64_t>(i / 4) / width;
        const int64_t v = (x + 2 * y + 60 * static_cast<int64_t>(i % 4)) / 8 + static_cast<int64_t>(random() % 25) - 12;
        pixels[i] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
    }
    return pixels;
}

Bytes Flat(int64_t width, int64_t height) {
    Bytes pixels(static_cast<size_t>(width * height * 4));
    for (size_t i = 0; i < pixels.size(); i += 4) {
        const int64_t x = static_cast<int64_t>(i / 4) % width, y = static_cast<int64_t>(i / 4) / width;
        const int64_t area = (x / 170 + y / 90) % 4;
        const uint8_t rgba[4] = {static_cast<uint8_t>(60 * area), 200, static_cast<uint8_t>(255 - 40 * area),
                                 static_cast<uint8_t>(area == 3 ? 0 : 255)};
        std::memcpy(&pixels[i], rgba, 4);
    }
    return pixels;
}

// Every byte half the one before it, from 200 down, over and over: Average
// predicts it exactly from the byte to its left or above, while None and
// Sub (or Up) do not.
Bytes Halving(size_t pixels) {
    const uint8_t cycle[4] = {200, 100, 50, 25};
    Bytes bytes(pixels * 4);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = cycle[(i / 4) % 4];
    return bytes;
}

struct Image {
    std::string name;
    int64_t width, height;
    Bytes pixels;
};

// Sizes around the bands: one pixel, one column, one row, one band, and
// several bands with the last one short.
std::vector<Image> Images() {
    const int64_t oneBand = PngBandRows(200);  // 327 rows
    return {
        {"1x1", 1, 1, {0x10, 0x80, 0xF0, 0x7F}},
        // libpng tries no filter that looks above in a single row, nor one
        // that looks left in a single column.
        {"a row that halves", 64, 1, Halving(64)},
        {"a column that halves", 1, 64, Halving(64)},
        {"1 wide, 2.5 bands", 1, PngBandRows(1) * 2 + PngBandRows(1) / 2, Photo(1, PngBandRows(1) * 5 / 2, 1)},
        {"one row wider than a band", 70000, 1, Photo(70000, 1, 2)},
        {"one band exactly", 200, oneBand, Photo(200, oneBand, 3)},
        {"3 bands and 5 rows", 1000, PngBandRows(1000) * 3 + 5, Photo(1000, PngBandRows(1000) * 3 + 5, 4)},
        {"3000x700 photo", 3000, 700, Photo(3000, 700, 5)},
        {"3000x700 flat", 3000, 700, Flat(3000, 700)},
    };
}

// ---------------------------------------------------------------------------

// For every size and level: one thread, two and seven write the same bytes,
// a file of signature, IHDR, IDAT chunks of 8192 bytes and IEND, which
// libpng reads back as the pixels given.
TEST(PngParallelThreads, TheSameBytesForOneTwoAndSevenThreadsAndThePixelsReadBack) {
    ASSERT_EQ(PngBandRows(200), 327);
    for (const Image& image : Images()) {
        for (const int level : {0, 1, -1, 9}) {
            SCOPED_TRACE(image.name + ", level " + std::to_string(level));
            const PngRecording one = EncodePngParallel(image.height, image.width, image.pixels.data(), level, 1);
            ASSERT_FALSE(one.Failed());
            EXPECT_TRUE(MessagesOf(one).empty());
            const Bytes file = FileOf(one);
            for (const int threads : {2, 7}) {
                const Bytes other = FileOf(EncodePngParallel(image.height, image.width, image.pixels.data(), level, threads));
                EXPECT_TRUE(other == file) << threads << " threads: " << other.size() << " bytes, not " << file.size();
            }

            const std::vector<Chunk> chunks = ChunksOf(file);
            ASSERT_GE(chunks.size(), 3u);
            EXPECT_EQ(chunks.front().type, "IHDR");
            EXPECT_EQ(chunks.back().type, "IEND");
            for (size_t i = 1; i + 1 < chunks.size(); ++i) {
                EXPECT_EQ(chunks[i].type, "IDAT") << "chunk " << i;
                if (i + 2 < chunks.size()) {
                    EXPECT_EQ(chunks[i].data.size(), 8192u) << "chunk " << i;
                }
            }
            const DecodedPng png = DecodePng(file);
            ASSERT_TRUE(png.ok) << png.error;
            EXPECT_EQ(png.width, static_cast<png_uint_32>(image.width));
            EXPECT_EQ(png.height, static_cast<png_uint_32>(image.height));
            EXPECT_EQ(png.bitDepth, 8);
            EXPECT_EQ(png.colorType, PNG_COLOR_TYPE_RGB_ALPHA);
            EXPECT_EQ(png.interlace, PNG_INTERLACE_NONE);
            EXPECT_TRUE(png.rows == image.pixels);
        }
    }
}

// The rows are filtered as libpng filters them, across the bands' edges
// too: the stream inflates to libpng's own filtered rows. An image of one
// band with more than 16 KiB of rows (below that libpng narrows its zlib
// window) is libpng's file byte for byte, except at level 0, where zlib's
// stored blocks follow the sizes deflate is fed.
TEST(PngParallel, FiltersAsLibpngAndOneBandIsLibpngsFile) {
    for (const Image& image : Images()) {
        const PngRecording libpng =
            EncodePng(static_cast<int>(image.height), static_cast<int>(image.width), image.pixels.data(), -1);
        const Bytes reference = FileOf(libpng);
        const Bytes rows = FilteredRows(reference);
        ASSERT_EQ(rows.size(), static_cast<size_t>(image.height * (image.width * 4 + 1))) << image.name;
        for (const int level : {0, 1, -1, 9}) {
            SCOPED_TRACE(image.name + ", level " + std::to_string(level));
            const Bytes file = FileOf(EncodePngParallel(image.height, image.width, image.pixels.data(), level, 2));
            EXPECT_TRUE(FilteredRows(file) == rows);
            const bool oneBand = image.height <= PngBandRows(image.width);
            if (oneBand && rows.size() > 16384 && level != 0) {
                EXPECT_TRUE(file == FileOf(EncodePng(static_cast<int>(image.height), static_cast<int>(image.width),
                                                     image.pixels.data(), level)));
            }
        }
    }
}

// Each band is deflated with the 32 KiB before it as its dictionary, so
// that it refers back across its first edge as one stream would: rows of
// noise that repeat every second row compress to about libpng's size, where
// bands that each began anew would spell out their first two rows (8 KiB
// each) again.
TEST(PngParallel, EachBandRefersBackIntoTheOneBefore) {
    constexpr int64_t kWidth = 1000, kHeight = 700;  // 11 bands
    Bytes pixels = Photo(kWidth, 2, 11);
    pixels.resize(static_cast<size_t>(kWidth * kHeight * 4));
    for (size_t i = static_cast<size_t>(kWidth * 2 * 4); i < pixels.size(); ++i) {
        pixels[i] = pixels[i - static_cast<size_t>(kWidth * 2 * 4)];
    }
    for (const int level : {1, -1, 9}) {
        SCOPED_TRACE("level " + std::to_string(level));
        const uint64_t libpng = EncodePng(kHeight, kWidth, pixels.data(), level).WrittenBytes();
        const uint64_t parallel = EncodePngParallel(kHeight, kWidth, pixels.data(), level, 2).WrittenBytes();
        EXPECT_LT(parallel, libpng + libpng / 20) << "libpng: " << libpng;
    }
}

// libpng's simplified reader takes the file with no warning (a wrong
// Adler-32 or data after the stream's end would be one) and gives the
// pixels back.
TEST(PngParallel, LibpngReadsItWithoutWarnings) {
    const Image image{"photo", 1500, 400, Photo(1500, 400, 9)};
    const Bytes file = FileOf(EncodePngParallel(image.height, image.width, image.pixels.data(), -1, 3));
    png_image read{};
    read.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_memory(&read, file.data(), file.size())) << read.message;
    read.format = PNG_FORMAT_RGBA;
    Bytes pixels(PNG_IMAGE_SIZE(read));
    const bool finished = png_image_finish_read(&read, nullptr, pixels.data(), 0, nullptr);
    EXPECT_TRUE(finished) << read.message;
    EXPECT_EQ(read.warning_or_error, 0u) << read.message;
    EXPECT_EQ(read.width, 1500u);
    EXPECT_EQ(read.height, 400u);
    EXPECT_TRUE(pixels == image.pixels);
    png_image_free(&read);
}

// ---------------------------------------------------------------------------
// What is refused, and what fails.

TEST(PngParallel, SizesPngCannotHoldAndNoPixelsGiveNoFile) {
    const uint8_t pixel[4] = {1, 2, 3, 4};
    struct Case {
        const char* name;
        int64_t width, height;
        const uint8_t* pixels;
    };
    const Case cases[] = {
        {"width 0", 0, 1, pixel},
        {"height 0", 1, 0, pixel},
        {"width -1", -1, 1, pixel},
        {"height -1", 1, -1, pixel},
        {"width 2^31", int64_t{1} << 31, 1, pixel},
        {"height 2^31", 1, int64_t{1} << 31, pixel},
        {"no pixels", 1, 1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PngRecording recording = EncodePngParallel(c.height, c.width, c.pixels, -1, 2);
        EXPECT_TRUE(recording.Failed());
        EXPECT_FALSE(recording.OutOfMemory());
        EXPECT_EQ(recording.WrittenBytes(), 0u);
    }
    EXPECT_EQ(PngBandRows(0), 0);
    EXPECT_EQ(PngBandRows(int64_t{1} << 31), 0);
    EXPECT_EQ(PngBandRows((int64_t{1} << 31) - 1), 1);
}

// zlib takes no level above 9: the recording holds zlib's error and no
// byte, for any number of threads, as libpng's holds its own.
TEST(PngParallel, ALevelZlibRefusesIsARecordedErrorAndNoFile) {
    const Image image{"photo", 1000, 300, Photo(1000, 300, 6)};
    for (const int threads : {1, 7}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        const PngRecording recording = EncodePngParallel(image.height, image.width, image.pixels.data(), 10, threads);
        EXPECT_TRUE(recording.Failed());
        EXPECT_FALSE(recording.OutOfMemory());
        EXPECT_EQ(recording.WrittenBytes(), 0u);
        EXPECT_EQ(MessagesOf(recording), std::vector<std::string>{"error: zlib error: stream error"});
    }
}

// Starts at most `limit` threads through the encoder's starter, then fails
// as a process out of threads does; the encoder's own starter comes back at
// the end of the scope.
class ThreadLimit {
public:
    explicit ThreadLimit(int limit) : saved_(startPngBandThread) {
        limit_ = limit;
        tried_ = 0;
        startPngBandThread = Start;
    }
    ~ThreadLimit() { startPngBandThread = saved_; }
    ThreadLimit(const ThreadLimit&) = delete;
    ThreadLimit& operator=(const ThreadLimit&) = delete;
    int tried() const { return tried_; }

private:
    static std::thread Start(std::function<void()> body) {
        if (++tried_ > limit_) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        return std::thread(std::move(body));
    }
    static inline int limit_ = 0;
    static inline int tried_ = 0;  // by the calling thread only
    PngThreadStarter saved_;
};

TEST(PngParallelThreads, ThreadsThatCannotStartLeaveTheSameBytes) {
    const Image image{"photo", 1000, 400, Photo(1000, 400, 8)};  // 7 bands
    const Bytes one = FileOf(EncodePngParallel(image.height, image.width, image.pixels.data(), -1, 1));
    ASSERT_FALSE(one.empty());
    // 0: the calling thread alone; 1 and 3: fewer threads than asked for.
    for (const int limit : {0, 1, 3}) {
        SCOPED_TRACE("at most " + std::to_string(limit) + " threads");
        const ThreadLimit threads(limit);
        const PngRecording recording = EncodePngParallel(image.height, image.width, image.pixels.data(), -1, 6);
        EXPECT_EQ(threads.tried(), limit + 1);
        EXPECT_FALSE(recording.Failed());
        EXPECT_TRUE(FileOf(recording) == one);
    }
}

// 2048 x 2048 of noise, stored (level 0) so that its bands take as much
// memory as its pixels, with 4 MiB of address space to spare: the bands do
// not fit, the recording says so, and nothing is thrown. The threads'
// stacks do not fit either: the calling thread codes alone. In a process of
// its own (a death test run as "threadsafe" starts the test binary anew),
// since the heaps that earlier tests' threads left would hold the bands.
TEST(PngParallelDeathTest, MemoryThatRunsOutGivesAnOutOfMemoryRecording) {
    if (kSanitized) GTEST_SKIP() << "no address space limit under a sanitizer";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto encodeUnderALimit = [] {
        constexpr int64_t kSide = 2048;
        Bytes noise(static_cast<size_t>(kSide * kSide * 4));
        std::mt19937 random(7);
        for (uint8_t& v : noise) v = static_cast<uint8_t>(random());
        if (!LimitAddressSpace(rlim_t{4} << 20)) return 10;
        const PngRecording recording = EncodePngParallel(kSide, kSide, noise.data(), 0, 4);
        const bool outOfMemory = recording.OutOfMemory() && recording.Failed();
        LiftAddressSpaceLimit();
        return outOfMemory ? 0 : 11;
    };
    // 10: the limit could not be set; 11: not out of memory.
    EXPECT_EXIT(std::_Exit(encodeUnderALimit()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace varnock::test
