// Real PSD files made by other programs, split by the binary and compared
// pixel for pixel with reference images made by an independent reader.
//
// The corpus lives beside the project (VARNOCK_CORPUS_DIR): INDEX.tsv names
// the files and whether the tool is meant to read them exactly (in_scope),
// REFS.tsv lists every reference layer, and ref/ holds the reference PNGs.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/TestSupport.h"

namespace varnock {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::DecodeRgba;
using test::RgbaImage;
using test::RunResult;
using test::RunTool;

const fs::path kCorpus = VARNOCK_CORPUS_DIR;

// Files in scope that are known not to match, and why. The test insists
// that they still differ, so that a reader that learns to read them gets
// them moved back into the main comparison.
const std::map<std::string, std::string> kKnownMismatches = {
    {"oov-psd/testdata__photopea.psd",
     "one RLE channel carries a pad byte after its rows; the reader finds a channel's end by decoding it, so "
     "every later channel is read from one byte too early"},
};

// ---------------------------------------------------------------------------
// Tables.

using Row = std::map<std::string, std::string>;

// A tab-separated table with a header line, each row keyed by column name.
std::vector<Row> ReadTable(const fs::path& path) {
    std::ifstream in(path);
    std::vector<Row> rows;
    std::string line;
    std::vector<std::string> columns;
    auto split = [](const std::string& text) {
        std::vector<std::string> fields;
        std::string field;
        std::istringstream stream(text);
        while (std::getline(stream, field, '\t')) fields.push_back(field);
        if (!text.empty() && text.back() == '\t') fields.emplace_back();
        return fields;
    };
    if (!std::getline(in, line)) return rows;
    columns = split(line);
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        const std::vector<std::string> fields = split(line);
        Row row;
        for (size_t i = 0; i < columns.size() && i < fields.size(); ++i) row[columns[i]] = fields[i];
        rows.push_back(std::move(row));
    }
    return rows;
}

struct Reference {
    std::string index;  // a record index, or "merged" for a file without layers
    uint32_t width = 0, height = 0;
    fs::path png;
};

// ---------------------------------------------------------------------------
// PNG decoding (DecodeRgba) and running the binary (RunTool) come from
// TestSupport.h.

// With -layernum every output file is "<index>-<name>.png".
std::map<std::string, fs::path> OutputsByIndex(const fs::path& dir) {
    std::map<std::string, fs::path> outputs;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        const size_t dash = name.find('-');
        if (dash == std::string::npos || dash == 0 || entry.path().extension() != ".png") continue;
        if (name.find_first_not_of("0123456789") != dash) continue;
        outputs[name.substr(0, dash)] = entry.path();
    }
    return outputs;
}

// Empty when the images are equal; otherwise what differs.
std::string Compare(const RgbaImage& actual, const RgbaImage& expected) {
    std::ostringstream why;
    if (actual.width != expected.width || actual.height != expected.height) {
        why << "size " << actual.width << "x" << actual.height << ", reference " << expected.width << "x"
            << expected.height;
        return why.str();
    }
    size_t differing = 0, first = 0;
    for (size_t i = 0; i < actual.pixels.size(); i += 4) {
        if (std::memcmp(&actual.pixels[i], &expected.pixels[i], 4) != 0 && differing++ == 0) first = i;
    }
    if (differing == 0) return "";
    const uint32_t pixel = static_cast<uint32_t>(first / 4);
    auto rgba = [&](const Bytes& p) {
        std::ostringstream s;
        s << int{p[first]} << "," << int{p[first + 1]} << "," << int{p[first + 2]} << "," << int{p[first + 3]};
        return s.str();
    };
    why << differing << " of " << actual.pixels.size() / 4 << " pixels differ; first at x " << pixel % actual.width
        << ", y " << pixel / actual.width << ": " << rgba(actual.pixels) << ", reference " << rgba(expected.pixels);
    return why.str();
}

struct FileOutcome {
    int status = -1;
    std::string err;
    size_t compared = 0;
    std::vector<std::string> mismatches;  // "<index>: why"
};

FileOutcome SplitAndCompare(const std::string& file, const std::vector<Reference>& references, const fs::path& scratch) {
    const fs::path out = scratch / "out";
    fs::remove_all(out);
    fs::create_directories(out);
    FileOutcome outcome;
    const RunResult run = RunTool({"-layernum", (kCorpus / "files" / file).string(), out.string() + "/"}, scratch);
    outcome.status = run.status;
    outcome.err = run.err;
    const std::map<std::string, fs::path> outputs = OutputsByIndex(out);
    for (const Reference& ref : references) {
        ++outcome.compared;
        // A file without layers comes out as its one full-canvas layer.
        const std::string index = ref.index == "merged" ? "0" : ref.index;
        const auto output = outputs.find(index);
        if (output == outputs.end()) {
            outcome.mismatches.push_back(ref.index + ": no output file");
            continue;
        }
        const RgbaImage actual = DecodeRgba(output->second);
        const RgbaImage expected = DecodeRgba(kCorpus / ref.png);
        if (!actual.ok || !expected.ok) {
            outcome.mismatches.push_back(ref.index + ": cannot decode: " + actual.error + expected.error);
            continue;
        }
        std::string why;
        if (expected.width != ref.width || expected.height != ref.height) why = "reference PNG disagrees with REFS.tsv";
        else why = Compare(actual, expected);
        if (!why.empty()) outcome.mismatches.push_back(ref.index + ": " + why);
    }
    return outcome;
}

class CorpusReferences : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(kCorpus / "INDEX.tsv") || !fs::exists(kCorpus / "REFS.tsv")) {
            GTEST_SKIP() << "no corpus at " << kCorpus << " (INDEX.tsv and REFS.tsv): real-file comparison skipped";
        }
        std::set<std::string> inScope;
        for (const Row& row : ReadTable(kCorpus / "INDEX.tsv")) {
            if (row.count("in_scope") && row.at("in_scope") == "yes") inScope.insert(row.at("file"));
        }
        for (const Row& row : ReadTable(kCorpus / "REFS.tsv")) {
            const std::string& status = row.at("status");
            // "ok" and "ok (3 channels)": a reference without alpha means 255.
            if (status.rfind("ok", 0) != 0 || !inScope.count(row.at("file"))) continue;
            Reference ref;
            ref.index = row.at("index");
            ref.width = static_cast<uint32_t>(std::stoul(row.at("width")));
            ref.height = static_cast<uint32_t>(std::stoul(row.at("height")));
            ref.png = row.at("png");
            references_[row.at("file")].push_back(ref);
        }
        std::string pattern = (fs::temp_directory_path() / "varnock-corpus-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        scratch_ = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        if (!scratch_.empty()) fs::remove_all(scratch_, ignored);
    }

    // In-scope files with at least one reference, each with its references.
    // In-scope files without one (every layer empty, or a reference reader
    // that gave up) have nothing to compare and are not run here.
    std::map<std::string, std::vector<Reference>> references_;
    fs::path scratch_;
};

TEST_F(CorpusReferences, EveryInScopeLayerMatchesItsReference) {
    size_t compared = 0, expectedCount = 0;
    for (const auto& [file, references] : references_) {
        if (kKnownMismatches.count(file)) continue;
        SCOPED_TRACE(file);
        expectedCount += references.size();
        const FileOutcome outcome = SplitAndCompare(file, references, scratch_);
        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(outcome.err, "");
        compared += outcome.compared;
        for (const std::string& mismatch : outcome.mismatches) ADD_FAILURE() << "layer " << mismatch;
    }
    RecordProperty("layers_compared", static_cast<int>(compared));
    EXPECT_EQ(compared, expectedCount);
    // The tables hold hundreds of reference layers; far fewer means they
    // were misread and the test would prove nothing.
    EXPECT_GT(compared, 300u);
}

TEST_F(CorpusReferences, KnownMismatchesStillDifferButDoNotFail) {
    for (const auto& [file, reason] : kKnownMismatches) {
        SCOPED_TRACE(file + " (" + reason + ")");
        const auto references = references_.find(file);
        ASSERT_NE(references, references_.end()) << "no longer an in-scope file with references";
        const FileOutcome outcome = SplitAndCompare(file, references->second, scratch_);
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        std::string differing;
        for (const std::string& mismatch : outcome.mismatches) differing += mismatch + "\n";
        RecordProperty("differing_layers", differing);
        EXPECT_FALSE(outcome.mismatches.empty())
            << "every layer now matches its reference: take the file out of the known mismatches";
    }
}

}  // namespace
}  // namespace varnock
