// The renderer against the editor's own rendering: every file of the shared
// corpus that Photoshop saved with its layers and a merged image
// (COMPOSITE.tsv), rendered with `-list -composite` and compared with that
// merged image as an independent reader reads it.
//
// Both images are flattened over white first: the editor stores the merged
// colour matted on white where the document is transparent. A file matches
// when colour and alpha each differ by at most 1.0 on average and by at most
// 4 at the 99th percentile. Files of the tier `structural` must match (but
// those in kKnownMisses); the other tiers (effects, adjustment layers,
// dissolve's noise) are counted and shown, not judged.
//
// Running the whole executable prints a summary line per tier at the end:
// `test_corpus_composite --gtest_brief=1 | tail -n 5`.

#include <gtest/gtest.h>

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

#include "tests/CorpusComposite.h"
#include "tests/TestSupport.h"

namespace varnock::test {
namespace {

// Files that match, by tier, over the files this process ran.
std::map<std::string, std::pair<int, int>> tally;

class SummaryLines : public ::testing::Environment {
public:
    void TearDown() override {
        for (const auto& [tier, counts] : tally) {
            std::cout << "COMPOSITE.tsv " << tier << ": " << counts.first << " of " << counts.second << " match\n";
        }
    }
};
[[maybe_unused]] ::testing::Environment* const kSummary = ::testing::AddGlobalTestEnvironment(new SummaryLines);

class CorpusComposite : public ::testing::TestWithParam<std::string> {};

TEST_P(CorpusComposite, MatchesTheStoredComposite) {
    const std::string& file = GetParam();
    const auto row = std::find_if(Table().begin(), Table().end(), [&](const CompositeRow& r) { return r.file == file; });
    ASSERT_NE(row, Table().end());
    TempDir scratch;
    const fs::path out = scratch.path() / "composite.png";
    const RunResult run = RunTool({"-list", "-composite", out.string(), (kCorpus / "files" / file).string()},
                                  scratch.path());
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const RgbaImage rendered = DecodeRgba(out);
    const RgbaImage stored = DecodeRgba(kCorpus / row->png);
    ASSERT_TRUE(rendered.ok) << rendered.error;
    ASSERT_TRUE(stored.ok) << stored.error;
    ASSERT_EQ(rendered.width, stored.width);
    ASSERT_EQ(rendered.height, stored.height);
    // The reader behind the png column takes the white out of most merged
    // images, but not of all (the grey PSB gray0.psb keeps it): either
    // reading of the stored colour may be the editor's.
    const Difference d = CompareEitherReading(rendered, stored);
    auto& counts = tally[row->tier];
    ++counts.second;
    counts.first += d.Within() ? 1 : 0;
    ExpectMatchByTier(*row, d);
}

INSTANTIATE_TEST_SUITE_P(Files, CorpusComposite, ::testing::ValuesIn(Files()), CorpusTestName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(CorpusComposite);

TEST(CorpusComposite, TableIsThere) {
    if (Table().empty()) {
        GTEST_SKIP() << "no COMPOSITE.tsv at " << kCorpus << ": the renderer is not compared with stored composites";
    }
    EXPECT_GE(Table().size(), 100u);
}

}  // namespace
}  // namespace varnock::test
