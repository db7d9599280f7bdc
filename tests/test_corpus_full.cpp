// -full against an independent reader: every file of the shared corpus,
// split with -full, each layer compared with that reader's image of it.
//
// FULL.tsv (beside the files, VARNOCK_CORPUS_DIR) holds one row per layer
// record of every file as that reader decodes it: the record's rectangle,
// the header's colour mode and depth, a status and the image it made
// (full/<file>/<record>.png, or merged.png for a file without layer
// records). One test case per file; every row of the file gets one
// expectation, so that all the rows that differ show at once.
//
// How rows are judged:
// - ok, ok-merged: the manifest entry of the record is `written`, has the
//   row's rectangle, and its file matches the image by the row's rule
//   (RuleFor below).
// - empty: see ExpectEmpty.
// - error:...: the reader gave up on the file (crafted or corrupt input).
//   The run only has to end by itself, with status 0 or 1.
//
// Running the whole executable prints "FULL.tsv: N of M image rows match"
// at the end; `test_corpus_full --gtest_brief=1 | tail -n 1` shows it alone.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/TestSupport.h"

namespace varnock::test {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

const fs::path kCorpus = VARNOCK_CORPUS_DIR;

// Rows where the reference itself is wrong, shown with the file's bytes:
// (file, record) and why. Such a row is not compared; its reason is printed.
const std::map<std::pair<std::string, int>, std::string> kKnownDisagreements = {};

// A run that takes longer than this is killed and fails its file: a hang
// shows as a message on the file, not as the whole test hitting its limit.
constexpr auto kRunLimit = std::chrono::seconds(300);
// Address space of one run, where no sanitizer needs its shadow memory.
constexpr rlim_t kRunAddressSpace = rlim_t{4} << 30;

// ---------------------------------------------------------------------------
// The table.

struct FullRow {
    std::string file;
    int record = 0;  // -1 where the reader could not even open the file
    int64_t left = 0, top = 0, width = 0, height = 0;
    int mode = -1, depth = 0;  // the header's; -1 and 0 where the reader gave none
    std::string status;        // ok, ok-merged, empty, error:...
    std::string png;           // below the corpus directory; empty without an image

    bool HasImage() const { return status == "ok" || status == "ok-merged"; }
    bool IsError() const { return status.rfind("error", 0) == 0; }
};

int64_t Number(const std::string& text, int64_t otherwise) {
    if (text.empty()) return otherwise;
    try {
        return std::stoll(text);
    } catch (const std::exception&) {
        return otherwise;
    }
}

// Every row of FULL.tsv by file, in file order; empty without the corpus.
const std::map<std::string, std::vector<FullRow>>& FullTable() {
    static const std::map<std::string, std::vector<FullRow>> table = [] {
        std::map<std::string, std::vector<FullRow>> rows;
        std::ifstream in(kCorpus / "FULL.tsv");
        std::string line;
        std::map<std::string, size_t> column;
        if (!std::getline(in, line)) return rows;
        {
            std::istringstream header(line);
            std::string name;
            for (size_t i = 0; std::getline(header, name, '\t'); ++i) column[name] = i;
        }
        for (const char* name : {"file", "record", "left", "top", "width", "height", "mode", "depth", "status", "png"}) {
            if (!column.count(name)) return rows;
        }
        while (std::getline(in, line)) {
            if (line.empty()) continue;
            std::vector<std::string> cells;
            std::istringstream stream(line);
            std::string cell;
            while (std::getline(stream, cell, '\t')) cells.push_back(cell);
            cells.resize(std::max(cells.size(), column.size()));
            auto at = [&](const char* name) { return cells[column.at(name)]; };
            FullRow row;
            row.file = at("file");
            row.record = static_cast<int>(Number(at("record"), -1));
            row.left = Number(at("left"), 0);
            row.top = Number(at("top"), 0);
            row.width = Number(at("width"), 0);
            row.height = Number(at("height"), 0);
            row.mode = static_cast<int>(Number(at("mode"), -1));
            row.depth = static_cast<int>(Number(at("depth"), 0));
            row.status = at("status");
            row.png = at("png");
            rows[row.file].push_back(std::move(row));
        }
        return rows;
    }();
    return table;
}

std::vector<std::string> FullFiles() {
    std::vector<std::string> files;
    for (const auto& [file, rows] : FullTable()) files.push_back(file);
    return files;
}

// ---------------------------------------------------------------------------
// Comparison of two RGBA images by a row's rule.

enum class Rule {
    kExact,          // all four components equal
    kWithin2,        // all four within 2
    kColourWithin2,  // R, G, B within 2; alpha not compared
    kLabColour,      // R, G, B: mean difference <= 3, largest <= 24; alpha not compared
};

const char* RuleName(Rule rule) {
    switch (rule) {
        case Rule::kExact: return "exact";
        case Rule::kWithin2: return "within 2";
        case Rule::kColourWithin2: return "colour within 2";
        case Rule::kLabColour: return "Lab colour, mean <= 3, max <= 24";
    }
    return "?";
}

// The reference reader scales 16 and 32 bits down its own way (a tolerance
// of 2), leaves out the transparency of CMYK and Lab layers (colour only),
// and converts Lab through a colour library that clips differently; a
// merged image is un-matted from white, which rounds. Lab takes its rule
// also for a merged image, since the conversion is the same.
Rule RuleFor(const FullRow& row) {
    if (row.mode == 9) return Rule::kLabColour;
    if (row.mode == 4) return Rule::kColourWithin2;
    if (row.status == "ok-merged" || row.depth == 16 || row.depth == 32) return Rule::kWithin2;
    return Rule::kExact;
}

// Empty when `ours` passes `rule` against `theirs`; otherwise the rule, the
// largest and the mean difference over the compared components, and the
// first pixel beyond the rule's per-component limit (for the Lab rule, the
// first that differs at all when only the mean is too high).
std::string CompareImages(const RgbaImage& ours, const RgbaImage& theirs, Rule rule) {
    std::ostringstream why;
    if (ours.width != theirs.width || ours.height != theirs.height) {
        why << "size " << ours.width << "x" << ours.height << ", reference " << theirs.width << "x" << theirs.height;
        return why.str();
    }
    const bool colourOnly = rule == Rule::kColourWithin2 || rule == Rule::kLabColour;
    const int components = colourOnly ? 3 : 4;
    const int limit = rule == Rule::kExact ? 0 : rule == Rule::kLabColour ? 24 : 2;
    int largest = 0;
    uint64_t sum = 0, count = 0, beyond = 0;
    std::optional<size_t> firstBeyond, firstDiffering;
    for (size_t i = 0; i + 4 <= ours.pixels.size(); i += 4) {
        int pixelLargest = 0;
        for (int c = 0; c < components; ++c) {
            const int d = std::abs(int{ours.pixels[i + c]} - int{theirs.pixels[i + c]});
            pixelLargest = std::max(pixelLargest, d);
            sum += static_cast<uint64_t>(d);
            ++count;
        }
        largest = std::max(largest, pixelLargest);
        if (pixelLargest > 0 && !firstDiffering) firstDiffering = i;
        if (pixelLargest > limit && beyond++ == 0) firstBeyond = i;
    }
    const double mean = count == 0 ? 0.0 : static_cast<double>(sum) / static_cast<double>(count);
    const bool passes = beyond == 0 && (rule != Rule::kLabColour || mean <= 3.0);
    if (passes) return "";
    const size_t first = firstBeyond ? *firstBeyond : *firstDiffering;
    auto rgba = [&](const Bytes& p) {
        std::ostringstream s;
        s << "(" << int{p[first]} << "," << int{p[first + 1]} << "," << int{p[first + 2]} << "," << int{p[first + 3]}
          << ")";
        return s.str();
    };
    const size_t pixel = first / 4;
    why << "rule " << RuleName(rule) << ": max " << largest << ", mean " << mean << ", " << beyond << " of "
        << ours.pixels.size() / 4 << " pixels beyond " << limit << "; first at x " << pixel % ours.width << ", y "
        << pixel / ours.width << ": ours " << rgba(ours.pixels) << ", reference " << rgba(theirs.pixels);
    return why.str();
}

// ---------------------------------------------------------------------------
// Running the binary, with a time limit and, outside sanitizer builds, an
// address-space limit.

struct Outcome {
    bool finished = false;  // ended by itself within the time limit
    int status = -1;        // exit status, 128 + signal when killed
    std::string err;
};

Outcome RunFull(const std::vector<std::string>& args, const fs::path& scratch) {
    const fs::path outPath = scratch / "stdout.txt", errPath = scratch / "stderr.txt";
    const pid_t pid = fork();
    if (pid == 0) {
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(126);
        if (!kSanitized) {
            const rlimit limit{kRunAddressSpace, kRunAddressSpace};
            setrlimit(RLIMIT_AS, &limit);
        }
        std::vector<char*> argv{const_cast<char*>(VARNOCK_BINARY)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(VARNOCK_BINARY, argv.data());
        _exit(127);
    }
    Outcome run;
    if (pid < 0) return run;
    const auto deadline = std::chrono::steady_clock::now() + kRunLimit;
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            run.finished = true;
            break;
        }
        if (done < 0) return run;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (WIFSIGNALED(status)) run.finished = false;
    const Bytes err = ReadFile(errPath);
    run.err.assign(err.begin(), err.end());
    return run;
}

// The manifest's layers by index; none when it is missing or unreadable.
std::map<int64_t, Json> ManifestLayers(const fs::path& path, std::string& problem) {
    std::map<int64_t, Json> layers;
    std::ifstream in(path);
    if (!in) {
        problem = "no manifest";
        return layers;
    }
    const Json manifest = Json::parse(in, nullptr, false);
    if (manifest.is_discarded() || !manifest.contains("layers") || !manifest["layers"].is_array()) {
        problem = "manifest unreadable";
        return layers;
    }
    for (const Json& layer : manifest["layers"]) {
        if (layer.contains("index") && layer["index"].is_number_integer()) layers[layer["index"].get<int64_t>()] = layer;
    }
    return layers;
}

std::string Field(const Json& entry, const char* name) {
    if (!entry.contains(name) || entry[name].is_null()) return "null";
    return entry[name].dump();
}

// ---------------------------------------------------------------------------
// Counts for the summary line, over the files this process ran.

struct Tally {
    int imageRows = 0, matching = 0, known = 0, files = 0;
};
Tally tally;

class SummaryLine : public ::testing::Environment {
public:
    void TearDown() override {
        if (tally.files == 0) return;
        std::cout << "FULL.tsv: " << tally.matching << " of " << tally.imageRows << " image rows match";
        if (tally.known > 0) std::cout << " (" << tally.known << " known disagreements not compared)";
        std::cout << ", over " << tally.files << " files" << std::endl;
    }
};
[[maybe_unused]] ::testing::Environment* const kSummary = ::testing::AddGlobalTestEnvironment(new SummaryLine);

// ---------------------------------------------------------------------------
// One file.

// Empty when the row's image was written as the reference has it.
std::string CheckImageRow(const FullRow& row, const std::map<int64_t, Json>& layers, const std::string& problem) {
    const auto found = layers.find(row.record);
    if (found == layers.end()) return problem.empty() ? "no manifest entry" : problem;
    const Json& entry = found->second;
    std::ostringstream why;
    if (Field(entry, "status") != "\"written\"") {
        why << "status " << Field(entry, "status") << ", not written";
        return why.str();
    }
    const std::pair<const char*, int64_t> fields[] = {
        {"left", row.left}, {"top", row.top}, {"width", row.width}, {"height", row.height}};
    for (const auto& [name, expected] : fields) {
        if (Field(entry, name) != std::to_string(expected)) {
            why << name << " " << Field(entry, name) << ", reference " << expected << "; ";
        }
    }
    if (!why.str().empty()) return why.str();
    if (!entry["file"].is_string()) return "written, but no file named";
    const RgbaImage ours = DecodeRgba(entry["file"].get<std::string>());
    if (!ours.ok) return "our file does not decode: " + ours.error;
    const RgbaImage theirs = DecodeRgba(kCorpus / row.png);
    if (!theirs.ok) return "the reference does not decode: " + theirs.error;
    if (theirs.width != row.width || theirs.height != row.height) return "the reference PNG disagrees with FULL.tsv";
    return CompareImages(ours, theirs, RuleFor(row));
}

// A row the reader has no image for: a group marker, or a layer without
// pixels. What must hold is that a record with no area gets no file: the
// manifest says anything but `written` and nothing exists at the path it
// names. A record with an area but no image there (group records of
// oov-psd/testdata__mod.psd are 1 x 1) may be written: the file describes
// channels for it, and the reference has nothing to compare them with.
// Either way the record must be there, with the row's rectangle.
std::string CheckEmptyRow(const FullRow& row, const std::map<int64_t, Json>& layers, const std::string& problem) {
    const auto found = layers.find(row.record);
    if (found == layers.end()) return problem.empty() ? "no manifest entry" : problem;
    const Json& entry = found->second;
    std::ostringstream why;
    const std::pair<const char*, int64_t> fields[] = {
        {"left", row.left}, {"top", row.top}, {"width", row.width}, {"height", row.height}};
    for (const auto& [name, expected] : fields) {
        if (Field(entry, name) != std::to_string(expected)) {
            why << name << " " << Field(entry, name) << ", reference " << expected << "; ";
        }
    }
    if (row.width <= 0 || row.height <= 0) {
        if (Field(entry, "status") == "\"written\"") why << "written, with no area; ";
        if (entry.contains("file") && entry["file"].is_string() && fs::exists(entry["file"].get<std::string>())) {
            why << "a file exists for a layer with no area: " << entry["file"].get<std::string>();
        }
    }
    return why.str();
}

class CorpusFull : public ::testing::TestWithParam<std::string> {};

TEST_P(CorpusFull, EveryRecordAsTheReferenceReaderDecodesIt) {
    const std::string& file = GetParam();
    const std::vector<FullRow>& rows = FullTable().at(file);
    const bool referenceGaveUp =
        std::any_of(rows.begin(), rows.end(), [](const FullRow& row) { return row.IsError(); });

    TempDir scratch("full");
    const fs::path out = scratch.path() / "out", manifest = scratch.path() / "m.json";
    fs::create_directories(out);
    const Outcome run = RunFull({"-full", "-layernum", "-json", manifest.string(), (kCorpus / "files" / file).string(),
                             out.string() + "/"},
                            scratch.path());
    ++tally.files;

    // The run: it ends by itself, and where the reader read the whole file,
    // without an error.
    ASSERT_TRUE(run.finished) << (run.status < 0 ? "killed after " + std::to_string(kRunLimit.count()) + " s"
                                                 : "ended by signal " + std::to_string(run.status - 128))
                              << (kSanitized ? "" : " (address space limited to 4 GiB)") << "\n" << run.err;
    if (referenceGaveUp) {
        EXPECT_TRUE(run.status == 0 || run.status == 1) << "status " << run.status << "\n" << run.err;
    } else {
        EXPECT_EQ(run.status, 0) << run.err;
    }

    std::string problem;
    const std::map<int64_t, Json> layers = ManifestLayers(manifest, problem);
    if (!referenceGaveUp) {
        EXPECT_EQ(layers.size(), rows.size()) << "layer records in the manifest and in FULL.tsv"
                                              << (problem.empty() ? "" : ": " + problem);
    }

    for (const FullRow& row : rows) {
        if (row.IsError()) continue;
        const auto known = kKnownDisagreements.find({file, row.record});
        if (known != kKnownDisagreements.end()) {
            if (row.HasImage()) ++tally.known;
            std::cout << "[ not compared ] " << file << " record " << row.record << ": " << known->second << "\n";
            continue;
        }
        if (row.HasImage()) {
            ++tally.imageRows;
            const std::string why = CheckImageRow(row, layers, problem);
            if (why.empty()) ++tally.matching;
            EXPECT_TRUE(why.empty()) << file << " record " << row.record << " (" << row.status << ", mode " << row.mode
                                     << ", depth " << row.depth << "): " << why;
        } else {
            const std::string why = CheckEmptyRow(row, layers, problem);
            EXPECT_TRUE(why.empty()) << file << " record " << row.record << " (empty): " << why;
        }
    }
}


INSTANTIATE_TEST_SUITE_P(Files, CorpusFull, ::testing::ValuesIn(FullFiles()), CorpusTestName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(CorpusFull);

TEST(CorpusFullPresence, SaysWhenTheCorpusIsAbsent) {
    if (!fs::exists(kCorpus / "FULL.tsv")) {
        GTEST_SKIP() << "no FULL.tsv at " << kCorpus << ": the -full comparison with the reference reader does not run";
    }
    // Hundreds of image rows; far fewer means the table was misread.
    size_t imageRows = 0;
    for (const auto& [file, rows] : FullTable()) {
        imageRows += static_cast<size_t>(std::count_if(rows.begin(), rows.end(), [](const FullRow& r) { return r.HasImage(); }));
    }
    EXPECT_GT(imageRows, 500u);
}

// ---------------------------------------------------------------------------
// The comparison itself, on small images against altered copies.

RgbaImage Image(uint32_t width, uint32_t height, Bytes pixels) {
    RgbaImage image;
    image.ok = true;
    image.width = width;
    image.height = height;
    image.pixels = std::move(pixels);
    return image;
}

// Four pixels of varied colour and alpha.
RgbaImage Reference() {
    return Image(2, 2, {10, 20, 30, 255, 200, 100, 50, 128, 0, 0, 0, 0, 255, 255, 255, 255});
}

struct ComparisonCase {
    const char* what;
    Rule rule;
    std::vector<std::pair<size_t, int>> changes;  // (byte, amount added to the reference)
    bool passes;
};

TEST(FullComparison, EachRuleAgainstAlteredReferences) {
    const ComparisonCase cases[] = {
        {"identical", Rule::kExact, {}, true},
        {"one component off by 1", Rule::kExact, {{5, 1}}, false},
        {"alpha off by 1", Rule::kExact, {{7, -1}}, false},
        {"off by 2 everywhere", Rule::kWithin2, {{0, 2}, {5, -2}, {11, 2}, {12, -2}}, true},
        {"one component off by 3", Rule::kWithin2, {{6, 3}}, false},
        {"alpha off by 3", Rule::kWithin2, {{3, -3}}, false},
        {"CMYK: alpha anything", Rule::kColourWithin2, {{3, -255}, {11, 255}}, true},
        {"CMYK: colour off by 2", Rule::kColourWithin2, {{1, 2}}, true},
        {"CMYK: colour off by 3", Rule::kColourWithin2, {{2, 3}}, false},
        {"Lab: every colour off by 3 (mean 3)",
         Rule::kLabColour,
         {{0, 3}, {1, 3}, {2, 3}, {4, 3}, {5, 3}, {6, 3}, {8, 3}, {9, 3}, {10, 3}, {12, -3}, {13, -3}, {14, -3}},
         true},
        {"Lab: every colour off by 4 (mean 4)",
         Rule::kLabColour,
         {{0, 4}, {1, 4}, {2, 4}, {4, 4}, {5, 4}, {6, 4}, {8, 4}, {9, 4}, {10, 4}, {12, -4}, {13, -4}, {14, -4}},
         false},
        {"Lab: one off by 24 (mean 2)", Rule::kLabColour, {{4, 24}}, true},
        {"Lab: one off by 25", Rule::kLabColour, {{4, -25}}, false},
        {"Lab: alpha anything", Rule::kLabColour, {{3, -200}, {7, 100}}, true},
    };
    const RgbaImage reference = Reference();
    for (const ComparisonCase& c : cases) {
        SCOPED_TRACE(c.what);
        RgbaImage ours = reference;
        for (const auto& [byte, amount] : c.changes) {
            ours.pixels[byte] = static_cast<uint8_t>(int{ours.pixels[byte]} + amount);
        }
        const std::string why = CompareImages(ours, reference, c.rule);
        EXPECT_EQ(why.empty(), c.passes) << why;
    }
}

TEST(FullComparison, TheMessageNamesTheRuleTheDifferencesAndTheFirstPixel) {
    const RgbaImage reference = Reference();
    RgbaImage ours = reference;
    ours.pixels[4] = 210;   // x 1, y 0: red off by 10
    ours.pixels[12] = 250;  // x 1, y 1: red off by 5
    EXPECT_EQ(CompareImages(ours, reference, Rule::kWithin2),
              "rule within 2: max 10, mean 0.9375, 2 of 4 pixels beyond 2; first at x 1, y 0: ours (210,100,50,128), "
              "reference (200,100,50,128)");
    // Only the mean is too high: the first pixel that differs at all.
    RgbaImage shifted = reference;
    for (size_t i = 0; i < shifted.pixels.size(); ++i) {
        if (i % 4 != 3) shifted.pixels[i] = static_cast<uint8_t>(shifted.pixels[i] < 128 ? shifted.pixels[i] + 5 : shifted.pixels[i] - 5);
    }
    EXPECT_EQ(CompareImages(shifted, reference, Rule::kLabColour),
              "rule Lab colour, mean <= 3, max <= 24: max 5, mean 5, 0 of 4 pixels beyond 24; first at x 0, y 0: "
              "ours (15,25,35,255), reference (10,20,30,255)");
    EXPECT_EQ(CompareImages(Image(1, 4, reference.pixels), reference, Rule::kExact), "size 1x4, reference 2x2");
}

}  // namespace
}  // namespace varnock::test
