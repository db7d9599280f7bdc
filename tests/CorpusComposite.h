// The stored composites of the shared corpus (COMPOSITE.tsv) and how a
// rendering is compared with them, for the tests that render the corpus's
// files. Header-only, like TestSupport.h.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/TestSupport.h"

namespace varnock::test {

namespace fs = std::filesystem;

inline const fs::path kCorpus = VARNOCK_CORPUS_DIR;
// More of the editor's files with their composites (../shared/corpus-more),
// in the same layout: the only files where a group's record says `norm` and
// its divider `pass`.
inline const fs::path kCorpusMore = VARNOCK_CORPUS_MORE_DIR;

// Files whose stored composite no compositing of their layers' stored
// pixels reproduces, and why.
inline const std::map<std::string, std::string> kKnownMisses = {
    {"OpenImageIO/testsuite__psd__src__crash-8a15.psd", "damaged: its composite need not agree with its layers"},
    {"OpenImageIO-images/psd__corrupt_20260312a.psd", "crafted: its composite need not agree with its layers"},
};

struct CompositeRow {
    std::string file, tier, features, png, mode;  // mode: the header's colour mode, as a number
};

inline std::vector<CompositeRow> ReadTable(const fs::path& corpus) {
    std::vector<CompositeRow> rows;
    std::ifstream in(corpus / "COMPOSITE.tsv");
    std::string line;
    std::map<std::string, size_t> column;
    if (!std::getline(in, line)) return rows;
    {
        std::istringstream header(line);
        std::string name;
        for (size_t i = 0; std::getline(header, name, '\t'); ++i) column[name] = i;
    }
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        std::istringstream split(line);
        std::string field;
        while (std::getline(split, field, '\t')) fields.push_back(field);
        auto at = [&](const char* name) {
            const size_t i = column.count(name) ? column[name] : SIZE_MAX;
            return i < fields.size() ? fields[i] : std::string();
        };
        rows.push_back({at("file"), at("tier"), at("features"), at("png"), at("mode")});
    }
    return rows;
}

inline const std::vector<CompositeRow>& Table() {
    static const std::vector<CompositeRow> rows = ReadTable(kCorpus);
    return rows;
}

inline const std::vector<CompositeRow>& MoreTable() {
    static const std::vector<CompositeRow> rows = ReadTable(kCorpusMore);
    return rows;
}

inline std::vector<std::string> Files(const std::vector<CompositeRow>& table) {
    std::vector<std::string> files;
    for (const CompositeRow& row : table) files.push_back(row.file);
    return files;
}

inline std::vector<std::string> Files() { return Files(Table()); }

// Mean and 99th percentile of the absolute differences, colour and alpha,
// once both images are flattened over white.
struct Difference {
    double colourMean = 0, colourP99 = 0, alphaMean = 0, alphaP99 = 0;

    bool Within() const { return colourMean <= 1.0 && colourP99 <= 4 && alphaMean <= 1.0 && alphaP99 <= 4; }
};

inline double Percentile99(std::vector<int>& values) {
    if (values.empty()) return 0;
    const size_t at = std::min(values.size() - 1, size_t(std::ceil(0.99 * double(values.size()))) - 1);
    std::nth_element(values.begin(), values.begin() + long(at), values.end());
    return values[at];
}

inline double Mean(const std::vector<int>& values) {
    double sum = 0;
    for (int v : values) sum += v;
    return values.empty() ? 0 : sum / double(values.size());
}

inline int OverWhite(uint8_t colour, uint8_t alpha) { return int(std::lround((colour * alpha + 255.0 * (255 - alpha)) / 255.0)); }

// `matted`: the stored colour is taken as it is, already over white.
inline Difference Compare(const RgbaImage& rendered, const RgbaImage& stored, bool matted) {
    std::vector<int> colour, alpha;
    const size_t pixels = size_t(stored.width) * stored.height;
    colour.reserve(pixels * 3);
    alpha.reserve(pixels);
    for (size_t i = 0; i < pixels; ++i) {
        const uint8_t* a = &rendered.pixels[i * 4];
        const uint8_t* b = &stored.pixels[i * 4];
        for (int c = 0; c < 3; ++c) {
            const int storedOverWhite = matted ? b[c] : OverWhite(b[c], b[3]);
            colour.push_back(std::abs(OverWhite(a[c], a[3]) - storedOverWhite));
        }
        alpha.push_back(std::abs(int(a[3]) - int(b[3])));
    }
    Difference d;
    d.colourMean = Mean(colour);
    d.alphaMean = Mean(alpha);
    d.colourP99 = Percentile99(colour);
    d.alphaP99 = Percentile99(alpha);
    return d;
}

// The reader behind the png column takes the white out of most merged
// images, but not of all (the grey PSB gray0.psb keeps it): either reading
// of the stored colour may be the editor's. The difference of the matted
// reading where only it is within the bounds, else of the plain one.
inline Difference CompareEitherReading(const RgbaImage& rendered, const RgbaImage& stored) {
    Difference d = Compare(rendered, stored, false);
    if (!d.Within()) {
        const Difference matted = Compare(rendered, stored, true);
        if (matted.Within()) d = matted;
    }
    return d;
}

// A file of the tier `structural` must match, but the known misses; the
// others (effects, adjustment layers, dissolve's noise) are shown, not
// judged.
inline void ExpectMatchByTier(const CompositeRow& row, const Difference& d) {
    std::ostringstream figures;
    figures << "colour mean " << d.colourMean << " p99 " << d.colourP99 << ", alpha mean " << d.alphaMean << " p99 "
            << d.alphaP99 << " [" << row.tier << "; " << row.features << "]";
    const auto known = kKnownMisses.find(row.file);
    if (row.tier != "structural" || known != kKnownMisses.end()) {
        std::cout << (d.Within() ? "match " : "differs ") << row.file << ": " << figures.str()
                  << (known != kKnownMisses.end() ? " (" + known->second + ")" : "") << "\n";
        return;
    }
    EXPECT_TRUE(d.Within()) << row.file << ": " << figures.str();
}

}  // namespace varnock::test
