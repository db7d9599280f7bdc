// -render and -groups against the editor's own rendering: for the files of
// COMPOSITE.tsv whose top level composites with plain source-over, the
// files that `-render -groups` writes for the top-level layers and groups,
// laid over each other at their rectangles, must give the stored composite.
//
// A file qualifies when every visible top-level record (groupDepth 0,
// visible, not an adjustment layer, which stores no pixels; group ends
// aside) is unclipped and either a layer in normal mode, or a group in
// normal or pass-through mode whose visible contents, at every depth, are
// all unclipped layers and groups in normal mode (or pass-through groups).
// A top-level type layer is laid over in the editor's text gamma (1.45 over
// linear light), as the renderer mixes its edges with what lies below.
// With normal blending alone a pass-through group gives what an isolated
// one does, and a group's file (its contents, masks and opacity) over the
// layers below it gives the group as the document shows it. CMYK documents
// do not qualify: the files hold RGB, and source-over on RGB is not
// source-over on the inks that the document composites (an edge pixel of
// partial alpha comes out another colour).
//
// The top-level files are composited bottom first onto a transparent
// canvas of the document, source-over on straight alpha, and compared as
// test_corpus_composite compares the document's composite (the same bounds,
// both readings of the stored colour, the same known misses). Running the
// whole executable prints how many files qualify and how many of them match:
// 139 of the 153 qualify (adjustment layers are passed over, so the tiers
// `effects` and `adjustments` mostly qualify and are shown, not judged),
// and 121 match, every `structural` one among them but the known misses.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/CorpusComposite.h"
#include "tests/ManifestSupport.h"
#include "tests/TestSupport.h"

namespace varnock::test {
namespace {

// One record as the manifest gives it.
struct Record {
    int index = 0;
    int groupDepth = 0;
    int parent = -1;
    bool visible = true;
    bool clipped = false;
    std::string blendMode, kind, file;
    int64_t left = 0, top = 0, width = 0, height = 0;
};

// The records of a manifest, through Python's json module: one line each.
std::vector<Record> ReadRecords(const fs::path& manifest, const fs::path& scratch) {
    const std::string text = Query(manifest,
                                   "'\\n'.join('\\t'.join(str(v) for v in (l['index'], l['groupDepth'], "
                                   "-1 if l['parent'] is None else l['parent'], int(l['visible']), int(l['clipped']), "
                                   "l['blendMode'], l['kind'], l['file'] if l['status'] == 'written' else '-', "
                                   "l['left'], l['top'], l['width'], l['height'])) for l in m['layers'])",
                                   scratch);
    std::vector<Record> records;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> f;
        std::istringstream fields(line);
        for (std::string field; std::getline(fields, field, '\t');) f.push_back(field);
        if (f.size() != 12) continue;
        Record r;
        r.index = std::stoi(f[0]);
        r.groupDepth = std::stoi(f[1]);
        r.parent = std::stoi(f[2]);
        r.visible = f[3] == "1";
        r.clipped = f[4] == "1";
        r.blendMode = f[5];
        r.kind = f[6];
        r.file = f[7];
        r.left = std::stoll(f[8]);
        r.top = std::stoll(f[9]);
        r.width = std::stoll(f[10]);
        r.height = std::stoll(f[11]);
        records.push_back(r);
    }
    return records;
}

bool IsGroup(const Record& r) { return r.kind == "group"; }

// Whether the record, and all that shows inside it, composite with plain
// source-over.
bool Plain(const std::vector<Record>& records, const Record& r) {
    if (r.clipped) return false;
    if (!IsGroup(r)) return r.blendMode == "norm";
    if (r.blendMode != "norm" && r.blendMode != "pass") return false;
    for (const Record& inner : records) {
        if (inner.parent != r.index || !inner.visible || inner.kind == "groupEnd") continue;
        if (inner.kind == "adjustment" || !Plain(records, inner)) return false;
    }
    return true;
}

// The visible top-level records that draw, bottom first; empty when the
// file does not qualify.
std::vector<Record> TopLevel(const std::vector<Record>& records, bool& qualifies) {
    qualifies = !records.empty();
    std::vector<Record> top;
    for (const Record& r : records) {
        if (r.groupDepth != 0 || !r.visible || r.kind == "groupEnd" || r.kind == "adjustment") continue;
        if (!Plain(records, r)) qualifies = false;
        top.push_back(r);
    }
    return top;
}

double ToTextGamma(double v) { return std::pow(v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4), 1 / 1.45); }

double FromTextGamma(double w) {
    const double linear = std::pow(w, 1.45);
    return linear <= 0.0031308 ? linear * 12.92 : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
}

// Source-over of straight-alpha 8-bit RGBA `layer` at (left, top) onto the
// canvas, kept in doubles; a type layer's in the text gamma.
void Over(std::vector<double>& canvas, int64_t width, int64_t height, const RgbaImage& layer, int64_t left,
          int64_t top, bool textGamma) {
    const auto in = [textGamma](double v) { return textGamma ? ToTextGamma(v) : v; };
    const auto out = [textGamma](double w) { return textGamma ? FromTextGamma(w) : w; };
    for (int64_t y = 0; y < int64_t(layer.height); ++y) {
        const int64_t cy = top + y;
        if (cy < 0 || cy >= height) continue;
        for (int64_t x = 0; x < int64_t(layer.width); ++x) {
            const int64_t cx = left + x;
            if (cx < 0 || cx >= width) continue;
            const uint8_t* s = &layer.pixels[size_t((y * layer.width + x) * 4)];
            double* d = &canvas[size_t((cy * width + cx) * 4)];
            const double as = s[3] / 255.0, ab = d[3];
            const double ao = as + ab * (1 - as);
            for (int c = 0; c < 3; ++c) {
                d[c] = ao > 0 ? out((in(s[c] / 255.0) * as + in(d[c]) * ab * (1 - as)) / ao) : 0;
            }
            d[3] = ao;
        }
    }
}

RgbaImage ToImage(const std::vector<double>& canvas, int64_t width, int64_t height) {
    RgbaImage image;
    image.ok = true;
    image.width = static_cast<decltype(image.width)>(width);
    image.height = static_cast<decltype(image.height)>(height);
    image.pixels.resize(size_t(width * height * 4));
    for (size_t i = 0; i < image.pixels.size(); ++i) {
        image.pixels[i] = uint8_t(std::lround(std::min(1.0, std::max(0.0, canvas[i])) * 255));
    }
    return image;
}

// Files that qualify, and of them the ones that match.
int qualified = 0;
int matched = 0;

class SummaryLine : public ::testing::Environment {
public:
    void TearDown() override {
        std::cout << "COMPOSITE.tsv, top level of layer and group files: " << qualified << " files qualify, "
                  << matched << " match\n";
    }
};
[[maybe_unused]] ::testing::Environment* const kSummary = ::testing::AddGlobalTestEnvironment(new SummaryLine);

class CorpusRender : public ::testing::TestWithParam<std::string> {};

TEST_P(CorpusRender, TopLevelFilesGiveTheStoredComposite) {
    const std::string& file = GetParam();
    const auto row = std::find_if(Table().begin(), Table().end(), [&](const CompositeRow& r) { return r.file == file; });
    ASSERT_NE(row, Table().end());
    if (row->mode == "4") GTEST_SKIP() << "CMYK: the layer files hold RGB, which does not composite as the inks do";
    TempDir scratch("corpus-render");
    const fs::path manifest = scratch.path() / "m.json";
    const std::string prefix = (scratch.path() / "").string();
    const RunResult run = RunTool({"-render", "-groups", "-layernum", "-json", manifest.string(),
                                   (kCorpus / "files" / file).string(), prefix},
                                  scratch.path());
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const std::vector<Record> records = ReadRecords(manifest, scratch.path());
    bool qualifies = false;
    const std::vector<Record> top = TopLevel(records, qualifies);
    if (!qualifies) GTEST_SKIP() << "not plain source-over at the top level";
    ++qualified;

    const RgbaImage stored = DecodeRgba(kCorpus / row->png);
    ASSERT_TRUE(stored.ok) << stored.error;
    const int64_t width = stored.width, height = stored.height;
    std::vector<double> canvas(size_t(width * height * 4), 0.0);
    for (const Record& r : top) {
        if (r.file == "-") continue;  // nothing written: nothing shows
        const RgbaImage image = DecodeRgba(scratch.path() / r.file);
        ASSERT_TRUE(image.ok) << r.file << ": " << image.error;
        ASSERT_EQ(int64_t(image.width), r.width) << r.file;
        ASSERT_EQ(int64_t(image.height), r.height) << r.file;
        Over(canvas, width, height, image, r.left, r.top, r.kind == "type");
    }
    const Difference d = CompareEitherReading(ToImage(canvas, width, height), stored);
    matched += d.Within() ? 1 : 0;
    ExpectMatchByTier(*row, d);
}

INSTANTIATE_TEST_SUITE_P(Files, CorpusRender, ::testing::ValuesIn(Files()), CorpusTestName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(CorpusRender);

TEST(CorpusRender, TableIsThere) {
    if (Table().empty()) {
        GTEST_SKIP() << "no COMPOSITE.tsv at " << kCorpus << ": the layer and group files are not compared";
    }
}

}  // namespace
}  // namespace varnock::test
