// Every PSD file of the shared corpus (real files made by other programs, and
// crafted ones) loads without a crash, a hang or a stray memory access; this
// matters most in the sanitizer build. Each file is one test case.
//
// Memory budget: a file whose layers ask for more than 256 MiB of pixel
// buffers in all is skipped, and the skip message names it. The buffers are
// measured by a first load with no buffers at all, which reads the same
// records and consumes the same channel data.

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "psd/PsdDocument.h"

namespace varnock {
namespace {

namespace fs = std::filesystem;

constexpr int64_t kBudgetBytes = int64_t{256} << 20;

const fs::path kCorpus = VARNOCK_CORPUS_DIR;

struct CorpusFile {
    std::string file;  // path below files/
    bool inScope = false;
    int records = 0;  // layer records the file stores
};

// The rows of INDEX.tsv; none when the corpus is absent.
std::vector<CorpusFile> ReadIndex() {
    std::ifstream in(kCorpus / "INDEX.tsv");
    std::vector<CorpusFile> files;
    std::string line;
    if (!std::getline(in, line)) return files;
    std::map<std::string, size_t> column;
    {
        std::istringstream header(line);
        std::string name;
        for (size_t i = 0; std::getline(header, name, '\t'); ++i) column[name] = i;
    }
    while (std::getline(in, line)) {
        std::vector<std::string> cells;
        std::istringstream row(line);
        std::string cell;
        while (std::getline(row, cell, '\t')) cells.push_back(cell);
        cells.resize(column.size());
        CorpusFile file;
        file.file = cells[column.at("file")];
        file.inScope = cells[column.at("in_scope")] == "yes";
        file.records = cells[column.at("records")].empty() ? 0 : std::stoi(cells[column.at("records")]);
        files.push_back(file);
    }
    return files;
}

std::vector<uint8_t> ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The length of the layer and mask section, found by walking the header and
// the two sections before it; bytes past the end of the file count as 0.
uint32_t LayerSectionLength(const std::vector<uint8_t>& bytes) {
    auto u32 = [&](uint64_t at) {
        uint32_t value = 0;
        for (uint64_t i = at; i < at + 4; ++i) value = value << 8 | (i < bytes.size() ? bytes[i] : 0);
        return value;
    };
    uint64_t at = 26;
    for (int section = 0; section < 2; ++section) {
        const auto length = static_cast<int32_t>(u32(at));
        at += 4 + (length > 0 ? static_cast<uint64_t>(length) : 0);
    }
    return u32(at);
}

// The pixels a buffer of the layer holds: -1 when the layer may have none.
int64_t ExpectedPixels(const PsdLayer& layer) {
    const int64_t width = layer.Width(), height = layer.Height();
    if (width == 0 || height == 0) return 0;
    if ((width < 0) != (height < 0)) return -1;
    const int64_t w = width < 0 ? -width : width, h = height < 0 ? -height : height;
    if (w >= (int64_t{1} << 30) || h >= (int64_t{1} << 30) || w * h >= (int64_t{1} << 30)) return -1;
    return w * h;
}

// Test output names the file rather than dumping the record's bytes.
void PrintTo(const CorpusFile& file, std::ostream* out) { *out << file.file; }

class CorpusLoad : public ::testing::TestWithParam<CorpusFile> {};

TEST_P(CorpusLoad, LoadsWithinTheRules) {
    const CorpusFile& entry = GetParam();
    const fs::path path = kCorpus / "files" / entry.file;
    const std::vector<uint8_t> bytes = ReadBytes(path);
    const bool signature = bytes.size() >= 4 && std::memcmp(bytes.data(), "8BPS", 4) == 0;

    PsdDocument measure;
    measure.maxLayerPixels = 0;
    ASSERT_EQ(measure.Load(path.c_str()), signature);
    int64_t bufferBytes = 0;
    for (int32_t i = 0; i < measure.layerCount; ++i) {
        const int64_t pixels = ExpectedPixels(measure.layers[i]);
        if (pixels > 0) bufferBytes += 4 * pixels;
    }
    if (bufferBytes > kBudgetBytes) {
        GTEST_SKIP() << entry.file << " asks for " << (bufferBytes >> 20) << " MiB of pixel buffers, over the "
                     << (kBudgetBytes >> 20) << " MiB budget of this test";
    }

    PsdDocument document;
    ASSERT_EQ(document.Load(path.c_str()), signature);
    ASSERT_EQ(document.layerCount, measure.layerCount);
    for (int32_t i = 0; i < document.layerCount; ++i) {
        const PsdLayer& layer = document.layers[i];
        SCOPED_TRACE("layer " + std::to_string(i));
        const int64_t pixels = ExpectedPixels(layer);
        if (pixels < 0) {
            EXPECT_FALSE(layer.pixels) << "a layer beyond the buffer limits has no buffer";
        } else if (layer.pixels) {
            EXPECT_EQ(static_cast<int64_t>(layer.pixels.size()), pixels);
        }
    }

    if (entry.inScope) {
        // A file without a layer section gets one layer for its merged image.
        const int expected = LayerSectionLength(bytes) == 0 ? 1 : entry.records;
        EXPECT_EQ(document.layerCount, expected) << "INDEX.tsv lists " << entry.records << " records";
    }
}

std::string TestName(const ::testing::TestParamInfo<CorpusFile>& info) {
    std::string name = info.param.file;
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Files, CorpusLoad, ::testing::ValuesIn(ReadIndex()), TestName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(CorpusLoad);

TEST(Corpus, IsPresentAndListsItsFiles) {
    if (!fs::exists(kCorpus / "INDEX.tsv")) {
        GTEST_SKIP() << "no PSD corpus at " << kCorpus << ": the corpus tests do not run";
    }
    const std::vector<CorpusFile> files = ReadIndex();
    EXPECT_GT(files.size(), 0u);
    for (const CorpusFile& file : files) EXPECT_TRUE(fs::is_regular_file(kCorpus / "files" / file.file)) << file.file;
}

}  // namespace
}  // namespace varnock
